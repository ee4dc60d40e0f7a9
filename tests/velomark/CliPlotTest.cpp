// The plot compares like with like: its level curves are read through the rider's own
// detector, the measure its target is set in, so a settled ride sits on the target line.
#include "tests/velomark/CliFixture.h"

#include "tools/offline/levels.h"
#include "tools/velomark/detectorcurve.h"

#include <cmath>

namespace {

using clitest::CliTest;

std::vector<float> Tone(size_t frames, double peak, int rate = 44100) {
  std::vector<float> s(frames);
  for (size_t i = 0; i < frames; ++i) {
    s[i] = static_cast<float>(peak * std::sin(2 * M_PI * 300.0 * double(i) / rate));
  }
  return s;
}

// The mean of a curve's windows from `from` on, in dB.
double Settled(const velomark::Curve& c, size_t from) {
  double sum = 0;
  for (size_t i = from; i < c.db.size() - 1; ++i) {
    sum += c.db[i];
  }
  return sum / double(c.db.size() - 1 - from);
}

TEST_F(CliTest, ASettledRideReadsTheTargetOnThePlotsScale) {
  const std::string in = Write("tone.wav", Tone(4 * 44100, std::pow(10.0, -30.0 / 20)), 1);
  // The detector reads a tone's peak; the RMS curve reads 3 dB under it.
  const velomark::Curve detected = velomark::DetectorCurve(in, 0.05);
  velomark::Audio audio;
  audio.sampleRate = 44100;
  audio.channels = {Read(in).samples};
  EXPECT_NEAR(Settled(detected, 10), -30.0, 0.1);
  EXPECT_NEAR(Settled(velomark::LevelCurve(audio, 0.05), 10), -33.0, 0.1);

  const clitest::Result r = Run({"render", in, Path("out.wav"), "-q", "--plot", Path("ride.png"),
                                 "--set", "target_level=-18", "--set", "max_gain=24", "--set",
                                 "attack=10", "--set", "release=100", "--set", "auto_release=off"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NEAR(Settled(velomark::DetectorCurve(Path("out.wav"), 0.05), 40), -18.0, 0.5);
}

} // namespace
