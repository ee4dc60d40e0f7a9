// An editor core for tests, with the window-system operations answered by a script:
//
// - DrawScreen records every presented area (the surface itself is GetDrawBitmap()).
// - CreateIPopupMenu records each menu shown (texts and flags) and answers from
//   mMenuAnswers: a path of item indices (top menu first, then into submenus); an empty
//   path or an index outside a menu dismisses it. With no answer queued, it dismisses.
//   Like the real binding it releases the capture and ends the gesture with a mouse-up
//   at the area's top-left corner.
// - CreateTextEntry records each request and, when mTextAnswers holds a text, completes
//   the entry at once (SetFromStringAfterPrompt with a parameter, TextFromTextEntry
//   without); otherwise the entry stays open until FinishTextEntry.
// - OSLoadBitmap reads "<image folder>/<base name of the file>" with LICE_LoadPNG; only
//   names ending in ".png" (any case) load. Loads are counted per ID.
// - The remaining operations answer from public fields (paths, message-box answer, file
//   prompt answer) and record what they were asked.
//
// Header-only: link velomark_graphics. The bitmap cache is process-wide, so tests give
// every distinct image its own ID.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

#include "framework/IParam.h"
#include "graphics/IControl.h"
#include "graphics/IGraphics.h"
#include "graphics/IPopupMenu.h"
#include "platform/lice/lice.h"

class TestGraphics : public IGraphics {
public:
  struct MenuRecord {
    IRECT area;
    std::vector<std::string> texts;
    std::vector<int> flags;
  };
  struct TextEntryRecord {
    IControl* control;
    IParam* param;
    IRECT area;
    std::string text;
    IText style;
  };

  TestGraphics(IPlugBase* plug, int width, int height, std::string imageFolder = "", int fps = 60)
      : IGraphics(plug, width, height, fps), mImageFolder(std::move(imageFolder)) {}

  // One timer tick and, when something is dirty, the drawing pass the window system
  // would run. Returns whether anything was drawn.
  bool RunTick() {
    IRECT area;
    if (!TimerTick(&area))
      return false;
    Draw(&area);
    return true;
  }

  // Completes the open text entry with text; false when none is open.
  bool FinishTextEntry(const char* text) {
    if (!mOpenEntry)
      return false;
    TextEntryRecord entry = *mOpenEntry;
    mOpenEntry.reset();
    if (entry.param)
      SetFromStringAfterPrompt(entry.control, entry.param, text);
    else if (entry.control)
      entry.control->TextFromTextEntry(text);
    return true;
  }
  bool TextEntryOpen() const { return mOpenEntry.has_value(); }

  // Pixel (x, y) of the drawing surface.
  LICE_pixel Pixel(int x, int y) const {
    LICE_SysBitmap* s = GetDrawBitmap();
    return s->getBits()[y * s->getRowSpan() + x];
  }

  // ---- window-system operations ----

