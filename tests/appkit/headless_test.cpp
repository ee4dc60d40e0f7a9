#include <gtest/gtest.h>

#include "platform/appkit/headless.h"
#include "tests/appkit/recording_delegate.h"

namespace {

using ak::HeadlessBackend;
using ak::MouseButton;
using aktest::RecordingDelegate;
using aktest::RecordingField;
using Strings = std::vector<std::string>;

// Tests begin with one live view of 626 x 504 that has already been drawn. The draw record is
// cleared in SetUp, or every count of redraws would be one too high.
class Headless : public ::testing::Test {
protected:
  HeadlessBackend backend;
  RecordingDelegate delegate;
  ak::View* view = nullptr;
  void SetUp() override {
    view = backend.CreateView(nullptr, 626, 504, &delegate);
    ASSERT_NE(view, nullptr);
    backend.Display(); // the first, full redraw
    delegate.draws.clear();
  }
};

TEST_F(Headless, EventsReachTheDelegateAsInjected) {
  backend.MouseDown(view, MouseButton::kLeft, 10.7f, 20.2f, 1, ak::kModShift);
  backend.MouseDragged(view, MouseButton::kLeft, 11.5f, 21, 1, ak::kModShift);
  backend.MouseUp(view, MouseButton::kLeft, 12, 22, 1, 0);
  // Click expands to a press and a release. Modifiers print as a bit mask: shift is 1, control is
  // 2, and command with option gives 12.
  backend.Click(view, 5, 6, MouseButton::kRight, ak::kModCommand | ak::kModOption);
  backend.MouseMoved(view, 1.25f, 2.5f, ak::kModControl);
  backend.ScrollWheel(view, 0, -1, 30, 40);
  backend.KeyDown(view, ak::kKeyUpArrow, "\xef\x9c\x80", 0);
  backend.KeyDown(view, 0, "a", ak::kModShift);
  EXPECT_EQ(delegate.events,
            (Strings{"down L 10.7,20.2 x1 m1", "drag L 11.5,21 x1 m1", "up L 12,22 x1 m0",
                     "down R 5,6 x1 m12", "up R 5,6 x1 m12", "move 1.25,2.5 m2",
                     "wheel 0,-1 at 30,40 m0", "key 126 '\xef\x9c\x80' m0", "key 0 'a' m1"}));
}

TEST_F(Headless, DoubleClickCountsOneThenTwo) {
  backend.DoubleClick(view, 3, 4);
  EXPECT_EQ(delegate.events,
            (Strings{"down L 3,4 x1 m0", "up L 3,4 x1 m0", "down L 3,4 x2 m0", "up L 3,4 x2 m0"}));
}

// Several marks merge into the one rectangle that encloses them. For the third case, x runs from
// 10 to 110 and y from 10 to 220, hence 100 x 210.
TEST_F(Headless, RedrawAreasAreCoalescedAndClipped) {
  struct Case {
    std::vector<ak::Rect> marks;
    std::vector<ak::Rect> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{10, 463, 21, 21}}, {{10, 463, 21, 21}}},
      {{{10, 10, 5, 5}, {100, 200, 10, 20}}, {{10, 10, 100, 210}}},
      {{{-10, 500, 30, 50}}, {{0, 500, 20, 4}}}, // clipped to the 626 x 504 view
      {{{700, 10, 5, 5}}, {}},                   // entirely outside
      {{{10, 10, 0, 5}, {10, 10, 5, -1}}, {}},   // empty areas mark nothing
  };
  for (const Case& c : cases) {
    // Records add up across Display calls, so each case starts from an empty list.
    delegate.draws.clear();
    for (const ak::Rect& r : c.marks)
      view->SetNeedsDisplayInRect(r.x, r.y, r.w, r.h);
    backend.Display();
    ASSERT_EQ(delegate.draws.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_FLOAT_EQ(delegate.draws[i].x, c.expected[i].x);
      EXPECT_FLOAT_EQ(delegate.draws[i].y, c.expected[i].y);
      EXPECT_FLOAT_EQ(delegate.draws[i].w, c.expected[i].w);
      EXPECT_FLOAT_EQ(delegate.draws[i].h, c.expected[i].h);
    }
  }
}

