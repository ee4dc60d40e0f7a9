// The preset control at the top of the editor: a presets button and the current
// preset's name (both open the preset menu) and two arrows that step through the
// factory presets. Every preset change goes through entry 0 of the plug-in's preset
// list, the working preset; the factory presets (entries 1 and up) are only read.
//
// Everything runs on the GUI thread; the menu and the file dialogs are modal. Parameter
// values change through RecallPreset, which takes the plug-in mutex.
#pragma once

#include "common/WDL_String.h"
#include "graphics/IControl.h"

#include <string>
#include <vector>

struct IPresetEntry;
class IPopupMenu;

class IExtPresetMenuNew : public IControl {
public:
  // controlRect places the control; the three buttons take their size from one frame of
  // their two-frame bitmaps (frame 1 normal, frame 2 pressed). fileExt has no dot.
  // factoryDefault is not owned.
  IExtPresetMenuNew(IPlugBase* plug, int presetsX, int presetsY, IBitmap* presetsBitmap, int prevX,
                    IRECTResize controlRect, IRECT nameRect, IText nameText, int prevY,
                    IBitmap* prevBitmap, int nextX, int nextY, IBitmap* nextBitmap,
                    int saveDefaultIdx, const char* startFolder, const char* fileExt,
                    int maxNameLen, IPresetEntry* factoryDefault, int blendMethod);
  ~IExtPresetMenuNew() override;

  // GUI thread. Modifiers are ignored.
  void OnMouseDown(int x, int y, IMouseMod* pMod) override;
  // GUI thread: the arrows spring back.
  void OnMouseUp(int x, int y, IMouseMod* pMod) override;
  // GUI thread: buttons, the shortened name, and the full name as tooltip.
  bool Draw(IGraphics* pGraphics) override;

  // Replaces entry dst's state with a copy of entry src's and, with copyName, takes
  // src's name unless it is empty. mInitialized of dst stays as it is. Indices outside
  // the list do nothing.
  static void CopyPreset(IPlugBase* plug, int src, int dst, bool copyName);
  static void CopyPreset(const IPresetEntry* src, IPresetEntry* dst, bool copyName);

  // The name as shown with limit maxLen (in characters; UTF-8 sequences stay whole):
  // shorter names, and every name when maxLen is below 7, unchanged; otherwise the first
  // maxLen / 2 - 2 characters, " ... " and the last maxLen - maxLen / 2 - 3.
  static WDL_String ShortenName(const char* name, int maxLen);
  // The name with control characters (line breaks, tabs) as blanks, to draw on one line.
  static std::string OneLine(const char* name);

  // The "User" submenu's names: regular files in folder whose name ends in dotExt,
  // in alphabetical order, without their extension, at most kMaxUserPresets.
  static constexpr int kMaxUserPresets = 21;
  static std::vector<std::string> ListUserPresets(const char* folder, const char* dotExt);

  // Loads a ".tps" file into the working preset and recalls it. Other extensions, and
  // paths without a folder or a file name, do nothing, and so does a file the loader
  // refuses (the parameters stay as they are, unsaved edits included).
  void LoadFromPath(const char* path);

  int FactoryIdx() const { return mFactoryIdx; }
  const char* NameBuf() const { return mNameBuf.Get(); } // the name as last drawn
  const IRECT& PresetsRect() const { return mPresetsRect; }
  const IRECT& NameRect() const { return mNameRect; }
  const IRECT& PrevRect() const { return mPrevRect; }
  const IRECT& NextRect() const { return mNextRect; }

private:
  enum { kLoadItem = 0, kResetItem = 1, kSaveItem = 3, kSaveDefaultItem = 4 };

  void RunMenu();
  void BuildFactoryMenu(IPopupMenu* menu);
  void ApplyFactoryPreset(int k);
  void ResetToDefault();
  void LoadWithDialog();
  void SaveWithDialog();
  void SaveAsDefault();
  // Recall entry 0 with its own name kept, then tell the host, every parameter included.
  void RecallWorkingPreset();

  IBitmap mPresetsBitmap, mPrevBitmap, mNextBitmap;
  IRECT mPresetsRect;
  IRECT mNameRect;
  IRECT mPrevRect, mNextRect;
  bool mPresetsPressed = false, mPrevPressed = false, mNextPressed = false;
  int mSaveDefaultIdx = -1;
  WDL_String mStartFolder;
  WDL_String mFileExt;
  WDL_String mDotExt;
  WDL_String mNameBuf;
  IText mNameText;
  int mMaxNameLen = 20;
  IPresetEntry* mFactoryDefault = nullptr;
  int mFactoryIdx = -1;
};
