/*
 * Checks the AAX support classes from the bottom up: codes and chunks, tapers that map normalized
 * values to real ones, display delegates that map values to text, and then the parameter and its
 * manager, which combine them. The cases concentrate on limits, NaN, unparsable text and failed
 * calls. Outputs are often preset to a marker value, so that a refused call can be seen to leave
 * them alone or to clear them. Each test builds its own objects, so their order does not matter.
 */
#include "platform/aax/AAX.h"
#include "platform/aax/AAX_CParameter.h"
#include "platform/aax/AAX_CParameterManager.h"
#include "platform/aax/AAX_Delegates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AAXBasics, FourCharCodesAndStemFormats) {
  // The first character lands in the highest byte: 'A' is 0x41, 'X' 0x58, 'o' 0x6F and 'f' 0x66.
  EXPECT_EQ(AAX_FourCC("AXof"), 0x41586F66u);
  EXPECT_EQ(AAX_eNotificationEvent_ExitingOfflineMode, 0x41586F78u);
  // The literal is split because a hex escape takes every hex digit that follows, and A, B and C
  // are hex digits.
  EXPECT_EQ(AAX_FourCC("\xFF"
                       "ABC"),
            0xFF414243u); // high byte is not sign-extended
  EXPECT_EQ(AAX_STEM_FORMAT_CHANNEL_COUNT(AAX_eStemFormat_Mono), 1);
  EXPECT_EQ(AAX_STEM_FORMAT_CHANNEL_COUNT(AAX_eStemFormat_7_1), 8);
  EXPECT_EQ(AAX_STEM_FORMAT_CHANNEL_COUNT(AAX_eStemFormat_None), 0);
  EXPECT_EQ(AAX_StemFormatFromChannelCount(2), AAX_eStemFormat_Stereo);
  // Counts that are negative, zero or above the largest format map to None instead of failing.
  for (int32_t n : {-1, 0, 9, 100}) {
    EXPECT_EQ(AAX_StemFormatFromChannelCount(n), AAX_eStemFormat_None) << n;
  }
  EXPECT_EQ(static_cast<uint32_t>(AAX_ERROR_UNIMPLEMENTED), 0x8000FFFFu);
}

TEST(AAXBasics, StoreChunkDataRespectsCapacity) {
  char storage[4] = {};
  AAX_SPlugInChunk chunk;
  chunk.fData = storage;
  chunk.fCapacity = 4;
  // Five bytes against a capacity of four are refused outright, not cut short. Exactly four fit,
  // and null data of size 0 is a valid empty chunk that brings fSize back from 4 to 0.
  EXPECT_FALSE(AAX_StoreChunkData(&chunk, "abcde", 5));
  EXPECT_EQ(chunk.fSize, 0);
  EXPECT_TRUE(AAX_StoreChunkData(&chunk, "abcd", 4));
  EXPECT_EQ(chunk.fSize, 4);
  EXPECT_EQ(std::string(storage, 4), "abcd");
  EXPECT_TRUE(AAX_StoreChunkData(&chunk, nullptr, 0));
  EXPECT_EQ(chunk.fSize, 0);
  EXPECT_FALSE(AAX_StoreChunkData(nullptr, "a", 1));
}

TEST(AAXTaper, LinearDoubleMapsClampsAndInverts) {
  const AAX_CLinearTaperDelegate<double> taper(-24.0, 12.0);
  struct Case {
    double normalized;
    double real;
  };
  // The range spans 36, so 0.5 gives -24 + 18 = -6. Values outside 0..1 clamp to the nearer end,
  // and NaN, which has no nearer end, must give the minimum.
  for (const Case c : {Case{0.0, -24.0}, Case{1.0, 12.0}, Case{0.5, -6.0}, Case{-0.5, -24.0},
                       Case{7.0, 12.0}, Case{kNaN, -24.0}}) {
    EXPECT_DOUBLE_EQ(taper.NormalizedToReal(c.normalized), c.real) << c.normalized;
  }
  EXPECT_DOUBLE_EQ(taper.RealToNormalized(-6.0), 0.5);
  EXPECT_DOUBLE_EQ(taper.RealToNormalized(100.0), 1.0); // constrained first
  EXPECT_DOUBLE_EQ(taper.ConstrainRealValue(kNaN), -24.0);
  // A step of 0.125 is exact in binary, so the loop really reaches 1.0 and checks nine points,
  // both ends included.
  for (double x = 0.0; x <= 1.0; x += 0.125) {
    EXPECT_NEAR(taper.RealToNormalized(taper.NormalizedToReal(x)), x, 1e-12);
  }
  // With equal ends the inverse would divide by a width of zero; 0.0 is the agreed answer.
  const AAX_CLinearTaperDelegate<double> flat(3.0, 3.0);
  EXPECT_DOUBLE_EQ(flat.RealToNormalized(3.0), 0.0);
  EXPECT_DOUBLE_EQ(flat.NormalizedToReal(0.7), 3.0);
}

