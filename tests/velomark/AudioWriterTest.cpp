// The output writer against WAV's 32-bit size fields: a long render must never leave a file
// whose header says it is shorter than it is.

#include "tools/velomark/audio.h"
#include "tools/velomark/plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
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
        TemporaryFile file(ours);
        AudioWriter writer(file, 48000.0, 2, format, frames,
                           rf64 ? 1000 : AudioWriter::kWavDataLimit);
        for (size_t at = 0; at < frames; at += 50000) {
          writer.Write(samples.data() + 2 * at, std::min<size_t>(50000, frames - at));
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