// A view that was just created or resized needs no mark to be drawn in full. The first view is
// clean and must stay out of both redraws, even as the parent.
TEST_F(Headless, NewOrResizedViewIsDrawnWhole) {
  RecordingDelegate other;
  ak::View* second = backend.CreateView(view->NativeHandle(), 40, 30, &other);
  EXPECT_EQ(backend.ParentOf(second), view->NativeHandle());
  backend.Display();
  ASSERT_EQ(other.draws.size(), 1u);
  EXPECT_FLOAT_EQ(other.draws[0].w, 40);
  EXPECT_FLOAT_EQ(other.draws[0].h, 30);
  second->SetSize(50, 60);
  EXPECT_EQ(second->Width(), 50);
  backend.Display();
  ASSERT_EQ(other.draws.size(), 2u);
  EXPECT_FLOAT_EQ(other.draws[1].h, 60);
  EXPECT_TRUE(delegate.draws.empty());
}

TEST_F(Headless, TimersFireOncePerTickUntilStopped) {
  int a = 0, b = 0;
  ak::TimerId ta = backend.StartTimer(view, 1.0 / 60, [&] { ++a; });
  // Declared before the call so that the callback can capture it by reference; the callback first
  // runs in Tick, when the ID has been assigned.
  ak::TimerId tb = 0;
  tb = backend.StartTimer(view, 0.5, [&] {
    if (++b == 2)
      backend.StopTimer(tb); // a timer may stop itself
  });
  EXPECT_NE(ta, 0u);
  EXPECT_NE(ta, tb);
  // A tick fires each running timer once whatever its interval, so 1/60 and 0.5 keep the same
  // pace. The second timer stops itself on its second call and misses the third tick.
  backend.Tick(3);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 2);
  backend.StopTimer(ta);
  backend.Tick(2);
  EXPECT_EQ(a, 3);
  // 0 is the ID for no timer, returned for an interval that is not positive and for a null view.
  EXPECT_EQ(backend.StartTimer(view, 0, [] {}), 0u);
  EXPECT_EQ(backend.StartTimer(view, -1, [] {}), 0u);
  EXPECT_EQ(backend.StartTimer(nullptr, 1, [] {}), 0u);
}

TEST_F(Headless, TickRedrawsWhatTheTimerMarked) {
  backend.StartTimer(view, 1.0 / 60, [&] { view->SetNeedsDisplayInRect(1, 2, 3, 4); });
  backend.Tick(2);
  // Every tick ends with its own redraw; marks from two ticks are not merged into one.
  ASSERT_EQ(delegate.draws.size(), 2u);
  EXPECT_FLOAT_EQ(delegate.draws[1].y, 2);
}

TEST_F(Headless, DestroyingAViewStopsItsTimersAndForgetsIt) {
  int fired = 0;
  backend.StartTimer(view, 0.1, [&] { ++fired; });
  view->Destroy();
  backend.Tick(1);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(backend.Views().empty());
  // From here on the pointer serves only as a key the backend no longer knows, so the calls do
  // nothing.
  EXPECT_EQ(backend.StartTimer(view, 0.1, [] {}), 0u);
  backend.Click(view, 1, 1); // a dead view is ignored
  EXPECT_TRUE(delegate.events.empty());
}

TEST_F(Headless, RemovedViewTellsItsDelegateWhichMayDestroyIt) {
  int fired = 0;
  backend.StartTimer(view, 0.1, [&] { ++fired; });
  // The delegate destroys the view from inside RemoveView, so the backend has to cope with the
  // view being gone when the callback returns.
  delegate.onRemoved = [](ak::View& v) { v.Destroy(); };
  backend.RemoveView(view);
  EXPECT_EQ(delegate.events, Strings{"removed"});
  EXPECT_FALSE(backend.IsLive(view));
  backend.Tick(1);
  EXPECT_EQ(fired, 0);
}

