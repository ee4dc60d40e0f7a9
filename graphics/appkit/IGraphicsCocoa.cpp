/*
 * Connects the editor core to a native view. Pointer, wheel and key events arrive in view
 * coordinates, are converted to editor coordinates and modifiers, and are passed to the core. The
 * timer only marks areas as dirty; painting happens when the view calls back with a rectangle.
 * Popup menus are mirrored into native menus for the length of one call, and a value entry runs in
 * a native text field whose result goes to the control or parameter remembered when it opened. The
 * core pointer is cleared once the view is removed, so event handlers check it first.
 */
#include "graphics/appkit/IGraphicsCocoa.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/IParam.h"
#include "graphics/IControl.h"
#include "graphics/IPopupMenu.h"
#include "graphics/appkit/IGraphicsMac.h"
#include "platform/appkit/text_edit.h"

namespace {

// Channels are plain ints, so they are clamped before narrowing: 300 becomes 255, where a bare
// cast to uint8_t would give 44.
ak::Color ToLayerColor(const IColor& c) {
  auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
  return ak::Color{clamp(c.R), clamp(c.G), clamp(c.B), clamp(c.A)};
}

} // namespace

// ---- coordinates ---------------------------------------------------------------------------

IRECT ToEditorRect(float x, float y, float w, float h, int H) {
  // The view's y grows upwards, so the top edge comes from the rectangle's far side. Origin and
  // size are truncated separately: with H = 200, (10.7, 20.9, 30.5, 40.2) becomes L 10, T 140, R
  // 40, B 180.
  const int tx = int(std::trunc(x)), ty = int(std::trunc(y));
  const int tw = int(std::trunc(w)), th = int(std::trunc(h));
  return IRECT(tx, H - ty - th, tx + tw, H - ty);
}

// Flips y and applies a fixed offset to each axis. With H = 200, (50.6, 30.2) gives x = 48, y =
// 167. Nothing is clamped, so a point at the left edge gives a negative x.
void ToEditorPoint(float px, float py, int H, int* x, int* y) {
  *x = int(std::trunc(px)) - 2;
  *y = H - 3 - int(std::trunc(py));
}

// Moves and wheel events use this too, so L is true there even with no button held.
IMouseMod LeftButtonMod(uint32_t mods) {
  return IMouseMod(true, (mods & ak::kModCommand) != 0, (mods & ak::kModShift) != 0,
                   (mods & ak::kModControl) != 0, (mods & ak::kModOption) != 0);
}

IMouseMod RightButtonMod(uint32_t mods) {
  return IMouseMod(false, true, (mods & ak::kModShift) != 0, (mods & ak::kModControl) != 0,
                   (mods & ak::kModOption) != 0);
}

// Returns -1 for a key the editor does not take. KEY_SPACE is 0, so callers must test for >= 0,
// not for non-zero.
int EditorKeyFor(int keyCode, const std::string& characters) {
  // Arrows and space by their key; the layer sends arrows without text.
  switch (keyCode) {
  case ak::kKeyUpArrow:
    return KEY_UPARROW;
  case ak::kKeyDownArrow:
    return KEY_DOWNARROW;
  case ak::kKeyLeftArrow:
    return KEY_LEFTARROW;
  case ak::kKeyRightArrow:
    return KEY_RIGHTARROW;
  case ak::kKeySpace:
    return KEY_SPACE;
  default:
    break;
  }
  // Only a single one-byte character can match; an accented letter takes several bytes in UTF-8
  // and is refused here.
  const std::vector<std::string> chars = ak::SplitCodePoints(characters);
  if (chars.size() != 1 || chars[0].size() != 1)
    return -1;
  const char c = chars[0][0];
  // The offsets rely on digits and letters being consecutive in EIGraphicsKey. Both cases give the
  // same key: 'c' and 'C' are KEY_ALPHA_A + 2, which is KEY_ALPHA_C.
  if (c >= '0' && c <= '9')
    return KEY_DIGIT_0 + (c - '0');
  if (c >= 'A' && c <= 'Z')
    return KEY_ALPHA_A + (c - 'A');
  if (c >= 'a' && c <= 'z')
    return KEY_ALPHA_A + (c - 'a');
  return -1;
}

// ---- formatter -----------------------------------------------------------------------------

