/*
 * Checks the small building blocks of the graphics layer without an editor: rectangle arithmetic,
 * frame sizes of bitmap strips, the byte order of a pixel, the item list of a popup menu, and the
 * reading of typed numbers. Most tests build values on the spot and compare results worked out by
 * hand, so they need no fixture and no order. The locale test is the exception, because it
 * switches a setting of the whole process and has to put it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/IGraphics.h"
#include "graphics/IGraphicsStructs.h"
#include "graphics/IPopupMenu.h"
#include "tests/support/ScopedEnv.h"

namespace {

// Touching rectangles are not treated alike on all sides: one that starts on the right or bottom
// edge counts as intersecting, one that ends on the left edge does not.
TEST(IRECTTest, IntersectsCountsRightAndBottomEdgesAsTouching) {
  struct Case {
    IRECT a, b;
    bool intersects;
  };
  const IRECT base(10, 10, 20, 20);
  const std::vector<Case> cases = {
      {base, IRECT(15, 15, 30, 30), true},
      {base, IRECT(20, 10, 30, 20), true},  // b starts on a's right edge
      {base, IRECT(0, 20, 10, 30), false},  // b ends on a's left edge: a.L < b.R fails
      {base, IRECT(10, 20, 20, 30), true},  // b starts on a's bottom edge
      {base, IRECT(21, 10, 30, 20), false}, // a gap of one pixel
      {base, IRECT(), false},               // empty never intersects
      {IRECT(), IRECT(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Intersects(&c.b), c.intersects)
        << c.b.L << "," << c.b.T << "," << c.b.R << "," << c.b.B;
  }
}

TEST(IRECTTest, IntersectUnionAndContains) {
  const IRECT a(10, 10, 20, 20), b(15, 5, 30, 18), far(50, 50, 60, 60), empty;
  // Takes the larger left and top and the smaller right and bottom: max(10,15), max(10,5),
  // min(20,30), min(20,18).
  EXPECT_EQ(a.Intersect(&b), IRECT(15, 10, 20, 18));
  EXPECT_TRUE(a.Intersect(&far).Empty());
  EXPECT_EQ(a.Union(&b), IRECT(10, 5, 30, 20));
  // An empty operand is left out. Were its zeros merged in, the union would stretch to the origin
  // and give (0,0,20,20).
  EXPECT_EQ(empty.Union(&a), a);
  EXPECT_EQ(a.Union(&empty), a);

  EXPECT_TRUE(a.Contains(10, 10));
  EXPECT_FALSE(a.Contains(20, 15)); // right edge is outside
  EXPECT_FALSE(a.Contains(15, 20)); // bottom edge is outside
  EXPECT_FALSE(empty.Contains(0, 0));
  // Only all-zero is empty; a zero-size rectangle elsewhere is not.
  EXPECT_FALSE(IRECT(5, 5, 5, 5).Empty());
}

TEST(IBitmapTest, FrameSizeDividesAlongTheFrames) {
  // The last argument tells whether the frames lie side by side. Stacked, 10100 / 101 gives a
  // height of 100 and the width stays; side by side, 90 / 3 gives a width of 30 and the height
  // stays.
  EXPECT_EQ(IBitmap(nullptr, 40, 10100, 101, false).FrameHeight(), 100);
  EXPECT_EQ(IBitmap(nullptr, 40, 10100, 101, false).FrameWidth(), 40);
  EXPECT_EQ(IBitmap(nullptr, 90, 20, 3, true).FrameWidth(), 30);
  EXPECT_EQ(IBitmap(nullptr, 90, 20, 3, true).FrameHeight(), 20);
  EXPECT_EQ(IBitmap(nullptr, 10, 25, 2, false).FrameHeight(), 12); // integer division
  EXPECT_EQ(IBitmap(nullptr, 10, 25, 0, false).FrameHeight(), 25); // no frames: whole strip
}

TEST(IColorTest, PixelBytesAreARGBInMemory) {
  const uint32_t px = IColor(0x11, 0x22, 0x33, 0x44).ToPixel();
  // Looks at the bytes in memory instead of shifting the integer, so the check means the same on
  // machines of either byte order.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&px);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[1], 0x22);
  EXPECT_EQ(bytes[2], 0x33);
  EXPECT_EQ(bytes[3], 0x44);
}

std::vector<std::string> Texts(const IPopupMenu& m) {
  std::vector<std::string> out;
  for (int i = 0; i < m.GetNItems(); ++i)
    out.push_back(m.GetItemText(i));
  return out;
}

TEST(IPopupMenuTest, InsertionClampsTheIndex) {
  IPopupMenu m;
  m.AddItem("a");
  m.AddItem("b");
  m.AddItem("c", 0);
  EXPECT_EQ(Texts(m), (std::vector<std::string>{"c", "a", "b"}));
  IPopupMenuItem* sep = m.AddSeparator(7); // beyond the end appends
  EXPECT_EQ(m.GetItem(3), sep);
  EXPECT_TRUE(sep->GetIsSeparator());
  // Only -1 asks for appending; other negative indices put the item in front.
  m.AddItem("first", -5); // a negative index other than -1 counts as 0
  EXPECT_EQ(std::string(m.GetItemText(0)), "first");
  m.AddItem(static_cast<const char*>(nullptr));
  // The null text was appended as the sixth item, after "first", "c", "a", "b" and the separator,
  // and reads back as an empty string, not as null.
  EXPECT_EQ(std::string(m.GetItemText(5)), "");

  IPopupMenu sub;
  IPopupMenuItem* withSub = m.AddItem("sub", &sub);
  EXPECT_EQ(withSub->GetSubmenu(), &sub);
  EXPECT_EQ(withSub->GetFlags(), 0);
  EXPECT_EQ(m.GetChosenItemIdx(), -1);
  EXPECT_EQ(m.GetPrefix(), 0);
}

TEST(IPopupMenuTest, CheckMarksAndBadIndices) {
  IPopupMenu m;
  m.AddItem("a", -1, IPopupMenuItem::kChecked);
  m.AddItem("b", -1, IPopupMenuItem::kDisabled);
  m.AddItem("c");
  // Moves the mark to one item: item 0 loses its own, while item 1 gains one and keeps its
  // disabled flag.
  m.CheckItemAlone(1);
  EXPECT_EQ(m.GetItem(0)->GetFlags(), 0);
  EXPECT_EQ(m.GetItem(1)->GetFlags(), IPopupMenuItem::kDisabled | IPopupMenuItem::kChecked);
  EXPECT_FALSE(m.GetItem(2)->GetChecked());
  // No item has the index -1, so this clears every mark.
  m.CheckItemAlone(-1);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(m.GetItem(i)->GetChecked());

  EXPECT_TRUE(m.CheckItem(2, true));
  EXPECT_TRUE(m.GetItem(2)->GetChecked());
  EXPECT_FALSE(m.CheckItem(3, true));
  EXPECT_EQ(m.GetItem(3), nullptr);
  EXPECT_EQ(m.GetItem(-1), nullptr);
}

// A k acts as the decimal point and multiplies by 1000: "1k5" is read as 1.5 and gives 1500. Text
// without a number, and numbers too large for a double, give 0.
TEST(ParseEntryNumberTest, Table) {
  struct Case {
    const char* text;
    double value;
  };
  const std::vector<Case> cases = {
      {"2k", 2000.0},
      {"1k5", 1500.0},
      {"1.5K", 1500.0},
      {"-3.5", -3.5},
      {"  +4", 4.0},
      {"12abc", 12.0},
      {"abc", 0.0},
      {"", 0.0},
      {"k", 0.0},
      {"1e3", 1000.0},
      {"2k5k", 2500.0}, // only the first k is replaced; reading
                        // stops at the second
      {"1e999", 0.0},
      {"inf", 0.0},
      {"--3", 0.0},
      {".5k", 500.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(IGraphics::ParseEntryNumber(c.text), c.value) << '"' << c.text << '"';
  EXPECT_DOUBLE_EQ(IGraphics::ParseEntryNumber(nullptr), 0.0);
}

// Switches LC_NUMERIC to the decimal-comma locale the build compiles for the tests. False
// when it could not be made (no localedef).
bool UseDecimalCommaLocale() {
  // Has to be in place before setlocale runs, because that call is what looks up the compiled
  // locale.
  const testsupport::ScopedEnv locales("LOCPATH", VELOMARK_TEST_LOCPATH);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST(ParseEntryNumberTest, IgnoresADecimalCommaLocale) {
  if (!UseDecimalCommaLocale())
    GTEST_SKIP() << "no decimal-comma locale available";
  // Read while the switched locale is active, so the test can tell a real comma locale from a
  // switch that did nothing.
  const bool comma = std::string(std::localeconv()->decimal_point) == ",";
  const double v = IGraphics::ParseEntryNumber("-3.5");
  const double k = IGraphics::ParseEntryNumber("1k5");
  // Restored before the first assertion, since ASSERT_TRUE returns at once and would leave later
  // tests with a decimal comma.
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_TRUE(comma) << "the locale switch did not take effect";
  EXPECT_DOUBLE_EQ(v, -3.5);
  EXPECT_DOUBLE_EQ(k, 1500.0);
}

} // namespace
