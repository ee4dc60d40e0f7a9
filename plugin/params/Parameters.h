#pragma once

#include "common/WDL_PtrList.h"
#include "dsp/RiderDsp.h"
#include "framework/IParam.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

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

// What a host binding may need to know of a parameter beyond its value.
enum class ParamRole {
  kPlain,
  kAutomationTarget, // the gain the rider reports ("Write") or takes ("Read")
  kAutomationMode,   // which of the two, or neither
};

namespace param_texts {
inline constexpr const char* kOffOn[] = {"Off", "On"};
inline constexpr const char* kVuMeter[] = {"In", "Out"};
inline constexpr const char* kPreFilter[] = {"Off",    "LowCut", "HighCut", "LowCut-HighCut",
                                             "Speech", "Vocal",  "Bass",    "Unused",
                                             "Unused", "Unused"};
inline constexpr const char* kAutomation[] = {"Off", "Write", "Read"};
inline constexpr const char* kSideChain[] = {"Off", "Follow", "Fix"};
inline constexpr ValPair kTargetPoints[] = {
    {-72.0, 0.0}, {-36.0, 1.0 / 6.0}, {-24.0, 1.0 / 3.0}, {0.0, 1.0}};
inline constexpr ValPair kOutputPoints[] = {{-24.0, 0.0}, {-12.0, 1.0 / 6.0}, {-6.0, 1.0 / 3.0},
                                            {0.0, 0.5},   {6.0, 2.0 / 3.0},   {12.0, 5.0 / 6.0},
                                            {24.0, 1.0}};
} // namespace param_texts

// Every fact of one parameter. An enumeration has texts (its range is 0 to their count - 1,
// step 1); a double has a range, a step, a label and either a shape exponent or points.
struct ParamRow {
  EVelomarkParam index;
  const char* identifier; // the name the code uses for the index
  const char* name;       // hosts, presets, state files and the command show this one
  const char* symbol;     // the LV2 port symbol, also accepted by the command
  const char* shortName;  // the name without its unit, where the unit is said apart (LV2)
  const char* label;      // the unit as the host shows it: "dB", "db", "ms", "Hz" or ""
  double min, max, def, step;
  double shape;
  std::span<const ValPair> points;    // replaces the exponent where not empty
  std::span<const char* const> texts; // an enumeration's texts in value order
  bool presetMember;                  // recalled by presets
  ParamRole role;
  const char* comment; // one sentence for plug-in browsers

  constexpr bool IsEnum() const { return !texts.empty(); }
};

