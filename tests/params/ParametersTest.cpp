/*
 * Pins the plug-in's parameters to values written out here, so that a changed range, text, curve,
 * preset flag or lookup key fails a test. The tests that need parameters build their own ParamList
 * of blank objects, have DefineVelomarkParameters fill them in place, and read them back by
 * parameter index, so no list carries over between tests. The name and symbol lookups and the VU
 * scale are tested without a list.
 */
#include "plugin/params/Parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The parameter list as the plug-in base holds it.
struct ParamList {
  WDL_PtrList<IParam> list;
  // The objects must exist before DefineVelomarkParameters runs, since it sets them up rather than
  // adding them. Another n gives a list of the wrong length, as the short-list check needs.
  explicit ParamList(int n = kNumParams) {
    for (int i = 0; i < n; ++i)
      list.Add(new IParam);
  }
  // The list holds plain pointers; passing true deletes the objects too, which would otherwise
  // leak.
  ~ParamList() { list.Empty(true); }
  IParam* operator[](int i) const { return list.Get(i); }
};

// Collects the texts in index order and also checks that text i stands for value i. A parameter
// without texts gives an empty vector.
std::vector<std::string> Texts(const IParam& p) {
  std::vector<std::string> texts;
  for (int i = 0; i < p.EnumTextCount(); ++i) {
    // Starts at a value no text can match, so an EnumTextAt that leaves it unset fails the check
    // even for the first text.
    int value = -1;
    texts.push_back(p.EnumTextAt(i, &value));
    EXPECT_EQ(value, i) << p.mName << " texts are in value order";
  }
  return texts;
}

constexpr int E = IParam::kParamTypeEnum;
constexpr int D = IParam::kParamTypeDouble;

} // namespace

TEST(VelomarkParameters, Table) {
  ParamList params;
  DefineVelomarkParameters(params.list, ParameterDefaults{});
  const struct {
    int idx;
    const char* name;
    int type;
    double min, max, def, step;
    const char* label;
    double shape;
    bool custom;
    int precision;
  } rows[] = {
      {OutGain, "Out:Gain", D, -24, 24, 0, 0.01, "dB", 1, false, 2},
      {Power, "Power Off/On", E, 0, 1, 1, 1, "", 1, false, 0},
      {LinkAttackRelease, "Link A/R Off/On", E, 0, 1, 0, 1, "", 1, false, 0},
      {Attack, "Attack ms", D, 1, 5000, 100, 1, "ms", 2, false, 0},
      {Release, "Release ms", D, 1, 5000, 2000, 1, "ms", 2, false, 0},
      {AutoRelease, "Auto Release Off/On", E, 0, 1, 1, 1, "", 1, false, 0},
      {TargetLevel, "Target Level dB", D, -72, 0, -18, 0.1, "db", 1, true, 1},
      {OutputGain, "Output Gain dB", D, -24, 24, 0, 0.1, "db", 1, true, 1},
      {VUMeterMode, "VUMeter Mode", E, 0, 1, 0, 1, "", 1, false, 0},
      {NoiseLevel, "Noise Level dB", D, -72, 0, -30, 0.1, "db", 0.5, false, 1},
      {LinkMinMax, "Link Min/Max Off/On", E, 0, 1, 1, 1, "", 1, false, 0},
      {MinGain, "Min Gain dB", D, -24, 24, -6, 0.1, "db", 1, false, 1},
      {MaxGain, "Max Gain dB", D, -24, 24, 6, 0.1, "db", 1, false, 1},
      {IdleGain, "Idle Gain dB", D, -24, 24, 0, 0.1, "db", 1, false, 1},
      {PreDelay, "PreDelay Off/On", E, 0, 1, 0, 1, "", 1, false, 0},
      {PreFilterMode, "PreFilter Mode", E, 0, 9, 0, 1, "", 1, false, 0},
      {LowCut, "LowCut Hz", D, 10, 22000, 300, 1, "Hz", 2, false, 0},
      {HighCut, "HighCut Hz", D, 10, 22000, 3400, 1, "Hz", 2, false, 0},
      {FilterFocus, "Filter Focus Off/On", E, 0, 1, 0, 1, "", 1, false, 0},
      {GainAutomationMode, "Gain Automation Mode", E, 0, 2, 0, 1, "", 1, false, 0},
      {SideChainMode, "Side Chain Mode", E, 0, 2, 0, 1, "", 1, false, 0},
  };
  // A parameter added without a row here stops the test before the loop.
  ASSERT_EQ(std::size(rows), static_cast<size_t>(kNumParams));
  for (const auto& r : rows) {
    const IParam& p = *params[r.idx];
    // Adds the row's name to each failure below, as the checks in this loop don't name the
    // parameter themselves.
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(p.mName, r.name);
    EXPECT_EQ(p.ParamType(), r.type);
    EXPECT_EQ(p.mMin, r.min);
    EXPECT_EQ(p.mMax, r.max);
    EXPECT_EQ(p.mDefault, r.def);
    // The current value starts at the default, before any host or preset sets it.
    EXPECT_EQ(p.mValue, r.def);
    EXPECT_EQ(p.mStep, r.step);
    EXPECT_STREQ(p.mLabel, r.label);
    EXPECT_STREQ(p.mGroup, "");
    EXPECT_EQ(p.mShape, r.shape);
    EXPECT_EQ(p.mUseCustomShape, r.custom);
    EXPECT_EQ(p.mDisplayPrecision, r.precision);
    EXPECT_TRUE(p.mCanAutomate);
    EXPECT_TRUE(p.mIsPresetParam) << "membership is applied later, after the editor";
  }
}