void CocoaFormatter_vVelomark_aax::SetAcceptableCharacterSet(const char* characters) {
  // Null removes the filter altogether, so any character passes.
  if (characters)
    filterCharacterSet = ak::SplitCodePoints(characters);
  else
    filterCharacterSet.reset();
}

// Judges the whole text as it would stand after the edit, not just the typed character. A limit of
// 0 means no limit.
bool CocoaFormatter_vVelomark_aax::IsPartialStringValid(const std::string& proposed) const {
  const std::vector<std::string> cps = ak::SplitCodePoints(proposed);
  if (filterCharacterSet)
    for (const std::string& c : cps)
      if (std::find(filterCharacterSet->begin(), filterCharacterSet->end(), c) ==
          filterCharacterSet->end())
        return false;
  // Length counts code points, not bytes, so a multi-byte character uses up one place.
  if (maxLength != 0 && cps.size() > size_t(maxLength))
    return false;
  // atoll stops at the first character that is not part of an integer, so "12.9" is compared as
  // 12.
  if (maxValue != 0 && std::atoll(proposed.c_str()) > maxValue)
    return false;
  return true;
}

// Picks the characters by parameter type; length comes from the control's text entry length.
CocoaFormatter_vVelomark_aax CocoaFormatter_vVelomark_aax::ForParam(const IParam& param,
                                                                    int length) {
  CocoaFormatter_vVelomark_aax f;
  switch (param.ParamType()) {
  case IParam::kParamTypeDouble:
    f.SetAcceptableCharacterSet(kContinuousCharacters);
    break;
  case IParam::kParamTypeBool:
  case IParam::kParamTypeInt:
  case IParam::kParamTypeEnum:
    f.SetAcceptableCharacterSet(kSteppedCharacters);
    break;
  default:
    f.SetAcceptableCharacterSet("");
    break;
  }
  f.SetMaximumLength(length);
  // Turns the value check off, so the parameter's range plays no part while the user types.
  f.SetMaximumValue(0);
  return f;
}

// ---- menus ---------------------------------------------------------------------------------

std::string IGraphicsNSMenu_vVelomark_aax::ItemTitle(int prefix, int i, const char* text) {
  // Numbers start at 1: index 0 with prefix 2 gives "01: ", index 11 with prefix 3 gives "012: ".
  // Other prefix values add no number. Separators take up a number as well, because i is the
  // position in the menu.
  char number[16] = "";
  if (prefix == 1)
    std::snprintf(number, sizeof number, "%1d: ", i + 1);
  else if (prefix == 2)
    std::snprintf(number, sizeof number, "%02d: ", i + 1);
  else if (prefix == 3)
    std::snprintf(number, sizeof number, "%03d: ", i + 1);
  return std::string(number) + (text ? text : "");
}

// Builds the top level. Its mNested owns the nested levels of the whole tree in one flat list, and
// the map starts with this menu so that a submenu leading back to it finds it.
IGraphicsNSMenu_vVelomark_aax::IGraphicsNSMenu_vVelomark_aax(
    IPopupMenu* menu, IGraphicsMenuRcvr_vVelomark_aax* receiver)
    : mIPopupMenu(menu), mReceiver(receiver) {
  // Lets a native menu be traced back to its model, so this object must stay at the same address
  // while the native menu is in use.
  mMenu.userData = this;
  Built built{{menu, this}};
  Build(built, mNested);
}

IGraphicsNSMenu_vVelomark_aax::IGraphicsNSMenu_vVelomark_aax(
    IPopupMenu* menu, IGraphicsMenuRcvr_vVelomark_aax* receiver, Built& built,
    std::vector<std::unique_ptr<IGraphicsNSMenu_vVelomark_aax>>& owner)
    : mIPopupMenu(menu), mReceiver(receiver) {
  mMenu.userData = this;
  built[menu] = this; // before the items, so a menu that reaches itself finds this level
  Build(built, owner);
}

