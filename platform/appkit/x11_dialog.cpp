// Our own modal dialog, used for alerts and file panels when no desktop dialog tool is
// installed: a caption, a message, an optional one-line field and up to three buttons.
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>

#include "platform/appkit/x11_internal.h"

namespace ak::x11 {

namespace {

// Word-wraps utf8 to lines at most width pixels wide ('\n' breaks too).
std::vector<std::string> Wrap(LICE_CachedFont& font, const std::string& text, int width) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With <= an empty text still gives one empty line, and "a\n" gives "a" and an empty line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos)
      nl = text.size();
    const std::string para = text.substr(start, nl - start);
    std::string line;
    size_t i = 0;
    while (i < para.size()) {
      size_t sp = para.find(' ', i);
      if (sp == std::string::npos)
        sp = para.size();
      const std::string word = para.substr(i, sp - i);
      std::string candidate = line;
      if (!candidate.empty())
        candidate += ' ';
      candidate += word;
      // The test needs a non-empty line, so a word wider than the box gets a line of its own and
      // is not split.
      if (!line.empty() && TextWidth(font, candidate) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
      // Steps over one space. A second space in a row is an empty word, which adds a space to the
      // line; at the start of a paragraph it adds nothing.
      i = sp + 1;
    }
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// The constructor fixes the size and layout; Run then shows the window and feeds its events to
// Handle until something sets mResult. Each redraw paints the whole window from the fields.
class Dialog {
public:
  Dialog(Backend& b, const std::string& caption, const std::string& text,
         const std::vector<std::string>& buttons, bool withField, const std::string& fieldText)
      : mB(b), s(b.Scale()), mCaption(caption), mButtons(buttons),
        mFont(MakeFont("DejaVu Sans", 13 * s)), mBold(MakeFont("DejaVu Sans", 14 * s, true)) {
    // No filter function is given; the text is judged by validate when the first button is
    // pressed.
    if (withField)
      mField.emplace(fieldText, nullptr);
    mW = 440 * s;
    // Wrapping needs the font and width, and Layout needs the number of lines, hence this order.
    // At scale 1 the lines are at most 440 - 28 = 412 pixels wide.
    mLines = Wrap(*mFont, text, mW - 2 * kPad * s);
    Layout();
  }
  ~Dialog() {
    // mWindow is 0 if the window or connection has already gone, so nothing is destroyed twice.
    // The flush makes the window vanish now and not at some later request.
    if (mWindow)
      XDestroyWindow(mB.Dpy(), mWindow);
    XFlush(mB.Dpy());
  }

  int Run(std::string& fieldText, const std::function<std::string(const std::string&)>& validate) {
    const int sw = DisplayWidth(mB.Dpy(), mB.Screen());
    const int sh = DisplayHeight(mB.Dpy(), mB.Screen());
    // Centred across, with a third of the free height above: on a screen 1080 high, a dialog of
    // 180 starts at 300. A dialog larger than the screen starts at 0.
    mWindow = mB.MakeWindow(
        mB.Root(), std::max(0, (sw - mW) / 2), std::max(0, (sh - mH) / 3), mW, mH, false,
        ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | StructureNotifyMask);
    mB.SetTitle(mWindow, mCaption.empty() ? "Velomark" : mCaption);
    Atom del = mB.WmDeleteWindow();
    XSetWMProtocols(mB.Dpy(), mWindow, &del, 1);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = mW;
    hints.min_height = hints.max_height = mH;
    XSetWMNormalHints(mB.Dpy(), mWindow, &hints);
    XMapRaised(mB.Dpy(), mWindow);
    XFlush(mB.Dpy());
    while (mResult == kRunning) {
      // An event ends the wait early; the 50 ms limit has the loop look at the connection
      // regularly.
      mB.ModalStep(50, [&](XEvent& e) { return Handle(e, validate); });
      if (mB.ConnectionLost()) {
        // The window went with the connection, so the destructor must not touch it; the dialog
        // answers as if cancelled.
        mWindow = 0;
        mResult = CancelIndex();
      }
    }
    if (mField)
      fieldText = mField->Text();
    return mResult;
  }

private:
  static constexpr int kPad = 14;
  // Differs from button indexes and from the -1 that CancelIndex may give.
  static constexpr int kRunning = -2;

  // The answer for Escape, the close button and a lost window: the button labelled exactly
  // "Cancel", else the sole button, else -1. "Yes" and "No" alone therefore give -1.
  int CancelIndex() const {
    for (size_t i = 0; i < mButtons.size(); ++i)
      if (mButtons[i] == "Cancel")
        return int(i);
    return mButtons.size() == 1 ? 0 : -1;
  }

  void Layout() {
    const int pad = kPad * s;
    int y = pad + 20 * s; // the caption
    y += int(mLines.size()) * mFont->GetLineHeight() + 8 * s;
    if (mField) {
      mFieldY = y;
      y += 24 * s + 8 * s;
    }
    // Room for the message is kept even when there is none, so an error does not change the
    // window's fixed size.
    mMessageY = y;
    y += mFont->GetLineHeight() + 6 * s; // validation message line
    int x = mW - pad;
    mButtonRects.assign(mButtons.size(), {});
    // Placed from the right edge backwards, so they read left to right in the given order. At
    // scale 1 with two buttons 80 wide, the second spans 346 to 426 and the first 258 to 338.
    for (size_t i = mButtons.size(); i-- > 0;) {
      const int bw = std::max(80 * s, TextWidth(*mFont, mButtons[i]) + 24 * s);
      x -= bw;
      mButtonRects[i] = {x, y, x + bw, y + 26 * s};
      x -= 8 * s;
    }
    mH = y + 26 * s + pad;
  }

  void Draw() {
    const int pad = kPad * s;
    LICE_MemBitmap bm(mW, mH);
    auto fill = [&](int x, int y, int w, int h, LICE_pixel c) {
      LICE_FillRect(&bm, x, y, w, h, c, 1.0f, LICE_BLIT_MODE_COPY);
    };
    fill(0, 0, mW, mH, LICE_RGBA(236, 236, 236, 255));
    mBold->SetTextColor(LICE_RGBA(0, 0, 0, 255));
    LICE_RECT cap{pad, pad, mW - pad, pad + 20 * s};
    mBold->DrawText(&bm, mCaption.c_str(), -1, &cap, DT_LEFT | DT_VCENTER);
    mFont->SetTextColor(LICE_RGBA(0, 0, 0, 255));
    int y = pad + 20 * s;
    for (const std::string& line : mLines) {
      LICE_RECT r{pad, y, mW - pad, y + mFont->GetLineHeight()};
      mFont->DrawText(&bm, line.c_str(), -1, &r, DT_LEFT);
      y += mFont->GetLineHeight();
    }
    if (mField) {
      const int fh = 24 * s;
      // The border is a grey box with a white one inset by s painted over it; the buttons below
      // are made the same way.
      fill(pad, mFieldY, mW - 2 * pad, fh, LICE_RGBA(120, 120, 120, 255));
      fill(pad + s, mFieldY + s, mW - 2 * pad - 2 * s, fh - 2 * s, LICE_RGBA(255, 255, 255, 255));
      const std::string& text = mField->Text();
      const int room = mW - 2 * pad - 8 * s;
      const int caretX = TextWidth(*mFont, text.substr(0, mField->Caret()));
      // Shifts the text left once the caret passes the room. At scale 1 room is 404, so a caret at
      // 450 gives x0 = 18 - 46 = -28 and is drawn at 422, inside the right border at 425.
      const int x0 = pad + 4 * s - std::max(0, caretX - room);
      if (mField->HasSelection()) {
        const int sx = x0 + TextWidth(*mFont, text.substr(0, mField->SelectionStart()));
        const int ex = x0 + TextWidth(*mFont, text.substr(0, mField->SelectionEnd()));
        fill(sx, mFieldY + 3 * s, ex - sx, fh - 6 * s, LICE_RGBA(180, 213, 254, 255));
      } else {
        fill(x0 + caretX, mFieldY + 4 * s, s, fh - 8 * s, LICE_RGBA(0, 0, 0, 255));
      }
      LICE_RECT r{x0, mFieldY, mW - pad - s, mFieldY + fh};
      mFont->DrawText(&bm, text.c_str(), int(text.size()), &r, DT_LEFT | DT_VCENTER);
    }
    if (!mMessage.empty()) {
      mFont->SetTextColor(LICE_RGBA(180, 0, 0, 255));
      LICE_RECT r{pad, mMessageY, mW - pad, mMessageY + mFont->GetLineHeight()};
      mFont->DrawText(&bm, mMessage.c_str(), -1, &r, DT_LEFT);
    }
    for (size_t i = 0; i < mButtons.size(); ++i) {
      const LICE_RECT& b = mButtonRects[i];
      const bool isDefault = i == 0;
      fill(b.left, b.top, b.right - b.left, b.bottom - b.top,
           isDefault ? LICE_RGBA(52, 112, 208, 255) : LICE_RGBA(150, 150, 150, 255));
      fill(b.left + s, b.top + s, b.right - b.left - 2 * s, b.bottom - b.top - 2 * s,
           isDefault ? LICE_RGBA(86, 142, 230, 255) : LICE_RGBA(250, 250, 250, 255));
      mFont->SetTextColor(isDefault ? LICE_RGBA(255, 255, 255, 255) : LICE_RGBA(0, 0, 0, 255));
      LICE_RECT r = b;
      mFont->DrawText(&bm, mButtons[i].c_str(), -1, &r, DT_CENTER | DT_VCENTER);
    }
    mB.PutPixels(mWindow, bm.getBits(), mW, mH, bm.getRowSpan(), 0, 0);
  }

  int ButtonAt(int x, int y) const {
    for (size_t i = 0; i < mButtonRects.size(); ++i) {
      const LICE_RECT& b = mButtonRects[i];
      // Right and bottom edges are outside, matching the filled area.
      if (x >= b.left && x < b.right && y >= b.top && y < b.bottom)
        return int(i);
    }
    return -1;
  }

  void Press(int index, const std::function<std::string(const std::string&)>& validate) {
    // Just the first button is checked. A message keeps the dialog open and is drawn at once; an
    // empty one lets the result be set, which ends Run's loop.
    if (index == 0 && mField && validate) {
      mMessage = validate(mField->Text());
      if (!mMessage.empty()) {
        Draw();
        return;
      }
    }
    mResult = index;
  }

  bool Handle(XEvent& e, const std::function<std::string(const std::string&)>& v) {
    // False hands the event back to ModalStep, so views behind the dialog still get their
    // exposures. Events of this window are kept, as Dispatch knows no view for it.
    if (e.xany.window != mWindow)
      return false;
    switch (e.type) {
    case MapNotify:
      // Focus can be given to a viewable window alone, so this waits for MapNotify. The observer
      // is called after the first drawing.
      XSetInputFocus(mB.Dpy(), mWindow, RevertToParent, CurrentTime);
      Draw();
      if (mB.DialogObserver())
        mB.DialogObserver()(mWindow);
      break;
    case Expose:
      if (e.xexpose.count == 0)
        Draw();
      break;
    case ButtonPress:
      mPressed = ButtonAt(e.xbutton.x, e.xbutton.y);
      break;
    case ButtonRelease:
      // A button acts on release, and only over the one that was pressed, so sliding off it first
      // calls the press off.
      if (mPressed >= 0 && ButtonAt(e.xbutton.x, e.xbutton.y) == mPressed)
        Press(mPressed, v);
      mPressed = -1;
      break;
    case KeyPress: {
      XKeyEvent plain = e.xkey;
      plain.state &= ShiftMask | LockMask | mB.NumLockMask(); // the keypad types digits
      KeySym keysym = NoSymbol;
      char ignored[32];
      XLookupString(&plain, ignored, sizeof ignored, &keysym, nullptr);
      if (keysym == XK_Return || keysym == XK_KP_Enter) {
        Press(0, v);
      } else if (keysym == XK_Escape) {
        mResult = CancelIndex();
      } else if (mField && !IsModifierKey(keysym)) {
        int code = KeyCodeForKeysym(keysym);
        // These keys would apply or cancel the edit, which is the job of the dialog's buttons
        // here, so Tab does nothing.
        if (code == kKeyTab || code == kKeyReturn || code == kKeyEscape)
          break;
        // The modifiers come from the full state, not from plain, so Control combinations reach
        // the field as such.
        mField->Key(code, TextForKeysym(keysym), ModifiersFromState(e.xkey.state));
        // The old message was about text that may have changed since.
        mMessage.clear();
        Draw();
      }
      break;
    }
    case ClientMessage:
      if (Atom(e.xclient.data.l[0]) == mB.WmDeleteWindow())
        mResult = CancelIndex();
      break;
    case DestroyNotify:
      // Destroyed by another client: answer as if cancelled instead of waiting for ever.
      if (e.xdestroywindow.window == mWindow) {
        mWindow = 0;
        mResult = CancelIndex();
      }
      break;
    default:
      break;
    }
    return true;
  }

  Backend& mB;
  // Declared before the fonts because members are initialised in this order and the font sizes use
  // it.
  int s;
  std::string mCaption;
  std::vector<std::string> mButtons;
  std::unique_ptr<LICE_CachedFont> mFont, mBold;
  std::optional<TextEdit> mField;
  std::vector<std::string> mLines;
  std::vector<LICE_RECT> mButtonRects;
  std::string mMessage;
  int mW = 0, mH = 0, mFieldY = 0, mMessageY = 0;
  Window mWindow = 0;
  // The button under the last press, or -1 for none.
  int mPressed = -1;
  int mResult = kRunning;
};

} // namespace

// Blocks until answered and returns the button's index, or -1. fieldText is the field's starting
// text and receives the final one; validate may be empty, as it is for alerts.
int RunOwnDialog(Backend& backend, const std::string& caption, const std::string& text,
                 const std::vector<std::string>& buttons, bool withField, std::string& fieldText,
                 const std::function<std::string(const std::string&)>& validate) {
  if (buttons.empty())
    return -1;
  Dialog dialog(backend, caption, text, buttons, withField, fieldText);
  return dialog.Run(fieldText, validate);
}

} // namespace ak::x11
