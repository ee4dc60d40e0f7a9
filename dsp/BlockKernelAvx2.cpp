// The block path's kernel for processors with AVX2 and FMA: the C library's vector math
// (libmvec) four at a time.
#define VELOMARK_BLOCK_KERNEL_AVX2 1
#include "dsp/BlockKernelImpl.h"

#include <immintrin.h>

VELOMARK_AVX2_BEGIN

// glibc's vector variants of log and expm1 (x86-64 vector ABI, four doubles in AVX2);
// the names are the ABI's own.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" __m256d _ZGVdN4v_log(__m256d) noexcept;
extern "C" __m256d _ZGVdN4v_expm1(__m256d) noexcept;
// NOLINTEND(bugprone-reserved-identifier)

namespace riderblock::avx2 {

struct Math {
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
  // A time coefficient, 10^(-1 / (ms / 1000 * rate)), as exp(msToExponent / ms): one division
  // instead of the step's two, a few units in the last place of the exponent away. The
  // coefficients lie just below 1, where an error of a unit in the last place grows by the
  // time constant in samples through the follower. As 1 + expm1 they round once, to nearest,
  // like the step's pow, and so nearly always to the same double.
  static V4 CoefficientForMs(V4 ms, const Plan& p) noexcept {
    const V4 y = p.msToExponent / ms;
    if (Any(Abs4(y) > kSeriesReach)) [[unlikely]]
      return 1.0 + reinterpret_cast<V4>(_ZGVdN4v_expm1(reinterpret_cast<__m256d>(y)));
    return 1.0 + Expm1Series(y);
  }

private:
  // Rise times of 10 ms and more at 8 kHz and more keep |y| within this.
  static constexpr double kSeriesReach = 0.03;

  // expm1 by its Taylor series to y^9 / 9!: within |y| <= 0.03 the first term left out is
  // below 1e-19 of the result, and the last step rounds once, so the result is within about
  // half a unit in the last place, as close as the library's. Inline, so the gain law makes
  // no call for it, and in pairs of terms (Estrin's scheme), so that its chain of dependent
  // steps is four multiply-adds long instead of eight.
  static V4 Expm1Series(V4 y) noexcept {
    const __m256d v = reinterpret_cast<__m256d>(y);
    auto pair = [v](double c0, double c1) {
      return _mm256_fmadd_pd(_mm256_set1_pd(c1), v, _mm256_set1_pd(c0));
    };
    const __m256d v2 = _mm256_mul_pd(v, v);
    const __m256d v4 = _mm256_mul_pd(v2, v2);
    // q = 1/2! + y/3! + ... + y^7/9!, so that expm1(y) = y + y^2 q.
    const __m256d low = _mm256_fmadd_pd(pair(1.0 / 24, 1.0 / 120), v2, pair(1.0 / 2, 1.0 / 6));
    const __m256d high =
        _mm256_fmadd_pd(pair(1.0 / 40320, 1.0 / 362880), v2, pair(1.0 / 720, 1.0 / 5040));
    const __m256d q = _mm256_fmadd_pd(high, v4, low);
    return reinterpret_cast<V4>(_mm256_fmadd_pd(v2, q, v));
  }
};

} // namespace riderblock::avx2

void riderblock::FlushAvx2(double* samples, int n) noexcept {
  avx2::FlushBelowFloatRange(samples, n);
}

void riderblock::LogsAvx2(double (&x)[4]) noexcept {
  _mm256_storeu_pd(x, _ZGVdN4v_log(_mm256_loadu_pd(x)));
}

void riderblock::RunAvx2(const Blocks& blocks, const Plan& plan, Scratch (&scratch)[2],
                         const Io& io, int n) noexcept {
  avx2::Kernel<avx2::Math>::Run(blocks, plan, scratch, io, n);
}

VELOMARK_AVX2_END