TEST_F(Headless, PresentedFramesAreCapturedAtBothScales) {
  // A 3 x 2 image in a 4-pixel row span; the spare pixel must not be captured.
  const uint32_t pixels[] = {1, 2, 3, 99, 4, 5, 6, 99};
  view->Present(pixels, 3, 2, 4);
  backend.SetBackingScale(2.0);
  EXPECT_DOUBLE_EQ(view->BackingScale(), 2.0);
  std::vector<uint32_t> doubled(8 * 4, 0x11223344u);
  // Row 3, column 7 of an 8-pixel span is index 31, the last pixel, read back below as At(7, 3).
  doubled[8 * 3 + 7] = 7;
  view->Present(doubled.data(), 8, 4, 8);
  view->Present(pixels, 3, 2, 2); // a span shorter than the width is refused
  view->Present(nullptr, 3, 2, 4);
  const auto& frames = backend.Frames();
  // The refused calls with a short span or null pixels leave no frame behind. A frame keeps the
  // scale in force when it was presented, so the first stays at 1.0.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].width, 3);
  EXPECT_EQ(frames[0].height, 2);
  EXPECT_DOUBLE_EQ(frames[0].scale, 1.0);
  EXPECT_EQ(frames[0].pixels, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(frames[1].width, 8);
  EXPECT_DOUBLE_EQ(frames[1].scale, 2.0);
  EXPECT_EQ(frames[1].At(7, 3), 7u);
  EXPECT_EQ(frames[1].At(0, 0), 0x11223344u);
  EXPECT_EQ(frames[1].view, view);
}

// ---- menus ----

struct MenuFixture {
  // The values after the title are, in order, submenu, separator, checked, disabled and indent.
  // top points at this object's own sub, so a copy of the fixture would still refer to the
  // original's submenu.
  ak::Menu sub{{{"s0"}, {"s1", nullptr, false, false, true}, {"s2"}}};
  ak::Menu top{{{"a", nullptr, false, true},
                {"", nullptr, true},
                {"sub", &sub},
                {"heading", nullptr, false, false, false, 1},
                {"off", nullptr, false, false, true}}};
};

TEST_F(Headless, ScriptedMenuAnswers) {
  MenuFixture m;
  struct Case {
    bool dismiss;
    std::vector<int> path;
    int index;
    const ak::Menu* menu; // expected menu, null = nothing chosen
    bool refused;
  };
  // The path lists the submenu entries to go through and the index picks an item in the menu
  // reached: {2} with 2 enters "sub" and picks "s2". The indented heading can be chosen because it
  // is not disabled.
  const Case cases[] = {
      {false, {}, 0, &m.top, false},  {false, {2}, 2, &m.sub, false},
      {false, {}, 3, &m.top, false},  {true, {}, 0, nullptr, false},
      {false, {}, 1, nullptr, true},  // separator
      {false, {}, 4, nullptr, true},  // disabled
      {false, {}, 2, nullptr, true},  // the submenu entry itself
      {false, {2}, 1, nullptr, true}, // disabled in the submenu
      {false, {}, 5, nullptr, true},  {false, {}, -1, nullptr, true},
      {false, {0}, 0, nullptr, true}, // path through an item without submenu
  };
  for (const Case& c : cases) {
    if (c.dismiss)
      backend.ScriptMenuDismiss();
    else
      backend.ScriptMenuChoice(c.path, c.index);
    const std::optional<ak::MenuChoice> choice = backend.RunPopupMenu(view, m.top, 10, 20);
    const auto& run = backend.MenuRuns().back();
    // A dismissed menu and an impossible choice both return nothing; this flag is what tells them
    // apart.
    EXPECT_EQ(run.refused, c.refused);
    if (!c.menu) {
      EXPECT_FALSE(choice.has_value());
      EXPECT_EQ(run.index, -1);
      continue;
    }
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->menu, c.menu);
    EXPECT_EQ(choice->index, c.index);
    EXPECT_EQ(run.index, c.index);
  }
  // With nothing scripted the menu is dismissed.
  EXPECT_FALSE(backend.RunPopupMenu(view, m.top, 0, 0).has_value());
  // Marks the dismissal as the default answer and not one taken from the script.
  EXPECT_FALSE(backend.MenuRuns().back().scripted);
  EXPECT_FALSE(backend.RunPopupMenu(nullptr, m.top, 0, 0).has_value());
}

TEST_F(Headless, MenuRunRecordsWhatWasShown) {
  MenuFixture m;
  backend.RunPopupMenu(view, m.top, 12.5f, 30);
  const auto& run = backend.MenuRuns().back();
  EXPECT_FLOAT_EQ(run.x, 12.5f);
  EXPECT_FLOAT_EQ(run.y, 30);
  ASSERT_EQ(run.menu.items.size(), 5u);
  EXPECT_TRUE(run.menu.items[0].checked);
  EXPECT_TRUE(run.menu.items[1].separator);
  EXPECT_EQ(run.menu.items[3].indent, 1);
  EXPECT_TRUE(run.menu.items[4].disabled);
  ASSERT_NE(run.menu.items[2].submenu, nullptr);
  EXPECT_EQ(run.menu.items[2].submenu->items[2].title, "s2");
  EXPECT_TRUE(run.menu.items[2].submenu->items[1].disabled);
}