TEST(AAXTaper, LinearIntegerRoundsToNearestAndRoundTrips) {
  // The range spans 10, so 0.76 gives -5 + 7.6 = 2.6 and 0.74 gives 2.4.
  const AAX_CLinearTaperDelegate<int32_t> taper(-5, 5);
  EXPECT_EQ(taper.NormalizedToReal(0.76), 3); // 2.6 rounds up
  EXPECT_EQ(taper.NormalizedToReal(0.74), 2); // 2.4 rounds down
  EXPECT_EQ(taper.NormalizedToReal(kNaN), -5);
  // Negative values matter here: rounding by cutting off the fraction would move them towards zero
  // and break the round trip.
  for (int32_t v = -5; v <= 5; ++v) {
    EXPECT_EQ(taper.NormalizedToReal(taper.RealToNormalized(v)), v);
  }
  // A minimum above the maximum is a legal, reversed range. Clamping has to sort the ends first,
  // so 20 becomes 10 and -3 becomes 0.
  const AAX_CLinearTaperDelegate<int32_t> reversed(10, 0);
  EXPECT_EQ(reversed.ConstrainRealValue(20), 10);
  EXPECT_EQ(reversed.ConstrainRealValue(-3), 0);
  EXPECT_EQ(reversed.NormalizedToReal(1.0), 0);
  std::unique_ptr<AAX_ITaperDelegate<int32_t>> clone(taper.Clone());
  EXPECT_EQ(clone->GetMaximumValue(), 5);
}

// The threshold 0.5 itself belongs to true. NaN must come out as false.
TEST(AAXTaper, BinaryHasTwoStates) {
  const AAX_CBinaryTaperDelegate<bool> taper;
  EXPECT_FALSE(taper.NormalizedToReal(0.49));
  EXPECT_TRUE(taper.NormalizedToReal(0.5));
  EXPECT_TRUE(taper.NormalizedToReal(3.0));
  EXPECT_FALSE(taper.NormalizedToReal(kNaN));
  EXPECT_DOUBLE_EQ(taper.RealToNormalized(true), 1.0);
  EXPECT_DOUBLE_EQ(taper.RealToNormalized(false), 0.0);
}

TEST(AAXDisplay, NumberFormatsWithinTheLimit) {
  const AAX_CNumberDisplayDelegate<double, 2> number;
  struct Case {
    double value;
    int32_t maxChars;
    const char* text;
  };
  // A limit of -1 means no limit. With one, decimals go first: 12345.678 takes eight characters as
  // "12345.68", so a limit of 7 gives "12345.7" and 5 gives "12346". When even the whole number is
  // too long, it is cut, to "123" for 3. The double nearest to -1.005 lies slightly closer to
  // zero, hence "-1.00", and a value that rounds to zero loses its minus sign.
  for (const Case c : {Case{1.234, -1, "1.23"}, Case{-1.005, -1, "-1.00"}, Case{-0.001, -1, "0.00"},
                       Case{12345.678, 7, "12345.7"}, Case{12345.678, 5, "12346"},
                       Case{12345.678, 3, "123"}, Case{1.5, 0, ""}}) {
    AAX_CString text;
    EXPECT_TRUE(number.ValueToString(c.value, c.maxChars, &text));
    EXPECT_EQ(text, c.text) << c.value << " in " << c.maxChars;
  }
  AAX_CString text;
  // The extra parentheses keep the macro from splitting its argument at the comma in the template
  // list.
  EXPECT_TRUE((AAX_CNumberDisplayDelegate<int32_t, 2>().ValueToString(3, -1, &text)));
  EXPECT_EQ(text, "3.00");
}

TEST(AAXDisplay, NumberParsesWholeTextsOnly) {
  const AAX_CNumberDisplayDelegate<double, 2> number;
  double value = 0.0;
  EXPECT_TRUE(number.StringToValue(" -2.5 ", &value));
  EXPECT_DOUBLE_EQ(value, -2.5);
  // Blanks around a number are accepted, but trailing letters, words for non-finite values and
  // numbers beyond a double's range are not. The marker 7.0 shows that a failed parse writes
  // nothing.
  for (const char* bad : {"", "  ", "2.5x", "abc", "nan", "inf", "1e999"}) {
    value = 7.0;
    EXPECT_FALSE(number.StringToValue(bad, &value)) << bad;
    EXPECT_DOUBLE_EQ(value, 7.0) << bad;
  }
  const AAX_CNumberDisplayDelegate<int32_t, 0> integer;
  int32_t i = 0;
  // Integer parsing rounds to nearest like the integer taper, so 2.6 gives 3.
  EXPECT_TRUE(integer.StringToValue("2.6", &i));
  EXPECT_EQ(i, 3);
  EXPECT_FALSE(integer.StringToValue("1e20", &i)); // outside int32
}

