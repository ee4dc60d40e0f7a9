// Taper delegates (normalized position <-> real value) and display delegates
// (real value <-> text) used by AAX_CParameter. All are plain value objects; any thread.
#pragma once

#include "platform/aax/AAX.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>

// AAX_CParameter stores the real value and converts through its taper whenever a position is read
// or written, so the two conversions have to be inverses, apart from rounding to the values T can
// hold.
template <typename T> class AAX_ITaperDelegate {
public:
  virtual ~AAX_ITaperDelegate() = default;
  // Returns a new object that the caller owns; AAX_CParameter puts it in a unique_ptr.
  virtual AAX_ITaperDelegate* Clone() const = 0;
  virtual T GetMinimumValue() const = 0;
  virtual T GetMaximumValue() const = 0;
  virtual T ConstrainRealValue(T value) const = 0;
  // Positions outside 0..1 are clamped; NaN counts as 0.
  virtual T NormalizedToReal(double normalized) const = 0;
  virtual double RealToNormalized(T real) const = 0;
};

namespace aax_detail {
inline double ClampNormalized(double x) {
  // std::clamp would let NaN through, because comparisons with NaN are false, and the rounding in
  // the integer taper would then have no defined result.
  if (std::isnan(x)) {
    return 0.0;
  }
  return std::clamp(x, 0.0, 1.0);
}
} // namespace aax_detail

// Straight line from min (position 0) to max (position 1); integer values round to nearest.
template <typename T> class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T> {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);

public:
  // minValue may be greater than maxValue, which reverses the direction: with 10 and 0, position
  // 0.25 is 7.5.
  AAX_CLinearTaperDelegate(T minValue, T maxValue) : mMin(minValue), mMax(maxValue) {}

  AAX_CLinearTaperDelegate* Clone() const override { return new AAX_CLinearTaperDelegate(*this); }
  T GetMinimumValue() const override { return mMin; }
  T GetMaximumValue() const override { return mMax; }

  T ConstrainRealValue(T value) const override {
    // std::clamp requires its lower bound first, so the ends are sorted here for a reversed range.
    const T lo = std::min(mMin, mMax);
    const T hi = std::max(mMin, mMax);
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(value)) {
        // The value at position 0, which matches how a NaN position is treated.
        return mMin;
      }
    }
    return std::clamp(value, lo, hi);
  }

  T NormalizedToReal(double normalized) const override {
    const double x = aax_detail::ClampNormalized(normalized);
    // Computed in double, so the span of a wide integer range cannot overflow T.
    const double real = static_cast<double>(mMin) + x * (static_cast<double>(mMax) - mMin);
    if constexpr (std::is_integral_v<T>) {
      // llround takes halves away from zero: 0..5 at position 0.5 gives 2.5 and becomes 3.
      return ConstrainRealValue(static_cast<T>(std::llround(real)));
    } else {
      return ConstrainRealValue(static_cast<T>(real));
    }
  }

  double RealToNormalized(T real) const override {
    const double span = static_cast<double>(mMax) - static_cast<double>(mMin);
    // A range of one value would divide by zero below; its value sits at position 0.
    if (span == 0.0) {
      return 0.0;
    }
    // Constraining first keeps the result within 0..1. The signed span also handles a reversed
    // range: for 10..0, the value 7.5 gives -2.5 / -10 = 0.25.
    return (static_cast<double>(ConstrainRealValue(real)) - static_cast<double>(mMin)) / span;
  }

private:
  T mMin;
  T mMax;
};

// Two states: positions from 0.5 up are true.
template <typename T = bool> class AAX_CBinaryTaperDelegate : public AAX_ITaperDelegate<T> {
  static_assert(std::is_same_v<T, bool>);

public:
  AAX_CBinaryTaperDelegate* Clone() const override { return new AAX_CBinaryTaperDelegate(*this); }
  T GetMinimumValue() const override { return false; }
  T GetMaximumValue() const override { return true; }
  T ConstrainRealValue(T value) const override { return value; }
  T NormalizedToReal(double normalized) const override {
    // The position itself is not kept: 0.7 becomes true and reads back as 1.0, while 0.49 and NaN
    // become false.
    return aax_detail::ClampNormalized(normalized) >= 0.5;
  }
  double RealToNormalized(T real) const override { return real ? 1.0 : 0.0; }
};

// The two directions need not be exact inverses, since a length limit or a fixed number of
// decimals can lose part of the value.
template <typename T> class AAX_IDisplayDelegate {
public:
  virtual ~AAX_IDisplayDelegate() = default;
  virtual AAX_IDisplayDelegate* Clone() const = 0;
  // maxNumChars >= 0 limits the text's length; a negative limit means none.
  virtual bool ValueToString(T value, int32_t maxNumChars, AAX_CString* valueString) const = 0;
  virtual bool StringToValue(const AAX_CString& valueString, T* value) const = 0;
};

