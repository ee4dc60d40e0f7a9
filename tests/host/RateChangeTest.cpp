// A session's rate changes with the look-ahead on: the host builds the instance anew at the
// new rate, and the latency it then reads is the delay the audio has, at any rate.
#include "PluginSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using session::PluginSession;

namespace {

// Where an impulse comes out of a stereo block (power off: unity gain).
int ImpulseDelay(aaxhost::Instance& host) {
  constexpr int kFrames = 2048;
  std::vector<float> silence(kFrames, 0.0f), impulse(kFrames, 0.0f), outL(kFrames), outR(kFrames);
  const float* quiet[] = {silence.data(), silence.data()};
  float* out[] = {outL.data(), outR.data()};
  host.Render(quiet, out, kFrames); // empties the delay line
  impulse[0] = 1.0f;
  const float* in[] = {impulse.data(), impulse.data()};
  host.Render(in, out, kFrames);
  const auto peak = std::max_element(outL.begin(), outL.end(),
                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  return *peak > 0.5f ? static_cast<int>(peak - outL.begin()) : -1;
}

TEST(RateChange, ReportedLatencyIsTheAudioDelayAtEveryRate) {
  PluginSession s;
  if (!s.Start(44100.0))
    GTEST_SKIP() << "the product bundle is not built: " << REAL_BUNDLE;
  s.Automate(PreDelay, 1);
  s.Automate(Power, 0);
  s.Settle();
  // Down below 100 Hz (no whole sample of look-ahead), back up, and across the edge.
  for (const double rate : {44100.0, 50.0, 48000.0, 99.0, 100.0, 8000.0, 1.0, 44100.0}) {
    std::string error;
    ASSERT_TRUE(s.Host().SetSampleRate(rate, &error)) << error;
    s.Settle();
    int32_t reported = -1;
    s.Controller().GetSignalLatency(&reported);
    EXPECT_EQ(reported, ImpulseDelay(s.Host())) << "at " << rate << " Hz";
    EXPECT_EQ(s.PlugValues()[PreDelay], 1.0) << "at " << rate << " Hz";
  }
}

} // namespace