void IGraphicsNSMenu_vVelomark_aax::Build(
    Built& built, std::vector<std::unique_ptr<IGraphicsNSMenu_vVelomark_aax>>& owner) {
  if (!mIPopupMenu)
    return;
  const int prefix = mIPopupMenu->GetPrefix();
  for (int i = 0; i < mIPopupMenu->GetNItems(); ++i) {
    const IPopupMenuItem* item = mIPopupMenu->GetItem(i);
    ak::MenuItem native;
    native.title = ItemTitle(prefix, i, item->GetText());
    // A submenu takes precedence: separator, title, check and enabled flags are read only for
    // items without one.
    if (IPopupMenu* sub = item->GetSubmenu()) {
      IGraphicsNSMenu_vVelomark_aax* nested;
      // A submenu reached twice shares one native level, which also ends the recursion on cycles.
      if (auto found = built.find(sub); found != built.end()) {
        nested = found->second;
      } else {
        // Not make_unique: the constructor is private.
        owner.push_back(std::unique_ptr<IGraphicsNSMenu_vVelomark_aax>(
            new IGraphicsNSMenu_vVelomark_aax(sub, mReceiver, built, owner)));
        nested = built[sub];
      }
      // This address stays valid as the owner list grows, because the list holds pointers and the
      // levels themselves do not move.
      native.submenu = &nested->mMenu;
    } else if (item->GetIsSeparator()) {
      native.separator = true;
    } else {
      native.indent = item->GetIsTitle() ? 1 : 0;
      native.checked = item->GetChecked();
      native.disabled = !item->GetEnabled();
    }
    // One native item is added per model item, separators included, so a native index is also the
    // index in the IPopupMenu.
    mMenu.items.push_back(std::move(native));
  }
}

// userData is untyped, so this accepts only menus built by this class, or ones with null userData.
IPopupMenu* IGraphicsNSMenu_vVelomark_aax::AssociatedIPopupMenuOf(const ak::Menu* menu) {
  if (!menu || !menu->userData)
    return nullptr;
  return static_cast<const IGraphicsNSMenu_vVelomark_aax*>(menu->userData)->mIPopupMenu;
}

// ---- the editor view -------------------------------------------------------------------------

IGraphicsCocoa_vVelomark_aax::IGraphicsCocoa_vVelomark_aax(IGraphicsMac* graphics, void* parent)
    : mGraphics(graphics) {
  mView = ak::Current().CreateView(parent, graphics->Width(), graphics->Height(), this);
  if (mView)
    StartTimer(graphics->FPS());
}

IGraphicsCocoa_vVelomark_aax::~IGraphicsCocoa_vVelomark_aax() {
  // The timer callback captures this, so it is stopped before the view goes.
  KillTimer();
  if (mView) {
    // Destroy closes an open field without telling us.
    mView->Destroy();
    mView = nullptr;
  }
}

// Overwrites mTimer, so a running timer must be killed first, as UpdateFPS does. 25 fps gives an
// interval of 0.04 s; zero or less starts no timer.
void IGraphicsCocoa_vVelomark_aax::StartTimer(int fps) {
  if (fps > 0)
    mTimer = ak::Current().StartTimer(mView, 1.0 / fps, [this] { OnTimer(); });
}

void IGraphicsCocoa_vVelomark_aax::KillTimer() {
  if (mTimer) {
    ak::Current().StopTimer(mTimer);
    // Zero marks the timer as stopped, so a second call does nothing.
    mTimer = 0;
  }
}

void IGraphicsCocoa_vVelomark_aax::UpdateFPS(int fps) {
  KillTimer();
  StartTimer(fps);
}

void IGraphicsCocoa_vVelomark_aax::OnTimer() {
  if (!mGraphics || !mView)
    return;
  IRECT area;
  if (mGraphics->TimerTick(&area)) {
    const ak::Rect r = ToViewRect(area, mGraphics->Height());
    mView->SetNeedsDisplayInRect(r.x, r.y, r.w, r.h);
  }
}

void IGraphicsCocoa_vVelomark_aax::DrawRect(ak::View&, float x, float y, float w, float h) {
  if (!mGraphics)
    return;
  IRECT r = ToEditorRect(x, y, w, h, mGraphics->Height());
  mGraphics->Draw(&r);
}

// Needs a non-null mGraphics. The stored position also serves key events, which carry none of
// their own.
void IGraphicsCocoa_vVelomark_aax::Track(float px, float py) {
  ToEditorPoint(px, py, mGraphics->Height(), &mPrevX, &mPrevY);
}

void IGraphicsCocoa_vVelomark_aax::GetMouseXY(int* x, int* y) const {
  *x = mPrevX;
  *y = mPrevY;
}

