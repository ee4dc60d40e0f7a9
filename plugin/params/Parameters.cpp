/*
 * Turns the rows of kParamTable into IParam definitions and looks rows up by name or symbol.
 * Definition and preset marking are separate passes, both matching list positions to table
 * indices. The meter scale is independent of the table.
 */
#include "plugin/params/Parameters.h"

namespace {

void Define(IParam* p, const ParamRow& r, double initial) {
  if (r.IsEnum()) {
    p->DefineEnum(r.name, static_cast<int>(initial), static_cast<int>(r.texts.size()), "", "");
    int value = 0;
    // Values count up from 0 in text order, so "Read" of the automation texts becomes 2.
    for (const char* t : r.texts)
      p->AddEnumText(value++, t);
    return;
  }
  p->DefineDouble(r.name, initial, r.min, r.max, r.step, r.label, "", 1.0);
  if (r.shape != 1.0)
    p->SetShapeExponent(r.shape);
  if (!r.points.empty()) {
    p->UseCustomShape();
    for (const ValPair& v : r.points)
      p->mCustomShape.AddPair(v.mVal, v.mNorm);
  }
}

// The member pointer picks the column; matching is exact, so among the names "Attack ms" is found
// but "Attack" is not.
template <class Field> int FindIndex(std::string_view text, Field field) {
  for (const ParamRow& r : kParamTable)
    if (text == r.*field)
      return r.index;
  return -1;
}

} // namespace

void DefineVelomarkParameters(const WDL_PtrList<IParam>& params, const ParameterDefaults& d) {
  if (params.GetSize() < kNumParams)
    return; // a list that cannot hold the table is left as it is
  for (const ParamRow& r : kParamTable)
    Define(params.Get(r.index), r, d[r.index]);
}

int ParamIndexFromName(std::string_view name) {
  return FindIndex(name, &ParamRow::name);
}

int ParamIndexFromSymbol(std::string_view symbol) {
  return FindIndex(symbol, &ParamRow::symbol);
}

bool IsPresetMember(int idx) {
  return idx >= 0 && idx < kNumParams && kParamTable[idx].presetMember;
}

void ApplyPresetMembership(const WDL_PtrList<IParam>& params) {
  // Unlike the definition, this also serves a list shorter than the table.
  for (int i = 0; i < params.GetSize() && i < kNumParams; ++i)
    params.Get(i)->mIsPresetParam = IsPresetMember(i);
}

void BuildVuScale(ICustomShape& vuScale) {
  // The 10 dB from -20 to -10 take 0.11 of the travel, the top 3 dB take 0.2.
  static constexpr ValPair kPoints[] = {
      {-20.0, 0.0}, {-10.0, 0.11}, {-7.0, 0.25}, {-6.0, 0.33}, {-5.0, 0.42},
      {-4.0, 0.5},  {-3.0, 0.58},  {-2.0, 0.66}, {-1.0, 0.73}, {0.0, 0.8},
      {1.0, 0.87},  {2.0, 0.93},   {3.0, 1.0},
  };
  vuScale.Clear();
  for (const ValPair& p : kPoints)
    vuScale.AddPair(p.mVal, p.mNorm);
}
