// The block path's kernel for any x86-64 processor: scalar libm, as the one-sample step.
#define VELOMARK_BLOCK_KERNEL_AVX2 0
#include "dsp/BlockKernelImpl.h"

#include <cmath>

// Four-double vectors never leave this file, so their calling convention without AVX does
// not matter.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace riderblock::portable {

// Each lane through the same libm call as the one-sample step.
template <double (*F)(double)> V4 EachLane(V4 x) noexcept {
  V4 r;
  for (int lane = 0; lane < 4; ++lane)
    r[lane] = F(x[lane]);
  return r;
}

double Log(double x) noexcept {
  return std::log(x);
}

struct Math {
  static V4 Max(V4 a, V4 b) noexcept { return a > b ? a : b; }
  static bool Any(V4Mask m) noexcept {
    const PairMask low{m[0], m[1]}, high{m[2], m[3]};
    return _mm_movemask_pd(reinterpret_cast<__m128d>(low | high)) != 0;
  }
  static V4 Log(V4 x) noexcept { return EachLane<portable::Log>(x); }
  static V4 CoefficientForMs(V4 ms, const Plan& p) noexcept {
    V4 r;
    for (int lane = 0; lane < 4; ++lane)
      r[lane] = dsp::CoefficientForMs(ms[lane], p.sampleRate);
    return r;
  }
};

} // namespace riderblock::portable

void riderblock::FlushPortable(double* samples, int n) noexcept {
  portable::FlushBelowFloatRange(samples, n);
}

void riderblock::RunPortable(const Blocks& blocks, const Plan& plan, Scratch (&scratch)[2],
                             const Io& io, int n) noexcept {
  portable::Kernel<portable::Math>::Run(blocks, plan, scratch, io, n);
}
