// A scratch folder, a private support folder and the product's bundle for running the
// velomark command in-process.
#pragma once

#include "tools/velomark/cli.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <vector>

namespace clitest {

struct Result {
  int code = 0;
  std::string out, err;
};

class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/velomark-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
    mDataHome.emplace("XDG_DATA_HOME", (mDir + "/xdg").c_str());
    mBundle.emplace("VELOMARK_BUNDLE", VELOMARK_TEST_BUNDLE);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }

  std::string Path(const std::string& name) const { return mDir + "/" + name; }

  static Result Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Result r;
    r.code = velomark::Run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // Interleaved frames into a file of libsndfile's `format`.
  std::string Write(const std::string& name, const std::vector<float>& interleaved, int channels,
                    int rate = 44100, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    const std::string path = Path(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file) {
      sf_writef_float(file, interleaved.data(),
                      static_cast<sf_count_t>(interleaved.size()) / channels);
      sf_close(file);
    }
    return path;
  }

  struct Sound {
    SF_INFO info{};
    std::vector<float> samples; // interleaved
  };
  static Sound Read(const std::string& path) {
    Sound s;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &s.info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file) {
      s.samples.resize(static_cast<size_t>(s.info.frames * s.info.channels));
      s.samples.resize(static_cast<size_t>(sf_readf_float(file, s.samples.data(), s.info.frames) *
                                           s.info.channels));
      sf_close(file);
    }
    return s;
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // A file's bytes with a float WAV's PEAK chunk clock zeroed: two renders of the same audio
  // written in different seconds differ there and nowhere else.
  static std::string Unclocked(const std::string& path) {
    std::string bytes = Contents(path);
    if (const size_t peak = bytes.find("PEAK");
        peak != std::string::npos && peak + 16 <= bytes.size()) {
      bytes.replace(peak + 12, 4, 4, '\0');
    }
    return bytes;
  }

  // Tones at a few levels with pauses: something for the rider to do.
  static std::vector<float> Speechlike(size_t frames, int rate = 44100) {
    std::vector<float> s(frames);
    const double levels[] = {0.4, 0.03, 0.2, 0.0, 0.08};
    unsigned state = 7;
    for (size_t i = 0; i < frames; ++i) {
      state = state * 1664525u + 1013904223u;
      const double noise = (state >> 8) / double(1 << 24) - 0.5;
      const double level = levels[(i * 5) / frames];
      s[i] = static_cast<float>(
          level * (0.7 * std::sin(2 * M_PI * 220.0 * double(i) / rate) + 0.3 * noise));
    }
    return s;
  }

  std::string mDir;
  std::optional<testsupport::ScopedEnv> mDataHome, mBundle;
};

} // namespace clitest