TEST(VelomarkParameters, EnumerationTexts) {
  ParamList params;
  DefineVelomarkParameters(params.list, ParameterDefaults{});
  const std::vector<std::string> offOn = {"Off", "On"};
  for (int idx : {Power, LinkAttackRelease, AutoRelease, LinkMinMax, PreDelay, FilterFocus})
    EXPECT_EQ(Texts(*params[idx]), offOn) << idx;
  EXPECT_EQ(Texts(*params[VUMeterMode]), (std::vector<std::string>{"In", "Out"}));
  EXPECT_EQ(Texts(*params[PreFilterMode]),
            (std::vector<std::string>{"Off", "LowCut", "HighCut", "LowCut-HighCut", "Speech",
                                      "Vocal", "Bass", "Unused", "Unused", "Unused"}));
  EXPECT_EQ(Texts(*params[GainAutomationMode]), (std::vector<std::string>{"Off", "Write", "Read"}));
  EXPECT_EQ(Texts(*params[SideChainMode]), (std::vector<std::string>{"Off", "Follow", "Fix"}));
  for (int idx : {OutGain, Attack, TargetLevel, LowCut})
    EXPECT_EQ(params[idx]->EnumTextCount(), 0) << idx;
}

// Checks each curve in both directions, then the text shown for a value. Shape 2 squares the
// position: Attack at 0.5 is 1 + 4999 * 0.25 = 1250.75. Shape 0.5 takes the root: NoiseLevel at
// 0.5625 is -72 + 72 * 0.75 = -18. The custom shapes of TargetLevel and OutputGain bend: a
// straight line would put -36 dB at 0.5, not 1/6.
TEST(VelomarkParameters, CurvesAndTexts) {
  ParamList params;
  DefineVelomarkParameters(params.list, ParameterDefaults{});
  const struct {
    int idx;
    double value, normalized;
  } positions[] = {
      {TargetLevel, -30, 0.25},
      {TargetLevel, -72, 0},
      {TargetLevel, 0, 1},
      {TargetLevel, -36, 1.0 / 6},
      {OutputGain, 0, 0.5},
      {OutputGain, -24, 0},
      {OutputGain, 24, 1},
      {OutputGain, -9, 0.25},
      {Attack, 1250.75, 0.5},
      {NoiseLevel, -18, 0.5625},
      {LowCut, 10 + 21990 * 0.01, 0.1},
      {MinGain, 0, 0.5},
  };
  for (const auto& c : positions) {
    const IParam& p = *params[c.idx];
    // The way back gets a wider tolerance, because a rounding error in the position is multiplied
    // by the range, up to 21990 for LowCut.
    EXPECT_NEAR(p.NormalizedFromValue(c.value), c.normalized, 1e-12) << p.mName << " " << c.value;
    EXPECT_NEAR(p.ValueFromNormalized(c.normalized), c.value, 1e-9) << p.mName;
  }

  const struct {
    int idx;
    double value;
    const char* text;
  } texts[] = {
      {OutGain, -3.456, "-3.46"}, {TargetLevel, -18, "-18.0"},  {Attack, 99.6, "100"},
      {LowCut, 300, "300"},       {PreFilterMode, 8, "Unused"}, {SideChainMode, 2, "Fix"},
  };
  for (const auto& t : texts) {
    char out[IParam::kFormatSize];
    // The value is passed in the parameter's own units, not as a position. The text is rounded to
    // the display precision, so Attack 99.6 with no decimals reads 100.
    params[t.idx]->FormatForHost(t.value, false, out, true);
    EXPECT_STREQ(out, t.text) << params[t.idx]->mName;
  }
  // Compared exactly: an enumeration must land on the whole step, not merely close to it.
  EXPECT_EQ(params[PreFilterMode]->ValueFromNormalized(8.0 / 9), 8.0);
}

