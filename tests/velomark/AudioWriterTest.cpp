// The output writer against WAV's 32-bit size fields: a long render must never leave a file
// whose header says it is shorter than it is.

#include "tools/velomark/audio.h"
#include "tools/velomark/plugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sndfile.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using velomark::AudioWriter;
using velomark::CliError;
using velomark::SampleFormat;
using velomark::TemporaryFile;

namespace {

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / "velomark-audio-writer";
  fs::create_directories(dir);
  return dir / name;
}

struct ReadBack {
  int major = 0;
  long long frames = 0;
};
ReadBack Read(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f)
    return {};
  sf_close(f);
  return {info.format & SF_FORMAT_TYPEMASK, static_cast<long long>(info.frames)};
}

TEST(AudioWriter, ChoosesRf64WhenTheExpectedLengthPassesTheWavLimit) {
  struct Case {
    int channels;
    SampleFormat format;
    size_t frames;
    bool rf64;
  } cases[] = {
      {2, SampleFormat::Float, 540'000'000, true},  // 3 h 7 min stereo float at 48 kHz
      {2, SampleFormat::Float, 500'000'000, false}, // 4.0 GB
      {2, SampleFormat::Pcm16, 900'000'000, false}, // 3.6 GB
      {1, SampleFormat::Pcm24, 1'500'000'000, true},
      {2, SampleFormat::Pcm24, 0, false}, // unknown length
  };
  for (const Case& c : cases) {
    TemporaryFile file(Scratch("limit.wav"));
    AudioWriter writer(file, 48000.0, c.channels, c.format, c.frames);
    EXPECT_EQ(writer.Rf64(), c.rf64) << c.frames << " frames of " << c.channels;
  }
}

// The limit made small, so the two ways past it can be written for real.
TEST(AudioWriter, PastTheLimitIsRf64OrRefusedNeverAShortHeader) {
  const unsigned long long limit = 4000; // bytes: 500 stereo float frames
  const std::vector<float> block(2 * 400, 0.25f);

  const fs::path long64 = Scratch("long.wav");
  {
    TemporaryFile file(long64);
    AudioWriter writer(file, 48000.0, 2, SampleFormat::Float, 1200, limit);
    ASSERT_TRUE(writer.Rf64());
    for (int i = 0; i < 3; ++i)
      writer.Write(block.data(), 400);
    writer.Close();
    file.Commit();
  }
  const ReadBack rf64 = Read(long64);
  EXPECT_EQ(rf64.major, SF_FORMAT_RF64);
  EXPECT_EQ(rf64.frames, 1200);

  const fs::path shortWav = Scratch("short.wav");
  {
    TemporaryFile file(shortWav);
    AudioWriter writer(file, 48000.0, 2, SampleFormat::Float, 400, limit);
    ASSERT_FALSE(writer.Rf64());
    writer.Write(block.data(), 400);
    try {
      writer.Write(block.data(), 400);
      ADD_FAILURE() << "a WAV past its limit was written";
    } catch (const CliError& e) {
      EXPECT_NE(e.message.find("4 GiB limit"), std::string::npos) << e.message;
    }
  }
  EXPECT_FALSE(fs::exists(shortWav)) << "nothing is left under OUT's name";

  const fs::path fits = Scratch("fits.wav");
  {
    TemporaryFile file(fits);
    AudioWriter writer(file, 48000.0, 2, SampleFormat::Float, 500, limit);
    writer.Write(block.data(), 400);
    writer.Write(block.data(), 100);
    writer.Close();
    file.Commit();
  }
  const ReadBack wav = Read(fits);
  EXPECT_EQ(wav.major, SF_FORMAT_WAV);
  EXPECT_EQ(wav.frames, 500);
}

} // namespace
