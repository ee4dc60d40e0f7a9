// ProcessBlock: the block's routing and constants, then the kernel this processor runs best
// (BlockKernelImpl.h describes the stages).
#include "dsp/RiderDsp.h"

#include <atomic>
#include <bit>
#include <cstdint>

namespace {

// One flag for the whole process, so forcing affects each RiderDsp at once. Relaxed ordering is
// enough because no other data is published through it.
std::atomic<bool> gForcePortable{false};

// Found when the library loads, so the audio thread never meets a guarded first call.
const bool kHasAvx2AndFma = [] {
  // This runs during static initialisation, possibly before the runtime has filled in its CPU
  // data, so the query below needs this call first.
  __builtin_cpu_init();
  // FMA is a separate CPU feature from AVX2. A processor with only one of them must take the
  // portable path, or it would meet an illegal instruction.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();

} // namespace

// Takes effect the next time BlockPathUsesVectorMath is asked. A kernel already running finishes
// its block.
void RiderDsp::ForcePortableBlockPath(bool force) noexcept {
  gForcePortable.store(force, std::memory_order_relaxed);
}

bool RiderDsp::BlockPathUsesVectorMath() noexcept {
  return kHasAvx2AndFma && !gForcePortable.load(std::memory_order_relaxed);
}

// Chooses by the same test as RunBlock, so forcing the portable path covers this helper too.
void RiderDsp::FlushBelowFloatRange(double* samples, int n) noexcept {
  if (BlockPathUsesVectorMath())
    riderblock::FlushAvx2(samples, n);
  else
    riderblock::FlushPortable(samples, n);
}

// Doubles are compared as bit patterns, so a NaN setting equals itself and doesn't force a new
// plan each block; 0.0 and -0.0 differ, which costs one rebuild. Whatever PlanFor newly reads must
// be added here, or RunBlock keeps using a stale plan.
RiderDsp::PlanKey RiderDsp::KeyOf(const Settings& s) const noexcept {
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  // preDelay sits above the three flag bits. Auto release and filter focus on, power off and
  // preDelay 1 give 1 + 4 + 8 = 13.
  const std::uint64_t switches = (s.autoRelease ? 1U : 0U) | (s.power ? 2U : 0U) |
                                 (s.filterFocus ? 4U : 0U) |
                                 (static_cast<std::uint64_t>(preDelay) << 3);
  return {static_cast<std::uint64_t>(s.preFilterMode),
          switches,
          static_cast<std::uint64_t>(s.gainAutomationMode),
          static_cast<std::uint64_t>(s.sideChainMode),
          bits(s.idleGainDb),
          bits(s.outputGainDb),
          bits(s.outGainDb),
          bits(s.thresholdDb),
          bits(s.targetDb),
          bits(s.minGainDb),
          bits(s.maxGainDb),
          bits(attackMs),
          bits(releaseMs),
          bits(sampleRate)};
}

// Routing, mode decisions and per-call constants, from the settings and the configuration
// alone: KeyOf holds all it reads.
riderblock::Plan RiderDsp::PlanFor(const Settings& settings) noexcept {
  using rider::GainAutomationMode;
  using rider::PreFilterMode;
  using rider::SideChainMode;
  riderblock::Plan plan{};
  plan.read = settings.gainAutomationMode == GainAutomationMode::kRead;
  plan.sideChain = rider::DetectsOnSideChain(settings.sideChainMode);
  const bool bass = settings.preFilterMode == PreFilterMode::kBass;
  // "Off" and "Write" both ride; only "Read" takes the gain from elsewhere.
  plan.riding = !plan.read && settings.power;
  plan.follow = plan.riding && settings.sideChainMode == SideChainMode::kFollow;
  // Bass mode replaces auto release with onset detection, so autoRelease and onsets are never both
  // set.
  plan.autoRelease = !plan.read && !bass && settings.autoRelease;
  plan.onsets = !plan.read && bass;
  plan.preDelay = preDelay == 1;
  const rider::PreFilterStages stages = rider::StagesOf(settings.preFilterMode);
  // Bit 0 is the high-pass and bit 1 the low-pass: low cut alone gives 1, Speech gives 3, Off
  // gives 0.
  plan.filter = (stages.highPass ? 1 : 0) | (stages.lowPass ? 2 : 0);
  // A side chain takes precedence: filterFocus has no effect on the ride while one is in use.
  plan.ride = plan.sideChain
                  ? riderblock::Ride::kMain
                  : (settings.filterFocus ? riderblock::Ride::kFocus : riderblock::Ride::kPlain);

  // Coefficients and gains that only change between blocks, as Process computes them.
  plan.thresholdLinear = mThresholdLinear.Get(settings.thresholdDb);
  plan.thresholdDb = settings.thresholdDb;
  plan.targetDb = settings.targetDb;
  plan.minGainDb = settings.minGainDb;
  plan.maxGainDb = settings.maxGainDb;
  plan.sampleRate = sampleRate;
  // Worked out only for a plan that rides. Otherwise these fields keep their initial values, and
  // the kernel must not rely on them.
  if (plan.riding) {
    plan.minGain = mMinGain.Get(settings.minGainDb);
    plan.maxGain = mMaxGain.Get(settings.maxGainDb);
    plan.targetGain = mTargetLinear.Get(settings.targetDb);
    plan.idleGain = mIdleGain.Get(settings.idleGainDb);
    plan.releaseCoeff = mReleaseCoeff.Get(releaseMs, sampleRate);
  }
  if (plan.riding || plan.autoRelease || plan.onsets)
    plan.attackCoeff = mAttackCoeff.Get(attackMs, sampleRate);
  if (plan.autoRelease) {
    plan.autoReleaseLine =
        dsp::AutoReleaseLineFor(settings.thresholdDb, settings.targetDb, releaseMs);
    plan.minRiseCoeff = mMinRiseCoeff.Get(dsp::kMinAutoRiseMs, sampleRate);
    plan.msToExponent = -2302.585092994046 / sampleRate;
    const double steadyMs = plan.autoReleaseLine.RiseMs(settings.targetDb);
    // The rise at the target level is never quicker than kMinAutoRiseMs; below that floor the
    // minimum's coefficient is reused.
    plan.steadyRise = steadyMs < dsp::kMinAutoRiseMs ? plan.minRiseCoeff
                                                     : mSteadyRiseCoeff.Get(steadyMs, sampleRate);
  }
  // Onset rises take ten times the attack: 5 ms of attack gives 50 ms.
  if (plan.onsets)
    plan.onsetRiseCoeff = mOnsetRiseCoeff.Get(10.0 * attackMs, sampleRate);
  // Unity is the default for both. Reading with the power off keeps it, so the gain settles at
  // 1.0; with the power on the automated gain becomes the target and the idle value 0.
  plan.readTarget = 1.0;
  plan.readIdle = 1.0;
  if (plan.read) {
    plan.readCoeff = mReadCoeff.Get(dsp::kReadSmoothingMs, sampleRate);
    if (settings.power) {
      plan.readTarget = mAutomatedGain.Get(settings.outGainDb);
      plan.readIdle = 0.0;
    }
  }
  plan.outputGain = mOutputGain.Get(settings.outputGainDb);

  return plan;
}

void RiderDsp::ProcessBlock(const Settings& settings, const double* mainL, const double* mainR,
                            const double* sideChainL, const double* sideChainR, double* leftOut,
                            double* rightOut, int n, bool storeMeters) noexcept {
  // The braces fill Io by position, so this order must match its declaration.
  RunBlock(settings, {mainL, mainR, sideChainL, sideChainR, leftOut, rightOut}, n, storeMeters);
}

void RiderDsp::ProcessBlock(const Settings& settings, const float* mainL, const float* mainR,
                            const float* sideChainL, const float* sideChainR, float* leftOut,
                            float* rightOut, int n, bool storeMeters) noexcept {
  // The six double pointers are null here and the float ones are set by name, so one RunBlock
  // serves both sample formats.
  riderblock::Io io{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  io.mainLf = mainL;
  io.mainRf = mainR;
  io.sideLf = sideChainL;
  io.sideRf = sideChainR;
  io.outLf = leftOut;
  io.outRf = rightOut;
  RunBlock(settings, io, n, storeMeters);
}

void RiderDsp::RunBlock(const Settings& settings, const riderblock::Io& io, int n,
                        bool storeMeters) noexcept {
  // An empty block leaves the plan, the filter state and the meters untouched.
  if (n <= 0)
    return;
  // A host's small blocks mostly come with the settings of the one before.
  const PlanKey key = KeyOf(settings);
  // mPlanKnown covers the first call, when mPlanKey holds no real key to compare with.
  if (!mPlanKnown || key != mPlanKey) {
    mPlan = PlanFor(settings);
    mPlanKey = key;
    mPlanKnown = true;
  }
  const riderblock::Plan& plan = mPlan;

  // Also filled by position: swapping two entries of the same type, such as a left and a right
  // filter, would still compile.
  const riderblock::Blocks blocks{
      highPassL,         highPassR, lowPassL,   lowPassR, fastDetector, slowDetector, mainDetector,
      outputDetector,    inputHold, outputHold, clipHold, gainFollower, idleFollower, transient,
      delayLines.data(), riseCoeff, fallCoeff,  outL,     outR};
  static_assert(kDelayLines == riderblock::kLines);
  if (BlockPathUsesVectorMath())
    riderblock::RunAvx2(blocks, plan, mScratch, io, n);
  else
    riderblock::RunPortable(blocks, plan, mScratch, io, n);
  // Read after the kernel, so the meters show the state at the block's end. Without storeMeters
  // they keep their previous values.
  if (storeMeters)
    StoreBlockMeterValues();
}

// MeterValues, with the four level logarithms in one vector call where the kernel has
// vector math: a small host block would otherwise pay five library logarithms per call.
// The gain's stays the library's, as "Read" plays it back.
void RiderDsp::StoreBlockMeterValues() noexcept {
  if (!BlockPathUsesVectorMath()) {
    meterValues = MeterValues();
    return;
  }
  // LogsAvx2 replaces these four in place. Their order is that of the first four meter values
  // below.
  double levels[4] = {slowDetector.Level(), inputHold.value, outputDetector.Level(),
                      outputHold.value};
  riderblock::LogsAvx2(levels);
  meterValues = {levels[0] * dsp::kLinearToDb,
                 levels[1] * dsp::kLinearToDb,
                 levels[2] * dsp::kLinearToDb,
                 levels[3] * dsp::kLinearToDb,
                 dsp::DbFromLinear(gainFollower.state),
                 idleFollower.state,
                 clipHold.value};
}
