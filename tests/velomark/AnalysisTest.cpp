// Loudness and level curves measured on a worker thread from pieces of any size equal the
// whole-signal measurement exactly.
#include "tools/velomark/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using velomark::Audio;
using velomark::BackgroundAnalysis;

Audio Generated(size_t channels, size_t frames, double rate) {
  Audio audio;
  audio.sampleRate = rate;
  audio.channels.assign(channels, std::vector<float>(frames));
  unsigned state = 7;
  for (size_t i = 0; i < frames; ++i) {
    // Loud and quiet spells with silence between, so gating and the range have work to do.
    const double level = (i / 48000) % 4 == 3 ? 0.0 : ((i / 48000) % 4 == 1 ? 0.02 : 0.4);
    for (size_t c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      const double noise = (state >> 8) / double(1 << 24) * 2.0 - 1.0;
      audio.channels[c][i] = static_cast<float>(level * (c ? 0.7 : 1.0) * noise);
    }
  }
  return audio;
}

TEST(BackgroundAnalysis, MatchesTheWholeSignalMeasurementForAnyPieceSizes) {
  struct Case {
    size_t channels;
    double rate;
    std::vector<size_t> pieces; // sizes used in turn
  };
  const Case cases[] = {
      {2, 48000, {512}},
      {2, 48000, {1, 7, 4095, 4097, 2400, 300}},
      {1, 44100, {8192}},
      {1, 44100, {333, 1}},
  };
  // Not a whole number of pieces, loudness blocks or 50 ms windows.
  const size_t frames = 48000 * 9 + 1234;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels, first piece " << c.pieces[0]);
    const Audio audio = Generated(c.channels, frames, c.rate);
    std::vector<float> interleaved(frames * c.channels);
    for (size_t i = 0; i < frames; ++i) {
      for (size_t ch = 0; ch < c.channels; ++ch) {
        interleaved[i * c.channels + ch] = audio.channels[ch][i];
      }
    }
    BackgroundAnalysis analysis(static_cast<int>(c.channels), c.rate, 0.05);
    size_t at = 0;
    for (size_t k = 0; at < frames; ++k) {
      const size_t n = std::min(c.pieces[k % c.pieces.size()], frames - at);
      analysis.Add(interleaved.data() + at * c.channels, n);
      at += n;
    }
    analysis.Finish();

    const velomark::Loudness expected = velomark::MeasureLoudness(audio);
    EXPECT_EQ(analysis.LoudnessResult().integrated, expected.integrated);
    EXPECT_EQ(analysis.LoudnessResult().range, expected.range);
    EXPECT_GT(expected.range, 1.0); // the fixture does exercise the range

    const velomark::Curve curve = velomark::LevelCurve(audio, 0.05);
    ASSERT_EQ(analysis.Levels().db.size(), curve.db.size());
    EXPECT_EQ(analysis.Levels().windowSeconds, curve.windowSeconds);
    size_t silent = 0;
    for (size_t i = 0; i < curve.db.size(); ++i) {
      ASSERT_EQ(analysis.Levels().db[i], curve.db[i]) << "window " << i;
      silent += std::isinf(curve.db[i]) ? 1 : 0;
    }
    EXPECT_GT(silent, 0u);
  }
}

TEST(BackgroundAnalysis, SilenceAndAnUnfinishedRunAreHandled) {
  {
    BackgroundAnalysis analysis(2, 48000, 0.05);
    const std::vector<float> zeros(2 * 10000, 0.0f);
    analysis.Add(zeros.data(), 10000);
    analysis.Finish();
    EXPECT_EQ(analysis.LoudnessResult().integrated, -HUGE_VAL);
    ASSERT_EQ(analysis.Levels().db.size(), 5u); // four whole windows and a part
    EXPECT_EQ(analysis.Levels().db.back(), -HUGE_VAL);
  }
  // Abandoned midway (the render failed): destruction stops the worker without Finish().
  BackgroundAnalysis abandoned(1, 48000, 0.05);
  const std::vector<float> some(100000, 0.25f);
  abandoned.Add(some.data(), some.size());
}

// The curve's time line: its windows, each windowSeconds long, span the signal, also where
// 50 ms is no whole number of samples.
TEST(LevelMeter, WindowsSpanTheSignalAtAnyRate) {
  for (const double rate : {48000.0, 22050.0, 11025.0}) {
    SCOPED_TRACE(rate);
    velomark::LevelMeter meter(1, rate, 0.05);
    const size_t frames = static_cast<size_t>(600 * rate); // ten minutes
    const std::vector<float> piece(65536, 0.1f);
    for (size_t at = 0; at < frames; at += piece.size()) {
      meter.Add(piece.data(), std::min(piece.size(), frames - at));
    }
    const velomark::Curve curve = meter.Finish();
    const double spanned = curve.windowSeconds * static_cast<double>(curve.db.size());
    EXPECT_GE(spanned, 600.0);
    EXPECT_LT(spanned - curve.windowSeconds, 600.0);
  }
}

} // namespace
