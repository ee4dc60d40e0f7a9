// The report's one pass over a render's input and output against the meters it stands for:
// LoudnessMeter, LevelMeter and the count of non-finite samples, to the bit (the loudness of
// the fast K-weighting within 1e-9).
#include "tools/offline/pairmeter.h"

#include "tests/velomark/InterleavedAudio.h"
#include "tools/offline/audio.h"
#include "tools/offline/error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

using velomark::Audio;
using velomark::PairMeter;

// Loud and quiet spells with digital silence between, a few samples past full scale and a
// few infinities and NaNs.
Audio Fixture(size_t channels, double rate, unsigned seed, double gain) {
  // The odd length leaves a remainder: at 48 kHz it is 350523 frames, which is 146 windows of 50
  // ms and 123 frames over, so the level curve ends in a partial window.
  const size_t frames = static_cast<size_t>(rate * 7.3) + 123;
  Audio audio;
  audio.sampleRate = rate;
  audio.channels.assign(channels, std::vector<float>(frames));
  unsigned state = seed;
  const auto second = static_cast<size_t>(rate);
  for (size_t i = 0; i < frames; ++i) {
    const size_t spell = (i / second) % 4;
    // In a cycle of four seconds the first and third are at `gain`, the second at 0.02 and the
    // fourth silent. The quiet second gives the loudness range something to measure, the silent
    // one gives windows at minus infinity.
    const double level = spell == 3 ? 0.0 : (spell == 1 ? 0.02 : gain);
    for (size_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (state >> 8) / double(1 << 24) * 2.0 - 1.0;
      audio.channels[c][i] = static_cast<float>(level * (c ? 0.7 : 1.0) * noise);
    }
  }
  const float specials[] = {std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), 1.5f, -3.0f};
  // Five values written five times each make 15 non-finite samples and 10 past full scale. The
  // stride of 7919 frames scatters them over the spells, and the modulo keeps them inside the
  // shorter signals of low rates.
  for (size_t k = 0; k < 25; ++k) {
    audio.channels[k % channels][(k * 7919 + seed) % frames] = specials[k % std::size(specials)];
  }
  return audio;
}

// Infinities and NaNs are the floats whose eight exponent bits are all set. Testing the bits needs
// no floating-point comparison: 1.5 is 0x3FC00000 and masks to 0x3F800000, so it counts as finite.
bool NonFinite(float x) {
  uint32_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  return (bits & 0x7F800000u) == 0x7F800000u;
}

// The signal as the separate meters are given it: clipped as a fixed-point file holds it,
// then non-finite samples as silence; and how many of those there were.
Audio AsMeasured(Audio audio, bool clip, size_t* nonFinite) {
  // Clipping comes first and changes the count: an infinity is clamped to 1 or -1 and is then
  // finite, while a NaN compares false with both bounds and stays. So a clipped fixture counts 5
  // samples, an unclipped one 15. The count is added to, so the caller starts it at 0.
  for (std::vector<float>& channel : audio.channels) {
    for (float& x : channel) {
      x = clip ? std::clamp(x, -1.0f, 1.0f) : x;
      if (NonFinite(x)) {
        ++*nonFinite;
        x = 0.0f;
      }
    }
  }
  return audio;
}

struct Case {
  size_t channels;
  double rate;
  bool clipSecond;
  int leader;   // the signal that runs ahead
  size_t delay; // by this many frames
  // Sizes of the leader's pieces, used in rotation until the signal ends; the list may not be
  // empty.
  std::vector<size_t> pieces;
  bool interleaved = false; // handed over as AddInterleaved takes them
};

using velomark::testaudio::Interleaved;

