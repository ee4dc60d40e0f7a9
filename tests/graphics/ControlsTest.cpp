/*
 * Drives the stock controls through their event handlers and setters against a recording plug-in,
 * then checks value, dirty flag and the calls that reached the plug-in. Two directions are kept
 * apart: user input changes the control and is pushed to its parameter, while values from the
 * plug-in change the control without an echo. Controls given to the editor are created with new
 * and not deleted here; those built on the stack are never attached. The last test has a text
 * arrive in the middle of a drawing pass and needs two ticks to show it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GraphicsFixture.h"

namespace graphics_test {
namespace {

using Kind = EditorTestPlug::CallKind;
using ControlsTest = EditorFixture;

TEST_F(ControlsTest, DoubleClickRestoresTheDefault) {
  // Level runs -10..10 with default 0: the default position is 0.5.
  auto* bound = new ProbeControl(mPlug.get(), IRECT(0, 0, 10, 10), kLevel, nullptr, "b");
  // Attaching does not copy the parameter's value: the control still holds 0.0 although the
  // parameter sits at position 0.5. That gap makes the jump on the double click visible.
  mG->AttachControl(bound);
  EXPECT_DOUBLE_EQ(bound->GetDefaultValue(), 0.5);
  EXPECT_DOUBLE_EQ(bound->GetValue(), 0.0);
  // The call names IControl explicitly because ProbeControl overrides the mouse handlers with
  // versions that merely log, so a plain call would not reach the behaviour under test.
  bound->IControl::OnMouseDblClick(0, 0, nullptr);
  EXPECT_DOUBLE_EQ(bound->GetValue(), 0.5);
  EXPECT_EQ(mPlug->CallsOf(Kind::FromGUI),
            (std::vector<EditorTestPlug::Call>{{Kind::FromGUI, kLevel, 0.5}}));

  // With parameter index -1 there is no parameter to supply a default, so the control has to learn
  // one from the first value it is given.
  auto* free = new ProbeControl(mPlug.get(), IRECT(0, 0, 10, 10), -1, nullptr, "f");
  mG->AttachControl(free);
  free->IControl::OnMouseDblClick(0, 0, nullptr);
  EXPECT_DOUBLE_EQ(free->GetValue(), 0.0) << "no default yet: ignored";
  free->SetValueFromPlug(0.3); // the first value becomes the default
  free->SetValueFromPlug(0.8);
  free->IControl::OnMouseDblClick(0, 0, nullptr);
  EXPECT_DOUBLE_EQ(free->GetValue(), 0.3);
  EXPECT_EQ(mPlug->CallsOf(Kind::FromGUI).size(), 1u) << "no parameter: nothing pushed";
}

TEST_F(ControlsTest, ValuesFromTheUserAndFromThePlugIn) {
  auto* c = new ProbeControl(mPlug.get(), IRECT(0, 0, 10, 10), kLevel, nullptr, "c");
  mG->AttachControl(c);
  // A freshly attached control is dirty, so the flag must be cleared first or the check below
  // could not tell whether the input set it.
  c->SetClean();
  c->SetValueFromUserInput(0.0); // the current value: nothing at all
  EXPECT_FALSE(c->IsDirty());
  EXPECT_TRUE(mPlug->mCalls.empty());

  c->SetValueFromUserInput(1.7); // clamped, then pushed
  EXPECT_DOUBLE_EQ(c->GetValue(), 1.0);
  EXPECT_EQ(mPlug->CallsOf(Kind::FromGUI).back().value, 1.0);
  // The parameter receives the clamped position, not the raw 1.7: -10 + 1.0 * 20 gives 10.
  EXPECT_DOUBLE_EQ(mPlug->Param(kLevel)->mValue, 10.0);

  // Clamp narrows the range for plug-in values as well: 0.9 ends at 0.6 and -1.0 at 0.2. The one
  // recorded push is still that of the 1.7 above.
  c->Clamp(0.2, 0.6);
  c->SetValueFromPlug(0.9);
  EXPECT_DOUBLE_EQ(c->GetValue(), 0.6);
  c->SetValueFromPlug(-1.0);
  EXPECT_DOUBLE_EQ(c->GetValue(), 0.2);
  EXPECT_EQ(mPlug->CallsOf(Kind::FromGUI).size(), 1u) << "plug-in values are not pushed";
}

// With n frames a step is 1 / (n - 1), and stepping past 1.0 wraps to 0. Three frames starting at
// 0.5 give 1.0, 0.0, 0.5. A single frame would divide by zero, so it is expected to toggle between
// 0 and 1 like a two-frame switch.
TEST_F(ControlsTest, SwitchStepsThroughItsFrames) {
  struct Case {
    int frames;
    double start;
    std::vector<double> steps;
  };
  const std::vector<Case> cases = {
      {2, 0.0, {1.0, 0.0, 1.0}},
      {3, 0.5, {1.0, 0.0, 0.5}},
      {1, 0.0, {1.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    IBitmap strip = LoadStrip(c.frames);
    auto* sw = new ISwitchControl(mPlug.get(), 0, 0, kLevel, &strip);
    mG->AttachControl(sw);
    // The start value comes in as a plug-in value, so it sets the position without counting as a
    // user step.
    sw->SetValueFromPlug(c.start);
    IMouseMod right(false, true);
    for (double expected : c.steps) {
      sw->OnMouseDown(0, 0, &right); // any button steps
      EXPECT_NEAR(sw->GetValue(), expected, 1e-12);
    }
    const double before = sw->GetValue();
    sw->OnMouseDblClick(0, 0, &right);
    EXPECT_NE(sw->GetValue(), before) << "a double click steps once more";
  }
}

TEST_F(ControlsTest, BitmapFrameChoice) {
  // Pixel data may be null because nothing is drawn; the dimensions are enough. 10100 rows in 101
  // frames make each frame 100 high, which gives the control's rectangle its bottom edge at 4 +
  // 100.
  IBitmap strip(nullptr, 10, 10100, 101, false);
  IBitmapControl c(mPlug.get(), 3, 4, &strip);
  EXPECT_EQ(*c.GetRECT(), IRECT(3, 4, 13, 104));
  struct Case {
    double value;
    int frame;
  };
  // Frames count from 1 and the position is rounded to the nearest: 0.004 * 100 = 0.4 stays on
  // frame 1, while 0.006 * 100 = 0.6 rounds up to frame 2.
  for (const Case& k : std::vector<Case>{{0.0, 1}, {0.5, 51}, {1.0, 101}, {0.004, 1}, {0.006, 2}}) {
    c.SetValueFromPlug(k.value);
    EXPECT_EQ(c.CurrentFrame(), k.frame) << k.value;
  }
  IKnobMultiControl knob(mPlug.get(), 0, 0, kFreq, &strip);
  knob.SetValueFromPlug(1.0);
  EXPECT_EQ(knob.CurrentFrame(), 101);
  IBitmap one(nullptr, 10, 10, 1, false);
  IKnobMultiControl still(mPlug.get(), 0, 0, kFreq, &one);
  // With one frame the full position must still give frame 1, never a frame past the end of the
  // strip.
  still.SetValueFromPlug(1.0);
  EXPECT_EQ(still.CurrentFrame(), 1);
}

TEST_F(ControlsTest, KnobDragAndWheel) {
  IBitmap strip(nullptr, 10, 10100, 101, false); // 100 pixels tall frames
  auto* knob = new IKnobMultiControl(mPlug.get(), 0, 0, kLevel, &strip, kVertical, 4.0);
  mG->AttachControl(knob);
  struct Case {
    IMouseMod mod;
    int dX, dY;
    double delta;
  };
  // One pixel moves the value by 1 / (100 * 4) = 0.0025. The third or the fourth modifier flag
  // makes the drag ten times finer: 4 pixels down are -0.01, reduced to -0.001.
  const std::vector<Case> cases = {
      {IMouseMod(true), 0, -1, 0.0025}, // up increases; a full sweep takes 4 heights
      {IMouseMod(true), 7, 0, 0.0},     // vertical knob ignores horizontal travel
      {IMouseMod(true, false, true), 0, -1, 0.00025},
      {IMouseMod(true, false, false, true), 0, 4, -0.001},
  };
  for (const Case& c : cases) {
    knob->SetValueFromPlug(0.5);
    IMouseMod mod = c.mod;
    knob->OnMouseDrag(0, 0, c.dX, c.dY, &mod);
    EXPECT_NEAR(knob->GetValue(), 0.5 + c.delta, 1e-12) << c.dX << "," << c.dY;
  }
  // The sideways drag counts too: it leaves the value at 0.5 and is still pushed. Resetting to 0.5
  // between cases adds nothing to the count.
  EXPECT_EQ(mPlug->CallsOf(Kind::FromGUI).size(), cases.size()) << "every drag pushes";

  IMouseMod plain, fine(false, false, true);
  knob->SetValueFromPlug(0.5);
  knob->OnMouseWheel(0, 0, &plain, 3);
  // A wheel notch is worth 0.01, or 0.001 with the fine modifier, and the result is clamped: 0.995
  // + 5 * 0.01 ends at 1.0.
  EXPECT_NEAR(knob->GetValue(), 0.53, 1e-12);
  knob->OnMouseWheel(0, 0, &fine, -2);
  EXPECT_NEAR(knob->GetValue(), 0.528, 1e-12);
  knob->SetValueFromPlug(0.995);
  knob->OnMouseWheel(0, 0, &plain, 5);
  EXPECT_DOUBLE_EQ(knob->GetValue(), 1.0);

  IKnobMultiControl horizontal(mPlug.get(), 0, 0, kLevel, &strip, kHorizontal, 1.0);
  horizontal.SetValueFromPlug(0.5);
  horizontal.OnMouseDrag(0, 0, 5, 0, &plain);
  EXPECT_NEAR(horizontal.GetValue(), 1.0, 1e-12); // 5 pixels of a 10-pixel-wide knob
}

TEST_F(ControlsTest, GreyAndHideChangeLookAndHitting) {
  auto* c = new IPanelControl(mPlug.get(), IRECT(10, 10, 20, 20), &COLOR_WHITE);
  mG->AttachControl(c);
  // Graying out does two things at once, drawing at a quarter of the weight and dropping out of
  // hit testing; -1 means that no control was hit. SetGrayLook below changes the look alone.
  c->GrayOut(true);
  EXPECT_FLOAT_EQ(c->GetBlendWeight(), 0.25f);
  EXPECT_EQ(mG->GetMouseControlIdx(15, 15), -1);
  c->GrayOut(false);
  EXPECT_FLOAT_EQ(c->GetBlendWeight(), 1.0f);
  EXPECT_EQ(mG->GetMouseControlIdx(15, 15), 0);
  c->SetGrayLook(true);
  EXPECT_FALSE(c->IsGrayed());
  EXPECT_EQ(mG->GetMouseControlIdx(15, 15), 0) << "the grey look alone keeps the control hit";

  mG->HideControl(-1, true); // every control without a parameter
  EXPECT_TRUE(c->IsHidden());
  EXPECT_EQ(mG->GetMouseControlIdx(15, 15), -1);
  c->Hide(false);
  c->SetDrawSuppressed(true);
  EXPECT_EQ(mG->GetMouseControlIdx(15, 15), 0) << "draw suppression does not affect hits";
}

TEST_F(ControlsTest, RightClickOpensValueEntryCentredOnTheControl) {
  // The odd width of 41 and height of 39 put the centre on half pixels, (30.5, 40.5), which round
  // down. The 40 x 16 entry field is then laid around (30, 40).
  auto* c = new ProbeControl(mPlug.get(), IRECT(10, 21, 51, 60), kFreq, nullptr, "c");
  mG->AttachControl(c);
  IMouseMod right(false, true);
  c->IControl::OnMouseDown(0, 0, &right);
  EXPECT_TRUE(mG->mTextEntries.empty()) << "prompting is off by default";
  c->DisablePrompt(false);
  c->IControl::OnMouseDown(0, 0, &right);
  ASSERT_EQ(mG->mTextEntries.size(), 1u);
  EXPECT_EQ(mG->mTextEntries[0].area, IRECT(10, 32, 50, 48)); // centre (30, 40)

  // An enumeration parameter with texts is prompted through a menu, which takes the control's own
  // rectangle instead of a centred field.
  auto* menu = new ProbeControl(mPlug.get(), IRECT(0, 0, 8, 8), kMode, nullptr, "m");
  mG->AttachControl(menu);
  menu->DisablePrompt(false);
  menu->PromptUserInput();
  ASSERT_EQ(mG->mMenus.size(), 1u);
  EXPECT_EQ(mG->mMenus[0].area, IRECT(0, 0, 8, 8)) << "menus open over the control";
}

TEST_F(ControlsTest, TextControlDrawsTheLatestText) {
  const IColor white(255, 255, 255, 255);
  IText style(12, &white);
  auto* t = new ITextControl(mPlug.get(), IRECT(0, 0, 100, 20), &style, "");
  mG->AttachControl(t);
  // The tick reports a drawing because the new control is dirty, even though its empty text leaves
  // no pixels.
  EXPECT_TRUE(mG->RunTick());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(mG->Pixel(x, y), 0u) << "an empty text draws nothing";

  t->SetTextFromPlug(nullptr); // absent counts as empty: unchanged
  EXPECT_FALSE(t->IsDirty());
  t->SetTextFromPlug("-6.0");
  EXPECT_TRUE(t->IsDirty());
  EXPECT_TRUE(mG->RunTick());
  EXPECT_STREQ(t->GetTextForGUI(), "-6.0");
  t->SetTextFromPlug("-6.0");
  EXPECT_FALSE(t->IsDirty()) << "the same text again leaves the control clean";

  const std::string longText(100, 'x');
  t->SetTextFromPlug(longText.c_str());
  // A long text is cut rather than refused, keeping one place of the capacity free for the
  // terminator.
  EXPECT_EQ(std::string(t->GetTextForGUI()), longText.substr(0, TextHandOver::kCapacity - 1));
}

} // namespace
} // namespace graphics_test

namespace graphics_test {
namespace {

// Stands for the audio thread publishing a text right after the GUI took the previous one.
class TextWrittenWhileDrawing : public ITextControl {
public:
  using ITextControl::ITextControl;
  // The base class draws first and so takes the current text; the new one arrives after that but
  // before the pass has finished with this control. Clearing the flag before writing limits this
  // to one pass, otherwise the control would never become clean.
  bool Draw(IGraphics* g) override {
    const bool ok = ITextControl::Draw(g);
    if (mWriteDuringDraw) {
      mWriteDuringDraw = false;
      SetTextFromPlug("late");
    }
    return ok;
  }
  bool mWriteDuringDraw = true;
};

// If the end of the pass simply cleared the dirty flag, "late" would stay unseen until some other
// change. The first tick must therefore leave the control dirty, and the second draws the text and
// cleans it.
TEST_F(ControlsTest, ATextArrivingDuringTheDrawIsNotLost) {
  IText style;
  auto* t = new TextWrittenWhileDrawing(mPlug.get(), IRECT(0, 0, 50, 20), &style, "early");
  mG->AttachControl(t);
  EXPECT_TRUE(mG->RunTick());
  EXPECT_TRUE(t->IsDirty()) << "the drawing missed the late text";
  EXPECT_TRUE(mG->RunTick());
  EXPECT_STREQ(t->GetTextForGUI(), "late");
  EXPECT_FALSE(t->IsDirty());
}

} // namespace
} // namespace graphics_test
