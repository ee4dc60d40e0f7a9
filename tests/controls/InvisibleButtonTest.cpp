/*
 * Checks a control that draws nothing and moves its parameter up one real unit per mouse down,
 * going back to the minimum after the maximum. Each test puts a button on a chosen parameter,
 * clicks inside its rectangle and reads back the parameter or control value and the pushes.
 */
#include "ControlsFixture.h"
#include "controls/IInvisibleButtonControl.h"

namespace {

class InvisibleButtonTest : public ControlsTest {
protected:
  IInvisibleButtonControl* Button(int paramIdx) {
    auto* b = new IInvisibleButtonControl(&plug, IRECT(258, 148, 298, 160), paramIdx);
    gui->AttachControl(b);
    return b;
  }
};

TEST_F(InvisibleButtonTest, EachClickAdvancesOneRealUnitAndWraps) {
  const struct {
    int paramIdx;
    std::vector<double> realValues; // after each click, starting from the default 0
  } cases[] = {
      {kOnOff, {1, 0, 1, 0}},
      {kMode3, {1, 2, 0, 1}},
      {kFilterMode, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
  };
  for (const auto& c : cases) {
    auto* b = Button(c.paramIdx);
    EXPECT_TRUE(b->GetPromptDisabled());
    // Cleared for each case, so the count below shows one push per click, the wrapping click
    // included.
    ClearCalls();
    for (size_t i = 0; i < c.realValues.size(); ++i) {
      // Any button and modifier steps; a right click opens no value entry.
      IMouseMod mod = i % 2 ? Right() : Option();
      b->OnMouseDown(260, 150, &mod);
      EXPECT_EQ(plug.Param(c.paramIdx)->mValue, c.realValues[i]) << c.paramIdx << " " << i;
    }
    EXPECT_EQ(Pushes().size(), c.realValues.size());
  }
  EXPECT_TRUE(gui->mEntries.empty());
  EXPECT_TRUE(gui->mMenus.empty());
}

TEST_F(InvisibleButtonTest, ParameterWithManyValuesWrapsAfterItsLast) {
  auto* b = Button(kGain); // -24 .. 24 dB in 1 dB clicks, from the control's 0 (-24 dB)
  IMouseMod plain = Plain();
  // From -24 dB, 48 clicks reach 24 dB exactly; the wrap then takes a click of its own before -23
  // dB.
  for (int i = 0; i < 48; ++i)
    b->OnMouseDown(260, 150, &plain);
  EXPECT_NEAR(plug.Param(kGain)->mValue, 24.0, 1e-9);
  b->OnMouseDown(260, 150, &plain);
  EXPECT_NEAR(plug.Param(kGain)->mValue, -24.0, 1e-9);
  b->OnMouseDown(260, 150, &plain);
  EXPECT_NEAR(plug.Param(kGain)->mValue, -23.0, 1e-9);
}

TEST_F(InvisibleButtonTest, DoubleClicksAreIgnoredAndNothingIsDrawn) {
  auto* b = Button(kOnOff);
  EXPECT_DOUBLE_EQ(b->GetStep(), 1.0);
  IMouseMod plain = Plain();
  b->OnMouseDown(260, 150, &plain);
  b->OnMouseDblClick(260, 150, &plain);
  // Had the double click stepped too, the value would be back at 0 with two pushes.
  EXPECT_DOUBLE_EQ(b->GetValue(), 1.0);
  EXPECT_EQ(Pushes().size(), 1u);
  EXPECT_EQ(gui->DrawAndRead(270, 155), kPanelColor.ToPixel());
}

} // namespace
