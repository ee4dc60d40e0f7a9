// Platform-independent model of a popup menu. The window binding turns it into a native
// menu, runs it and writes the choice back into the menu that holds the chosen item.
// Menus are built, shown and read on the GUI thread only.
#pragma once

#include "common/WDL_PtrList.h"
#include "common/WDL_String.h"

class IPopupMenu;

class IPopupMenuItem {
public:
  enum Flags { kNoFlags = 0, kDisabled = 1, kTitle = 2, kChecked = 4, kSeparator = 8 };

  // A null text gives an empty text. The submenu is not owned.
  explicit IPopupMenuItem(const char* text, int flags = kNoFlags);
  IPopupMenuItem(const char* text, IPopupMenu* submenu);

  const char* GetText() const { return mText.Get(); }
  void SetText(const char* text) { mText.Set(text ? text : ""); }
  int GetFlags() const { return mFlags; }
  void SetFlags(int flags) { mFlags = flags; }
  IPopupMenu* GetSubmenu() const { return mSubmenu; }
  void SetSubmenu(IPopupMenu* submenu) { mSubmenu = submenu; }

  bool GetEnabled() const { return !(mFlags & kDisabled); }
  bool GetChecked() const { return (mFlags & kChecked) != 0; }
  bool GetIsTitle() const { return (mFlags & kTitle) != 0; }
  bool GetIsSeparator() const { return (mFlags & kSeparator) != 0; }
  void SetChecked(bool state) { mFlags = state ? (mFlags | kChecked) : (mFlags & ~kChecked); }

private:
  WDL_String mText;
  IPopupMenu* mSubmenu = nullptr;
  int mFlags = kNoFlags;
};

class IPopupMenu {
public:
  IPopupMenu() = default;
  ~IPopupMenu(); // deletes the items, never the submenus
  IPopupMenu(const IPopupMenu&) = delete;
  IPopupMenu& operator=(const IPopupMenu&) = delete;

  // Index -1 appends; any other index is clamped to 0..count and the item is inserted there.
  IPopupMenuItem* AddItem(const char* text, int index = -1, int flags = IPopupMenuItem::kNoFlags);
  IPopupMenuItem* AddItem(IPopupMenuItem* item, int index = -1); // takes ownership
  IPopupMenuItem* AddItem(const char* text, IPopupMenu* submenu);
  IPopupMenuItem* AddSeparator(int index = -1);

  IPopupMenuItem* GetItem(int index) const; // null outside 0..count-1
  const char* GetItemText(int index) const; // index must be valid
  int GetNItems() const { return mMenuItems.GetSize(); }

  bool CheckItem(int index, bool state);
  void CheckItemAlone(int index); // an index outside the list clears every check mark

  int GetPrefix() const { return mPrefix; }
  void SetPrefix(int prefix) { mPrefix = prefix; }
  int GetChosenItemIdx() const { return mChosenItemIdx; }
  void SetChosenItemIdx(int index) { mChosenItemIdx = index; }
  bool GetCanMultiCheck() const { return mCanMultiCheck; }
  void SetMultiCheck(bool multi) { mCanMultiCheck = multi; }

  void Clear(); // deletes the items

private:
  int mPrefix = 0; // 0 none, 1 "%1d: ", 2 "%02d: ", 3 "%03d: "
  int mChosenItemIdx = -1;
  bool mCanMultiCheck = false;
  WDL_PtrList<IPopupMenuItem> mMenuItems;
};
