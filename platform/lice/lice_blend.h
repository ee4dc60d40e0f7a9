// Pixel compositing shared by blits, fills and text. Internal to the library.
#pragma once

#include "platform/lice/lice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lice_detail {

// Opacity 0..1 as a weight 0..256; NaN and negatives give 0.
inline int OpacityWeight(float alpha) {
  if (!(alpha > 0.0f))
    return 0;
  if (alpha >= 1.0f)
    return 256;
  return static_cast<int>(std::lround(alpha * 256.0f));
}

inline unsigned Lerp(unsigned d, unsigned s, int w) {
  return (d * static_cast<unsigned>(256 - w) + s * static_cast<unsigned>(w) + 128) >> 8;
}

inline unsigned Dodge(unsigned d, unsigned s) {
  if (d == 0)
    return 0;
  if (s >= 255)
    return 255;
  return std::min(255u, (d * 255 + (255 - s) / 2) / (255 - s));
}

// ---- Compositing ----
// The arithmetic of every mode, with the mode fixed at compile time so that the per-pixel
// branches on mode and alpha leave the inner loops. Copy without the source alpha clobbers;
// the other forms cover as source-over, so the result is at least as opaque as the
// destination. The row and fill forms add shortcuts that give the same pixels: a clobber at
// full weight copies, an opaque source over at full weight replaces, a transparent one leaves
// the destination.

template <int Mode, bool UseAlpha>
inline LICE_pixel CompositePixel(LICE_pixel d, LICE_pixel s, int weight) {
  int w = weight;
  if constexpr (UseAlpha)
    w = (w * static_cast<int>(LICE_GETA(s)) + 127) / 255;
  if (w <= 0)
    return d;
  if constexpr (Mode == LICE_BLIT_MODE_COPY && !UseAlpha) {
    if (w >= 256)
      return s;
    return LICE_RGBA(Lerp(LICE_GETR(d), LICE_GETR(s), w), Lerp(LICE_GETG(d), LICE_GETG(s), w),
                     Lerp(LICE_GETB(d), LICE_GETB(s), w), Lerp(LICE_GETA(d), LICE_GETA(s), w));
  } else {
    const unsigned da = LICE_GETA(d);
    const unsigned outA = Lerp(da, 255, w);
    unsigned r, g, b;
    if constexpr (Mode == LICE_BLIT_MODE_ADD) {
      r = std::min(255u, LICE_GETR(d) + ((LICE_GETR(s) * w + 128) >> 8));
      g = std::min(255u, LICE_GETG(d) + ((LICE_GETG(s) * w + 128) >> 8));
      b = std::min(255u, LICE_GETB(d) + ((LICE_GETB(s) * w + 128) >> 8));
    } else if constexpr (Mode == LICE_BLIT_MODE_DODGE) {
      r = Lerp(LICE_GETR(d), Dodge(LICE_GETR(d), LICE_GETR(s)), w);
      g = Lerp(LICE_GETG(d), Dodge(LICE_GETG(d), LICE_GETG(s)), w);
      b = Lerp(LICE_GETB(d), Dodge(LICE_GETB(d), LICE_GETB(s)), w);
    } else if (da == 255) {
      r = Lerp(LICE_GETR(d), LICE_GETR(s), w);
      g = Lerp(LICE_GETG(d), LICE_GETG(s), w);
      b = Lerp(LICE_GETB(d), LICE_GETB(s), w);
    } else {
      // Straight colours: weight each side by how much of it shows through.
      const unsigned ws = static_cast<unsigned>(w) * 255;
      const unsigned wd = da * static_cast<unsigned>(256 - w);
      const unsigned total = ws + wd;
      if (total == 0)
        return 0;
      r = (LICE_GETR(s) * ws + LICE_GETR(d) * wd + total / 2) / total;
      g = (LICE_GETG(s) * ws + LICE_GETG(d) * wd + total / 2) / total;
      b = (LICE_GETB(s) * ws + LICE_GETB(d) * wd + total / 2) / total;
    }
    return LICE_RGBA(r, g, b, outA);
  }
}

// Composites source pixel s onto d with the mode chosen at run time: the same arithmetic as
// CompositePixel, for callers that do not dispatch on the mode themselves. weight (0..256) is
// the opacity times any coverage.
class Compositor {
public:
  explicit Compositor(int mode)
      : mMode(mode & LICE_BLIT_MODE_MASK), mUseAlpha((mode & LICE_BLIT_USE_ALPHA) != 0) {
    if (mMode != LICE_BLIT_MODE_ADD && mMode != LICE_BLIT_MODE_DODGE)
      mMode = LICE_BLIT_MODE_COPY;
  }

  bool IsClobber() const { return mMode == LICE_BLIT_MODE_COPY && !mUseAlpha; }

  LICE_pixel operator()(LICE_pixel d, LICE_pixel s, int weight) const {
    switch (mMode) {
    case LICE_BLIT_MODE_ADD:
      return mUseAlpha ? CompositePixel<LICE_BLIT_MODE_ADD, true>(d, s, weight)
                       : CompositePixel<LICE_BLIT_MODE_ADD, false>(d, s, weight);
    case LICE_BLIT_MODE_DODGE:
      return mUseAlpha ? CompositePixel<LICE_BLIT_MODE_DODGE, true>(d, s, weight)
                       : CompositePixel<LICE_BLIT_MODE_DODGE, false>(d, s, weight);
    default:
      return mUseAlpha ? CompositePixel<LICE_BLIT_MODE_COPY, true>(d, s, weight)
                       : CompositePixel<LICE_BLIT_MODE_COPY, false>(d, s, weight);
    }
  }

private:
  int mMode;
  bool mUseAlpha;
};