TEST_F(Headless, MenuThatContainsItselfIsShownToALimitedDepth) {
  ak::Menu loop;
  // The entry points back at the menu that holds it, so following submenus without a depth limit
  // would never end.
  loop.items.push_back({"again", &loop});
  loop.items.push_back({"leaf"});
  backend.ScriptMenuChoice({0, 0, 0}, 1);
  const auto choice = backend.RunPopupMenu(view, loop, 0, 0);
  ASSERT_TRUE(choice.has_value());
  // Three levels down the answer still names the caller's own menu object, not a copy made for the
  // record.
  EXPECT_EQ(choice->menu, &loop);
  EXPECT_EQ(choice->index, 1);
}

// ---- text field ----

class HeadlessField : public Headless {
protected:
  RecordingField field;
  ak::TextFieldSpec spec;
  void SetUp() override {
    // Has to come first, since the field is opened on the view created there.
    Headless::SetUp();
    spec.rect = {100, 200, 50, 16};
    spec.text = "0.00 dB";
    spec.fontFace = "Verdana";
    spec.fontSize = 10;
    spec.align = ak::TextAlign::kRight;
    // Receives the whole text as it would be after the key, not the single character. The opening
    // text "0.00 dB" would fail it, so the filter applies to typing alone.
    spec.filter = [](const std::string& s) {
      return s.size() <= 7 && s.find_first_not_of("0123456789.-+kK") == std::string::npos;
    };
    field.close = [this] { backend.CloseTextField(view); };
  }
};

TEST_F(HeadlessField, TypingGoesThroughTheFilterAndReturnApplies) {
  ASSERT_TRUE(backend.OpenTextField(view, spec, &field));
  EXPECT_FALSE(backend.OpenTextField(view, spec, &field)); // one at a time
  auto state = backend.TextField(view);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->text, "0.00 dB");
  EXPECT_EQ(state->spec.align, ak::TextAlign::kRight);
  EXPECT_FLOAT_EQ(state->spec.rect.x, 100);
  // The first accepted key replaces the opening text. What follows grows to "-12.5k9", exactly
  // seven characters, and the last two nines are refused.
  backend.TypeText(view, "-1x2.5k999"); // x is refused, so is the eighth character
  EXPECT_EQ(backend.TextField(view)->text, "-12.5k9");
  EXPECT_TRUE(delegate.events.empty()); // keys went to the field
  backend.PressReturn(view);
  EXPECT_EQ(field.events, Strings{"end:-12.5k9"});
  EXPECT_FALSE(backend.TextFieldIsOpen(view));
  backend.KeyDown(view, ak::kKeyReturn, "\r");
  EXPECT_EQ(delegate.events, Strings{"key 36 '\r' m0"}); // closed: keys reach the view again
}

TEST_F(HeadlessField, EscapeCancels) {
  ASSERT_TRUE(backend.OpenTextField(view, spec, &field));
  backend.TypeText(view, "5");
  backend.PressEscape(view);
  // The event carries no text: what was typed is dropped.
  EXPECT_EQ(field.events, Strings{"cancel"});
  EXPECT_FALSE(backend.TextFieldIsOpen(view));
}

TEST_F(HeadlessField, ClickOutsideAppliesClickInsideStaysInTheField) {
  ASSERT_TRUE(backend.OpenTextField(view, spec, &field));
  backend.TypeText(view, "3");
  // The field covers x from 100 to 150 and y from 200 to 216. A click inside is kept from the
  // view, while one outside first ends the entry and still reaches the view.
  backend.MouseDown(view, MouseButton::kLeft, 120, 205); // inside
  EXPECT_TRUE(delegate.events.empty());
  EXPECT_TRUE(field.events.empty());
  backend.MouseDown(view, MouseButton::kLeft, 10, 10); // outside
  EXPECT_EQ(field.events, Strings{"end:3"});
  EXPECT_EQ(delegate.events, Strings{"down L 10,10 x1 m0"});
}

TEST_F(HeadlessField, WheelReachesTheViewWithTheFieldOpen) {
  // Closing the field on a wheel event is the binding's business.
  ASSERT_TRUE(backend.OpenTextField(view, spec, &field));
  backend.ScrollWheel(view, 0, 1, 5, 5);
  EXPECT_EQ(delegate.events, Strings{"wheel 0,1 at 5,5 m0"});
  backend.CloseTextField(view);
  EXPECT_FALSE(backend.TextFieldIsOpen(view));
  EXPECT_TRUE(field.events.empty()); // closing tells nobody
}

