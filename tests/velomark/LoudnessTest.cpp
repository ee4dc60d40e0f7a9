// Our loudness meter against libebur128 (the reference it replaces), on files of every kind
// the command meets, and its one-pass measurement of two signals against one at a time.
#include "tools/offline/loudness.h"

#include "tests/velomark/InterleavedAudio.h"
#include "tools/offline/audio.h"
#include "tools/offline/error.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using velomark::Audio;
using velomark::Loudness;
using velomark::testaudio::Interleaved;

// The whole signal goes through one libebur128 state, and both figures are read back before the
// state is destroyed. A call that does not succeed becomes a fixed value, minus infinity for the
// loudness and 0 for the range, so the comparison still has a number to work with.
Loudness Reference(const Audio& audio) {
  const size_t channels = audio.channels.size();
  ebur128_state* state =
      ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(audio.sampleRate),
                   EBUR128_MODE_I | EBUR128_MODE_LRA);
  EXPECT_NE(state, nullptr);
  // A lone channel is mapped as the centre, which counts once in the channel sum, not twice as the
  // library's dual mono would.
  if (channels == 1) {
    ebur128_set_channel(state, 0, EBUR128_CENTER);
  }
  const std::vector<float> frames = Interleaved(audio);
  // The last chunk is whatever is left: 3 s at 44.1 kHz is 132300 frames, so 32 chunks of 4096 and
  // one of 1228. The offset counts frames, hence the factor of channels on the pointer.
  for (size_t at = 0; at < audio.Frames(); at += 4096) {
    ebur128_add_frames_float(state, frames.data() + at * channels,
                             std::min<size_t>(4096, audio.Frames() - at));
  }
  Loudness l;
  if (ebur128_loudness_global(state, &l.integrated) != EBUR128_SUCCESS) {
    l.integrated = -HUGE_VAL;
  }
  if (ebur128_loudness_range(state, &l.range) != EBUR128_SUCCESS) {
    l.range = 0.0;
  }
  ebur128_destroy(&state);
  return l;
}

// Spells of `seconds` each at the levels (dBFS; -inf for digital silence) in turn: noise
// through a gentle tilt plus a tone whose pitch moves, so the K-weighting's shelf and
// high-pass both matter; the second channel quieter and decorrelated.
Audio Spells(size_t channels, double rate, double seconds, const std::vector<double>& levelsDb,
             double spellSeconds) {
  Audio audio;
  audio.sampleRate = rate;
  const size_t frames = static_cast<size_t>(seconds * rate);
  audio.channels.assign(channels, std::vector<float>(frames));
  // A fixed seed makes the same arguments give the same audio. `low` has one filter state per
  // channel, so no more than two channels fit.
  unsigned state = 12345;
  double low[2] = {0.0, 0.0};
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The levels repeat once the list runs out: with six spells of 2.3 s, t = 14 s gives 14 / 2.3
    // = 6 whole spells, and 6 % 6 is the first level again.
    const size_t spell = static_cast<size_t>(t / spellSeconds) % levelsDb.size();
    const double gain = std::isinf(levelsDb[spell]) ? 0.0 : std::pow(10.0, levelsDb[spell] / 20.0);
    for (size_t c = 0; c < channels; ++c) {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The top 24 bits then
      // scale to [-1, 1). Both channels draw in turn from the one sequence, so they never share a
      // noise sample.
      state = state * 1664525u + 1013904223u;
      const double noise = (state >> 8) / double(1 << 24) * 2.0 - 1.0;
      // A one-pole low-pass that moves 5% of the way to the noise with each frame; its output adds
      // the low-frequency tilt.
      low[c] += 0.05 * (noise - low[c]);
      // The pitch depends on both spell and channel: the third spell on the second channel is at
      // 60 + 80 + 300 = 440 Hz.
      const double tone =
          std::sin(2 * M_PI *
                   (60.0 + 40.0 * static_cast<double>(spell) + 300.0 * static_cast<double>(c)) * t);
      // The level is a factor on this mix, not its measured loudness, so a test should not expect
      // a -20 spell to read -20 LUFS.
      audio.channels[c][i] =
          static_cast<float>(gain * (c ? 0.6 : 1.0) * (0.5 * noise + 2.0 * low[c] + 0.4 * tone));
    }
  }
  return audio;
}

