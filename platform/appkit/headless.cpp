/*
 * Simulates a window system in memory, so that editor code can run and be checked without a
 * display. The driver injects events and timer rounds, which reach the view's delegate or its open
 * text field, and images the delegate presents are copied into a list of frames. Answers for
 * menus, text fields, panels and alerts are queued beforehand and used up in order, so nothing
 * here blocks. Input calls, Tick and PumpEvents finish through AfterEvent, which types scripted
 * text and then draws. Delegates may destroy views inside any callback, so a view pointer is
 * looked up again with Live before it is used further.
 */
#include "platform/appkit/headless.h"

#include <algorithm>

namespace ak {

class HeadlessView final : public detail::ViewBase {
public:
  HeadlessView(HeadlessBackend& backend, void* parent, int w, int h, ViewDelegate* delegate)
      : ViewBase(w, h, delegate), mBackend(backend), mParent(parent) {
    MarkAllDirty();
  }

  void Present(const uint32_t* pixels, int w, int h, int rowSpanPixels) override {
    if (!pixels || w <= 0 || h <= 0 || rowSpanPixels < w || IsRemoved())
      return;
    HeadlessBackend::Frame frame{this, w, h, mBackend.mScale, {}};
    frame.pixels.reserve(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
      // Rows are rowSpanPixels apart in the source but packed in the frame. With w = 3 and a span
      // of 4, row 2 starts at pixel 8 and pixels 8 to 10 are copied; pixel 11 is padding.
      const uint32_t* row = pixels + size_t(y) * size_t(rowSpanPixels);
      frame.pixels.insert(frame.pixels.end(), row, row + w);
    }
    mBackend.mFrames.push_back(std::move(frame));
  }
  double BackingScale() const override { return mBackend.mScale; }
  void SetSize(int w, int h) override {
    if (w <= 0 || h <= 0)
      return;
    // The new size has to be stored first, because MarkAllDirty marks the area from the stored
    // width and height.
    SetSizeFields(w, h);
    MarkAllDirty();
  }
  void* NativeHandle() const override { return const_cast<HeadlessView*>(this); }
  // Frees this object before returning, so neither the caller nor a method further up the stack
  // may touch the view afterwards.
  void Destroy() override { mBackend.Forget(this); }