inline constexpr ParamRow kParamTable[kNumParams] = {
    // clang-format off
    {OutGain, "OutGain", "Out:Gain", "out_gain", "Out:Gain", "dB", -24, 24, 0, 0.01, 1, {}, {},
     false, ParamRole::kAutomationTarget,
     "The gain the rider applies, as written to or read from automation."},
    {Power, "Power", "Power Off/On", "power", "Power", "", 0, 1, 1, 1, 1, {}, param_texts::kOffOn,
     false, ParamRole::kPlain,
     "Off lets the applied gain return to 0 dB; output gain and pre-delay still apply."},
    {LinkAttackRelease, "LinkAttackRelease", "Link A/R Off/On", "link_attack_release", "Link A/R",
     "", 0, 1, 0, 1, 1, {}, param_texts::kOffOn, true, ParamRole::kPlain,
     "Keeps attack and release equal: changing one sets the other."},
    {Attack, "Attack", "Attack ms", "attack", "Attack", "ms", 1, 5000, 100, 1, 2, {}, {}, true,
     ParamRole::kPlain, "How fast the gain falls when the signal gets louder."},
    {Release, "Release", "Release ms", "release", "Release", "ms", 1, 5000, 2000, 1, 2, {}, {},
     true, ParamRole::kPlain, "How fast the gain rises when the signal gets quieter."},
    {AutoRelease, "AutoRelease", "Auto Release Off/On", "auto_release", "Auto Release", "", 0, 1, 1,
     1, 1, {}, param_texts::kOffOn, true, ParamRole::kPlain,
     "Makes the rise time depend on the level."},
    {TargetLevel, "TargetLevel", "Target Level dB", "target_level", "Target Level", "db", -72, 0,
     -18, 0.1, 1, param_texts::kTargetPoints, {}, false, ParamRole::kPlain,
     "The level the rider steers the detected level towards."},
    {OutputGain, "OutputGain", "Output Gain dB", "output_gain", "Output Gain", "db", -24, 24, 0,
     0.1, 1, param_texts::kOutputPoints, {}, false, ParamRole::kPlain,
     "A fixed gain applied to the output after the ride."},
    {VUMeterMode, "VUMeterMode", "VUMeter Mode", "vu_meter_mode", "VUMeter Mode", "", 0, 1, 0, 1, 1,
     {}, param_texts::kVuMeter, false, ParamRole::kPlain,
     "Whether the VU meter shows the detected input or the output."},
    {NoiseLevel, "NoiseLevel", "Noise Level dB", "noise_level", "Noise Level", "db", -72, 0, -30,
     0.1, 0.5, {}, {}, true, ParamRole::kPlain,
     "Below the target level plus this threshold the rider goes idle."},
    {LinkMinMax, "LinkMinMax", "Link Min/Max Off/On", "link_min_max", "Link Min/Max", "", 0, 1, 1,
     1, 1, {}, param_texts::kOffOn, true, ParamRole::kPlain,
     "Keeps the gain limits symmetric: maximum = -minimum."},
    {MinGain, "MinGain", "Min Gain dB", "min_gain", "Min Gain", "db", -24, 24, -6, 0.1, 1, {}, {},
     true, ParamRole::kPlain, "The lowest gain the rider may apply."},
    {MaxGain, "MaxGain", "Max Gain dB", "max_gain", "Max Gain", "db", -24, 24, 6, 0.1, 1, {}, {},
     true, ParamRole::kPlain, "The highest gain the rider may apply."},
    {IdleGain, "IdleGain", "Idle Gain dB", "idle_gain", "Idle Gain", "db", -24, 24, 0, 0.1, 1, {},
     {}, true, ParamRole::kPlain, "The gain the rider moves to while idle."},
    {PreDelay, "PreDelay", "PreDelay Off/On", "pre_delay", "PreDelay", "", 0, 1, 0, 1, 1, {},
     param_texts::kOffOn, true, ParamRole::kPlain,
     "Delays the audio so that detection looks ahead (adds latency)."},
    {PreFilterMode, "PreFilterMode", "PreFilter Mode", "pre_filter_mode", "PreFilter Mode", "", 0,
     9, 0, 1, 1, {}, param_texts::kPreFilter, true, ParamRole::kPlain,
     "The detector's pre-filter; Bass also changes the gain law."},
    {LowCut, "LowCut", "LowCut Hz", "low_cut", "LowCut", "Hz", 10, 22000, 300, 1, 2, {}, {}, true,
     ParamRole::kPlain, "The pre-filter's low corner frequency."},
    {HighCut, "HighCut", "HighCut Hz", "high_cut", "HighCut", "Hz", 10, 22000, 3400, 1, 2, {}, {},
     true, ParamRole::kPlain, "The pre-filter's high corner frequency."},
    {FilterFocus, "FilterFocus", "Filter Focus Off/On", "filter_focus", "Filter Focus", "", 0, 1, 0,
     1, 1, {}, param_texts::kOffOn, true, ParamRole::kPlain,
     "Applies the gain only to the pre-filtered band."},
    {GainAutomationMode, "GainAutomationMode", "Gain Automation Mode", "gain_automation_mode",
     "Gain Automation Mode", "", 0, 2, 0, 1, 1, {}, param_texts::kAutomation, false,
     ParamRole::kAutomationMode,
     "Write reports the applied gain as Out:Gain; Read takes the gain from it."},
    {SideChainMode, "SideChainMode", "Side Chain Mode", "side_chain_mode", "Side Chain Mode", "", 0,
     2, 0, 1, 1, {}, param_texts::kSideChain, false, ParamRole::kPlain,
     "Follow makes the main input follow the side chain's level; Fix rides it by the side chain."},
    // clang-format on
};

