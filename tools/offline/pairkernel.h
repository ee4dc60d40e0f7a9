// The report's one pass over a render's input and output, built twice by pairmeter.cpp:
// for the baseline instructions and for AVX2, in namespaces of their own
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

// A frame as the pair is measured: the second signal's lanes clipped at full scale where
// asked (as std::clamp does it: a NaN stays one), then non-finite samples as silence,
// counted per lane.
template <bool Clip> __attribute__((always_inline)) inline F4 AsMeasured(F4 x, I4& bad) {
  if constexpr (Clip) {
    const I4 second = {0, 0, -1, -1};
    const F4 lo = {-1.0f, -1.0f, -1.0f, -1.0f}, hi = {1.0f, 1.0f, 1.0f, 1.0f};
    const I4 under = (x < lo) & second;
    x = (F4)(((I4)lo & under) | ((I4)x & ~under));
    const I4 over = (x > hi) & second;
    x = (F4)(((I4)hi & over) | ((I4)x & ~over));
  }
  const I4 nonFinite = ((I4)x & 0x7F800000) == 0x7F800000;
  bad -= nonFinite;
  return (F4)((I4)x & ~nonFinite);
}

// One frame of the four lanes (first ch0, ch1, second ch0, ch1) through the chain and into
// the level sums. thisWindow and lastWindow: the frame's place in the open window's
// measured frames and in the last closed one's (stereo only).
template <size_t Channels>
__attribute__((always_inline)) inline void Frame(const KWeighting& k, Chain& c, const F4& x,
                                                 float* thisWindow, const float* lastWindow) {
  Lanes xd;
  Widen(x, xd);
  Lanes shelved, y;
  Step(k.shelf, xd, c.s1, c.s2, shelved);
  Step(k.highPass, shelved, c.h1, c.h2, y);
  c.sum += y * y;
  if constexpr (Channels == 2) {
    F4 last;
    std::memcpy(&last, lastWindow, sizeof last);
    std::memcpy(thisWindow, &x, sizeof x);
    Lanes lastd;
    Widen(last, lastd);
    const Lanes level = __builtin_shufflevector(xd, lastd, 0, 5, 2, 7);
    c.level += level * level;
  } else {
    c.level += xd * xd;
  }
}

// `count` frames of the lanes (in mono only 0 and 2 are read).
template <size_t Channels, bool Clip>
__attribute__((always_inline)) inline void RunLanes(const KWeighting& k, Chain& c, I4& bad,
                                                    const float* const* f, size_t count,
                                                    float* thisWindow, const float* lastWindow) {
  for (size_t i = 0; i < count; ++i) {
    const F4 raw =
        Channels == 2 ? F4{f[0][i], f[1][i], f[2][i], f[3][i]} : F4{f[0][i], 0.0f, f[2][i], 0.0f};
    const F4 x = AsMeasured<Clip>(raw, bad);
    const size_t at = 4 * i;
    Frame<Channels>(k, c, x, thisWindow ? thisWindow + at : nullptr,
                    lastWindow ? lastWindow + at : nullptr);
  }
}

template <size_t Channels, bool Clip>
__attribute__((always_inline)) inline void RunState(const KWeighting& k, PairMeter::State& st,
                                                    const float* const* f, size_t count,
                                                    float* thisWindow, const float* lastWindow) {
  Chain c;
  Load(st.s1, c.s1);
  Load(st.s2, c.s2);
  Load(st.h1, c.h1);
  Load(st.h2, c.h2);
  Load(st.sum, c.sum);
  Load(st.level, c.level);
  I4 bad = {0, 0, 0, 0};
  RunLanes<Channels, Clip>(k, c, bad, f, count, thisWindow, lastWindow);
  Store(st.s1, c.s1);
  Store(st.s2, c.s2);
  Store(st.h1, c.h1);
  Store(st.h2, c.h2);
  Store(st.sum, c.sum);
  Store(st.level, c.level);
  for (size_t lane = 0; lane < 4; ++lane) {
    st.bad[lane / 2] += static_cast<size_t>(bad[lane]);
  }
}

void Run(const KWeighting& k, PairMeter::State& st, const float* const* f, size_t count,
         float* thisWindow, const float* lastWindow, size_t channels, bool clip) {
  if (channels == 2) {
    clip ? RunState<2, true>(k, st, f, count, thisWindow, lastWindow)
         : RunState<2, false>(k, st, f, count, thisWindow, lastWindow);
  } else {
    clip ? RunState<1, true>(k, st, f, count, thisWindow, lastWindow)
         : RunState<1, false>(k, st, f, count, thisWindow, lastWindow);
  }
}

} // namespace velomark::pairkernel::VELOMARK_PAIR_KERNEL

// NOLINTEND(llvm-header-guard)
