#include "tools/velomark/audio.h"

#include "tools/velomark/plugin.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ebur128.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velomark {

AudioReader::AudioReader(const std::string& path, const std::string& role)
    : mPath(path), mRole(role) {
  // "-" and pipes (/dev/stdin, a FIFO) are read as they come: libsndfile reads a WAV
  // from them front to back.
  const bool standardInput = path == "-";
  struct stat info {};
  if (!standardInput && stat(path.c_str(), &info) != 0) {
    throw CliError{"cannot open " + role + " " + path + ": " + std::strerror(errno)};
  }
  if (S_ISDIR(info.st_mode)) {
    throw CliError{"cannot read " + role + " " + path + ": it is a folder"};
  }
  const bool regular = !standardInput && S_ISREG(info.st_mode);
  if (regular && info.st_size == 0) {
    throw CliError{role + " " + path + " is empty"};
  }
  const int fd = standardInput ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                               : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw CliError{"cannot read " + role + " " + path + ": " + std::strerror(errno)};
  }
  SF_INFO sfinfo{};
  mFile = sf_open_fd(fd, SFM_READ, &sfinfo, SF_TRUE);
  if (!mFile) {
    throw CliError{role + " " + (standardInput ? "on standard input" : path) +
                   " is not an audio file libsndfile can read (" + sf_strerror(nullptr) + ")"};
  }
  mSampleRate = sfinfo.samplerate;
  mChannels = sfinfo.channels;
  // A streamed file's header gives no length (libsndfile says SF_COUNT_MAX), and a pipe's
  // says what its writer guessed.
  if (regular && sfinfo.frames >= 0 && sfinfo.frames != SF_COUNT_MAX) {
    mFramesHint = static_cast<size_t>(sfinfo.frames);
  }
  switch (sfinfo.format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
  case SF_FORMAT_PCM_16:
    mFormat = SampleFormat::Pcm16;
    break;
  case SF_FORMAT_PCM_24:
    mFormat = SampleFormat::Pcm24;
    break;
  default:
    mFormat = SampleFormat::Float;
  }
}

AudioReader::~AudioReader() {
  if (mFile) {
    sf_close(mFile);
  }
}

size_t AudioReader::Read(float* interleaved, size_t frames) {
  size_t done = 0;
  while (done < frames) {
    const sf_count_t got =
        sf_readf_float(mFile, interleaved + done * static_cast<size_t>(mChannels),
                       static_cast<sf_count_t>(frames - done));
    if (got <= 0) {
      break;
    }
    done += static_cast<size_t>(got);
  }
  if (done < frames) {
    const int error = sf_error(mFile);
    if (error != SF_ERR_NO_ERROR) {
      throw CliError{"cannot read " + mRole + " " + mPath + ": " + sf_error_number(error)};
    }
  }
  return done;
}

Audio ReadAudio(const std::string& path, const std::string& role) {
  AudioReader reader(path, role);
  Audio audio;
  audio.sampleRate = reader.SampleRate();
  audio.format = reader.Format();
  const size_t channels = static_cast<size_t>(reader.Channels());
  std::vector<float> interleaved;
  std::vector<float> buffer(4096 * channels);
  size_t got = 0;
  while ((got = reader.Read(buffer.data(), 4096)) > 0) {
    interleaved.insert(interleaved.end(), buffer.begin(),
                       buffer.begin() + static_cast<long>(got * channels));
  }
  const size_t frames = interleaved.size() / channels;
  if (frames == 0) {
    throw CliError{role + " " + path + " holds no samples"};
  }
  audio.channels.assign(channels, std::vector<float>(frames));
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < channels; ++c) {
      audio.channels[c][f] = interleaved[f * channels + c];
    }
  }
  return audio;
}

// A virtual file for libsndfile on a pipe: the header it writes at the start goes out with
// its sizes marked unknown, then every byte it appends goes straight through; its rewrite of
// the header at the end (a seek back) is dropped.
struct AudioWriter::Stream {
  explicit Stream(OutputFile& out) : file(out) {}

  static sf_count_t Length(void* self) { return static_cast<Stream*>(self)->length; }
  static sf_count_t Tell(void* self) { return static_cast<Stream*>(self)->pos; }
  static sf_count_t Read(void*, sf_count_t, void*) { return 0; }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    Stream& s = *static_cast<Stream*>(self);
    s.pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s.pos + offset : s.length + offset;
    return s.pos;
  }
  static sf_count_t Write(const void* data, sf_count_t count, void* self) {
    Stream& s = *static_cast<Stream*>(self);
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!s.started) {
      const size_t end = static_cast<size_t>(s.pos + count);
      if (s.header.size() < end) {
        s.header.resize(end);
      }
      std::copy_n(bytes, count, s.header.begin() + static_cast<long>(s.pos));
    } else if (s.pos == s.sent) {
      try {
        s.file.Write(bytes, static_cast<size_t>(count));
      } catch (const CliError& e) {
        s.error = e.message;
        return 0;
      }
      s.sent += count;
    }
    s.pos += count;
    s.length = std::max(s.length, s.pos);
    return count;
  }

  // Sends the header once libsndfile has written it: RIFF and data sizes set to unknown.
  void Start() {
    const size_t n = header.size();
    if (n < 44 || std::memcmp(header.data() + n - 8, "data", 4) != 0) {
      throw CliError{"cannot write the output: no WAV header to stream"};
    }
    std::fill_n(header.begin() + 4, 4, 0xFF);
    std::fill_n(header.end() - 4, 4, 0xFF);
    file.Write(header.data(), n);
    sent = static_cast<sf_count_t>(n);
    started = true;
  }

  OutputFile& file;
  std::vector<unsigned char> header;
  sf_count_t pos = 0, length = 0, sent = 0;
  bool started = false;
  std::string error;
};

