#pragma once

// The block path's kernel: what RiderDsp::ProcessBlock hands it and the two builds of it, one
// for any x86-64 processor and one for processors with AVX2 and FMA (vector logarithms and
// exponentials from the C library's vector math). Internal to the rider.

#include "dsp/GainLaw.h"

class RiderDsp;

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
  double mainL[kChunk], mainR[kChunk];       // finite main samples
  double sideL[kChunk], sideR[kChunk];       // finite side-chain samples
  double filterL[kChunk], filterR[kChunk];   // the pre-filtered detection pair
  double mainMean[kChunk], sideMean[kChunk]; // detector inputs of the unfiltered pairs
  double level[kChunk];                      // fast detector level (linear)
  double mainLevel[kChunk];                  // main detector level (linear)
  double onset[kChunk];                      // "Bass": 1 at an onset, else 0
  double target[kChunk], idle[kChunk], rise[kChunk], fall[kChunk];
  double delayed[kLines][kChunk];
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

struct Io {
  const double *mainL, *mainR, *sideL, *sideR;
  double *outL, *outR;
};

// Audio thread: n > 0 samples of ProcessBlock; leaves the rider's state as after them.
void RunPortable(RiderDsp& dsp, const Plan& plan, Scratch (&scratch)[2], const Io& io,
                 int n) noexcept;
void RunAvx2(RiderDsp& dsp, const Plan& plan, Scratch (&scratch)[2], const Io& io, int n) noexcept;
// RiderDsp::FlushBelowFloatRange in either build.
void FlushPortable(double* samples, int n) noexcept;
void FlushAvx2(double* samples, int n) noexcept;

} // namespace riderblock
