// The compositing fast paths (row and fill shortcuts) against the per-pixel compositor, bit
// for bit, on random pixels for every blit mode, with and without source alpha, at every
// opacity that matters. The pixel arithmetic itself is pinned by the bitmap tests.
#include "platform/lice/lice.h"
#include "platform/lice/lice_blend.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using lice_detail::Compositor;

// Alphas 0 and 255 are what the shortcuts key on, so they are common here.
LICE_pixel RandomPixel(std::mt19937& rng) {
  const unsigned alphas[] = {0, 255, 255, 1, 254, static_cast<unsigned>(rng() & 0xffu)};
  const unsigned a = alphas[rng() % 6];
  return (static_cast<LICE_pixel>(rng()) & ~0xffu) | a;
}

const int kModes[] = {
    LICE_BLIT_MODE_COPY,
    LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA,
    LICE_BLIT_MODE_ADD,
    LICE_BLIT_MODE_ADD | LICE_BLIT_USE_ALPHA,
    LICE_BLIT_MODE_DODGE,
    LICE_BLIT_MODE_DODGE | LICE_BLIT_USE_ALPHA,
    7, // unknown modes copy
    7 | LICE_BLIT_USE_ALPHA,
};

const float kOpacities[] = {0.0f, 0.25f, 0.5f, 0.9f, 0.999f, 1.0f, 2.0f};

// Every weight, for every mode: the run-time compositor reads a mode (unknown ones included)
// as the compile-time dispatch does.
TEST(LiceFastPath, PixelMatchesGeneralCompositorAtEveryWeight) {
  std::mt19937 rng(11);
  for (int mode : kModes) {
    const Compositor general(mode);
    for (int i = 0; i < 2000; ++i) {
      const LICE_pixel d = RandomPixel(rng), s = RandomPixel(rng);
      for (int w = 0; w <= 256; ++w) {
        LICE_pixel fast = 0;
        lice_detail::DispatchMode(mode, [&]<int Mode, bool UseAlpha>() {
          fast = lice_detail::CompositePixel<Mode, UseAlpha>(d, s, w);
        });
        ASSERT_EQ(fast, general(d, s, w)) << std::hex << "mode " << mode << " d " << d << " s " << s
                                          << std::dec << " weight " << w;
      }
    }
  }
}

struct Images {
  LICE_MemBitmap dest{37, 23}, src{37, 23};
};

// An opaque destination (the editor's surface) takes the blits' four-pixel path; a mixed one
// falls back pixel by pixel.
Images RandomImages(std::mt19937& rng, bool opaqueDest) {
  Images im;
  for (int i = 0; i < 37 * 23; ++i) {
    im.dest.getBits()[i] = RandomPixel(rng) | (opaqueDest ? 0xffu : 0u);
    im.src.getBits()[i] = RandomPixel(rng);
  }
  return im;
}

// Whole blits and fills, clipped at the edges, through the row shortcuts.
TEST(LiceFastPath, BlitAndFillMatchGeneralCompositor) {
  std::mt19937 rng(12);
  for (int mode : kModes) {
    const Compositor general(mode);
    for (float opacity : kOpacities) {
      const int weight = lice_detail::OpacityWeight(opacity);
      for (int trial = 0; trial < 40; ++trial) {
        Images im = RandomImages(rng, trial % 2 == 1);
        LICE_MemBitmap expected(37, 23);
        std::copy(im.dest.getBits(), im.dest.getBits() + 37 * 23, expected.getBits());
        // A blit that hangs over the right and bottom edges by 5 pixels.
        const int dx = 5, dy = 3, sx = 2, sy = 1;
        for (int y = 0; y + dy < 23 && y + sy < 23; ++y)
          for (int x = 0; x + dx < 37 && x + sx < 37; ++x) {
            LICE_pixel& p = expected.getBits()[(y + dy) * 37 + x + dx];
            p = general(p, im.src.getBits()[(y + sy) * 37 + x + sx], weight);
          }
        LICE_Blit(&im.dest, &im.src, dx, dy, sx, sy, 40, 30, opacity, mode);
        for (int i = 0; i < 37 * 23; ++i)
          ASSERT_EQ(im.dest.getBits()[i], expected.getBits()[i])
              << "blit mode " << mode << " opacity " << opacity << " pixel " << i;

        // A fill with a random colour (often fully opaque or fully transparent).
        const LICE_pixel color = RandomPixel(rng);
        for (int y = 4; y < 23; ++y)
          for (int x = 0; x < 30; ++x) {
            LICE_pixel& p = expected.getBits()[y * 37 + x];
            p = general(p, color, weight);
          }
        LICE_FillRect(&im.dest, -3, 4, 33, 40, color, opacity, mode);
        for (int i = 0; i < 37 * 23; ++i)
          ASSERT_EQ(im.dest.getBits()[i], expected.getBits()[i])
              << std::hex << "fill colour " << color << std::dec << " mode " << mode << " opacity "
              << opacity << " pixel " << i;
      }
    }
  }
}

} // namespace
