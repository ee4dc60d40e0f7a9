// A view delegate that writes down every call, for the backend tests.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/appkit/appkit.h"

namespace aktest {

// Each override appends its record before running a hook, so a hook that inspects the vectors
// already finds the call that triggered it. Drawing goes to draws alone and leaves no entry in
// events.
class RecordingDelegate : public ak::ViewDelegate {
public:
  struct Mouse {
    std::string kind; // down, up, drag
    ak::MouseButton button;
    float x, y;
    int count;
    uint32_t mods;
  };
  std::vector<std::string> events;
  // Holds one entry for each down, up or drag line in events, in the same order, with unrounded
  // coordinates. Moves and wheel turns appear in events only.
  std::vector<Mouse> mice;
  std::vector<ak::Rect> draws;
  // Hooks are optional. Calling an empty std::function throws, so each is tested before use.
  std::function<void(ak::View&, ak::Rect)> onDraw;
  std::function<void(ak::View&)> onMouseDown;
  std::function<void(ak::View&)> onRemoved;

  void DrawRect(ak::View& view, float x, float y, float w, float h) override {
    draws.push_back({x, y, w, h});
    if (onDraw)
      onDraw(view, {x, y, w, h});
  }
  void MouseDown(ak::View& view, ak::MouseButton b, float x, float y, int count,
                 uint32_t mods) override {
    Log("down", b, x, y, count, mods);
    if (onMouseDown)
      onMouseDown(view);
  }
  void MouseUp(ak::View&, ak::MouseButton b, float x, float y, int count, uint32_t mods) override {
    Log("up", b, x, y, count, mods);
  }
  void MouseDragged(ak::View&, ak::MouseButton b, float x, float y, int count,
                    uint32_t mods) override {
    Log("drag", b, x, y, count, mods);
  }
  void MouseMoved(ak::View&, float x, float y, uint32_t mods) override {
    std::ostringstream s;
    s << "move " << x << "," << y << " m" << mods;
    events.push_back(s.str());
  }
  void ScrollWheel(ak::View&, float dx, float dy, float x, float y, uint32_t mods) override {
    std::ostringstream s;
    s << "wheel " << dx << "," << dy << " at " << x << "," << y << " m" << mods;
    events.push_back(s.str());
  }
  void KeyDown(ak::View&, int code, const std::string& chars, uint32_t mods) override {
    std::ostringstream s;
    s << "key " << code << " '" << chars << "' m" << mods;
    events.push_back(s.str());
  }
  void Removed(ak::View& view) override {
    events.push_back("removed");
    if (onRemoved)
      onRemoved(view);
  }

private:
  // Writes one button event twice: as fields in mice and as text in events. A left press at 10,20
  // with count 2 and no modifiers becomes "down L 10,20 x2 m0". Any button other than kLeft is
  // written as R.
  void Log(const char* what, ak::MouseButton b, float x, float y, int count, uint32_t mods) {
    mice.push_back({what, b, x, y, count, mods});
    std::ostringstream s;
    s << what << (b == ak::MouseButton::kLeft ? " L " : " R ") << x << "," << y << " x" << count
      << " m" << mods;
    events.push_back(s.str());
  }
};

// Records how the text field ended and can close it the way the binding does.
class RecordingField : public ak::TextFieldDelegate {
public:
  std::vector<std::string> events;
  std::function<void()> close;
  // Text "1.5" is recorded as "end:1.5". The entry is added before close runs, so it exists even
  // if closing leads to further calls.
  void TextDidEndEditing(const std::string& text) override {
    events.push_back("end:" + text);
    if (close)
      close();
  }
  void TextDidCancel() override {
    events.push_back("cancel");
    if (close)
      close();
  }
};

} // namespace aktest
