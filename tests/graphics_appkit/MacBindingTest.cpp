// The window binding on the headless backend: coordinates, events, the redraw timer,
// presentation, menus, value entry, alerts, panels, addresses, paths and bitmaps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "graphics/IPopupMenu.h"
#include "graphics/appkit/IGraphicsCocoa.h"
#include "graphics/appkit/IGraphicsMac.h"
#include "platform/appkit/headless.h"
#include "platform/lice/lice.h"
#include "tests/graphics_appkit/MacFixture.h"

namespace {

using namespace mactest;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr int kW = 626, kH = 504;
const IRECT kGainRect(400, 400, 460, 416);

class Binding : public ::testing::Test {
protected:
  void SetUp() override {
    auto headless = std::make_unique<ak::HeadlessBackend>();
    backend = headless.get();
    ak::Install(std::move(headless));
    plug = MakePlug();
    g = new IGraphicsMac(plug.get(), kW, kH, 60);
    plug->AttachEditor(g);
    const IColor grey(255, 90, 90, 90);
    g->AttachPanelBackground(&grey);
    box = new IPanelControl(plug.get(), IRECT(10, 20, 30, 40), &grey);
    g->AttachControl(box);
    probe = new Probe(plug.get(), IRECT(0, 0, kW, kH), -1, &log);
    g->AttachControl(probe);
    gain = new Probe(plug.get(), kGainRect, kGain, &log);
    g->AttachControl(gain);
  }
  void TearDown() override {
    plug.reset(); // deletes the editor, which takes its view away
    ak::Install(nullptr);
  }

  ak::View* Open() {
    g->OpenWindow(&parentToken);
    ak::View* v = backend->LastView();
    backend->Display(); // the first full redraw
    log.clear();
    return v;
  }

