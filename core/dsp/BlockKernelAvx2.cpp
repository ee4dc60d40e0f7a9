// The block path's kernel for processors with AVX2 and FMA: the C library's vector math
// (libmvec) four at a time. Only what follows the
// target pragma is built for AVX2, and all of it has internal linkage, so no inline function
// that other files share is ever emitted in an AVX2 build.
#include "core/dsp/BlockKernel.h"
#include "core/dsp/RiderDsp.h"

#include <cmath>
#include <cstddef>
#include <immintrin.h>
#include <type_traits>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

// glibc's vector variants of log and expm1 (x86-64 vector ABI, four doubles in AVX2);
// the names are the ABI's own.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" __m256d _ZGVdN4v_log(__m256d) noexcept;
extern "C" __m256d _ZGVdN4v_expm1(__m256d) noexcept;
// NOLINTEND(bugprone-reserved-identifier)

namespace {

#include "core/dsp/BlockKernelImpl.h"

struct Avx2Math {
  static V4 Max(V4 a, V4 b) noexcept {
    return reinterpret_cast<V4>(
        _mm256_max_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b)));
  }
  static bool Any(V4Mask m) noexcept {
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0;
  }
  static V4 Log(V4 x) noexcept {
    return reinterpret_cast<V4>(_ZGVdN4v_log(reinterpret_cast<__m256d>(x)));
  }
  // The time coefficients lie just below 1, where an error of a unit in the last place grows
  // by the time constant in samples through the follower. As 1 + expm1 they round once, to
  // nearest, like the step's pow, and so nearly always to the same double.
  static V4 Exp10(V4 x) noexcept {
    return 1.0 +
           reinterpret_cast<V4>(_ZGVdN4v_expm1(reinterpret_cast<__m256d>(x * 2.302585092994046)));
  }
};

} // namespace

void riderblock::RunAvx2(RiderDsp& dsp, const Plan& plan, Scratch (&scratch)[2], const Io& io,
                         int n) noexcept {
  Kernel<Avx2Math>::Run(dsp, plan, scratch, io, n);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