namespace aax_detail {
inline bool Fits(const AAX_CString& text, int32_t maxNumChars) {
  return maxNumChars < 0 || text.size() <= static_cast<size_t>(maxNumChars);
}

inline void Truncate(AAX_CString* text, int32_t maxNumChars) {
  if (!Fits(*text, maxNumChars)) {
    // A negative limit does not get here, because Fits accepts any length for it, so the cast is
    // in range.
    text->resize(static_cast<size_t>(maxNumChars));
  }
}

// Strips spaces and tabs at both ends and keeps those inside: "  3 dB " has its first kept
// character at 2 and its last at 5, so four characters remain, "3 dB". A blank text becomes empty.
inline AAX_CString Trimmed(const AAX_CString& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == AAX_CString::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}
} // namespace aax_detail

// Decimal number with a fixed count of decimals. When the text would be too long, decimals
// are dropped first; only then is the text cut.
template <typename T, int32_t Precision = 2>
class AAX_CNumberDisplayDelegate : public AAX_IDisplayDelegate<T> {
  static_assert(std::is_arithmetic_v<T> && Precision >= 0);

public:
  AAX_CNumberDisplayDelegate* Clone() const override {
    return new AAX_CNumberDisplayDelegate(*this);
  }

  bool ValueToString(T value, int32_t maxNumChars, AAX_CString* valueString) const override {
    if (!valueString) {
      return false;
    }
    // Each pass formats the original value anew, so rounding errors do not add up. With two
    // decimals and a limit of 4, 12.34 gives "12.34", which is too long, then "12.3", which fits.
    for (int32_t decimals = Precision; decimals >= 0; --decimals) {
      *valueString = Format(static_cast<double>(value), decimals);
      if (aax_detail::Fits(*valueString, maxNumChars)) {
        return true;
      }
    }
    // Even the whole number is too long here, so digits are lost: 12 with a limit of 1 reads "1".
    // The result is still true.
    aax_detail::Truncate(valueString, maxNumChars);
    return true;
  }

  bool StringToValue(const AAX_CString& valueString, T* value) const override {
    // first and last below point into this copy, so it has to live until parsing is done.
    const AAX_CString text = aax_detail::Trimmed(valueString);
    if (!value || text.empty()) {
      return false;
    }
    // Host texts use a decimal point whatever the process locale is.
    double parsed = 0.0;
    const char* first = text.c_str();
    // std::from_chars does not accept a leading plus sign, so it is skipped by hand.
    if (*first == '+')
      ++first;
    const char* last = text.c_str() + text.size();
    const auto [end, error] = std::from_chars(first, last, parsed);
    // The whole text must be a number, so "3 dB" is refused here and needs the unit decorator. The
    // finite test is needed because from_chars also reads "inf" and "nan".
    if (error != std::errc() || end != last || !std::isfinite(parsed)) {
      return false;
    }
    if constexpr (std::is_integral_v<T>) {
      const double rounded = std::round(parsed);
      // Checked before the cast, since converting a double outside the range of T is undefined.
      // For int32_t, "3000000000" is refused, while "2.5" rounds to 3.
      if (rounded < static_cast<double>(std::numeric_limits<T>::min()) ||
          rounded > static_cast<double>(std::numeric_limits<T>::max())) {
        return false;
      }
      *value = static_cast<T>(rounded);
    } else {
      *value = static_cast<T>(parsed);
    }
    return true;
  }

private:
  static AAX_CString Format(double value, int32_t decimals) {
    char buffer[64];
    // std::to_chars ignores the locale, so the text can be read back by StringToValue. A number
    // that needs more than 63 characters makes it fail, and the text is then empty rather than
    // partial.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer - 1, value,
                                      std::chars_format::fixed, static_cast<int>(decimals));
    AAX_CString text(buffer, result.ec == std::errc() ? result.ptr : buffer);
    // A value that rounds to zero reads "0.00", not "-0.00".
    if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("0.", 1) == AAX_CString::npos) {
      // At two decimals -0.001 arrives as "-0.00" and loses its sign; -0.01 keeps it, because the
      // search finds the 1.
      text.erase(0, 1);
    }
    return text;
  }
};

