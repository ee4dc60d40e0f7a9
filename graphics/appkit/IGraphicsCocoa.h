// The binding's window-system objects, written on the platform/appkit layer: the editor
// view (timer, event translation, value-entry field), the native menus built from an
// IPopupMenu, the menu receiver, the value-entry formatter and the legacy child window.
// Also the coordinate rules between the editor (origin top-left, y down) and the view
// (origin bottom-left, y up).
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/IGraphicsStructs.h"
#include "platform/appkit/appkit.h"

class IControl;
class IGraphicsMac;
class IParam;
class IPopupMenu;

// ---- coordinates (H: the editor's height) ------------------------------------------------

// Editor rectangle to view rectangle; used for redraws, menus, text fields and tool-tips.
inline ak::Rect ToViewRect(const IRECT& r, int H) {
  return ak::Rect{float(r.L), float(H - 1 - r.B), float(r.R - r.L + 1), float(r.B + 1 - r.T)};
}
// View rectangle to editor rectangle, each term truncated on its own; used for drawing.
IRECT ToEditorRect(float x, float y, float w, float h, int H);
// Event location to editor point: (trunc(px) - 2, H - 3 - trunc(py)).
void ToEditorPoint(float px, float py, int H, int* x, int* y);
// Layer modifiers of a left- or right-button event.
IMouseMod LeftButtonMod(uint32_t mods);
IMouseMod RightButtonMod(uint32_t mods);
// The editor key code of a key event, or -1 for keys the editor does not take.
int EditorKeyFor(int keyCode, const std::string& characters);

// ---- value-entry formatter ---------------------------------------------------------------

// Judges every edit of the value-entry field. With a character set, each character must
// be in it; a maximum length other than 0 limits the characters; a maximum value other
// than 0 limits the text's integer value.
class CocoaFormatter_vVelomark_aax {
public:
  static constexpr const char* kContinuousCharacters = "0123456789.-+kK";
  static constexpr const char* kSteppedCharacters = "0123456789-+";

  // Null removes the set (every character passes); "" refuses every character.
  void SetAcceptableCharacterSet(const char* characters);
  void SetMaximumLength(int length) { maxLength = length; }
  void SetMaximumValue(int value) { maxValue = value; }

  bool IsPartialStringValid(const std::string& proposed) const;
  // The formatter of a parameter's entry field, by parameter type.
  static CocoaFormatter_vVelomark_aax ForParam(const IParam& param, int length);

private:
  std::optional<std::vector<std::string>> filterCharacterSet; // code points, UTF-8
  int maxLength = 0;
  int maxValue = 0;
};

// ---- popup menus -------------------------------------------------------------------------

// Target of the menu items' action: remembers the chosen item.
class IGraphicsMenuRcvr_vVelomark_aax {
public:
  explicit IGraphicsMenuRcvr_vVelomark_aax(const ak::Rect& frame) : mFrame(frame) {}
  void OnMenuSelection(const ak::MenuChoice& item) { nsMenuItem = item; }
  // The chosen item, or nothing.
  const std::optional<ak::MenuChoice>& MenuItem() const { return nsMenuItem; }
  const ak::Rect& Frame() const { return mFrame; }

private:
  ak::Rect mFrame;
  std::optional<ak::MenuChoice> nsMenuItem;
};

// One level of a popup menu, built from an IPopupMenu: numbering prefixes, submenus,
// separators, headings indented, check marks and disabled items. Nested menus are built
// once per IPopupMenu, so a menu that reaches itself again shares its level.
class IGraphicsNSMenu_vVelomark_aax {
public:
  IGraphicsNSMenu_vVelomark_aax(IPopupMenu* menu, IGraphicsMenuRcvr_vVelomark_aax* receiver);
  IGraphicsNSMenu_vVelomark_aax(const IGraphicsNSMenu_vVelomark_aax&) = delete;
  IGraphicsNSMenu_vVelomark_aax& operator=(const IGraphicsNSMenu_vVelomark_aax&) = delete;

  IPopupMenu* AssociatedIPopupMenu() const { return mIPopupMenu; }
  const ak::Menu& NativeMenu() const { return mMenu; }
  IGraphicsMenuRcvr_vVelomark_aax* Receiver() const { return mReceiver; }
  // The IPopupMenu a native menu of this tree was built from, or null.
  static IPopupMenu* AssociatedIPopupMenuOf(const ak::Menu* menu);
  // Item text with the numbering prefix of style 1, 2 or 3 for item i (0-based).
  static std::string ItemTitle(int prefix, int i, const char* text);

private:
  using Built = std::map<IPopupMenu*, IGraphicsNSMenu_vVelomark_aax*>;
  IGraphicsNSMenu_vVelomark_aax(IPopupMenu* menu, IGraphicsMenuRcvr_vVelomark_aax* receiver,
                                Built& built,
                                std::vector<std::unique_ptr<IGraphicsNSMenu_vVelomark_aax>>& owner);
  void Build(Built& built, std::vector<std::unique_ptr<IGraphicsNSMenu_vVelomark_aax>>& owner);

