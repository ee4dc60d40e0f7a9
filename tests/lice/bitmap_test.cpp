/*
 * Checks pixel layout, allocation, blending, clipping and circle filling of the LICE drawing calls
 * on bitmaps small enough to compare pixel by pixel. Blending is held against worked-out
 * constants, rectangles against a per-pixel reference computed in 64-bit arithmetic, and circles
 * against symmetry and area. Most tests draw into a new bitmap and read it back, taking 0 to mean
 * untouched; that rests on new bitmaps being transparent black, which has a test of its own. The
 * tests share only constants and helpers, so they can run in any order.
 */
#include "platform/lice/lice.h"
#include "tests/lice/lice_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace {

TEST(LicePixel, BytesLieInMemoryAsARGB) {
  const LICE_pixel p = LICE_RGBA(0x11, 0x22, 0x33, 0x44);
  unsigned char bytes[4];
  std::memcpy(bytes, &p, 4);
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[1], 0x11);
  EXPECT_EQ(bytes[2], 0x22);
  EXPECT_EQ(bytes[3], 0x33);
  // Alpha sits in the lowest byte and blue in the highest, so the value is 0x33221144. Together
  // with the byte order checked above, this holds on a little-endian machine only.
  EXPECT_EQ(p, 0x44u | 0x11u << 8 | 0x22u << 16 | 0x33u << 24);
  EXPECT_EQ(LICE_GETR(p), 0x11u);
  EXPECT_EQ(LICE_GETG(p), 0x22u);
  EXPECT_EQ(LICE_GETB(p), 0x33u);
  EXPECT_EQ(LICE_GETA(p), 0x44u);
}

