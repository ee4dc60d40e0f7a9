// Delivering files: OUT in the format its extension names, a lossy one's quality, and
// another sample rate converted after the ride, before the loudness stage measures.
#include "tests/velomark/CliFixture.h"

#include "tools/velomark/resample.h"

#include <ebur128.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace {

using clitest::CliTest;
using clitest::Result;

// The signal-to-error ratio of `got` against `want` over their common length, in dB.
double SnrDb(const std::vector<float>& want, const std::vector<float>& got) {
  double signal = 0, error = 0;
  for (size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
    signal += double(want[i]) * want[i];
    error += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
  }
  return 10 * std::log10(signal / (error + 1e-30));
}

long FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

double JsonNumberAfter(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key << " missing from " << json;
  return at == std::string::npos ? NAN : std::atof(json.c_str() + at + key.size() + 4);
}

class Delivery : public CliTest {
protected:
  void SetUp() override {
    CliTest::SetUp();
    mSignal = Speechlike(48000, 48000);
    mIn = Write("in.wav", mSignal, 1, 48000);
  }
  // Power off: OUT is IN, so what the format does to it shows alone.
  Result Deliver(const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"render", mIn, Path(out), "-q", "--set", "power=off"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  std::vector<float> mSignal;
  std::string mIn;
};

TEST_F(Delivery, OutIsWrittenInTheFormatItsExtensionNames) {
  struct Case {
    const char* out;
    int format; // libsndfile's major format and subtype
    double minSnrDb;
  };
  const std::vector<Case> cases = {
      {"o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 120}, // float input: 24-bit, FLAC's best
      {"o.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 120},
      {"o.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 200},
      {"o.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 200},
      {"o.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 10},
      {"o.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 3},
      {"o.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 10},
  };
  for (const Case& c : cases) {
    const Result r = Deliver(c.out);
    ASSERT_EQ(r.code, 0) << c.out << ": " << r.err;
    const Sound got = Read(Path(c.out));
    EXPECT_EQ(got.info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format) << c.out;
    EXPECT_EQ(got.info.samplerate, 48000) << c.out;
    // Lossy codecs may pad a frame; none may lose the recording's end.
    EXPECT_GE(got.samples.size(), mSignal.size() - 2) << c.out;
    EXPECT_LE(got.samples.size(), mSignal.size() + 2304) << c.out;
    EXPECT_GT(SnrDb(mSignal, got.samples), c.minSnrDb) << c.out;
  }
  // An integer input stays integer in FLAC.
  const std::string pcm16 = Write("in16.wav", mSignal, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(Run({"render", pcm16, Path("16.flac"), "-q"}).code, 0);
  EXPECT_EQ(Read(Path("16.flac")).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

TEST_F(Delivery, WhatCannotBeWrittenIsRefusedBeforeAnyWork) {
  const std::string at44 = Write("in44.wav", Speechlike(4410), 1, 44100);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{"render", mIn, Path("o.m4a")}, "no AAC encoder"},
      {{"render", mIn, Path("o.xyz")}, "cannot write .xyz files; it writes .wav"},
      {{"render", mIn, Path("o.flac"), "--format", "float"}, "FLAC, which holds pcm16 or pcm24"},
      {{"render", mIn, Path("o.mp3"), "--format=pcm16"}, "does not apply to MP3"},
      {{"render", mIn, Path("o.wav"), "--quality", "5"}, "not to WAV"},
      {{"render", mIn, Path("o.mp3"), "--quality", "11"}, "expected 0 (smallest) to 10"},
      {{"render", at44, Path("o.opus")}, "not 44100 Hz: add --rate 48000"},
      {{"render", mIn, Path("o.opus"), "--rate", "44100"}, "not 44100 Hz"},
      {{"render", mIn, Path("o.wav"), "--rate", "44.1k"}, "not a number"},
      {{"render", mIn, Path("o.wav"), "--rate", "100"}, "from 1000 to 768000"},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.args[2] << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(FileSize(c.args[2]), -1) << c.args[2];
  }
}

// A batch delivers every file in the format asked for, or refuses it before rendering any.
TEST_F(Delivery, ABatchWritesTheFormatItIsGiven) {
  ASSERT_EQ(Run({"render", mIn, "--output-dir", Path("d"), "--output-format=FLAC", "-q"}).code, 0);
  EXPECT_EQ(Read(Path("d/in.FLAC")).info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{"--output-format", "m4a"},
                                             {"--quality", "4"},
                                             {"--output-format=opus", "--rate=44100"}}) {
    std::vector<std::string> args = {"render", mIn, "--output-dir", Path("e")};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(Run(args).code, 2) << extra[0];
    EXPECT_EQ(FileSize(Path("e")), -1) << extra[0];
  }
}

TEST_F(Delivery, AHigherQualityIsALargerFileNearerTheRide) {
  for (const char* ext : {"mp3", "ogg", "opus"}) {
    const std::string low = std::string("low.") + ext, high = std::string("high.") + ext;
    ASSERT_EQ(Deliver(low, {"--quality", "1"}).code, 0) << ext;
    ASSERT_EQ(Deliver(high, {"--quality=9"}).code, 0) << ext;
    EXPECT_GT(FileSize(Path(high)), FileSize(Path(low)) * 3 / 2) << ext;
    EXPECT_GT(SnrDb(mSignal, Read(Path(high)).samples), SnrDb(mSignal, Read(Path(low)).samples))
        << ext;
  }
}

// The ride at IN's rate, then libsoxr's conversion of it: the command's streamed conversion
// is the library's own one-shot result at the same quality.
TEST_F(Delivery, RateConvertsTheRideAsLibsoxrDoes) {
  ASSERT_EQ(Run({"render", mIn, Path("ride.wav"), "-q"}).code, 0);
  const Result r = Run({"render", mIn, Path("ride44.wav"), "-q", "--rate", "44100"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<float> ride = Read(Path("ride.wav")).samples;
  const Sound got = Read(Path("ride44.wav"));
  EXPECT_EQ(got.info.samplerate, 44100);
  EXPECT_EQ(got.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

  std::vector<float> want(ride.size() * 44100 / 48000 + 16);
  size_t produced = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(velomark::ResampleQualityRecipe(), 0);
  ASSERT_EQ(soxr_oneshot(48000, 44100, 1, ride.data(), ride.size(), nullptr, want.data(),
                         want.size(), &produced, &io, &quality, nullptr),
            nullptr);
  want.resize(produced);
  ASSERT_EQ(got.samples.size(), want.size());
  double worst = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    worst = std::max(worst, std::fabs(double(got.samples[i]) - want[i]));
  }
  EXPECT_LT(worst, 1e-6);
}

// The loudness stage measures and limits the converted file: its loudness and true peak are
// those of the file delivered, as libebur128 measures it.
TEST_F(Delivery, TheLoudnessStageMeasuresTheFileAtItsDeliveredRate) {
  const Result r = Run({"render", mIn, Path("podcast.wav"), "-q", "--rate=44100", "--loudness=-16",
                        "--true-peak=-1", "--json", Path("r.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  const Sound got = Read(Path("podcast.wav"));
  ASSERT_EQ(got.info.samplerate, 44100);
  ebur128_state* meter = ebur128_init(1, 44100, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  ebur128_add_frames_float(meter, got.samples.data(), got.samples.size());
  double lufs = 0, peak = 0;
  ebur128_loudness_global(meter, &lufs);
  ebur128_true_peak(meter, 0, &peak);
  ebur128_destroy(&meter);
  const std::string json = Contents(Path("r.json"));
  EXPECT_EQ(JsonNumberAfter(json, "output_sample_rate"), 44100);
  EXPECT_NEAR(lufs, -16.0, 0.2);
  // The two meters' oversampling filters differ by a few tenths of a dB on a short file.
  EXPECT_LE(20 * std::log10(peak), -1.0 + 0.15);
  EXPECT_NEAR(JsonNumberAfter(json, "true_peak_out_dbtp"), 20 * std::log10(peak), 0.3);
}

} // namespace
