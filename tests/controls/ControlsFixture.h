// Shared fixture of the control tests: an editor stand-in that answers menus from a
// script and records menus, text entries, message boxes and opened addresses, plus
// film-strip bitmaps painted one colour per frame.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/IParam.h"
#include "graphics/IControl.h"
#include "graphics/IGraphics.h"
#include "graphics/IPopupMenu.h"
#include "platform/lice/lice.h"
#include "tests/support/EditorTestPlug.h"

class ScriptedGraphics : public IGraphics {
public:
  struct ShownMenu {
    std::vector<std::string> texts;
    std::vector<int> flags;
    IRECT rect;
  };
  struct TextEntry {
    IControl* control;
    IRECT rect;
    std::string text;
    IParam* param;
  };
  struct MessageBox {
    std::string text, caption;
    int type;
  };

  explicit ScriptedGraphics(IPlugBase* plug, int w = 626, int h = 504)
      : IGraphics(plug, w, h, 60) {}
  ~ScriptedGraphics() override = default;

  // The next menu answers with this item of the shown menu; -1 dismisses it.
  int mNextChoice = -1;
  std::vector<ShownMenu> mMenus;
  std::vector<TextEntry> mEntries;
  std::vector<MessageBox> mMessageBoxes;
  std::vector<std::string> mOpenedURLs;
  bool mOpenURLResult = true; // what OpenURL answers

  IPopupMenu* CreateIPopupMenu(IPopupMenu* menu, IRECT* areaRect) override {
    ShownMenu shown;
    for (int i = 0; i < menu->GetNItems(); ++i) {
      shown.texts.push_back(menu->GetItemText(i));
      shown.flags.push_back(menu->GetItem(i)->GetFlags());
    }
    shown.rect = *areaRect;
    mMenus.push_back(shown);
    const int choice = mNextChoice;
    mNextChoice = -1;
    if (choice < 0)
      return nullptr;
    menu->SetChosenItemIdx(choice);
    return menu;
  }
  void CreateTextEntry(IControl* control, IText*, IRECT* textRect, const char* str,
                       IParam* param) override {
    mEntries.push_back({control, *textRect, str ? str : "", param});
  }
  int ShowMessageBox(const char* text, const char* caption, int type) override {
    mMessageBoxes.push_back({text ? text : "", caption ? caption : "", type});
    return 1;
  }
  bool OpenURL(const char* url, const char*, const char*, const char*) override {
    mOpenedURLs.push_back(url ? url : "<null>");
    return mOpenURLResult;
  }

  bool DrawScreen(IRECT*) override { return true; }
  void ForceEndUserEdit() override {}
  void PluginExecutablePath(WDL_String* path) override { path->Set(""); }
  void PluginPath(WDL_String* path) override { path->Set(""); }
  void DesktopPath(WDL_String* path) override { path->Set(""); }
  void AppSupportPath(WDL_String* path) override { path->Set(""); }
  void PromptForFile(WDL_String* file, int, WDL_String*, const char*) override { file->Set(""); }
  bool PromptForColor(IColor*, const char*) override { return false; }
  void* OpenWindow(void*) override { return nullptr; }
  void CloseWindow() override {}
  void* GetWindow() override { return nullptr; }
  int PlatformQuery() override { return 0; }
  void UpdateFPS(int) override {}
  void SetCursorShape(int) override {}
  void SetWindowTransparency(int) override {}
  void UpdateTooltips() override {}
  LICE_IBitmap* OSLoadBitmap(int, const char*) override { return nullptr; }

  // Draws every control over the whole surface and returns the pixel at (x, y).
  LICE_pixel DrawAndRead(int x, int y) {
    IRECT all(0, 0, Width(), Height());
    Draw(&all);
    LICE_IBitmap* s = GetDrawBitmap();
    return s->getBits()[y * s->getRowSpan() + x];
  }
};

// A film strip of n stacked frames of w x h pixels; frame k (1-based) is painted with
// FrameColor(k), so the drawn frame can be read back from the surface.
struct TestStrip {
  TestStrip(int w, int h, int n) : pixels(w, h * n) {
    for (int k = 1; k <= n; ++k)
      LICE_FillRect(&pixels, 0, (k - 1) * h, w, h, FrameColor(k), 1.0f, LICE_BLIT_MODE_COPY);
    bitmap = IBitmap(&pixels, w, h * n, n);
  }
  static LICE_pixel FrameColor(int k) { return LICE_RGBA(k & 255, 200, 100, 255); }

