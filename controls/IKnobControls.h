// The editor's rotary knobs: a film-strip bitmap turned by dragging, reset by Option-click
// or double-click, value entry on right-click (or Command-click) and on a double-click
// into the value strip, and a value strip along the bottom edge while hovered.
//
// Threads: every operation here runs on the GUI thread; values reach the plug-in only
// through SetDirty(true). SetValueFromPlug (inherited) may come from any thread.
#pragma once

#include "graphics/IControl.h"

// Common base of the two knobs; never instantiated by itself.
class IKnobControlExt : public IControl {
public:
  ~IKnobControlExt() override = default;

  int GetDirection() const { return mDirection; }
  double GetGearing() const { return mGearing; }

protected:
  // rect is one frame of the strip at the knob's position.
  IKnobControlExt(IPlugBase* plug, IRECT rect, int paramIdx, int direction, double gearing);

  // Control rectangle of a knob at (x, y): one frame of bitmap.
  static IRECT FrameRect(int x, int y, const IBitmap* bitmap);
  // Pixels of travel along the drag direction that span the control (at least 1, so a
  // bitmap that failed to load leaves the knob usable).
  int DragExtent() const;
  // Option-click and double-click outside the strip: back to the default, pushed.
  void ResetToDefault();
  // Mouse-down rules shared by both knobs. False when the caller should run its drag.
  bool HandleResetOrEntry(IMouseMod* pMod, IRECT* entryRect);
  // Double-click: value entry inside the strip, reset anywhere else.
  void HandleDoubleClick(int x, int y, const IRECT& strip, IRECT* entryRect);

  int mDirection = kVertical; // 0 vertical (up increases); otherwise horizontal (right)
  double mGearing = DEFAULT_GEARING;
};

// Continuous knob: dragging changes the normalized value in proportion to the movement.
class IKnobMultiControlText_New : public IKnobControlExt {
public:
  // bitmap, text and textBGColor are copied.
  IKnobMultiControlText_New(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                            IText* text, IColor* textBGColor, bool showParamLabel = true,
                            int direction = kVertical, double gearing = DEFAULT_GEARING);
  ~IKnobMultiControlText_New() override = default;

  // GUI thread.
  void OnMouseDown(int x, int y, IMouseMod* pMod) override;
  void OnMouseUp(int x, int y, IMouseMod* pMod) override;
  void OnMouseDrag(int x, int y, int dX, int dY, IMouseMod* pMod) override;
  void OnMouseDblClick(int x, int y, IMouseMod* pMod) override;
  void OnMouseWheel(int x, int y, IMouseMod* pMod, int d) override;
  void OnMouseOver(int x, int y, IMouseMod* pMod) override;
  void OnMouseOut() override;
  bool Draw(IGraphics* pGraphics) override;

  int CurrentFrame() const; // frame Draw shows for the current value (1-based)
  bool IsMouseOver() const { return mMouseOver; }
  const IRECT* GetTextRECT() const { return &mTextRECT; }
  const IRECT* GetEntryRECT() const { return &mEntryRECT; }

protected:
  IRECT mTextRECT;
  IRECT mImgRECT;
  IRECT mEntryRECT;
  IColor mTextBGColor;
  IBitmap mBitmap;
  bool mMouseOver = false;
  bool mShowParamLabel = true;
};

// Stepped knob: dragging and the wheel move the parameter's real value on a grid of
// mStep (mFineStep with Shift, mCoarseStep with Control). The value stands still until
// the accumulated travel carries it past the midpoint to the next grid value.
class IKnobMultiControlText_Stepped : public IKnobControlExt {
public:
  // dragRange: pixels of travel that count as one unit of accumulated travel; -1 for the
  // larger of the control's width and height.
  IKnobMultiControlText_Stepped(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                                IText* text, IColor* textBGColor, bool showParamLabel = true,
                                int direction = kVertical, int dragRange = -1,
                                double gearing = DEFAULT_GEARING, double step = 1.0,
                                double fineStep = 0.1, double coarseStep = 3.0);
  ~IKnobMultiControlText_Stepped() override = default;

  // GUI thread.
  void OnMouseDown(int x, int y, IMouseMod* pMod) override;
  void OnMouseUp(int x, int y, IMouseMod* pMod) override;
  void OnMouseDrag(int x, int y, int dX, int dY, IMouseMod* pMod) override;
  void OnMouseDblClick(int x, int y, IMouseMod* pMod) override;
  void OnMouseWheel(int x, int y, IMouseMod* pMod, int d) override;
  void OnMouseOver(int x, int y, IMouseMod* pMod) override;
  void OnMouseOut() override;
  bool Draw(IGraphics* pGraphics) override;

  int CurrentFrame() const;
  bool IsMouseOver() const { return mMouseOver; }
  double GetDragAccum() const { return mDragAccum; }
  const IRECT* GetTextRECT() const { return &mTextRECT; }
  const IRECT* GetEntryRECT() const { return &mEntryRECT; }

protected:
  IRECT mTextRECT;
  IRECT mImgRECT;
  IRECT mEntryRECT;
  IColor mTextBGColor;
  IBitmap mBitmap;
  bool mMouseOver = false;
  bool mShowParamLabel = true;
  double mDragAccum = 0.0;
  double mStep = 1.0;
  double mFineStep = 0.1;
  double mCoarseStep = 3.0;
  int mDragRange = -1;

private:
  double SnappedRealValue(double normalized, double step) const;
};
