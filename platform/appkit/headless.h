// The headless backend: no display. Tests and the velomark command drive it: they tick
// the timers, inject events in view coordinates, script the answers of menus, text
// fields, panels and alerts, and read back every presented frame.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/appkit/appkit.h"
#include "platform/appkit/backend_common.h"

namespace ak {

class HeadlessView;

class HeadlessBackend final : public Backend {
public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- Backend ----
  const char* Name() const override { return "headless"; }
  View* CreateView(void* parent, int w, int h, ViewDelegate* delegate) override;
  TimerId StartTimer(View* view, double intervalSeconds, std::function<void()> cb) override;
  void StopTimer(TimerId id) override;
  std::optional<MenuChoice> RunPopupMenu(View* view, const Menu& menu, float x, float y) override;
  bool OpenTextField(View* view, const TextFieldSpec& spec, TextFieldDelegate* delegate) override;
  void CloseTextField(View* view) override;
  bool TextFieldIsOpen(const View* view) const override;
  std::optional<std::string> RunOpenPanel(const FilePanelRequest& request) override;
  std::optional<std::string> RunSavePanel(const FilePanelRequest& request) override;
  int RunAlert(const std::string& caption, const std::string& text,
               const std::vector<std::string>& buttons) override;
  bool OpenURL(const std::string& address) override;
  // Runs scripted text entries and pending redraws; never waits.
  int PumpEvents(double maxWaitSeconds) override;

  // ---- settings ----
  // Backing scale of every view, existing and future: 2.0 for values from 1.5 up, else
  // 1.0 (the default). Views are marked for a full redraw.
  void SetBackingScale(double scale);
  // What OpenURL answers for a non-empty address (true by default).
  void SetOpenURLResult(bool result) { mOpenURLResult = result; }

  // ---- views ----
  std::vector<View*> Views() const; // live views, oldest first
  View* LastView() const;           // the newest live view, or null
  void* ParentOf(const View* view) const;
  bool IsLive(const View* view) const;
  // The host takes the view away: its delegate gets Removed().
  void RemoveView(View* view);

  // ---- time and redraw ----
  // n rounds: every running timer fires once per round, then pending redraws are drawn
  // and scripted text entries run.
  void Tick(int n = 1);
  // Draws every pending redraw area now (a new view starts fully dirty).
  void Display();
  // Off: redraw areas are kept, not drawn, until drawing is on again, so a host that only
  // reads menus and texts decodes no image. On at first.
  void SetDrawing(bool on) { mDrawing = on; }

  // ---- input (view coordinates, origin bottom-left, y up) ----
  // Each call delivers one event, then runs scripted text entries. Mouse-downs and keys
  // go to an open text field the way a user's would (see TextFieldDelegate).
  void MouseDown(View* view, MouseButton button, float x, float y, int clickCount = 1,
                 uint32_t mods = 0);
  void MouseUp(View* view, MouseButton button, float x, float y, int clickCount = 1,
               uint32_t mods = 0);
  void MouseDragged(View* view, MouseButton button, float x, float y, int clickCount = 1,
                    uint32_t mods = 0);
  void MouseMoved(View* view, float x, float y, uint32_t mods = 0);
  // Down and up with click count 1.
  void Click(View* view, float x, float y, MouseButton button = MouseButton::kLeft,
             uint32_t mods = 0);
  // Down/up with click count 1, then down/up with click count 2.
  void DoubleClick(View* view, float x, float y, uint32_t mods = 0);
  void ScrollWheel(View* view, float dx, float dy, float x, float y, uint32_t mods = 0);
  void KeyDown(View* view, int keyCode, const std::string& characters, uint32_t mods = 0);

