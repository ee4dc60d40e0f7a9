#include "plugin/params/Parameters.h"

#include <initializer_list>

namespace {

using Params = WDL_PtrList<IParam>;

void OffOn(const Params& params, int idx, int def) {
  IParam* p = params.Get(idx);
  p->DefineEnum(kParamNames[idx], def, 2, "", "");
  p->AddEnumText(0, "Off");
  p->AddEnumText(1, "On");
}

void Texts(const Params& params, int idx, int def, std::initializer_list<const char*> texts) {
  IParam* p = params.Get(idx);
  p->DefineEnum(kParamNames[idx], def, static_cast<int>(texts.size()), "", "");
  int value = 0;
  for (const char* t : texts)
    p->AddEnumText(value++, t);
}

void Double(const Params& params, int idx, double def, double lo, double hi, double step,
            const char* label, double shape = 1.0) {
  IParam* p = params.Get(idx);
  p->DefineDouble(kParamNames[idx], def, lo, hi, step, label, "", 1.0);
  if (shape != 1.0)
    p->SetShapeExponent(shape);
}

void Points(const Params& params, int idx, std::initializer_list<ValPair> points) {
  IParam* p = params.Get(idx);
  p->UseCustomShape();
  for (const ValPair& v : points)
    p->mCustomShape.AddPair(v.mVal, v.mNorm);
}

} // namespace

void DefineVelomarkParameters(const WDL_PtrList<IParam>& params, const ParameterDefaults& d) {
  if (params.GetSize() < kNumParams)
    return; // a list that cannot hold the table is left as it is

  Double(params, OutGain, d.outGain, -24.0, 24.0, 0.01, "dB");
  OffOn(params, Power, d.power);
  OffOn(params, LinkAttackRelease, d.linkAttackRelease);
  Double(params, Attack, d.attack, 1.0, 5000.0, 1.0, "ms", 2.0);
  Double(params, Release, d.release, 1.0, 5000.0, 1.0, "ms", 2.0);
  OffOn(params, AutoRelease, d.autoRelease);
  Double(params, TargetLevel, d.targetLevel, -72.0, 0.0, 0.1, "db");
  Points(params, TargetLevel, {{-72.0, 0.0}, {-36.0, 1.0 / 6.0}, {-24.0, 1.0 / 3.0}, {0.0, 1.0}});
  Double(params, OutputGain, d.outputGain, -24.0, 24.0, 0.1, "db");
  Points(params, OutputGain,
         {{-24.0, 0.0},
          {-12.0, 1.0 / 6.0},
          {-6.0, 1.0 / 3.0},
          {0.0, 0.5},
          {6.0, 2.0 / 3.0},
          {12.0, 5.0 / 6.0},
          {24.0, 1.0}});
  Texts(params, VUMeterMode, d.vuMeterMode, {"In", "Out"});
  Double(params, NoiseLevel, d.noiseLevel, -72.0, 0.0, 0.1, "db", 0.5);
  OffOn(params, LinkMinMax, d.linkMinMax);
  Double(params, MinGain, d.minGain, -24.0, 24.0, 0.1, "db");
  Double(params, MaxGain, d.maxGain, -24.0, 24.0, 0.1, "db");
  Double(params, IdleGain, d.idleGain, -24.0, 24.0, 0.1, "db");
  OffOn(params, PreDelay, d.preDelay);
  Texts(params, PreFilterMode, d.preFilterMode,
        {"Off", "LowCut", "HighCut", "LowCut-HighCut", "Speech", "Vocal", "Bass", "Unused",
         "Unused", "Unused"});
  Double(params, LowCut, d.lowCut, 10.0, 22000.0, 1.0, "Hz", 2.0);
  Double(params, HighCut, d.highCut, 10.0, 22000.0, 1.0, "Hz", 2.0);
  OffOn(params, FilterFocus, d.filterFocus);
  Texts(params, GainAutomationMode, d.gainAutomationMode, {"Off", "Write", "Read"});
  Texts(params, SideChainMode, d.sideChainMode, {"Off", "Follow", "Fix"});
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
    return idx >= 0 && idx < kNumParams;
  }
}

void ApplyPresetMembership(const WDL_PtrList<IParam>& params) {
  for (int i = 0; i < params.GetSize() && i < kNumParams; ++i)
    params.Get(i)->mIsPresetParam = IsPresetMember(i);
}

void BuildVuScale(ICustomShape& vuScale) {
  static constexpr ValPair kPoints[] = {
      {-20.0, 0.0}, {-10.0, 0.11}, {-7.0, 0.25}, {-6.0, 0.33}, {-5.0, 0.42},
      {-4.0, 0.5},  {-3.0, 0.58},  {-2.0, 0.66}, {-1.0, 0.73}, {0.0, 0.8},
      {1.0, 0.87},  {2.0, 0.93},   {3.0, 1.0},
  };
  vuScale.Clear();
  for (const ValPair& p : kPoints)
    vuScale.AddPair(p.mVal, p.mNorm);
}