TEST(AAXDisplay, UnitDecoratorAppendsAndStripsTheUnit) {
  const AAX_CUnitDisplayDelegateDecorator<double> db(AAX_CNumberDisplayDelegate<double, 2>(), "dB");
  struct Case {
    int32_t maxChars;
    const char* text;
  };
  // "-1.50 dB" takes eight characters, so a limit of 7 costs the number one decimal and keeps the
  // unit. At 3 the unit no longer fits and is dropped, which leaves the number alone, rounded to
  // "-2".
  for (const Case c : {Case{-1, "-1.50 dB"}, Case{7, "-1.5 dB"}, Case{3, "-2"}}) {
    AAX_CString text;
    EXPECT_TRUE(db.ValueToString(-1.5, c.maxChars, &text));
    EXPECT_EQ(text, c.text) << c.maxChars;
  }
  double value = 0.0;
  EXPECT_TRUE(db.StringToValue("-1.5 dB", &value));
  EXPECT_DOUBLE_EQ(value, -1.5);
  // The unit is optional in the input, but a unit without a number is refused.
  EXPECT_TRUE(db.StringToValue("4", &value));
  EXPECT_DOUBLE_EQ(value, 4.0);
  EXPECT_FALSE(db.StringToValue("dB", &value));

  // A clone owns its own inner delegate.
  auto* original = new AAX_CUnitDisplayDelegateDecorator<double>(db);
  std::unique_ptr<AAX_IDisplayDelegate<double>> clone(original->Clone());
  // The original goes away before the clone is used, so an inner delegate shared between them
  // would be dangling here.
  delete original;
  AAX_CString text;
  EXPECT_TRUE(clone->ValueToString(2.0, -1, &text));
  EXPECT_EQ(text, "2.00 dB");
}

TEST(AAXDisplay, StringAndBinaryMapValuesToTexts) {
  const AAX_CStringDisplayDelegate<int32_t> modes({{0, "Off"}, {1, "Write"}, {2, "Read"}});
  AAX_CString text = "stale";
  EXPECT_TRUE(modes.ValueToString(1, -1, &text));
  EXPECT_EQ(text, "Write");
  EXPECT_TRUE(modes.ValueToString(2, 2, &text));
  EXPECT_EQ(text, "Re");
  // A value without a text fails and also empties the output, so "Re" from the call before must
  // not remain.
  EXPECT_FALSE(modes.ValueToString(5, -1, &text));
  EXPECT_EQ(text, "");
  int32_t value = -1;
  EXPECT_TRUE(modes.StringToValue("Read", &value));
  EXPECT_EQ(value, 2);
  // Texts match by exact case.
  EXPECT_FALSE(modes.StringToValue("read", &value));

  // The first text belongs to false, the second to true.
  const AAX_CBinaryDisplayDelegate<bool> bypass("bypass", "on");
  EXPECT_TRUE(bypass.ValueToString(true, -1, &text));
  EXPECT_EQ(text, "on");
  EXPECT_TRUE(bypass.ValueToString(false, -1, &text));
  EXPECT_EQ(text, "bypass");
  bool on = true;
  EXPECT_TRUE(bypass.StringToValue("bypass", &on));
  EXPECT_FALSE(on);
  EXPECT_FALSE(bypass.StringToValue("off", &on));
}