  int parentToken = 0;
  ak::HeadlessBackend* backend = nullptr;
  std::unique_ptr<EditorTestPlug> plug;
  IGraphicsMac* g = nullptr;
  IControl* box = nullptr;
  Probe* probe = nullptr;
  Probe* gain = nullptr;
  Strings log;
};

// ---- coordinates ---------------------------------------------------------------------------

TEST(Coordinates, EditorToViewAndBack) {
  struct Case {
    IRECT editor;
    ak::Rect view;
  } cases[] = {
      {IRECT(10, 20, 30, 40), {10, 463, 21, 21}},
      {IRECT(0, 0, 626, 504), {0, -1, 627, 505}},
      {IRECT(0, 503, 1, 504), {0, -1, 2, 2}},
  };
  for (const Case& c : cases) {
    const ak::Rect v = ToViewRect(c.editor, kH);
    EXPECT_EQ(v.x, c.view.x);
    EXPECT_EQ(v.y, c.view.y);
    EXPECT_EQ(v.w, c.view.w);
    EXPECT_EQ(v.h, c.view.h);
  }
  // Drawing areas: every term truncated on its own.
  EXPECT_EQ(ToEditorRect(10, 463, 21, 21, kH), IRECT(10, 20, 31, 41));
  EXPECT_EQ(ToEditorRect(10.9f, 463.7f, 21.9f, 21.9f, kH), IRECT(10, 20, 31, 41));
  EXPECT_EQ(ToEditorRect(0, 0, 626, 504, kH), IRECT(0, 0, 626, 504));
}

TEST(Coordinates, EventLocationToEditorPoint) {
  struct Case {
    float px, py;
    int x, y;
  } cases[] = {
      {10.7f, 20.2f, 8, 481},
      {2.0f, 501.0f, 0, 0},
      {0.5f, 0.5f, -2, 501},
      {-0.5f, -1.5f, -2, 502},
  };
  for (const Case& c : cases) {
    int x = 0, y = 0;
    ToEditorPoint(c.px, c.py, kH, &x, &y);
    EXPECT_EQ(x, c.x) << c.px;
    EXPECT_EQ(y, c.y) << c.py;
  }
}

// ---- events --------------------------------------------------------------------------------

TEST_F(Binding, ClickArrivesAtEditorPointWithModifiers) {
  ak::View* v = Open();
  backend->Click(v, 10.7f, 20.2f);
  backend->Click(v, 10.7f, 20.2f, ak::MouseButton::kLeft, ak::kModCommand | ak::kModShift);
  backend->Click(v, 10.7f, 20.2f, ak::MouseButton::kLeft, ak::kModControl | ak::kModOption);
  backend->Click(v, 10.7f, 20.2f, ak::MouseButton::kRight, ak::kModShift | ak::kModCommand);
  EXPECT_EQ(log, (Strings{"down 8,481 L", "up 8,481 L", "down 8,481 LRS", "up 8,481 LRS",
                          "down 8,481 LCA", "up 8,481 LCA", "down 8,481 RS", "up 8,481 RS"}));
}

TEST_F(Binding, DoubleClickSendsDownThenDblClick) {
  ak::View* v = Open();
  backend->DoubleClick(v, 52.3f, 300.9f);
  EXPECT_EQ(log, (Strings{"down 50,201 L", "up 50,201 L", "dbl 50,201 L", "up 50,201 L"}));
  log.clear();
  // A right double click is a second mouse-down.
  backend->MouseDown(v, ak::MouseButton::kRight, 52.3f, 300.9f, 2);
  EXPECT_EQ(log, (Strings{"down 50,201 R"}));
}

TEST_F(Binding, DragsReachTheCaptureUnlessATextFieldIsOpen) {
  ak::View* v = Open();
  backend->MouseDown(v, ak::MouseButton::kLeft, 52, 300);
  IText style;
  IRECT field(200, 200, 240, 216);
  g->CreateTextEntry(probe, &style, &field, "1", nullptr);
  ASSERT_TRUE(backend->TextFieldIsOpen(v));
  backend->MouseDragged(v, ak::MouseButton::kLeft, 60, 300);
  backend->MouseDragged(v, ak::MouseButton::kRight, 62, 300);
  g->ForceEndUserEdit();
  EXPECT_FALSE(backend->TextFieldIsOpen(v));
  backend->MouseDragged(v, ak::MouseButton::kLeft, 64, 290);
  EXPECT_EQ(log, (Strings{"down 50,201 L", "drag 62,211 L"}));
}

TEST_F(Binding, WheelDeltaIsTruncatedYFirst) {
  ak::View* v = Open();
  struct Case {
    float dx, dy;
    const char* expected; // null: nothing delivered
  } cases[] = {
      {0, 1, "wheel 1 48,201 LW"}, {0, -2.7f, "wheel -2 48,201 LW"},
      {3, 0, "wheel 3 48,201 LW"}, {3, -1, "wheel -1 48,201 LW"},
      {0.4f, 0.9f, nullptr},       {0.7f, 0, nullptr},
  };
  for (const Case& c : cases) {
    log.clear();
    backend->ScrollWheel(v, c.dx, c.dy, 50, 300);
    EXPECT_EQ(log, c.expected ? Strings{c.expected} : Strings{}) << c.dx << "," << c.dy;
  }
}

TEST_F(Binding, KeyCodesAndCharactersMapToEditorKeys) {
  struct Case {
    int code;
    const char* chars;
    int key; // -1: not delivered
  } cases[] = {
      {ak::kKeyUpArrow, "", KEY_UPARROW},
      {ak::kKeyDownArrow, "", KEY_DOWNARROW},
      {ak::kKeyLeftArrow, "", KEY_LEFTARROW},
      {ak::kKeyRightArrow, "", KEY_RIGHTARROW},
      {ak::kKeySpace, " ", KEY_SPACE},
      {29, "0", KEY_DIGIT_0},
      {25, "9", KEY_DIGIT_9},
      {0, "a", KEY_ALPHA_A},
      {0, "A", KEY_ALPHA_A},
      {6, "z", KEY_ALPHA_Z},
      {6, "Z", KEY_ALPHA_Z},
      {27, "-", -1},
      {ak::kKeyUnknown, "\xc3\xa9", -1},
      {ak::kKeyUnknown, "ab", -1},
      {ak::kKeyReturn, "\r", -1},
      {ak::kKeyUnknown, "", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EditorKeyFor(c.code, c.chars), c.key) << c.chars;

  // Keys go to the control under the last pointer position.
  ak::View* v = Open();
  backend->MouseMoved(v, 102, 300);
  backend->KeyDown(v, ak::kKeyUnknown, "b");
  backend->KeyDown(v, ak::kKeyUnknown, "?");
  EXPECT_EQ(log, (Strings{"key 16 at 100,201"}));
}

// ---- redraw timer and presentation ----------------------------------------------------------

TEST_F(Binding, TimerTicksTheEditorAndInvalidatesTheDirtyArea) {
  ak::View* v = Open();
  const int ticks = plug->mEditorTimerCalls;
  backend->Tick(3);
  EXPECT_EQ(plug->mEditorTimerCalls, ticks + 3);

  box->SetDirty(false);
  backend->ClearFrames();
  backend->Tick(1);
  // The area (10, 20, 30, 40) is invalidated as view rectangle (10, 463, 21, 21), which
  // comes back as the drawing area (10, 20, 31, 41).
  EXPECT_EQ(*g->GetDrawRECT(), IRECT(10, 20, 31, 41));
  ASSERT_EQ(backend->Frames().size(), 1u);
  EXPECT_EQ(backend->LastFrame()->view, v);
  EXPECT_FALSE(box->IsDirty());

  g->CloseWindow();
  EXPECT_EQ(g->GetWindow(), nullptr);
  backend->Tick(2);
  EXPECT_EQ(plug->mEditorTimerCalls, ticks + 4);
}

TEST_F(Binding, PresentationIsTheSurfaceOrItsDoubleSizeCopy) {
  backend->SetBackingScale(2.0);
  Open();
  const ak::HeadlessBackend::Frame* frame = backend->LastFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->width, 2 * kW);
  ASSERT_EQ(frame->height, 2 * kH);
  LICE_SysBitmap* s = g->GetDrawBitmap();
  // Make the surface non-uniform so a shifted copy cannot pass.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      s->getBits()[y * s->getRowSpan() + x] = LICE_RGBA(x & 255, y & 255, (x * y) & 255, 255);
  IRECT all(0, 0, kW, kH);
  ASSERT_TRUE(g->DrawScreen(&all));
  frame = backend->LastFrame();
  int mismatches = 0;
  for (int y = 0; y < 2 * kH; ++y)
    for (int x = 0; x < 2 * kW; ++x)
      mismatches += frame->At(x, y) != s->getBits()[(y / 2) * s->getRowSpan() + x / 2];
  EXPECT_EQ(mismatches, 0);

  backend->SetBackingScale(1.0);
  ASSERT_TRUE(g->DrawScreen(&all));
  frame = backend->LastFrame();
  ASSERT_EQ(frame->width, kW);
  ASSERT_EQ(frame->height, kH);
  EXPECT_EQ(frame->At(300, 200), s->getBits()[200 * s->getRowSpan() + 300]);
  EXPECT_EQ(frame->At(625, 503), s->getBits()[503 * s->getRowSpan() + 625]);

  g->CloseWindow();
  EXPECT_FALSE(g->DrawScreen(&all));
}

// ---- window lifecycle ------------------------------------------------------------------------

TEST_F(Binding, WindowOpensInParentAndHostRemovalForgetsIt) {
  void* handle = g->OpenWindow(&parentToken);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(g->GetWindow(), handle);
  EXPECT_TRUE(g->WindowIsOpen());
  ak::View* v = backend->LastView();
  EXPECT_EQ(backend->ParentOf(v), &parentToken);
  EXPECT_EQ(v->Width(), kW);
  EXPECT_EQ(v->Height(), kH);

  // Opening again replaces the view.
  g->OpenWindow(&parentToken);
  EXPECT_EQ(backend->Views().size(), 1u);
  v = backend->LastView();

  // The host takes the view away, with a text field open.
  IText style;
  IRECT field(200, 200, 240, 216);
  g->CreateTextEntry(probe, &style, &field, "1", nullptr);
  backend->RemoveView(v);
  EXPECT_EQ(g->GetWindow(), nullptr);
  EXPECT_FALSE(backend->IsLive(v));
  EXPECT_EQ(log, Strings{});
  EXPECT_EQ(g->GetNControls(), 4); // the controls stay

  EXPECT_NE(g->OpenWindow(nullptr), nullptr);
  g->CloseWindow();
  EXPECT_TRUE(backend->Views().empty());
}

TEST_F(Binding, LegacyWindowHoldsTheViewInAChildWindow) {
  void* handle = g->OpenLegacyWindow(&parentToken);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(backend->Views().size(), 2u);
  ak::View* child = backend->Views()[0];
  EXPECT_EQ(backend->ParentOf(child), &parentToken);
  EXPECT_EQ(backend->ParentOf(backend->Views()[1]), child->NativeHandle());
  EXPECT_EQ(g->GetWindow(), handle);
  g->CloseLegacyWindow();
  EXPECT_TRUE(backend->Views().empty());
  EXPECT_EQ(g->GetWindow(), nullptr);
}

// ---- popup menus -----------------------------------------------------------------------------

TEST(NativeMenu, ItemsCarryPrefixesAndFlags) {
  IPopupMenu sub;
  sub.AddItem("inner");
  IPopupMenu menu;
  menu.SetPrefix(2);
  menu.AddItem("plain");
  menu.AddItem("heading", -1, IPopupMenuItem::kTitle);
  menu.AddItem("checked", -1, IPopupMenuItem::kChecked);
  menu.AddItem("off", -1, IPopupMenuItem::kDisabled);
  menu.AddSeparator();
  menu.AddItem("more", &sub)->SetFlags(IPopupMenuItem::kDisabled | IPopupMenuItem::kChecked);
  IGraphicsMenuRcvr_vVelomark_aax receiver(ak::Rect{});
  IGraphicsNSMenu_vVelomark_aax ns(&menu, &receiver);
  const ak::Menu& m = ns.NativeMenu();
  ASSERT_EQ(m.items.size(), 6u);
  struct Expect {
    const char* title;
    bool separator, checked, disabled;
    int indent;
  } expect[] = {{"01: plain", false, false, false, 0},  {"02: heading", false, false, false, 1},
                {"03: checked", false, true, false, 0}, {"04: off", false, false, true, 0},
                {"05: ", true, false, false, 0},        {"06: more", false, false, false, 0}};
  for (size_t i = 0; i < 6; ++i) {
    const ak::MenuItem& it = m.items[i];
    if (!expect[i].separator) {
      EXPECT_EQ(it.title, expect[i].title);
    }
    EXPECT_EQ(it.separator, expect[i].separator) << i;
    EXPECT_EQ(it.checked, expect[i].checked) << i;
    EXPECT_EQ(it.disabled, expect[i].disabled) << i;
    EXPECT_EQ(it.indent, expect[i].indent) << i;
  }
  ASSERT_NE(m.items[5].submenu, nullptr);
  EXPECT_EQ(m.items[5].submenu->items.at(0).title, "inner"); // its own prefix: none
  EXPECT_EQ(IGraphicsNSMenu_vVelomark_aax::AssociatedIPopupMenuOf(m.items[5].submenu), &sub);
  EXPECT_EQ(IGraphicsNSMenu_vVelomark_aax::AssociatedIPopupMenuOf(&m), &menu);

  EXPECT_EQ(IGraphicsNSMenu_vVelomark_aax::ItemTitle(1, 11, "x"), "12: x");
  EXPECT_EQ(IGraphicsNSMenu_vVelomark_aax::ItemTitle(3, 0, "x"), "001: x");
  EXPECT_EQ(IGraphicsNSMenu_vVelomark_aax::ItemTitle(4, 0, "x"), "x");
}

TEST(NativeMenu, AMenuThatReachesItselfIsBuiltOnce) {
  IPopupMenu menu;
  menu.AddItem("again", &menu);
  IGraphicsMenuRcvr_vVelomark_aax receiver(ak::Rect{});
  IGraphicsNSMenu_vVelomark_aax ns(&menu, &receiver);
  EXPECT_EQ(ns.NativeMenu().items.at(0).submenu, &ns.NativeMenu());
}

TEST_F(Binding, MenuChoiceReturnsTheHoldingMenuAndEndsTheGesture) {
  ak::View* v = Open();
  IPopupMenu sub;
  sub.AddItem("s0");
  sub.AddItem("s1");
  IPopupMenu menu;
  menu.AddItem("a");
  menu.AddItem("sub", &sub);
  IRECT area(100, 50, 140, 70);

  struct Case {
    std::vector<int> path;
    int index;
    IPopupMenu* menu; // expected answer
    int chosen;
  } cases[] = {{{}, 0, &menu, 0}, {{1}, 1, &sub, 1}, {{}, 1, nullptr, -1}};
  for (const Case& c : cases) {
    menu.SetChosenItemIdx(-1);
    sub.SetChosenItemIdx(-1);
    backend->ScriptMenuChoice(c.path, c.index);
    backend->MouseDown(v, ak::MouseButton::kLeft, 52, 300); // a gesture in progress
    log.clear();
    EXPECT_EQ(g->CreateIPopupMenu(&menu, &area), c.menu);
    if (c.menu) {
      EXPECT_EQ(c.menu->GetChosenItemIdx(), c.chosen);
    }
    // The gesture ends with a mouse-up at the area's top-left corner, no buttons.
    EXPECT_EQ(g->GetMouseCapture(), -1);
    EXPECT_EQ(log, Strings{"up 100,50"});
  }
  backend->ScriptMenuDismiss();
  EXPECT_EQ(g->CreateIPopupMenu(&menu, &area), nullptr);

  // Shown 4 points below the area's bottom-left corner.
  const ak::HeadlessBackend::MenuRun& run = backend->MenuRuns().back();
  EXPECT_EQ(run.view, v);
  EXPECT_EQ(run.x, 100.0f);
  EXPECT_EQ(run.y, float(kH - 1 - 70 - 4));
  EXPECT_EQ(run.menu.items.at(1).submenu->items.at(1).title, "s1");

  g->CloseWindow();
  EXPECT_EQ(g->CreateIPopupMenu(&menu, &area), nullptr);
}

TEST_F(Binding, EnumPromptMenuSetsTheParameter) {
  Open();
  Probe mode(plug.get(), IRECT(400, 430, 460, 446), kMode, &log);
  backend->ScriptMenuChoice({}, 2);
  g->PromptUserInput(&mode, plug->Param(kMode), mode.GetRECT());
  const ak::HeadlessBackend::MenuRun& run = backend->MenuRuns().back();
  ASSERT_EQ(run.menu.items.size(), 3u);
  EXPECT_EQ(run.menu.items[0].title, "Off");
  EXPECT_TRUE(run.menu.items[0].checked);
  EXPECT_FALSE(run.menu.items[2].checked);
  EXPECT_EQ(plug->Param(kMode)->mValue, 2.0);
}

// ---- value entry -----------------------------------------------------------------------------

TEST(Formatter, AcceptsByParameterTypeAndLength) {
  IParam continuous, stepped, untyped;
  continuous.DefineDouble("c", 0, -100, 100, 0.1, "", "", 1.0);
  stepped.DefineEnum("e", 0, 3, "", "");
  using F = CocoaFormatter_vVelomark_aax;
  const F c = F::ForParam(continuous, 7), e = F::ForParam(stepped, 7),
          none = F::ForParam(untyped, 7);
  struct Case {
    const F* f;
    const char* text;
    bool ok;
  } cases[] = {
      {&c, "", true},          {&c, "-12.5k", true}, {&c, "+1K5", true},    {&c, "2x", false},
      {&c, "1 2", false},      {&c, "1,5", false},   {&c, "1234567", true}, {&c, "12345678", false},
      {&e, "+12", true},       {&e, "-3", true},     {&e, "1.5", false},    {&e, "2k", false},
      {&e, "\xc3\xa9", false}, {&none, "", true},    {&none, "1", false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(k.f->IsPartialStringValid(k.text), k.ok) << k.text;

  F limits;
  EXPECT_TRUE(limits.IsPartialStringValid("anything at all, any length"));
  limits.SetMaximumValue(50);
  EXPECT_TRUE(limits.IsPartialStringValid("50"));
  EXPECT_FALSE(limits.IsPartialStringValid("51"));
  limits.SetAcceptableCharacterSet("\xc3\xa9");
  EXPECT_TRUE(limits.IsPartialStringValid("\xc3\xa9\xc3\xa9"));
  EXPECT_FALSE(limits.IsPartialStringValid("e"));
}

TEST_F(Binding, TextEntryOpensWithStyleFilterAndLength) {
  ak::View* v = Open();
  IText style(20, nullptr, "Arial", kStyleNormal, kAlignFar);
  style.mTextEntryBGColor = IColor(128, 10, 20, 30);
  style.mTextEntryFGColor = IColor(255, 200, 100, 50);
  gain->SetText(&style);
  gain->SetTextEntryLength(4);
  g->PromptUserInput(gain, plug->Param(kGain), gain->GetRECT());
  const auto field = backend->TextField(v);
  ASSERT_TRUE(field);
  const ak::TextFieldSpec& spec = field->spec;
  EXPECT_EQ(spec.rect.x, 400.0f);
  EXPECT_EQ(spec.rect.y, float(kH - 1 - 416));
  EXPECT_EQ(spec.rect.w, 61.0f);
  EXPECT_EQ(spec.rect.h, 17.0f);
  EXPECT_EQ(spec.fontFace, "Arial");
  EXPECT_EQ(spec.fontSize, 18);
  EXPECT_EQ(spec.align, ak::TextAlign::kRight);
  EXPECT_EQ(spec.background.r, 10);
  EXPECT_EQ(spec.background.a, 128);
  EXPECT_EQ(spec.foreground.g, 100);
  EXPECT_EQ(spec.text, "1000.0");
  backend->TypeText(v, "12345");
  EXPECT_EQ(backend->TextField(v)->text, "1234");

  // A second request is ignored while the first field is open.
  IRECT other(10, 10, 50, 26);
  g->CreateTextEntry(probe, &style, &other, "zz", nullptr);
  EXPECT_EQ(backend->TextField(v)->text, "1234");
}

TEST_F(Binding, ReturnAppliesEscapeAndWheelDiscard) {
  ak::View* v = Open();
  IParam* p = plug->Param(kGain);
  struct Case {
    const char* typed;
    enum { kReturn, kEscape, kWheel } end;
    double value;
  } cases[] = {
      {"2k", Case::kReturn, 2000.0}, {"1k5", Case::kReturn, 1500.0}, {"abc7", Case::kReturn, 7.0},
      {"300", Case::kEscape, 7.0},   {"400", Case::kWheel, 7.0},
  };
  for (const Case& c : cases) {
    g->PromptUserInput(gain, p, gain->GetRECT());
    ASSERT_TRUE(backend->TextFieldIsOpen(v)) << c.typed;
    backend->TypeText(v, c.typed);
    if (c.end == Case::kReturn)
      backend->PressReturn(v);
    else if (c.end == Case::kEscape)
      backend->PressEscape(v);
    else
      backend->ScrollWheel(v, 0, 1, 50, 300);
    EXPECT_FALSE(backend->TextFieldIsOpen(v)) << c.typed;
    EXPECT_DOUBLE_EQ(p->mValue, c.value) << c.typed;
  }

  // Without a parameter the control gets the text, unfiltered.
  IRECT area(200, 200, 240, 216);
  IText style;
  g->CreateTextEntry(probe, &style, &area, "", nullptr);
  backend->TypeText(v, "hi!");
  backend->PressReturn(v);
  EXPECT_EQ(log.back(), "text hi!");
}

TEST_F(Binding, ResizeSizesTheViewAndEndsAnEntryWhoseControlGoes) {
  ak::View* v = Open();
  IRECT area(200, 200, 240, 216);
  IText style;
  // Keeping the controls first, then dropping them: the probe lives through the first case.
  struct Case {
    bool keepControls;
    Strings afterReturn;
  } cases[] = {{true, {"text hi"}}, {false, {}}};
  for (const Case& c : cases) {
    log.clear();
    g->CreateTextEntry(probe, &style, &area, "", nullptr);
    ASSERT_TRUE(backend->TextFieldIsOpen(v)) << c.keepControls;
    backend->TypeText(v, "hi");
    g->Resize(kW - 26, kH - 4, c.keepControls);
    EXPECT_EQ(v->Width(), kW - 26);
    EXPECT_EQ(v->Height(), kH - 4);
    EXPECT_EQ(g->GetNControls() > 0, c.keepControls);
    // A field left open for a deleted control would hand Return's text to freed memory.
    EXPECT_EQ(backend->TextFieldIsOpen(v), c.keepControls) << c.keepControls;
    backend->PressReturn(v);
    EXPECT_EQ(log, c.afterReturn) << c.keepControls;
  }
}

// ---- alerts, panels, addresses ---------------------------------------------------------------

TEST_F(Binding, MessageBoxButtonsAndAnswers) {
  struct Case {
    int type;
    Strings buttons;
  } types[] = {{4, {"Yes", "No"}},
               {3, {"Yes", "No", "Cancel"}},
               {1, {"OK", "Cancel"}},
               {0, {"OK"}},
               {2, {"OK"}}};
  for (const Case& c : types) {
    EXPECT_EQ(g->ShowMessageBox("text", "caption", c.type), 1);
    EXPECT_EQ(backend->AlertRuns().back().buttons, c.buttons) << c.type;
  }
  EXPECT_EQ(backend->AlertRuns().back().caption, "caption");
  EXPECT_EQ(backend->AlertRuns().back().text, "text");
  const std::pair<int, int> answers[] = {{0, 1}, {1, 7}, {2, 2}, {-1, 0}};
  for (auto [button, answer] : answers) {
    backend->ScriptAlertButton(button);
    EXPECT_EQ(g->ShowMessageBox("t", "c", 3), answer) << button;
  }
}

TEST_F(Binding, FilePanelResults) {
  WDL_String file, dir;
  file.Set("old.tps");
  g->PromptForFile(&file, kFileOpen, &dir, "tps");
  EXPECT_STREQ(file.Get(), "");
  EXPECT_TRUE(backend->PanelRuns().empty()) << "no panel without a window";

  Open();
  file.Set("mine.tps");
  backend->ScriptPanelChoice("/presets/vocal/take.tps");
  g->PromptForFile(&file, kFileSave, &dir, "tps fxp ");
  ASSERT_EQ(backend->PanelRuns().size(), 1u);
  const ak::HeadlessBackend::PanelRun& save = backend->PanelRuns()[0];
  EXPECT_TRUE(save.save);
  EXPECT_EQ(save.request.startFolder, ak::DesktopFolder());
  EXPECT_EQ(save.request.startName, "mine.tps");
  EXPECT_EQ(save.request.extensions, (Strings{"tps", "fxp"}));
  EXPECT_STREQ(file.Get(), "/presets/vocal/take.tps");
  EXPECT_STREQ(dir.Get(), "/presets/vocal/");

  backend->ScriptPanelCancel();
  g->PromptForFile(&file, kFileOpen, &dir, "tps");
  const ak::HeadlessBackend::PanelRun& open = backend->PanelRuns().back();
  EXPECT_FALSE(open.save);
  EXPECT_EQ(open.request.startFolder, "/presets/vocal/");
  EXPECT_EQ(open.request.startName, "/presets/vocal/take.tps");
  EXPECT_STREQ(file.Get(), "");
  EXPECT_STREQ(dir.Get(), "/presets/vocal/");
}

TEST_F(Binding, OpenURLTellsWebAddressesFromFiles) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_TRUE(g->OpenURL("https://example.org/manual"));
  EXPECT_TRUE(g->OpenURL("/usr/share/doc/x.pdf"));
  EXPECT_TRUE(g->OpenURL("doc/x.pdf"));
  EXPECT_TRUE(g->OpenURL("-x"));
  EXPECT_FALSE(g->OpenURL(""));
  EXPECT_FALSE(g->OpenURL(nullptr));
  EXPECT_EQ(backend->OpenedURLs(),
            (Strings{"https://example.org/manual", "/usr/share/doc/x.pdf",
                     std::string(cwd) + "/doc/x.pdf", std::string(cwd) + "/-x"}));
  backend->SetOpenURLResult(false);
  EXPECT_FALSE(g->OpenURL("http://example.org"));
}

TEST_F(Binding, GUIAPIAndUserFolders) {
  EXPECT_STREQ(g->GetGUIAPI(), "Cocoa GUI");
  WDL_String s;
  g->AppSupportPath(&s);
  EXPECT_EQ(std::string(s.Get()), ak::AppSupportFolder());
  WDL_String plain;
  AppSupportPath(&plain);
  EXPECT_STREQ(plain.Get(), s.Get());
  g->DesktopPath(&s);
  EXPECT_EQ(std::string(s.Get()), ak::DesktopFolder());
}

// ---- bundle, bitmaps, folders ----------------------------------------------------------------

class Bundle : public Binding {
protected:
  void SetUp() override {
    Binding::SetUp();
    std::string pattern = (fs::temp_directory_path() / "mac-bundle-XXXXXX").string();
    root = mkdtemp(pattern.data());
    bundle = root + "/Velomark.aaxplugin";
    fs::create_directories(bundle + "/Contents/Resources");
    LICE_MemBitmap img(3, 2);
    for (int i = 0; i < 6; ++i)
      img.getBits()[i] = LICE_RGBA(10 * i, 20, 30, 255);
    ASSERT_TRUE(LICE_WritePNG((bundle + "/Contents/Resources/knob.png").c_str(), &img, true));
    std::ofstream(bundle + "/Contents/Resources/notes.txt") << "x";
  }
  void TearDown() override {
    IGraphicsMac::SetBundlePathOverride("");
    fs::remove_all(root);
    Binding::TearDown();
  }
  std::string root, bundle;
};

TEST_F(Bundle, BitmapsLoadByBaseNameFromTheResources) {
  // This test program is no bundle: nothing without an override.
  g->SetBundleID("com.Kelvarsoft.aax.Velomark");
  EXPECT_EQ(g->BundlePath(), "");
  EXPECT_EQ(g->OSLoadBitmap(1, "resources/img/knob.png"), nullptr);
  WDL_String path("unchanged");
  g->PluginPath(&path);
  EXPECT_STREQ(path.Get(), "unchanged");

  IGraphicsMac::SetBundlePathOverride(bundle + "/");
  EXPECT_EQ(g->ResourcesPath(), bundle + "/Contents/Resources/");
  g->PluginPath(&path);
  EXPECT_EQ(std::string(path.Get()), root + "/");
  struct Case {
    const char* name;
    bool loads;
  } cases[] = {{"resources/img/knob.png", true},
               {"knob.PNG", true},
               {"/elsewhere/knob.Png", true},
               {"knob", false},
               {"knob.gif", false},
               {"notes.txt", false},
               {"missing.png", false},
               {"knob.png/x", false}};
  for (const Case& c : cases) {
    std::unique_ptr<LICE_IBitmap> b(g->OSLoadBitmap(7, c.name));
    EXPECT_EQ(b != nullptr, c.loads) << c.name;
    if (b) {
      EXPECT_EQ(b->getWidth(), 3);
      EXPECT_EQ(b->getBits()[5], LICE_RGBA(50, 20, 30, 255));
    }
  }
  EXPECT_EQ(g->OSLoadBitmap(7, nullptr), nullptr);
}

TEST_F(Bundle, EnsureFolderExistsKeepsTheCreationMask) {
  const mode_t old = umask(022);
  const std::string folder = root + "/made";
  EXPECT_TRUE(IGraphicsMac::EnsureFolderExists(WDL_String(folder.c_str())));
  EXPECT_TRUE(IGraphicsMac::EnsureFolderExists(WDL_String(folder.c_str()))); // exists already
  const mode_t after = umask(old);
  EXPECT_EQ(after, mode_t(022));
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, mode_t(0755));
  const std::string file = bundle + "/Contents/Resources/notes.txt";
  EXPECT_FALSE(IGraphicsMac::EnsureFolderExists(WDL_String(file.c_str())));
  EXPECT_FALSE(IGraphicsMac::EnsureFolderExists(WDL_String((root + "/no/such").c_str())));
}

} // namespace
