// Meters every 25 ms of audio, and "Out:Gain" reported to the host in "Write"/"Read".
#include "tests/plugin/VelomarkRig.h"

#include <cmath>
#include <ostream>
#include <string>

using namespace velomark_test;

namespace {

constexpr int kSecond = 44100;

double ControlValue(Rig& rig, int idx) {
  return rig.Gui().GetControl(idx)->GetValue();
}

std::string ControlText(Rig& rig, int idx) {
  auto* t = dynamic_cast<ITextControl*>(rig.Gui().GetControl(idx));
  return t ? t->GetLastSetText() : "<not a text control>";
}

struct VuCase {
  const char* name;
  double levelRelativeToTarget; // dB of the input sine against the target
  double expectedNeedle;
};

void PrintTo(const VuCase& c, std::ostream* os) {
  *os << c.name;
}

class VuNeedle : public VelomarkTest, public ::testing::WithParamInterface<VuCase> {};

const VuCase kVuCases[] = {
    {"OnTarget", 0.0, 0.8},   {"TwentyFiveBelow", -25.0, 0.0}, {"FourBelow", -4.0, 0.5},
    {"ThreeAbove", 3.0, 1.0}, {"SixAbove", 6.0, 1.0},
};

// With riding off the input meter shows the input's own level, which a steady sine of
// known amplitude fixes.
TEST_P(VuNeedle, ShowsInputLevelAgainstTarget) {
  const VuCase& c = GetParam();
  Rig rig(Rig::Layout::Mono);
  rig.SetParam(Power, 0);
  rig.Render(Sine(3 * kSecond, DbToLinear(-18.0 + c.levelRelativeToTarget)));
  const EditorControlIndices& ci = rig.Plug().Controls();
  EXPECT_NEAR(ControlValue(rig, ci.vuNeedle), c.expectedNeedle, 0.01);
  EXPECT_EQ(ControlText(rig, ci.targetLevelText), "-18.0");
}

INSTANTIATE_TEST_SUITE_P(Meters, VuNeedle, ::testing::ValuesIn(kVuCases),
                         [](const auto& test) { return std::string(test.param.name); });

using FeedbackTest = VelomarkTest;

TEST_F(FeedbackTest, GainMeterSpansTheLimits) {
  Rig rig(Rig::Layout::Mono);
  rig.SetParam(AutoRelease, 0);
  rig.SetParam(Attack, 1);
  rig.SetParam(Release, 10);
  const EditorControlIndices& ci = rig.Plug().Controls();

  // On target: 0 dB gain, the needle in the middle of -6..6.
  rig.Render(Sine(kSecond, DbToLinear(-18.0)));
  EXPECT_NEAR(ControlValue(rig, ci.gainNeedle), 0.5, 0.01);
  EXPECT_EQ(ControlText(rig, ci.gainScaleLowText), "-6.0");
  EXPECT_EQ(ControlText(rig, ci.gainScaleHighText), "6.0");
  // Riding, not idle.
  EXPECT_LT(ControlValue(rig, ci.idleLed), 0.1);
  EXPECT_GT(ControlValue(rig, ci.rideLed), 0.9);

  // 12 dB too loud: held at -6 dB, the bottom of the scale.
  rig.Render(Sine(kSecond, DbToLinear(-6.0)));
  EXPECT_NEAR(ControlValue(rig, ci.gainNeedle), 0.0, 0.01);

  // Wider limits rescale the meter and its texts.
  rig.SetParam(MaxGain, 12);
  rig.SetParam(TargetLevel, -24);
  rig.Render(Sine(kSecond, DbToLinear(-24.0)));
  EXPECT_EQ(ControlText(rig, ci.gainScaleLowText), "-12.0");
  EXPECT_EQ(ControlText(rig, ci.gainScaleHighText), "12.0");
  EXPECT_EQ(ControlText(rig, ci.targetLevelText), "-24.0");
  EXPECT_NEAR(ControlValue(rig, ci.gainNeedle), 0.5, 0.01);
}

// Both limits at 0 dB leave no range: the needle rests in the middle.
TEST_F(FeedbackTest, ZeroRangeGainNeedleRestsInMiddle) {
  Rig rig(Rig::Layout::Mono);
  rig.SetParam(LinkMinMax, 0);
  rig.SetParam(MinGain, 0);
  rig.SetParam(MaxGain, 0);
  rig.Render(Sine(4096, 0.5));
  const EditorControlIndices& ci = rig.Plug().Controls();
  EXPECT_EQ(ControlValue(rig, ci.gainNeedle), 0.5);
  EXPECT_EQ(ControlText(rig, ci.gainScaleLowText), "0.0");
  EXPECT_EQ(ControlText(rig, ci.gainScaleHighText), "0.0");
}

TEST_F(FeedbackTest, PowerOffDarkensLedsAndGainNeedleButNotClip) {
  Rig rig(Rig::Layout::Mono);
  rig.SetParam(Power, 0);
  rig.SetParam(OutputGain, 12);
  rig.Render(Sine(kSecond, 0.5)); // clips after the output gain
  const EditorControlIndices& ci = rig.Plug().Controls();
  EXPECT_EQ(ControlValue(rig, ci.idleLed), 0.0);
  EXPECT_EQ(ControlValue(rig, ci.rideLed), 0.0);
  EXPECT_EQ(ControlValue(rig, ci.gainNeedle), 0.0);
  EXPECT_EQ(ControlValue(rig, ci.clipLed), 1.0);
}

TEST_F(FeedbackTest, ThirdNeedleMarksThresholdOnlyOnInputMeter) {
  Rig rig(Rig::Layout::Mono);
  const EditorControlIndices& ci = rig.Plug().Controls();
  rig.SetParam(NoiseLevel, -5);
  rig.Render(Sine(4096, 0.1));
  EXPECT_NEAR(ControlValue(rig, ci.vuLevelNeedle), 0.42, 1e-6);

  // "Out": the needles show the output, the threshold needle drops.
  rig.SetParam(VUMeterMode, 1);
  rig.Render(Sine(4096, 0.1));
  EXPECT_EQ(ControlValue(rig, ci.vuLevelNeedle), 0.0);
  EXPECT_EQ(rig.Gui().GetControl(ci.vuModeIndicator)->GetValue(), 1.0);
}

// The meters move every 25 ms of audio (1102 samples), not before.
TEST_F(FeedbackTest, MetersUpdateOncePerPeriod) {
  Rig rig(Rig::Layout::Mono);
  const EditorControlIndices& ci = rig.Plug().Controls();
  ASSERT_EQ(rig.Plug().MeterPeriodSamples(), 1102);
  rig.SetParam(Power, 0);
  rig.Render(std::vector<float>(1101, 0.5f));
  EXPECT_EQ(ControlValue(rig, ci.vuNeedle), 0.0);
  rig.Render(std::vector<float>(1, 0.5f));
  EXPECT_GT(ControlValue(rig, ci.vuNeedle), 0.0);
}

// ---- "Out:Gain" automation ----

std::vector<aaxhost::ParameterEvent> OutGainValues(Rig& rig) {
  std::vector<aaxhost::ParameterEvent> out;
  for (const auto& e : rig.HostValues())
    if (e.id == rig.Plug().ParamID(OutGain))
      out.push_back(e);
  return out;
}

TEST_F(FeedbackTest, WriteModeWaitsForTheWindowThenSendsCurrentGain) {
  Rig rig(Rig::Layout::Mono);
  rig.SetParam(GainAutomationMode, 1);
  rig.Controller().ClearParameterTraffic();

  // No window, no timer: nothing reaches the host, the update stays due.
  rig.Render(Sine(kSecond, 0.05));
  EXPECT_TRUE(OutGainValues(rig).empty());
  EXPECT_TRUE(rig.Plug().OutGainPending());

  rig.Gui().OpenWindow(nullptr);
  rig.Gui().RunTick();
  const double g = rig.AppliedGainDb();
  const auto sent = OutGainValues(rig);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_DOUBLE_EQ(sent[0].value, (24.0 + g) / 48.0);
  EXPECT_DOUBLE_EQ(rig.ParamValue(OutGain), g);
  EXPECT_DOUBLE_EQ(rig.Plug().OutGainMirror(), g);
  EXPECT_DOUBLE_EQ(rig.Gui().GetControl(rig.Plug().Controls().outGain)->GetValue(),
                   (24.0 + g) / 48.0);
  EXPECT_FALSE(rig.Plug().OutGainPending());

  // Nothing new until another 50 ms of audio.
  rig.Gui().RunTick();
  EXPECT_EQ(OutGainValues(rig).size(), 1u);
  rig.Render(Sine(2205, 0.05));
  rig.Gui().RunTick();
  EXPECT_EQ(OutGainValues(rig).size(), 2u);
}

TEST_F(FeedbackTest, ModeOffNeverReports) {
  Rig rig(Rig::Layout::Mono);
  rig.Gui().OpenWindow(nullptr);
  rig.Render(Sine(kSecond, 0.05));
  rig.Gui().RunTick();
  EXPECT_FALSE(rig.Plug().OutGainPending());
  EXPECT_TRUE(OutGainValues(rig).empty());
}

// "Read" also writes the applied gain back into "Out:Gain".
TEST_F(FeedbackTest, ReadModeWritesAppliedGainBack) {
  Rig rig(Rig::Layout::Mono);
  rig.SetParam(AutoRelease, 0);
  rig.SetParam(Attack, 1);
  rig.SetParam(Release, 10);
  rig.SetParam(GainAutomationMode, 2);
  rig.SetParam(OutGain, -3.0);
  rig.Gui().OpenWindow(nullptr);
  rig.Render(Sine(kSecond, 0.05));
  rig.Gui().RunTick();
  const auto sent = OutGainValues(rig);
  ASSERT_FALSE(sent.empty());
  EXPECT_NEAR(sent.back().value, (24.0 - 3.0) / 48.0, 1e-3);
}

// A gain below the parameter's range (here the silence a gain follower restarts from after
// an overflow) still reaches the host as a position within 0..1, and the parameter takes its
// lower limit.
TEST_F(FeedbackTest, GainBelowRangeReportsClampedPosition) {
  Rig rig(Rig::Layout::Mono);
  rig.SetParam(GainAutomationMode, 1);
  rig.SetParam(Power, 0);
  rig.SetParam(AutoRelease, 0);
  const_cast<RiderDsp&>(rig.Plug().Dsp()).gainFollower.state = 0.0;
  rig.Gui().OpenWindow(nullptr);
  rig.Render(std::vector<float>(2205, 0.f));
  ASSERT_LT(rig.AppliedGainDb(), -24.0);
  rig.Gui().RunTick();
  const auto sent = OutGainValues(rig);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, 0.0);
  EXPECT_EQ(rig.ParamValue(OutGain), -24.0);
}

} // namespace