  LICE_MemBitmap pixels;
  IBitmap bitmap;
};

// A plug-in with a few parameters of the kinds the editor's controls use, and an editor
// that is attached to it (the plug-in owns and deletes it).
class ControlsTest : public ::testing::Test {
protected:
  enum { kGain = 0, kHz, kMode3, kOnOff, kFilterMode, kNumParams };

  ControlsTest() : plug(kNumParams) {
    plug.Param(kGain)->DefineDouble("Min Gain dB", -6.0, -24.0, 24.0, 0.1, "db", "", 1.0);
    plug.Param(kHz)->DefineDouble("LowCut Hz", 300.0, 10.0, 22000.0, 1.0, "Hz", "", 2.0);
    IParam* mode = plug.Param(kMode3);
    mode->DefineEnum("Gain Automation Mode", 0, 3, "", "");
    for (const char* t : {"Off", "Write", "Read"})
      mode->AddEnumText(mode->EnumTextCount(), t);
    IParam* onOff = plug.Param(kOnOff);
    onOff->DefineEnum("VUMeter Mode", 0, 2, "", "");
    onOff->AddEnumText(0, "In");
    onOff->AddEnumText(1, "Out");
    IParam* filter = plug.Param(kFilterMode);
    filter->DefineEnum("PreFilter Mode", 0, 10, "", "");
    for (const char* t : {"Off", "LowCut", "HighCut", "LowCut-HighCut", "Speech", "Vocal", "Bass",
                          "Unused", "Unused", "Unused"})
      filter->AddEnumText(filter->EnumTextCount(), t);
    gui = new ScriptedGraphics(&plug);
    plug.AttachEditor(gui);
    gui->AttachPanelBackground(&kPanelColor);
  }

  // The background panel's colour: what the surface shows where no control draws.
  static inline const IColor kPanelColor{255, 0, 0, 250};

  // Pushes to the plug-in, in order (the normalized values sent by SetDirty(true)).
  std::vector<EditorTestPlug::Call> Pushes() const {
    return plug.CallsOf(EditorTestPlug::CallKind::FromGUI);
  }
  void ClearCalls() { plug.mCalls.clear(); }

  EditorTestPlug plug;
  ScriptedGraphics* gui = nullptr; // owned by plug
};

inline IMouseMod Plain() {
  return IMouseMod(true);
}
inline IMouseMod Right() {
  return IMouseMod(false, true);
}
inline IMouseMod Shift() {
  return IMouseMod(true, false, true);
}
inline IMouseMod Ctrl() {
  return IMouseMod(true, false, false, true);
}
inline IMouseMod Option() {
  return IMouseMod(true, false, false, false, true);
}

// The product's identity and channel layout: mono "2-1" and stereo "3-2", each with the
// side chain as the last input.
class ProductPlug : public IPlugBase {
public:
  ProductPlug()
      : IPlugBase(1, "2-1 3-2", 1, "Velomark", "", "Kelvarsoft", 0x010209, 0x564D524B, 0x4B4C5646,
                  0, false, false, false, kApiAAX) {
    SetHost("ProTools", 0x010209);
  }
  // The editor's background thread must not call into a plug-in that is coming apart.
  ~ProductPlug() override {
    if (IGraphics* g = GetGUI())
      g->StopBackgroundThread();
  }
  void SetParameterFromGUI(int idx, double normalized) override {
    ++mPushes;
    IPlugBase::SetParameterFromGUI(idx, normalized);
  }
  void HostParamEditBegin(int) override {}
  void HostParamValue(int, double) override {}
  void HostParamEditEnd(int) override {}
  void HostPresetChanged() override {}
  int GetSamplePos() override { return 0; }
  double GetTempo() override { return 120.0; }
  void GetTimeSig(int* n, int* d) override { *n = *d = 4; }
  void GetTime(ITimeInfo* info) override { *info = ITimeInfo(); }
  bool ResizeEditorFromHost(int, int, bool) override { return false; }
  bool SendMidiMsg(IMidiMsg*) override { return false; }

  int mPushes = 0;
};