  void* Parent() const { return mParent; }
  std::optional<HeadlessBackend::TextScript> mPendingScript;

private:
  HeadlessBackend& mBackend;
  void* mParent;
};

// The constructor and destructor are defined here because the header only forward-declares
// HeadlessView, and destroying the unique_ptrs in mViews needs the complete type.
HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

View* HeadlessBackend::CreateView(void* parent, int w, int h, ViewDelegate* delegate) {
  // RemoveView calls the delegate without a null check and relies on this refusal.
  if (w <= 0 || h <= 0 || !delegate)
    return nullptr;
  mViews.push_back(std::make_unique<HeadlessView>(*this, parent, w, h, delegate));
  return mViews.back().get();
}

// Compares addresses and never dereferences view, so null or a pointer to a destroyed view simply
// gives null. A view that was removed but not yet destroyed is still found; callers that must
// leave it out also check IsRemoved or Delegate.
HeadlessView* HeadlessBackend::Live(const View* view) const {
  for (const auto& v : mViews)
    if (v.get() == view)
      return v.get();
  return nullptr;
}

void HeadlessBackend::Forget(HeadlessView* view) {
  // The timers hold a pointer to the view, so they have to stop before the view is freed.
  mTimers.StopForView(view);
  std::erase_if(mViews, [view](const auto& v) { return v.get() == view; });
}

bool HeadlessBackend::IsLive(const View* view) const {
  return Live(view) != nullptr;
}

std::vector<View*> HeadlessBackend::Views() const {
  std::vector<View*> out;
  for (const auto& v : mViews)
    if (!v->IsRemoved())
      out.push_back(v.get());
  return out;
}

View* HeadlessBackend::LastView() const {
  std::vector<View*> views = Views();
  return views.empty() ? nullptr : views.back();
}

void* HeadlessBackend::ParentOf(const View* view) const {
  HeadlessView* v = Live(view);
  return v ? v->Parent() : nullptr;
}

void HeadlessBackend::RemoveView(View* view) {
  HeadlessView* v = Live(view);
  if (!v || v->IsRemoved())
    return;
  // Fetched before MarkRemoved, because Delegate() returns null once the view is marked.
  ViewDelegate* delegate = v->Delegate();
  v->MarkRemoved();
  mTimers.StopForView(v);
  v->CloseField();
  // Comes last because the delegate may call Destroy from here, which frees v.
  delegate->Removed(*v);
}

TimerId HeadlessBackend::StartTimer(View* view, double intervalSeconds, std::function<void()> cb) {
  HeadlessView* v = Live(view);
  if (!v || v->IsRemoved())
    return 0;
  return mTimers.Start(v, intervalSeconds, std::move(cb));
}

void HeadlessBackend::StopTimer(TimerId id) {
  mTimers.Stop(id);
}

void HeadlessBackend::SetBackingScale(double scale) {
  mScale = scale >= 1.5 ? 2.0 : 1.0;
  for (const auto& v : mViews)
    v->MarkAllDirty();
}

void HeadlessBackend::Tick(int n) {
  // Each round is completed before the next one starts: Tick(3) gives three cycles of timers, text
  // and drawing, not three firings followed by one redraw.
  for (int i = 0; i < n; ++i) {
    mTimers.FireRounds(1);
    AfterEvent();
  }
}

void HeadlessBackend::Display() {
  // Returns before TakeDirty, which would clear the pending areas, so they are still there when
  // drawing is switched on again.
  if (!mDrawing)
    return;
  // Drawing may destroy views, so each one is looked up again before it is drawn.
  std::vector<View*> views = Views();
  for (View* view : views) {
    HeadlessView* v = Live(view);
    if (!v)
      continue;
    if (std::optional<Rect> area = v->TakeDirty())
      if (ViewDelegate* delegate = v->Delegate())
        delegate->DrawRect(*v, area->x, area->y, area->w, area->h);
  }
}

// Ignores the wait time and fires no timers; only Tick advances them.
int HeadlessBackend::PumpEvents(double) {
  AfterEvent();
  return int(Views().size());
}

void HeadlessBackend::AfterEvent() {
  // Typing goes first so that redraws it causes are drawn in the same driver call.
  RunTextScripts();
  Display();
}

void HeadlessBackend::RunTextScripts() {
  std::vector<View*> views = Views();
  for (View* view : views) {
    HeadlessView* v = Live(view);
    if (!v || !v->mPendingScript)
      continue;
    // Copied and cleared before typing, because the keys can make the delegate close the field,
    // open another or destroy the view. A script attached to a field opened meanwhile is then kept
    // for a later pass, and a nested driver call does not type this one twice.
    const TextScript script = *v->mPendingScript;
    v->mPendingScript.reset();
    for (const std::string& cp : SplitCodePoints(script.text)) {
      // Live must be tested first: after a key that destroyed the view, v dangles and must not be
      // read.
      if (!Live(view) || !v->Field())
        break;
      v->FieldKey(kKeyUnknown, cp, 0);
    }
    if (Live(view) && v->Field()) {
      if (script.end == TextEnd::kReturn)
        v->FieldKey(kKeyReturn, "\r", 0);
      else
        v->FieldKey(kKeyEscape, "\x1b", 0);
    }
  }
}

// ---- input ------------------------------------------------------------------------------

void HeadlessBackend::MouseDown(View* view, MouseButton button, float x, float y, int clickCount,
                                uint32_t mods) {
  HeadlessView* v = Live(view);
  if (!v || !v->Delegate())
    return;
  // A click outside the field ends editing, and the field's delegate may destroy the view while
  // being told. That is why the view is looked up again before the click is passed on.
  if (v->FieldMouseDown(x, y)) {
    AfterEvent();
    return;
  }
  if (Live(view) && v->Delegate())
    v->Delegate()->MouseDown(*v, button, x, y, clickCount, mods);
  AfterEvent();
}

void HeadlessBackend::MouseUp(View* view, MouseButton button, float x, float y, int clickCount,
                              uint32_t mods) {
  // An open field does not hold this back: after a click inside the field, the delegate gets the
  // MouseUp although the field took the MouseDown.
  if (HeadlessView* v = Live(view); v && v->Delegate())
    v->Delegate()->MouseUp(*v, button, x, y, clickCount, mods);
  AfterEvent();
}

void HeadlessBackend::MouseDragged(View* view, MouseButton button, float x, float y, int clickCount,
                                   uint32_t mods) {
  if (HeadlessView* v = Live(view); v && v->Delegate())
    v->Delegate()->MouseDragged(*v, button, x, y, clickCount, mods);
  AfterEvent();
}

void HeadlessBackend::MouseMoved(View* view, float x, float y, uint32_t mods) {
  if (HeadlessView* v = Live(view); v && v->Delegate())
    v->Delegate()->MouseMoved(*v, x, y, mods);
  AfterEvent();
}

void HeadlessBackend::Click(View* view, float x, float y, MouseButton button, uint32_t mods) {
  // Scripted text runs between the two events, so a field opened by the press may already be
  // filled in and closed when the release arrives.
  MouseDown(view, button, x, y, 1, mods);
  MouseUp(view, button, x, y, 1, mods);
}

void HeadlessBackend::DoubleClick(View* view, float x, float y, uint32_t mods) {
  Click(view, x, y, MouseButton::kLeft, mods);
  MouseDown(view, MouseButton::kLeft, x, y, 2, mods);
  MouseUp(view, MouseButton::kLeft, x, y, 2, mods);
}

void HeadlessBackend::ScrollWheel(View* view, float dx, float dy, float x, float y, uint32_t mods) {
  if (HeadlessView* v = Live(view); v && v->Delegate())
    v->Delegate()->ScrollWheel(*v, dx, dy, x, y, mods);
  AfterEvent();
}

void HeadlessBackend::KeyDown(View* view, int keyCode, const std::string& characters,
                              uint32_t mods) {
  HeadlessView* v = Live(view);
  if (!v || !v->Delegate())
    return;
  // A key goes to the field or to the delegate, never to both.
  if (v->Field())
    v->FieldKey(keyCode, characters, mods);
  else
    v->Delegate()->KeyDown(*v, keyCode, characters, mods);
  AfterEvent();
}

// ---- text field -------------------------------------------------------------------------

bool HeadlessBackend::OpenTextField(View* view, const TextFieldSpec& spec,
                                    TextFieldDelegate* delegate) {
  HeadlessView* v = Live(view);
  if (!v || !v->OpenField(spec, delegate))
    return false;
  // A script is used up only when a field really opens. It is not typed here, since the caller is
  // usually still inside its own event handler; the next AfterEvent does it.
  if (!mTextScripts.empty()) {
    v->mPendingScript = mTextScripts.front();
    mTextScripts.pop_front();
  }
  return true;
}

void HeadlessBackend::CloseTextField(View* view) {
  if (HeadlessView* v = Live(view)) {
    v->CloseField();
    // Without this, the text meant for the closed field would be typed into the next one opened on
    // this view.
    v->mPendingScript.reset();
  }
}

bool HeadlessBackend::TextFieldIsOpen(const View* view) const {
  HeadlessView* v = Live(view);
  return v && v->Field();
}

std::optional<HeadlessBackend::TextFieldState> HeadlessBackend::TextField(const View* view) const {
  HeadlessView* v = Live(view);
  if (!v || !v->Field())
    return std::nullopt;
  return TextFieldState{v->Field()->spec, v->Field()->edit.Text()};
}

void HeadlessBackend::TypeText(View* view, const std::string& utf8) {
  for (const std::string& cp : SplitCodePoints(utf8)) {
    // Checked before each code point because KeyDown may close the field, and it would then send
    // the remaining text to the view's delegate as ordinary keys.
    if (!TextFieldIsOpen(view))
      return;
    KeyDown(view, kKeyUnknown, cp);
  }
}

void HeadlessBackend::ScriptTextEntry(const std::string& text, TextEnd end) {
  mTextScripts.push_back({text, end});
}

// ---- menus ------------------------------------------------------------------------------

void HeadlessBackend::ScriptMenuChoice(std::vector<int> submenuPath, int index) {
  mMenuScripts.push_back({false, std::move(submenuPath), index});
}

void HeadlessBackend::ScriptMenuDismiss() {
  mMenuScripts.push_back({true, {}, -1});
}

namespace {
constexpr int kMaxMenuDepth = 16; // a menu that contains itself is shown this deep

// Copies titles and flags deeply, so a recorded run stays readable after the caller's menu is
// gone. The top level is depth 0 and submenus are followed while depth is below 16, so at most 17
// levels are copied; deeper submenus are left null.
HeadlessBackend::ShownMenu Snapshot(const Menu& menu, int depth) {
  HeadlessBackend::ShownMenu shown;
  for (const MenuItem& item : menu.items) {
    HeadlessBackend::ShownItem s{item.title,    item.separator, item.checked,
                                 item.disabled, item.indent,    nullptr};
    if (item.submenu && depth < kMaxMenuDepth)
      s.submenu = std::make_shared<HeadlessBackend::ShownMenu>(Snapshot(*item.submenu, depth + 1));
    shown.items.push_back(std::move(s));
  }
  return shown;
}
} // namespace

std::optional<MenuChoice> HeadlessBackend::Resolve(const Menu& menu, const std::vector<int>& path,
                                                   int index, bool& refused) const {
  // Set up front so that each early return reports a refusal; only a valid choice clears it. With
  // path {2} and index 0, item 2 of the top level must have a submenu, and item 0 of that submenu
  // must be selectable.
  refused = true;
  const Menu* level = &menu;
  for (int step : path) {
    if (step < 0 || size_t(step) >= level->items.size() || !level->items[size_t(step)].submenu)
      return std::nullopt;
    level = level->items[size_t(step)].submenu;
  }
  if (index < 0 || size_t(index) >= level->items.size())
    return std::nullopt;
  const MenuItem& item = level->items[size_t(index)];
  if (item.separator || item.disabled || item.submenu)
    return std::nullopt;
  refused = false;
  // Points into the caller's own menu, not the snapshot, so the caller can compare the pointer or
  // read userData.
  return MenuChoice{level, index};
}

std::optional<MenuChoice> HeadlessBackend::RunPopupMenu(View* view, const Menu& menu, float x,
                                                        float y) {
  HeadlessView* v = Live(view);
  if (!v || v->IsRemoved())
    return std::nullopt;
  MenuRun run{v, x, y, Snapshot(menu, 0), false, false, {}, -1};
  std::optional<MenuChoice> choice;
  if (!mMenuScripts.empty()) {
    const MenuScript script = mMenuScripts.front();
    // The script is used up even if its choice turns out to be refused. A call for a dead or
    // removed view returned earlier, taking no script and recording no run.
    mMenuScripts.pop_front();
    run.scripted = true;
    if (!script.dismiss) {
      choice = Resolve(menu, script.path, script.index, run.refused);
      if (choice) {
        run.path = script.path;
        run.index = script.index;
      }
    }
  }
  mMenuRuns.push_back(std::move(run));
  return choice;
}

// ---- panels, alerts, addresses ------------------------------------------------------------

void HeadlessBackend::ScriptPanelChoice(const std::string& path) {
  mPanelScripts.push_back(path);
}
void HeadlessBackend::ScriptPanelCancel() {
  mPanelScripts.push_back(std::nullopt);
}

std::optional<std::string> HeadlessBackend::RunPanel(bool save, const FilePanelRequest& request) {
  std::optional<std::string> answer;
  if (!mPanelScripts.empty()) {
    answer = mPanelScripts.front();
    mPanelScripts.pop_front();
  }
  // An empty scripted path counts as a cancel. This comes before the extension step, which would
  // otherwise turn it into a name.
  if (answer && answer->empty())
    answer.reset();
  if (answer && save)
    answer = detail::WithSaveExtension(*answer, request.extensions);
  mPanelRuns.push_back({save, request, answer});
  return answer;
}

std::optional<std::string> HeadlessBackend::RunOpenPanel(const FilePanelRequest& request) {
  return RunPanel(false, request);
}

std::optional<std::string> HeadlessBackend::RunSavePanel(const FilePanelRequest& request) {
  return RunPanel(true, request);
}

void HeadlessBackend::ScriptAlertButton(int index) {
  mAlertScripts.push_back(index);
}

int HeadlessBackend::RunAlert(const std::string& caption, const std::string& text,
                              const std::vector<std::string>& buttons) {
  // Unscripted, the default button 0 is pressed, or -1 is returned when there are no buttons. With
  // three buttons, a scripted 2 is returned as it is, while 3 becomes -1.
  int answer = buttons.empty() ? -1 : 0;
  if (!mAlertScripts.empty()) {
    answer = mAlertScripts.front();
    mAlertScripts.pop_front();
    if (answer < 0 || size_t(answer) >= buttons.size())
      answer = -1;
  }
  mAlertRuns.push_back({caption, text, buttons, answer});
  return answer;
}

bool HeadlessBackend::OpenURL(const std::string& address) {
  if (address.empty())
    return false;
  // Recorded even when mOpenURLResult is false, so a test can see the attempt as well as the
  // failure.
  mOpenedURLs.push_back(address);
  return mOpenURLResult;
}

} // namespace ak
