/*
 * Maps a parameter's value to a normalized position, to text, and back. The Define methods set
 * range, step, exponent and text fields; after that both directions use the power curve or, once
 * UseCustomShape was called, the points of mCustomShape. A Define call drops the stored value
 * texts, so AddEnumText has to follow it, just as curve points are added after UseCustomShape.
 */
#include "framework/IParam.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

void CopyText(char* dst, const char* src) {
  if (!src)
    src = "";
  std::strncpy(dst, src, IParam::kTextLen - 1);
  dst[IParam::kTextLen - 1] = '\0';
}

// text needs no terminator, since FormatForHost passes the bare output of to_chars; whatever
// exceeds outSize - 1 bytes is cut.
void WriteText(char* out, size_t outSize, const char* text, size_t len) {
  if (outSize == 0)
    return;
  if (len >= outSize)
    len = outSize - 1;
  std::memcpy(out, text, len);
  out[len] = '\0';
}

} // namespace

// ----- ICustomShape ------------------------------------------------------------------

ICustomShape::ICustomShape(const ICustomShape& other) {
  *this = other;
}

ICustomShape& ICustomShape::operator=(const ICustomShape& other) {
  if (this == &other)
    return *this;
  Clear();
  if (other.mNumPairs > 0) {
    mPairs = new ValPair[static_cast<size_t>(other.mNumPairs)];
    std::memcpy(mPairs, other.mPairs, sizeof(ValPair) * static_cast<size_t>(other.mNumPairs));
    mNumPairs = other.mNumPairs;
  }
  mMinPair = other.mMinPair;
  mMaxPair = other.mMaxPair;
  return *this;
}

ICustomShape::~ICustomShape() {
  delete[] mPairs;
}

// mMinPair and mMaxPair keep their old contents; the next AddPair overwrites them because the
// count is 0.
void ICustomShape::Clear() {
  delete[] mPairs;
  mPairs = nullptr;
  mNumPairs = 0;
}

void ICustomShape::AddPair(double value, double normalized) {
  ValPair* grown = new ValPair[static_cast<size_t>(mNumPairs) + 1];
  if (mNumPairs > 0)
    std::memcpy(grown, mPairs, sizeof(ValPair) * static_cast<size_t>(mNumPairs));
  grown[mNumPairs] = ValPair{value, normalized};
  delete[] mPairs;
  mPairs = grown;
  // The first point seeds both limits. Widening from the zero defaults instead would stretch a
  // range of 20..100 to 0..100.
  if (mNumPairs == 0) {
    mMinPair = grown[0];
    mMaxPair = grown[0];
  } else {
    mMinPair.mVal = std::fmin(mMinPair.mVal, value);
    mMinPair.mNorm = std::fmin(mMinPair.mNorm, normalized);
    mMaxPair.mVal = std::fmax(value, mMaxPair.mVal);
    mMaxPair.mNorm = std::fmax(normalized, mMaxPair.mNorm);
  }
  ++mNumPairs;
}

namespace {

// Shared by both directions: `from` selects the key component, `to` the result one.
// A segment whose key coordinates coincide yields its start instead of dividing by 0.
template <double ValPair::*from, double ValPair::*to>
double Interpolate(const ICustomShape& s, double x) {
  const double lo = s.mMinPair.*from;
  const double hi = s.mMaxPair.*from;
  x = x < lo ? lo : (x < hi ? x : hi);
  if (s.mNumPairs <= 0)
    return 0.0;
  if (s.mNumPairs == 1)
    return s.mPairs[0].*to;
  // k ends as the last segment that starts at or below x; stopping at mNumPairs - 2 keeps k + 1 a
  // valid point. With (value, position) points (0, 0), (10, 0.5), (100, 1) and position 0.75, k is
  // 1, the slope 90 / 0.5 = 180 and the result 135 - 80 = 55.
  int k = 0;
  for (int i = 0; i <= s.mNumPairs - 2; ++i)
    if (x >= s.mPairs[i].*from)
      k = i;
  const ValPair& a = s.mPairs[k];
  const ValPair& b = s.mPairs[k + 1];
  const double run = b.*from - a.*from;
  if (run == 0.0)
    return a.*to;
  const double slope = (b.*to - a.*to) / run;
  return x * slope + (b.*to - b.*from * slope);
}

} // namespace

double ICustomShape::ValueFromNormalized(double normalized) const {
  return Interpolate<&ValPair::mNorm, &ValPair::mVal>(*this, normalized);
}

double ICustomShape::NormalizedFromValue(double value) const {
  return Interpolate<&ValPair::mVal, &ValPair::mNorm>(*this, value);
}

// ----- IParam: definition ------------------------------------------------------------

void IParam::DefineEnum(const char* name, int defaultIndex, int count, const char* label,
                        const char* group) {
  if (mType == kParamTypeNone)
    mType = kParamTypeEnum;
  mDisplayTexts.Resize(0);
  CopyText(mName, name);
  CopyText(mLabel, label);
  CopyText(mGroup, group);
  mValue = mDefault = defaultIndex;
  mMin = 0.0;
  // Four choices give 0..3; fewer than two still give 0..1, which keeps the range from being
  // empty.
  mMax = count < 2 ? 1.0 : count - 1.0;
  mStep = 1.0;
  mShape = 1.0;
  mDisplayPrecision = 0;
}

void IParam::AddEnumText(int value, const char* text) {
  DisplayText record{};
  record.mValue = value;
  CopyText(record.mText, text);
  mDisplayTexts.Add(record);
}

