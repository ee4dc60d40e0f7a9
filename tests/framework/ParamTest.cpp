/*
 * Checks how a parameter is defined, mapped between its real value and a 0 to 1 position, and
 * turned into text for the host. A Define call sets range, step and curve; the mapping then uses
 * either the power curve or, after UseCustomShape, the points added to mCustomShape. Formatting
 * takes its decimals from the step and prefers an enum text over the number. Much of the testing
 * is at the edges: empty ranges, missing points, clamping, short buffers and a foreign locale.
 */
#include "framework/IParam.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace {

// Values run from 0 to count - 1. All except 0 get the text "On", so with a count of 3 the values
// 1 and 2 share it.
void MakeEnum(IParam& p, int count) {
  p.DefineEnum("Mode", 0, count, "", "");
  for (int i = 0; i < count; ++i)
    p.AddEnumText(i, i == 0 ? "Off" : "On");
}

std::string Format(const IParam& p, double v, bool normalized = false, bool texts = true) {
  char out[IParam::kFormatSize];
  p.FormatForHost(v, normalized, out, texts);
  return out;
}

} // namespace

// glibc keeps the LOCPATH search list of newlocale for the life of the process; the leak
// checker would report it once per program.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  // The leak checker finds this function by its name at run time. The C linkage keeps that name
  // plain, and the attribute keeps the function although nothing here calls it.
  return "leak:__argz_add_sep\n";
}

TEST(IParam, StateAfterConstruction) {
  IParam p;
  EXPECT_EQ(p.ParamType(), IParam::kParamTypeNone);
  EXPECT_EQ(p.mMin, 0.0);
  EXPECT_EQ(p.mMax, 1.0);
  EXPECT_EQ(p.mStep, 1.0);
  EXPECT_EQ(p.mShape, 1.0);
  EXPECT_TRUE(p.mCanAutomate);
  EXPECT_TRUE(p.mIsPresetParam);
  EXPECT_FALSE(p.mUseCustomShape);
  EXPECT_STREQ(p.NameForHost(), "");
  EXPECT_EQ(p.EnumTextCount(), 0);
}

TEST(IParam, DefinitionRules) {
  IParam d;
  d.DefineDouble("Narrow", 10.0, 10.0, 10.0, 1.0, "Hz", "g", 1.0);
  EXPECT_EQ(d.ParamType(), IParam::kParamTypeDouble);
  EXPECT_EQ(d.mMax, 11.0) << "max is at least min + step";

  IParam one, three;
  // An enum's maximum is count - 1 but at least one step above 0: one value gives 1, three values
  // give 2.
  one.DefineEnum("One", 0, 1, "", "");
  three.DefineEnum("Three", 2, 3, "x", "");
  EXPECT_EQ(one.mMax, 1.0);
  EXPECT_EQ(three.mMax, 2.0);
  EXPECT_EQ(three.mValue, 2.0);
  EXPECT_EQ(three.mDefault, 2.0);
  EXPECT_EQ(three.ParamType(), IParam::kParamTypeEnum);

  // The type is only set once; a later definition keeps it but clears the texts.
  MakeEnum(three, 3);
  three.DefineDouble("Now double", 1.0, 0.0, 2.0, 0.5, "", "", 1.0);
  EXPECT_EQ(three.ParamType(), IParam::kParamTypeEnum);
  EXPECT_EQ(three.EnumTextCount(), 0);

  // Shape 0 keeps the exponent set before.
  IParam s;
  s.SetShapeExponent(3.0);
  // Zero means "leave the exponent alone", both here and as the last argument of DefineDouble.
  s.SetShapeExponent(0.0);
  s.DefineDouble("Shaped", 0.0, 0.0, 1.0, 0.01, "", "", 0.0);
  EXPECT_EQ(s.mShape, 3.0);

  IParam longName;
  longName.DefineDouble(std::string(40, 'n').c_str(), 0, 0, 1, 1, std::string(40, 'l').c_str(),
                        nullptr, 1);
  // Name and label are cut to 31 characters plus the terminator, and a null group becomes an empty
  // string.
  EXPECT_EQ(std::string(longName.mName), std::string(31, 'n'));
  EXPECT_EQ(std::string(longName.mLabel), std::string(31, 'l'));
  EXPECT_STREQ(longName.mGroup, "");
}

TEST(IParam, DisplayPrecisionFollowsStep) {
  const struct {
    double step;
    int precision;
  } cases[] = {{1, 0}, {0.1, 1}, {0.01, 2}, {0.25, 2}, {0.001, 3}, {1e-7, 6}, {0.5, 1}, {5, 0}};
  for (const auto& c : cases) {
    IParam p;
    p.DefineDouble("p", 0, 0, 100, c.step, "", "", 1);
    EXPECT_EQ(p.mDisplayPrecision, c.precision) << "step " << c.step;
  }
}

