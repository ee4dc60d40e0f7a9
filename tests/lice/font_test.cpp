/*
 * Draws and measures text through a cached font and checks how faces are found, sized, placed,
 * clipped, coloured and decoded from UTF-8. Most tests get a font from MakeFont, then either
 * measure with DT_CALCRECT or draw into a bitmap and inspect its pixels. Drawn results are judged
 * by the box around the ink, the sum of alpha or single pixels, so no stored reference image is
 * needed. A native font has to be handed to SetFromNative before the cached font has a line height
 * or draws.
 */
#include "platform/lice/lice.h"
#include "tests/lice/lice_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// Returns null when the native font can't be created, so callers assert on the result before using
// it. The text is opaque white, which leaves the alpha of a drawn pixel to show glyph coverage.
std::unique_ptr<LICE_CachedFont> MakeFont(int height, int weight = 400, bool italic = false,
                                          int quality = 0, const char* face = "Verdana") {
  LICE_NativeFont* native = LICE_CreateNativeFont(height, weight, italic, 0, 0, quality, face);
  if (!native)
    return nullptr;
  auto font = std::make_unique<LICE_CachedFont>();
  font->SetFromNative(native);
  font->SetTextColor(LICE_RGBA(255, 255, 255, 255));
  return font;
}

// Width and height of a text as DT_CALCRECT reports them.
std::pair<int, int> Measure(LICE_IFont& font, const char* text, int count = -1) {
  // The rectangle starts empty and away from the origin, so the size can come only from the text
  // and a moved corner would be noticed. A 16-pixel line turns the bottom from 20 into 36.
  LICE_RECT r{10, 20, 10, 20};
  font.DrawText(nullptr, text, count, &r, DT_CALCRECT);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  return {r.right - r.left, r.bottom - r.top};
}

// stat follows symbolic links, so a link to a font file passes, while a missing path or a
// directory doesn't.
bool IsFile(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

TEST(LiceFont, FacesResolveThroughFontconfig) {
  for (const char* face : {"Verdana", "DejaVu Sans", "No Such Face Anywhere", ""}) {
    LICE_NativeFont* font = LICE_CreateNativeFont(12, 400, false, 0, 0, 0, face);
    ASSERT_NE(font, nullptr) << face;
    EXPECT_STRNE(LICE_GetNativeFontFamily(font), "") << face;
    EXPECT_TRUE(IsFile(LICE_GetNativeFontFile(font))) << face;
    // No LICE_CachedFont took this font, so it is released by hand, after its family and file
    // strings have been read.
    LICE_DestroyNativeFont(font);
  }
  // The system's stand-in for Verdana is the same face a request for it by name gives.
  LICE_NativeFont* verdana = LICE_CreateNativeFont(12, 400, false, 0, 0, 0, "Verdana");
  LICE_NativeFont* bold = LICE_CreateNativeFont(12, 700, false, 0, 0, 0, "Verdana");
  ASSERT_NE(verdana, nullptr);
  ASSERT_NE(bold, nullptr);
  // Weight must not change which family is picked: 400 and 700 have to report the same name.
  EXPECT_STREQ(LICE_GetNativeFontFamily(verdana), LICE_GetNativeFontFamily(bold));
  LICE_DestroyNativeFont(verdana);
  LICE_DestroyNativeFont(bold);

  // Heights of zero, below zero or absurdly large are refused with null, not clamped.
  for (const int height : {0, -5, 100000})
    EXPECT_EQ(LICE_CreateNativeFont(height, 400, false, 0, 0, 0, "Verdana"), nullptr) << height;
}

TEST(LiceFont, LineHeightIsTheRequestedHeight) {
  for (const int height : {2, 6, 12, 13, 24, 41})
    for (const int style : {0, 1, 2}) {
      // Style 0 is regular, 1 is bold at weight 700 and 2 is italic; none of them may alter the
      // line height.
      auto font = MakeFont(height, style == 1 ? 700 : 400, style == 2);
      ASSERT_NE(font, nullptr);
      EXPECT_EQ(font->GetLineHeight(), height) << "style " << style;
      EXPECT_EQ(Measure(*font, "Hg").second, height);
    }
}

TEST(LiceFont, CalcRectMeasuresWithoutDrawing) {
  auto font = MakeFont(16);
  ASSERT_NE(font, nullptr);
  LICE_MemBitmap bm(200, 50);
  // The rectangle is one pixel in size and the flags ask for centring, yet the corner must stay at
  // (5, 5) while right and bottom grow to fit the text.
  LICE_RECT r{5, 5, 6, 6};
  const int height = font->DrawText(&bm, "Hello", -1, &r, DT_CALCRECT | DT_CENTER | DT_VCENTER);
  EXPECT_EQ(height, 16);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.top, 5);
  EXPECT_GT(r.right - r.left, 20);
  EXPECT_EQ(r.bottom - r.top, 16);
  // A box whose left lies beyond its right means that no ink was found.
  EXPECT_GT(InkBox(bm).left, InkBox(bm).right) << "measuring drew something";

  const auto [hello, helloH] = Measure(*font, "Hello");
  EXPECT_GT(Measure(*font, "Hello, world").first, hello);
  // The count limits the text, so two characters of "Hello" measure the same as "He".
  EXPECT_EQ(Measure(*font, "Hello", 2).first, Measure(*font, "He").first);
  // Width is that of the widest line, here "Hello", and heights add up: two lines of 16 give 32.
  EXPECT_EQ(Measure(*font, "Hello\nHi").first, hello);
  EXPECT_EQ(Measure(*font, "Hello\nHi").second, 32);
  EXPECT_EQ(Measure(*font, "").first, 0);
}

