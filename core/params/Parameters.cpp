/*
 * Fills a host-supplied parameter list with names, ranges, defaults and choices, marks which
 * entries belong to presets, and builds a meter scale. The small helpers turn one table row each
 * into calls on a parameter. Index constants tie a row to its slot, so the list must already hold
 * its parameter objects, and the preset marking works on those same indices.
 */
#include "core/params/Parameters.h"

#include <initializer_list>

namespace {

void OffOn(IParam* p, const char* name, int def) {
  p->DefineEnum(name, def, 2, "", "");
  p->AddEnumText(0, "Off");
  p->AddEnumText(1, "On");
}

// The choice count comes from the list and each text gets its position as value, so inserting or
// reordering texts changes what an existing value means.
void Texts(IParam* p, const char* name, int def, std::initializer_list<const char*> texts) {
  p->DefineEnum(name, def, static_cast<int>(texts.size()), "", "");
  int value = 0;
  for (const char* t : texts)
    p->AddEnumText(value++, t);
}

void Double(IParam* p, const char* name, double def, double lo, double hi, double step,
            const char* label, double shape = 1.0) {
  p->DefineDouble(name, def, lo, hi, step, label, "", 1.0);
  // A shape of 1.0, the default, leaves the parameter as DefineDouble set it up.
  if (shape != 1.0)
    p->SetShapeExponent(shape);
}

void Points(IParam* p, std::initializer_list<ValPair> points) {
  p->UseCustomShape();
  for (const ValPair& v : points)
    p->mCustomShape.AddPair(v.mVal, v.mNorm);
}

} // namespace

void DefineVelomarkParameters(const WDL_PtrList<IParam>& params, const ParameterDefaults& d) {
  auto at = [&params](int i) { return params.Get(i); };
  // Checked before the first row because Get gives null past the end of the list, and the helpers
  // dereference what they receive.
  if (params.GetSize() < kNumParams)
    return; // a list that cannot hold the table is left as it is

  Double(at(OutGain), "Out:Gain", d.outGain, -24.0, 24.0, 0.01, "dB");
  OffOn(at(Power), "Power Off/On", d.power);
  OffOn(at(LinkAttackRelease), "Link A/R Off/On", d.linkAttackRelease);
  Double(at(Attack), "Attack ms", d.attack, 1.0, 5000.0, 1.0, "ms", 2.0);
  Double(at(Release), "Release ms", d.release, 1.0, 5000.0, 1.0, "ms", 2.0);
  OffOn(at(AutoRelease), "Auto Release Off/On", d.autoRelease);
  Double(at(TargetLevel), "Target Level dB", d.targetLevel, -72.0, 0.0, 0.1, "db");
  // Travel favours the loud end: -72 to -36 dB takes one sixth of it, -24 to 0 dB two thirds.
  Points(at(TargetLevel), {{-72.0, 0.0}, {-36.0, 1.0 / 6.0}, {-24.0, 1.0 / 3.0}, {0.0, 1.0}});
  Double(at(OutputGain), "Output Gain dB", d.outputGain, -24.0, 24.0, 0.1, "db");
  // 0 dB sits at mid-travel, and each 6 dB step next to it takes one sixth, as much as the outer
  // 12 dB.
  Points(at(OutputGain), {{-24.0, 0.0},
                          {-12.0, 1.0 / 6.0},
                          {-6.0, 1.0 / 3.0},
                          {0.0, 0.5},
                          {6.0, 2.0 / 3.0},
                          {12.0, 5.0 / 6.0},
                          {24.0, 1.0}});
  Texts(at(VUMeterMode), "VUMeter Mode", d.vuMeterMode, {"In", "Out"});
  Double(at(NoiseLevel), "Noise Level dB", d.noiseLevel, -72.0, 0.0, 0.1, "db", 0.5);
  OffOn(at(LinkMinMax), "Link Min/Max Off/On", d.linkMinMax);
  Double(at(MinGain), "Min Gain dB", d.minGain, -24.0, 24.0, 0.1, "db");
  Double(at(MaxGain), "Max Gain dB", d.maxGain, -24.0, 24.0, 0.1, "db");
  Double(at(IdleGain), "Idle Gain dB", d.idleGain, -24.0, 24.0, 0.1, "db");
  OffOn(at(PreDelay), "PreDelay Off/On", d.preDelay);
  // The three "Unused" texts count too, so this enum has ten values, 0 to 9.
  Texts(at(PreFilterMode), "PreFilter Mode", d.preFilterMode,
        {"Off", "LowCut", "HighCut", "LowCut-HighCut", "Speech", "Vocal", "Bass", "Unused",
         "Unused", "Unused"});
  Double(at(LowCut), "LowCut Hz", d.lowCut, 10.0, 22000.0, 1.0, "Hz", 2.0);
  Double(at(HighCut), "HighCut Hz", d.highCut, 10.0, 22000.0, 1.0, "Hz", 2.0);
  OffOn(at(FilterFocus), "Filter Focus Off/On", d.filterFocus);
  Texts(at(GainAutomationMode), "Gain Automation Mode", d.gainAutomationMode,
        {"Off", "Write", "Read"});
  Texts(at(SideChainMode), "Side Chain Mode", d.sideChainMode, {"Off", "Follow", "Fix"});
}

bool IsPresetMember(int idx) {
  switch (idx) {
  case OutGain:
  case Power:
  case TargetLevel:
  case OutputGain:
  case VUMeterMode:
  case GainAutomationMode:
  case SideChainMode:
    return false;
  default:
    // Indices outside the table, such as -1 or kNumParams, are not members.
    return idx >= 0 && idx < kNumParams;
  }
}

void ApplyPresetMembership(const WDL_PtrList<IParam>& params) {
  // Unlike the definitions, a short list is still marked as far as it goes; entries past the table
  // stay untouched.
  for (int i = 0; i < params.GetSize() && i < kNumParams; ++i)
    params.Get(i)->mIsPresetParam = IsPresetMember(i);
}

void BuildVuScale(ICustomShape& vuScale) {
  static constexpr ValPair kPoints[] = {
      {-20.0, 0.0}, {-10.0, 0.11}, {-7.0, 0.25}, {-6.0, 0.33}, {-5.0, 0.42},
      {-4.0, 0.5},  {-3.0, 0.58},  {-2.0, 0.66}, {-1.0, 0.73}, {0.0, 0.8},
      {1.0, 0.87},  {2.0, 0.93},   {3.0, 1.0},
  };
  // Without clearing, a second call would add the points again.
  vuScale.Clear();
  for (const ValPair& p : kPoints)
    vuScale.AddPair(p.mVal, p.mNorm);
}
