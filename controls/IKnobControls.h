// The editor's rotary knobs: a film-strip bitmap turned by dragging, reset by Option-click
// or double-click, value entry on right-click (or Command-click) and on a double-click
// into the value strip, and a value strip along the bottom edge while hovered.
//
// Threads: every operation here runs on the GUI thread; values reach the plug-in only
// through SetDirty(true). SetValueFromPlug (inherited) may come from any thread.
#pragma once

#include "controls/IValueTextControl.h"

// Common base of the two knobs (the film strip, its frame, drawing, the double-click);
// never instantiated by itself.
class IKnobControlExt : public IValueTextControl {
public:
  ~IKnobControlExt() override = default;

  void OnMouseUp(int x, int y, IMouseMod* pMod) override;
  void OnMouseDblClick(int x, int y, IMouseMod* pMod) override;
  bool Draw(IGraphics* pGraphics) override;

  int GetDirection() const { return mDirection; }
  double GetGearing() const { return mGearing; }
  int CurrentFrame() const; // frame Draw shows for the current value (1-based)

protected:
  // The control is one frame of the strip at (x, y); bitmap, text and textBGColor are
  // copied.
  IKnobControlExt(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap, IText* text,
                  IColor* textBGColor, bool showParamLabel, int direction, double gearing);

  // Pixels of travel along the drag direction that span the control (at least 1, so a
  // bitmap that failed to load leaves the knob usable).
  int DragExtent() const;

  int mDirection = kVertical; // 0 vertical (up increases); otherwise horizontal (right)
  double mGearing = DEFAULT_GEARING;
  IRECT mImgRECT;
  IBitmap mBitmap;
  bool mShowParamLabel = true;
};

// Continuous knob: dragging changes the normalized value in proportion to the movement.
class IKnobMultiControlText_New : public IKnobControlExt {
public:
  IKnobMultiControlText_New(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                            IText* text, IColor* textBGColor, bool showParamLabel = true,
                            int direction = kVertical, double gearing = DEFAULT_GEARING);
  ~IKnobMultiControlText_New() override = default;

  // GUI thread.
  void OnMouseDown(int x, int y, IMouseMod* pMod) override;
  void OnMouseDrag(int x, int y, int dX, int dY, IMouseMod* pMod) override;
  void OnMouseWheel(int x, int y, IMouseMod* pMod, int d) override;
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
  void OnMouseDrag(int x, int y, int dX, int dY, IMouseMod* pMod) override;
  void OnMouseWheel(int x, int y, IMouseMod* pMod, int d) override;

  double GetDragAccum() const { return mDragAccum; }

protected:
  double mDragAccum = 0.0;
  double mStep = 1.0;
  double mFineStep = 0.1;
  double mCoarseStep = 3.0;
  int mDragRange = -1;

private:
  double SnappedRealValue(double normalized, double step) const;
};
