/*
 * Does the work that does not depend on a window system: it gathers redraw areas, routes keys and
 * clicks to an open text field, runs timers and applies the file name rules. Areas are merged as
 * they are marked and clipped only when a backend takes them. Text field and timer callbacks may
 * change the very objects that called them, so the code copies what it needs first and looks
 * timers up again by id before firing.
 */
#include "platform/appkit/backend_common.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ak::detail {

ViewBase::ViewBase(int w, int h, ViewDelegate* delegate)
    : mWidth(w), mHeight(h), mDelegate(delegate) {}

void ViewBase::SetNeedsDisplayInRect(float x, float y, float w, float h) {
  // Written as a negated test so that NaN sizes are refused along with zero and negative ones.
  if (!(w > 0 && h > 0) || mRemoved)
    return;
  if (!mDirty) {
    mDirty = Rect{x, y, w, h};
    return;
  }
  // The union can cover unmarked space: {10, 10, 20, 20} and {50, 0, 10, 5} merge into {10, 0, 50,
  // 30}.
  const float l = std::min(mDirty->x, x), b = std::min(mDirty->y, y);
  const float r = std::max(mDirty->x + mDirty->w, x + w);
  const float t = std::max(mDirty->y + mDirty->h, y + h);
  mDirty = Rect{l, b, r - l, t - b};
}

std::optional<Rect> ViewBase::TakeDirty() {
  std::optional<Rect> area = mDirty;
  // Cleared before the caller draws, so an area marked during drawing is kept for the next pass.
  mDirty.reset();
  if (!area || mRemoved)
    return std::nullopt;
  const float l = std::max(area->x, 0.0f), b = std::max(area->y, 0.0f);
  const float r = std::min(area->x + area->w, float(mWidth));
  const float t = std::min(area->y + area->h, float(mHeight));
  if (r <= l || t <= b)
    return std::nullopt;
  return Rect{l, b, r - l, t - b};
}

bool ViewBase::OpenField(const TextFieldSpec& spec, TextFieldDelegate* delegate) {
  if (mField || mRemoved)
    return false;
  mField.reset(new FieldState{spec, TextEdit(spec.text, spec.filter), delegate});
  return true;
}

TextEdit::Outcome ViewBase::FieldKey(int keyCode, const std::string& characters, uint32_t mods) {
  if (!mField)
    return TextEdit::Outcome::kIgnored;
  const TextEdit::Outcome outcome = mField->edit.Key(keyCode, characters, mods);
  // The delegate usually closes the field from inside these calls, so nothing of it is
  // touched afterwards.
  TextFieldDelegate* delegate = mField->delegate;
  if (outcome == TextEdit::Outcome::kApply && delegate) {
    // Held in a local string, so the text outlives the field if the delegate closes it during the
    // call.
    const std::string text = mField->edit.Text();
    delegate->TextDidEndEditing(text);
  } else if (outcome == TextEdit::Outcome::kCancel && delegate) {
    delegate->TextDidCancel();
  }
  return outcome;
}

bool ViewBase::FieldMouseDown(float x, float y) {
  if (!mField)
    return false;
  const Rect& r = mField->spec.rect;
  // Left and bottom edges belong to the field, right and top do not: x = 10 with w = 50 accepts 10
  // up to just below 60.
  if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h)
    return true;
  if (TextFieldDelegate* delegate = mField->delegate) {
    const std::string text = mField->edit.Text();
    delegate->TextDidEndEditing(text);
  }
  return false;
}

TimerId TimerSet::Start(View* view, double intervalSeconds, std::function<void()> callback) {
  if (!view || !callback || !(intervalSeconds > 0) || !std::isfinite(intervalSeconds))
    return 0;
  // The floor of 0.1 ms keeps a tiny interval from rounding down to zero clock ticks.
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::max(intervalSeconds, 1e-4)));
  // Ids only grow and the map is sorted by id, which is what makes timers fire in start order.
  const TimerId id = mNext++;
  mTimers.emplace(id, Timer{view, interval, std::move(callback), Clock::now() + interval});
  return id;
}

void TimerSet::StopForView(const View* view) {
  std::erase_if(mTimers, [view](const auto& entry) { return entry.second.view == view; });
}

void TimerSet::Fire(TimerId id) {
  // A timer stopped by an earlier callback of the same batch is no longer found here and is
  // skipped.
  auto it = mTimers.find(id);
  if (it == mTimers.end())
    return;
  // A copy: the callback may stop (and so destroy) its own timer.
  std::function<void()> callback = it->second.callback;
  callback();
}

void TimerSet::FireRounds(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    // Ids are collected first because callbacks may add or erase map entries. A timer started
    // during a round waits for the next one.
    std::vector<TimerId> ids;
    for (const auto& entry : mTimers)
      ids.push_back(entry.first);
    for (TimerId id : ids)
      Fire(id);
  }
}

void TimerSet::FireDue(Clock::time_point now) {
  std::vector<TimerId> due;
  for (auto& [id, timer] : mTimers) {
    if (timer.due <= now) {
      due.push_back(id);
      // With interval 10 and due 100, firing at 105 sets due to 110 and keeps the beat. Firing at
      // 125 would leave 110 in the past, so due becomes 135 and the missed beats are dropped. This
      // happens before the callbacks run, while the entry surely exists.
      timer.due += timer.interval;
      if (timer.due <= now)
        timer.due = now + timer.interval;
    }
  }
  for (TimerId id : due)
    Fire(id);
}

std::optional<TimerSet::Clock::time_point> TimerSet::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& entry : mTimers)
    if (!next || entry.second.due < *next)
      next = entry.second.due;
  return next;
}

std::vector<std::string> NormalizeExtensions(const std::vector<std::string>& extensions) {
  std::vector<std::string> out;
  for (std::string ext : extensions) {
    // The longer prefix is tested first; an entry of just "*." or "." ends up empty and is
    // dropped.
    if (ext.rfind("*.", 0) == 0)
      ext.erase(0, 2);
    else if (ext.rfind('.', 0) == 0)
      ext.erase(0, 1);
    if (!ext.empty())
      out.push_back(ext);
  }
  return out;
}

namespace {
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return s;
}
} // namespace

std::string WithSaveExtension(const std::string& path, const std::vector<std::string>& exts) {
  const std::vector<std::string> allowed = NormalizeExtensions(exts);
  if (allowed.empty() || path.empty() || path.back() == '/')
    return path;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension. With "tps" allowed, "Bank.TPS" stays as
  // it is, "Bank.v2" becomes "Bank.v2.tps" and ".tps" becomes ".tps.tps".
  if (dot != std::string::npos && dot > 0) {
    const std::string ext = Lower(name.substr(dot + 1));
    for (const std::string& a : allowed)
      if (Lower(a) == ext)
        return path;
  }
  return path + "." + allowed.front();
}

std::string StartPath(const FilePanelRequest& request) {
  std::string folder = ExpandTilde(request.startFolder);
  // Without a folder the bare name is returned; adding a slash would move it to the root.
  if (folder.empty())
    return request.startName;
  if (folder.back() != '/')
    folder += '/';
  return folder + request.startName;
}

} // namespace ak::detail
