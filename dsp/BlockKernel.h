#pragma once

// The block path's kernel: what RiderDsp::ProcessBlock hands it and the two builds of it, one
// for any x86-64 processor and one for processors with AVX2 and FMA (vector logarithms and
// exponentials from the C library's vector math). Internal to the rider.

#include "dsp/Biquad.h"
#include "dsp/DelayLine.h"
#include "dsp/Follower.h"
#include "dsp/GainLaw.h"
#include "dsp/HoldEnvelope.h"
#include "dsp/LevelDetector.h"
#include "dsp/TransientDetector.h"

// Code between these is built for processors with AVX2 and FMA. Functions defined there must
// not be shared with other files (an inline function of a header included first is not), or
// the linker may hand the AVX2 build of one to a caller on any processor.
#if defined(__clang__)
#define VELOMARK_AVX2_BEGIN                                                                        \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)")
#define VELOMARK_AVX2_END _Pragma("clang attribute pop")
#else
#define VELOMARK_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define VELOMARK_AVX2_END _Pragma("GCC pop_options")
#endif

namespace riderblock {

// Samples per stage, a multiple of the widest vector (4 doubles). Short chunks keep what one
// stage writes for the next in the first-level cache; 16 measured fastest (32 and 8 a little
// slower, 64 about 5 % and 128 about 10 %).
inline constexpr int kChunk = 16;
inline constexpr int kLines = 6;

// The ride of the output stage.
enum class Ride { kMain, kPlain, kFocus };

// One chunk's intermediate values, passed from stage to stage. Sized once with the rider;
// larger blocks run chunk by chunk.
struct Scratch {
  // Finite main and side-chain samples, and after them the next chunk's first sample of the
  // detection pair (0 at the block's end): both pre-filters in series run one sample apart.
  double mainL[kChunk + 1], mainR[kChunk + 1];
  double sideL[kChunk + 1], sideR[kChunk + 1];
  double filterL[kChunk], filterR[kChunk];   // the pre-filtered detection pair
  double mainMean[kChunk], sideMean[kChunk]; // detector inputs of the unfiltered pairs
  double level[kChunk];                      // fast detector level (linear)
  double mainLevel[kChunk];                  // main detector level (linear)
  double onset[kChunk];                      // "Bass": 1 at an onset, else 0
  double onsetMean[kChunk];                  // "Bass": the onset detector's input
  double fastEnv[kChunk], slowEnv[kChunk];   // "Bass": its envelopes after each sample
  double target[kChunk], idle[kChunk], rise[kChunk], fall[kChunk];
  double delayed[kLines][kChunk];
  double outL[kChunk], outR[kChunk]; // the ride's output, for float outputs
  // What the ride of this chunk reads: fL, fR, dL, dR, main left, main right.
  const double* streams[kLines];
};

// The routing and mode decisions of one block, and its constants.
struct Plan {
  bool read, sideChain, riding, follow, autoRelease, onsets, preDelay;
  int filter; // 0 none, 1 high-pass, 2 low-pass, 3 both
  Ride ride;
  double thresholdLinear; // riding where the fast level is above it
  double thresholdDb;     // the onset detector's
  double targetDb, minGainDb, maxGainDb, sampleRate;
  double minGain, maxGain; // linear, as the step's exp gives them
  double targetGain;       // the gain that brings a level of 1 (0 dB) to the target
  double idleGain, releaseCoeff, attackCoeff, minRiseCoeff, onsetRiseCoeff;
  dsp::AutoReleaseLine autoReleaseLine;
  double steadyRise;   // the auto-release rise at the target level (idle or power off)
  double msToExponent; // -ln(10) / (seconds per ms times the rate): exp(this / ms) is a
                       // rise time's coefficient
  double readTarget, readIdle, readCoeff, outputGain;
};

// The rider's state that a block runs on, by reference; the kernel leaves it as after the
// block's samples.
struct Blocks {
  Biquad &highPassL, &highPassR, &lowPassL, &lowPassR;
  LevelDetector &fastDetector, &slowDetector, &mainDetector, &outputDetector;
  HoldEnvelope &inputHold, &outputHold, &clipHold;
  Follower &gainFollower, &idleFollower;
  TransientDetector& transient;
  DelayLine* delayLines;         // kLines of them: fL, fR, dL, dR, main left, main right
  double &riseCoeff, &fallCoeff; // the gain follower's, carried from block to block
  double &outL, &outR;           // the last output sample
};

// The block's samples, as doubles or as floats (the other pointers null). Floats are taken
// as the doubles they are, and the output is flushed below the float range and rounded to
// float as it is written, as FlushBelowFloatRange and a conversion after it would.
struct Io {
  const double *mainL, *mainR, *sideL, *sideR;
  double *outL, *outR;
  const float *mainLf = nullptr, *mainRf = nullptr, *sideLf = nullptr, *sideRf = nullptr;
  float *outLf = nullptr, *outRf = nullptr;
};

// Audio thread: n > 0 samples of ProcessBlock.
void RunPortable(const Blocks& blocks, const Plan& plan, Scratch (&scratch)[2], const Io& io,
                 int n) noexcept;
void RunAvx2(const Blocks& blocks, const Plan& plan, Scratch (&scratch)[2], const Io& io,
             int n) noexcept;
// RiderDsp::FlushBelowFloatRange in either build.
void FlushPortable(double* samples, int n) noexcept;
void FlushAvx2(double* samples, int n) noexcept;
// Four natural logarithms in place, in one vector call (a few units in the last place).
void LogsAvx2(double (&x)[4]) noexcept;

} // namespace riderblock