  IPopupMenu* mIPopupMenu;
  IGraphicsMenuRcvr_vVelomark_aax* mReceiver;
  ak::Menu mMenu;
  std::vector<std::unique_ptr<IGraphicsNSMenu_vVelomark_aax>> mNested; // top level owns all
};

// ---- the editor view ---------------------------------------------------------------------

class IGraphicsCocoa_vVelomark_aax final : public ak::ViewDelegate, public ak::TextFieldDelegate {
public:
  // Creates the layer view of the editor's size inside parent and starts the redraw
  // timer at the editor's rate. Check View() afterwards: null when none could be made.
  IGraphicsCocoa_vVelomark_aax(IGraphicsMac* graphics, void* parent);
  ~IGraphicsCocoa_vVelomark_aax() override; // ends an open field, destroys the view

  ak::View* View() const { return mView; }
  IGraphicsMac* Graphics() const { return mGraphics; }
  // The editor forgets the view (the view then ignores events).
  void DetachGraphics() { mGraphics = nullptr; }

  void KillTimer();
  void UpdateFPS(int fps);
  // Closes the value-entry field without applying it; forgets control and parameter.
  void EndUserInput();
  bool TextEntryOpen() const;
  // Last pointer position seen, in editor coordinates.
  void GetMouseXY(int* x, int* y) const;
  // Runs the menu below the view rectangle; the IPopupMenu holding the chosen item with
  // its index set, or null.
  IPopupMenu* CreateIPopupMenu(IPopupMenu* menu, const ak::Rect& rect);
  void CreateTextEntry(IControl* control, IParam* param, const IText* text, const char* str,
                       const ak::Rect& rect);
  void RemoveToolTips() { mToolTips.clear(); }
  void RegisterToolTip(const ak::Rect& rect) { mToolTips.push_back(rect); }
  const std::vector<ak::Rect>& ToolTipAreas() const { return mToolTips; }
  // The tool-tip of the control under the pointer, or "".
  const char* ToolTipText() const;

  // ---- ak::ViewDelegate ----
  void DrawRect(ak::View& view, float x, float y, float w, float h) override;
  void MouseDown(ak::View& view, ak::MouseButton button, float x, float y, int clickCount,
                 uint32_t mods) override;
  void MouseUp(ak::View& view, ak::MouseButton button, float x, float y, int clickCount,
               uint32_t mods) override;
  void MouseDragged(ak::View& view, ak::MouseButton button, float x, float y, int clickCount,
                    uint32_t mods) override;
  void MouseMoved(ak::View& view, float x, float y, uint32_t mods) override;
  void ScrollWheel(ak::View& view, float dx, float dy, float x, float y, uint32_t mods) override;
  void KeyDown(ak::View& view, int keyCode, const std::string& characters, uint32_t mods) override;
  void Removed(ak::View& view) override;

  // ---- ak::TextFieldDelegate ----
  void TextDidEndEditing(const std::string& text) override;
  void TextDidCancel() override;

private:
  void OnTimer();
  void StartTimer(int fps);
  void Track(float px, float py); // stores the editor point in mPrevX, mPrevY

  IGraphicsMac* mGraphics;
  ak::View* mView = nullptr;
  ak::TimerId mTimer = 0;
  IControl* mEdControl = nullptr;
  IParam* mEdParam = nullptr;
  int mPrevX = 0, mPrevY = 0;
  std::vector<ak::Rect> mToolTips;
};

// ---- legacy child window -----------------------------------------------------------------

// A borderless child window of the editor's size inside the host's window, holding the
// editor view. It draws nothing of its own.
class CustomCocoaWindow_vVelomark_aax final : public ak::HostViewDelegate {
public:
  CustomCocoaWindow_vVelomark_aax(void* hostWindow, int w, int h);
  ~CustomCocoaWindow_vVelomark_aax() override;
  bool canBecomeKeyWindow() const { return true; }
  ak::View* Window() const { return mWindow; }

private:
  ak::View* mWindow = nullptr;
};