TEST(AAXParameter, ValueGoesThroughTaperAndDisplay) {
  // The default of 40 lies above the range and becomes 12, which is 1.0 normalized.
  AAX_CParameter<double> gain(
      "1", "Gain", 40.0, AAX_CLinearTaperDelegate<double>(-24.0, 12.0),
      AAX_CUnitDisplayDelegateDecorator<double>(AAX_CNumberDisplayDelegate<double, 1>(), "dB"),
      true);
  EXPECT_STREQ(gain.Identifier(), "1");
  EXPECT_EQ(gain.Name(), "Gain");
  EXPECT_EQ(gain.GetNumberOfSteps(), 128u);
  EXPECT_EQ(gain.GetType(), AAX_eParameterType_Continuous);
  EXPECT_DOUBLE_EQ(gain.GetNormalizedDefaultValue(), 1.0); // the default is constrained
  gain.UpdateNormalizedValue(0.5);
  EXPECT_DOUBLE_EQ(gain.GetValue(), -6.0);
  AAX_CString text;
  EXPECT_TRUE(gain.GetValueString(-1, &text));
  EXPECT_EQ(text, "-6.0 dB");
  double normalized = 0.0;
  EXPECT_TRUE(gain.GetNormalizedValueFromString("12 dB", &normalized));
  EXPECT_DOUBLE_EQ(normalized, 1.0);
  // "99" parses without its unit and is then constrained to 12, hence 1.0 again. A text that is no
  // number fails instead.
  EXPECT_TRUE(gain.GetNormalizedValueFromString("99", &normalized));
  EXPECT_DOUBLE_EQ(normalized, 1.0);
  EXPECT_FALSE(gain.GetNormalizedValueFromString("loud", &normalized));
  // Below 0 the normalized value clamps to 0.0, which the double getter below reports as -24.
  gain.UpdateNormalizedValue(-3.0);
  EXPECT_DOUBLE_EQ(gain.GetNormalizedValue(), 0.0);

  double asDouble = 0.0;
  EXPECT_TRUE(gain.GetValueAsDouble(&asDouble));
  EXPECT_DOUBLE_EQ(asDouble, -24.0);
  // A getter for another type must fail without converting and leave its output alone, which the
  // start values true and 9 make visible.
  bool asBool = true;
  int32_t asInt = 9;
  EXPECT_FALSE(gain.GetValueAsBool(&asBool));
  EXPECT_FALSE(gain.GetValueAsInt32(&asInt));
  EXPECT_TRUE(asBool);
  EXPECT_EQ(asInt, 9);
}

TEST(AAXParameter, BooleanDefaultsToTwoDiscreteSteps) {
  // No step count or type is set here: bool brings two discrete steps by itself, where the double
  // above got 128 continuous ones.
  AAX_CParameter<bool> bypass("MasterBypassID", "Master Bypass", false,
                              AAX_CBinaryTaperDelegate<bool>(),
                              AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
  EXPECT_EQ(bypass.GetNumberOfSteps(), 2u);
  EXPECT_EQ(bypass.GetType(), AAX_eParameterType_Discrete);
  bypass.UpdateNormalizedValue(1.0);
  bool on = false;
  EXPECT_TRUE(bypass.GetValueAsBool(&on));
  EXPECT_TRUE(on);
  AAX_CString text;
  EXPECT_TRUE(bypass.GetValueString(-1, &text));
  EXPECT_EQ(text, "on");
}

TEST(AAXParameterManager, KeepsOrderAndRejectsDuplicates) {
  AAX_CParameterManager manager;
  // The id doubles as the name, and the value tells the two parameters with id "2" apart.
  const auto make = [](const char* id, int32_t value) {
    return new AAX_CParameter<int32_t>(id, id, value, AAX_CLinearTaperDelegate<int32_t>(0, 10),
                                       AAX_CNumberDisplayDelegate<int32_t, 0>(), true);
  };
  EXPECT_EQ(manager.AddParameter(make("2", 1)), AAX_SUCCESS);
  EXPECT_EQ(manager.AddParameter(make("1", 2)), AAX_SUCCESS);
  EXPECT_EQ(manager.AddParameter(make("2", 3)), AAX_ERROR_DUPLICATE_PARAMETER_ID);
  EXPECT_EQ(manager.AddParameter(nullptr), AAX_ERROR_NULL_OBJECT);
  ASSERT_EQ(manager.NumParameters(), 2);
  // Indices follow the order of adding, not the ids, and the refused duplicate takes no place.
  EXPECT_STREQ(manager.GetParameter(0)->Identifier(), "2");
  EXPECT_STREQ(manager.GetParameter(1)->Identifier(), "1");
  EXPECT_EQ(manager.GetParameter(2), nullptr);
  EXPECT_EQ(manager.GetParameter(-1), nullptr);
  int32_t value = 0;
  ASSERT_NE(manager.GetParameterByID("2"), nullptr);
  manager.GetParameterByID("2")->GetValueAsInt32(&value);
  EXPECT_EQ(value, 1); // the first one stays
  // Ids match as a whole: "22" must not find "2".
  EXPECT_EQ(manager.GetParameterByID("22"), nullptr);
  EXPECT_EQ(manager.GetParameterByID(nullptr), nullptr);

  // The dispatcher is not connected to the manager, so ids are plain keys here. ClearDirty forgets
  // all of them at once.
  AAX_CPacketDispatcher dispatcher;
  EXPECT_EQ(dispatcher.SetDirty("1"), AAX_SUCCESS);
  EXPECT_EQ(dispatcher.SetDirty(nullptr), AAX_ERROR_NULL_OBJECT);
  EXPECT_TRUE(dispatcher.IsDirty("1"));
  EXPECT_FALSE(dispatcher.IsDirty("2"));
  dispatcher.ClearDirty();
  EXPECT_FALSE(dispatcher.IsDirty("1"));
}

} // namespace
