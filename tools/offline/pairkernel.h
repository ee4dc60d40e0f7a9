// The report's one pass over a render's input and output, built twice by pairmeter.cpp:
// for the baseline instructions and for AVX2 with FMA, in namespaces of their own
// (VELOMARK_PAIR_KERNEL). Four-double vectors travel only by reference, so their calling
// convention without AVX does not matter.
// NOLINTBEGIN(llvm-header-guard)

namespace velomark::pairkernel::VELOMARK_PAIR_KERNEL {

// Floats to doubles in one instruction on AVX (the generic conversion takes halves).
__attribute__((always_inline)) inline void Widen(const F4& x, Lanes& out) {
#if VELOMARK_PAIR_KERNEL_AVX2
  out = (Lanes)_mm256_cvtps_pd((__m128)x);
#else
  out = __builtin_convertvector(x, Lanes);
#endif
}

// a * b + c into out, fused where the build has it (the direct form only).
__attribute__((always_inline)) inline void MulAdd(const Lanes& a, const Lanes& b, const Lanes& c,
                                                  Lanes& out) {
#if VELOMARK_PAIR_KERNEL_AVX2
  out = (Lanes)_mm256_fmadd_pd((__m256d)a, (__m256d)b, (__m256d)c);
#else
  out = a * b + c;
#endif
}

// The direct form's coefficients, in registers. The high-pass's numerator is 1, -2, 1 at
// every rate, so it takes no multiplications.
struct Direct {
  Lanes b0, b1, b2, minusA1, minusA2; // the shelf
  Lanes highMinusA1, highMinusA2;
};

__attribute__((always_inline)) inline Direct DirectFrom(const KWeighting& k) {
  const Lanes one = {1.0, 1.0, 1.0, 1.0};
  return {one * k.shelf.b0,  one * k.shelf.b1,     one * k.shelf.b2,    one * -k.shelf.a1,
          one * -k.shelf.a2, one * -k.highPass.a1, one * -k.highPass.a2};
}

// Both biquads in direct form I: the feedback of the last output is the only step the next
// output waits for, one fused multiply-add, where the exact chain's transposed form waits
// for four operations. The shelf's past outputs are the high-pass's past inputs.
__attribute__((always_inline)) inline void DirectFrame(const Direct& d, Past& c, const Lanes& x,
                                                       Lanes& y) {
  // The inputs first, then the outputs: each past output is two steps from the next.
  Lanes fed = d.b2 * c.x2, u;
  MulAdd(d.b1, c.x1, fed, fed);
  MulAdd(d.b0, x, fed, fed);
  MulAdd(d.minusA2, c.u2, fed, fed);
  MulAdd(d.minusA1, c.u1, fed, u);
  Lanes highFed = (u + c.u2) - (c.u1 + c.u1);
  MulAdd(d.highMinusA2, c.y2, highFed, highFed);
  MulAdd(d.highMinusA1, c.y1, highFed, y);
  c.x2 = c.x1;
  c.x1 = x;
  c.u2 = c.u1;
  c.u1 = u;
  c.y2 = c.y1;
  c.y1 = y;
}

// A frame as the pair is measured: the second signal's lanes clipped at full scale where
// asked (as std::clamp does it: a NaN stays one), then non-finite samples as silence,
// counted per lane.
template <bool Clip, bool Finite>
__attribute__((always_inline)) inline F4 AsMeasured(F4 x, I4& bad) {
  if constexpr (Clip) {
    // With x as the second operand, max and min give a NaN back.
    const F4 lo = {-HUGE_VALF, -HUGE_VALF, -1.0f, -1.0f}, hi = {HUGE_VALF, HUGE_VALF, 1.0f, 1.0f};
    x = (F4)_mm_min_ps((__m128)hi, _mm_max_ps((__m128)lo, (__m128)x));
  }
  if constexpr (Finite) {
    return x;
  }
  const I4 nonFinite = ((I4)x & 0x7F800000) == 0x7F800000;
  bad -= nonFinite;
  return (F4)((I4)x & ~nonFinite);
}

// Whether any of n floats from p on has its exponent bits all ones.
__attribute__((always_inline)) inline bool AnyNonFinite(const float* p, size_t n) {
  typedef int I8 __attribute__((vector_size(32)));
  I8 any = {};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    I8 v;
    std::memcpy(&v, p + i, sizeof v);
    any |= (v & 0x7F800000) == 0x7F800000;
  }
  bool found = false;
  for (size_t lane = 0; lane < 8; ++lane) {
    found |= any[lane] != 0;
  }
  for (; i < n; ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, p + i, sizeof bits);
    found |= (bits & 0x7F800000u) == 0x7F800000u;
  }
  return found;
}

// Whether a run of `count` frames of the lanes has a non-finite sample. A signal's frames
// come a pointer per channel (stride 1) or interleaved (the stride its channels; every
// sample from the first channel's on).
__attribute__((always_inline)) inline bool AnyNonFinite(const float* const* f, const size_t* stride,
                                                        size_t count, size_t channels) {
  for (size_t s = 0; s < 2; ++s) {
    if (stride[s] != 1) {
      if (AnyNonFinite(f[2 * s], count * stride[s])) {
        return true;
      }
      continue;
    }
    for (size_t c = 0; c < channels; ++c) {
      if (AnyNonFinite(f[2 * s + c], count)) {
        return true;
      }
    }
  }
  return false;
}

