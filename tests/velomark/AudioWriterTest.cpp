// The output writer against WAV's 32-bit size fields: a long render never leaves a file
// whose header says it is shorter than it is; a pipe gets a WAV stream read to its end.

#include "tools/velomark/audio.h"
#include "tools/velomark/outputfile.h"
#include "tools/velomark/plugin.h"

#include <gtest/gtest.h>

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
  const fs::path dir = fs::path(testing::TempDir()) / "velomark-audio-writer";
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

} // namespace
