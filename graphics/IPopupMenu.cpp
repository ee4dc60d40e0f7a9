/*
 * Fills and edits the item list of a popup menu. The forms that take a text, a submenu or a
 * separator allocate an item and hand it to the pointer form of AddItem, which inserts it and owns
 * it from then on, even when it returns null. Clear and the destructor delete the items.
 */
#include "graphics/IPopupMenu.h"

IPopupMenuItem::IPopupMenuItem(const char* text, int flags)
    : mText(text ? text : ""), mFlags(flags) {}

IPopupMenuItem::IPopupMenuItem(const char* text, IPopupMenu* submenu)
    : mText(text ? text : ""), mSubmenu(submenu) {}

IPopupMenu::~IPopupMenu() {
  Clear();
}

void IPopupMenu::Clear() {
  // True deletes the items along with the list entries. Submenus stay alive, because an item does
  // not own the menu it points to.
  mMenuItems.Empty(true);
}

IPopupMenuItem* IPopupMenu::AddItem(IPopupMenuItem* item, int index) {
  if (!item)
    return nullptr;
  // -1 appends; the list clamps every other index into 0..count.
  IPopupMenuItem* added =
      index == -1 ? mMenuItems.Add(item) : mMenuItems.Insert(index < 0 ? 0 : index, item);
  if (!added)
    delete item; // the list could not grow; the menu owned the item from the call on
  return added;
}

IPopupMenuItem* IPopupMenu::AddItem(const char* text, int index, int flags) {
  return AddItem(new IPopupMenuItem(text, flags), index);
}

IPopupMenuItem* IPopupMenu::AddItem(const char* text, IPopupMenu* submenu) {
  return AddItem(new IPopupMenuItem(text, submenu), -1);
}

IPopupMenuItem* IPopupMenu::AddSeparator(int index) {
  return AddItem(new IPopupMenuItem("", IPopupMenuItem::kSeparator), index);
}

IPopupMenuItem* IPopupMenu::GetItem(int index) const {
  return mMenuItems.Get(index);
}

const char* IPopupMenu::GetItemText(int index) const {
  return mMenuItems.Get(index)->GetText();
}

bool IPopupMenu::CheckItem(int index, bool state) {
  IPopupMenuItem* item = GetItem(index);
  if (!item)
    return false;
  item->SetChecked(state);
  return true;
}

void IPopupMenu::CheckItemAlone(int index) {
  // With index 2 and four items, item 2 gains the mark and 0, 1 and 3 lose theirs.
  for (int i = 0; i < GetNItems(); ++i)
    mMenuItems.Get(i)->SetChecked(i == index);
}
