#include "ControlsFixture.h"
#include "controls/IFaderControl.h"

namespace {

const IColor kStripColor(255, 36, 36, 36);

// The editor's fader: x 26, top 88, a 376-pixel track and a 30 x 30 handle.
class FaderTest : public ControlsTest {
protected:
  FaderTest() : handle(30, 30, 1), text(14, &kStripColor) {
    fader = new IFaderControlText(&plug, 26, 88, 376, kGain, &handle.bitmap, &text, kStripColor);
    gui->AttachControl(fader);
  }

  TestStrip handle;
  IText text;
  IFaderControlText* fader = nullptr;
};

TEST_F(FaderTest, GeometryHoldsTheTrackTheStripAndTheReducedText) {
  EXPECT_EQ(*fader->GetRECT(), IRECT(26, 88, 56, 475));
  EXPECT_EQ(*fader->GetTargetRECT(), IRECT(26, 88, 56, 475));
  EXPECT_EQ(*fader->GetTextRECT(), IRECT(26, 461, 56, 475));
  EXPECT_EQ(fader->GetText()->mSize, 13);
  EXPECT_EQ(*fader->GetEntryRECT(), IRECT(26, 461, 56, 475 + 6));
  EXPECT_EQ(fader->GetHandleHeadroom(), 30);
  EXPECT_FALSE(fader->GetPromptDisabled());
  EXPECT_FALSE(fader->IsMouseOver());
  EXPECT_DOUBLE_EQ(fader->GetDefaultValue(), 0.375);
}

TEST_F(FaderTest, HandleRectangleFollowsTheValue) {
  const struct {
    double value;
    int top;
  } cases[] = {{1.0, 88}, {0.0, 88 + 346}, {0.5, 88 + 173}, {0.25, 88 + 259}};
  for (const auto& c : cases) {
    fader->SetValueFromPlug(c.value);
    EXPECT_EQ(fader->GetHandleRECT(), IRECT(26, c.top, 56, c.top + 30)) << c.value;
    EXPECT_TRUE(fader->IsHandleHit(40, c.top));
    EXPECT_TRUE(fader->IsHandleHit(40, c.top + 29));
    EXPECT_FALSE(fader->IsHandleHit(40, c.top + 30));
    // Drawn where it says.
    EXPECT_EQ(gui->DrawAndRead(40, c.top + 15), TestStrip::FrameColor(1));
  }
}

TEST_F(FaderTest, DragTravelForAFullSweepDependsOnTheModifiers) {
  const struct {
    IMouseMod mod;
    int pixels;
  } cases[] = {{Plain(), 346}, {Shift(), 3460}, {Ctrl(), 173}};
  for (const auto& c : cases) {
    IMouseMod mod = c.mod;
    // One long drag and the same travel pixel by pixel both give a full sweep.
    fader->SetValueFromPlug(0.0);
    fader->OnMouseDrag(40, 100, 0, -c.pixels, &mod);
    EXPECT_NEAR(fader->GetValue(), 1.0, 1e-12) << c.pixels;
    fader->SetValueFromPlug(0.0);
    for (int i = 0; i < c.pixels - 1; ++i)
      fader->OnMouseDrag(40, 100, 0, -1, &mod);
    EXPECT_LT(fader->GetValue(), 1.0);
    fader->OnMouseDrag(40, 100, 0, -1, &mod);
    EXPECT_NEAR(fader->GetValue(), 1.0, 1e-9) << c.pixels;
  }
  IMouseMod plain = Plain();
  fader->OnMouseDrag(40, 100, 0, -50, &plain);
  EXPECT_DOUBLE_EQ(fader->GetValue(), 1.0); // clamped
  fader->OnMouseDrag(40, 100, 0, 1000, &plain);
  EXPECT_DOUBLE_EQ(fader->GetValue(), 0.0);
}

TEST_F(FaderTest, HorizontalMovementResendsAndNoMovementSendsNothing) {
  fader->SetValueFromPlug(0.5);
  IMouseMod plain = Plain();
  ClearCalls();
  fader->OnMouseDrag(40, 100, 0, 0, &plain);
  EXPECT_TRUE(Pushes().empty());
  fader->OnMouseDrag(45, 100, 5, 0, &plain);
  ASSERT_EQ(Pushes().size(), 1u);
  EXPECT_DOUBLE_EQ(Pushes()[0].value, 0.5);
}

TEST_F(FaderTest, MouseDownRules) {
  struct Case {
    IMouseMod mod;
    double valueAfter;
    size_t pushes;
    size_t entries;
  };
  const Case cases[] = {
      {Option(), 0.375, 1, 0}, // reset to the default
      {Right(), 0.9, 0, 1},    // value entry over the strip
      {Plain(), 0.9, 1, 0},    // a click on the track does not jump; it resends
  };
  for (const Case& c : cases) {
    fader->SetValueFromPlug(0.9);
    ClearCalls();
    gui->mEntries.clear();
    IMouseMod mod = c.mod;
    fader->OnMouseDown(40, 400, &mod); // far below the handle
    EXPECT_DOUBLE_EQ(fader->GetValue(), c.valueAfter);
    EXPECT_EQ(Pushes().size(), c.pushes);
    ASSERT_EQ(gui->mEntries.size(), c.entries);
    if (c.entries) {
      EXPECT_EQ(gui->mEntries[0].rect, IRECT(26, 461, 56, 481));
    }
  }
}

TEST_F(FaderTest, DoubleClickResetsEvenInsideTheValueStrip) {
  IMouseMod plain = Plain();
  for (int y : {100, 470}) {
    fader->SetValueFromPlug(0.9);
    ClearCalls();
    fader->OnMouseDblClick(40, y, &plain);
    EXPECT_DOUBLE_EQ(fader->GetValue(), 0.375);
    EXPECT_EQ(Pushes().size(), 1u);
  }
  EXPECT_TRUE(gui->mEntries.empty());
}

TEST_F(FaderTest, WheelMouseUpAndSnap) {
  const struct {
    IMouseMod mod;
    int d;
    double expected;
  } cases[] = {{Plain(), 1, 0.51}, {Shift(), -1, 0.499}, {Ctrl(), 2, 0.6}};
  for (const auto& c : cases) {
    fader->SetValueFromPlug(0.5);
    IMouseMod mod = c.mod;
    fader->OnMouseWheel(40, 100, &mod, c.d);
    EXPECT_NEAR(fader->GetValue(), c.expected, 1e-12);
  }

  IMouseMod plain = Plain();
  ClearCalls();
  gui->DrawAndRead(0, 0);
  fader->OnMouseUp(40, 100, &plain);
  EXPECT_TRUE(fader->IsDirty());
  EXPECT_TRUE(Pushes().empty());

  // The handle's centre goes to the pointer: 88 + 15 + 173 is the middle of the travel.
  fader->SnapToMouse(40, 88 + 15 + 173);
  EXPECT_DOUBLE_EQ(fader->GetValue(), 0.5);
  ASSERT_EQ(Pushes().size(), 1u);
}

TEST_F(FaderTest, HoverStripIsDrawnUnderTheHandle) {
  // At value 0 the handle (rows 434..463) overlaps the strip (rows 461..474). The text is
  // drawn in the strip colour, so strip pixels read as that colour whatever the text.
  fader->SetValueFromPlug(0.0);
  EXPECT_EQ(gui->DrawAndRead(40, 468), kPanelColor.ToPixel()); // nothing there unhovered
  IMouseMod plain = Plain();
  fader->OnMouseOver(40, 468, &plain);
  EXPECT_TRUE(fader->IsMouseOver());
  EXPECT_EQ(gui->DrawAndRead(40, 468), kStripColor.ToPixel());
  EXPECT_EQ(gui->DrawAndRead(40, 462), TestStrip::FrameColor(1)); // the handle covers it
  fader->OnMouseOut();
  EXPECT_FALSE(fader->IsMouseOver());
  EXPECT_EQ(gui->DrawAndRead(40, 468), kPanelColor.ToPixel());
}

} // namespace
