/*
 * Checks a selector that offers a parameter's display texts as a popup menu and draws one bitmap
 * frame per value. A click ticks the entry for the parameter's current value, shows the menu, and
 * pushes the chosen index divided by the entry count less one. Tests script the choice through the
 * graphics object, move the parameter with HostSets as automation would, and compare parameter,
 * control, check mark and frame. The wheel changes the mode without showing a menu.
 */
#include "ControlsFixture.h"
#include "controls/IMyPopupMenu.h"

namespace {

class ModeSelectorTest : public ControlsTest {
protected:
  ModeSelectorTest() : strip3(60, 20, 3), strip10(60, 20, 10) {}

  IMyPopupMenu* Selector(int paramIdx) {
    // The strip needs a frame for each value: ten for the filter mode, three for the other
    // selector.
    auto* s = new IMyPopupMenu(&plug, 466, 17, paramIdx,
                               paramIdx == kFilterMode ? &strip10.bitmap : &strip3.bitmap);
    gui->AttachControl(s);
    return s;
  }
  // Sets the parameter as the host would, which also updates the control.
  void HostSets(int paramIdx, double value) {
    // The host call takes a normalised value, so mode 1 of 0..2 is sent as 0.5.
    plug.SetParameterFromHost(paramIdx, plug.Param(paramIdx)->NormalizedFromValue(value));
  }
  // Returns -1 when nothing is ticked. A second tick is reported as a failure but does not stop
  // the search, so the last one is returned.
  static int CheckedItem(const ScriptedGraphics::ShownMenu& m) {
    int found = -1;
    for (size_t i = 0; i < m.flags.size(); ++i)
      if (m.flags[i] & IPopupMenuItem::kChecked) {
        EXPECT_EQ(found, -1) << "more than one check mark";
        found = static_cast<int>(i);
      }
    return found;
  }

  TestStrip strip3, strip10;
};

TEST_F(ModeSelectorTest, MenuListsTheDisplayTextsInValueOrderBelowTheControl) {
  auto* s = Selector(kMode3);
  EXPECT_EQ(*s->GetRECT(), IRECT(466, 17, 526, 37));
  EXPECT_EQ(*s->GetTargetRECT(), IRECT(466, 17, 526, 37));
  EXPECT_EQ(s->GetNumItems(), 3);
  IMouseMod plain = Plain();
  s->OnMouseDown(470, 20, &plain);
  ASSERT_EQ(gui->mMenus.size(), 1u);
  EXPECT_EQ(gui->mMenus[0].texts, (std::vector<std::string>{"Off", "Write", "Read"}));
  EXPECT_EQ(gui->mMenus[0].rect, IRECT(466, 17, 526, 37));
  EXPECT_EQ(gui->mMenus[0].flags, (std::vector<int>{IPopupMenuItem::kChecked, 0, 0}));
  EXPECT_FALSE(s->OnKeyDown(470, 20, KEY_SPACE));
}

TEST_F(ModeSelectorTest, ChoosingAnEntrySetsAndPushesItsValue) {
  auto* s = Selector(kMode3);
  gui->mNextChoice = 2;
  IMouseMod right = Right(); // any button
  s->OnMouseDown(470, 20, &right);
  EXPECT_DOUBLE_EQ(s->GetValue(), 1.0);
  ASSERT_EQ(Pushes().size(), 1u);
  EXPECT_DOUBLE_EQ(Pushes()[0].value, 1.0);
  EXPECT_EQ(plug.Param(kMode3)->mValue, 2.0);
  // The tick has already moved to the chosen entry, without another showing.
  EXPECT_EQ(s->GetMenu()->GetItem(2)->GetFlags(), IPopupMenuItem::kChecked);
  EXPECT_EQ(s->CurrentFrame(), 3);
  EXPECT_EQ(gui->DrawAndRead(470, 20), TestStrip::FrameColor(3));
}

TEST_F(ModeSelectorTest, PreFilterEighthEntryGivesValueSevenAndFrameEight) {
  auto* s = Selector(kFilterMode);
  EXPECT_EQ(s->GetNumItems(), 10);
  gui->mNextChoice = 7;
  IMouseMod plain = Plain();
  s->OnMouseDown(470, 20, &plain);
  // Entry 7 of ten gives 7 / (10 - 1). Frames count from 1, so value 7 is drawn with frame 8.
  EXPECT_DOUBLE_EQ(s->GetValue(), 7.0 / 9.0);
  EXPECT_EQ(plug.Param(kFilterMode)->mValue, 7.0);
  EXPECT_EQ(s->CurrentFrame(), 8);
}

TEST_F(ModeSelectorTest, DismissingSendsTheCurrentValueOnceAndKeepsTheCheckMark) {
  auto* s = Selector(kMode3);
  HostSets(kMode3, 1);
  // Cleared after the host's change, so that the count below covers the click alone.
  ClearCalls();
  IMouseMod plain = Plain();
  s->OnMouseDown(470, 20, &plain); // mNextChoice -1: Escape
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.5);
  ASSERT_EQ(Pushes().size(), 1u);
  EXPECT_DOUBLE_EQ(Pushes()[0].value, 0.5);
  EXPECT_EQ(plug.Param(kMode3)->mValue, 1.0);
  EXPECT_EQ(s->GetMenu()->GetItem(1)->GetFlags(), IPopupMenuItem::kChecked);
  EXPECT_EQ(s->GetMenu()->GetItem(0)->GetFlags(), 0);
}

TEST_F(ModeSelectorTest, CheckMarkIsRefreshedFromTheParameterBeforeEveryShowing) {
  auto* s = Selector(kMode3);
  IMouseMod plain = Plain();
  gui->mNextChoice = 1;
  s->OnMouseDown(470, 20, &plain);
  // Automation moves the mode behind the menu's back; the next showing marks it.
  HostSets(kMode3, 2);
  s->OnMouseDown(470, 20, &plain);
  HostSets(kMode3, 0);
  s->OnMouseDown(470, 20, &plain);
  ASSERT_EQ(gui->mMenus.size(), 3u);
  // The first menu is ticked at 0 although entry 1 was chosen from it: the record holds the flags
  // as shown, before the choice took effect.
  EXPECT_EQ(CheckedItem(gui->mMenus[0]), 0);
  EXPECT_EQ(CheckedItem(gui->mMenus[1]), 2);
  EXPECT_EQ(CheckedItem(gui->mMenus[2]), 0);
}

TEST_F(ModeSelectorTest, WheelStepsTheModeAndStopsAtTheEnds) {
  const struct {
    double from;
    int d;
    double to;
  } cases[] = {{0, -1, 1}, {0, 1, 0}, {2, -1, 2}, {2, 1, 1}, {1, -5, 2}, {1, 5, 0}};
  auto* s = Selector(kMode3);
  for (const auto& c : cases) {
    HostSets(kMode3, c.from);
    ClearCalls();
    IMouseMod plain = Plain();
    s->OnMouseWheel(470, 20, &plain, c.d);
    EXPECT_EQ(plug.Param(kMode3)->mValue, c.to) << c.from << " " << c.d;
    EXPECT_DOUBLE_EQ(s->GetValue(), c.to / 2.0);
    // One push is sent even when the mode is already at its end and stays there.
    EXPECT_EQ(Pushes().size(), 1u);
  }
  EXPECT_TRUE(gui->mMenus.empty());
}

} // namespace