TEST(LiceFont, TextIsPlacedByAlignment) {
  auto font = MakeFont(14);
  ASSERT_NE(font, nullptr);
  const LICE_RECT box{30, 20, 230, 100};
  const auto [textW, textH] = Measure(*font, "Hello");
  ASSERT_GT(textW, 0);

  // Each call uses a fresh bitmap and a fresh copy of the box, so neither old ink nor a changed
  // rectangle carries over to the next alignment.
  const auto ink = [&](unsigned flags) {
    LICE_MemBitmap bm(260, 120);
    LICE_RECT r = box;
    font->DrawText(&bm, "Hello", -1, &r, flags);
    return InkBox(bm);
  };
  const LICE_RECT topLeft = ink(DT_LEFT | DT_TOP);
  ASSERT_LT(topLeft.left, topLeft.right) << "nothing drawn";
  // The ink sits inside the first line at the top left.
  EXPECT_GE(topLeft.left, box.left);
  // Glyph outlines needn't start exactly at the pen position, hence the few pixels of slack.
  EXPECT_LE(topLeft.left, box.left + 3);
  EXPECT_GE(topLeft.top, box.top);
  EXPECT_LE(topLeft.bottom, box.top + textH);
  EXPECT_LE(topLeft.right, box.left + textW + 1);

  // Other alignments move the same ink by exactly the free space (or half of it).
  const int freeW = (box.right - box.left) - textW;
  const int freeH = (box.bottom - box.top) - textH;
  struct Case {
    unsigned flags;
    int dx, dy;
  };
  const Case cases[] = {{DT_CENTER, freeW / 2, 0},
                        {DT_RIGHT, freeW, 0},
                        {DT_VCENTER, 0, freeH / 2},
                        {DT_BOTTOM, 0, freeH},
                        {DT_CENTER | DT_VCENTER, freeW / 2, freeH / 2},
                        {DT_RIGHT | DT_BOTTOM, freeW, freeH}};
  for (const Case& c : cases) {
    const LICE_RECT got = ink(c.flags);
    // Both opposite edges must move by the same amount, which shows that the ink was shifted and
    // not cut or stretched.
    EXPECT_EQ(got.left - topLeft.left, c.dx) << c.flags;
    EXPECT_EQ(got.right - topLeft.right, c.dx) << c.flags;
    EXPECT_EQ(got.top - topLeft.top, c.dy) << c.flags;
    EXPECT_EQ(got.bottom - topLeft.bottom, c.dy) << c.flags;
  }
  const LICE_RECT bottomRight = ink(DT_RIGHT | DT_BOTTOM);
  EXPECT_LE(bottomRight.right, box.right);
  EXPECT_LE(bottomRight.bottom, box.bottom);
}

