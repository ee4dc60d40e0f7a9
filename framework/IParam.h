#pragma once

#include <atomic>

#include "common/WDL_TypedBuf.h"

#include <cstddef>

// One point of a piecewise-linear value-to-position curve.
struct ValPair {
  double mVal = 0.0;  // real value
  double mNorm = 0.0; // normalized position
};

// Points of a piecewise-linear curve, added in ascending order of both components.
// mMinPair and mMaxPair are not points: they hold the componentwise minimum and maximum
// of all points and serve as the clamping range.
class ICustomShape {
public:
  ICustomShape() = default;
  ICustomShape(const ICustomShape& other);
  ICustomShape& operator=(const ICustomShape& other);
  ~ICustomShape();

  // Appends a point (the array grows by exactly one) and widens the min/max pairs.
  void AddPair(double value, double normalized);
  // Frees every point.
  void Clear();

  // Position to value: clamps into mMinPair.mNorm..mMaxPair.mNorm and interpolates on
  // the segment found by position. No points: 0; one point: its value.
  double ValueFromNormalized(double normalized) const;
  // Value to position: clamps into mMinPair.mVal..mMaxPair.mVal and interpolates on the
  // segment found by value. No points: 0; one point: its position. This is also the
  // meters' mapping of a level to a needle position.
  double NormalizedFromValue(double value) const;

  ValPair* mPairs = nullptr; // owned
  int mNumPairs = 0;
  ValPair mMinPair;
  ValPair mMaxPair;
};

// One automatable parameter: kind, range, value, curve between value and normalized
// position, and value texts. No lock of its own: callers hold the plug-in mutex when
// they change mValue on a shared plug-in.
class IParam {
public:
  enum EParamType {
    kParamTypeNone = 0,
    kParamTypeBool = 1,
    kParamTypeInt = 2,
    kParamTypeEnum = 3,
    kParamTypeDouble = 4,
  };

  static constexpr int kTextLen = 32; // name, label, group and display text fields
  // Buffer size FormatForHost assumes when the caller gives none.
  static constexpr size_t kFormatSize = 128;

  struct DisplayText {
    int mValue;
    char mText[kTextLen];
  };

  IParam() = default;
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;

  // Definition, before the plug-in is shared. Strings longer than 31 characters are
  // truncated; null strings count as empty.
  void DefineEnum(const char* name, int defaultIndex, int count, const char* label,
                  const char* group);
  void AddEnumText(int value, const char* text);
  void DefineDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                    const char* label, const char* group, double shape);
  void SetShapeExponent(double shape); // 0 is ignored
  void UseCustomShape();               // drops the points; AddPair on mCustomShape follows

  int ParamType() const { return mType; }

  void SetFromNormalized(double normalized);
  // Clamps the position to 0..1, maps it, rounds every type but double to mStep and
  // limits the result to mMax.
  double ValueFromNormalized(double normalized) const;
  // The same mapping without the position clamp, rounding or limit (a custom curve
  // still clamps to its points' range).
  double RawValueFromNormalized(double normalized) const;
  double NormalizedFromValue(double value) const;
  double NormalizedValue() const { return NormalizedFromValue(mValue); }

  // Value text into out (outSize bytes, always terminated). Locale-independent.
  void FormatForHost(double value, bool isNormalized, char* out, bool useEnumText,
                     size_t outSize = kFormatSize) const;
  const char* EnumTextFor(int value) const; // "" when none
  const char* NameForHost() const { return mName; }
  const char* LabelForHost() const;
  int EnumTextCount() const { return mDisplayTexts.GetSize(); }
  // The caller keeps index within 0..EnumTextCount() - 1; outValue may be null.
  const char* EnumTextAt(int index, int* outValue) const;
  bool EnumValueForText(const char* text, int* outValue) const;

  // Clamps v into mMin..mMax, the form every state and preset path writes into mValue.
  double Clamped(double v) const { return v < mMin ? mMin : (v < mMax ? v : mMax); }

  // A double that any thread may read while another writes it: with an LV2 host the
  // parameter ports are applied on the audio thread while the editor draws the values.
  // Relaxed atomic loads and stores (plain moves on x86-64); reads and writes look like a
  // double's.
  class Value {
  public:
    Value(double v = 0.0) : mV(v) {}
    Value(const Value& other) : mV(other.Get()) {}
    Value& operator=(const Value& other) { return *this = other.Get(); }
    Value& operator=(double v) {
      mV.store(v, std::memory_order_relaxed);
      return *this;
    }
    operator double() const { return Get(); }
    double Get() const { return mV.load(std::memory_order_relaxed); }

  private:
    std::atomic<double> mV;
  };

  int mType = kParamTypeNone;
  Value mValue = 0.0;
  double mMin = 0.0;
  double mMax = 1.0;
  double mStep = 1.0;
  double mShape = 1.0;
  double mDefault = 0.0;
  bool mUseCustomShape = false;
  int mDisplayPrecision = 0;
  char mName[kTextLen] = {};
  char mLabel[kTextLen] = {};
  char mGroup[kTextLen] = {};
  bool mNegateDisplay = false;
  bool mCanAutomate = true;
  ICustomShape mCustomShape;
  bool mIsPresetParam = true;
  WDL_TypedBuf<DisplayText> mDisplayTexts{256};

private:
  double MapNormalized(double x) const; // curve only
};
