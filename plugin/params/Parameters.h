#pragma once

#include "common/WDL_PtrList.h"
#include "framework/IParam.h"

// The rider's 21 parameters, by index.
enum EVelomarkParam {
  OutGain = 0,
  Power,
  LinkAttackRelease,
  Attack,
  Release,
  AutoRelease,
  TargetLevel,
  OutputGain,
  VUMeterMode,
  NoiseLevel,
  LinkMinMax,
  MinGain,
  MaxGain,
  IdleGain,
  PreDelay,
  PreFilterMode,
  LowCut,
  HighCut,
  FilterFocus,
  GainAutomationMode,
  SideChainMode,
  kNumParams
};

// The parameters' names as hosts, presets and the velomark command show them.
inline constexpr const char* kParamNames[kNumParams] = {
    "Out:Gain",        "Power Off/On",        "Link A/R Off/On",     "Attack ms",
    "Release ms",      "Auto Release Off/On", "Target Level dB",     "Output Gain dB",
    "VUMeter Mode",    "Noise Level dB",      "Link Min/Max Off/On", "Min Gain dB",
    "Max Gain dB",     "Idle Gain dB",        "PreDelay Off/On",     "PreFilter Mode",
    "LowCut Hz",       "HighCut Hz",          "Filter Focus Off/On", "Gain Automation Mode",
    "Side Chain Mode",
};

// Initial values, taken from the plug-in's mirror fields (integers for enumerations).
// The member initializers are the factory defaults.
struct ParameterDefaults {
  double outGain = 0.0;
  int power = 1;
  int linkAttackRelease = 0;
  double attack = 100.0;
  double release = 2000.0;
  int autoRelease = 1;
  double targetLevel = -18.0;
  double outputGain = 0.0;
  int vuMeterMode = 0;
  double noiseLevel = -30.0;
  int linkMinMax = 1;
  double minGain = -6.0;
  double maxGain = 6.0;
  double idleGain = 0.0;
  int preDelay = 0;
  int preFilterMode = 0;
  double lowCut = 300.0;
  double highCut = 3400.0;
  int filterFocus = 0;
  int gainAutomationMode = 0;
  int sideChainMode = 0;
};

// Defines parameters 0..20 of the list (names, ranges, steps, labels, texts and curves).
// Entries beyond the list's size are skipped; the preset-member flags are not touched.
void DefineVelomarkParameters(const WDL_PtrList<IParam>& params, const ParameterDefaults& d);

// Whether the parameter belongs to presets (false for 0, 1, 6, 7, 8, 19 and 20).
bool IsPresetMember(int idx);
// Sets mIsPresetParam of every listed parameter from IsPresetMember.
void ApplyPresetMembership(const WDL_PtrList<IParam>& params);

// Replaces the points of the meters' level-to-needle scale (dB relative to target).
void BuildVuScale(ICustomShape& vuScale);
