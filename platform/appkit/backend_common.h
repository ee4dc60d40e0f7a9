// Pieces every backend shares: the view's redraw bookkeeping and text field, the timers,
// and the file panel rules. Internal to platform/appkit.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "platform/appkit/appkit.h"
#include "platform/appkit/text_edit.h"

namespace ak::detail {

struct FieldState {
  TextFieldSpec spec;
  TextEdit edit;
  TextFieldDelegate* delegate;
};

class ViewBase : public View {
public:
  ViewBase(int w, int h, ViewDelegate* delegate);

  void SetNeedsDisplayInRect(float x, float y, float w, float h) override;
  int Width() const override { return mWidth; }
  int Height() const override { return mHeight; }

  ViewDelegate* Delegate() const { return mRemoved ? nullptr : mDelegate; }
  bool IsRemoved() const { return mRemoved; }
  void MarkRemoved() { mRemoved = true; }
  void MarkAllDirty() { SetNeedsDisplayInRect(0, 0, float(mWidth), float(mHeight)); }
  // The pending redraw area clipped to the view, cleared; nothing when none is due.
  std::optional<Rect> TakeDirty();

  bool OpenField(const TextFieldSpec& spec, TextFieldDelegate* delegate);
  void CloseField() { mField.reset(); }
  const FieldState* Field() const { return mField.get(); }
  // A key for the open field; tells the field's delegate when editing ends.
  TextEdit::Outcome FieldKey(int keyCode, const std::string& characters, uint32_t mods);
  // A mouse-down at view point (x, y) while a field is open: inside the field it is the
  // field's (true); outside it ends editing with the typed text first (false).
  bool FieldMouseDown(float x, float y);

protected:
  void SetSizeFields(int w, int h) {
    mWidth = w;
    mHeight = h;
  }

private:
  int mWidth, mHeight;
  ViewDelegate* mDelegate;
  bool mRemoved = false;
  std::optional<Rect> mDirty;
  std::unique_ptr<FieldState> mField;
};

class TimerSet {
public:
  using Clock = std::chrono::steady_clock;
  TimerId Start(View* view, double intervalSeconds, std::function<void()> callback);
  void Stop(TimerId id) { mTimers.erase(id); }
  void StopForView(const View* view);
  // Every running timer fires once per round, in start order (the headless clock).
  void FireRounds(int rounds);
  // Fires the timers that are due at now; a late timer fires once and keeps its rhythm
  // from now on.
  void FireDue(Clock::time_point now);
  std::optional<Clock::time_point> NextDue() const;
  bool Empty() const { return mTimers.empty(); }

private:
  struct Timer {
    View* view;
    Clock::duration interval;
    std::function<void()> callback;
    Clock::time_point due;
  };
  void Fire(TimerId id);
  std::map<TimerId, Timer> mTimers;
  TimerId mNext = 1;
};

// "tps", ".tps" and "*.tps" all become "tps"; empty entries are dropped.
std::vector<std::string> NormalizeExtensions(const std::vector<std::string>& extensions);
// A saved path whose name has none of the allowed extensions gets the first appended.
std::string WithSaveExtension(const std::string& path, const std::vector<std::string>& exts);
// startFolder (tilde expanded) joined with startName.
std::string StartPath(const FilePanelRequest& request);

} // namespace ak::detail
