// Mode selector: a film strip showing the current value of an enumerated parameter; a
// click opens a menu of the parameter's display texts, the wheel steps through them.
//
// Threads: GUI thread only (the menu is built, shown and read there).
#pragma once

#include "graphics/IControl.h"
#include "graphics/IPopupMenu.h"

class IMyPopupMenu : public IControl {
public:
  // The parameter is an enumeration whose display texts have the values 0, 1, 2, ...;
  // item i of the menu stands for value i. bitmap is copied.
  IMyPopupMenu(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap);
  ~IMyPopupMenu() override;

  // Any button: refresh the check mark from the parameter, show the menu, take the choice.
  // The value is pushed whether or not it changed.
  void OnMouseDown(int x, int y, IMouseMod* pMod) override;
  // Positive d (wheel up) steps to the previous entry.
  void OnMouseWheel(int x, int y, IMouseMod* pMod, int d) override;
  bool OnKeyDown(int x, int y, int key) override;
  bool Draw(IGraphics* pGraphics) override;

  int CurrentFrame() const;
  int GetNumItems() const { return mNumItems; }
  IPopupMenu* GetMenu() { return &mMenu; }

protected:
  IBitmap mBitmap;
  IRECT mImgRECT;
  int mNumItems = 0;
  IPopupMenu mMenu;

private:
  int CurrentParamValue() const; // the parameter's value truncated toward zero
  void SetFromIndex(int idx);    // normalized value of entry idx, redraw, push
};