// The mode value in which the automation target is written (held touched on LV2).
inline constexpr int kAutomationWriteMode = static_cast<int>(rider::GainAutomationMode::kWrite);

constexpr bool TableHoldsItsIndices() {
  for (int i = 0; i < kNumParams; ++i) {
    const ParamRow& r = kParamTable[i];
    if (r.index != i || (r.IsEnum() && (r.min != 0 || r.max + 1 != double(r.texts.size()))))
      return false;
  }
  return true;
}
static_assert(TableHoldsItsIndices(), "rows in index order, enumerations spanning their texts");

constexpr const char* ParamName(int idx) {
  return idx >= 0 && idx < kNumParams ? kParamTable[idx].name : "";
}
constexpr double ParamDefault(EVelomarkParam idx) {
  return kParamTable[idx].def;
}
constexpr int ParamDefaultIndex(EVelomarkParam idx) {
  return static_cast<int>(kParamTable[idx].def);
}
// The one parameter with a role, or -1.
constexpr int ParamWithRole(ParamRole role) {
  for (const ParamRow& r : kParamTable)
    if (r.role == role)
      return r.index;
  return -1;
}

// The parameter of that name ("Attack ms") or symbol ("attack"), or -1.
int ParamIndexFromName(std::string_view name);
int ParamIndexFromSymbol(std::string_view symbol);

// The meter values the plug-in shows outside the editor (LV2 control outputs), in port
// order: what they are called, their range, and which of the rider's meter values they carry.
struct MeterRow {
  const char* symbol;
  const char* name;
  double min, max;
  const char* unit; // "" none
  RiderDsp::Meter value;
  bool toggled; // a 0/1 light
  const char* comment;
};
inline constexpr MeterRow kMeterTable[] = {
    {"gain", "Applied Gain", -24.0, 24.0, "db", RiderDsp::kMeterGainDb, false,
     "The gain the rider applies, before the output gain."},
    {"input_level", "Input Level", -96.0, 12.0, "db", RiderDsp::kMeterInputLevel, false,
     "The detected input level."},
    {"output_level", "Output Level", -96.0, 12.0, "db", RiderDsp::kMeterOutputLevel, false,
     "The detected output level."},
    {"idle", "Idle", 0.0, 1.0, "", RiderDsp::kMeterIdle, true,
     "On while the signal is below the noise level and the rider idles."},
    {"clip", "Clip", 0.0, 1.0, "", RiderDsp::kMeterClip, true,
     "On for a while after the output clipped."},
};
inline constexpr int kMeterValueCount = RiderDsp::kMeterValues;
static_assert(std::tuple_size_v<decltype(RiderDsp::meterValues)> == kMeterValueCount,
              "the meter table indexes the rider's meter values");
static_assert(std::ranges::all_of(kMeterTable, [](const MeterRow& m) {
  return m.value >= 0 && m.value < kMeterValueCount;
}));

// Initial values by index, the factory defaults unless set (integers for enumerations).
struct ParameterDefaults {
  std::array<double, kNumParams> values = [] {
    std::array<double, kNumParams> v{};
    for (const ParamRow& r : kParamTable)
      v[static_cast<size_t>(r.index)] = r.def;
    return v;
  }();
  double& operator[](int idx) { return values[static_cast<size_t>(idx)]; }
  double operator[](int idx) const { return values[static_cast<size_t>(idx)]; }
};

// Defines parameters 0..20 of the list from the table (names, ranges, steps, labels, texts
// and curves). A list too short for the table is left as it is; the preset-member flags are
// not touched.
void DefineVelomarkParameters(const WDL_PtrList<IParam>& params, const ParameterDefaults& d);

// Whether the parameter belongs to presets (false outside the table).
bool IsPresetMember(int idx);
// Sets mIsPresetParam of every listed parameter from IsPresetMember.
void ApplyPresetMembership(const WDL_PtrList<IParam>& params);

// Replaces the points of the meters' level-to-needle scale (dB relative to target).
void BuildVuScale(ICustomShape& vuScale);