// Source over destination at full weight, one pixel at a time.
inline void OverRowScalar(LICE_pixel* out, const LICE_pixel* in, int n) {
  for (int x = 0; x < n; ++x) {
    const unsigned a = LICE_GETA(in[x]);
    if (a == 255)
      out[x] = in[x];
    else if (a != 0)
      out[x] = CompositePixel<LICE_BLIT_MODE_COPY, true>(out[x], in[x], 256);
  }
}

// Source over destination at full weight, the same pixels as OverRowScalar. Four at a time
// where the destination is opaque, as the editor's surface is: there the weight is
// a + (a >> 7), which is (256 a + 127) / 255 for every a, and each channel's blend fits a
// 16-bit lane, so no division is left.
inline void OverRow(LICE_pixel* out, const LICE_pixel* in, int n) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(0xff);
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(256);
  const __m128i half = _mm_set1_epi16(128);
  const auto blend = [&](__m128i d, __m128i s) {
    // Each pixel's alpha (its lane 0) across its four lanes.
    __m128i w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0), 0);
    w = _mm_add_epi16(w, _mm_srli_epi16(w, 7));
    const __m128i sum =
        _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(full, w)), _mm_mullo_epi16(s, w));
    return _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
  };
  for (; x + 4 <= n; x += 4) {
    auto* o = reinterpret_cast<__m128i*>(out + x);
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i sa = _mm_and_si128(s, alpha);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, alpha)) == 0xffff) {
      _mm_storeu_si128(o, s);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, zero)) == 0xffff)
      continue;
    const __m128i d = _mm_loadu_si128(o);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, alpha), alpha)) != 0xffff) {
      OverRowScalar(out + x, in + x, 4);
      continue;
    }
    const __m128i lo = blend(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
    const __m128i hi = blend(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
    _mm_storeu_si128(o, _mm_or_si128(_mm_packus_epi16(lo, hi), alpha));
  }
#endif
  OverRowScalar(out + x, in + x, n - x);
}

// n source pixels onto n destination pixels (the rows must not overlap).
template <int Mode, bool UseAlpha>
inline void CompositeRow(LICE_pixel* out, const LICE_pixel* in, int n, int weight) {
  if constexpr (Mode == LICE_BLIT_MODE_COPY) {
    if (weight == 256) {
      if constexpr (!UseAlpha)
        std::memcpy(out, in, sizeof(LICE_pixel) * static_cast<size_t>(n));
      else
        OverRow(out, in, n);
      return;
    }
  }
  for (int x = 0; x < n; ++x)
    out[x] = CompositePixel<Mode, UseAlpha>(out[x], in[x], weight);
}

// One colour over n destination pixels.
template <int Mode, bool UseAlpha>
inline void FillRow(LICE_pixel* out, int n, LICE_pixel color, int weight) {
  if constexpr (Mode == LICE_BLIT_MODE_COPY) {
    const unsigned a = UseAlpha ? LICE_GETA(color) : 255;
    if (UseAlpha && a == 0)
      return;
    if (weight == 256 && a == 255) {
      std::fill(out, out + n, color);
      return;
    }
  }
  for (int x = 0; x < n; ++x)
    out[x] = CompositePixel<Mode, UseAlpha>(out[x], color, weight);
}

// Calls f.template operator()<Mode, UseAlpha>() for a blit mode, read as Compositor reads
// it (unknown modes copy).
template <class F> inline void DispatchMode(int mode, F&& f) {
  const int m = mode & LICE_BLIT_MODE_MASK;
  const bool useAlpha = (mode & LICE_BLIT_USE_ALPHA) != 0;
  if (m == LICE_BLIT_MODE_ADD)
    useAlpha ? f.template operator()<LICE_BLIT_MODE_ADD, true>()
             : f.template operator()<LICE_BLIT_MODE_ADD, false>();
  else if (m == LICE_BLIT_MODE_DODGE)
    useAlpha ? f.template operator()<LICE_BLIT_MODE_DODGE, true>()
             : f.template operator()<LICE_BLIT_MODE_DODGE, false>();
  else
    useAlpha ? f.template operator()<LICE_BLIT_MODE_COPY, true>()
             : f.template operator()<LICE_BLIT_MODE_COPY, false>();
}

// The overlap of the rectangle (x, y, w, h) with a width x height bitmap, as half-open
// bounds. Wide arithmetic so that huge or negative values cannot overflow.
struct Clip {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

inline Clip ClipToBitmap(long long x, long long y, long long w, long long h, int width,
                         int height) {
  Clip c;
  if (w <= 0 || h <= 0)
    return c;
  c.x0 = static_cast<int>(std::clamp<long long>(x, 0, width));
  c.y0 = static_cast<int>(std::clamp<long long>(y, 0, height));
  c.x1 = static_cast<int>(std::clamp<long long>(x + w, 0, width));
  c.y1 = static_cast<int>(std::clamp<long long>(y + h, 0, height));
  return c;
}

} // namespace lice_detail
