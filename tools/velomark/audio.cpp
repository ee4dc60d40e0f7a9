#include "tools/velomark/audio.h"

#include "tools/velomark/plugin.h"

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

Audio ReadAudio(const std::string& path, const std::string& role) {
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
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sfinfo);
  if (!file) {
    throw CliError{role + " " + path + " is not an audio file libsndfile can read (" +
                   sf_strerror(nullptr) + ")"};
  }
  Audio audio;
  audio.sampleRate = sfinfo.samplerate;
  switch (sfinfo.format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
  case SF_FORMAT_PCM_16:
    audio.format = SampleFormat::Pcm16;
    break;
  case SF_FORMAT_PCM_24:
    audio.format = SampleFormat::Pcm24;
    break;
  default:
    audio.format = SampleFormat::Float;
  }
  const int channels = sfinfo.channels;
  std::vector<float> interleaved;
  std::vector<float> buffer(static_cast<size_t>(4096) * static_cast<size_t>(channels));
  sf_count_t got = 0;
  while ((got = sf_readf_float(file, buffer.data(), 4096)) > 0) {
    interleaved.insert(interleaved.end(), buffer.begin(), buffer.begin() + got * channels);
  }
  const int error = sf_error(file);
  sf_close(file);
  if (error != SF_ERR_NO_ERROR) {
    throw CliError{"cannot read " + role + " " + path + ": " + sf_error_number(error)};
  }
  const size_t frames = interleaved.size() / static_cast<size_t>(channels);
  if (frames == 0) {
    throw CliError{role + " " + path + " holds no samples"};
  }
  audio.channels.assign(static_cast<size_t>(channels), std::vector<float>(frames));
  for (size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      audio.channels[static_cast<size_t>(c)][f] = interleaved[f * channels + c];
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

void WriteWav(TemporaryFile& file, const Audio& audio, SampleFormat format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(audio.sampleRate);
  info.channels = static_cast<int>(audio.channels.size());
  info.format = SF_FORMAT_WAV | (format == SampleFormat::Float   ? SF_FORMAT_FLOAT
                                 : format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16
                                                                 : SF_FORMAT_PCM_24);
  SNDFILE* out = sf_open_fd(file.Fd(), SFM_WRITE, &info, SF_FALSE);
  if (!out) {
    throw CliError{std::string("cannot write the output: ") + sf_strerror(nullptr)};
  }
  if (format != SampleFormat::Float) {
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }
  const size_t frames = audio.Frames();
  const size_t channels = audio.channels.size();
  std::vector<float> block(4096 * channels);
  for (size_t start = 0; start < frames; start += 4096) {
    const size_t n = std::min<size_t>(4096, frames - start);
    for (size_t f = 0; f < n; ++f) {
      for (size_t c = 0; c < channels; ++c) {
        block[f * channels + c] = audio.channels[c][start + f];
      }
    }
    if (sf_writef_float(out, block.data(), static_cast<sf_count_t>(n)) !=
        static_cast<sf_count_t>(n)) {
      const std::string why = sf_strerror(out);
      sf_close(out);
      throw CliError{"cannot write the output: " + why};
    }
  }
  if (sf_close(out) != 0) {
    throw CliError{"cannot write the output: closing failed"};
  }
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

Loudness MeasureLoudness(const Audio& audio) {
  const unsigned channels = static_cast<unsigned>(audio.channels.size());
  ebur128_state* state = ebur128_init(channels, static_cast<unsigned long>(audio.sampleRate),
                                      EBUR128_MODE_I | EBUR128_MODE_LRA);
  if (!state) {
    throw CliError{"cannot measure loudness at this sample rate"};
  }
  if (channels == 1) {
    // A mono file is heard on both speakers; R128 counts it as one channel at 0 dB.
    ebur128_set_channel(state, 0, EBUR128_CENTER);
  }
  const size_t frames = audio.Frames();
  std::vector<float> block(4096 * channels);
  for (size_t start = 0; start < frames; start += 4096) {
    const size_t n = std::min<size_t>(4096, frames - start);
    for (size_t f = 0; f < n; ++f) {
      for (size_t c = 0; c < channels; ++c) {
        block[f * channels + c] = audio.channels[c][start + f];
      }
    }
    ebur128_add_frames_float(state, block.data(), n);
  }
  Loudness result;
  if (ebur128_loudness_global(state, &result.integrated) != EBUR128_SUCCESS) {
    result.integrated = -HUGE_VAL;
  }
  if (ebur128_loudness_range(state, &result.range) != EBUR128_SUCCESS) {
    result.range = 0.0;
  }
  ebur128_destroy(&state);
  return result;
}

} // namespace velomark