TEST(LiceFont, ClipsToTheRectangleUnlessNoClip) {
  auto font = MakeFont(20);
  ASSERT_NE(font, nullptr);
  const LICE_RECT narrow{40, 10, 60, 40};
  LICE_MemBitmap clipped(200, 60), free(200, 60);
  LICE_RECT r = narrow;
  font->DrawText(&clipped, "Wide text here", -1, &r, DT_CENTER | DT_VCENTER);
  // DrawText takes the rectangle by pointer, so it is reset before the second drawing.
  r = narrow;
  font->DrawText(&free, "Wide text here", -1, &r, DT_CENTER | DT_VCENTER | DT_NOCLIP);
  const LICE_RECT a = InkBox(clipped), b = InkBox(free);
  EXPECT_GE(a.left, narrow.left);
  EXPECT_LE(a.right, narrow.right);
  EXPECT_LT(b.left, narrow.left);
  EXPECT_GT(b.right, narrow.right);

  // Text running off the bitmap is cut, not written out of bounds.
  LICE_MemBitmap small(8, 8);
  // The last rectangle spans the whole int range; its width, INT_MAX - INT_MIN, doesn't fit in an
  // int, so placement has to cope with that.
  for (const LICE_RECT edge : {LICE_RECT{-30, -10, 10, 10}, LICE_RECT{4, 4, 400, 400},
                               LICE_RECT{INT_MIN, INT_MIN, INT_MAX, INT_MAX}}) {
    r = edge;
    font->DrawText(&small, "Overflow", -1, &r, DT_NOCLIP | DT_CENTER | DT_VCENTER);
    r = edge;
    font->DrawText(&small, "Overflow", -1, &r, DT_RIGHT | DT_BOTTOM);
  }
}

// Sum of alpha over the bitmap.
double Ink(LICE_MemBitmap& bm) {
  double sum = 0;
  for (int y = 0; y < bm.getHeight(); ++y)
    for (int x = 0; x < bm.getWidth(); ++x)
      sum += LICE_GETA(PixelAt(bm, x, y));
  return sum;
}

// DT_VCENTER keeps a single line clear of the top and bottom: a 24-pixel line in 60 rows starts at
// row 18.
LICE_MemBitmap Render(LICE_IFont& font, const char* text, unsigned flags = 0) {
  LICE_MemBitmap bm(300, 60);
  LICE_RECT r{0, 0, 300, 60};
  font.DrawText(&bm, text, -1, &r, flags | DT_VCENTER);
  return bm;
}

TEST(LiceFont, StyleAndQualityChangeTheRendering) {
  auto normal = MakeFont(24);
  auto bold = MakeFont(24, 700);
  auto mono = MakeFont(24, 400, false, 1);
  ASSERT_TRUE(normal && bold && mono);
  LICE_MemBitmap n = Render(*normal, "Heavy ink"), b = Render(*bold, "Heavy ink");
  // The factor of 1.2 asks for clearly heavier strokes, so a rounding difference can't pass as
  // bold.
  EXPECT_GT(Ink(b), 1.2 * Ink(n));

  // Without anti-aliasing every inked pixel is fully covered; with it, edges are partial.
  LICE_MemBitmap m = Render(*mono, "Round edges");
  LICE_MemBitmap aa = Render(*normal, "Round edges");
  int partialMono = 0, partialAA = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 300; ++x) {
      const unsigned am = LICE_GETA(PixelAt(m, x, y)), aaa = LICE_GETA(PixelAt(aa, x, y));
      partialMono += am > 0 && am < 255;
      partialAA += aaa > 0 && aaa < 255;
    }
  // Without this check a blank bitmap would also satisfy the zero count of partial pixels.
  EXPECT_GT(Ink(m), 0);
  EXPECT_EQ(partialMono, 0);
  EXPECT_GT(partialAA, 50);
}

