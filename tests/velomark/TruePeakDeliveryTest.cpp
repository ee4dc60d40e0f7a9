// The loudness stage's ceiling as the meters that deliveries are checked with read it:
// libebur128's true peak, and ffmpeg's ebur128 filter where ffmpeg is installed, on signals
// whose peaks fall between their samples.
#include "tools/velomark/cli.h"

#include "tests/support/ScopedEnv.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kCeilingDbtp = -1.0;

struct Signal {
  const char* name;
  int rate;
  int channels;
  std::vector<float> interleaved;
  // Full-band up to half the rate: there a 4x meter's reading depends on its filter alone
  // (ffmpeg's reads well above libebur128's and ours).
  bool fullBand = false;
};

// Deterministic noise in [-1, 1].
std::vector<float> Noise(size_t n, unsigned seed) {
  std::vector<float> s(n);
  unsigned state = seed;
  for (float& v : s) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>((state >> 8) / double(1 << 24) * 2.0 - 1.0);
  }
  return s;
}

// Signals whose true peaks lie well above their sample peaks: a band-unlimited square wave,
// noise hard-clipped at full scale, its pinkish (lowpassed) form, and a tone a quarter of the
// rate with its samples 45 degrees off its crests.
std::vector<Signal> Provoking() {
  std::vector<Signal> signals;
  const size_t seconds = 4;
  {
    Signal s{"square", 44100, 1, {}};
    for (size_t i = 0; i < seconds * 44100; ++i) {
      s.interleaved.push_back((i * 997 * 2 / 44100) % 2 ? 0.9f : -0.9f);
    }
    signals.push_back(std::move(s));
  }
  {
    Signal s{"clipped noise", 48000, 2, Noise(seconds * 48000 * 2, 7), true};
    for (float& v : s.interleaved) {
      v = std::clamp(v * 2.0f, -1.0f, 1.0f);
    }
    signals.push_back(std::move(s));
  }
  {
    Signal s{"lowpassed noise", 44100, 2, Noise(seconds * 44100 * 2, 9)};
    float l = 0, r = 0;
    for (size_t i = 0; i + 1 < s.interleaved.size(); i += 2) {
      l = 0.8f * l + 0.6f * s.interleaved[i];
      r = 0.8f * r + 0.6f * s.interleaved[i + 1];
      s.interleaved[i] = l;
      s.interleaved[i + 1] = r;
    }
    signals.push_back(std::move(s));
  }
  {
    Signal s{"quarter-rate tone", 48000, 1, {}};
    for (size_t i = 0; i < seconds * 48000; ++i) {
      s.interleaved.push_back(
          static_cast<float>(0.7 * std::sin(M_PI / 2 * static_cast<double>(i) + M_PI / 4)));
    }
    signals.push_back(std::move(s));
  }
  return signals;
}

class TruePeakDelivery : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/velomark-tp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
    mDataHome.emplace("XDG_DATA_HOME", (mDir + "/xdg").c_str());
    mBundle.emplace("VELOMARK_BUNDLE", VELOMARK_TEST_BUNDLE);
  }
  void TearDown() override { std::filesystem::remove_all(mDir); }

  // Each signal rendered to the ceiling, alone and with a loudness that needs limiting.
  template <class Check> void ForEachDelivery(bool fullBandToo, Check check) {
    for (const Signal& s : Provoking()) {
      if (s.fullBand && !fullBandToo) {
        continue;
      }
      const std::string in = mDir + "/in.wav";
      SF_INFO info{};
      info.samplerate = s.rate;
      info.channels = s.channels;
      info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
      SNDFILE* file = sf_open(in.c_str(), SFM_WRITE, &info);
      ASSERT_NE(file, nullptr);
      sf_writef_float(
          file, s.interleaved.data(),
          static_cast<sf_count_t>(s.interleaved.size() / static_cast<size_t>(s.channels)));
      sf_close(file);
      for (const std::vector<std::string>& goal :
           {std::vector<std::string>{"--true-peak", "-1"},
            std::vector<std::string>{"--loudness", "-9", "--true-peak", "-1"}}) {
        SCOPED_TRACE(std::string(s.name) + (goal.size() > 2 ? " at -9 LUFS" : ""));
        std::vector<std::string> args = {"render", in, mDir + "/out.wav", "-q",
                                         "--factory-defaults"};
        args.insert(args.end(), goal.begin(), goal.end());
        std::ostringstream out, err;
        ASSERT_EQ(velomark::Run(args, out, err), 0) << err.str();
        check(mDir + "/out.wav");
      }
    }
  }

  std::string mDir;
  std::optional<testsupport::ScopedEnv> mDataHome, mBundle;
};

double Ebur128TruePeakDb(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(file, nullptr);
  if (!file) {
    return NAN;
  }
  ebur128_state* state =
      ebur128_init(static_cast<unsigned>(info.channels),
                   static_cast<unsigned long>(info.samplerate), EBUR128_MODE_TRUE_PEAK);
  std::vector<float> buffer(4096 * static_cast<size_t>(info.channels));
  for (sf_count_t n; (n = sf_readf_float(file, buffer.data(), 4096)) > 0;) {
    ebur128_add_frames_float(state, buffer.data(), static_cast<size_t>(n));
  }
  sf_close(file);
  double peak = 0.0;
  for (unsigned c = 0; c < static_cast<unsigned>(info.channels); ++c) {
    double p = 0.0;
    ebur128_true_peak(state, c, &p);
    peak = std::max(peak, p);
  }
  ebur128_destroy(&state);
  return 20.0 * std::log10(peak);
}

TEST_F(TruePeakDelivery, LibEbur128ReadsOutAtOrUnderTheCeiling) {
  ForEachDelivery(true,
                  [](const std::string& out) { EXPECT_LE(Ebur128TruePeakDb(out), kCeilingDbtp); });
}

// The highest true peak ffmpeg's ebur128 filter reports for the file, in dB.
std::optional<double> FfmpegTruePeakDb(const std::string& path) {
  const std::string command = "ffmpeg -nostdin -nostats -hide_banner -i '" + path +
                              "' -af ebur128=peak=true:metadata=1,ametadata=print:file=- "
                              "-f null - 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) {
    return std::nullopt;
  }
  double peak = -1.0;
  char line[256];
  const std::string key = "lavfi.r128.true_peak=";
  while (std::fgets(line, sizeof line, pipe.get())) {
    const std::string text = line;
    if (text.rfind(key, 0) == 0) {
      peak = std::max(peak, std::atof(text.c_str() + key.size()));
    }
  }
  return peak > 0 ? std::optional<double>(20.0 * std::log10(peak)) : std::nullopt;
}

TEST_F(TruePeakDelivery, FfmpegReadsOutAtOrUnderTheCeiling) {
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffmpeg is not installed";
  }
  ForEachDelivery(false, [](const std::string& out) {
    const std::optional<double> peak = FfmpegTruePeakDb(out);
    ASSERT_TRUE(peak.has_value()) << "ffmpeg reported no true peak";
    EXPECT_LE(*peak, kCeilingDbtp);
  });
}

} // namespace