void IGraphicsCocoa_vVelomark_aax::MouseDown(ak::View&, ak::MouseButton button, float x, float y,
                                             int clickCount, uint32_t mods) {
  if (!mGraphics)
    return;
  Track(x, y);
  if (button == ak::MouseButton::kRight) {
    // A right double click is not told apart.
    IMouseMod mod = RightButtonMod(mods);
    mGraphics->OnMouseDown(mPrevX, mPrevY, &mod);
    return;
  }
  IMouseMod mod = LeftButtonMod(mods);
  // A third quick click has count 3 and is passed on as a double click too.
  if (clickCount < 2)
    mGraphics->OnMouseDown(mPrevX, mPrevY, &mod);
  else
    mGraphics->OnMouseDblClick(mPrevX, mPrevY, &mod);
}

void IGraphicsCocoa_vVelomark_aax::MouseUp(ak::View&, ak::MouseButton button, float x, float y, int,
                                           uint32_t mods) {
  if (!mGraphics)
    return;
  Track(x, y);
  IMouseMod mod = button == ak::MouseButton::kRight ? RightButtonMod(mods) : LeftButtonMod(mods);
  mGraphics->OnMouseUp(mPrevX, mPrevY, &mod);
}

void IGraphicsCocoa_vVelomark_aax::MouseDragged(ak::View&, ak::MouseButton button, float x, float y,
                                                int, uint32_t mods) {
  // While a field is open, drags are dropped before Track, so the stored position does not change
  // either.
  if (!mGraphics || TextEntryOpen())
    return;
  Track(x, y);
  IMouseMod mod = button == ak::MouseButton::kRight ? RightButtonMod(mods) : LeftButtonMod(mods);
  mGraphics->OnMouseDrag(mPrevX, mPrevY, &mod);
}

void IGraphicsCocoa_vVelomark_aax::MouseMoved(ak::View&, float x, float y, uint32_t mods) {
  if (!mGraphics)
    return;
  Track(x, y);
  IMouseMod mod = LeftButtonMod(mods);
  mGraphics->OnMouseOver(mPrevX, mPrevY, &mod);
}

void IGraphicsCocoa_vVelomark_aax::ScrollWheel(ak::View&, float dx, float dy, float x, float y,
                                               uint32_t mods) {
  if (!mGraphics)
    return;
  // The wheel closes an open field without applying what was typed.
  if (TextEntryOpen())
    EndUserInput();
  Track(x, y);
  // Whole steps only, with vertical first: dy = 0.6 and dx = -2.3 give d = -2. If both truncate to
  // 0 the core gets no wheel call, though the field has been closed and the position updated.
  int d = int(std::trunc(dy));
  if (d == 0)
    d = int(std::trunc(dx));
  IMouseMod mod = LeftButtonMod(mods);
  if (d != 0)
    mGraphics->OnMouseWheel(mPrevX, mPrevY, &mod, d);
}

void IGraphicsCocoa_vVelomark_aax::KeyDown(ak::View&, int keyCode, const std::string& characters,
                                           uint32_t) {
  if (!mGraphics)
    return;
  const int key = EditorKeyFor(keyCode, characters);
  // Keys the editor does not take have no next responder on this layer: they end here.
  if (key >= 0)
    mGraphics->OnKeyDown(mPrevX, mPrevY, key);
}

void IGraphicsCocoa_vVelomark_aax::Removed(ak::View&) {
  // Closes the field while mView is still set.
  EndUserInput();
  if (IGraphicsMac* graphics = mGraphics) {
    // Cleared before the call, so an event arriving during teardown finds no core. The local copy
    // is needed for the call itself, and no member may be touched after it.
    mGraphics = nullptr;
    graphics->ViewWasRemoved(this); // deletes this object
  }
}

// ---- menus ---------------------------------------------------------------------------------

IPopupMenu* IGraphicsCocoa_vVelomark_aax::CreateIPopupMenu(IPopupMenu* menu, const ak::Rect& rect) {
  // Returns the menu that holds the chosen item, which may be a submenu, or null when nothing was
  // chosen. Picking the third item of a submenu returns that submenu with its chosen index set to
  // 2.
  if (!menu || !mView)
    return nullptr;
  IGraphicsMenuRcvr_vVelomark_aax receiver(rect);
  IGraphicsNSMenu_vVelomark_aax nsMenu(menu, &receiver);
  // Just below the area's bottom-left corner. Only locals are used from here on: the
  // menu's event loop may take this view away.
  const std::optional<ak::MenuChoice> choice =
      ak::Current().RunPopupMenu(mView, nsMenu.NativeMenu(), rect.x, rect.y - 4.0f);
  if (choice)
    receiver.OnMenuSelection(*choice);
  const std::optional<ak::MenuChoice>& item = receiver.MenuItem();
  if (!item)
    return nullptr;
  IPopupMenu* chosen = IGraphicsNSMenu_vVelomark_aax::AssociatedIPopupMenuOf(item->menu);
  if (item->index < 0 || !chosen)
    return nullptr;
  chosen->SetChosenItemIdx(item->index);
  return chosen;
}

