// Every sample rate and block size, block splitting, and latency.
#include "tests/reliability/Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {

using rel::Io;
using rel::Layout;

const double kRates[] = {8000, 22050, 44100, 48000, 88200, 96000, 192000, 384000, 12345.678};
const int kBlockSizes[] = {1, 17, 64, 512, 1024, 1536, 2027, 4096, 8192, 16384};

class ReliabilityMatrix : public testing::TestWithParam<std::tuple<rel::Entry, double>> {};

// Mono and stereo, side chain connected or not, 10 blocks of noise per block size with
// random parameters: every output sample written, finite and normal, inputs untouched.
TEST_P(ReliabilityMatrix, EveryBlockSizeGivesCleanOutput) {
  const auto [entry, rate] = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(rate));
  int cases = 0;
  long samples = 0;
  for (const bool stereo : {false, true}) {
    for (const bool sideChain : {false, true}) {
      for (const int frames : kBlockSizes) {
        auto instance = rel::MakePlugin(entry, Layout{stereo, rate});
        ASSERT_TRUE(instance);
        rel::RandomizeAll(*instance, rng);
        Io io(stereo ? 2 : 1, frames);
        for (int block = 0; block < 10; ++block) {
          const uint32_t seed = static_cast<uint32_t>(rng());
          for (int c = 0; c < io.Channels(); ++c)
            io.In(c) = rel::Noise(static_cast<size_t>(frames), 0.9f, seed + c);
          io.SideChain() = rel::Noise(static_cast<size_t>(frames), 0.5f, seed + 7);
          const auto inCopy = io.In(0);
          const auto scCopy = io.SideChain();
          io.Render(*instance, frames, sideChain);
          for (int c = 0; c < io.Channels(); ++c) {
            const std::string bad = rel::BadSamples(io.Out(c), frames);
            ASSERT_TRUE(bad.empty()) << "rate " << rate << (stereo ? " stereo" : " mono")
                                     << (sideChain ? " side chain" : "") << " block " << frames
                                     << " #" << block << " channel " << c << ": " << bad;
          }
          ASSERT_EQ(io.In(0), inCopy) << "input changed, block " << frames;
          ASSERT_EQ(io.SideChain(), scCopy) << "side chain changed, block " << frames;
          samples += frames;
        }
        ++cases;
      }
    }
  }
  rel::Figure("cases", cases);
  rel::Figure("frames_rendered", static_cast<double>(samples));
}

INSTANTIATE_TEST_SUITE_P(Rates, ReliabilityMatrix,
                         testing::Combine(testing::ValuesIn(rel::Entries()),
                                          testing::ValuesIn(kRates)),
                         [](const auto& test) {
                           return rel::EntryName(std::get<0>(test.param)) + "_rate_" +
                                  std::to_string(static_cast<long>(std::get<1>(test.param)));
                         });

// The same 10 s in blocks of 1, of 4096 and of random sizes (empty blocks among them) give
// the same output. The first random block is the largest, so the block size grows (and
// the plug-in resets) before anything was processed, as it does for the 4096 run.
class ReliabilityBlockSplitting : public rel::EntryTest {};

