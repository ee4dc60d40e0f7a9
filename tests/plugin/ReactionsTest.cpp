// Parameter reactions: mirrors, linked parameters, host notifications, grey-out and hide
// rules, and the processing reset.
#include "tests/plugin/VelomarkRig.h"

#include <cmath>
#include <map>
#include <optional>
#include <ostream>
#include <string>

using namespace velomark_test;

namespace {

// The mirror the processing reads for a parameter, as a double.
double MirrorOf(const Velomark::Mirrors& m, int idx) {
  // Every index without a case yields NAN. Both EXPECT_NEAR and EXPECT_EQ fail on NAN, so a
  // parameter added without a case here shows up as a failed check instead of passing unnoticed.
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

// One row of the table: where to start, the single change under test, and what must hold
// afterwards. Rows use designated initializers, which must follow the declaration order, so moving
// a field means reordering the rows. A field with a default may be left out.
struct ReactionCase {
  const char* name;
  std::vector<std::pair<int, double>> setup = {}; // host changes before the one under test
  int param;
  // In the parameter's own units, not a normalized position; Rig::SetParam converts it.
  double value;
  // Parameter values afterwards; their mirrors must agree with them.
  std::vector<std::pair<int, double>> params;
  // Mirrors that differ from their parameter.
  std::vector<std::pair<int, double>> mirrorsOnly = {};
  // Parameters the host is told about by the change (linked sets), in order.
  std::vector<int> notified = {};
  // Pointers to members of EditorControlIndices, so a row can name a control before any plug-in
  // exists. Only the controls listed are looked at; the others may be in either state.
  std::vector<std::pair<ControlField, bool>> grayed = {};
  std::vector<std::pair<ControlField, bool>> hidden = {};
  // An empty optional skips the check, so 0 remains usable as an expected value here and for the
  // latency.
  std::optional<double> releaseCopyMs = {}; // RiderDsp's release copy
  std::optional<int> latency = {};          // required latency
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes. It has to stay in the namespace of ReactionCase.
void PrintTo(const ReactionCase& c, std::ostream* os) {
  *os << c.name;
}

// VelomarkTest already derives from testing::Test, so only WithParamInterface is added. Each row
// runs as a separate test with its own data folder.
class ReactionTable : public VelomarkTest, public ::testing::WithParamInterface<ReactionCase> {};

using E = EditorControlIndices;

// Rows without setup start from the state of a new instance: min and max gain linked at -6 and 6,
// attack and release unlinked, release at 2000. In MinPastMaxLinkedCrossesLimits the requested 8
// first stops at the maximum of 6, then the link sets the maximum to the negated value, -6, so the
// minimum ends above the maximum. The host is told about MinGain there because the value it sent
// was corrected. The latency of 441 is 10 ms at the rig's 44100 Hz.
const ReactionCase kReactionCases[] = {
    {.name = "OutGainMirror", .param = OutGain, .value = 3.5, .params = {{OutGain, 3.5}}},
    {.name = "AttackLinkedMovesRelease",
     .setup = {{LinkAttackRelease, 1}},
     .param = Attack,
     .value = 150,
     .params = {{Attack, 150}, {Release, 150}},
     .notified = {Release},
     .releaseCopyMs = 150.0},
    {.name = "ReleaseLinkedMovesAttack",
     .setup = {{LinkAttackRelease, 1}},
     .param = Release,
     .value = 300,
     .params = {{Attack, 300}, {Release, 300}},
     .notified = {Attack},
     .releaseCopyMs = 300.0},
    {.name = "AttackUnlinkedLeavesRelease",
     .param = Attack,
     .value = 150,
     .params = {{Attack, 150}, {Release, 2000}},
     .releaseCopyMs = 2000.0},
    {.name = "MinLinkedMirrorsMax",
     .param = MinGain,
     .value = -9,
     .params = {{MinGain, -9}, {MaxGain, 9}},
     .notified = {MaxGain}},
    {.name = "MaxLinkedMirrorsMin",
     .param = MaxGain,
     .value = 12,
     .params = {{MinGain, -12}, {MaxGain, 12}},
     .notified = {MinGain}},
    {.name = "MinCannotPassMaxUnlinked",
     .setup = {{LinkMinMax, 0}},
     .param = MinGain,
     .value = 8,
     .params = {{MinGain, 6}, {MaxGain, 6}},
     .notified = {MinGain}},
    {.name = "MaxCannotPassMinUnlinked",
     .setup = {{LinkMinMax, 0}},
     .param = MaxGain,
     .value = -8,
     .params = {{MinGain, -6}, {MaxGain, -6}},
     .notified = {MaxGain}},
    {.name = "MinPastMaxLinkedCrossesLimits",
     .param = MinGain,
     .value = 8,
     .params = {{MinGain, 6}, {MaxGain, -6}},
     .notified = {MinGain, MaxGain}},
    {.name = "PowerOffSwapsGlasses",
     .param = Power,
     .value = 0,
     .params = {{Power, 0}},
     .hidden = {{&E::rightGlass, true}, {&E::rightGlassInactive, false}}},
    {.name = "PowerOnAgain",
     .setup = {{Power, 0}},
     .param = Power,
     .value = 1,
     .params = {{Power, 1}},
     .hidden = {{&E::rightGlass, false}, {&E::rightGlassInactive, true}}},
    {.name = "VuOutHidesLevelNeedle",
     .param = VUMeterMode,
     .value = 1,
     .params = {{VUMeterMode, 1}},
     .hidden = {{&E::vuLevelNeedle, true}}},
    {.name = "VuInShowsLevelNeedle",
     .setup = {{VUMeterMode, 1}},
     .param = VUMeterMode,
     .value = 0,
     .params = {{VUMeterMode, 0}},
     .hidden = {{&E::vuLevelNeedle, false}}},
    {.name = "FilterBassFixesRelease",
     .param = PreFilterMode,
     .value = 6,
     .params = {{PreFilterMode, 6}},
     .grayed =
         {{&E::release, true}, {&E::autoRelease, true}, {&E::lowCut, true}, {&E::highCut, true}},
     .releaseCopyMs = 999999.0},
    {.name = "FilterBassBackToVocal",
     .setup = {{PreFilterMode, 6}},
     .param = PreFilterMode,
     .value = 5,
     .params = {{PreFilterMode, 5}},
     .grayed =
         {{&E::release, false}, {&E::autoRelease, false}, {&E::lowCut, true}, {&E::highCut, true}},
     .releaseCopyMs = 2000.0},
    {.name = "FilterLowCutEnablesLowKnob",
     .param = PreFilterMode,
     .value = 1,
     .params = {{PreFilterMode, 1}},
     .grayed = {{&E::lowCut, false}, {&E::highCut, true}}},
    {.name = "FilterHighCutEnablesHighKnob",
     .param = PreFilterMode,
     .value = 2,
     .params = {{PreFilterMode, 2}},
     .grayed = {{&E::lowCut, true}, {&E::highCut, false}}},
    {.name = "FilterBandEnablesBothKnobs",
     .param = PreFilterMode,
     .value = 3,
     .params = {{PreFilterMode, 3}},
     .grayed = {{&E::lowCut, false}, {&E::highCut, false}}},
    {.name = "FilterUnusedActsAsOff",
     .setup = {{PreFilterMode, 3}},
     .param = PreFilterMode,
     .value = 8,
     .params = {{PreFilterMode, 8}},
     .grayed = {{&E::lowCut, true}, {&E::highCut, true}}},
    {.name = "PreDelayOnSetsLatency",
     .param = PreDelay,
     .value = 1,
     .params = {{PreDelay, 1}},
     .latency = 441},
    {.name = "AutomationModeZeroesOutGainMirror",
     .setup = {{OutGain, 5}, {SideChainMode, 2}},
     .param = GainAutomationMode,
     .value = 1,
     .params = {{OutGain, 5}, {GainAutomationMode, 1}, {SideChainMode, 2}},
     .mirrorsOnly = {{OutGain, 0.0}}},
    {.name = "PlainMirrors",
     .setup = {{TargetLevel, -24},
               {OutputGain, 6},
               {NoiseLevel, -40},
               {IdleGain, -3},
               {FilterFocus, 1},
               {AutoRelease, 0},
               {LowCut, 120},
               {HighCut, 5000}},
     .param = SideChainMode,
     .value = 1,
     .params = {{TargetLevel, -24},
                {OutputGain, 6},
                {NoiseLevel, -40},
                {IdleGain, -3},
                {FilterFocus, 1},
                {AutoRelease, 0},
                {LowCut, 120},
                {HighCut, 5000},
                {SideChainMode, 1}}},
};

// Applies the row's setup, makes one change through the host path, then compares parameters,
// mirrors, host traffic, controls and the processing state with the row.
TEST_P(ReactionTable, ChangeFromHost) {
  const ReactionCase& c = GetParam();
  Rig rig;
  // Setup takes the same host path as the change under test, so its reactions run as well and
  // later entries build on earlier ones.
  for (auto [idx, v] : c.setup)
    rig.SetParam(idx, v);
  // Setup can itself send linked notifications. Without this they would be counted as results of
  // the change under test.
  rig.Controller().ClearParameterTraffic();

  // The only change whose effects are compared with the row.
  rig.SetParam(c.param, c.value);

  Velomark& plug = rig.Plug();
  // A local copy, taken after the change.
  const Velomark::Mirrors m = plug.GetMirrors();
  for (auto [idx, v] : c.params) {
    EXPECT_NEAR(rig.ParamValue(idx), v, 1e-9) << "parameter " << idx;
    // A parameter listed in mirrorsOnly skips the agreement check. In
    // AutomationModeZeroesOutGainMirror the OutGain parameter must still be 5 while its mirror is
    // 0, which the loop below verifies.
    bool mirrorDiffers = false;
    for (auto [midx, mv] : c.mirrorsOnly)
      mirrorDiffers |= midx == idx;
    if (!mirrorDiffers) {
      EXPECT_NEAR(MirrorOf(m, idx), v, 1e-9) << "mirror " << idx;
    }
  }
  for (auto [idx, v] : c.mirrorsOnly)
    EXPECT_NEAR(MirrorOf(m, idx), v, 1e-9) << "mirror " << idx;

  // Host events carry string IDs, so the expected indices are translated before comparing.
  std::vector<std::string> expectedIDs;
  for (int idx : c.notified)
    expectedIDs.push_back(plug.ParamID(idx));
  std::vector<std::string> sentIDs;
  for (const auto& e : rig.HostValues())
    sentIDs.push_back(e.id);
  // Compares order and count too. With an empty notified list the change must send no value back,
  // which also catches an echo of the parameter the host has just set.
  EXPECT_EQ(sentIDs, expectedIDs);

  // Two steps: the member pointer selects a field of Controls(), and that field holds the
  // control's index in the editor.
  for (auto [field, gray] : c.grayed)
    EXPECT_EQ(rig.Gui().GetControl(plug.Controls().*field)->IsGrayed(), gray);
  for (auto [field, hide] : c.hidden)
    EXPECT_EQ(rig.Gui().GetControl(plug.Controls().*field)->IsHidden(), hide);
  // Compared to within a few units in the last place, so a row must give the exact number of
  // milliseconds.
  if (c.releaseCopyMs) {
    EXPECT_DOUBLE_EQ(plug.Dsp().releaseMs, *c.releaseCopyMs);
  }
  if (c.latency) {
    EXPECT_EQ(plug.RequiredLatency(), *c.latency);
  }
}

// The row name becomes part of the test name, so names must be unique and use only letters, digits
// and underscores.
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

  // Controls work with normalized positions, so 150 is converted first, as SetParam does for the
  // host path.
  const double position = plug.Param(Attack)->NormalizedFromValue(150);
  rig.Gui().GetControl(plug.Controls().attack)->SetValueFromUserInput(position);

  std::vector<std::string> ids;
  for (const auto& e : rig.HostValues())
    ids.push_back(e.id);
  // Unlike the host path in AttackLinkedMovesRelease, which reports only Release, a gesture also
  // reports the dragged parameter, and reports it first.
  EXPECT_EQ(ids, (std::vector<std::string>{plug.ParamID(Attack), plug.ParamID(Release)}));
  EXPECT_NEAR(rig.ParamValue(Release), 150, 1e-9);
  EXPECT_NEAR(plug.GetMirrors().release, 150, 1e-9);
  // The gain follower rises with the coefficient for 150 ms.
  EXPECT_DOUBLE_EQ(plug.Dsp().riseCoeff, std::pow(10.0, -1.0 / (0.150 * 44100.0)));
}

TEST_F(ReactionTest, IndicesWithoutCaseChangeNothing) {
  Rig rig;
  const Velomark::Mirrors before = rig.Plug().GetMirrors();
  // OnParamChange is called directly, bypassing the parameter lookup in SetParam. The list leaves
  // out 24, the index PresetsFixture.h uses for saving the default.
  for (int idx : {21, 22, 23, 25, 100, -1})
    rig.Plug().OnParamChange(idx);
  const Velomark::Mirrors after = rig.Plug().GetMirrors();
  // This needs a case in MirrorOf for each index below kNumParams, because NAN does not equal
  // itself.
  for (int i = 0; i < kNumParams; ++i)
    EXPECT_EQ(MirrorOf(before, i), MirrorOf(after, i));
}

// Switching the pre-delay to the value it has reconfigures nothing, so the detectors
// keep their state.
TEST_F(ReactionTest, PreDelaySameValueKeepsDetectors) {
  Rig rig;
  // Gives the detectors a non-zero state that a reconfiguration would wipe.
  rig.Render(Sine(4096, 0.3));
  const double s2 = rig.Plug().Dsp().slowDetector.s2;
  // With a state of 0 the checks below could not tell a kept state from a cleared one, so the test
  // stops here.
  ASSERT_GT(s2, 0.0);
  rig.SetParam(PreDelay, 0);
  EXPECT_EQ(rig.Plug().Dsp().slowDetector.s2, s2);
  // The counter-check: a real change of the pre-delay does clear the state, so the equality above
  // means something.
  rig.SetParam(PreDelay, 1);
  EXPECT_EQ(rig.Plug().Dsp().slowDetector.s2, 0.0);
}

TEST_F(ReactionTest, ResetOnlyActsOnNewRateOrBlockSize) {
  Rig rig;
  // Set before rendering, because switching it on clears the detectors. It also gives the latency
  // checks below a non-zero look-ahead.
  rig.SetParam(PreDelay, 1);
  rig.Render(Sine(4096, 0.3));
  Velomark& plug = rig.Plug();
  const double s2 = plug.Dsp().slowDetector.s2;

  // Rate and block size are unchanged, so the detector state has to survive this call.
  plug.Reset();
  EXPECT_EQ(plug.Dsp().slowDetector.s2, s2);

  // A new rate re-derives the look-ahead, the feedback periods and the latency.
  rig.Controller().SetHostSampleRate(48000.0);
  // The host controller and the plug-in are both given the new rate before Reset acts on it.
  plug.SetSampleRate(48000.0);
  plug.Reset();
  EXPECT_EQ(plug.Dsp().slowDetector.s2, 0.0);
  // 480 samples are 10 ms at 48000 Hz, the same time as 441 samples at 44100 Hz.
  EXPECT_EQ(plug.Dsp().DelayCapacity(), 480);
  EXPECT_EQ(plug.RequiredLatency(), 480);
  // 1200 samples are 25 ms at 48000 Hz, and the 2400 of the automation period are 50 ms.
  EXPECT_EQ(plug.MeterPeriodSamples(), 1200);
  EXPECT_EQ(plug.AutomationPeriodSamples(), 2400);
  EXPECT_EQ(plug.Latency(), 480);
}

} // namespace
