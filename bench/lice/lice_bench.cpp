// The drawing work of one full editor redraw: the surface is 626 x 504.
#include "platform/lice/lice.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kW = 626, kH = 504;

// The generator has a constant seed, so every run blits the same pixels and timings stay
// comparable.
LICE_MemBitmap NoisyImage(int w, int h, bool opaque) {
  LICE_MemBitmap bm(w, h);
  std::mt19937 rng(7);
  for (int i = 0; i < w * h; ++i)
    bm.getBits()[i] = static_cast<LICE_pixel>(rng()) | (opaque ? 0xffu : 0u);
  return bm;
}

// Only the plain copy gets an opaque image: the test is on the whole mode value, so copy combined
// with the alpha flag keeps the random low bytes.
void BlitFullSurface(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  LICE_SysBitmap surface(kW, kH);
  LICE_MemBitmap image = NoisyImage(kW, kH, mode == LICE_BLIT_MODE_COPY);
  // Filled once, outside the timed loop, so each later blit blends onto the result of the one
  // before.
  LICE_FillRect(&surface, 0, 0, kW, kH, LICE_RGBA(30, 30, 30, 255), 1.0f, LICE_BLIT_MODE_COPY);
  for (auto _ : state) {
    LICE_Blit(&surface, &image, 0, 0, 0, 0, kW, kH, 0.8f, mode);
    benchmark::DoNotOptimize(surface.getBits());
  }
  // Items are pixels, 626 x 504 = 315504 per iteration.
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK(BlitFullSurface)
    ->Arg(LICE_BLIT_MODE_COPY)
    ->Arg(LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA)
    ->Arg(LICE_BLIT_MODE_ADD | LICE_BLIT_USE_ALPHA)
    ->Arg(LICE_BLIT_MODE_DODGE | LICE_BLIT_USE_ALPHA);

// A meter readout: a short text drawn centred, glyphs already cached.
void DrawMeterText(benchmark::State& state) {
  LICE_CachedFont font;
  font.SetFromNative(LICE_CreateNativeFont(13, 400, false, 0, 0, 0, "Verdana"));
  font.SetTextColor(LICE_RGBA(220, 220, 220, 255));
  LICE_SysBitmap surface(kW, kH);
  for (auto _ : state) {
    // Rebuilt on each pass because DrawText takes a pointer it may write through.
    LICE_RECT r{100, 100, 180, 116};
    font.DrawText(&surface, "-12.5 dB", -1, &r, DT_CENTER | DT_VCENTER | DT_NOCLIP);
    benchmark::DoNotOptimize(surface.getBits());
  }
}
BENCHMARK(DrawMeterText);

void FillCircleAntiAliased(benchmark::State& state) {
  LICE_SysBitmap surface(kW, kH);
  for (auto _ : state) {
    // Spans x 260 to 340 and y 210 to 290, well inside the surface, so no clipping shortens the
    // work.
    LICE_FillCircle(&surface, 300.0f, 250.0f, 40.0f, LICE_RGBA(200, 40, 40, 255), 1.0f,
                    LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA, true);
    benchmark::DoNotOptimize(surface.getBits());
  }
}
BENCHMARK(FillCircleAntiAliased);

} // namespace
