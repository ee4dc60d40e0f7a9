// The factory presets and the factory default.
#include "plugin/Velomark.h"

#include <algorithm>

namespace {

constexpr int kOff = 0;
constexpr int kOn = 1;
// The modes are kept as int because the preset list passes them by index, the same form
// mPreFilterMode holds.
constexpr int kFilterOff = static_cast<int>(rider::PreFilterMode::kOff);
constexpr int kFilterSpeech = static_cast<int>(rider::PreFilterMode::kSpeech);
constexpr int kFilterVocal = static_cast<int>(rider::PreFilterMode::kVocal);
constexpr int kFilterBass = static_cast<int>(rider::PreFilterMode::kBass);

// The preset members, in the order they are passed.
struct FactoryPreset {
  const char* name;
  // Rows with this on carry equal attack and release, such as 2000 and 2000: a recalled preset is
  // applied as stored, and the link reaction does not even them out.
  int linkAttackRelease;
  // The table's whole-number literals become double through these field types, which is what the
  // preset call has to pass for them.
  double attack, release;
  int autoRelease;
  // Relative to the target level: RebuildSettings adds the two, so -30 with a target of -18 puts
  // the threshold at -48.
  double noiseLevel;
  int linkMinMax;
  // Min/max linking is on in every row, so minGain is the negative of maxGain throughout, as the
  // link would leave them.
  double minGain, maxGain, idleGain;
  // Switching preDelay changes the latency reported to the host; the "Live" rows leave it off.
  int preDelay, preFilterMode;
  double lowCut, highCut;
  int filterFocus;
};

// Counts index/value pairs, not arguments: 14 pairs follow the count in the call below.
constexpr int kNamedPerPreset = 14;
// Only the number is compared, so a new preset member also needs a field, a table column and a
// pair in MakePresets.
static_assert(std::ranges::count_if(kParamTable, &ParamRow::presetMember) == kNamedPerPreset,
              "a factory preset names every preset member of the parameter table");

// clang-format off
constexpr FactoryPreset kFactoryPresets[] = {
  {"Vocal Ride Slow",     kOff,  100, 2500, kOff, -30, kOn,  -6,  6, 0, kOff, kFilterVocal,  300, 3400, kOff},
  {"Vocal Ride Fast",     kOff,    1, 2500, kOff, -30, kOn,  -6,  6, 0, kOff, kFilterVocal,  300, 3400, kOff},
  {"Vocal Focus Fast",    kOff,    1,  300, kOff, -30, kOn,  -6,  6, 0, kOff, kFilterVocal,  300, 3400, kOn},
  {"Vocal Focus Steady",  kOff,   10, 2000, kOn,  -30, kOn,  -6,  6, 0, kOff, kFilterVocal,  300, 3400, kOn},
  {"Vocal Focus Slow",    kOn,  2000, 2000, kOff, -30, kOn,  -6,  6, 0, kOff, kFilterVocal,  300, 3400, kOn},
  {"Dialog Focus Fast",   kOff,    1,  300, kOff, -30, kOn,  -6,  6, 0, kOff, kFilterSpeech, 300, 3400, kOn},
  {"Dialog Focus Steady", kOff,   10, 2000, kOn,  -30, kOn,  -6,  6, 0, kOff, kFilterSpeech, 300, 3400, kOn},
  {"Dialog Focus Slow",   kOn,  2000, 2000, kOff, -30, kOn,  -6,  6, 0, kOff, kFilterSpeech, 300, 3400, kOn},
  {"Bass Slow",           kOff,   10, 5000, kOff, -30, kOn, -12, 12, 0, kOn,  kFilterBass,   100,  750, kOff},
  {"Bass Fast",           kOff,    1, 5000, kOff, -30, kOn,  -6,  6, 0, kOn,  kFilterBass,   100,  750, kOff},
  {"Bass Slow Live",      kOff,   10, 5000, kOff, -30, kOn, -12, 12, 0, kOff, kFilterBass,   100,  750, kOff},
  {"Bass Fast Live",      kOff,    1, 5000, kOff, -30, kOn,  -6,  6, 0, kOff, kFilterBass,   100,  750, kOff},
  {"Gain Stage",          kOn,  3000, 3000, kOff, -72, kOn, -12, 12, 0, kOff, kFilterOff,    100,  750, kOff},
};
// clang-format on

static_assert(sizeof(kFactoryPresets) / sizeof(kFactoryPresets[0]) == Velomark::kNumFactoryPresets);

} // namespace

// Runs after LoadDefault in the constructor, so entry 0 picks up a loaded default file.
int Velomark::MakePresets() {
  // Entry 0 is the working preset: the values right now, under the default file's name.
  FillFreePreset(mStartupName.Get(), 0);
  for (const FactoryPreset& p : kFactoryPresets) {
    // Enumerations travel as int, everything else as double.
    AppendPreset(p.name, kNamedPerPreset, int(LinkAttackRelease), p.linkAttackRelease, int(Attack),
                 p.attack, int(Release), p.release, int(AutoRelease), p.autoRelease,
                 int(NoiseLevel), p.noiseLevel, int(LinkMinMax), p.linkMinMax, int(MinGain),
                 p.minGain, int(MaxGain), p.maxGain, int(IdleGain), p.idleGain, int(PreDelay),
                 p.preDelay, int(PreFilterMode), p.preFilterMode, int(LowCut), p.lowCut,
                 int(HighCut), p.highCut, int(FilterFocus), p.filterFocus);
  }
  // Entry 0 is not counted.
  return kNumFactoryPresets;
}

void Velomark::MakeFactoryDefault(IPresetEntry* entry) {
  FillPresetWithDefaults(entry, "Factory Default");
}