// Plays both signals into the meter as a render would, the leader in the case's pieces and the
// other one `delay` frames behind, then finishes it. Both signals must have the same length, since
// the first one's frame count serves for both.
void Feed(PairMeter& meter, const Case& c, const Audio& first, const Audio& second) {
  const Audio* signal[2] = {&first, &second};
  const size_t frames = first.Frames();
  const auto at = [&](int s, size_t frame) {
    std::vector<const float*> p;
    for (const std::vector<float>& channel : signal[s]->channels) {
      p.push_back(channel.data() + frame);
    }
    return p;
  };
  const std::vector<float> together[2] = {Interleaved(first), Interleaved(second)};
  // Takes the two signals in either order and sorts them, since the meter expects signal 0 first.
  // `s` and `t` must be different signals. A count of 0 passes a null pointer for that signal.
  const auto add = [&](int s, size_t from, size_t n, int t, size_t tFrom, size_t m) {
    const int a = s == 0 ? s : t, b = s == 0 ? t : s; // signal order
    const size_t aFrom = s == 0 ? from : tFrom, bFrom = s == 0 ? tFrom : from;
    const size_t aN = s == 0 ? n : m, bN = s == 0 ? m : n;
    if (c.interleaved) {
      meter.AddInterleaved(aN ? together[a].data() + aFrom * c.channels : nullptr, aN,
                           bN ? together[b].data() + bFrom * c.channels : nullptr, bN);
    } else {
      // These vectors hold the channel pointers the meter reads through, so they have to stay
      // alive until the call returns.
      const auto pa = at(a, aFrom), pb = at(b, bFrom);
      meter.Add(aN ? pa.data() : nullptr, aN, bN ? pb.data() : nullptr, bN);
    }
  };
  size_t done[2] = {0, 0};
  const int lead = c.leader, trail = 1 - c.leader;
  for (size_t k = 0; done[lead] < frames || done[trail] < frames; ++k) {
    const size_t n = std::min(c.pieces[k % c.pieces.size()], frames - done[lead]);
    // The trailing signal's goal is the leader's new position less the delay, or 0 while the
    // leader is not that far in. With a delay of 441, pieces of 1 and 4799 give goals of 0 and
    // 4359. Once the leader reaches the end, the goal is the end too, so both finish in the same
    // round.
    const size_t upTo = done[lead] + n >= frames   ? frames
                        : done[lead] + n > c.delay ? done[lead] + n - c.delay
                                                   : 0;
    const size_t m = std::max(upTo, done[trail]) - done[trail];
    // Alternate rounds cover both ways of calling. Where the delay is 0, feeding the trailing
    // signal first puts it ahead of the leader for one call, and a round with nothing for it yet
    // makes a call with both signals empty.
    if (k % 2) { // both in one call
      add(lead, done[lead], n, trail, done[trail], m);
    } else { // one signal a call, the trailing one first
      add(trail, done[trail], m, lead, done[lead], 0);
      // `done` is not updated until both calls are made, so the trailing signal's position has to
      // include the `m` frames just added.
      add(lead, done[lead], n, trail, done[trail] + m, 0);
    }
    done[lead] += n;
    done[trail] += m;
  }
  // The results are read after this, once both signals are complete.
  meter.Finish();
}