TEST_F(HeadlessField, ScriptedEntryRunsAfterTheCallThatOpenedTheField) {
  // The field opens from a double click, the way the binding opens it.
  bool fieldOpenAfterOpen = false;
  delegate.onMouseDown = [&](ak::View& v) {
    // Keeps a press that arrives while a field is open from trying to open a second one.
    if (backend.TextFieldIsOpen(&v))
      return;
    backend.OpenTextField(&v, spec, &field);
    // Taken inside the handler: the field must be open and no scripted text delivered yet. Running
    // the script within OpenTextField would call back before the opener has finished.
    fieldOpenAfterOpen = backend.TextFieldIsOpen(&v) && field.events.empty();
  };
  backend.ScriptTextEntry("42", HeadlessBackend::TextEnd::kReturn);
  backend.ScriptTextEntry("7", HeadlessBackend::TextEnd::kEscape);
  backend.MouseDown(view, MouseButton::kLeft, 1, 1);
  EXPECT_TRUE(fieldOpenAfterOpen);
  EXPECT_EQ(field.events, Strings{"end:42"});
  // Each opening uses up one scripted entry, so the second press gets the "7" that ends with
  // escape.
  backend.MouseDown(view, MouseButton::kLeft, 1, 1);
  EXPECT_EQ(field.events, (Strings{"end:42", "cancel"}));
}

TEST_F(HeadlessField, DestroyingTheViewClosesTheFieldSilently) {
  ASSERT_TRUE(backend.OpenTextField(view, spec, &field));
  view->Destroy();
  EXPECT_TRUE(field.events.empty());
  EXPECT_FALSE(backend.TextFieldIsOpen(view));
  // A null view cannot hold a field, and the call reports that by returning false.
  EXPECT_FALSE(backend.OpenTextField(nullptr, spec, &field));
}

// ---- panels, alerts, addresses ----

TEST_F(Headless, PanelsAnswerFromTheScript) {
  ak::FilePanelRequest request{"~/Desktop", "preset", {"tps"}};
  // Open and save panels draw from the same queue, and a cancel takes up a place in it like a
  // choice does.
  backend.ScriptPanelChoice("/tmp/a.tps");
  backend.ScriptPanelCancel();
  backend.ScriptPanelChoice("/tmp/b");
  backend.ScriptPanelChoice("/tmp/c.TPS");
  EXPECT_EQ(backend.RunOpenPanel(request), "/tmp/a.tps");
  EXPECT_EQ(backend.RunSavePanel(request), std::nullopt);
  EXPECT_EQ(backend.RunSavePanel(request), "/tmp/b.tps"); // the extension is added
  // The extension is compared without regard to case, so ".TPS" is kept and nothing is appended.
  EXPECT_EQ(backend.RunSavePanel(request), "/tmp/c.TPS");
  EXPECT_EQ(backend.RunOpenPanel(request), std::nullopt); // nothing scripted: cancelled
  const auto& runs = backend.PanelRuns();
  // The panel that had no scripted answer is recorded too.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_FALSE(runs[0].save);
  EXPECT_TRUE(runs[1].save);
  EXPECT_EQ(runs[0].request.startFolder, "~/Desktop");
  EXPECT_EQ(runs[0].request.startName, "preset");
}

TEST_F(Headless, AlertsAnswerFromTheScript) {
  const Strings yesNoCancel{"Yes", "No", "Cancel"};
  backend.ScriptAlertButton(2);
  // Buttons count from 0, so with three of them 3 is the first number out of range and is answered
  // with -1.
  backend.ScriptAlertButton(3);
  EXPECT_EQ(backend.RunAlert("Caption", "Text", yesNoCancel), 2);
  EXPECT_EQ(backend.RunAlert("Caption", "Text", yesNoCancel), -1); // no such button
  EXPECT_EQ(backend.RunAlert("Caption", "Text", {"OK"}), 0);       // default button
  ASSERT_EQ(backend.AlertRuns().size(), 3u);
  EXPECT_EQ(backend.AlertRuns()[0].caption, "Caption");
  EXPECT_EQ(backend.AlertRuns()[0].buttons, yesNoCancel);
}

TEST_F(Headless, AddressesAreRecorded) {
  EXPECT_TRUE(backend.OpenURL("https://example.com/manual"));
  EXPECT_FALSE(backend.OpenURL(""));
  backend.SetOpenURLResult(false);
  EXPECT_FALSE(backend.OpenURL("/tmp/x.pdf"));
  // The empty address is turned away before it is recorded, whereas one that was tried and failed
  // stays in the list.
  EXPECT_EQ(backend.OpenedURLs(), (Strings{"https://example.com/manual", "/tmp/x.pdf"}));
}

} // namespace