TEST(VelomarkParameters, DefaultsComeFromTheMirrors) {
  // Starts out with the defaults the Table test expects, such as 100 for Attack; the entries set
  // below must reach the parameters instead.
  ParameterDefaults d;
  d[Attack] = 42.0;
  d[Power] = 0;
  d[PreFilterMode] = 5;
  d[TargetLevel] = -20.0;
  ParamList params;
  DefineVelomarkParameters(params.list, d);
  EXPECT_EQ(params[Attack]->mValue, 42.0);
  EXPECT_EQ(params[Attack]->mDefault, 42.0);
  EXPECT_EQ(params[Power]->mValue, 0.0);
  EXPECT_EQ(params[PreFilterMode]->mDefault, 5.0);
  EXPECT_EQ(params[TargetLevel]->mValue, -20.0);

  // Five objects are fewer than kNumParams, so not even the first may be set up.
  ParamList shortList(5);
  DefineVelomarkParameters(shortList.list, d);
  EXPECT_EQ(shortList[0]->ParamType(), IParam::kParamTypeNone) << "a short list is left alone";
}

TEST(VelomarkParameters, PresetMembership) {
  ParamList params;
  DefineVelomarkParameters(params.list, ParameterDefaults{});
  // Must follow DefineVelomarkParameters, which leaves every parameter flagged as part of a
  // preset; this call clears the flag on those outside.
  ApplyPresetMembership(params.list);
  const std::vector<int> outside = {
      OutGain, Power, TargetLevel, OutputGain, VUMeterMode, GainAutomationMode, SideChainMode};
  for (int i = 0; i < kNumParams; ++i) {
    const bool member = std::find(outside.begin(), outside.end(), i) == outside.end();
    // The flag on the object and the answer of IsPresetMember must agree for every index.
    EXPECT_EQ(params[i]->mIsPresetParam, member) << i;
    EXPECT_EQ(IsPresetMember(i), member) << i;
  }
  // One past the end and -1, the lookups' result for no match, are not members.
  EXPECT_FALSE(IsPresetMember(kNumParams));
  EXPECT_FALSE(IsPresetMember(-1));
}

// Names and symbols are separate keys, matched with case: "attack" is only a symbol, and -1 means
// no match.
TEST(VelomarkParameters, LookupByNameAndSymbol) {
  const struct {
    const char* text;
    int byName, bySymbol;
  } cases[] = {
      {"Attack ms", Attack, -1},
      {"attack", -1, Attack},
      {"Out:Gain", OutGain, -1},
      {"out_gain", -1, OutGain},
      {"side_chain_mode", -1, SideChainMode},
      {"Side Chain Mode", SideChainMode, -1},
      {"Attack", -1, -1}, // the LV2 port's name is neither
      {"", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParamIndexFromName(c.text), c.byName) << c.text;
    EXPECT_EQ(ParamIndexFromSymbol(c.text), c.bySymbol) << c.text;
  }
  // Every row is found again by its own name and symbol: none shadows another.
  for (const ParamRow& r : kParamTable) {
    EXPECT_EQ(ParamIndexFromName(r.name), r.index) << r.name;
    EXPECT_EQ(ParamIndexFromSymbol(r.symbol), r.index) << r.symbol;
  }
}

TEST(VelomarkParameters, VuScale) {
  ICustomShape vu;
  vu.AddPair(100, 0.5); // replaced
  BuildVuScale(vu);
  // The pair added above at 100 must be gone: the scale has exactly 13 pairs and ends at 3.
  ASSERT_EQ(vu.mNumPairs, 13);
  EXPECT_EQ(vu.mMinPair.mVal, -20.0);
  EXPECT_EQ(vu.mMaxPair.mVal, 3.0);
  // Levels beyond the ends are held there, so -25 gives 0 and 9 gives 1. The scale is not one
  // straight line: -10 is at 0.11, where a line from -20 to 3 would give about 0.43.
  const struct {
    double level, position;
  } cases[] = {{-25, 0}, {-20, 0},     {-10, 0.11}, {-4.5, 0.46},
               {0, 0.8}, {0.5, 0.835}, {3, 1},      {9, 1}};
  for (const auto& c : cases)
    EXPECT_NEAR(vu.NormalizedFromValue(c.level), c.position, 1e-12) << c.level;
}
