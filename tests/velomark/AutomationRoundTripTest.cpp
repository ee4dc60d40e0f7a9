// A ride written with --write-automation and played back with --read-automation under the
// same settings gives the written output again: "Read" only joins the automation points.
#include "tools/velomark/cli.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

class AutomationRoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/velomark-ride-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
    // A private application-support folder: no user default preset leaks in.
    mDataHome.emplace("XDG_DATA_HOME", (mDir / "xdg").c_str());
    mBundle.emplace("VELOMARK_BUNDLE", VELOMARK_TEST_BUNDLE);
  }
  void TearDown() override { std::filesystem::remove_all(mDir); }

  std::string Path(const std::string& name) const { return (mDir / name).string(); }

  void Render(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    ASSERT_EQ(velomark::Run(args, out, err), 0) << err.str();
  }

  std::string Write(const std::string& name, const std::vector<float>& mono) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const std::string path = Path(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << path;
    if (file) {
      sf_writef_float(file, mono.data(), static_cast<sf_count_t>(mono.size()));
      sf_close(file);
    }
    return path;
  }

  static std::vector<float> Read(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (!file)
      return {};
    EXPECT_EQ(info.channels, 1);
    std::vector<float> mono(static_cast<size_t>(info.frames));
    sf_readf_float(file, mono.data(), info.frames);
    sf_close(file);
    return mono;
  }

  std::filesystem::path mDir;
  std::optional<testsupport::ScopedEnv> mDataHome, mBundle;
};

// Dialog-like phrases: noise-coloured syllables at 4 Hz, phrase levels far apart (so the
// ride moves by many dB, with long releases), pauses below the noise threshold.
std::vector<float> Dialog(int seconds) {
  std::vector<float> x(static_cast<size_t>(seconds * kRate));
  const double phraseDb[] = {-30.0, -10.0, -24.0, -75.0, -14.0, -36.0};
  unsigned state = 7;
  double coloured = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double white = (state >> 8) / double(1 << 24) * 2.0 - 1.0;
    coloured = 0.9 * coloured + 0.1 * white;
    const double t = static_cast<double>(i) / kRate;
    const double syllable = 0.5 - 0.5 * std::cos(2.0 * M_PI * 4.0 * t);
    const double db = phraseDb[(i / static_cast<size_t>(1.5 * kRate)) % 6];
    x[i] = static_cast<float>(std::pow(10.0, db / 20.0) * syllable *
                              (0.6 * std::sin(2.0 * M_PI * 180.0 * t) + 2.0 * coloured));
  }
  return x;
}

double PowerDb(const std::vector<float>& s, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i)
    sum += double(s[i]) * s[i];
  return 10.0 * std::log10(sum / double(to - from) + 1e-30);
}

// The default settings (auto-release on, a release of seconds) and a slow manual release: the
// replay's level per 50 ms window stays within a fraction of a dB of the written output.
TEST_F(AutomationRoundTrip, ReadReproducesTheWrittenRidePerWindow) {
  const std::vector<float> in = Dialog(12);
  const std::string inPath = Write("in.wav", in);
  const std::vector<std::vector<std::string>> settingsTable = {
      {},
      {"--set", "Auto Release Off/On=0", "--set", "Release ms=3000"},
  };
  for (const auto& settings : settingsTable) {
    SCOPED_TRACE(settings.empty() ? "defaults" : "auto-release off, release 3 s");
    std::vector<std::string> write = {
        "render", inPath, Path("written.wav"), "--write-automation", Path("ride.csv"), "-q"};
    std::vector<std::string> read = {
        "render", inPath, Path("read.wav"), "--read-automation", Path("ride.csv"), "-q"};
    write.insert(write.end(), settings.begin(), settings.end());
    read.insert(read.end(), settings.begin(), settings.end());
    Render(write);
    Render(read);
    if (HasFatalFailure())
      return;
    const std::vector<float> written = Read(Path("written.wav"));
    const std::vector<float> replayed = Read(Path("read.wav"));
    ASSERT_EQ(written.size(), in.size());
    ASSERT_EQ(replayed.size(), in.size());

    const size_t window = kRate / 20; // 50 ms
    std::vector<double> differences;
    double largest = 0.0, rideRange = 0.0;
    for (size_t from = 0; from + window <= in.size(); from += window) {
      if (PowerDb(in, from, from + window) < -60.0)
        continue; // the pauses: nothing to hear
      const double writtenDb = PowerDb(written, from, from + window);
      const double difference = std::fabs(PowerDb(replayed, from, from + window) - writtenDb);
      differences.push_back(difference);
      largest = std::max(largest, difference);
      rideRange = std::max(rideRange, std::fabs(writtenDb - PowerDb(in, from, from + window)));
    }
    ASSERT_GT(differences.size(), 150u);
    EXPECT_GT(rideRange, 3.0) << "the ride should move by several dB";
    std::sort(differences.begin(), differences.end());
    // What is left comes from the automation's 20 points a second, which cannot follow the
    // auto-release's 10 ms rises within a syllable; smoothing the replay again with the
    // ride's own rise and fall made it about 1 dB (median) and 3.6 dB (largest).
    EXPECT_LT(differences[differences.size() / 2], 0.15);
    EXPECT_LT(differences[differences.size() * 9 / 10], 0.5);
    EXPECT_LT(largest, 1.0);
  }
}

} // namespace