// One frame of the four lanes (first ch0, ch1, second ch0, ch1) through the chain and into
// the level sums. thisWindow and lastWindow: the frame's place in the open window's
// measured frames and in the last closed one's (stereo only).
// Fast: the direct form, else the exact chain.
template <size_t Channels, bool Fast>
__attribute__((always_inline)) inline void Frame(const KWeighting& k, const Direct& d, Chain& c,
                                                 Past& p, const F4& x, double* thisWindow,
                                                 const double* lastWindow) {
  Lanes xd;
  Widen(x, xd);
  Lanes y;
  if constexpr (Fast) {
    DirectFrame(d, p, xd, y);
    MulAdd(y, y, c.sum, c.sum);
  } else {
    Lanes shelved;
    Step(k.shelf, xd, c.s1, c.s2, shelved);
    Step(k.highPass, shelved, c.h1, c.h2, y);
    c.sum += y * y;
  }
  if constexpr (Channels == 2) {
    Lanes lastd;
    std::memcpy(&lastd, lastWindow, sizeof lastd);
    std::memcpy(thisWindow, &xd, sizeof xd);
    const Lanes level = __builtin_shufflevector(xd, lastd, 0, 5, 2, 7);
    c.level += level * level;
  } else {
    c.level += xd * xd;
  }
}

// `count` frames of the lanes (in mono only 0 and 2 are read). Pairs: both signals are
// interleaved stereo, each frame's two samples side by side.
template <size_t Channels, bool Clip, bool Fast, bool Finite, bool Pairs>
__attribute__((always_inline)) inline void
RunLanes(const KWeighting& k, Chain& c, Past& p, I4& bad, const float* const* f,
         const size_t* stride, size_t count, double* thisWindow, const double* lastWindow) {
  typedef float F2 __attribute__((vector_size(8)));
  const float *a0 = f[0], *a1 = f[1], *b0 = f[2], *b1 = f[3];
  const size_t sa = stride[0], sb = stride[1];
  const Direct d = DirectFrom(k);
  for (size_t i = 0; i < count; ++i) {
    F4 raw;
    if constexpr (Pairs) {
      F2 a, b;
      std::memcpy(&a, a0 + 2 * i, sizeof a);
      std::memcpy(&b, b0 + 2 * i, sizeof b);
      raw = __builtin_shufflevector(a, b, 0, 1, 2, 3);
    } else {
      raw = Channels == 2 ? F4{a0[i * sa], a1[i * sa], b0[i * sb], b1[i * sb]}
                          : F4{a0[i * sa], 0.0f, b0[i * sb], 0.0f};
    }
    const F4 x = AsMeasured<Clip, Finite>(raw, bad);
    Frame<Channels, Fast>(k, d, c, p, x, thisWindow + 4 * i, lastWindow + 4 * i);
  }
}

template <size_t Channels, bool Clip, bool Fast, bool Finite>
__attribute__((always_inline)) inline void
RunPairsOrNot(const KWeighting& k, Chain& c, Past& p, I4& bad, const float* const* f,
              const size_t* stride, size_t count, double* thisWindow, const double* lastWindow) {
  if (Channels == 2 && stride[0] == 2 && stride[1] == 2 && f[1] == f[0] + 1 && f[3] == f[2] + 1) {
    RunLanes<Channels, Clip, Fast, Finite, true>(k, c, p, bad, f, stride, count, thisWindow,
                                                 lastWindow);
  } else {
    RunLanes<Channels, Clip, Fast, Finite, false>(k, c, p, bad, f, stride, count, thisWindow,
                                                  lastWindow);
  }
}

template <size_t Channels, bool Clip, bool Fast>
__attribute__((always_inline)) inline void
RunState(const KWeighting& k, PairMeter::State& st, const float* const* f, const size_t* stride,
         size_t count, double* thisWindow, const double* lastWindow) {
  Chain c;
  Past p;
  LoadAll(st, c, p);
  I4 bad = {0, 0, 0, 0};
  // Non-finite samples are rare: a run without any goes without the masks.
  if (AnyNonFinite(f, stride, count, Channels)) {
    RunPairsOrNot<Channels, Clip, Fast, false>(k, c, p, bad, f, stride, count, thisWindow,
                                               lastWindow);
  } else {
    RunPairsOrNot<Channels, Clip, Fast, true>(k, c, p, bad, f, stride, count, thisWindow,
                                              lastWindow);
  }
  StoreAll(st, c, p);
  for (size_t lane = 0; lane < 4; ++lane) {
    st.bad[lane / 2] += static_cast<size_t>(bad[lane]);
  }
}

template <bool Fast>
void RunForm(const KWeighting& k, PairMeter::State& st, const float* const* f, const size_t* stride,
             size_t count, double* thisWindow, const double* lastWindow, size_t channels,
             bool clip) {
  if (channels == 2) {
    clip ? RunState<2, true, Fast>(k, st, f, stride, count, thisWindow, lastWindow)
         : RunState<2, false, Fast>(k, st, f, stride, count, thisWindow, lastWindow);
  } else {
    clip ? RunState<1, true, Fast>(k, st, f, stride, count, thisWindow, lastWindow)
         : RunState<1, false, Fast>(k, st, f, stride, count, thisWindow, lastWindow);
  }
}

void Run(const KWeighting& k, PairMeter::State& st, const float* const* f, const size_t* stride,
         size_t count, double* thisWindow, const double* lastWindow, size_t channels, bool clip,
         bool fast) {
  fast ? RunForm<true>(k, st, f, stride, count, thisWindow, lastWindow, channels, clip)
       : RunForm<false>(k, st, f, stride, count, thisWindow, lastWindow, channels, clip);
}

} // namespace velomark::pairkernel::VELOMARK_PAIR_KERNEL

// NOLINTEND(llvm-header-guard)
