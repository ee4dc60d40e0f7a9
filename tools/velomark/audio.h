// Audio files (libsndfile) for the command.
#pragma once

#include "tools/offline/audio.h"
#include "tools/velomark/bufferedio.h"
#include "tools/velomark/floatpeaks.h"
#include "tools/velomark/outputfile.h"
#include "tools/velomark/pipefeed.h"

#include <memory>
#include <optional>
#include <sndfile.h>
#include <string>
#include <utility>
#include <vector>

namespace velomark {

// The rates the command rides at (the highest the plug-in is tested at); a file at any other
// is refused before anything is sized by its rate.
constexpr double kMinSampleRate = 1000.0;
constexpr double kMaxSampleRate = 768000.0;

// What a file says about itself beside its samples, as libsndfile carries it: the broadcast
// extension (bext: its time reference among others) and the string metadata (LIST INFO in a
// WAV: title, artist, comment, date, ...).
struct Metadata {
  std::optional<SF_BROADCAST_INFO> broadcast;
  std::vector<std::pair<int, std::string>> strings; // SF_STR_* and the text
};

// Any file libsndfile reads. Throws CliError for a missing, unreadable, non-audio or empty
// file; `role` names the file in the message ("input", "side chain").
Audio ReadAudio(const std::string& path, const std::string& role);

// The same file read in pieces, so a long one never sits in memory whole. Opening makes the
// checks of ReadAudio except the count of samples, which only the end of the file tells.
class AudioReader {
public:
  AudioReader(const std::string& path, const std::string& role);
  ~AudioReader();
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;

  double SampleRate() const { return mSampleRate; }
  int Channels() const { return mChannels; }
  SampleFormat Format() const { return mFormat; }
  // The length the file's header gives, if it gives one; only a hint (for progress).
  std::optional<size_t> FramesHint() const { return mFramesHint; }
  const Metadata& FileMetadata() const { return mMetadata; }
  // The length the header gives, even where the file or stream holds less: a file that ends
  // sooner was cut short.
  std::optional<size_t> DeclaredFrames() const { return mDeclaredFrames; }
  // Up to `frames` interleaved frames; fewer only at the end of the file. Throws CliError
  // on a read error.
  size_t Read(float* interleaved, size_t frames);
  // Any thread, when the reading is given up: a Read waiting for a pipe returns (short).
  void Cancel();

private:
  void CheckReadError() const;
  void ReadMetadata();
  void NoteDeclaredLength(const SF_INFO& sfinfo, bool regular);

  std::string mPath, mRole;
  int mFd = -1;
  std::unique_ptr<BufferedFile> mIo; // a regular file is read through it
  std::unique_ptr<PipeFeed> mFeed;   // a pipe through it
  SNDFILE* mFile = nullptr;
  size_t mPcmWidth = 0; // 2 or 3: little-endian PCM we convert ourselves; 0: libsndfile does
  std::vector<uint8_t> mRaw;
  double mSampleRate = 0.0;
  int mChannels = 0;
  SampleFormat mFormat = SampleFormat::Float;
  std::optional<size_t> mFramesHint;
  std::optional<size_t> mDeclaredFrames;
  Metadata mMetadata;
};

void WriteWav(OutputFile& file, const Audio& audio, SampleFormat format);

// An audio file written in pieces into an output: a WAV, or the format OUT's extension names
// (outformat.h). Close() finishes it; destruction without
// Close() abandons it. Throws CliError.
//
// A WAV header counts its bytes in 32 bits: past 4 GiB libsndfile writes a header that
// every reader takes for a short file. So when the expected length (the input's) would not
// fit, the file is RF64, the 64-bit form of WAV, and a plain WAV that outgrows the limit
// anyway is refused rather than left short. When the input's header gives no length (a
// streamed FLAC, a pipe), the file is begun as RF64 and libsndfile makes it a WAV at the end
// if the samples written fit: the container follows the frames actually written. Into a
// pipe, where no header can be completed afterwards, it streams a WAV whose sizes say
// "unknown" (all ones), which sox and ffmpeg read to the end.
class AudioWriter {
public:
  // The most sample data a plain WAV is given, leaving room for its header chunks.
  static constexpr unsigned long long kWavDataLimit = 0xFFFFFFFFull - 65536;

  // expectedFrames: the input's length, or nullopt when its header gives none.
  AudioWriter(OutputFile& file, double sampleRate, int channels, SampleFormat format,
              std::optional<size_t> expectedFrames,
              unsigned long long wavDataLimit = kWavDataLimit);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Begun as RF64 (for a length not known, it may end as a WAV).
  bool Rf64() const { return mRf64; }
  // Returns the samples as the file holds them, for measuring: `interleaved` itself, or,
  // where a fixed-point format clipped some, a clipped copy valid until the next Write.
  const float* Write(const float* interleaved, size_t frames);
  void Close();
  // Samples past full scale that a fixed-point format clipped, so far.
  size_t Clipped() const { return mClipped; }
  // --quality of a lossy OUT, before the first Write. Throws CliError when it cannot be set.
  void SetQuality(double quality);
  // Carried into the file where its format holds it, before the first Write; a stream's
  // header has gone already and takes none.
  void SetMetadata(const Metadata& metadata);

private:
  struct Stream; // the pipe's virtual file
  // OUT of another format than WAV (its name's extension says which): through libsndfile
  // alone, into a file that can seek.
  void OpenEncoded(OutputFile& file, double sampleRate, int channels, SampleFormat format);

  const float* CountClipped(const float* interleaved, size_t frames);
  void WriteSamples(const float* interleaved, size_t frames);

  std::string mName;                 // of the file, for messages
  std::unique_ptr<BufferedFile> mIo; // a seekable output is written through it
  std::unique_ptr<Stream> mStream;
  SNDFILE* mFile = nullptr;
  int mFd = -1;                     // the seekable output's, for its peak chunk
  std::optional<FloatPeaks> mPeaks; // float written raw: the peaks libsndfile would keep
  size_t mChannels = 1;
  size_t mPcmWidth = 0; // 2 or 3 for PCM, which we convert ourselves; 0 for float
  std::vector<uint8_t> mRaw;
  bool mFixedPoint = false; // clips past full scale
  std::vector<float> mClippedCopy;
  size_t mClipped = 0;
  bool mRf64 = false;
  bool mLimited = false; // a plain WAV from the start: refuse past the limit
  unsigned long long mBytesPerFrame = 0, mDataLimit = 0, mDataBytes = 0;
};

} // namespace velomark
