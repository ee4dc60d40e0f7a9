// A transparent click area over a picture that shows a mode: each click advances the bound
// parameter by one real unit and wraps around after the last value. Draws nothing; value
// entry stays disabled.
//
// Threads: GUI thread.
#pragma once

#include "graphics/IControl.h"

class IInvisibleButtonControl : public IControl {
public:
  IInvisibleButtonControl(IPlugBase* plug, IRECT rect, int paramIdx);
  ~IInvisibleButtonControl() override = default;

  void OnMouseDown(int x, int y, IMouseMod* pMod) override;     // any button, any modifier
  void OnMouseDblClick(int x, int y, IMouseMod* pMod) override; // ignored
  bool Draw(IGraphics* pGraphics) override;                     // draws nothing

  double GetStep() const { return mStep; }

protected:
  double mStep = 1.0; // normalized step per click: 1 / (max - min) of the parameter
};