  // ---- the text field ----
  struct TextFieldState {
    TextFieldSpec spec; // as opened (filter included)
    std::string text;   // what it holds now
  };
  std::optional<TextFieldState> TextField(const View* view) const;
  // Types utf8 code point by code point into the open field (refused ones are dropped).
  void TypeText(View* view, const std::string& utf8);
  void PressReturn(View* view) { KeyDown(view, kKeyReturn, "\r"); }
  void PressEscape(View* view) { KeyDown(view, kKeyEscape, "\x1b"); }
  enum class TextEnd { kReturn, kEscape };
  // The next field that opens gets this typed into it, then Return or Escape, as soon as
  // the driver call that opened it returns. Entries are used in order.
  void ScriptTextEntry(const std::string& text, TextEnd end = TextEnd::kReturn);

  // ---- menus ----
  // The next menu run chooses item index of the menu reached by following submenuPath
  // (item indices from the top level). A path or item that a user could not choose
  // (separator, disabled, submenu entry, out of range) dismisses the menu instead.
  void ScriptMenuChoice(std::vector<int> submenuPath, int index);
  void ScriptMenuDismiss();
  struct ShownMenu;
  struct ShownItem {
    std::string title;
    bool separator = false, checked = false, disabled = false;
    int indent = 0;
    std::shared_ptr<ShownMenu> submenu;
  };
  struct ShownMenu {
    std::vector<ShownItem> items;
  };
  struct MenuRun {
    const View* view;
    float x, y;
    ShownMenu menu; // copy of what was shown
    bool scripted;  // false: nothing was scripted, so the menu was dismissed
    bool refused;   // the script named an item a user could not choose
    std::vector<int> path;
    int index; // chosen index, or -1
  };
  const std::vector<MenuRun>& MenuRuns() const { return mMenuRuns; }

  // ---- panels and alerts ----
  // Answers of the next panels, in order; with nothing scripted a panel is cancelled.
  void ScriptPanelChoice(const std::string& path);
  void ScriptPanelCancel();
  struct PanelRun {
    bool save;
    FilePanelRequest request;
    std::optional<std::string> answer;
  };
  const std::vector<PanelRun>& PanelRuns() const { return mPanelRuns; }
  // Button index of the next alerts, in order; with nothing scripted the default (0).
  void ScriptAlertButton(int index);
  struct AlertRun {
    std::string caption, text;
    std::vector<std::string> buttons;
    int answer;
  };
  const std::vector<AlertRun>& AlertRuns() const { return mAlertRuns; }

  const std::vector<std::string>& OpenedURLs() const { return mOpenedURLs; }

  // ---- presented frames ----
  struct Frame {
    const View* view;
    int width, height;            // pixels of the presented image
    double scale;                 // the view's backing scale when it was presented
    std::vector<uint32_t> pixels; // rows packed, A,R,G,B bytes as presented
    uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  };
  const std::vector<Frame>& Frames() const { return mFrames; }
  const Frame* LastFrame() const { return mFrames.empty() ? nullptr : &mFrames.back(); }
  void ClearFrames() { mFrames.clear(); }

private:
  friend class HeadlessView;
  HeadlessView* Live(const View* view) const;
  void Forget(HeadlessView* view);
  void AfterEvent();
  void RunTextScripts();
  std::optional<std::string> RunPanel(bool save, const FilePanelRequest& request);
  std::optional<MenuChoice> Resolve(const Menu& menu, const std::vector<int>& path, int index,
                                    bool& refused) const;

  std::vector<std::unique_ptr<HeadlessView>> mViews;
  detail::TimerSet mTimers;
  double mScale = 1.0;
  bool mOpenURLResult = true;
  bool mDrawing = true;
  struct MenuScript {
    bool dismiss;
    std::vector<int> path;
    int index;
  };
  struct TextScript {
    std::string text;
    TextEnd end;
  };
  std::deque<MenuScript> mMenuScripts;
  std::deque<TextScript> mTextScripts;
  std::deque<std::optional<std::string>> mPanelScripts;
  std::deque<int> mAlertScripts;
  std::vector<MenuRun> mMenuRuns;
  std::vector<PanelRun> mPanelRuns;
  std::vector<AlertRun> mAlertRuns;
  std::vector<std::string> mOpenedURLs;
  std::vector<Frame> mFrames;
};

} // namespace ak
