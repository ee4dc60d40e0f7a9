// lv2apply, a real LV2 host, renders the demo recording with a side-chain channel to the
// samples the velomark command renders from the AAX bundle without latency compensation.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Audio {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples; // interleaved
  // A default Audio, as Read returns for a file it can't open, has 0 channels; the check avoids
  // dividing by zero.
  size_t Frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Failure shows only as 0 channels, so callers assert the channel count before using the samples.
Audio Read(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  Audio a;
  if (!f)
    return a;
  a.channels = info.channels;
  a.rate = info.samplerate;
  a.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(f, a.samples.data(), info.frames);
  sf_close(f);
  return a;
}

bool Write(const std::string& path, const Audio& a) {
  SF_INFO info{};
  info.channels = a.channels;
  info.samplerate = a.rate;
  // Float samples reach both programs unrounded; a 16-bit file would round in steps of about 3e-5,
  // coarser than the 1e-6 tolerance below.
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f)
    return false;
  sf_writef_float(f, a.samples.data(), static_cast<sf_count_t>(a.Frames()));
  sf_close(f);
  return true;
}

// The single quotes keep a path with spaces as one shell word; the path itself must contain no
// single quote.
std::string Quote(const fs::path& p) {
  return "'" + p.string() + "'";
}

TEST(Lv2Apply, DemoWithSideChainRendersAsTheVelomarkCommand) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "lv2apply cannot load a sanitizer build of the plug-in";
#endif
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path dir =
      fs::temp_directory_path() / ("velomark-lv2apply-" + std::to_string(getpid()));
  fs::create_directories(dir / "lv2");
  // LV2_PATH names a folder of bundles, not a bundle, so the link sits one level below it.
  fs::create_symlink(VELOMARK_LV2_BUNDLE, dir / "lv2" / "velomark.lv2");

  // Main: the demo; side chain: the demo backwards, so that "Follow" hears something else.
  const Audio demo = Read(VELOMARK_SOURCE_DIR "/examples/demo.wav");
  ASSERT_EQ(demo.channels, 1);
  // At most 8 seconds: at 48000 Hz that is 384000 frames, and a shorter demo is used whole.
  const size_t n = std::min<size_t>(demo.Frames(), static_cast<size_t>(demo.rate) * 8);
  Audio main{1, demo.rate, {demo.samples.begin(), demo.samples.begin() + static_cast<long>(n)}};
  Audio side{1, demo.rate, {main.samples.rbegin(), main.samples.rend()}};
  Audio both{2, demo.rate, {}};
  // Main 1, 2, 3 has side 3, 2, 1 and interleaves to 1, 3, 2, 2, 3, 1.
  for (size_t i = 0; i < n; ++i) {
    both.samples.push_back(main.samples[i]);
    both.samples.push_back(side.samples[i]);
  }
  ASSERT_TRUE(Write((dir / "main.wav").string(), main));
  ASSERT_TRUE(Write((dir / "side.wav").string(), side));
  ASSERT_TRUE(Write((dir / "both.wav").string(), both));

  // These four controls must match the --set options of the second command, or the renders differ
  // for reasons other than the plug-in format.
  const std::string lv2 = "env LV2_PATH=" + Quote(dir / "lv2") + " lv2apply -i " +
                          Quote(dir / "both.wav") + " -o " + Quote(dir / "lv2.wav") +
                          " -c side_chain_mode 1 -c pre_delay 1 -c target_level -20 "
                          "-c attack 50 " +
                          "http://kelvarsoft.com/plugins/velomark#mono";
  ASSERT_EQ(std::system(lv2.c_str()), 0) << lv2;
  const std::string cli = std::string("'") + VELOMARK_COMMAND + "' render " +
                          Quote(dir / "main.wav") + " " + Quote(dir / "cli.wav") + " --sidechain " +
                          Quote(dir / "side.wav") +
                          " --set 'Side Chain Mode=Follow' --set 'PreDelay Off/On=On'"
                          " --set 'Target Level dB=-20' --set 'Attack ms=50'"
                          " --format float --no-latency-compensation -q --bundle '" +
                          VELOMARK_AAX_BUNDLE + "'";
  ASSERT_EQ(std::system(cli.c_str()), 0) << cli;

  const Audio a = Read((dir / "lv2.wav").string());
  const Audio b = Read((dir / "cli.wav").string());
  // Equal mono lengths also keep the index into b within bounds in the loop below.
  ASSERT_EQ(a.channels, 1);
  ASSERT_EQ(b.channels, 1);
  ASSERT_EQ(a.Frames(), b.Frames());
  double worst = 0.0, energy = 0.0;
  for (size_t i = 0; i < a.samples.size(); ++i) {
    worst = std::max(worst, std::fabs(static_cast<double>(a.samples[i]) - b.samples[i]));
    energy += static_cast<double>(b.samples[i]) * b.samples[i];
  }
  // Two silent renders would agree perfectly, so the reference must carry signal for the
  // comparison to mean anything.
  EXPECT_GT(energy, 1.0) << "the render is silent";
  EXPECT_LE(worst, 1e-6);
  // This removes the link, not the bundle it points to. A failed ASSERT returns earlier and leaves
  // the folder behind.
  fs::remove_all(dir);
}

} // namespace