TEST(LiceBitmap, NewAndResizedBitmapsAreTransparentBlack) {
  LICE_SysBitmap sys(7, 3);
  ASSERT_EQ(sys.getWidth(), 7);
  ASSERT_EQ(sys.getHeight(), 3);
  // Rows may be longer than the width, so pixels have to be addressed through the row span.
  ASSERT_GE(sys.getRowSpan(), 7);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(PixelAt(sys, x, y), 0u);

  // Gives the resize something to clear: the new 4x5 bitmap needs 20 pixels and would fit into the
  // old 21, so reused memory would show this colour.
  LICE_FillRect(&sys, 0, 0, 7, 3, LICE_RGBA(1, 2, 3, 255), 1.0f, LICE_BLIT_MODE_COPY);
  ASSERT_TRUE(sys.resize(4, 5));
  EXPECT_EQ(sys.getWidth(), 4);
  EXPECT_EQ(sys.getHeight(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(sys, x, y), 0u);

  LICE_MemBitmap empty;
  EXPECT_EQ(empty.getWidth(), 0);
  EXPECT_EQ(empty.getHeight(), 0);
  EXPECT_EQ(empty.getBits(), nullptr);
  // A negative size counts as empty, not as an error, so the call succeeds and leaves no pixels.
  EXPECT_TRUE(empty.resize(-3, 10));
  EXPECT_EQ(empty.getWidth(), 0);
  EXPECT_EQ(empty.getBits(), nullptr);

  // An impossible size is refused and the bitmap keeps what it had.
  LICE_MemBitmap keep(2, 2);
  // 2^40 pixels. In 32-bit arithmetic the product would wrap to 0 and pass for an empty bitmap.
  EXPECT_FALSE(keep.resize(1 << 20, 1 << 20));
  EXPECT_EQ(keep.getWidth(), 2);
  EXPECT_NE(keep.getBits(), nullptr);
}

// ---------------------------------------------------------------------------------------
// Compositing on single pixels, through both the blit and the fill paths.

struct BlendCase {
  const char* name;
  LICE_pixel dest, src;
  float opacity;
  // A blend mode, optionally combined with LICE_BLIT_USE_ALPHA, which weighs the source by its own
  // alpha on top of the opacity.
  int mode;
  LICE_pixel expected;
};

void ExpectNear(LICE_pixel got, LICE_pixel want, const char* name, const char* path) {
  // Allows one step of rounding per channel. The smaller value is subtracted from the larger
  // because an unsigned difference would otherwise wrap.
  const auto close = [](unsigned a, unsigned b) { return (a > b ? a - b : b - a) <= 1; };
  EXPECT_TRUE(close(LICE_GETR(got), LICE_GETR(want)) && close(LICE_GETG(got), LICE_GETG(want)) &&
              close(LICE_GETB(got), LICE_GETB(want)) && close(LICE_GETA(got), LICE_GETA(want)))
      << name << " via " << path << ": got (" << LICE_GETR(got) << "," << LICE_GETG(got) << ","
      << LICE_GETB(got) << "," << LICE_GETA(got) << ") want (" << LICE_GETR(want) << ","
      << LICE_GETG(want) << "," << LICE_GETB(want) << "," << LICE_GETA(want) << ")";
}

TEST(LiceBlend, ModesOnKnownPixels) {
  constexpr int kOver = LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA;
  constexpr int kAddA = LICE_BLIT_MODE_ADD | LICE_BLIT_USE_ALPHA;
  constexpr int kDodgeA = LICE_BLIT_MODE_DODGE | LICE_BLIT_USE_ALPHA;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Translucent over translucent, worked through: alpha is 1 - (127/255)^2 = 0.752, or 192; the
  // source's share of it is 0.502 / 0.752 = 0.667, giving red 170 and leaving blue 85. Dodge of
  // 100 by 128 is 100 * 255 / 127 = 201, and at half opacity the mean of 100 and 201, or 150.
  // Clobber at a quarter opacity keeps three quarters of the destination: 200 becomes 150 and
  // alpha 255 becomes 191.
  const BlendCase cases[] = {
      // Source over: half-transparent red-orange on opaque blue stays opaque.
      {"over partial alpha", LICE_RGBA(0, 0, 200, 255), LICE_RGBA(200, 100, 0, 128), 1.0f, kOver,
       LICE_RGBA(100, 50, 100, 255)},
      {"over opacity", LICE_RGBA(0, 0, 255, 255), LICE_RGBA(255, 0, 0, 255), 0.5f, kOver,
       LICE_RGBA(128, 0, 127, 255)},
      {"over alpha times opacity", LICE_RGBA(0, 0, 0, 255), LICE_RGBA(255, 255, 255, 128), 0.5f,
       kOver, LICE_RGBA(64, 64, 64, 255)},
      // Onto a transparent pixel the straight colour survives, not darkened.
      {"over transparent dest", LICE_RGBA(0, 0, 0, 0), LICE_RGBA(200, 100, 0, 128), 1.0f, kOver,
       LICE_RGBA(200, 100, 0, 128)},
      // a = 128/255 over b = 128/255: alpha 1 - (1-a)(1-b), colours weighted by what shows.
      {"over translucent dest", LICE_RGBA(0, 0, 255, 128), LICE_RGBA(255, 0, 0, 128), 1.0f, kOver,
       LICE_RGBA(170, 0, 85, 192)},
      {"over invisible source", LICE_RGBA(9, 8, 7, 255), LICE_RGBA(255, 255, 255, 0), 1.0f, kOver,
       LICE_RGBA(9, 8, 7, 255)},
      // Clobber: the source replaces all four channels, its alpha included.
      {"clobber", LICE_RGBA(200, 200, 200, 255), LICE_RGBA(10, 20, 30, 0), 1.0f,
       LICE_BLIT_MODE_COPY, LICE_RGBA(10, 20, 30, 0)},
      {"clobber opacity", LICE_RGBA(200, 200, 200, 255), LICE_RGBA(0, 0, 0, 0), 0.25f,
       LICE_BLIT_MODE_COPY, LICE_RGBA(150, 150, 150, 191)},
      // Add clamps per channel.
      {"add clamps", LICE_RGBA(200, 100, 0, 255), LICE_RGBA(100, 100, 100, 255), 1.0f,
       LICE_BLIT_MODE_ADD, LICE_RGBA(255, 200, 100, 255)},
      {"add weighted by alpha", LICE_RGBA(200, 100, 0, 255), LICE_RGBA(100, 100, 100, 128), 1.0f,
       kAddA, LICE_RGBA(250, 150, 50, 255)},
      {"add weighted by opacity", LICE_RGBA(0, 0, 0, 255), LICE_RGBA(100, 200, 40, 255), 0.5f,
       kAddA, LICE_RGBA(50, 100, 20, 255)},
      {"add ignores alpha without flag", LICE_RGBA(200, 100, 0, 255), LICE_RGBA(100, 100, 100, 0),
       1.0f, LICE_BLIT_MODE_ADD, LICE_RGBA(255, 200, 100, 255)},
      {"add with invisible source", LICE_RGBA(200, 100, 0, 255), LICE_RGBA(100, 100, 100, 0), 1.0f,
       kAddA, LICE_RGBA(200, 100, 0, 255)},
      // Dodge: dest / (1 - src); black stays black, white source saturates.
      {"dodge", LICE_RGBA(100, 100, 100, 255), LICE_RGBA(128, 0, 255, 255), 1.0f, kDodgeA,
       LICE_RGBA(201, 100, 255, 255)},
      {"dodge opacity", LICE_RGBA(100, 100, 100, 255), LICE_RGBA(128, 0, 255, 255), 0.5f, kDodgeA,
       LICE_RGBA(150, 100, 178, 255)},
      {"dodge black dest", LICE_RGBA(0, 0, 0, 255), LICE_RGBA(200, 255, 10, 255), 1.0f, kDodgeA,
       LICE_RGBA(0, 0, 0, 255)},
      {"dodge clamps", LICE_RGBA(200, 10, 0, 255), LICE_RGBA(200, 250, 0, 255), 1.0f,
       LICE_BLIT_MODE_DODGE, LICE_RGBA(255, 255, 0, 255)},
      // Nothing happens at zero or undefined opacity.
      {"zero opacity", LICE_RGBA(1, 2, 3, 4), LICE_RGBA(255, 255, 255, 255), 0.0f,
       LICE_BLIT_MODE_COPY, LICE_RGBA(1, 2, 3, 4)},
      {"nan opacity", LICE_RGBA(1, 2, 3, 4), LICE_RGBA(255, 255, 255, 255), nan, LICE_BLIT_MODE_ADD,
       LICE_RGBA(1, 2, 3, 4)},
      {"opacity above one", LICE_RGBA(0, 0, 0, 255), LICE_RGBA(10, 20, 30, 255), 7.0f, kOver,
       LICE_RGBA(10, 20, 30, 255)},
  };
  for (const BlendCase& c : cases) {
    // With a single pixel, index 0 is right whatever the row span.
    LICE_MemBitmap dest(1, 1), src(1, 1);
    src.getBits()[0] = c.src;
    dest.getBits()[0] = c.dest;
    LICE_Blit(&dest, &src, 0, 0, 0, 0, 1, 1, c.opacity, c.mode);
    ExpectNear(dest.getBits()[0], c.expected, c.name, "blit");

    // The blit has changed the destination, so it is put back first. Filling with a colour must
    // then give the same result as blitting a pixel of that colour.
    dest.getBits()[0] = c.dest;
    LICE_FillRect(&dest, 0, 0, 1, 1, c.src, c.opacity, c.mode);
    ExpectNear(dest.getBits()[0], c.expected, c.name, "fill");
  }
}

// ---------------------------------------------------------------------------------------
// Clipping, checked against a per-pixel reference of which pixels a rectangle covers.

LICE_pixel SourceValue(long long x, long long y) {
  // Encodes the position in red and green, so a pixel copied from the wrong place shows. The + 1
  // and the full alpha keep each value different from the 0 of an untouched pixel.
  return LICE_RGBA(static_cast<unsigned>(x + 1), static_cast<unsigned>(y + 1), 7, 255);
}

struct BlitRect {
  // The destination corner, the source corner and one size for both; the sizes may be zero or
  // negative.
  int dstx, dsty, srcx, srcy, w, h;
};

TEST(LiceClip, BlitCopiesExactlyTheOverlap) {
  constexpr int kSrcW = 4, kSrcH = 3, kDstW = 6, kDstH = 5;
  LICE_MemBitmap src(kSrcW, kSrcH);
  for (int y = 0; y < kSrcH; ++y)
    for (int x = 0; x < kSrcW; ++x)
      src.getBits()[y * src.getRowSpan() + x] = SourceValue(x, y);

  // The extreme rows provoke overflow in corner plus size. A source rectangle that starts at
  // INT_MIN with size INT_MAX ends at -1, just short of the source, so nothing may be copied.
  const BlitRect cases[] = {
      {1, 1, 0, 0, 4, 3},
      {-2, -1, 0, 0, 4, 3},           // destination partly off the top left
      {4, 3, 0, 0, 4, 3},             // off the bottom right
      {1, 1, -2, -1, 4, 3},           // source rectangle starts outside the source
      {0, 0, 2, 1, 100, 100},         // source rectangle runs past the source
      {0, 0, 0, 0, INT_MAX, INT_MAX}, // huge sizes
      {INT_MIN, INT_MIN, 0, 0, 4, 3}, // wholly outside, extreme coordinates
      {INT_MAX, 0, 0, 0, INT_MAX, 3}, // offset plus size overflows int
      {2, 2, INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {0, 0, -10, -10, 5, 5}, // source wholly outside the source
      {1, 1, 0, 0, 0, 3},     // empty
      {1, 1, 0, 0, -4, -3},   // negative sizes
      {7, 0, 0, 0, 4, 3},     // wholly right of the destination
  };
  for (const BlitRect& c : cases) {
    LICE_MemBitmap dest(kDstW, kDstH);
    LICE_Blit(&dest, &src, c.dstx, c.dsty, c.srcx, c.srcy, c.w, c.h, 1.0f, LICE_BLIT_MODE_COPY);
    for (int y = 0; y < kDstH; ++y)
      for (int x = 0; x < kDstW; ++x) {
        // Maps a destination pixel back to its source pixel. For the row {1, 1, -2, -1, 4, 3},
        // pixel (3, 2) comes from source (0, 0), and pixels left of or above it stay untouched.
        // Widening before the subtraction keeps INT_MIN and INT_MAX from overflowing.
        const long long sx = static_cast<long long>(x) - c.dstx + c.srcx;
        const long long sy = static_cast<long long>(y) - c.dsty + c.srcy;
        // A pixel is copied only if it lies both in the source bitmap and in the requested
        // rectangle. A zero or negative size makes the second range empty.
        const bool inside = sx >= 0 && sx < kSrcW && sy >= 0 && sy < kSrcH && sx >= c.srcx &&
                            sx < static_cast<long long>(c.srcx) + c.w && sy >= c.srcy &&
                            sy < static_cast<long long>(c.srcy) + c.h;
        EXPECT_EQ(PixelAt(dest, x, y), inside ? SourceValue(sx, sy) : 0u)
            << "blit " << c.dstx << "," << c.dsty << " from " << c.srcx << "," << c.srcy << " "
            << c.w << "x" << c.h << " at pixel " << x << "," << y;
      }
  }
}

TEST(LiceClip, FillCoversExactlyTheOverlap) {
  struct Rect {
    int x, y, w, h;
  };
  // {-3, -3, 5, 5} leaves the 2x2 corner at the top left, and {4, 2, 100, 100} the lower two
  // pixels of the last column. The row starting at INT_MIN ends at -1 and covers nothing.
  const Rect cases[] = {{1, 1, 2, 2},
                        {-3, -3, 5, 5},
                        {4, 2, 100, 100},
                        {INT_MIN, 0, INT_MAX, 3},
                        {0, 0, INT_MAX, INT_MAX},
                        {INT_MAX, INT_MAX, 10, 10},
                        {2, 2, 0, 5},
                        {2, 2, -1, -1},
                        {-10, 0, 5, 5}};
  const LICE_pixel color = LICE_RGBA(9, 9, 9, 255);
  for (const Rect& c : cases) {
    LICE_MemBitmap dest(5, 4);
    LICE_FillRect(&dest, c.x, c.y, c.w, c.h, color, 1.0f, LICE_BLIT_MODE_COPY);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // The sum is widened because corner plus size can exceed an int; the plain comparisons
        // with the corner cannot overflow.
        const bool inside = x >= c.x && x < static_cast<long long>(c.x) + c.w && y >= c.y &&
                            y < static_cast<long long>(c.y) + c.h;
        EXPECT_EQ(PixelAt(dest, x, y), inside ? color : 0u)
            << c.x << "," << c.y << " " << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

// A bitmap whose rows are longer than its width, with guard values in the padding.
class PaddedBitmap : public LICE_IBitmap {
public:
  // Differs from 0 and from the colours drawn in these tests, so a stray write into the padding is
  // noticed.
  static constexpr LICE_pixel kGuard = 0xdeadbeef;
  // Everything starts as guard and only the visible part is cleared: a 4x3 bitmap has 7 * 3 = 21
  // pixels, of which 12 are visible and 9 are guards.
  PaddedBitmap(int w, int h) : mW(w), mH(h), mPixels(static_cast<size_t>((w + 3) * h), kGuard) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        mPixels[y * (w + 3) + x] = 0;
  }
  LICE_pixel* getBits() override { return mPixels.data(); }
  int getWidth() const override { return mW; }
  int getHeight() const override { return mH; }
  int getRowSpan() const override { return mW + 3; }
  // Refuses any new size, which keeps the padded layout fixed for the whole test.
  bool resize(int, int) override { return false; }
  bool PaddingIntact() const {
    // Looks only at the three extra columns of each row; the visible pixels may hold anything.
    for (int y = 0; y < mH; ++y)
      for (int x = mW; x < mW + 3; ++x)
        if (mPixels[y * (mW + 3) + x] != kGuard)
          return false;
    return true;
  }

private:
  int mW, mH;
  std::vector<LICE_pixel> mPixels;
};

TEST(LiceClip, RowSpanIsHonoured) {
  PaddedBitmap padded(4, 3);
  // Reaches past the bitmap on all sides, as does the circle of radius 50 below, so both have to
  // stop at the width and not at the row span.
  LICE_FillRect(&padded, -5, -5, 100, 100, LICE_RGBA(1, 2, 3, 255), 1.0f, LICE_BLIT_MODE_COPY);
  LICE_FillCircle(&padded, 2, 1, 50, LICE_RGBA(3, 2, 1, 255), 0.5f, LICE_BLIT_MODE_ADD, true);
  EXPECT_TRUE(padded.PaddingIntact());

  LICE_MemBitmap dest(4, 3);
  // The two bitmaps are compared through their own row spans. A blit that stepped through the
  // source by its width would bring in guard values.
  LICE_Blit(&dest, &padded, 0, 0, 0, 0, 4, 3, 1.0f, LICE_BLIT_MODE_COPY);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(PixelAt(dest, x, y), PixelAt(padded, x, y));

  // Starts one pixel left of the bitmap. Without clipping, column -1 of row 1 would be index 6,
  // the last guard of row 0.
  LICE_Blit(&padded, &dest, -1, 0, 0, 0, 10, 10, 1.0f, LICE_BLIT_MODE_COPY);
  EXPECT_TRUE(padded.PaddingIntact());
}

TEST(LiceClip, BlitOntoItselfReadsTheOriginalPixels) {
  LICE_MemBitmap row(5, 1);
  for (int x = 0; x < 5; ++x)
    row.getBits()[x] = SourceValue(x, 0);
  // Shifts the row right by one within the same memory. A plain copy from left to right would
  // overwrite each pixel before reading it and spread the first value over the whole row.
  LICE_Blit(&row, &row, 1, 0, 0, 0, 4, 1, 1.0f, LICE_BLIT_MODE_COPY);
  const LICE_pixel expected[] = {SourceValue(0, 0), SourceValue(0, 0), SourceValue(1, 0),
                                 SourceValue(2, 0), SourceValue(3, 0)};
  for (int x = 0; x < 5; ++x)
    EXPECT_EQ(row.getBits()[x], expected[x]) << x;
}

TEST(LiceClip, NullAndEmptyBitmapsAreIgnored) {
  LICE_MemBitmap empty, one(1, 1);
  LICE_Blit(nullptr, &one, 0, 0, 0, 0, 1, 1, 1.0f, 0);
  LICE_Blit(&one, nullptr, 0, 0, 0, 0, 1, 1, 1.0f, 0);
  LICE_Blit(&one, &empty, 0, 0, 0, 0, 1, 1, 1.0f, 0);
  LICE_Blit(&empty, &one, 0, 0, 0, 0, 1, 1, 1.0f, 0);
  LICE_FillRect(&empty, 0, 0, 5, 5, LICE_RGBA(1, 1, 1, 255), 1.0f, 0);
  LICE_FillCircle(&empty, 0, 0, 5, LICE_RGBA(1, 1, 1, 255), 1.0f, 0, true);
  LICE_FillRect(nullptr, 0, 0, 5, 5, LICE_RGBA(1, 1, 1, 255), 1.0f, 0);
  LICE_FillCircle(nullptr, 0, 0, 5, LICE_RGBA(1, 1, 1, 255), 1.0f, 0, false);
  // The calls above must return without touching memory. The one bitmap that has a pixel was also
  // the target of blits from a null and an empty source, and must be unchanged.
  EXPECT_EQ(one.getBits()[0], 0u);
}

// ---------------------------------------------------------------------------------------
// Circles

constexpr int kCircleSide = 21;
constexpr LICE_pixel kWhite = LICE_RGBA(255, 255, 255, 255);

// White at full opacity over a transparent bitmap, so the alpha of each pixel afterwards is the
// coverage the circle gave it; Alpha and Area build on that.
LICE_MemBitmap Circle(float cx, float cy, float r, bool aa) {
  LICE_MemBitmap bm(kCircleSide, kCircleSide);
  LICE_FillCircle(&bm, cx, cy, r, kWhite, 1.0f, LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA, aa);
  return bm;
}

unsigned Alpha(LICE_MemBitmap& bm, int x, int y) {
  return LICE_GETA(PixelAt(bm, x, y));
}

// The covered area in pixels: a full pixel adds 1, and an edge pixel with alpha 128 about 0.5.
double Area(LICE_MemBitmap& bm) {
  double sum = 0;
  for (int y = 0; y < bm.getHeight(); ++y)
    for (int x = 0; x < bm.getWidth(); ++x)
      sum += Alpha(bm, x, y) / 255.0;
  return sum;
}

TEST(LiceCircle, AClipRectangleLimitsThePaintedPixels) {
  LICE_MemBitmap bm(kCircleSide, kCircleSide);
  // Right and bottom are one past the last pixel, so this keeps columns 10 to 20.
  const LICE_RECT clip{10, 0, 21, 21}; // the right half only
  LICE_FillCircle(&bm, 10, 10, 5, kWhite, 1.0f, LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA, true,
                  &clip);
  // Columns 9 and 6 are both inside the circle, so only the clip can leave them empty; column 10
  // is the first one painted.
  EXPECT_EQ(Alpha(bm, 9, 10), 0u);
  EXPECT_EQ(Alpha(bm, 6, 10), 0u);
  EXPECT_EQ(Alpha(bm, 10, 10), 255u);
  EXPECT_EQ(Alpha(bm, 14, 10), 255u);
  const LICE_RECT outside{-30, -30, -10, -10};
  LICE_MemBitmap none(kCircleSide, kCircleSide);
  LICE_FillCircle(&none, 10, 10, 5, kWhite, 1.0f, 0, false, &outside);
  EXPECT_EQ(Area(none), 0.0);
}

TEST(LiceCircle, WithoutAntiAliasingPixelsAreInOrOut) {
  LICE_MemBitmap bm = Circle(10, 10, 5, false);
  EXPECT_EQ(Alpha(bm, 10, 10), 255u);
  // Pixel centres lie on whole coordinates, so this one is at distance 5, equal to the radius, and
  // counts as inside.
  EXPECT_EQ(Alpha(bm, 15, 10), 255u); // centre exactly on the edge
  EXPECT_EQ(Alpha(bm, 10, 5), 255u);
  EXPECT_EQ(Alpha(bm, 16, 10), 0u);
  // Its distance from the centre is the root of 32, about 5.66, which is more than 5.
  EXPECT_EQ(Alpha(bm, 14, 14), 0u); // corner of the bounding square
  for (int y = 0; y < kCircleSide; ++y)
    for (int x = 0; x < kCircleSide; ++x) {
      const unsigned a = Alpha(bm, x, y);
      EXPECT_TRUE(a == 0 || a == 255) << x << "," << y;
      // The circle is centred on the middle pixel of a 21-pixel side, so turning it by half a
      // circle maps x to 20 - x and y to 20 - y.
      EXPECT_EQ(a, Alpha(bm, 20 - x, 20 - y)) << "not symmetric at " << x << "," << y;
    }
  // The ideal area is 78.5, and 81 pixel centres lie within distance 5. The 6 percent allowed,
  // about 4.7 pixels, leaves room for such counting error.
  EXPECT_NEAR(Area(bm), std::numbers::pi * 25, 0.06 * std::numbers::pi * 25);
}

TEST(LiceCircle, AntiAliasingCoversTheEdgePartly) {
  LICE_MemBitmap bm = Circle(10, 10, 5, true);
  EXPECT_EQ(Alpha(bm, 10, 10), 255u);
  EXPECT_EQ(Alpha(bm, 13, 10), 255u);
  // The circle's edge passes through the centre of this pixel, so about half of it is covered. The
  // wide band leaves the exact way of computing coverage open.
  EXPECT_GT(Alpha(bm, 15, 10), 64u); // the edge runs through this pixel
  EXPECT_LT(Alpha(bm, 15, 10), 192u);
  EXPECT_EQ(Alpha(bm, 17, 10), 0u);
  EXPECT_EQ(Alpha(bm, 0, 0), 0u);
  int partial = 0;
  for (int y = 0; y < kCircleSide; ++y)
    for (int x = 0; x < kCircleSide; ++x) {
      const unsigned a = Alpha(bm, x, y);
      partial += a > 0 && a < 255;
      EXPECT_EQ(a, Alpha(bm, 20 - x, 20 - y)) << "not symmetric at " << x << "," << y;
    }
  // A circle drawn with hard edges would have no partly covered pixels at all.
  EXPECT_GT(partial, 16);
  // Partial coverage follows the true area closely, so the limit is tighter than without
  // anti-aliasing: about 1.6 pixels.
  EXPECT_NEAR(Area(bm), std::numbers::pi * 25, 0.02 * std::numbers::pi * 25);

  // A centre between pixels spreads evenly to both sides.
  LICE_MemBitmap half = Circle(10.5f, 10, 3, true);
  // The mirror axis is at 10.5, which pairs column 10 with 11, 9 with 12 and so on. The last pair
  // lies beyond the radius of 3.
  for (int dx = 0; dx < 5; ++dx)
    EXPECT_EQ(Alpha(half, 10 - dx, 10), Alpha(half, 11 + dx, 10)) << dx;
}

TEST(LiceCircle, DegenerateAndHugeCircles) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A radius that is zero, negative, undefined or infinite draws nothing.
  for (const float r : {0.0f, -3.0f, nan, inf}) {
    LICE_MemBitmap bm = Circle(10, 10, r, true);
    EXPECT_EQ(Area(bm), 0.0) << r;
  }
  // The first two centres are finite but far beyond the range of int, where converting a float to
  // an integer is undefined, so they must be ruled out before any conversion.
  for (const float c : {1e30f, -1e30f, nan}) {
    LICE_MemBitmap bm = Circle(c, 10, 5, false);
    EXPECT_EQ(Area(bm), 0.0) << c;
  }
  // Unlike an infinite radius, a huge finite one is a valid circle and covers all 441 pixels.
  LICE_MemBitmap all = Circle(10, 10, 1e30f, false);
  EXPECT_EQ(Area(all), kCircleSide * kCircleSide);

  // Half opacity halves the coverage of a filled pixel.
  LICE_MemBitmap faint(3, 3);
  LICE_FillCircle(&faint, 1, 1, 1, kWhite, 0.5f, LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA, false);
  // Half of 255 is 127.5, so both 127 and 128 are accepted.
  EXPECT_NEAR(LICE_GETA(PixelAt(faint, 1, 1)), 128, 1);
}

} // namespace
