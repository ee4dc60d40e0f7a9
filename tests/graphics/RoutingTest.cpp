/*
 * Sends mouse, key, wheel, drop and prompt events through the graphics core to four overlapping
 * probe controls, and checks which control, plug-in call or host-window call comes out. In the
 * table test, each case gets a freshly built editor, its act sends the events, and Record()
 * flattens what the controls, the plug-in and the view noted into one list to compare. That list
 * is grouped by source and not by time, so it shows order only within one source. The later tests
 * leave the mouse aside and follow values from the plug-in, from user input and from prompts into
 * controls and parameters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GraphicsFixture.h"
#include "graphics/IHostViewContainer.h"

namespace graphics_test {
namespace {

using Kind = EditorTestPlug::CallKind;

// Plays the host's window: it notes each click offered to it and gives a scripted answer. A click
// on parameter index 0 arrives under the ID "1", because IDs count from one.
class RecordingViewContainer : public IHostViewContainer {
public:
  int32_t HandleParameterMouseDown(const char* paramID, uint32_t modifiers) override {
    mCalls.push_back(std::string(paramID) + "/" + std::to_string(modifiers));
    return mAnswer;
  }
  std::vector<std::string> mCalls;
  // With 0 the host takes the click and the control never sees the mouse-down; with the default -1
  // the click goes on to the control.
  int32_t mAnswer = -1;
};

// Layout: background (0) covering the editor; "knob" (1, parameter kFreq) at (10,10)-(30,30);
// "label" (2, no parameter) at (40,10)-(60,30); "grey" (3, parameter kLevel, greyed out)
// on top of the knob at (10,10)-(20,20).
class RoutingTest : public EditorFixture {
protected:
  // Runs many times on one test object, since the table test calls it again for each case. The log
  // and the view's record are therefore emptied here, or one case would see the calls of the case
  // before.
  void SetUp() override {
    EditorFixture::SetUp();
    mLog.clear();
    mView.mCalls.clear();
    mView.mAnswer = -1;
    // The order of attachment matters: it gives the controls their indices 0 to 3 and puts later
    // ones on top, which the greyed-out cases depend on.
    mG->AttachControl(new ProbeControl(mPlug.get(), IRECT(0, 0, 100, 80), -1, &mLog, "bg"));
    mKnob = new ProbeControl(mPlug.get(), IRECT(10, 10, 30, 30), kFreq, &mLog, "knob");
    mG->AttachControl(mKnob);
    mLabel = new ProbeControl(mPlug.get(), IRECT(40, 10, 60, 30), -1, &mLog, "label");
    mG->AttachControl(mLabel);
    mGrey = new ProbeControl(mPlug.get(), IRECT(10, 10, 20, 20), kLevel, &mLog, "grey");
    mGrey->GrayOut(true);
    mG->AttachControl(mGrey);
    mG->HandleMouseOver(true);
  }

  // Editor calls as one list: the controls' log plus the plug-in's calls.
  std::vector<std::string> Record() {
    // The view's calls come last in the list even though the host is asked before the control: a
    // click the host takes never reaches the control.
    std::vector<std::string> out = mLog;
    for (const auto& c : mPlug->mCalls) {
      // Indexed by the numeric value of the call kind, so the names must keep the order of that
      // enumeration.
      const char* names[] = {"fromGUI", "editBegin", "hostValue", "editEnd"};
      out.push_back(std::string("plug ") + names[int(c.kind)] + " " + std::to_string(c.idx));
    }
    for (const auto& v : mView.mCalls)
      out.push_back("view " + v);
    return out;
  }

public:
  // Public because the lambdas belong to a class derived from this one and reach the members
  // through a RoutingTest pointer, which protected access would refuse.
  ProbeControl* mKnob = nullptr;
  ProbeControl* mLabel = nullptr;
  ProbeControl* mGrey = nullptr;
  RecordingViewContainer mView;
};

TEST_F(RoutingTest, EventsReachTheRightControlsAndTheHost) {
  struct Case {
    const char* name;
    std::function<void(RoutingTest*)> act;
    std::vector<std::string> expected;
    // Index of the control that holds the mouse after the act, or -1 for none.
    int captureAfter;
  };
  // The lambdas hold this by reference, so it has to live until the loop below has run them.
  IMouseMod left(true);
  const std::vector<Case> cases = {
      {"click on a parameter control brackets the gesture",
       [&](RoutingTest* t) {
         t->mG->OnMouseDown(25, 25, &left);
         t->mG->OnMouseUp(90, 70, &left); // released elsewhere: still the captured control
       },
       {"knob down 25,25", "knob up 90,70", "plug editBegin 0", "plug editEnd 0"},
       -1},
      {"click without a parameter tells the host nothing",
       [&](RoutingTest* t) { t->mG->OnMouseDown(45, 15, &left); },
       {"label down 45,15"},
       2},
      {"a greyed-out control lets the click through to the one beneath",
       [&](RoutingTest* t) { t->mG->OnMouseDown(12, 12, &left); },
       {"knob down 12,12", "plug editBegin 0"},
       1},
      {"click outside every control",
       [&](RoutingTest* t) { t->mG->OnMouseDown(200, 200, &left); },
       {},
       -1},
      {"the host takes the click; the mouse-up still ends the edit",
       [&](RoutingTest* t) {
         t->mView.mAnswer = 0;
         t->mG->SetAAXViewContainer(&t->mView);
         // Reaches the view as 29, which is 16 + 8 + 4 + 1: all the low five bits except 2, the
         // value that Control alone gives in the next case.
         IMouseMod mod(true, true, true, false, true); // R, Shift and Option
         t->mG->OnMouseDown(25, 25, &mod);
         // The knob never saw the press, yet it gets the release and the plug-in gets an editEnd,
         // so an edit the host began on its own is still closed.
         t->mG->OnMouseUp(25, 25, &mod);
       },
       {"knob up 25,25", "plug editEnd 0", "view 1/29"},
       -1},
      {"the host declines the click",
       [&](RoutingTest* t) {
         t->mG->SetAAXViewContainer(&t->mView);
         IMouseMod mod(true, false, false, true); // Control
         t->mG->OnMouseDown(25, 25, &mod);
       },
       {"knob down 25,25", "plug editBegin 0", "view 1/2"},
       1},
      {"drags go to the captured control, repeated positions are dropped",
       [&](RoutingTest* t) {
         t->mG->OnMouseDown(25, 25, &left);
         // Deltas count from the last position delivered: 25,25 to 27,20 is 2,-5. The repeat is
         // dropped, and 27,20 to 60,60 is 33,40, although that point lies outside the knob.
         t->mG->OnMouseDrag(27, 20, &left);
         t->mG->OnMouseDrag(27, 20, &left);
         t->mG->OnMouseDrag(60, 60, &left);
       },
       {"knob down 25,25", "knob drag 27,20 d2,-5", "knob drag 60,60 d33,40", "plug editBegin 0"},
       1},
      {"a drag without capture goes nowhere",
       [&](RoutingTest* t) { t->mG->OnMouseDrag(25, 25, &left); },
       {},
       -1},
      {"double click as a double click captures nothing",
       [&](RoutingTest* t) { EXPECT_FALSE(t->mG->OnMouseDblClick(25, 25, &left)); },
       {"knob dbl 25,25"},
       -1},
      {"double click delivered as a mouse-down captures without telling the host",
       [&](RoutingTest* t) {
         t->mKnob->SetDblAsSingleClick(true);
         EXPECT_TRUE(t->mG->OnMouseDblClick(25, 25, &left));
       },
       {"knob down 25,25"},
       1},
      {"hover moves from the knob onto the background",
       [&](RoutingTest* t) {
         EXPECT_TRUE(t->mG->OnMouseOver(25, 25, &left));
         EXPECT_TRUE(t->mG->OnMouseOver(26, 25, &left));
         // The newly entered control hears "over" before the old one hears "out", so "bg over"
         // precedes "knob out" in the log.
         EXPECT_TRUE(t->mG->OnMouseOver(80, 70, &left));
         EXPECT_EQ(t->mG->GetMouseOver(), 0);
       },
       {"knob over", "knob over", "bg over", "knob out"},
       -1},
      {"hover over a greyed control only when it asks for it",
       [&](RoutingTest* t) {
         t->mGrey->SetMOWhenGrayed(true);
         t->mG->OnMouseOver(12, 12, &left);
         t->mG->OnMouseDown(12, 12, &left); // clicks still fall through
       },
       {"grey over", "knob down 12,12", "plug editBegin 0"},
       1},
      {"hover tracking off reports nothing",
       [&](RoutingTest* t) {
         t->mG->HandleMouseOver(false);
         EXPECT_FALSE(t->mG->OnMouseOver(25, 25, &left));
       },
       {},
       -1},
      {"wheel sets the wheel flag",
       [&](RoutingTest* t) {
         // Starts with no flag set, so the W in the expected line can only come from the wheel
         // handler.
         IMouseMod mod;
         t->mG->OnMouseWheel(45, 15, &mod, -2);
       },
       {"label wheel -2 W"},
       -1},
      {"keys: a control answers, the background and nowhere go to the absent catcher",
       [&](RoutingTest* t) {
         EXPECT_TRUE(t->mG->OnKeyDown(45, 15, KEY_ALPHA_A));
         EXPECT_FALSE(t->mG->OnKeyDown(80, 70, KEY_SPACE));
         EXPECT_FALSE(t->mG->OnKeyDown(300, 300, KEY_SPACE));
       },
       {"label key 15"},
       -1},
      {"drops are refused until enabled, and never reach the background",
       [&](RoutingTest* t) {
         t->mG->OnDrop("/a.tps", 45, 15);
         t->mG->EnableDrop(true);
         t->mG->OnDrop("/b.tps", 45, 15);
         t->mG->OnDrop("/c.tps", 80, 70);
       },
       {"label drop /b.tps"},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp once and will call TearDown once at the end; this
    // extra pair keeps the calls balanced while giving the case a new editor.
    TearDown();
    SetUp();
    c.act(this);
    EXPECT_EQ(Record(), c.expected);
    EXPECT_EQ(mG->GetMouseCapture(), c.captureAfter);
  }
}

TEST_F(RoutingTest, ParameterValuesReachBoundAndAuxiliaryControls) {
  mLabel->AddAuxParam(kFreq);
  // The last argument says whether the value is normalized. With false, 10010 is taken as a real
  // value and lands halfway up the range of kFreq.
  mG->SetParameterFromPlug(kFreq, 10010.0, false); // real value, normalized by the core
  EXPECT_NEAR(mKnob->GetValue(), 0.5, 1e-12);
  EXPECT_NEAR(mLabel->GetAuxParam(0)->mValue, 0.5, 1e-12);
  EXPECT_TRUE(mPlug->mCalls.empty()) << "values from the plug-in are never pushed back";

  // Addresses a control by its index, not a parameter: 2 is the label, which has no parameter of
  // its own. Indices past the end or below zero change nothing.
  mG->SetControlFromPlug(2, 0.25);
  EXPECT_DOUBLE_EQ(mLabel->GetValue(), 0.25);
  mG->SetControlFromPlug(99, 0.5); // ignored
  mG->SetControlFromPlug(-1, 0.5);

  mG->SetControlValueFromUserInput(kFreq, 20.0, false);
  EXPECT_DOUBLE_EQ(mKnob->GetValue(), 0.0);
  ASSERT_EQ(mPlug->CallsOf(Kind::FromGUI).size(), 1u);
  EXPECT_DOUBLE_EQ(mPlug->Param(kFreq)->mValue, 20.0);
  // Here 0.0 is normalized and names the same position as the real value 20 just set, so the count
  // of calls stays at one.
  mG->SetControlValueFromUserInput(kFreq, 0.0, true); // unchanged: nothing sent
  EXPECT_EQ(mPlug->CallsOf(Kind::FromGUI).size(), 1u);
}

TEST_F(RoutingTest, EnumeratedParametersPromptWithAMenu) {
  // Scripted replies, used up in order: the first prompt picks item 2, the second is dismissed
  // without a choice.
  mG->mMenuAnswers = {{2}, {}};
  IRECT area(1, 2, 3, 4);
  mG->PromptUserInput(mKnob, mPlug->Param(kMode), &area);
  ASSERT_EQ(mG->mMenus.size(), 1u);
  EXPECT_EQ(mG->mMenus[0].texts, (std::vector<std::string>{"Low", "Mid", "High"}));
  // The check mark sits on "Mid", the value the parameter has before the prompt.
  EXPECT_EQ(mG->mMenus[0].flags, (std::vector<int>{0, IPopupMenuItem::kChecked, 0}));
  EXPECT_EQ(mG->mMenus[0].area, area);
  // Three items span the real values 0 to 2, so item 2 normalizes to 2 / 2 = 1.
  EXPECT_DOUBLE_EQ(mKnob->GetValue(), 1.0) << "item 2 is the real value 2";

  mPlug->mCalls.clear();
  mG->PromptUserInput(mKnob, mPlug->Param(kMode), &area); // dismissed
  EXPECT_DOUBLE_EQ(mKnob->GetValue(), 1.0);
  EXPECT_TRUE(mPlug->CallsOf(Kind::FromGUI).empty());

  // A missing control, parameter or area opens no menu, so the count stays at the two prompts made
  // above.
  mG->PromptUserInput(nullptr, mPlug->Param(kMode), &area);
  mG->PromptUserInput(mKnob, nullptr, &area);
  mG->PromptUserInput(mKnob, mPlug->Param(kMode), nullptr);
  EXPECT_EQ(mG->mMenus.size(), 2u);
}

TEST_F(RoutingTest, ContinuousParametersPromptWithATextField) {
  struct Case {
    int param;
    // When set, the field shows the value with its sign turned, so a typed "3" has to be stored as
    // -3.
    bool negate;
    const char* typed;
    double value;
  };
  const std::vector<Case> cases = {
      {kFreq, false, "2k", 2000.0},
      {kFreq, false, "1.5K", 1500.0},
      {kLevel, true, "3", -3.0},
      {kLevel, false, "-2.5", -2.5},
      {kFreq, false, "junk", 20.0}, // no number gives 0, clamped
                                    // into the range
      {kMode, false, "High", 2.0},
      {kMode, false, "high", 0.0}, // no text matches: 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    IParam* p = mPlug->Param(c.param);
    p->mNegateDisplay = c.negate;
    mG->mTextAnswers = {c.typed};
    IRECT area(5, 5, 45, 21);
    // PromptUserInput would open a menu for an enumeration, so the typed text is handed directly
    // to the step that follows the text field.
    if (c.param == kMode)
      mG->SetFromStringAfterPrompt(mKnob, p, c.typed); // the field path of an enumeration
    else
      mG->PromptUserInput(mKnob, p, &area);
    // The knob is bound to kFreq, but only its normalized position is read here; the case's own
    // parameter turns that back into a real value.
    EXPECT_NEAR(p->ValueFromNormalized(mKnob->GetValue()), c.value, 1e-9);
    // The plug-in's parameters are shared by all the cases, so the flag must not leak into the
    // next one.
    p->mNegateDisplay = false;
  }
  ASSERT_GE(mG->mTextEntries.size(), 1u);
  EXPECT_EQ(mG->mTextEntries[0].text, "1000") << "the field starts with the current value";
  EXPECT_EQ(mG->mTextEntries[0].area, IRECT(5, 5, 45, 21));
  mG->SetFromStringAfterPrompt(mKnob, nullptr, "5"); // ignored
}

} // namespace
} // namespace graphics_test
