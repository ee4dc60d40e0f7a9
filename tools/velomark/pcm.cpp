#include "tools/velomark/pcm.h"

#include <cstring>
#include <immintrin.h>

namespace velomark {

namespace {

// Samples scale to the 32-bit range and keep their top bytes, as libsndfile's do: a
// 24-bit sample of v reads as v / 2^23, a float as lrint(x * 2^31) >> 8, clipped.
constexpr float kFullScale = 2147483648.0f;

inline uint32_t Scaled(float x) {
  const float s = x * kFullScale;
  // cvtss2si: out of range and NaN give 0x80000000, as in libsndfile.
  return s >= kFullScale ? 0x7FFFFFFFu : static_cast<uint32_t>(_mm_cvtss_si32(_mm_set_ss(s)));
}

template <size_t Width> void ToFloatScalar(const uint8_t* in, float* out, size_t samples) {
  for (size_t i = 0; i < samples; ++i) {
    uint32_t v = 0;
    for (size_t b = 0; b < Width; ++b) {
      v |= static_cast<uint32_t>(in[i * Width + b]) << (8 * (4 - Width + b));
    }
    out[i] = static_cast<float>(static_cast<int32_t>(v)) * (1.0f / kFullScale);
  }
}

// Each sample's bytes to the top of a 32-bit lane, eight at a time.
void Pcm16ToFloat(const uint8_t* in, float* out, size_t samples) {
  const __m128 scale = _mm_set1_ps(1.0f / kFullScale);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, x)), scale));
    _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(zero, x)), scale));
  }
  ToFloatScalar<2>(in + 2 * i, out + i, samples - i);
}

// Four at a time: a shuffle (SSSE3) places each sample's three bytes.
__attribute__((target("ssse3"))) void Pcm24ToFloatSsse3(const uint8_t* in, float* out,
                                                        size_t samples) {
  const __m128 scale = _mm_set1_ps(1.0f / kFullScale);
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  size_t i = 0;
  for (; 3 * i + 16 <= 3 * samples; i += 4) { // a 16-byte load never passes the end
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_shuffle_epi8(x, spread)), scale));
  }
  ToFloatScalar<3>(in + 3 * i, out + i, samples - i);
}

// Four samples scaled to 32 bits and clipped, as Scaled() does one.
inline __m128i ScaledFour(const float* in) {
  const __m128 full = _mm_set1_ps(kFullScale);
  const __m128 s = _mm_mul_ps(_mm_loadu_ps(in), full);
  const __m128i over = _mm_castps_si128(_mm_cmpge_ps(s, full));
  return _mm_or_si128(_mm_andnot_si128(over, _mm_cvtps_epi32(s)),
                      _mm_and_si128(over, _mm_set1_epi32(0x7FFFFFFF)));
}

template <size_t Width> void FromFloatScalar(const float* in, uint8_t* out, size_t samples) {
  for (size_t i = 0; i < samples; ++i) {
    const uint32_t bytes = Scaled(in[i]) >> (8 * (4 - Width));
    std::memcpy(out + i * Width, &bytes, Width);
  }
}

// Eight at a time: the top halves of two registers packed into one.
void FloatToPcm16(const float* in, uint8_t* out, size_t samples) {
  size_t i = 0;
  for (; i + 8 <= samples; i += 8) {
    const __m128i lo = _mm_srai_epi32(ScaledFour(in + i), 16);
    const __m128i hi = _mm_srai_epi32(ScaledFour(in + i + 4), 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(lo, hi));
  }
  FromFloatScalar<2>(in + i, out + 2 * i, samples - i);
}

// Four at a time: a shuffle (SSSE3) keeps the top three bytes of each; the 16-byte store's
// last four are overwritten next, or are the buffer's scratch bytes.
__attribute__((target("ssse3"))) void FloatToPcm24Ssse3(const float* in, uint8_t* out,
                                                        size_t samples) {
  const __m128i pack = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 4 <= samples; i += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i),
                     _mm_shuffle_epi8(ScaledFour(in + i), pack));
  }
  FromFloatScalar<3>(in + i, out + 3 * i, samples - i);
}

bool HasSsse3() {
  static const bool ssse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return ssse3;
}

} // namespace

void PcmToFloat(const uint8_t* in, size_t width, float* out, size_t samples) {
  if (width == 2) {
    Pcm16ToFloat(in, out, samples);
  } else if (HasSsse3()) {
    Pcm24ToFloatSsse3(in, out, samples);
  } else {
    ToFloatScalar<3>(in, out, samples);
  }
}

void FloatToPcm(const float* in, size_t width, uint8_t* out, size_t samples) {
  if (width == 2) {
    FloatToPcm16(in, out, samples);
  } else if (HasSsse3()) {
    FloatToPcm24Ssse3(in, out, samples);
  } else {
    FromFloatScalar<3>(in, out, samples);
  }
}

} // namespace velomark
