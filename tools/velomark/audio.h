// Audio files (libsndfile) for the command.
#pragma once

#include "tools/velomark/bufferedio.h"
#include "tools/velomark/loudness.h"

#include <memory>
#include <sndfile.h>
#include <string>
#include <vector>

namespace velomark {

enum class SampleFormat { Float, Pcm16, Pcm24 };

struct Audio {
  double sampleRate = 0.0;
  std::vector<std::vector<float>> channels;  // one vector per channel, equal lengths
  SampleFormat format = SampleFormat::Float; // the nearest of ours to the file's own

  size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
  double Seconds() const {
    return sampleRate > 0 ? static_cast<double>(Frames()) / sampleRate : 0.0;
  }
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
  // The length the file's header gives; only a hint (for progress).
  size_t FramesHint() const { return mFramesHint; }
  // Up to `frames` interleaved frames; fewer only at the end of the file. Throws CliError
  // on a read error.
  size_t Read(float* interleaved, size_t frames);

private:
  std::string mPath, mRole;
  int mFd = -1;
  std::unique_ptr<BufferedFile> mIo; // a regular file is read through it
  SNDFILE* mFile = nullptr;
  size_t mPcmWidth = 0; // 2 or 3: little-endian PCM we convert ourselves; 0: libsndfile does
  std::vector<uint8_t> mRaw;
  double mSampleRate = 0.0;
  int mChannels = 0;
  SampleFormat mFormat = SampleFormat::Float;
  size_t mFramesHint = 0;
};

// Writes a WAV file to a temporary name beside path; Commit() renames it over path, and
// destruction without Commit() removes it. Throws CliError when it cannot be created.
class TemporaryFile {
public:
  explicit TemporaryFile(const std::string& path);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return mTemp; }
  int Fd() const { return mFd; }
  void Commit();

private:
  std::string mTarget;
  std::string mTemp;
  int mFd = -1;
  bool mCommitted = false;
};

void WriteWav(TemporaryFile& file, const Audio& audio, SampleFormat format);

// A WAV file written in pieces into a temporary file. Close() finishes it; destruction
// without Close() abandons it. Throws CliError.
//
// A WAV header counts its bytes in 32 bits: past 4 GiB libsndfile writes a header that
// every reader takes for a short file. So when the expected length (the input's, a hint)
// would not fit, the file is RF64, the 64-bit form of WAV; and a plain WAV that outgrows
// the limit anyway is refused rather than left short.
class AudioWriter {
public:
  // The most sample data a plain WAV is given, leaving room for its header chunks.
  static constexpr unsigned long long kWavDataLimit = 0xFFFFFFFFull - 65536;

  AudioWriter(TemporaryFile& file, double sampleRate, int channels, SampleFormat format,
              size_t expectedFrames, unsigned long long wavDataLimit = kWavDataLimit);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  bool Rf64() const { return mRf64; }
  void Write(const float* interleaved, size_t frames);
  void Close();

private:
  std::unique_ptr<BufferedFile> mIo;
  SNDFILE* mFile = nullptr;
  size_t mChannels = 1;
  size_t mPcmWidth = 0; // 2 or 3 for PCM, which we convert ourselves; 0 for float
  std::vector<uint8_t> mRaw;
  bool mRf64 = false;
  unsigned long long mBytesPerFrame = 0, mDataLimit = 0, mDataBytes = 0;
};
// Writes bytes through a temporary file and renames it over path.
void WriteTextFile(const std::string& path, const std::string& text);

} // namespace velomark
