// Host-facing parameters: identifier, name, taper, display, steps and type, and the value.
#pragma once

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_Delegates.h"

#include <atomic>
#include <memory>
#include <type_traits>

class AAX_IParameter {
public:
  virtual ~AAX_IParameter() = default;

  // Description: any thread once the parameter is published.
  virtual AAX_CParamID Identifier() const = 0;
  virtual const AAX_CString& Name() const = 0;
  virtual bool Automatable() const = 0;
  virtual uint32_t GetNumberOfSteps() const = 0;
  virtual AAX_EParameterType GetType() const = 0;
  // Set-up only (host main thread, while publishing).
  virtual void SetNumberOfSteps(uint32_t steps) = 0;
  virtual void SetType(AAX_EParameterType type) = 0;

  // Value: stored by the host main thread, read from any thread (the value is atomic).
  virtual double GetNormalizedValue() const = 0;
  virtual double GetNormalizedDefaultValue() const = 0;
  // Stores a value the host sent; positions are clamped to 0..1.
  virtual void UpdateNormalizedValue(double normalized) = 0;
  // Exact type only: false (output untouched) for a parameter of another type.
  virtual bool GetValueAsBool(bool* value) const = 0;
  virtual bool GetValueAsInt32(int32_t* value) const = 0;
  virtual bool GetValueAsDouble(double* value) const = 0;

  // Text of the current value; false when the display has no text for it.
  virtual bool GetValueString(int32_t maxNumChars, AAX_CString* valueString) const = 0;
  // Position of a value text; false when the display cannot read it.
  virtual bool GetNormalizedValueFromString(const AAX_CString& valueString,
                                            double* normalized) const = 0;
};

template <typename T> class AAX_CParameter : public AAX_IParameter {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int32_t> || std::is_same_v<T, double>);

public:
  // The delegates are cloned; the caller keeps its own.
  AAX_CParameter(AAX_CParamID identifier, const AAX_CString& name, T defaultValue,
                 const AAX_ITaperDelegate<T>& taper, const AAX_IDisplayDelegate<T>& display,
                 bool automatable)
      : mIdentifier(identifier ? identifier : ""), mName(name), mTaper(taper.Clone()),
        mDisplay(display.Clone()), mAutomatable(automatable),
        mDefault(mTaper->ConstrainRealValue(defaultValue)), mValue(mDefault) {
    if constexpr (std::is_same_v<T, bool>) {
      mSteps = 2;
      mType = AAX_eParameterType_Discrete;
    }
  }
  AAX_CParameter(const AAX_CParameter&) = delete;
  AAX_CParameter& operator=(const AAX_CParameter&) = delete;

  AAX_CParamID Identifier() const override { return mIdentifier.c_str(); }
  const AAX_CString& Name() const override { return mName; }
  bool Automatable() const override { return mAutomatable; }
  uint32_t GetNumberOfSteps() const override { return mSteps; }
  AAX_EParameterType GetType() const override { return mType; }
  void SetNumberOfSteps(uint32_t steps) override { mSteps = steps; }
  void SetType(AAX_EParameterType type) override { mType = type; }

  double GetNormalizedValue() const override { return mTaper->RealToNormalized(GetValue()); }
  double GetNormalizedDefaultValue() const override { return mTaper->RealToNormalized(mDefault); }
  void UpdateNormalizedValue(double normalized) override {
    mValue.store(mTaper->NormalizedToReal(normalized), std::memory_order_relaxed);
  }

  bool GetValueAsBool(bool* value) const override { return GetAs(value); }
  bool GetValueAsInt32(int32_t* value) const override { return GetAs(value); }
  bool GetValueAsDouble(double* value) const override { return GetAs(value); }

  bool GetValueString(int32_t maxNumChars, AAX_CString* valueString) const override {
    return mDisplay->ValueToString(GetValue(), maxNumChars, valueString);
  }

  bool GetNormalizedValueFromString(const AAX_CString& valueString,
                                    double* normalized) const override {
    T value{};
    if (!normalized || !mDisplay->StringToValue(valueString, &value)) {
      return false;
    }
    *normalized = mTaper->RealToNormalized(mTaper->ConstrainRealValue(value));
    return true;
  }

  T GetValue() const { return mValue.load(std::memory_order_relaxed); }
  const AAX_ITaperDelegate<T>& Taper() const { return *mTaper; }
  const AAX_IDisplayDelegate<T>& Display() const { return *mDisplay; }

private:
  template <typename U> bool GetAs(U* value) const {
    if constexpr (std::is_same_v<U, T>) {
      if (value) {
        *value = GetValue();
        return true;
      }
    }
    (void)value;
    return false;
  }

  std::string mIdentifier;
  AAX_CString mName;
  std::unique_ptr<AAX_ITaperDelegate<T>> mTaper;
  std::unique_ptr<AAX_IDisplayDelegate<T>> mDisplay;
  bool mAutomatable;
  uint32_t mSteps = 128;
  AAX_EParameterType mType = AAX_eParameterType_Continuous;
  T mDefault;
  std::atomic<T> mValue;
};
