// What a render's report measures of its input and its output, in one pass over both while
// the frames are still in the caches: the loudness (the K-weighting of both signals'
// channels as the four lanes of one chain), the level of every window, and the non-finite
// samples, which are measured as silence. Its figures are LoudnessMeter's and LevelMeter's
// to the bit, and its counts those of CountNonFinite.
#pragma once

#include "tools/offline/levels.h"
#include "tools/offline/loudness.h"

#include <array>
#include <cstddef>
#include <vector>

namespace velomark {

class PairMeter {
public:
  // The K-weighting. Exact: LoudnessMeter's chain, to the bit. Fast: the same filters in
  // direct form with fused multiply-adds, a quarter of the exact chain's recursion; its
  // loudness agrees within 1e-9, for figures that are only reported (levels and counts
  // stay exact either way).
  enum class KChain { Exact, Fast };

  // Two signals of `channels` (1 or 2) each. clipSecond: the second is measured as a
  // fixed-point file holds it, clipped at full scale. Throws CliError when the rate cannot
  // be measured.
  PairMeter(int channels, double sampleRate, double windowSeconds, bool clipSecond = false,
            KChain chain = KChain::Exact);

  // Frames of either signal or both, a pointer per channel; any split gives the same
  // figures. A signal may run ahead of the other: its frames wait (copied) until the
  // other's arrive.
  void Add(const float* const* first, size_t firstFrames, const float* const* second,
           size_t secondFrames);
  // The same with interleaved frames.
  void AddInterleaved(const float* first, size_t firstFrames, const float* second,
                      size_t secondFrames);
  // Once, after the last Add: measures what still waits and closes the last windows.
  void Finish();

  // After Finish().
  Loudness LoudnessResult(int signal) const;
  const Curve& Levels(int signal) const { return mSignal[static_cast<size_t>(signal)].curve; }
  // Samples whose exponent bits are all ones (an infinity or a NaN).
  size_t NonFinite(int signal) const { return mSignal[static_cast<size_t>(signal)].nonFinite; }

  // The pass runs on AVX2 where the machine has it, else on the baseline instructions;
  // tests run both (the figures are the same to the bit).
  static void UseBaselineOnly(bool baseline);

  // The lanes' running state: the K-weighting chain, the open segment's and the open
  // windows' sums, counted non-finite samples. Lanes 0..1 the first signal's channels,
  // 2..3 the second's. In stereo, a window's second channel is summed during the next
  // window (lanes 1 and 3 of `level`), from the first channel's total: the order in which
  // LevelMeter sums, so the figures are its own.
  struct Lanes4 {
    alignas(32) std::array<double, 4> v{};
  };
  struct State {
    Lanes4 s1, s2, h1, h2;         // the exact chain
    Lanes4 x1, x2, u1, u2, y1, y2; // the direct form
    Lanes4 sum, level;
    std::array<size_t, 2> bad{}; // non-finite samples of each signal
  };

private:
  struct Signal {
    std::array<std::vector<float>, 2> waiting; // frames the other signal has not reached
    size_t head = 0;                           // of them, the frames measured already
    std::vector<double> segments;              // each closed 100 ms segment's sum
    Curve curve;
    size_t nonFinite = 0;
    bool active = true; // still measured (the other may be drained alone at the end)
  };
  struct Input {
    const float* const* channel; // a pointer per channel
    size_t stride;               // floats from a frame to the next
  };
  struct Frames {
    std::array<const float*, 4> at{}; // first ch0, ch1, second ch0, ch1
    std::array<size_t, 2> stride{1, 1};
  };

  size_t Waiting(size_t s) const { return mSignal[s].waiting[0].size() - mSignal[s].head; }
  Frames WaitingFrames(size_t s) const;
  void AddFrames(const Input (&in)[2], const size_t (&n)[2]);
  void Keep(size_t s, const Input& frames, size_t from, size_t to);
  void Consume(size_t s, size_t frames);
  void Measure(Frames frames, size_t count);
  void CloseSegment();
  void CloseWindow();
  void PushLevel(size_t s, double sum, size_t frames);
  void FinishLevels(size_t s);
  void Drain(size_t s);

  size_t mChannels;
  size_t mSegment; // frames in 100 ms
  size_t mWindow;  // frames in a level window
  bool mClipSecond;
  bool mFast; // KChain::Fast
  KWeighting mK;
  State mState;
  size_t mSegmentAt = 0; // frames into the open segment
  size_t mWindowAt = 0;  // frames into the open window
  size_t mWindows = 0;   // windows closed
  // The open window's frames and the last closed one's, as measured (four lanes a frame).
  std::vector<double> mThis, mLast;
  std::array<Signal, 2> mSignal;
};

} // namespace velomark