TEST(LoudnessMeter, AgreesWithLibebur128WithinOneHundredthOfALu) {
  const double inf = HUGE_VAL;
  struct Case {
    const char* name;
    Audio audio;
  };
  // The lengths sit around the windows of the measurement: 0.35 s is under one 400 ms gating
  // block, 2.9 s just under the 3 s short-term window and 3.0 s exactly one. The rates vary the
  // 100 ms step: 2205 frames at 22.05 kHz, but 1102.5 at 11.025 kHz.
  const Case cases[] = {
      {"stereo 48 kHz, loud and quiet spells with silence",
       Spells(2, 48000, 40.0, {-12, -30, -inf, -20, -45, -8}, 2.3)},
      {"mono 44.1 kHz, loud and quiet spells", Spells(1, 44100, 25.0, {-18, -38, -24, -60}, 1.7)},
      {"stereo 96 kHz", Spells(2, 96000, 12.0, {-15, -27, -21}, 3.1)},
      {"mono 22.05 kHz, a rate whose 100 ms is a whole number",
       Spells(1, 22050, 10.0, {-20, -35}, 2.0)},
      {"stereo 11.025 kHz, a rate whose 100 ms is not", Spells(2, 11025, 10.0, {-20, -35}, 2.0)},
      {"quiet below the absolute gate", Spells(2, 48000, 6.0, {-80, -75}, 1.0)},
      {"mostly quiet, one loud spell (relative gates)",
       Spells(2, 48000, 30.0, {-50, -50, -50, -10, -50, -50}, 1.1)},
      {"digital silence", Spells(2, 48000, 5.0, {-inf}, 1.0)},
      {"shorter than a gating block", Spells(2, 48000, 0.35, {-20}, 1.0)},
      {"shorter than a short-term window", Spells(1, 48000, 2.9, {-20, -30}, 0.5)},
      {"exactly one short-term window", Spells(2, 44100, 3.0, {-20, -30}, 0.5)},
      {"full scale", Spells(2, 48000, 8.0, {0, -3}, 1.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Loudness ours = velomark::MeasureLoudness(c.audio);
    const Loudness reference = Reference(c.audio);
    // Minus infinity less minus infinity is NaN, which would fail a comparison by distance, so a
    // signal with no loudness has to match by equality.
    if (std::isinf(reference.integrated)) {
      EXPECT_EQ(ours.integrated, reference.integrated);
    } else {
      EXPECT_NEAR(ours.integrated, reference.integrated, 0.01);
    }
    EXPECT_NEAR(ours.range, reference.range, 0.01);
  }
}

TEST(LoudnessMeter, MeasuresTheRangeOfAFixtureThatHasOne) {
  // Guards the table above against fixtures that leave the range at 0 everywhere.
  const Audio audio = Spells(2, 48000, 40.0, {-12, -30, -20, -45, -8}, 2.3);
  // The levels lie up to 37 dB apart, so a range near 0 here would mean the fixture had stopped
  // exercising the range.
  EXPECT_GT(velomark::MeasureLoudness(audio).range, 10.0);
}

// The standard tabulates the filter at 48 kHz.
TEST(LoudnessMeter, KWeightingAt48kHzIsTheTabulatedFilter) {
  const velomark::KWeighting k = velomark::KWeightingAt(48000.0);
  EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-12);
  EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-12);
  EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-12);
  EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-12);
  EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-12);
  // The numerator is compared exactly because it is the unscaled 1, -2, 1, whose sum of 0 blocks a
  // constant offset. A filter normalised to unit gain would respond alike in shape but shift the
  // loudness.
  EXPECT_EQ(k.highPass.b0, 1.0);
  EXPECT_EQ(k.highPass.b1, -2.0);
  EXPECT_EQ(k.highPass.b2, 1.0);
  EXPECT_NEAR(k.highPass.a1, -1.99004745483398, 1e-12);
  EXPECT_NEAR(k.highPass.a2, 0.99007225036621, 1e-12);
}