TEST_P(ReliabilityBlockSplitting, OutputDoesNotDependOnBlockSizes) {
  const double rate = 44100.0;
  const size_t length = static_cast<size_t>(10 * rate);
  std::mt19937 rng(2024);
  std::vector<int> randomBlocks = {4096, 0};
  std::uniform_int_distribution<int> size(0, 4096);
  while (randomBlocks.size() < 2000)
    randomBlocks.push_back(randomBlocks.size() % 97 == 0 ? 0 : size(rng));

  // A signal with quiet and loud passages, so the ride moves and goes idle.
  std::vector<std::vector<float>> in(2, std::vector<float>(length));
  const auto noise = rel::Noise(length, 1.0f, 5);
  for (size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope =
        0.02 + 0.6 * std::pow(std::sin(t * 1.7), 2.0) * (t > 3.0 && t < 4.0 ? 0.0 : 1.0);
    in[0][i] =
        static_cast<float>(envelope * (0.5 * std::sin(t * 2 * M_PI * 220.0) + 0.3 * noise[i]));
    in[1][i] = static_cast<float>(envelope * 0.7 * noise[(i * 7) % length]);
  }
  const auto sideChain = rel::Noise(length, 0.3f, 9);

  const int sets = rel::Deep() ? 8 : 3;
  double worst = 0.0;
  for (int set = 0; set < sets; ++set) {
    const uint32_t seed = static_cast<uint32_t>(rng());
    const bool connect = set % 2 == 1;
    std::vector<std::vector<std::vector<float>>> outputs;
    for (const std::vector<int>& blocks :
         {std::vector<int>{1}, std::vector<int>{4096}, randomBlocks}) {
      auto instance = Make(Layout{true, rate});
      ASSERT_TRUE(instance);
      std::mt19937 params(seed);
      if (set > 0)
        rel::RandomizeAll(*instance, params);
      outputs.push_back(
          rel::RenderSignal(*instance, in, connect ? sideChain : std::vector<float>{}, blocks));
    }
    for (size_t run = 1; run < outputs.size(); ++run) {
      for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < length; ++i) {
          const double d = std::fabs(static_cast<double>(outputs[run][c][i]) - outputs[0][c][i]);
          worst = std::max(worst, d);
          ASSERT_LE(d, 1e-6) << "set " << set << " run " << run << " channel " << c << " sample "
                             << i;
        }
      }
    }
  }
  rel::Figure("parameter_sets", sets);
  rel::Figure("worst_difference", worst);
}

// At every rate an impulse comes out exactly the reported latency later, 10 ms of samples
// with "PreDelay Off/On" on and none with it off; the bypassed signal carries the same delay.
RELIABILITY_ENTRIES(ReliabilityBlockSplitting);

class ReliabilityLatency : public rel::EntryTest {};

TEST_P(ReliabilityLatency, ImpulseArrivesAtTheReportedLatency) {
  int cases = 0;
  for (const double rate : kRates) {
    for (const bool preDelay : {false, true}) {
      auto instance = Make(Layout{false, rate});
      ASSERT_TRUE(instance);
      rel::SetEnum(*instance, rel::PreDelay, preDelay ? 1 : 0);
      rel::SetEnum(*instance, rel::Power, 0); // unity gain: the impulse keeps its height
      const int expected = preDelay ? static_cast<int>(std::trunc(0.01 * rate)) : 0;
      const int frames = 512;
      const size_t length = static_cast<size_t>(expected + 3 * frames);

      for (const bool bypass : {false, true}) {
        instance->SetBypass(bypass);
        // Silence first, so that nothing of an earlier impulse is still in the delay.
        std::vector<std::vector<float>> silence(1, std::vector<float>(length, 0.0f));
        rel::RenderSignal(*instance, silence, {}, {frames});
        std::vector<std::vector<float>> in(1, std::vector<float>(length, 0.0f));
        in[0][0] = 1.0f;
        const auto out = rel::RenderSignal(*instance, in, {}, {frames});
        EXPECT_EQ(instance->Latency(), expected) << "rate " << rate;
        const auto peak = std::max_element(out[0].begin(), out[0].end(), [](float a, float b) {
          return std::fabs(a) < std::fabs(b);
        });
        EXPECT_EQ(peak - out[0].begin(), expected)
            << "rate " << rate << (bypass ? " bypassed" : " processed");
        // Bypassed, the impulse passes untouched; processed, the gain is near unity.
        if (bypass) {
          EXPECT_EQ(*peak, 1.0f) << "rate " << rate;
        } else {
          EXPECT_GT(*peak, 0.5f) << "rate " << rate;
        }
        for (size_t i = 0; i < length; ++i) {
          if (static_cast<int>(i) != expected) {
            ASSERT_EQ(out[0][i], 0.0f)
                << "rate " << rate << " sample " << i << (bypass ? " bypassed" : " processed");
          }
        }
        ++cases;
      }
    }
  }
  rel::Figure("cases", cases);
}

RELIABILITY_ENTRIES(ReliabilityLatency);

} // namespace
