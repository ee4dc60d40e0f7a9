// A linear fader: a handle bitmap sliding along a vertical track, value 1 at the top and 0
// at the bottom, with a hover value strip at the bottom that the handle covers where the
// two overlap.
//
// Threads: every operation here runs on the GUI thread; values reach the plug-in only
// through SetDirty(true). SetValueFromPlug (inherited) may come from any thread.
#pragma once

#include "controls/IValueTextControl.h"

// Track geometry and the handle. Only IFaderControlText is instantiated. Only vertical
// faders are built; a direction other than 0 is stored and treated as vertical.
class IFaderControl_New : public IValueTextControl {
public:
  ~IFaderControl_New() override = default;

  // ---- appended virtual operations, in slot order (GUI thread) ----
  // True when (x, y) lies inside the handle's current rectangle.
  virtual bool IsHandleHit(int x, int y);
  // Puts the handle's centre at the pointer and pushes the value.
  virtual void SnapToMouse(int x, int y);

  // Handle rectangle for the current value: top at the control's top for value 1, at
  // top + mLen - handle height for value 0.
  IRECT GetHandleRECT() const;
  int GetLength() const { return mLen; }
  int GetHandleHeadroom() const { return mHandleHeadroom; }

protected:
  IFaderControl_New(IPlugBase* plug, int len, int paramIdx, IBitmap* bitmap, int direction);

  // Travel of the handle in pixels (at least 1, so a bitmap that failed to load or a
  // handle longer than the track still leaves the fader usable).
  int Travel() const;

  int mLen = 0;
  int mHandleHeadroom = 0;
  IBitmap mBitmap;
  int mDirection = kVertical;
};

// The fader the editor builds: value text and all the mouse behaviour.
class IFaderControlText : public IFaderControl_New {
public:
  // The rectangle is (x, y, x + handle width, y + len + 11); bitmap and text are copied,
  // and the text is drawn one point smaller than given.
  IFaderControlText(IPlugBase* plug, int x, int y, int len, int paramIdx, IBitmap* bitmap,
                    IText* text, IColor textBGColor, int direction = kVertical);
  ~IFaderControlText() override = default;

  // GUI thread.
  void OnMouseDown(int x, int y, IMouseMod* pMod) override;
  void OnMouseUp(int x, int y, IMouseMod* pMod) override;
  void OnMouseDrag(int x, int y, int dX, int dY, IMouseMod* pMod) override;
  void OnMouseDblClick(int x, int y, IMouseMod* pMod) override;
  void OnMouseWheel(int x, int y, IMouseMod* pMod, int d) override;
  bool Draw(IGraphics* pGraphics) override;
  bool IsHit(int x, int y) override;
  bool IsHandleHit(int x, int y) override;
  void SnapToMouse(int x, int y) override;
};