AudioWriter::AudioWriter(OutputFile& file, double sampleRate, int channels, SampleFormat format,
                         std::optional<size_t> expectedFrames, unsigned long long wavDataLimit) {
  const unsigned long long bytesPerSample = format == SampleFormat::Float   ? 4
                                            : format == SampleFormat::Pcm16 ? 2
                                                                            : 3;
  mBytesPerFrame = bytesPerSample * static_cast<unsigned long long>(std::max(channels, 1));
  mDataLimit = wavDataLimit;
  const bool fits = expectedFrames && static_cast<unsigned long long>(*expectedFrames) <=
                                          wavDataLimit / mBytesPerFrame;
  // A pipe cannot take RF64's header afterwards; its WAV says "length unknown" instead.
  mRf64 = file.Seekable() && !fits;
  mLimited = file.Seekable() && fits;

  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = (mRf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                (format == SampleFormat::Float   ? SF_FORMAT_FLOAT
                 : format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16
                                                 : SF_FORMAT_PCM_24);
  if (file.Seekable()) {
    mFile = sf_open_fd(file.Fd(), SFM_WRITE, &info, SF_FALSE);
  } else {
    mStream = std::make_unique<Stream>(file);
    SF_VIRTUAL_IO io{&Stream::Length, &Stream::Seek, &Stream::Read, &Stream::Write, &Stream::Tell};
    mFile = sf_open_virtual(&io, SFM_WRITE, &info, mStream.get());
  }
  if (!mFile) {
    throw CliError{std::string("cannot write the output: ") + sf_strerror(nullptr)};
  }
  if (mRf64 && !expectedFrames) {
    sf_command(mFile, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  }
  if (mStream) {
    sf_command(mFile, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    mStream->Start();
  }
  if (format != SampleFormat::Float) {
    sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }
}

AudioWriter::~AudioWriter() {
  if (mFile) {
    sf_close(mFile);
  }
}

void AudioWriter::Write(const float* interleaved, size_t frames) {
  const unsigned long long bytes = static_cast<unsigned long long>(frames) * mBytesPerFrame;
  if (mLimited && bytes > mDataLimit - mDataBytes) {
    throw CliError{"the output would pass the 4 GiB limit of a WAV file (the input's header "
                   "gave a shorter length)"};
  }
  mDataBytes += bytes;
  if (sf_writef_float(mFile, interleaved, static_cast<sf_count_t>(frames)) !=
      static_cast<sf_count_t>(frames)) {
    throw CliError{mStream && !mStream->error.empty()
                       ? mStream->error
                       : std::string("cannot write the output: ") + sf_strerror(mFile)};
  }
}

void AudioWriter::Close() {
  SNDFILE* file = mFile;
  mFile = nullptr;
  if (file && sf_close(file) != 0) {
    throw CliError{"cannot write the output: closing failed"};
  }
  if (mStream && !mStream->error.empty()) {
    throw CliError{mStream->error};
  }
}

namespace {

// Hands audio to f as interleaved blocks of 4096 frames (the last one shorter).
template <class F> void ForEachInterleavedBlock(const Audio& audio, F&& f) {
  constexpr size_t kBlock = 4096;
  const size_t channels = audio.channels.size();
  const size_t frames = audio.Frames();
  std::vector<float> block(kBlock * channels);
  for (size_t start = 0; start < frames; start += kBlock) {
    const size_t n = std::min(kBlock, frames - start);
    for (size_t i = 0; i < n; ++i)
      for (size_t c = 0; c < channels; ++c)
        block[i * channels + c] = audio.channels[c][start + i];
    f(block.data(), n);
  }
}

} // namespace

void WriteWav(OutputFile& file, const Audio& audio, SampleFormat format) {
  const size_t channels = audio.channels.size();
  AudioWriter writer(file, audio.sampleRate, static_cast<int>(channels), format, audio.Frames());
  ForEachInterleavedBlock(audio, [&](const float* block, size_t n) { writer.Write(block, n); });
  writer.Close();
}

LoudnessMeter::LoudnessMeter(int channels, double sampleRate) {
  mState = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate),
                        EBUR128_MODE_I | EBUR128_MODE_LRA);
  if (!mState) {
    throw CliError{"cannot measure loudness at this sample rate"};
  }
  if (channels == 1) {
    // A mono file is heard on both speakers; R128 counts it as one channel at 0 dB.
    ebur128_set_channel(mState, 0, EBUR128_CENTER);
  }
}

LoudnessMeter::~LoudnessMeter() {
  ebur128_destroy(&mState);
}

void LoudnessMeter::Add(const float* interleaved, size_t frames) {
  ebur128_add_frames_float(mState, interleaved, frames);
}

Loudness LoudnessMeter::Result() const {
  Loudness result;
  if (ebur128_loudness_global(mState, &result.integrated) != EBUR128_SUCCESS) {
    result.integrated = -HUGE_VAL;
  }
  if (ebur128_loudness_range(mState, &result.range) != EBUR128_SUCCESS) {
    result.range = 0.0;
  }
  return result;
}

Loudness MeasureLoudness(const Audio& audio) {
  const size_t channels = audio.channels.size();
  LoudnessMeter meter(static_cast<int>(channels), audio.sampleRate);
  ForEachInterleavedBlock(audio, [&](const float* block, size_t n) { meter.Add(block, n); });
  return meter.Result();
}

} // namespace velomark
