#include "tools/velomark/audio.h"

#include "tools/velomark/outformat.h"
#include "tools/velomark/pcm.h"
#include "tools/velomark/plugin.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velomark {

namespace {

// The data size a WAV's header gave where libsndfile found the file shorter.
std::optional<size_t> DeclaredDataBytes(SNDFILE* file) {
  char log[8192] = {};
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  const char* data = std::strstr(log, "\ndata : ");
  unsigned long long declared = 0;
  char rest[16] = {};
  if (!data || std::sscanf(data, "\ndata : %llu (%15[a-z ]", &declared, rest) != 2 ||
      std::strncmp(rest, "should be", 9) != 0) {
    return std::nullopt;
  }
  return static_cast<size_t>(declared);
}

size_t BytesPerSample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_S8:
  case SF_FORMAT_PCM_U8:
    return 1;
  case SF_FORMAT_PCM_16:
    return 2;
  case SF_FORMAT_PCM_24:
    return 3;
  case SF_FORMAT_PCM_32:
  case SF_FORMAT_FLOAT:
    return 4;
  case SF_FORMAT_DOUBLE:
    return 8;
  default:
    return 0;
  }
}

} // namespace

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
  mFd = fd;
  // A regular file is read through our buffer; a pipe through our own pipe (which a failed
  // render can end), as libsndfile reads a pipe.
  struct stat opened {};
  if (!regular && fstat(fd, &opened) == 0 &&
      (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode))) {
    mFd = -1;
    mFeed = std::make_unique<PipeFeed>(fd);
  }
  if (regular) {
    mIo = std::make_unique<BufferedFile>(mFd);
    mFile = mIo->Open(SFM_READ, &sfinfo);
  } else {
    if (const StreamedWav* raw = mFeed ? mFeed->Raw() : nullptr) {
      sfinfo.format = SF_FORMAT_RAW | raw->subformat | SF_ENDIAN_LITTLE;
      sfinfo.channels = raw->channels;
      sfinfo.samplerate = raw->sampleRate;
    }
    mFile = sf_open_fd(mFeed ? mFeed->Fd() : mFd, SFM_READ, &sfinfo, SF_FALSE);
  }
  if (!mFile) {
    if (mFd >= 0) {
      close(mFd); // no destructor runs for a constructor that throws
    }
    throw CliError{role + " " + (standardInput ? "on standard input" : path) +
                   " is not an audio file libsndfile can read (" + sf_strerror(nullptr) + ")"};
  }
  mSampleRate = sfinfo.samplerate;
  mChannels = sfinfo.channels;
  ReadMetadata();
  // Checked before anything is sized by it: a header may claim any rate.
  if (!(mSampleRate >= kMinSampleRate && mSampleRate <= kMaxSampleRate)) {
    sf_close(mFile);
    mFile = nullptr;
    if (mFd >= 0) {
      close(mFd);
    }
    throw CliError{role + " " + (standardInput ? "on standard input" : path) + " runs at " +
                   std::to_string(static_cast<unsigned>(sfinfo.samplerate)) +
                   " Hz; the command rides audio at " +
                   std::to_string(static_cast<int>(kMinSampleRate)) + " to " +
                   std::to_string(static_cast<int>(kMaxSampleRate)) + " Hz"};
  }
  // A streamed file's header gives no length (libsndfile says SF_COUNT_MAX), and a pipe's
  // says what its writer guessed.
  if (regular && sfinfo.frames >= 0 && sfinfo.frames != SF_COUNT_MAX) {
    mFramesHint = static_cast<size_t>(sfinfo.frames);
  }
  NoteDeclaredLength(sfinfo, regular);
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
  if ((major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
       major == SF_FORMAT_RAW) &&
      (endian == SF_ENDIAN_FILE || endian == SF_ENDIAN_LITTLE)) {
    mPcmWidth = sub == SF_FORMAT_PCM_16 ? 2 : sub == SF_FORMAT_PCM_24 ? 3 : 0;
  }
}

void AudioReader::NoteDeclaredLength(const SF_INFO& sfinfo, bool regular) {
  if (sfinfo.frames >= 0 && sfinfo.frames != SF_COUNT_MAX && !(mFeed && mFeed->Raw())) {
    mDeclaredFrames = static_cast<size_t>(sfinfo.frames);
  }
  // libsndfile takes a WAV's length from what the file holds; its log keeps what the header
  // said ("data : 32000 (should be 19956)").
  const std::optional<size_t> bytes = regular ? DeclaredDataBytes(mFile) : std::nullopt;
  const size_t frameBytes = BytesPerSample(sfinfo.format) * static_cast<size_t>(mChannels);
  if (bytes && frameBytes > 0) {
    mDeclaredFrames = *bytes / frameBytes;
  }
}

