#include <cmath>
#include <cstring>

#include "ControlsFixture.h"
#include "controls/IKnobControls.h"
#include "controls/ValueStrip.h"

namespace {

const IColor kStripColor(255, 36, 36, 36);

class KnobTest : public ControlsTest {
protected:
  KnobTest() : strip(40, 40, 101), text(14, &kStripColor) {}

  IKnobMultiControlText_New* Continuous(int paramIdx = kGain) {
    auto* k = new IKnobMultiControlText_New(&plug, 100, 200, paramIdx, &strip.bitmap, &text, &bg,
                                            true, kVertical, 4.0);
    gui->AttachControl(k);
    return k;
  }
  IKnobMultiControlText_Stepped* Stepped(int paramIdx = kGain) {
    auto* k = new IKnobMultiControlText_Stepped(&plug, 100, 200, paramIdx, &strip.bitmap, &text,
                                                &bg, true, kVertical, -1, 4.0, 1.0, 0.1, 3.0);
    gui->AttachControl(k);
    return k;
  }
  // Sets the control and the parameter to a real value of the gain parameter.
  template <class K> void SetGain(K* k, double db) {
    const double norm = plug.Param(kGain)->NormalizedFromValue(db);
    plug.Param(kGain)->SetFromNormalized(norm);
    k->SetValueFromPlug(norm);
  }
  double GainOf(double norm) const { return plug.Param(kGain)->RawValueFromNormalized(norm); }

