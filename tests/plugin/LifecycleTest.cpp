// A new instance: identity, defaults, presets, the user default file cycle.
#include "common/Version.h"
#include "tests/plugin/VelomarkRig.h"

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace velomark_test;

namespace {

double ChunkValue(const IPresetEntry* entry, int idx) {
  double v = NAN;
  EXPECT_EQ(entry->mChunk.Get(&v, idx * 8), idx * 8 + 8);
  return v;
}

using LifecycleTest = VelomarkTest;

TEST_F(LifecycleTest, NewInstanceStartsFromDefaults) {
  Rig rig;
  Velomark& plug = rig.Plug();

  EXPECT_STREQ(plug.EffectName(), "Velomark");
  EXPECT_STREQ(plug.ProductName(), "");
  EXPECT_STREQ(plug.MakerName(), "Kelvarsoft");
  EXPECT_EQ(plug.Version(), kVelomarkVersion);
  EXPECT_EQ(plug.UniqueID(), static_cast<int>(AAX_FourCC("VMRK")));
  EXPECT_EQ(plug.MfrID(), static_cast<int>(AAX_FourCC("KLVF")));
  ASSERT_EQ(plug.ParamCount(), kNumParams);
  EXPECT_EQ(plug.NInChannels(), 3);
  EXPECT_EQ(plug.NOutChannels(), 2);

  // Every parameter and its mirror at the default.
  const double defaults[kNumParams] = {0,  1, 0, 100, 2000, 1,   -18,  0, 0, -30, 1,
                                       -6, 6, 0, 0,   0,    300, 3400, 0, 0, 0};
  for (int i = 0; i < kNumParams; ++i) {
    EXPECT_DOUBLE_EQ(rig.ParamValue(i), defaults[i]) << i;
    EXPECT_DOUBLE_EQ(plug.Param(i)->mDefault, defaults[i]) << i;
    EXPECT_EQ(plug.Param(i)->mIsPresetParam, IsPresetMember(i)) << i;
  }
  const Velomark::Mirrors m = plug.GetMirrors();
  EXPECT_EQ(m.power, 1);
  EXPECT_EQ(m.autoRelease, 1);
  EXPECT_DOUBLE_EQ(m.targetLevel, -18.0);
  EXPECT_DOUBLE_EQ(m.release, 2000.0);

  // Presets: the working preset, then the factory ones.
  const char* names[] = {"Init",
                         "Vocal Ride Slow",
                         "Vocal Ride Fast",
                         "Vocal Focus Fast",
                         "Vocal Focus Steady",
                         "Vocal Focus Slow",
                         "Dialog Focus Fast",
                         "Dialog Focus Steady",
                         "Dialog Focus Slow",
                         "Bass Slow",
                         "Bass Fast",
                         "Bass Slow Live",
                         "Bass Fast Live",
                         "Gain Stage"};
  ASSERT_EQ(plug.PresetCount(), 14);
  for (int i = 0; i < 14; ++i)
    EXPECT_STREQ(plug.PresetName(i), names[i]) << i;
  EXPECT_EQ(plug.mFactoryPresetCount, 13);
  EXPECT_STREQ(plug.mFactoryDefault.mName, "Factory Default");
  EXPECT_DOUBLE_EQ(ChunkValue(&plug.mFactoryDefault, TargetLevel), -18.0);
  EXPECT_DOUBLE_EQ(ChunkValue(&plug.mFactoryDefault, Power), 1.0);

  // No latency, the feedback periods of 44.1 kHz, the meter faces' first texts.
  EXPECT_EQ(plug.Latency(), 0);
  EXPECT_EQ(plug.RequiredLatency(), 0);
  EXPECT_EQ(plug.MeterPeriodSamples(), 1102);
  EXPECT_EQ(plug.AutomationPeriodSamples(), 2205);
  const EditorControlIndices& ci = plug.Controls();
  auto text = [&](int idx) {
    return std::string(dynamic_cast<ITextControl*>(rig.Gui().GetControl(idx))->GetLastSetText());
  };
  EXPECT_EQ(text(ci.targetLevelText), "-18.0");
  EXPECT_EQ(text(ci.gainScaleLowText), "-6.0");
  EXPECT_EQ(text(ci.gainScaleHighText), "6.0");

  // Power on, "In" mode, pre-filter "Off": normal glass, threshold needle, greyed corners.
  EXPECT_FALSE(rig.Gui().GetControl(ci.rightGlass)->IsHidden());
  EXPECT_TRUE(rig.Gui().GetControl(ci.rightGlassInactive)->IsHidden());
  EXPECT_FALSE(rig.Gui().GetControl(ci.vuLevelNeedle)->IsHidden());
  EXPECT_TRUE(rig.Gui().GetControl(ci.lowCut)->IsGrayed());
  EXPECT_TRUE(rig.Gui().GetControl(ci.highCut)->IsGrayed());
  EXPECT_FALSE(rig.Gui().GetControl(ci.release)->IsGrayed());

  // The ride starts at unity (0 dB), so a fresh instance does not fade its first phrase in.
  EXPECT_EQ(plug.Dsp().gainFollower.state, 1.0);
}

// Factory preset values travel through variable arguments: enumerations as int, the rest
// as double. A mismatch would store garbage, so check rows of each shape.
TEST_F(LifecycleTest, FactoryPresetsHoldTheirValues) {
  Rig rig;
  Velomark& plug = rig.Plug();
  struct Row {
    int entry;
    std::vector<std::pair<int, double>> values;
  };
  const Row rows[] = {
      {4,
       {{LinkAttackRelease, 0},
        {Attack, 10},
        {Release, 2000},
        {AutoRelease, 1},
        {NoiseLevel, -30},
        {LinkMinMax, 1},
        {MinGain, -6},
        {MaxGain, 6},
        {IdleGain, 0},
        {PreDelay, 0},
        {PreFilterMode, 5},
        {LowCut, 300},
        {HighCut, 3400},
        {FilterFocus, 1}}},
      {9,
       {{LinkAttackRelease, 0},
        {Attack, 10},
        {Release, 5000},
        {AutoRelease, 0},
        {NoiseLevel, -30},
        {LinkMinMax, 1},
        {MinGain, -12},
        {MaxGain, 12},
        {IdleGain, 0},
        {PreDelay, 1},
        {PreFilterMode, 6},
        {LowCut, 100},
        {HighCut, 750},
        {FilterFocus, 0}}},
      {13,
       {{LinkAttackRelease, 1},
        {Attack, 3000},
        {Release, 3000},
        {AutoRelease, 0},
        {NoiseLevel, -72},
        {LinkMinMax, 1},
        {MinGain, -12},
        {MaxGain, 12},
        {IdleGain, 0},
        {PreDelay, 0},
        {PreFilterMode, 0},
        {LowCut, 100},
        {HighCut, 750},
        {FilterFocus, 0}}},
      {6, {{Attack, 1}, {Release, 300}, {PreFilterMode, 4}, {FilterFocus, 1}}},
  };
  for (const Row& row : rows) {
    const IPresetEntry* entry = plug.Preset(row.entry);
    ASSERT_NE(entry, nullptr);
    for (auto [idx, v] : row.values)
      EXPECT_DOUBLE_EQ(ChunkValue(entry, idx), v) << entry->mName << " param " << idx;
    // Non-members keep the values of construction time.
    EXPECT_DOUBLE_EQ(ChunkValue(entry, TargetLevel), -18.0) << entry->mName;
    EXPECT_DOUBLE_EQ(ChunkValue(entry, Power), 1.0) << entry->mName;
  }
}

TEST_F(LifecycleTest, RecallingBassSlowKeepsNonMembers) {
  Rig rig;
  Velomark& plug = rig.Plug();
  rig.SetParam(TargetLevel, -30);
  rig.SetParam(GainAutomationMode, 1);
  rig.SetParam(VUMeterMode, 1);

  ASSERT_TRUE(plug.RecallPreset(9, true));
  EXPECT_DOUBLE_EQ(rig.ParamValue(PreFilterMode), 6);
  EXPECT_DOUBLE_EQ(rig.ParamValue(PreDelay), 1);
  EXPECT_DOUBLE_EQ(rig.ParamValue(MinGain), -12);
  EXPECT_DOUBLE_EQ(rig.ParamValue(MaxGain), 12);
  EXPECT_DOUBLE_EQ(rig.ParamValue(TargetLevel), -30);
  EXPECT_DOUBLE_EQ(rig.ParamValue(GainAutomationMode), 1);
  EXPECT_DOUBLE_EQ(rig.ParamValue(VUMeterMode), 1);
  EXPECT_DOUBLE_EQ(rig.ParamValue(Power), 1);

  const Velomark::Mirrors m = plug.GetMirrors();
  EXPECT_EQ(m.preFilterMode, 6);
  EXPECT_DOUBLE_EQ(m.minGain, -12);
  EXPECT_DOUBLE_EQ(m.maxGain, 12);
  EXPECT_DOUBLE_EQ(plug.Dsp().releaseMs, 999999.0);
  EXPECT_TRUE(rig.Gui().GetControl(plug.Controls().release)->IsGrayed());

  rig.RenderEmptyBlock();
  EXPECT_EQ(plug.Latency(), 441);
}

// "Save as Default" writes every parameter; the next instance starts from the file, and
// rides with it, not only shows it.
TEST_F(LifecycleTest, DefaultFileRidesInNextInstance) {
  const double quietSine = DbToLinear(-20.0);
  {
    Rig first;
    first.SetParam(TargetLevel, -30); // not a preset member, still in the default file
    first.SetParam(MinGain, -3);      // linked: max +3
    first.SetParam(PreDelay, 1);
    first.SetParam(AutoRelease, 0);
    first.SetParam(Attack, 1);
    first.SetParam(Release, 10);
    first.Plug().RenamePreset(0, "My Start");
    first.Plug().OnParamChange(kSaveAsDefaultIdx);
  }
  EXPECT_TRUE(std::filesystem::exists(mHome.Path() + "/Velomark/AAX/default.tps"));

  Rig second;
  Velomark& plug = second.Plug();
  EXPECT_STREQ(plug.PresetName(0), "My Start");
  EXPECT_DOUBLE_EQ(second.ParamValue(TargetLevel), -30);
  EXPECT_DOUBLE_EQ(second.ParamValue(MaxGain), 3);
  const Velomark::Mirrors m = plug.GetMirrors();
  EXPECT_DOUBLE_EQ(m.targetLevel, -30);
  EXPECT_DOUBLE_EQ(m.minGain, -3);
  EXPECT_DOUBLE_EQ(m.maxGain, 3);
  EXPECT_EQ(m.preDelay, 1);
  EXPECT_EQ(plug.RequiredLatency(), 441);
  // The host hears of the stored look-ahead when it connects, before any audio.
  EXPECT_EQ(second.Controller().LatencyChanges(), std::vector<int32_t>{441});

  // -20 dB against a -30 dB target wants -10 dB; the stored limit holds it at -3 dB (the
  // factory settings would have boosted by 2 dB).
  second.Render(Sine(44100, quietSine));
  EXPECT_NEAR(second.AppliedGainDb(), -3.0, 0.05);
  EXPECT_EQ(plug.Latency(), 441);
  // The factory default is still the factory's.
  EXPECT_DOUBLE_EQ(ChunkValue(&plug.mFactoryDefault, TargetLevel), -18.0);
}

TEST_F(LifecycleTest, ForeignDefaultFileIsIgnored) {
  std::filesystem::create_directories(mHome.Path() + "/Velomark/AAX");
  std::ofstream(mHome.Path() + "/Velomark/AAX/default.tps") << "<not a preset";
  Rig rig;
  EXPECT_STREQ(rig.Plug().PresetName(0), "Init");
  EXPECT_DOUBLE_EQ(rig.ParamValue(TargetLevel), -18.0);
}

} // namespace