TEST(LiceFont, TextColourAndItsAlpha) {
  auto font = MakeFont(24);
  ASSERT_NE(font, nullptr);
  // Only red and green are compared, because blue is 255 in both the background and the text:
  // white sums to 510 and solid blue to 0.
  const auto darkest = [](LICE_MemBitmap& bm) {
    LICE_pixel best = PixelAt(bm, 0, 0);
    for (int y = 0; y < bm.getHeight(); ++y)
      for (int x = 0; x < bm.getWidth(); ++x) {
        const LICE_pixel p = PixelAt(bm, x, y);
        if (LICE_GETR(p) + LICE_GETG(p) < LICE_GETR(best) + LICE_GETG(best))
          best = p;
      }
    return best;
  };
  const auto onWhite = [&](unsigned flags) {
    LICE_MemBitmap bm(300, 60);
    LICE_FillRect(&bm, 0, 0, 300, 60, LICE_RGBA(255, 255, 255, 255), 1.0f, LICE_BLIT_MODE_COPY);
    LICE_RECT r{0, 0, 300, 60};
    font->DrawText(&bm, "EEEE", -1, &r, flags);
    return bm;
  };

  font->SetTextColor(LICE_RGBA(0, 0, 255, 255));
  EXPECT_EQ(font->GetTextColor(), LICE_RGBA(0, 0, 255, 255));
  LICE_MemBitmap blue = onWhite(0);
  EXPECT_EQ(darkest(blue), LICE_RGBA(0, 0, 255, 255)); // solid stems carry the exact colour

  // Half-transparent blue: drawn opaque unless the text alpha is asked for.
  font->SetTextColor(LICE_RGBA(0, 0, 255, 128));
  LICE_MemBitmap opaque = onWhite(0);
  LICE_MemBitmap faint = onWhite(LICE_DT_USEFGALPHA);
  EXPECT_EQ(darkest(opaque), LICE_RGBA(0, 0, 255, 255));
  const LICE_pixel f = darkest(faint);
  // Alpha 128 over white leaves 255 - 128 = 127 of red where coverage is full; the tolerance
  // absorbs rounding.
  EXPECT_NEAR(LICE_GETR(f), 127, 2);
  EXPECT_EQ(LICE_GETB(f), 255u);
  EXPECT_EQ(LICE_GETA(f), 255u); // the white below stays opaque
}

TEST(LiceFont, Utf8IsDecodedAndBadInputSkipped) {
  auto font = MakeFont(16);
  ASSERT_NE(font, nullptr);
  const int ab = Measure(*font, "AB").first;
  EXPECT_GT(Measure(*font, "\xC3\xA9").first, 0); // é
  // The count is in bytes: 2 covers the whole character, while 1 leaves a lone lead byte that adds
  // no width.
  EXPECT_EQ(Measure(*font, "\xC3\xA9").first, Measure(*font, "\xC3\xA9", 2).first);
  EXPECT_LT(Measure(*font, "\xC3\xA9", 1).first, Measure(*font, "\xC3\xA9").first);
  // The literals are split because B is a hex digit and would otherwise be read as part of the
  // escape before it.
  const char* skipped[] = {
      "A\xFF\xFE"
      "B", // bytes that never start a character
      "A\xC3"
      "B", // a lead byte without its continuation
      "A\xC0\x81"
      "B", // an overlong encoding
      "A\xED\xA0\x80"
      "B", // a surrogate
      "A\xF4\x8F\xBF\xBD"
      "B", // a valid character no face has
      "A\x80\x80"
      "B", // stray continuation bytes
  };
  for (const char* text : skipped) {
    // Equal width shows that skipped input takes no space and gets no replacement glyph.
    EXPECT_EQ(Measure(*font, text).first, ab) << text;
    LICE_MemBitmap bm = Render(*font, text);
    EXPECT_GT(Ink(bm), 0);
  }
  EXPECT_EQ(Measure(*font, "AB\xE2\x82").first, ab); // truncated at the end
}

TEST(LiceFont, WithoutAFaceNothingIsDrawn) {
  LICE_CachedFont empty;
  LICE_MemBitmap bm(10, 10);
  LICE_RECT r{0, 0, 10, 10};
  EXPECT_EQ(empty.GetLineHeight(), 0);
  EXPECT_EQ(empty.DrawText(&bm, "x", -1, &r, 0), 0);
  EXPECT_EQ(empty.DrawText(&bm, "x", -1, &r, DT_CALCRECT), 0);

  auto font = MakeFont(12);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->DrawText(&bm, nullptr, -1, &r, 0), 0);
  EXPECT_EQ(font->DrawText(&bm, "x", -1, nullptr, 0), 0);
  // A null bitmap isn't an error, unlike null text or a null rectangle: the height is still
  // returned.
  EXPECT_GT(font->DrawText(nullptr, "x", -1, &r, 0), 0); // laid out, nowhere to draw

  // Replacing the native font takes the new face's metrics.
  font->SetFromNative(LICE_CreateNativeFont(30, 400, false, 0, 0, 0, "Verdana"));
  EXPECT_EQ(font->GetLineHeight(), 30);
  // Setting null detaches the face, which leaves the font in the same state as the empty one
  // above.
  font->SetFromNative(nullptr);
  EXPECT_EQ(font->GetLineHeight(), 0);
}

} // namespace