  bool DrawScreen(IRECT* area) override {
    mPresented.push_back(*area);
    return true;
  }
  void ForceEndUserEdit() override { mOpenEntry.reset(); }
  int ShowMessageBox(const char* text, const char* caption, int type) override {
    mMessageBoxes.push_back({text ? text : "", caption ? caption : "", type});
    return mMessageBoxAnswer;
  }
  IPopupMenu* CreateIPopupMenu(IPopupMenu* menu, IRECT* area) override {
    ReleaseMouseCapture();
    MenuRecord record{*area, {}, {}};
    for (int i = 0; i < menu->GetNItems(); ++i) {
      record.texts.push_back(menu->GetItemText(i));
      record.flags.push_back(menu->GetItem(i)->GetFlags());
    }
    mMenus.push_back(record);

    IPopupMenu* chosen = nullptr;
    if (!mMenuAnswers.empty()) {
      std::vector<int> path = mMenuAnswers.front();
      mMenuAnswers.pop_front();
      IPopupMenu* current = menu;
      for (size_t step = 0; step < path.size() && current; ++step) {
        IPopupMenuItem* item = current->GetItem(path[step]);
        if (!item)
          break;
        if (step + 1 == path.size()) {
          current->SetChosenItemIdx(path[step]);
          chosen = current;
        } else {
          current = item->GetSubmenu();
        }
      }
    }
    IMouseMod none;
    OnMouseUp(area->L, area->T, &none);
    return chosen;
  }
  void CreateTextEntry(IControl* control, IText* text, IRECT* area, const char* str,
                       IParam* param) override {
    TextEntryRecord record{control, param, *area, str ? str : "", text ? *text : IText()};
    mTextEntries.push_back(record);
    mOpenEntry = record;
    if (!mTextAnswers.empty()) {
      std::string answer = mTextAnswers.front();
      mTextAnswers.pop_front();
      FinishTextEntry(answer.c_str());
    }
  }
  void PluginExecutablePath(WDL_String* path) override { path->Set(mPluginPath.c_str()); }
  void PluginPath(WDL_String* path) override { path->Set(mPluginPath.c_str()); }
  void DesktopPath(WDL_String* path) override { path->Set(mDesktopPath.c_str()); }
  void AppSupportPath(WDL_String* path) override { path->Set(mAppSupportPath.c_str()); }
  void PromptForFile(WDL_String* file, int action, WDL_String* dir,
                     const char* extensions) override {
    mFilePrompts.push_back({action, extensions ? extensions : ""});
    file->Set("");
    if (!mFileAnswers.empty()) {
      std::string answer = mFileAnswers.front();
      mFileAnswers.pop_front();
      file->Set(answer.c_str());
      const size_t slash = answer.rfind('/');
      if (dir && slash != std::string::npos)
        dir->Set(answer.substr(0, slash + 1).c_str());
    }
  }
  bool PromptForColor(IColor*, const char*) override { return false; }
  bool OpenURL(const char* url, const char*, const char*, const char*) override {
    mOpenedURLs.push_back(url ? url : "");
    return true;
  }
  void* OpenWindow(void*) override {
    mWindowOpen = true;
    return this;
  }
  void CloseWindow() override { mWindowOpen = false; }
  void* GetWindow() override { return mWindowOpen ? this : nullptr; }
  int PlatformQuery() override { return 0; }
  void UpdateFPS(int fps) override { mFPS = fps; }
  void SetCursorShape(int) override {}
  void SetWindowTransparency(int) override {}
  void UpdateTooltips() override {}
  LICE_IBitmap* OSLoadBitmap(int ID, const char* name) override {
    ++mLoadsByID[ID];
    if (!name)
      return nullptr;
    std::string base(name);
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos)
      base = base.substr(slash + 1);
    if (base.size() < 4 || strcasecmp(base.c_str() + base.size() - 4, ".png") != 0)
      return nullptr;
    return LICE_LoadPNG((mImageFolder + "/" + base).c_str());
  }

  // ---- script and record ----

  std::string mImageFolder;
  std::deque<std::vector<int>> mMenuAnswers;
  std::deque<std::string> mTextAnswers;
  std::deque<std::string> mFileAnswers;
  int mMessageBoxAnswer = 1;
  std::string mPluginPath = "/tmp/";
  std::string mDesktopPath = "/tmp/";
  std::string mAppSupportPath = "/tmp/";

  std::vector<IRECT> mPresented;
  std::vector<MenuRecord> mMenus;
  std::vector<TextEntryRecord> mTextEntries;
  struct MessageBoxRecord {
    std::string text, caption;
    int type;
  };
  std::vector<MessageBoxRecord> mMessageBoxes;
  struct FilePromptRecord {
    int action;
    std::string extensions;
  };
  std::vector<FilePromptRecord> mFilePrompts;
  std::vector<std::string> mOpenedURLs;
  std::map<int, int> mLoadsByID;
  bool mWindowOpen = false;

private:
  std::optional<TextEntryRecord> mOpenEntry;
};