TEST(PairMeter, MeasuresBothSignalsAsTheSeparateMetersDoForAnySplitAndLead) {
  // The pieces fall on and beside the meters' own steps, such as 4799, 4800 and 2401 frames where
  // 50 ms is 2400. The delays run from none to 5000 frames at 22.05 kHz, more than two steps of
  // 100 ms.
  const Case cases[] = {
      {2, 48000, false, 0, 0, {512}},
      {2, 48000, true, 0, 441, {1, 4799, 4800, 2401, 17, 30000}},
      {2, 48000, false, 1, 3, {512, 9}, true},
      {2, 44100, true, 0, 0, {44100, 512}, true},
      {2, 44100, true, 1, 2205, {4096, 333}},
      {1, 48000, false, 1, 64, {512, 7}},
      {1, 22050, true, 0, 5000, {8192, 1, 1103}},
      {1, 44100, true, 0, 100, {4410, 3}, true},
  };
  using KChain = PairMeter::KChain;
  for (const auto& [baseline, chain] : {std::pair{false, KChain::Exact},
                                        {true, KChain::Exact},
                                        {false, KChain::Fast},
                                        {true, KChain::Fast}}) {
    // Set before the meter is built, and static, so it holds for all the cases of this round.
    PairMeter::UseBaselineOnly(baseline);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate << " Hz, clip "
                                      << c.clipSecond << ", delay " << c.delay << ", baseline "
                                      << baseline << ", fast " << (chain == KChain::Fast));
      const Audio first = Fixture(c.channels, c.rate, 3, 0.4);
      const Audio second = Fixture(c.channels, c.rate, 11, 1.2); // past full scale at times
      PairMeter meter(static_cast<int>(c.channels), c.rate, 0.05, c.clipSecond, chain);
      Feed(meter, c, first, second);

      size_t expectedNonFinite[2] = {0, 0};
      const Audio measured[2] = {AsMeasured(first, false, &expectedNonFinite[0]),
                                 AsMeasured(second, c.clipSecond, &expectedNonFinite[1])};
      for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const velomark::Loudness loudness = velomark::MeasureLoudness(measured[s]);
        // The exact chain must match to the bit. The fast one may differ by a relative 1e-9, about
        // 2e-8 at -20 LUFS; the absolute value is needed because loudness is negative and a
        // negative tolerance would never pass.
        if (chain == KChain::Exact) {
          EXPECT_EQ(meter.LoudnessResult(s).integrated, loudness.integrated);
          EXPECT_EQ(meter.LoudnessResult(s).range, loudness.range);
        } else {
          EXPECT_NEAR(meter.LoudnessResult(s).integrated, loudness.integrated,
                      1e-9 * std::fabs(loudness.integrated));
          EXPECT_NEAR(meter.LoudnessResult(s).range, loudness.range, 1e-9 * loudness.range);
        }
        EXPECT_GT(loudness.range, 1.0); // the fixture does exercise the range
        EXPECT_EQ(meter.NonFinite(s), expectedNonFinite[s]);
        // Holds with clipping as well, because the NaNs survive it.
        EXPECT_GT(expectedNonFinite[s], 0u);
        const velomark::Curve curve = velomark::LevelCurve(measured[s], 0.05);
        EXPECT_EQ(meter.Levels(s).windowSeconds, curve.windowSeconds);
        // The sizes are asserted, not just expected, because the loop below indexes both curves by
        // the same position.
        ASSERT_EQ(meter.Levels(s).db.size(), curve.db.size());
        size_t silent = 0;
        for (size_t i = 0; i < curve.db.size(); ++i) {
          ASSERT_EQ(meter.Levels(s).db[i], curve.db[i]) << "window " << i;
          silent += std::isinf(curve.db[i]) ? 1 : 0;
        }
        // Confirms that the comparison above met windows at minus infinity, where equality still
        // holds but a difference would be NaN.
        EXPECT_GT(silent, 0u);
      }
    }
  }
  PairMeter::UseBaselineOnly(false);
}

TEST(PairMeter, ShortAndSilentSignalsAndRatesItCannotMeasure) {
  PairMeter meter(2, 48000, 0.05);
  const std::vector<float> zeros(1000, 0.0f);
  const float* planar[2] = {zeros.data(), zeros.data()};
  // 1000 frames are about 21 ms: too short for a 400 ms gating block, so there is no loudness or
  // range, and less than the 2400 frames of one level window.
  meter.Add(planar, 1000, planar, 1000);
  meter.Finish();
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(meter.LoudnessResult(s).integrated, -HUGE_VAL);
    EXPECT_EQ(meter.LoudnessResult(s).range, 0.0);
    ASSERT_EQ(meter.Levels(s).db.size(), 1u); // one partial window
    EXPECT_EQ(meter.Levels(s).db[0], -HUGE_VAL);
  }
  for (const double rate : {0.0, 10.0, 1e7}) {
    EXPECT_THROW(PairMeter(2, rate, 0.05), velomark::CliError) << rate;
  }
  // The rate is a valid one here, so it is the third channel that is refused.
  EXPECT_THROW(PairMeter(3, 48000, 0.05), velomark::CliError);
}

} // namespace