void IParam::DefineDouble(const char* name, double defaultVal, double minVal, double maxVal,
                          double step, const char* label, const char* group, double shape) {
  if (mType == kParamTypeNone)
    mType = kParamTypeDouble;
  mDisplayTexts.Resize(0);
  CopyText(mName, name);
  CopyText(mLabel, label);
  CopyText(mGroup, group);
  mValue = mDefault = defaultVal;
  mMin = minVal;
  mMax = std::fmax(maxVal, minVal + step);
  mStep = step;

  // Decimals of the step, at most 6.
  mDisplayPrecision = 0;
  // A step of 0.25 becomes 2.5, then 25, hence two decimals; 1/3 is still not whole after six
  // rounds and stops there.
  double x = step;
  while (std::isfinite(x) && x != std::floor(x)) {
    ++mDisplayPrecision;
    x *= 10.0;
    if (mDisplayPrecision >= 6)
      break;
  }
  // NormalizedFromValue divides by the exponent, so 0 is refused and the current one stays.
  if (shape != 0.0)
    mShape = shape;
}

void IParam::SetShapeExponent(double shape) {
  if (shape != 0.0)
    mShape = shape;
}

void IParam::UseCustomShape() {
  mCustomShape.Clear();
  mUseCustomShape = true;
}

// ----- IParam: value access ----------------------------------------------------------

double IParam::MapNormalized(double x) const {
  if (mUseCustomShape)
    return mCustomShape.ValueFromNormalized(x);
  return mMin + (mMax - mMin) * std::pow(x, mShape);
}

void IParam::SetFromNormalized(double normalized) {
  mValue = ValueFromNormalized(normalized);
}

double IParam::ValueFromNormalized(double normalized) const {
  // Clamped before the curve, as pow of a negative base with a fractional exponent is NaN. A NaN
  // position becomes 1, because fmin returns its other argument.
  const double x = normalized < 0.0 ? 0.0 : std::fmin(normalized, 1.0);
  double v = MapNormalized(x);
  // Steps count from 0, not from mMin, and halves round up. Rounding can overshoot: 10 with step 4
  // gives floor(2.5 + 0.5) = 3 and so 12, which the limit below brings back to an mMax of 10.
  if (mType != kParamTypeDouble && mStep != 0.0)
    v = std::floor(v / mStep + 0.5) * mStep;
  return v < mMax ? v : mMax;
}

double IParam::RawValueFromNormalized(double normalized) const {
  return MapNormalized(normalized);
}

double IParam::NormalizedFromValue(double value) const {
  const double v = Clamped(value);
  if (mUseCustomShape)
    return mCustomShape.NormalizedFromValue(v);
  const double range = mMax - mMin;
  if (!(range != 0.0))
    return 0.0; // a degenerate range sits at the lower bound
  return std::pow((v - mMin) / range, 1.0 / mShape);
}

// ----- IParam: text ------------------------------------------------------------------

void IParam::FormatForHost(double value, bool isNormalized, char* out, bool useEnumText,
                           size_t outSize) const {
  if (!out || outSize == 0)
    return;
  if (isNormalized)
    value = RawValueFromNormalized(value);

  // The finite and magnitude tests guard the cast: converting a double outside the range of int is
  // undefined.
  if (useEnumText && mDisplayTexts.GetSize() > 0 && std::isfinite(value) &&
      std::fabs(value) < 2147483647.0) {
    const char* text = EnumTextFor(static_cast<int>(value));
    if (text[0]) {
      WriteText(out, outSize, text, std::strlen(text));
      return;
    }
  }

  const double d = mNegateDisplay ? -value : value;
  char buf[400];
  std::to_chars_result r;
  if (mDisplayPrecision == 0) {
    const double rounded = std::floor(d + 0.5);
    // 9.0e18 stays below the 64-bit integer limit. Larger values, infinities and NaN fail this
    // test and are printed as floating point.
    if (std::fabs(rounded) < 9.0e18)
      r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(rounded));
    else
      r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 0);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, mDisplayPrecision);
  }
  const size_t len = r.ec == std::errc() ? static_cast<size_t>(r.ptr - buf) : 0;
  WriteText(out, outSize, buf, len);
}

// The first match wins when a value was added twice. The result points into mDisplayTexts, so it
// must not outlive a redefinition.
const char* IParam::EnumTextFor(int value) const {
  const DisplayText* texts = mDisplayTexts.Get();
  for (int i = 0; i < mDisplayTexts.GetSize(); ++i)
    if (texts[i].mValue == value)
      return texts[i].mText;
  return "";
}

// The label is suppressed while the current value has a text of its own, looked up behind the same
// cast guard as in FormatForHost.
const char* IParam::LabelForHost() const {
  const bool inRange = std::isfinite(mValue) && std::fabs(mValue) < 2147483647.0;
  if (inRange && EnumTextFor(static_cast<int>(mValue))[0])
    return "";
  return mLabel;
}

const char* IParam::EnumTextAt(int index, int* outValue) const {
  const DisplayText* record = mDisplayTexts.Get() + index;
  if (outValue)
    *outValue = record->mValue;
  return record->mText;
}

// The match is exact and case-sensitive; outValue stays untouched on failure.
bool IParam::EnumValueForText(const char* text, int* outValue) const {
  if (!text)
    return false;
  const DisplayText* texts = mDisplayTexts.Get();
  for (int i = 0; i < mDisplayTexts.GetSize(); ++i) {
    if (std::strcmp(texts[i].mText, text) == 0) {
      if (outValue)
        *outValue = texts[i].mValue;
      return true;
    }
  }
  return false;
}