void AudioReader::ReadMetadata() {
  SF_BROADCAST_INFO broadcast{};
  if (sf_command(mFile, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE) {
    mMetadata.broadcast = broadcast;
  }
  for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind) {
    if (const char* text = sf_get_string(mFile, kind); text && *text) {
      mMetadata.strings.emplace_back(kind, text);
    }
  }
}

AudioReader::~AudioReader() {
  if (mFile) {
    // libsndfile goes first, while the descriptor it reads from is still open.
    sf_close(mFile);
  }
  if (mFd >= 0) {
    close(mFd);
  }
}

void AudioReader::Cancel() {
  if (mFeed) {
    mFeed->Cancel();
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
    const sf_count_t wanted = static_cast<sf_count_t>(frames - done);
    const sf_count_t got = mPcmWidth ? sf_read_raw(mFile, mRaw.data() + done * frameBytes,
                                                   wanted * static_cast<sf_count_t>(frameBytes)) /
                                           static_cast<sf_count_t>(frameBytes)
                                     : sf_readf_float(mFile, interleaved + done * channels, wanted);
    if (got < wanted) {
      // The end, or an error: asked now, since libsndfile forgets it at its next call.
      CheckReadError();
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<size_t>(got);
  }
  if (mPcmWidth) {
    PcmToFloat(mRaw.data(), mPcmWidth, interleaved, done * channels);
  }
  return done;
}

void AudioReader::CheckReadError() const {
  const int ioError = mIo ? mIo->Error() : mFeed ? mFeed->Error() : 0;
  if (ioError != 0) {
    throw CliError{"cannot read " + mRole + " " + mPath + ": " + std::strerror(ioError)};
  }
  if (sf_error(mFile) != SF_ERR_NO_ERROR) {
    throw CliError{"cannot read " + mRole + " " + mPath + ": " + sf_strerror(mFile)};
  }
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
  // Frames are known only now, after reading to the end; FramesHint is not relied on.
  const size_t frames = interleaved.size() / channels;
  if (frames == 0) {
    throw CliError{role + " " + path + " holds no samples"};
  }
  audio.channels.assign(channels, std::vector<float>(frames));
  for (size_t f = 0; f < frames; ++f) {
    for (size_t c = 0; c < channels; ++c) {
      // In stereo, channel 1 of frame 3 comes from element 3 * 2 + 1 = 7.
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
  // Only moves pos. The next Write compares pos with sent to tell an append from a rewrite.
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    Stream& s = *static_cast<Stream*>(self);
    s.pos = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s.pos + offset : s.length + offset;
    return s.pos;
  }
  static sf_count_t Write(const void* data, sf_count_t count, void* self) {
    Stream& s = *static_cast<Stream*>(self);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // Until Start, bytes are kept in header at their position, so libsndfile may go back and
    // overwrite them before anything is sent.
    if (!s.started) {
      const size_t end = static_cast<size_t>(s.pos + count);
      if (s.header.size() < end) {
        s.header.resize(end);
      }
      std::copy_n(bytes, count, s.header.begin() + static_cast<long>(s.pos));
    } else if (s.pos == s.sent) {
      // An exception must not unwind through libsndfile's C code. The message is kept in error and
      // a count of 0 reports the failure; AudioWriter throws the message once the call has
      // returned.
      try {
        s.file.Write(bytes, static_cast<size_t>(count));
      } catch (const CliError& e) {
        s.error = e.message;
        return 0;
      }
      s.sent += count;
    }
    // A dropped rewrite also advances pos and returns count, so libsndfile takes it as written.
    s.pos += count;
    s.length = std::max(s.length, s.pos);
    return count;
  }

  // Sends the header once libsndfile has written it: RIFF and data sizes set to unknown.
  void Start() {
    const size_t n = header.size();
    if (n < 44 || std::memcmp(header.data() + n - 8, "data", 4) != 0) {
      throw CliError{"cannot write " + file.Describe() + ": no WAV header to stream"};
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
                         std::optional<size_t> expectedFrames, unsigned long long wavDataLimit)
    : mName(file.Describe()), mFixedPoint(format != SampleFormat::Float) {
  if (!file.Scratch() && ContainerOf(file.Path()) != Container::Wav) {
    OpenEncoded(file, sampleRate, channels, format);
    return;
  }
  const unsigned long long bytesPerSample = format == SampleFormat::Float   ? 4
                                            : format == SampleFormat::Pcm16 ? 2
                                                                            : 3;
  mBytesPerFrame = bytesPerSample * static_cast<unsigned long long>(std::max(channels, 1));
  mChannels = static_cast<size_t>(std::max(channels, 1));
  mPcmWidth = format == SampleFormat::Float ? 0 : static_cast<size_t>(bytesPerSample);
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
    mIo = std::make_unique<BufferedFile>(file.Fd(), !file.Scratch() && !file.Direct());
    mFd = file.Fd();
    mFile = mIo->Open(SFM_WRITE, &info);
  } else {
    mStream = std::make_unique<Stream>(file);
    SF_VIRTUAL_IO io{&Stream::Length, &Stream::Seek, &Stream::Read, &Stream::Write, &Stream::Tell};
    mFile = sf_open_virtual(&io, SFM_WRITE, &info, mStream.get());
  }
  if (!mFile) {
    throw CliError{"cannot write " + mName + ": " + sf_strerror(nullptr)};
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
  } else if (std::endian::native == std::endian::little &&
             (!mIo || (fcntl(mFd, F_GETFL) & O_ACCMODE) == O_RDWR)) {
    // The peaks go into the header afterwards, which takes reading it back.
    mPeaks.emplace(mChannels);
  }
}

void AudioWriter::SetMetadata(const Metadata& metadata) {
  if (!mFile || mStream) {
    return;
  }
  if (metadata.broadcast) {
    SF_BROADCAST_INFO broadcast = *metadata.broadcast;
    (void)sf_command(mFile, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast);
  }
  for (const auto& [kind, text] : metadata.strings) {
    (void)sf_set_string(mFile, kind, text.c_str()); // a format without the field drops it
  }
}

// Closing here reports no error. After Close mFile is null and nothing is left to do.
AudioWriter::~AudioWriter() {
  if (mFile) {
    sf_close(mFile);
  }
}

const float* AudioWriter::Write(const float* interleaved, size_t frames) {
  const float* written = mFixedPoint ? CountClipped(interleaved, frames) : interleaved;
  WriteSamples(interleaved, frames);
  return written;
}

// The samples past full scale counted; a clipped copy of them when there are any.
const float* AudioWriter::CountClipped(const float* interleaved, size_t frames) {
  const size_t n = frames * mChannels;
  size_t over = 0;
  for (size_t i = 0; i < n; ++i) {
    over += (interleaved[i] > 1.0f || interleaved[i] < -1.0f) ? 1 : 0;
  }
  if (over == 0) {
    return interleaved;
  }
  mClipped += over;
  mClippedCopy.assign(interleaved, interleaved + n);
  for (float& x : mClippedCopy) {
    x = std::clamp(x, -1.0f, 1.0f);
  }
  return mClippedCopy.data();
}

void AudioWriter::WriteSamples(const float* interleaved, size_t frames) {
  const unsigned long long bytes = static_cast<unsigned long long>(frames) * mBytesPerFrame;
  if (mLimited && bytes > mDataLimit - mDataBytes) {
    throw CliError{"the output would pass the 4 GiB limit of a WAV file (the input's header "
                   "gave a shorter length)"};
  }
  mDataBytes += bytes;
  // Float goes raw too, with its peaks kept beside it, where it is stored as it is in memory.
  bool written = false;
  if (mPeaks) {
    mPeaks->Add(interleaved, frames);
    written = sf_write_raw(mFile, interleaved, static_cast<sf_count_t>(bytes)) ==
              static_cast<sf_count_t>(bytes);
  } else if (mPcmWidth) {
    mRaw.resize(std::max<size_t>(mRaw.size(), bytes + kPcmScratch));
    FloatToPcm(interleaved, mPcmWidth, mRaw.data(), frames * mChannels);
    written = sf_write_raw(mFile, mRaw.data(), static_cast<sf_count_t>(bytes)) ==
              static_cast<sf_count_t>(bytes);
  } else {
    written = sf_writef_float(mFile, interleaved, static_cast<sf_count_t>(frames)) ==
              static_cast<sf_count_t>(frames);
  }
  if (!written) {
    // Our buffer's failure is the file's; libsndfile only saw a short write.
    throw CliError{mStream && !mStream->error.empty() ? mStream->error
                   : mIo && mIo->Error() != 0
                       ? "cannot write " + mName + ": " + std::strerror(mIo->Error())
                       : "cannot write " + mName + ": " + sf_strerror(mFile)};
  }
}

void AudioWriter::Close() {
  SNDFILE* file = mFile;
  mFile = nullptr;
  if (file && sf_close(file) != 0) {
    throw CliError{"cannot write " + mName + ": closing failed"};
  }
  if (mStream && !mStream->error.empty()) {
    throw CliError{mStream->error};
  }
  if (file && mIo && !mIo->Flush()) {
    throw CliError{"cannot write " + mName + ": " + std::strerror(mIo->Error())};
  }
  // A stream's header went out first; the end's rewrite of it is dropped, peaks and all.
  if (file && mIo && mPeaks && !mPeaks->Patch(mFd)) {
    throw CliError{"cannot write " + mName + ": " + std::strerror(errno)};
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
    // 10000 frames go out as blocks of 4096, 4096 and 1808.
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
  // The exact length is known here, so the choice between WAV and RF64 is final from the start.
  AudioWriter writer(file, audio.sampleRate, static_cast<int>(channels), format, audio.Frames());
  ForEachInterleavedBlock(audio, [&](const float* block, size_t n) { writer.Write(block, n); });
  writer.Close();
}

} // namespace velomark
