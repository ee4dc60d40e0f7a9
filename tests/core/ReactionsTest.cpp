// Parameter reactions: mirrors, linked parameters, host notifications, grey-out and hide
// rules, and the processing reset.
#include "tests/core/VelomarkRig.h"

#include <cmath>
#include <map>
#include <optional>
#include <ostream>
#include <string>

using namespace velomark_test;

namespace {

// The mirror the processing reads for a parameter, as a double.
double MirrorOf(const Velomark::Mirrors& m, int idx) {
  // The switch needs a case for each index below kNumParams. An index without one gives NAN, which
  // is neither near nor equal to anything, itself included, so the comparisons in the tests fail
  // instead of passing unnoticed.
  switch (idx) {
  case OutGain:
    return m.outGain;
  case Power:
    return m.power;
  case LinkAttackRelease:
    return m.linkAttackRelease;
  case Attack:
    return m.attack;
  case Release:
    return m.release;
  case AutoRelease:
    return m.autoRelease;
  case TargetLevel:
    return m.targetLevel;
  case OutputGain:
    return m.outputGain;
  case VUMeterMode:
    return m.vuMeterMode;
  case NoiseLevel:
    return m.noiseLevel;
  case LinkMinMax:
    return m.linkMinMax;
  case MinGain:
    return m.minGain;
  case MaxGain:
    return m.maxGain;
  case IdleGain:
    return m.idleGain;
  case PreDelay:
    return m.preDelay;
  case PreFilterMode:
    return m.preFilterMode;
  case LowCut:
    return m.lowCut;
  case HighCut:
    return m.highCut;
  case FilterFocus:
    return m.filterFocus;
  case GainAutomationMode:
    return m.gainAutomationMode;
  case SideChainMode:
    return m.sideChainMode;
  default:
    return NAN;
  }
}

using ControlField = int EditorControlIndices::*;

// One row of the table, filled by position, so the order of the fields must match the rows. An
// empty grayed, hidden, releaseCopyMs or latency means the row does not check it, but an empty
// notified list is a check of its own: the host must hear nothing.
struct ReactionCase {
  const char* name;
  std::vector<std::pair<int, double>> setup; // host changes before the one under test
  int param;
  double value;
  // Parameter values afterwards; their mirrors must agree with them.
  std::vector<std::pair<int, double>> params;
  // Mirrors that differ from their parameter.
  std::vector<std::pair<int, double>> mirrorsOnly;
  // Parameters the host is told about by the change (linked sets), in order.
  std::vector<int> notified;
  // True means greyed out or hidden, false means expressly not. Controls that are not listed are
  // not looked at.
  std::vector<std::pair<ControlField, bool>> grayed;
  std::vector<std::pair<ControlField, bool>> hidden;
  std::optional<double> releaseCopyMs; // RiderDsp's release copy
  std::optional<int> latency;          // required latency
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReactionCase. Without it a failure would print the row as raw bytes.
void PrintTo(const ReactionCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds only the row access. TestWithParam would bring in a second
// ::testing::Test base next to the one VelomarkTest has.
class ReactionTable : public VelomarkTest, public ::testing::WithParamInterface<ReactionCase> {};

// Rows build on the start values: Min -6 and Max 6, linked, Release 2000 and not linked to Attack.
// The host already knows the value it sent, so the changed parameter is in notified only when it
// was corrected. In MinPastMaxLinkedCrossesLimits the host sends 8, Min is held at the old Max of
// 6, and Max then becomes -6 as its mirror image, so both are reported. The bass filter row
// changes only the release copy to 999999; going back to mode 5 restores 2000 from the parameter.
const ReactionCase kReactionCases[] = {
    {"OutGainMirror", {}, OutGain, 3.5, {{OutGain, 3.5}}, {}, {}, {}, {}, {}, {}},
    {"AttackLinkedMovesRelease",
     {{LinkAttackRelease, 1}},
     Attack,
     150,
     {{Attack, 150}, {Release, 150}},
     {},
     {Release},
     {},
     {},
     150.0,
     {}},
    {"ReleaseLinkedMovesAttack",
     {{LinkAttackRelease, 1}},
     Release,
     300,
     {{Attack, 300}, {Release, 300}},
     {},
     {Attack},
     {},
     {},
     300.0,
     {}},
    {"AttackUnlinkedLeavesRelease",
     {},
     Attack,
     150,
     {{Attack, 150}, {Release, 2000}},
     {},
     {},
     {},
     {},
     2000.0,
     {}},
    {"MinLinkedMirrorsMax",
     {},
     MinGain,
     -9,
     {{MinGain, -9}, {MaxGain, 9}},
     {},
     {MaxGain},
     {},
     {},
     {},
     {}},
    {"MaxLinkedMirrorsMin",
     {},
     MaxGain,
     12,
     {{MinGain, -12}, {MaxGain, 12}},
     {},
     {MinGain},
     {},
     {},
     {},
     {}},
    {"MinCannotPassMaxUnlinked",
     {{LinkMinMax, 0}},
     MinGain,
     8,
     {{MinGain, 6}, {MaxGain, 6}},
     {},
     {MinGain},
     {},
     {},
     {},
     {}},
    {"MaxCannotPassMinUnlinked",
     {{LinkMinMax, 0}},
     MaxGain,
     -8,
     {{MinGain, -6}, {MaxGain, -6}},
     {},
     {MaxGain},
     {},
     {},
     {},
     {}},
    {"MinPastMaxLinkedCrossesLimits",
     {},
     MinGain,
     8,
     {{MinGain, 6}, {MaxGain, -6}},
     {},
     {MinGain, MaxGain},
     {},
     {},
     {},
     {}},
    {"PowerOffSwapsGlasses",
     {},
     Power,
     0,
     {{Power, 0}},
     {},
     {},
     {},
     {{&EditorControlIndices::rightGlass, true},
      {&EditorControlIndices::rightGlassInactive, false}},
     {},
     {}},
    {"PowerOnAgain",
     {{Power, 0}},
     Power,
     1,
     {{Power, 1}},
     {},
     {},
     {},
     {{&EditorControlIndices::rightGlass, false},
      {&EditorControlIndices::rightGlassInactive, true}},
     {},
     {}},
    {"VuOutHidesLevelNeedle",
     {},
     VUMeterMode,
     1,
     {{VUMeterMode, 1}},
     {},
     {},
     {},
     {{&EditorControlIndices::vuLevelNeedle, true}},
     {},
     {}},
    {"VuInShowsLevelNeedle",
     {{VUMeterMode, 1}},
     VUMeterMode,
     0,
     {{VUMeterMode, 0}},
     {},
     {},
     {},
     {{&EditorControlIndices::vuLevelNeedle, false}},
     {},
     {}},
    {"FilterBassFixesRelease",
     {},
     PreFilterMode,
     6,
     {{PreFilterMode, 6}},
     {},
     {},
     {{&EditorControlIndices::release, true},
      {&EditorControlIndices::autoRelease, true},
      {&EditorControlIndices::lowCut, true},
      {&EditorControlIndices::highCut, true}},
     {},
     999999.0,
     {}},
    {"FilterBassBackToVocal",
     {{PreFilterMode, 6}},
     PreFilterMode,
     5,
     {{PreFilterMode, 5}},
     {},
     {},
     {{&EditorControlIndices::release, false},
      {&EditorControlIndices::autoRelease, false},
      {&EditorControlIndices::lowCut, true},
      {&EditorControlIndices::highCut, true}},
     {},
     2000.0,
     {}},
    {"FilterLowCutEnablesLowKnob",
     {},
     PreFilterMode,
     1,
     {{PreFilterMode, 1}},
     {},
     {},
     {{&EditorControlIndices::lowCut, false}, {&EditorControlIndices::highCut, true}},
     {},
     {},
     {}},
    {"FilterHighCutEnablesHighKnob",
     {},
     PreFilterMode,
     2,
     {{PreFilterMode, 2}},
     {},
     {},
     {{&EditorControlIndices::lowCut, true}, {&EditorControlIndices::highCut, false}},
     {},
     {},
     {}},
    {"FilterBandEnablesBothKnobs",
     {},
     PreFilterMode,
     3,
     {{PreFilterMode, 3}},
     {},
     {},
     {{&EditorControlIndices::lowCut, false}, {&EditorControlIndices::highCut, false}},
     {},
     {},
     {}},
    {"FilterUnusedActsAsOff",
     {{PreFilterMode, 3}},
     PreFilterMode,
     8,
     {{PreFilterMode, 8}},
     {},
     {},
     {{&EditorControlIndices::lowCut, true}, {&EditorControlIndices::highCut, true}},
     {},
     {},
     {}},
    {"PreDelayOnSetsLatency", {}, PreDelay, 1, {{PreDelay, 1}}, {}, {}, {}, {}, {}, 441},
    {"AutomationModeZeroesOutGainMirror",
     {{OutGain, 5}, {SideChainMode, 2}},
     GainAutomationMode,
     1,
     {{OutGain, 5}, {GainAutomationMode, 1}, {SideChainMode, 2}},
     {{OutGain, 0.0}},
     {},
     {},
     {},
     {},
     {}},
    {"PlainMirrors",
     {{TargetLevel, -24},
      {OutputGain, 6},
      {NoiseLevel, -40},
      {IdleGain, -3},
      {FilterFocus, 1},
      {AutoRelease, 0},
      {LowCut, 120},
      {HighCut, 5000}},
     SideChainMode,
     1,
     {{TargetLevel, -24},
      {OutputGain, 6},
      {NoiseLevel, -40},
      {IdleGain, -3},
      {FilterFocus, 1},
      {AutoRelease, 0},
      {LowCut, 120},
      {HighCut, 5000},
      {SideChainMode, 1}},
     {},
     {},
     {},
     {},
     {},
     {}},
};

TEST_P(ReactionTable, ChangeFromHost) {
  const ReactionCase& c = GetParam();
  // A new rig for each row, so that the rows start from the default values and do not depend on
  // their order.
  Rig rig;
  for (auto [idx, v] : c.setup)
    rig.SetParam(idx, v);
  // Drops whatever the setup changes made the plug send; otherwise it would be counted as
  // notification from the change under test.
  rig.Controller().ClearParameterTraffic();

  rig.SetParam(c.param, c.value);

  Velomark& plug = rig.Plug();
  // Taken after the change, because m is a copy and does not follow later ones.
  const Velomark::Mirrors m = plug.GetMirrors();
  for (auto [idx, v] : c.params) {
    EXPECT_NEAR(rig.ParamValue(idx), v, 1e-9) << "parameter " << idx;
    // A parameter that is also in mirrorsOnly is exempt from the equality check. With gain
    // automation on, for example, OutGain stays 5 while its mirror must be 0, which the loop
    // further down checks.
    bool mirrorDiffers = false;
    for (auto [midx, mv] : c.mirrorsOnly)
      mirrorDiffers |= midx == idx;
    if (!mirrorDiffers) {
      EXPECT_NEAR(MirrorOf(m, idx), v, 1e-9) << "mirror " << idx;
    }
  }
  for (auto [idx, v] : c.mirrorsOnly)
    EXPECT_NEAR(MirrorOf(m, idx), v, 1e-9) << "mirror " << idx;

  // The host's traffic is recorded by parameter ID, so the expected indices are translated first.
  std::vector<std::string> expectedIDs;
  for (int idx : c.notified)
    expectedIDs.push_back(plug.ParamID(idx));
  std::vector<std::string> sentIDs;
  for (const auto& e : rig.HostValues())
    sentIDs.push_back(e.id);
  // Comparing whole lists also checks the order and catches a parameter reported twice.
  EXPECT_EQ(sentIDs, expectedIDs);

  // The member pointer picks a control's index out of the plug's index struct, and GetControl()
  // turns that index into the control.
  for (auto [field, gray] : c.grayed)
    EXPECT_EQ(rig.Gui().GetControl(plug.Controls().*field)->IsGrayed(), gray);
  for (auto [field, hide] : c.hidden)
    EXPECT_EQ(rig.Gui().GetControl(plug.Controls().*field)->IsHidden(), hide);
  if (c.releaseCopyMs) {
    EXPECT_DOUBLE_EQ(plug.Dsp().releaseMs, *c.releaseCopyMs);
  }
  if (c.latency) {
    EXPECT_EQ(plug.RequiredLatency(), *c.latency);
  }
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Reactions, ReactionTable, ::testing::ValuesIn(kReactionCases),
                         [](const auto& test) { return std::string(test.param.name); });

using ReactionTest = VelomarkTest;

// A control gesture takes the GUI path: the host hears the dragged parameter and its
// linked partner, each once, and the nested reaction does not link back.
TEST_F(ReactionTest, LinkedGestureFromEditorNotifiesBothOnce) {
  Rig rig;
  rig.SetParam(LinkAttackRelease, 1);
  rig.Controller().ClearParameterTraffic();
  Velomark& plug = rig.Plug();

  // Controls work with normalized positions from 0 to 1, so the 150 ms are converted through the
  // parameter's own range.
  const double position = plug.Param(Attack)->NormalizedFromValue(150);
  rig.Gui().GetControl(plug.Controls().attack)->SetValueFromUserInput(position);

  std::vector<std::string> ids;
  for (const auto& e : rig.HostValues())
    ids.push_back(e.id);
  // Unlike a change sent by the host, an edit in the editor is news to it, so Attack itself is in
  // the list, ahead of Release.
  EXPECT_EQ(ids, (std::vector<std::string>{plug.ParamID(Attack), plug.ParamID(Release)}));
  EXPECT_NEAR(rig.ParamValue(Release), 150, 1e-9);
  EXPECT_NEAR(plug.GetMirrors().release, 150, 1e-9);
  // The gain follower rises with the coefficient for 150 ms.
  EXPECT_DOUBLE_EQ(plug.Dsp().riseCoeff, std::pow(10.0, -1.0 / (0.150 * 44100.0)));
}

TEST_F(ReactionTest, IndicesWithoutCaseChangeNothing) {
  Rig rig;
  const Velomark::Mirrors before = rig.Plug().GetMirrors();
  // 100 and -1 show that an index far outside the parameter range is ignored too.
  for (int idx : {21, 22, 23, 25, 100, -1})
    rig.Plug().OnParamChange(idx);
  const Velomark::Mirrors after = rig.Plug().GetMirrors();
  // Relies on MirrorOf() having a case for each of these indices: NAN does not equal itself, so a
  // parameter without one fails here even if nothing changed.
  for (int i = 0; i < kNumParams; ++i)
    EXPECT_EQ(MirrorOf(before, i), MirrorOf(after, i));
}

// Switching the pre-delay to the value it has reconfigures nothing, so the detectors
// keep their state.
TEST_F(ReactionTest, PreDelaySameValueKeepsDetectors) {
  Rig rig;
  // The sine charges the slow detector, and its s2 then serves as a marker: kept means no
  // reconfiguration, zero means the detectors were cleared.
  rig.Render(Sine(4096, 0.3));
  const double s2 = rig.Plug().Dsp().slowDetector.s2;
  // With s2 at zero the comparisons below could not tell kept state from cleared state, so the
  // test stops here.
  ASSERT_GT(s2, 0.0);
  rig.SetParam(PreDelay, 0);
  // Exact equality is right, since no audio is rendered between the two readings.
  EXPECT_EQ(rig.Plug().Dsp().slowDetector.s2, s2);
  // The counterpart: a real change of the pre-delay does reconfigure and clears the detector.
  rig.SetParam(PreDelay, 1);
  EXPECT_EQ(rig.Plug().Dsp().slowDetector.s2, 0.0);
}

TEST_F(ReactionTest, ResetOnlyActsOnNewRateOrBlockSize) {
  Rig rig;
  // Must come before the rendering, because switching the pre-delay clears the detectors. It also
  // makes the required latency follow the look-ahead.
  rig.SetParam(PreDelay, 1);
  rig.Render(Sine(4096, 0.3));
  Velomark& plug = rig.Plug();
  const double s2 = plug.Dsp().slowDetector.s2;

  // Rate and block size are unchanged, so this call must leave the detector as it is.
  plug.Reset();
  EXPECT_EQ(plug.Dsp().slowDetector.s2, s2);

  // A new rate re-derives the look-ahead, the feedback periods and the latency.
  rig.Controller().SetHostSampleRate(48000.0);
  // The new rate has to be in place before Reset(), which derives the sizes below from it.
  plug.SetSampleRate(48000.0);
  plug.Reset();
  EXPECT_EQ(plug.Dsp().slowDetector.s2, 0.0);
  // The look-ahead is 10 ms: 48000 * 0.010 = 480 samples, as it is 441 at 44100 Hz.
  EXPECT_EQ(plug.Dsp().DelayCapacity(), 480);
  EXPECT_EQ(plug.RequiredLatency(), 480);
  // 1200 samples are 25 ms at 48000 Hz, and the 2400 of the automation period are 50 ms. Both
  // periods are fixed in time, so their sample counts change with the rate.
  EXPECT_EQ(plug.MeterPeriodSamples(), 1200);
  EXPECT_EQ(plug.AutomationPeriodSamples(), 2400);
  // Checked apart from RequiredLatency(): the newly derived figure must also have reached the
  // latency the plug holds.
  EXPECT_EQ(plug.Latency(), 480);
}

} // namespace
