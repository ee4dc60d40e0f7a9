// What the knobs and the faders share around their value: the strip that shows
// "<value> <unit>" while the pointer hovers, the rectangle the value entry opens in, and
// the Option-click reset and right-click (Command-click) entry.
//
// Threads: every operation here runs on the GUI thread.
#pragma once

#include "graphics/IControl.h"

class IValueTextControl : public IControl {
public:
  ~IValueTextControl() override = default;

  void OnMouseOver(int x, int y, IMouseMod* pMod) override;
  void OnMouseOut() override;

  bool IsMouseOver() const { return mMouseOver; }
  const IRECT* GetTextRECT() const { return &mTextRECT; }
  const IRECT* GetEntryRECT() const { return &mEntryRECT; }

protected:
  IValueTextControl(IPlugBase* plug, IRECT rect, int paramIdx);

  // Back to the default, pushed (nothing when the control has none).
  void ResetToDefault();
  // Option-click resets, right-click opens the value entry. False when the caller should
  // go on with its own mouse-down.
  bool HandleResetOrEntry(IMouseMod* pMod);
  // The wheel on the normalized value: 0.01 a notch, 0.001 with Shift, 0.05 with Control.
  void WheelNormalized(IMouseMod* pMod, int d);
  // The strip while hovered: the value in at most valueLen characters, with the unit when
  // withLabel. onlyWithValue skips a value that formats to nothing.
  void DrawHoverText(IGraphics* g, int valueLen, bool withLabel, bool roundAlways,
                     bool onlyWithValue);

  IRECT mTextRECT;
  IRECT mEntryRECT;
  IColor mTextBGColor;
  bool mMouseOver = false;
};