  TestStrip strip;
  IText text;
  IColor bg = kStripColor;
};

// ---- both knobs: geometry, frames, reset, entry, hover ----------------------------------

TEST_F(KnobTest, GeometryFramesAndStripFollowTheBitmapAndTextSize) {
  for (IControl* k : {static_cast<IControl*>(Continuous()), static_cast<IControl*>(Stepped())}) {
    EXPECT_EQ(*k->GetRECT(), IRECT(100, 200, 140, 240));
    EXPECT_FALSE(k->GetPromptDisabled());
    EXPECT_DOUBLE_EQ(k->GetDefaultValue(), plug.Param(kGain)->NormalizedFromValue(-6.0));
  }
  auto* k = Continuous();
  EXPECT_EQ(*k->GetTextRECT(), IRECT(100, 240 - 1 - 14, 140, 240));
  EXPECT_EQ(*k->GetEntryRECT(), IRECT(100, 225, 140, 247));

  const struct {
    double value;
    int frame;
  } frames[] = {{0.0, 1}, {0.5, 51}, {1.0, 101}, {0.004, 1}, {0.006, 2}};
  for (const auto& c : frames) {
    k->SetValueFromPlug(c.value);
    EXPECT_EQ(k->CurrentFrame(), c.frame) << c.value;
    EXPECT_EQ(gui->DrawAndRead(120, 210), TestStrip::FrameColor(c.frame)) << c.value;
  }
}

TEST_F(KnobTest, OptionClickAndDoubleClickOutsideTheStripResetAndPush) {
  auto* cont = Continuous();
  auto* step = Stepped();
  const double def = plug.Param(kGain)->NormalizedFromValue(-6.0);
  for (IControl* k : {static_cast<IControl*>(cont), static_cast<IControl*>(step)}) {
    IMouseMod opt = Option(), plain = Plain();
    k->SetValueFromPlug(0.9);
    ClearCalls();
    k->OnMouseDown(110, 205, &opt);
    EXPECT_DOUBLE_EQ(k->GetValue(), def);
    ASSERT_EQ(Pushes().size(), 1u);
    EXPECT_DOUBLE_EQ(Pushes()[0].value, def);

    k->SetValueFromPlug(0.9);
    ClearCalls();
    k->OnMouseDblClick(110, 205, &plain);
    EXPECT_DOUBLE_EQ(k->GetValue(), def);
    EXPECT_EQ(Pushes().size(), 1u);
  }
  EXPECT_TRUE(gui->mEntries.empty());
}

TEST_F(KnobTest, RightClickCommandClickAndDoubleClickInTheStripOpenTheEntry) {
  for (IControl* k : {static_cast<IControl*>(Continuous()), static_cast<IControl*>(Stepped())}) {
    gui->mEntries.clear();
    ClearCalls();
    k->SetValueFromPlug(0.3);
    IMouseMod right = Right(), plain = Plain();
    k->OnMouseDown(101, 201, &right);     // anywhere on the knob
    k->OnMouseDblClick(120, 235, &plain); // inside the value strip
    ASSERT_EQ(gui->mEntries.size(), 2u);
    for (const auto& e : gui->mEntries) {
      EXPECT_EQ(e.control, k);
      EXPECT_EQ(e.rect, IRECT(100, 225, 140, 247));
      EXPECT_EQ(e.param, plug.Param(kGain));
    }
    EXPECT_DOUBLE_EQ(k->GetValue(), 0.3);
    EXPECT_TRUE(Pushes().empty());
  }
}

TEST_F(KnobTest, PlainClickResendsTheUnchangedValue) {
  for (IControl* k : {static_cast<IControl*>(Continuous()), static_cast<IControl*>(Stepped())}) {
    k->SetValueFromPlug(0.25);
    ClearCalls();
    IMouseMod plain = Plain();
    k->OnMouseDown(120, 210, &plain);
    ASSERT_EQ(Pushes().size(), 1u);
    EXPECT_DOUBLE_EQ(Pushes()[0].value, 0.25);
  }
}

TEST_F(KnobTest, ValueStripIsDrawnOnlyWhileHovered) {
  // Text in the strip colour, so every strip pixel away from the rounded corners reads as
  // the strip colour whatever the text.
  auto* k = Continuous();
  k->SetValueFromPlug(0.0);
  const LICE_pixel frameColor = TestStrip::FrameColor(1);
  EXPECT_EQ(gui->DrawAndRead(120, 232), frameColor);

  IMouseMod plain = Plain();
  ClearCalls();
  k->OnMouseOver(120, 232, &plain);
  EXPECT_TRUE(k->IsMouseOver());
  EXPECT_TRUE(k->IsDirty());
  EXPECT_EQ(gui->DrawAndRead(102, 232), kStripColor.ToPixel());
  EXPECT_EQ(gui->DrawAndRead(120, 220), frameColor); // above the strip

  k->OnMouseOut();
  EXPECT_FALSE(k->IsMouseOver());
  EXPECT_EQ(gui->DrawAndRead(102, 232), frameColor);
  EXPECT_TRUE(Pushes().empty()); // hover only redraws
}

TEST(ValueStripText, ShowsTheParametersOwnValueWithUnitCutToTheLimits) {
  IParam gain;
  gain.DefineDouble("Min Gain dB", -6.0, -24.0, 24.0, 0.1, "db", "", 1.0);
  IParam onOff;
  onOff.DefineEnum("Power", 1, 2, "", "");
  onOff.AddEnumText(0, "Off");
  onOff.AddEnumText(1, "On");
  IParam wide;
  wide.DefineDouble("Wide", 1.5, 0.0, 1e40, 0.000001, "units-long-label-units-long", "", 1.0);
  wide.mValue = 1.2345678e39;

  char out[velomark_controls::kValueTextLen + 1];
  EXPECT_EQ(velomark_controls::ComposeValueText(&gain, 31, true, out), 4);
  EXPECT_STREQ(out, "-6.0 db");
  velomark_controls::ComposeValueText(&gain, 31, false, out);
  EXPECT_STREQ(out, "-6.0");
  // A display text carries no unit; the composed text then ends in the blank.
  velomark_controls::ComposeValueText(&onOff, 31, true, out);
  EXPECT_STREQ(out, "On ");
  // The value part is cut at the given length, the whole text at 47 characters.
  EXPECT_EQ(velomark_controls::ComposeValueText(&wide, 23, false, out), 23);
  EXPECT_EQ(velomark_controls::ComposeValueText(&wide, 31, true, out), 31);
  EXPECT_EQ(std::strlen(out), 47u);
  EXPECT_EQ(velomark_controls::ComposeValueText(nullptr, 31, true, out), 0);
  EXPECT_STREQ(out, "");
}

// ---- continuous knob ------------------------------------------------------------------

TEST_F(KnobTest, ContinuousDragScalesWithGearingAndModifiers) {
  // 40-pixel knob, gearing 4: a full sweep is 160 pixels up, 1600 with Shift, 80 with
  // Control.
  const struct {
    IMouseMod mod;
    int dY;
    double expected;
  } cases[] = {
      {Plain(), -1, 0.5 + 1.0 / 160}, {Plain(), 16, 0.4},  {Shift(), -16, 0.51}, {Ctrl(), -8, 0.6},
      {Plain(), -160, 1.0},           {Plain(), 400, 0.0}, {Ctrl(), 0, 0.5},
  };
  auto* k = Continuous();
  for (const auto& c : cases) {
    k->SetValueFromPlug(0.5);
    ClearCalls();
    IMouseMod mod = c.mod;
    k->OnMouseDrag(120, 210, 0, c.dY, &mod);
    EXPECT_NEAR(k->GetValue(), c.expected, 1e-12) << c.dY;
    ASSERT_EQ(Pushes().size(), 1u);
    EXPECT_NEAR(Pushes()[0].value, c.expected, 1e-12);
  }
  k->SetValueFromPlug(0.0);
  IMouseMod plain = Plain();
  for (int i = 0; i < 160; ++i)
    k->OnMouseDrag(120, 210, 0, -1, &plain);
  EXPECT_NEAR(k->GetValue(), 1.0, 1e-9);
}

TEST_F(KnobTest, ContinuousWheelSteps) {
  const struct {
    IMouseMod mod;
    int d;
    double expected;
  } cases[] = {{Plain(), 1, 0.51},
               {Plain(), -3, 0.47},
               {Shift(), 2, 0.502},
               {Ctrl(), 1, 0.55},
               {Plain(), 100, 1.0}};
  auto* k = Continuous();
  for (const auto& c : cases) {
    k->SetValueFromPlug(0.5);
    ClearCalls();
    IMouseMod mod = c.mod;
    k->OnMouseWheel(120, 210, &mod, c.d);
    EXPECT_NEAR(k->GetValue(), c.expected, 1e-12) << c.d;
    EXPECT_EQ(Pushes().size(), 1u);
  }
}

// ---- stepped knob ---------------------------------------------------------------------

// Gain parameter -24..24 dB, 40-pixel knob, gearing 4. Plain: divisor 8, step 1 dB, so
// half a step is 0.5 / 48 * 8 * 40 = 3.33 pixels; Shift: divisor 40, step 0.1 dB, half a
// step 1.67 pixels; Control: divisor 2, step 3 dB, half a step 2.5 pixels.
TEST_F(KnobTest, SteppedDragMovesOnlyWhenTheMidpointIsCrossedAndThenByOneStep) {
  const struct {
    IMouseMod mod;
    int pixelsUp; // one drag event each
    double dbAfter;
  } sequence[] = {
      {Plain(), 3, -6.0},
      {Plain(), 1, -5.0}, // 4 pixels in all cross the midpoint
      {Plain(), 3, -5.0},
      {Plain(), 1, -4.0}, // the accumulation restarted at the step
      {Plain(), -3, -4.0},
      {Plain(), -1, -5.0}, // and downwards alike
      {Shift(), 1, -5.0},
      {Shift(), 1, -4.9},
      // -4.9 lies off the 3 dB grid (it snaps to -6): the first change lands on -3, then
      // the coarse steps need 2.5 pixels each.
      {Ctrl(), 1, -3.0},
      {Ctrl(), 2, -3.0},
      {Ctrl(), 1, 0.0},
  };
  auto* k = Stepped();
  SetGain(k, -6.0);
  IMouseMod plain = Plain();
  k->OnMouseDown(120, 210, &plain);
  for (const auto& c : sequence) {
    ClearCalls();
    IMouseMod mod = c.mod;
    k->OnMouseDrag(120, 210, 0, -c.pixelsUp, &mod);
    EXPECT_NEAR(GainOf(k->GetValue()), c.dbAfter, 1e-9) << c.pixelsUp;
    // Every drag event sends the value, moved or not, and the parameter follows.
    ASSERT_EQ(Pushes().size(), 1u);
    EXPECT_NEAR(plug.Param(kGain)->mValue, c.dbAfter, 1e-9);
  }
}

TEST_F(KnobTest, SteppedDragNeverDriftsBetweenGridValues) {
  auto* k = Stepped();
  SetGain(k, 0.0);
  IMouseMod plain = Plain();
  k->OnMouseDown(120, 210, &plain);
  int steps = 0;
  double last = 0.0;
  for (int i = 0; i < 200; ++i) {
    k->OnMouseDrag(120, 210, 0, (i % 7 == 3) ? 1 : -1, &plain);
    const double db = GainOf(k->GetValue());
    EXPECT_NEAR(db, std::round(db), 1e-9) << i;
    if (std::fabs(db - last) > 1e-9) {
      EXPECT_NEAR(std::fabs(db - last), 1.0, 1e-9);
      ++steps;
      last = db;
    }
  }
  EXPECT_GT(steps, 10);
}

TEST_F(KnobTest, SteppedDragTurnsBackAtOnceAfterOvershootingAnEnd) {
  const struct {
    double fromDb;
    int direction; // +1 drags up, -1 down
    double afterBackDb;
  } cases[] = {{24.0, +1, 23.0}, {-24.0, -1, -23.0}, {23.0, +1, 23.0}};
  for (const auto& c : cases) {
    auto* k = Stepped();
    SetGain(k, c.fromDb);
    IMouseMod plain = Plain();
    k->OnMouseDown(120, 210, &plain);
    for (int i = 0; i < 200; ++i)
      k->OnMouseDrag(120, 210, 0, -c.direction, &plain);
    // Four pixels back cross the midpoint towards the next grid value inwards.
    for (int i = 0; i < 4; ++i)
      k->OnMouseDrag(120, 210, 0, c.direction, &plain);
    EXPECT_NEAR(GainOf(k->GetValue()), c.afterBackDb, 1e-9) << c.fromDb;
  }
}

TEST_F(KnobTest, SteppedMouseDownRestartsTheAccumulation) {
  auto* k = Stepped();
  SetGain(k, -6.0);
  IMouseMod plain = Plain();
  k->OnMouseDrag(120, 210, 0, -3, &plain);
  EXPECT_GT(k->GetDragAccum(), 0.0);
  k->OnMouseDown(120, 210, &plain);
  EXPECT_EQ(k->GetDragAccum(), 0.0);
  k->OnMouseDrag(120, 210, 0, -3, &plain);
  EXPECT_NEAR(GainOf(k->GetValue()), -6.0, 1e-9);
}

TEST_F(KnobTest, SteppedValueOffTheGridSnapsAtTheFirstStepChange) {
  auto* k = Stepped();
  SetGain(k, -5.6); // snaps to -6; one pixel (0.15 dB) reaches -5.45, which snaps to -5
  IMouseMod plain = Plain();
  k->OnMouseDown(120, 210, &plain);
  EXPECT_NEAR(GainOf(k->GetValue()), -5.6, 1e-9);
  k->OnMouseDrag(120, 210, 0, -1, &plain);
  EXPECT_NEAR(GainOf(k->GetValue()), -5.0, 1e-9);
}

TEST_F(KnobTest, SteppedWheelSnapsToTheGridThenSteps) {
  const struct {
    double from;
    IMouseMod mod;
    int d;
    double to;
  } cases[] = {
      {2.4, Plain(), 1, 3.0},      {2.6, Plain(), 1, 4.0}, {2.4, Plain(), -1, 1.0},
      {2.43, Shift(), 1, 2.5},     {2.4, Ctrl(), 1, 6.0},  {23.0, Ctrl(), 1, 24.0},
      {-23.5, Plain(), -2, -24.0},
  };
  auto* k = Stepped();
  for (const auto& c : cases) {
    SetGain(k, c.from);
    ClearCalls();
    IMouseMod mod = c.mod;
    k->OnMouseWheel(120, 210, &mod, c.d);
    EXPECT_NEAR(GainOf(k->GetValue()), c.to, 1e-9) << c.from << " " << c.d;
    EXPECT_EQ(Pushes().size(), 1u);
  }
}

TEST_F(KnobTest, SteppedKnobOnAPowerCurveLandsOnRealGridValues) {
  // "LowCut Hz" maps with exponent 2; the grid is in Hz, not in knob travel.
  auto* k = Stepped(kHz);
  IParam* hz = plug.Param(kHz);
  k->SetValueFromPlug(hz->NormalizedFromValue(1000.0));
  IMouseMod plain = Plain();
  k->OnMouseWheel(120, 210, &plain, 1);
  EXPECT_NEAR(hz->RawValueFromNormalized(k->GetValue()), 1001.0, 1e-6);
  for (int i = 0; i < 5; ++i)
    k->OnMouseDrag(120, 210, 0, -1, &plain);
  const double v = hz->RawValueFromNormalized(k->GetValue());
  EXPECT_NEAR(v, std::round(v), 1e-6);
  EXPECT_GT(v, 1001.0);
}

} // namespace