// ---- value entry -----------------------------------------------------------------------------

bool IGraphicsCocoa_vVelomark_aax::TextEntryOpen() const {
  return mView && ak::Current().TextFieldIsOpen(mView);
}

void IGraphicsCocoa_vVelomark_aax::CreateTextEntry(IControl* control, IParam* param,
                                                   const IText* text, const char* str,
                                                   const ak::Rect& rect) {
  // One field at a time: a request made while another is open is ignored.
  if (!control || !mView || TextEntryOpen())
    return;
  const IText style = text ? *text : IText();
  ak::TextFieldSpec spec;
  spec.rect = rect;
  spec.text = str ? str : "";
  spec.fontFace = style.mFont;
  // The field's font is slightly smaller than the control's text: size 12 gives int(10.8) = 10.
  spec.fontSize = int(0.9 * style.mSize);
  spec.align = style.mAlign == kAlignFar      ? ak::TextAlign::kRight
               : style.mAlign == kAlignCenter ? ak::TextAlign::kCenter
                                              : ak::TextAlign::kLeft;
  spec.foreground = ToLayerColor(style.mTextEntryFGColor);
  spec.background = ToLayerColor(style.mTextEntryBGColor);
  if (param) {
    const CocoaFormatter_vVelomark_aax formatter =
        CocoaFormatter_vVelomark_aax::ForParam(*param, control->GetTextEntryLength());
    // The formatter is captured by value because the filter is still called after this function
    // has returned.
    spec.filter = [formatter](const std::string& proposed) {
      return formatter.IsPartialStringValid(proposed);
    };
  }
  // The targets are remembered only if the field really opened. Neither is owned, so both must
  // outlive the entry.
  if (ak::Current().OpenTextField(mView, spec, this)) {
    mEdControl = control;
    mEdParam = param;
  }
}

void IGraphicsCocoa_vVelomark_aax::TextDidEndEditing(const std::string& text) {
  IControl* control = mEdControl;
  IParam* param = mEdParam;
  // The text is applied before EndUserInput, which clears the targets. With a parameter it goes
  // through the core; without one the control gets the raw text.
  if (mGraphics && control) {
    if (param)
      mGraphics->SetFromStringAfterPrompt(control, param, text.c_str());
    else
      control->TextFromTextEntry(text.c_str());
  }
  EndUserInput();
  if (mView)
    mView->SetNeedsDisplayInRect(0, 0, float(mView->Width()), float(mView->Height()));
}

void IGraphicsCocoa_vVelomark_aax::TextDidCancel() {
  // Closes without passing any text on.
  EndUserInput();
  if (mView)
    mView->SetNeedsDisplayInRect(0, 0, float(mView->Width()), float(mView->Height()));
}

void IGraphicsCocoa_vVelomark_aax::EndUserInput() {
  if (mView)
    ak::Current().CloseTextField(mView);
  // With no control remembered, a later end-of-editing call applies nothing.
  mEdControl = nullptr;
  mEdParam = nullptr;
}

const char* IGraphicsCocoa_vVelomark_aax::ToolTipText() const {
  if (!mGraphics)
    return "";
  // The lookup may find no control under the pointer; the tooltip is then empty.
  IControl* c = mGraphics->GetControl(mGraphics->GetMouseOver());
  return c ? c->GetTooltip() : "";
}

// ---- legacy child window -----------------------------------------------------------------------

CustomCocoaWindow_vVelomark_aax::CustomCocoaWindow_vVelomark_aax(void* hostWindow, int w, int h) {
  mWindow = ak::Current().CreateView(hostWindow, w, h, this);
}

CustomCocoaWindow_vVelomark_aax::~CustomCocoaWindow_vVelomark_aax() {
  // Null when the view could not be created.
  if (mWindow)
    mWindow->Destroy();
}
