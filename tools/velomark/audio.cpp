#include "tools/velomark/audio.h"

#include "tools/velomark/pcm.h"
#include "tools/velomark/plugin.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velomark {

AudioReader::AudioReader(const std::string& path, const std::string& role)
    : mPath(path), mRole(role) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw CliError{"cannot open " + role + " " + path + ": " + std::strerror(errno)};
  }
  if (S_ISDIR(info.st_mode)) {
    throw CliError{"cannot read " + role + " " + path + ": it is a folder"};
  }
  if (access(path.c_str(), R_OK) != 0) {
    throw CliError{"cannot read " + role + " " + path + ": " + std::strerror(errno)};
  }
  if (info.st_size == 0) {
    throw CliError{role + " " + path + " is empty"};
  }
  SF_INFO sfinfo{};
  mFd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (mFd < 0) {
    throw CliError{"cannot read " + role + " " + path + ": " + std::strerror(errno)};
  }
  struct stat opened {};
  if (fstat(mFd, &opened) == 0 && S_ISREG(opened.st_mode)) {
    mIo = std::make_unique<BufferedFile>(mFd);
    mFile = mIo->Open(SFM_READ, &sfinfo);
  } else {
    mFile = sf_open_fd(mFd, SFM_READ, &sfinfo, SF_FALSE);
  }
  if (!mFile) {
    throw CliError{role + " " + path + " is not an audio file libsndfile can read (" +
                   sf_strerror(nullptr) + ")"};
  }
  mSampleRate = sfinfo.samplerate;
  mChannels = sfinfo.channels;
  mFramesHint = sfinfo.frames > 0 ? static_cast<size_t>(sfinfo.frames) : 0;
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
  // Little-endian 16- and 24-bit PCM in a WAV: the samples converted in one pass of ours.
  const int major = sfinfo.format & SF_FORMAT_TYPEMASK;
  const int sub = sfinfo.format & SF_FORMAT_SUBMASK;
  const int endian = sfinfo.format & SF_FORMAT_ENDMASK;
  if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) &&
      (endian == SF_ENDIAN_FILE || endian == SF_ENDIAN_LITTLE)) {
    mPcmWidth = sub == SF_FORMAT_PCM_16 ? 2 : sub == SF_FORMAT_PCM_24 ? 3 : 0;
  }
}

AudioReader::~AudioReader() {
  if (mFile) {
    sf_close(mFile);
  }
  if (mFd >= 0) {
    close(mFd);
  }
}

size_t AudioReader::Read(float* interleaved, size_t frames) {
  const size_t channels = static_cast<size_t>(mChannels);
  const size_t frameBytes = mPcmWidth * channels;
  if (mPcmWidth) {
    mRaw.resize(std::max(mRaw.size(), frames * frameBytes));
  }
  size_t done = 0;
  while (done < frames) {
    const sf_count_t got =
        mPcmWidth ? sf_read_raw(mFile, mRaw.data() + done * frameBytes,
                                static_cast<sf_count_t>((frames - done) * frameBytes)) /
                        static_cast<sf_count_t>(frameBytes)
                  : sf_readf_float(mFile, interleaved + done * channels,
                                   static_cast<sf_count_t>(frames - done));
    if (got <= 0) {
      break;
    }
    done += static_cast<size_t>(got);
  }
  if (mPcmWidth) {
    PcmToFloat(mRaw.data(), mPcmWidth, interleaved, done * channels);
  }
  if (done < frames) {
    if (mIo && mIo->Error() != 0) {
      throw CliError{"cannot read " + mRole + " " + mPath + ": " + std::strerror(mIo->Error())};
    }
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

TemporaryFile::TemporaryFile(const std::string& path) : mTarget(path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) {
    throw CliError{"cannot write " + path + ": no file name"};
  }
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw CliError{"cannot write " + path + ": it is a folder"};
  }
  std::string pattern = (slash == std::string::npos ? "" : folder) + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  mFd = mkstemp(name.data());
  if (mFd < 0) {
    throw CliError{"cannot write " + path + ": " + std::strerror(errno)};
  }
  mTemp = name.data();
  // mkstemp makes the file private; give it the usual mode for new files.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(mFd, 0666 & ~mask);
}