// Appends " <unit>" to the inner delegate's text; the unit is dropped when there is no room.
template <typename T> class AAX_CUnitDisplayDelegateDecorator : public AAX_IDisplayDelegate<T> {
public:
  // The inner delegate is cloned, so the caller's may be a temporary.
  AAX_CUnitDisplayDelegateDecorator(const AAX_IDisplayDelegate<T>& inner, AAX_CString unit)
      : mInner(inner.Clone()), mUnit(std::move(unit)) {}
  // Clone relies on this deep copy. A memberwise copy would share mInner, and both destructors
  // would delete it.
  AAX_CUnitDisplayDelegateDecorator(const AAX_CUnitDisplayDelegateDecorator& other)
      : mInner(other.mInner->Clone()), mUnit(other.mUnit) {}
  AAX_CUnitDisplayDelegateDecorator& operator=(const AAX_CUnitDisplayDelegateDecorator&) = delete;
  ~AAX_CUnitDisplayDelegateDecorator() override { delete mInner; }

  AAX_CUnitDisplayDelegateDecorator* Clone() const override {
    return new AAX_CUnitDisplayDelegateDecorator(*this);
  }

  bool ValueToString(T value, int32_t maxNumChars, AAX_CString* valueString) const override {
    if (!valueString) {
      return false;
    }
    if (mUnit.empty()) {
      return mInner->ValueToString(value, maxNumChars, valueString);
    }
    // The unit plus the space in front of it.
    const int32_t suffix = static_cast<int32_t>(mUnit.size()) + 1;
    // With "dB" the suffix takes 3 characters, so a limit of 3 leaves none for the number. The
    // inner delegate then gets the full limit and the unit is left out.
    if (maxNumChars >= 0 && maxNumChars <= suffix) {
      return mInner->ValueToString(value, maxNumChars, valueString);
    }
    // -1 passes "no limit" on. With "dB" and a limit of 8 the number gets 5 characters, so -12.34
    // shortens to "-12.3" and the result is "-12.3 dB".
    const int32_t room = maxNumChars < 0 ? -1 : maxNumChars - suffix;
    if (!mInner->ValueToString(value, room, valueString)) {
      return false;
    }
    *valueString += ' ';
    *valueString += mUnit;
    return true;
  }

  bool StringToValue(const AAX_CString& valueString, T* value) const override {
    AAX_CString text = aax_detail::Trimmed(valueString);
    // The size test comes first, so the subtraction in the comparison cannot wrap below zero. The
    // unit is optional and must match in case.
    if (!mUnit.empty() && text.size() >= mUnit.size() &&
        text.compare(text.size() - mUnit.size(), mUnit.size(), mUnit) == 0) {
      // The space before the unit stays: "3 dB" becomes "3 ", which the number delegate trims
      // itself.
      text.resize(text.size() - mUnit.size());
    }
    return mInner->StringToValue(text, value);
  }

private:
  // Owned: created by Clone in both constructors and deleted in the destructor.
  AAX_IDisplayDelegate<T>* mInner;
  AAX_CString mUnit;
};

// A fixed text per value; values without a text have no display.
template <typename T> class AAX_CStringDisplayDelegate : public AAX_IDisplayDelegate<T> {
public:
  explicit AAX_CStringDisplayDelegate(std::map<T, AAX_CString> texts) : mTexts(std::move(texts)) {}

  AAX_CStringDisplayDelegate* Clone() const override {
    return new AAX_CStringDisplayDelegate(*this);
  }

  bool ValueToString(T value, int32_t maxNumChars, AAX_CString* valueString) const override {
    if (!valueString) {
      return false;
    }
    const auto it = mTexts.find(value);
    if (it == mTexts.end()) {
      // Cleared so that a caller does not show the text of an earlier value.
      valueString->clear();
      return false;
    }
    *valueString = it->second;
    // A cut text may not read back, because StringToValue compares whole texts: "Low" cut to "Lo"
    // is not found.
    aax_detail::Truncate(valueString, maxNumChars);
    return true;
  }

  bool StringToValue(const AAX_CString& valueString, T* value) const override {
    if (!value) {
      return false;
    }
    // The match is exact, including case and spaces. The map is walked in ascending order, so if
    // two values share a text the lower one is returned.
    for (const auto& [v, text] : mTexts) {
      if (text == valueString) {
        *value = v;
        return true;
      }
    }
    return false;
  }

private:
  std::map<T, AAX_CString> mTexts;
};

template <typename T = bool> class AAX_CBinaryDisplayDelegate : public AAX_IDisplayDelegate<T> {
  static_assert(std::is_same_v<T, bool>);

public:
  AAX_CBinaryDisplayDelegate(AAX_CString falseText, AAX_CString trueText)
      : mFalse(std::move(falseText)), mTrue(std::move(trueText)) {}

  AAX_CBinaryDisplayDelegate* Clone() const override {
    return new AAX_CBinaryDisplayDelegate(*this);
  }

  bool ValueToString(T value, int32_t maxNumChars, AAX_CString* valueString) const override {
    if (!valueString) {
      return false;
    }
    *valueString = value ? mTrue : mFalse;
    aax_detail::Truncate(valueString, maxNumChars);
    return true;
  }

  bool StringToValue(const AAX_CString& valueString, T* value) const override {
    if (!value) {
      return false;
    }
    // The true text is tested first, so if both texts are the same the answer is true. Any other
    // text leaves *value untouched.
    if (valueString == mTrue) {
      *value = true;
      return true;
    }
    if (valueString == mFalse) {
      *value = false;
      return true;
    }
    return false;
  }

private:
  AAX_CString mFalse;
  AAX_CString mTrue;
};