TEST(IParam, PowerCurveMappingAndRounding) {
  IParam lin, sq, en, intParam;
  lin.DefineDouble("lin", 0, 0, 10, 1, "", "", 1);
  sq.DefineDouble("sq", 0, 0, 100, 1, "", "", 2);
  MakeEnum(en, 3);
  intParam.DefineDouble("int", 0, 0.3, 5, 1, "", "", 1);
  // Only the type is changed, since a double is not rounded. Position 0 then gives the minimum
  // 0.3, which rounds to 0 and stays there, below the minimum.
  intParam.mType = IParam::kParamTypeInt;
  IParam attack;
  attack.DefineDouble("Attack ms", 100, 1, 5000, 1, "ms", "", 2);

  // The value is min + (max - min) * position ^ shape. For "Attack ms" at 0.5 that is 1 + 4999 *
  // 0.25 = 1250.75; for the three-value enum at 0.74 it is 1.48, rounded to 1.
  const struct {
    const char* what;
    const IParam& p;
    double pos, value;
  } cases[] = {
      {"enum rounds to step", en, 0.74, 1.0},
      {"enum clamps position", en, 1.2, 2.0},
      {"enum below 0", en, -0.5, 0.0},
      {"square curve", sq, 0.5, 25.0},
      {"double not rounded", attack, 0.5, 1250.75},
      {"linear", lin, 0.35, 3.5},
      {"no clamp to min after rounding", intParam, 0.0, 0.0},
      {"limited to max", intParam, 1.0, 5.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(c.p.ValueFromNormalized(c.pos), c.value) << c.what;

  EXPECT_DOUBLE_EQ(sq.NormalizedFromValue(25.0), 0.5);
  EXPECT_EQ(sq.NormalizedFromValue(-5.0), 0.0);
  EXPECT_EQ(sq.NormalizedFromValue(500.0), 1.0);

  // Raw: no position clamp, no rounding.
  EXPECT_DOUBLE_EQ(lin.RawValueFromNormalized(1.5), 15.0);
  EXPECT_DOUBLE_EQ(en.RawValueFromNormalized(0.74), 1.48);

  en.SetFromNormalized(0.74);
  EXPECT_EQ(en.mValue, 1.0);
  // The position is recomputed from the rounded value, so 0.74 reads back as 0.5.
  EXPECT_DOUBLE_EQ(en.NormalizedValue(), 0.5);
}

TEST(IParam, CustomCurve) {
  IParam p;
  p.DefineDouble("Target", -18, -72, 0, 0.1, "db", "", 1);
  p.UseCustomShape();
  EXPECT_TRUE(p.mUseCustomShape);
  for (double x : {0.0, 0.3, 1.0}) {
    EXPECT_EQ(p.ValueFromNormalized(x), 0.0) << "no points: every position maps to 0";
    EXPECT_EQ(p.NormalizedFromValue(x * -50), 0.0);
  }
  p.mCustomShape.AddPair(-30, 0.4);
  EXPECT_EQ(p.ValueFromNormalized(0.9), -30.0) << "one point: its value";
  EXPECT_EQ(p.NormalizedFromValue(-70), 0.4) << "one point: its position";

  p.UseCustomShape(); // drops the old point
  // Points are added in rising order and joined by straight lines. Position 1/12 lies halfway to
  // the second point, so its value is halfway between -72 and -36, which is -54.
  p.mCustomShape.AddPair(-72, 0);
  p.mCustomShape.AddPair(-36, 1.0 / 6);
  p.mCustomShape.AddPair(0, 1);
  EXPECT_EQ(p.mCustomShape.mNumPairs, 3);
  EXPECT_EQ(p.mCustomShape.mMinPair.mVal, -72.0);
  EXPECT_EQ(p.mCustomShape.mMaxPair.mNorm, 1.0);
  EXPECT_DOUBLE_EQ(p.ValueFromNormalized(1.0 / 12), -54.0);
  EXPECT_DOUBLE_EQ(p.NormalizedFromValue(-36), 1.0 / 6);
  EXPECT_DOUBLE_EQ(p.ValueFromNormalized(1.5), 0.0);
  EXPECT_DOUBLE_EQ(p.RawValueFromNormalized(1.5), 0.0) << "the curve clamps even when raw";
  EXPECT_DOUBLE_EQ(p.NormalizedFromValue(12), 1.0);

  ICustomShape copy(p.mCustomShape);
  p.mCustomShape.Clear();
  EXPECT_DOUBLE_EQ(copy.ValueFromNormalized(1.0 / 12), -54.0) << "copies own their points";
}

TEST(IParam, DegenerateCurvesGiveFiniteValues) {
  // Neighbouring points sharing a coordinate: the segment's start.
  ICustomShape sharedValue;
  sharedValue.AddPair(0, 0);
  sharedValue.AddPair(10, 0.5);
  sharedValue.AddPair(10, 1);
  // Value 10 belongs to two positions, and interpolating between them would divide by a width of
  // zero.
  EXPECT_EQ(sharedValue.NormalizedFromValue(10), 0.5);

  ICustomShape sharedNorm;
  sharedNorm.AddPair(0, 0);
  sharedNorm.AddPair(5, 1);
  sharedNorm.AddPair(10, 1);
  EXPECT_EQ(sharedNorm.ValueFromNormalized(1), 5.0);

  // A power curve with max equal to min: value is the bound, position 0.
  IParam flat;
  // The step must be 0 here: any positive step would push the maximum above the minimum and the
  // range would no longer be empty.
  flat.DefineDouble("flat", 3, 3, 3, 0, "", "", 2);
  ASSERT_EQ(flat.mMax, flat.mMin);
  EXPECT_EQ(flat.ValueFromNormalized(0.7), 3.0);
  EXPECT_EQ(flat.NormalizedFromValue(3), 0.0);
  EXPECT_EQ(flat.NormalizedValue(), 0.0);
}

TEST(IParam, FormatForHost) {
  IParam p0, p1, en, pct;
  p0.DefineDouble("p0", 0, -10, 10, 1, "", "", 1);
  p1.DefineDouble("p1", 0, -10, 10, 0.1, "", "", 1);
  p1.mNegateDisplay = true;
  MakeEnum(en, 2);
  pct.DefineDouble("pct", 0, 0, 100, 0.01, "", "", 1);

  // Halves round upwards, not away from zero: 2.5 gives "3" but -2.5 gives "-2". A result of zero
  // carries no minus sign. The enum value 1.9 is cut to 1 to find its text, and 5 has no text, so
  // the number is printed.
  const struct {
    const IParam& p;
    double v;
    bool normalized, texts;
    const char* expected;
  } cases[] = {
      {p0, -0.4, false, true, "0"},
      {p0, 2.5, false, true, "3"},
      {p0, -2.5, false, true, "-2"},
      {p0, -2.6, false, true, "-3"},
      {p1, 3.5, false, true, "-3.5"},
      {en, 1.9, false, true, "On"},
      {en, 1.0, false, false, "1"},
      {en, 5.0, false, true, "5"},
      {pct, 0.5, true, true, "50.00"},
      {pct, 12.3456, false, true, "12.35"},
      {pct, 1e12, false, true, "1000000000000.00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Format(c.p, c.v, c.normalized, c.texts), c.expected) << c.p.mName << " " << c.v;

  IParam emptyText;
  emptyText.DefineEnum("e", 0, 2, "", "");
  emptyText.AddEnumText(0, "");
  emptyText.AddEnumText(1, "On");
  EXPECT_EQ(Format(emptyText, 0.0), "0") << "an empty text falls through to the number";

  // Room for two characters and the terminator: "12.50" is cut short but still terminated.
  char tiny[3];
  pct.FormatForHost(12.5, false, tiny, false, sizeof tiny);
  EXPECT_STREQ(tiny, "12");
}

TEST(IParam, FormatIgnoresDecimalCommaLocale) {
  const testsupport::ScopedEnv locales("LOCPATH", VELOMARK_TEST_LOCPATH);
  locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (!de)
    GTEST_SKIP() << "no decimal-comma locale available";
  IParam p;
  p.DefineDouble("p", 0, -10, 10, 0.01, "", "", 1);
  // The locale applies to this thread only. The text is built while it is active, and the previous
  // locale is put back before de is freed, because a locale still in use must not be freed.
  const locale_t previous = uselocale(de);
  const std::string text = Format(p, -1.5);
  uselocale(previous);
  freelocale(de);
  EXPECT_EQ(text, "-1.50");
}

TEST(IParam, EnumTextsAndLabels) {
  IParam en;
  // The default is 1, so the label check below sees a value that has a text; value 2 never gets
  // one and falls back to the unit.
  en.DefineEnum("Mode", 1, 3, "unit", "");
  en.AddEnumText(0, "Off");
  en.AddEnumText(1, "On");
  en.AddEnumText(1, "Duplicate");
  EXPECT_STREQ(en.EnumTextFor(1), "On") << "the first match wins";
  EXPECT_STREQ(en.EnumTextFor(2), "");
  EXPECT_STREQ(en.LabelForHost(), "") << "a value with a text shows no unit";
  en.mValue = 2;
  EXPECT_STREQ(en.LabelForHost(), "unit");

  int value = -1;
  // Texts are indexed in the order they were added, not by value: index 2 is the second text for
  // value 1. The pointer for the value may be null.
  EXPECT_STREQ(en.EnumTextAt(2, &value), "Duplicate");
  EXPECT_EQ(value, 1);
  EXPECT_STREQ(en.EnumTextAt(0, nullptr), "Off");

  value = 42;
  EXPECT_FALSE(en.EnumValueForText("on", &value)) << "matching is case-sensitive";
  // A failed lookup leaves the caller's variable untouched.
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(en.EnumValueForText("Duplicate", &value));
  EXPECT_EQ(value, 1);

  IParam d;
  d.DefineDouble("Gain", 0, -1, 1, 0.1, "dB", "", 1);
  EXPECT_STREQ(d.LabelForHost(), "dB");
}
