// Integrated loudness (ITU-R BS.1770-4, as EBU R128 uses it) and loudness range (EBU Tech
// 3342) of up to two signals measured in one pass: the K-weighting of both signals' channels
// (at most four) runs as one chain of four lanes, so measuring a render's input and output
// costs about what one signal does.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace velomark {

struct Audio;

struct Loudness {
  double integrated = 0.0; // LUFS; -inf for silence
  double range = 0.0;      // LU
};

// The two K-weighting stages at a sample rate: the head's high shelf, then the high-pass.
// Normalized biquads (a0 = 1).
struct KWeighting {
  struct Biquad {
    double b0, b1, b2, a1, a2;
  };
  Biquad shelf, highPass;
};
KWeighting KWeightingAt(double sampleRate);

class LoudnessMeter {
public:
  // `signals` (1 or 2) of `channels` (1 or 2) each. Throws CliError when the rate cannot be
  // measured.
  LoudnessMeter(int channels, double sampleRate, int signals = 1);

  // Interleaved frames of one signal, in pieces of any size: the result does not depend on
  // how the frames are split. The frames of one signal may run ahead of the other's; they
  // wait (copied) until the other's catch up, and are measured together.
  void Add(const float* interleaved, size_t frames) { Add(0, interleaved, frames); }
  void Add(int signal, const float* interleaved, size_t frames);

  // After the last Add: measures what still waits, then the results.
  Loudness Result(int signal = 0);

  // The chain runs on AVX2 where the machine has it, else on the baseline instructions;
  // tests run both (the results are the same to the bit).
  static bool HasVectorPath();
  static void UseBaselineOnly(bool baseline);

private:
  struct Signal {
    std::vector<float> waiting;   // interleaved frames the other signal has not reached
    size_t head = 0;              // of them, the samples measured already
    size_t fill = 0;              // frames in the open 100 ms segment
    std::vector<double> segments; // each closed segment's channel-weighted sum of squares
  };

  void Measure(const float* a, const float* b, size_t frames);
  void CloseSegments(bool first, bool second);
  void Drain();

  size_t mChannels;
  size_t mSignals;
  size_t mSegment; // frames in 100 ms
  KWeighting mK;
  // The chain's state and the open segments' sums, one lane per channel of each signal:
  // lanes 0..1 the first signal, 2..3 the second.
  alignas(32) std::array<double, 4> mShelf1{}, mShelf2{}, mHigh1{}, mHigh2{}, mSum{};
  std::array<Signal, 2> mSignal;
};

// The loudness of a whole signal.
Loudness MeasureLoudness(const Audio& audio);

// The loudness from the channel-weighted K-weighted sums of squares of consecutive segments
// of `segmentFrames` (100 ms) each, as LoudnessMeter closes them.
Loudness LoudnessOfSegments(const std::vector<double>& segments, size_t segmentFrames);

} // namespace velomark