TemporaryFile::~TemporaryFile() {
  if (mFd >= 0) {
    close(mFd);
  }
  if (!mCommitted && !mTemp.empty()) {
    unlink(mTemp.c_str());
  }
}

void TemporaryFile::Commit() {
  if (mFd >= 0) {
    const bool synced = fsync(mFd) == 0 || errno == EINVAL;
    const bool closed = close(mFd) == 0;
    mFd = -1;
    if (!synced || !closed) {
      throw CliError{"cannot write " + mTarget + ": " + std::strerror(errno)};
    }
  }
  if (rename(mTemp.c_str(), mTarget.c_str()) != 0) {
    throw CliError{"cannot write " + mTarget + ": " + std::strerror(errno)};
  }
  mCommitted = true;
}

AudioWriter::AudioWriter(TemporaryFile& file, double sampleRate, int channels, SampleFormat format,
                         size_t expectedFrames, unsigned long long wavDataLimit) {
  const unsigned long long bytesPerSample = format == SampleFormat::Float   ? 4
                                            : format == SampleFormat::Pcm16 ? 2
                                                                            : 3;
  mBytesPerFrame = bytesPerSample * static_cast<unsigned long long>(std::max(channels, 1));
  mChannels = static_cast<size_t>(std::max(channels, 1));
  mPcmWidth = format == SampleFormat::Float ? 0 : static_cast<size_t>(bytesPerSample);
  mDataLimit = wavDataLimit;
  mRf64 = static_cast<unsigned long long>(expectedFrames) > wavDataLimit / mBytesPerFrame;

  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = (mRf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
                (format == SampleFormat::Float   ? SF_FORMAT_FLOAT
                 : format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16
                                                 : SF_FORMAT_PCM_24);
  mIo = std::make_unique<BufferedFile>(file.Fd());
  mFile = mIo->Open(SFM_WRITE, &info);
  if (!mFile) {
    throw CliError{std::string("cannot write the output: ") + sf_strerror(nullptr)};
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
  if (!mRf64 && bytes > mDataLimit - mDataBytes) {
    throw CliError{"the output would pass the 4 GiB limit of a WAV file (the input's header "
                   "gave a shorter length)"};
  }
  mDataBytes += bytes;
  // Float goes through libsndfile, which keeps the peaks its header records.
  bool written = false;
  if (mPcmWidth) {
    mRaw.resize(std::max<size_t>(mRaw.size(), bytes + kPcmScratch));
    FloatToPcm(interleaved, mPcmWidth, mRaw.data(), frames * mChannels);
    written = sf_write_raw(mFile, mRaw.data(), static_cast<sf_count_t>(bytes)) ==
              static_cast<sf_count_t>(bytes);
  } else {
    written = sf_writef_float(mFile, interleaved, static_cast<sf_count_t>(frames)) ==
              static_cast<sf_count_t>(frames);
  }
  if (!written) {
    throw CliError{std::string("cannot write the output: ") + sf_strerror(mFile)};
  }
}

void AudioWriter::Close() {
  SNDFILE* file = mFile;
  mFile = nullptr;
  if (file && sf_close(file) != 0) {
    throw CliError{"cannot write the output: closing failed"};
  }
  if (file && !mIo->Flush()) {
    throw CliError{std::string("cannot write the output: ") + std::strerror(mIo->Error())};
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

void WriteWav(TemporaryFile& file, const Audio& audio, SampleFormat format) {
  const size_t channels = audio.channels.size();
  AudioWriter writer(file, audio.sampleRate, static_cast<int>(channels), format, audio.Frames());
  ForEachInterleavedBlock(audio, [&](const float* block, size_t n) { writer.Write(block, n); });
  writer.Close();
}

void WriteTextFile(const std::string& path, const std::string& text) {
  TemporaryFile file(path);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(file.Fd(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw CliError{"cannot write " + path + ": " + std::strerror(errno)};
    }
    done += static_cast<size_t>(n);
  }
  file.Commit();
}

} // namespace velomark