// Two signals in one pass, one running ahead of the other and both split anyhow, measure
// exactly as each does alone in one piece.
TEST(LoudnessMeter, TwoSignalsInOnePassMeasureAsEachAlone) {
  for (const size_t channels : {size_t{1}, size_t{2}}) {
    SCOPED_TRACE(channels);
    const Audio first = Spells(channels, 48000, 9.0, {-14, -33, -22}, 1.3);
    const Audio second = Spells(channels, 48000, 9.0, {-40, -18}, 0.7);
    const std::vector<float> a = Interleaved(first), b = Interleaved(second);
    const size_t frames = first.Frames();

    velomark::LoudnessMeter paired(static_cast<int>(channels), 48000, 2);
    // One signal trails the other by a look-ahead's delay: the second in stereo, the first
    // in mono.
    const int leader = channels == 2 ? 0 : 1;
    const float* lead = leader == 0 ? a.data() : b.data();
    const float* trail = leader == 0 ? b.data() : a.data();
    const size_t delay = 441;
    // At 48 kHz 100 ms is 4800 frames, so the pieces end on, just before and just after such a
    // boundary, and one spans several. The leader stands at 1, 4800, 9600, 14401, 14418 and 44418
    // frames after the first round.
    const size_t pieces[] = {1, 4799, 4800, 4801, 17, 30000};
    size_t atLead = 0, atTrail = 0;
    for (size_t k = 0; atLead < frames; ++k) {
      const size_t n = std::min(pieces[k % std::size(pieces)], frames - atLead);
      paired.Add(leader, lead + atLead * channels, n);
      atLead += n;
      // The test before the subtraction keeps the unsigned difference from wrapping while the
      // leader is less than the delay ahead. After the second piece the leader is at 4800, so the
      // other signal is fed up to 4359.
      const size_t upTo = atLead > delay ? atLead - delay : 0;
      if (upTo > atTrail) {
        paired.Add(1 - leader, trail + atTrail * channels, upTo - atTrail);
        atTrail = upTo;
      }
    }
    // The loop ends with the trailing signal still 441 frames short. Without this call it would be
    // measured over less audio than the single measurement it is compared with.
    paired.Add(1 - leader, trail + atTrail * channels, frames - atTrail);
    for (const auto& [signal, audio] : {std::pair{0, &first}, std::pair{1, &second}}) {
      const Loudness alone = velomark::MeasureLoudness(*audio);
      const Loudness together = paired.Result(signal);
      // Equality with no tolerance: how the signals are split and which one leads may not change
      // even the rounding.
      EXPECT_EQ(together.integrated, alone.integrated) << "signal " << signal;
      EXPECT_EQ(together.range, alone.range) << "signal " << signal;
    }
  }
}

// The AVX2 chain and the baseline one measure the same to the bit.
TEST(LoudnessMeter, BothInstructionSetsMeasureAlike) {
  if (!velomark::LoudnessMeter::HasVectorPath()) {
    GTEST_SKIP() << "this machine has no AVX2; the baseline path runs everywhere else";
  }
  for (const size_t channels : {size_t{1}, size_t{2}}) {
    const Audio audio = Spells(channels, 48000, 8.0, {-12, -30, -21}, 1.1);
    const Loudness vector = velomark::MeasureLoudness(audio);
    // The switch is static and outlives this measurement, so it is set back before the results are
    // compared and before the next round takes its vector figure.
    velomark::LoudnessMeter::UseBaselineOnly(true);
    const Loudness baseline = velomark::MeasureLoudness(audio);
    velomark::LoudnessMeter::UseBaselineOnly(false);
    EXPECT_EQ(vector.integrated, baseline.integrated) << channels;
    EXPECT_EQ(vector.range, baseline.range) << channels;
  }
}

// The rates cover zero, one so low that 100 ms is a single frame, and one far above audio use. The
// constructor itself throws, before any frame is added.
TEST(LoudnessMeter, RefusesRatesItCannotMeasure) {
  for (const double rate : {0.0, 10.0, 1e7}) {
    EXPECT_THROW(velomark::LoudnessMeter(2, rate), velomark::CliError) << rate;
  }
}

} // namespace
