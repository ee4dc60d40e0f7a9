// The output writer against WAV's 32-bit size fields: a long render never leaves a file
// whose header says it is shorter than it is; a pipe gets a WAV stream read to its end.

#include "tools/velomark/audio.h"
#include "tools/velomark/outputfile.h"
#include "tools/velomark/plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using velomark::AudioWriter;
using velomark::CliError;
using velomark::OutputFile;
using velomark::SampleFormat;

namespace {

fs::path Scratch(const std::string& name) {
  const fs::path dir =
      fs::path(testing::TempDir()) / ("velomark-audio-writer-" + std::to_string(getpid()));
  fs::create_directories(dir);
  return dir / name;
}

struct ReadBack {
  int major = 0;
  std::vector<float> samples;
};
ReadBack Read(SNDFILE* f, const SF_INFO& info) {
  ReadBack r;
  if (!f)
    return r;
  r.major = info.format & SF_FORMAT_TYPEMASK;
  std::vector<float> block(1024 * static_cast<size_t>(info.channels));
  sf_count_t got = 0;
  while ((got = sf_readf_float(f, block.data(), 1024)) > 0)
    r.samples.insert(r.samples.end(), block.begin(), block.begin() + got * info.channels);
  sf_close(f);
  return r;
}

const std::vector<float> kBlock = [] {
  std::vector<float> b(2 * 400);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = 0.001f * static_cast<float>(i % 500);
  return b;
}();

TEST(AudioWriter, ChoosesRf64WhenTheExpectedLengthPassesTheWavLimit) {
  struct Case {
    int channels;
    SampleFormat format;
    std::optional<size_t> frames;
    bool rf64;
  } cases[] = {
      {2, SampleFormat::Float, 540'000'000, true},  // 3 h 7 min stereo float at 48 kHz
      {2, SampleFormat::Float, 500'000'000, false}, // 4.0 GB
      {2, SampleFormat::Pcm16, 900'000'000, false}, // 3.6 GB
      {1, SampleFormat::Pcm24, 1'500'000'000, true},
      {2, SampleFormat::Pcm24, std::nullopt, true}, // no length known: decided at the end
  };
  for (const Case& c : cases) {
    OutputFile file(Scratch("limit.wav"));
    AudioWriter writer(file, 48000.0, c.channels, c.format, c.frames);
    EXPECT_EQ(writer.Rf64(), c.rf64) << c.frames.value_or(0) << " frames of " << c.channels;
  }
}

// The limit made small, so the ways past it can be written for real; with no length known
// (a streamed FLAC) the frames written decide.
TEST(AudioWriter, PastTheLimitIsRf64OrRefusedNeverAShortHeader) {
  const unsigned long long limit = 4000; // bytes: 500 stereo float frames
  struct Case {
    const char* name;
    std::optional<size_t> expected;
    size_t written; // frames, in blocks of 400 and a rest
    int major;      // 0: refused
  } cases[] = {
      {"long.wav", 1200, 1200, SF_FORMAT_RF64},
      {"short.wav", 400, 800, 0},
      {"fits.wav", 500, 500, SF_FORMAT_WAV},
      {"streamed.wav", std::nullopt, 500, SF_FORMAT_WAV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = Scratch(c.name);
    try {
      OutputFile file(path);
      AudioWriter writer(file, 48000.0, 2, SampleFormat::Float, c.expected, limit);
      for (size_t done = 0; done < c.written; done += 400)
        writer.Write(kBlock.data(), std::min<size_t>(400, c.written - done));
      writer.Close();
      file.Commit();
      EXPECT_NE(c.major, 0) << "a WAV past its limit was written";
    } catch (const CliError& e) {
      EXPECT_EQ(c.major, 0) << e.message;
      EXPECT_NE(e.message.find("4 GiB limit"), std::string::npos) << e.message;
    }
    if (c.major == 0) {
      EXPECT_FALSE(fs::exists(path)) << "nothing is left under OUT's name";
      continue;
    }
    SF_INFO info{};
    const ReadBack back = Read(sf_open(path.c_str(), SFM_READ, &info), info);
    EXPECT_EQ(back.samples.size(), 2 * c.written);
    if (c.expected) {
      EXPECT_EQ(back.major, c.major);
    } else {
      // libsndfile still names it by the JUNK chunk RF64 left; it is a RIFF WAV.
      std::ifstream in(path, std::ios::binary);
      char magic[4] = {};
      in.read(magic, 4);
      EXPECT_EQ(std::string(magic, 4), "RIFF");
    }
  }
}

// Through a pipe: libsndfile reads the stream (as sox and ffmpeg do) to its last sample.
TEST(AudioWriter, APipeGetsAWavStreamReadToItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int savedOut = dup(STDOUT_FILENO);
  ASSERT_EQ(dup2(fds[1], STDOUT_FILENO), STDOUT_FILENO);
  close(fds[1]);
  ReadBack got;
  std::thread reader([&] {
    SF_INFO info{};
    got = Read(sf_open_fd(fds[0], SFM_READ, &info, SF_TRUE), info);
  });
  {
    OutputFile out("-");
    ASSERT_FALSE(out.Seekable());
    AudioWriter writer(out, 44100.0, 2, SampleFormat::Float, std::nullopt);
    for (int i = 0; i < 20; ++i)
      writer.Write(kBlock.data(), 400);
    writer.Close();
    out.Commit();
  }
  dup2(savedOut, STDOUT_FILENO); // the reader sees the end of the stream
  close(savedOut);
  reader.join();
  EXPECT_EQ(got.major, SF_FORMAT_WAV);
  ASSERT_EQ(got.samples.size(), 20u * kBlock.size());
  EXPECT_EQ(got.samples[kBlock.size() + 7], kBlock[7]);
}

// A device is written through, never replaced (as root a rename would replace the system's
// /dev/null with a plain file).
TEST(OutputFile, ADeviceIsWrittenThrough) {
  OutputFile out("/dev/null");
  ASSERT_TRUE(out.Direct()); // else the destructor only removes its temporary
  out.Write("x", 1);
  out.Commit();
  struct stat info {};
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Through our buffer libsndfile writes and reads the very bytes it does on its own: files of
// several buffers, in pieces that straddle the buffer's end, in every format and as RF64.
TEST(AudioWriter, BufferedFilesHoldWhatLibsndfileAloneWrites) {
  const size_t frames = 3 * velomark::BufferedFile::kCapacity / 4 + 777;
  std::vector<float> samples(2 * frames);
  unsigned state = 5;
  for (float& v : samples) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>((state >> 8) / double(1 << 24) * 2.4 - 1.2); // some clip
  }
  // The values where a conversion's rounding or clipping could differ: both full scales and
  // just inside them, halfway between two 16- or 24-bit steps, NaN and infinities.
  const float specials[] = {1.0f,
                            -1.0f,
                            0.99999994f,
                            -0.99999994f,
                            0.0f,
                            -0.0f,
                            1e-30f,
                            -1e-30f,
                            2.0f,
                            -2.0f,
                            1e30f,
                            NAN,
                            -NAN,
                            INFINITY,
                            -INFINITY,
                            32767.5f / 32768,
                            8388607.5f / 8388608};
  size_t at = 0;
  for (const float v : specials) {
    samples[at++] = v;
  }
  for (int k = -3000; k < 3000; ++k) {
    samples[at++] = (static_cast<float>(k) + 0.5f) / 32768.0f;
    samples[at++] = (static_cast<float>(k) + 0.5f) / 8388608.0f;
    samples[at++] = static_cast<float>(k) / 8388608.0f;
  }
  const std::pair<SampleFormat, int> formats[] = {{SampleFormat::Float, SF_FORMAT_FLOAT},
                                                  {SampleFormat::Pcm16, SF_FORMAT_PCM_16},
                                                  {SampleFormat::Pcm24, SF_FORMAT_PCM_24}};
  for (const auto& [format, subtype] : formats) {
    for (const bool rf64 : {false, true}) {
      SCOPED_TRACE(testing::Message() << subtype << (rf64 ? " RF64" : " WAV"));
      const fs::path ours = Scratch("ours.wav"), plain = Scratch("plain.wav");
      {
        OutputFile file(ours.string());
        AudioWriter writer(file, 48000.0, 2, format, frames,
                           rf64 ? 1000 : AudioWriter::kWavDataLimit);
        for (size_t from = 0; from < frames; from += 50000) {
          writer.Write(samples.data() + 2 * from, std::min<size_t>(50000, frames - from));
        }
        writer.Close();
        file.Commit();
      }
      SF_INFO info{};
      info.samplerate = 48000;
      info.channels = 2;
      info.format = (rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV) | subtype;
      SNDFILE* f = sf_open(plain.c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr);
      if (format != SampleFormat::Float) {
        sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
      }
      sf_writef_float(f, samples.data(), static_cast<sf_count_t>(frames));
      sf_close(f);
      std::ifstream a(ours, std::ios::binary), b(plain, std::ios::binary);
      std::string bytesOurs((std::istreambuf_iterator<char>(a)), {});
      std::string bytesPlain((std::istreambuf_iterator<char>(b)), {});
      // A float file's peak chunk holds the second it was written in: not ours to compare.
      for (std::string* bytes : {&bytesOurs, &bytesPlain}) {
        if (const size_t peak = bytes->find("PEAK"); peak != std::string::npos) {
          bytes->replace(peak + 12, 4, 4, '\0');
        }
      }
      ASSERT_GT(bytesOurs.size(), 2 * velomark::BufferedFile::kCapacity);
      EXPECT_TRUE(bytesOurs == bytesPlain);

      velomark::AudioReader reader(ours.string(), "input");
      std::vector<float> back(2 * frames + 2);
      size_t got = 0;
      for (size_t n = 1; got < frames; n = n * 3 + 1) {
        got += reader.Read(back.data() + 2 * got, std::min(n, frames + 1 - got));
      }
      EXPECT_EQ(got, frames);
      std::vector<float> expected(2 * frames);
      SF_INFO readInfo{};
      SNDFILE* r = sf_open(plain.c_str(), SFM_READ, &readInfo);
      ASSERT_NE(r, nullptr);
      sf_readf_float(r, expected.data(), static_cast<sf_count_t>(frames));
      sf_close(r);
      back.resize(2 * frames);
      // NaN compares unequal to itself: compare the bits.
      EXPECT_EQ(std::memcmp(back.data(), expected.data(), expected.size() * sizeof(float)), 0);
    }
  }
}

// The peak chunk of a float file, kept beside libsndfile: each channel's largest magnitude at
// its first frame, a write whose channel begins with NaN left out of that channel as
// libsndfile leaves it, and the values in libsndfile's own encoding (infinities, the tiniest).
TEST(AudioWriter, FloatPeaksAreTheOnesLibsndfileKeeps) {
  struct Case {
    const char* name;
    int channels;
    std::vector<std::pair<size_t, float>> set; // sample index, value; the rest a ramp
  };
  const Case cases[] = {
      {"rising over writes, first of equal",
       2,
       {{3, 0.5f}, {5000, 0.75f}, {5002, -0.75f}, {9001, 0.9f}, {9003, 0.9f}}},
      {"NaN first in a write, then larger",
       2,
       {{2 * 1000, NAN}, {2 * 1050, 3.0f}, {2 * 1100 + 1, NAN}, {2 * 1200 + 1, 4.0f}}},
      {"infinity and mono", 1, {{10, INFINITY}, {20, -INFINITY}, {4000, NAN}}},
      {"tiny and subnormal peaks", 2, {{0, 1e-31f}, {1, 1e-40f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frames = 10007;
    const auto channels = static_cast<size_t>(c.channels);
    std::vector<float> samples(channels * frames);
    const bool tiny = std::string(c.name).find("tiny") != std::string::npos;
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = tiny ? 0.0f : 0.0001f * static_cast<float>(i % 997) - 0.04f;
    for (const auto& [at, value] : c.set)
      samples[at] = value;
    const size_t writes[] = {1000, 100, 1, 3000, 5906};
    auto each = [&](auto&& write) {
      size_t from = 0;
      for (size_t k = 0; from < frames; k = (k + 1) % std::size(writes)) {
        const size_t n = std::min(writes[k], frames - from);
        write(samples.data() + channels * from, n);
        from += n;
      }
    };
    const fs::path ours = Scratch("peaks-ours.wav"), plain = Scratch("peaks-plain.wav");
    {
      OutputFile file(ours.string());
      AudioWriter writer(file, 44100.0, c.channels, SampleFormat::Float, frames);
      each([&](const float* p, size_t n) { writer.Write(p, n); });
      writer.Close();
      file.Commit();
    }
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = c.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(plain.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    each([&](const float* p, size_t n) { sf_writef_float(f, p, static_cast<sf_count_t>(n)); });
    sf_close(f);
    std::ifstream a(ours, std::ios::binary), b(plain, std::ios::binary);
    std::string bytesOurs((std::istreambuf_iterator<char>(a)), {});
    std::string bytesPlain((std::istreambuf_iterator<char>(b)), {});
    const size_t peak = bytesPlain.find("PEAK");
    ASSERT_NE(peak, std::string::npos);
    for (std::string* bytes : {&bytesOurs, &bytesPlain})
      bytes->replace(peak + 12, 4, 4, '\0'); // the second it was written in
    EXPECT_EQ(bytesOurs.substr(peak, 16 + 8 * channels),
              bytesPlain.substr(peak, 16 + 8 * channels));
    EXPECT_TRUE(bytesOurs == bytesPlain);
  }
}

// Our reading of PCM stops where libsndfile's does: at the end of the samples, not at the
// end of the file, when a chunk follows them (here the comment libsndfile writes last).
TEST(AudioReader, PcmFollowedByAnotherChunkReadsAsLibsndfileReadsIt) {
  for (const int subtype : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
    const fs::path path = Scratch("trailing.wav");
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> samples(2 * 10001);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<float>(static_cast<double>(i * 37 % 1000) / 1000.0 - 0.5);
    }
    sf_writef_float(f, samples.data(), 10001);
    sf_set_string(f, SF_STR_COMMENT, "a comment after the samples");
    sf_close(f);

    velomark::AudioReader reader(path.string(), "input");
    std::vector<float> ours(2 * 20000), theirs(2 * 20000);
    const size_t got = reader.Read(ours.data(), 20000);
    SF_INFO readInfo{};
    SNDFILE* r = sf_open(path.c_str(), SFM_READ, &readInfo);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(static_cast<sf_count_t>(got), sf_readf_float(r, theirs.data(), 20000)) << subtype;
    sf_close(r);
    EXPECT_EQ(got, 10001u);
    EXPECT_TRUE(ours == theirs) << subtype;
  }
}

} // namespace
