// Shared set-up of the graphics suites: a recording plug-in with three parameters, a
// scripted editor attached to it, and a folder of small generated PNG strips.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "graphics/IControl.h"
#include "graphics/IGraphics.h"
#include "platform/lice/lice.h"
#include "tests/support/EditorTestPlug.h"
#include "tests/support/TestGraphics.h"

namespace graphics_test {

enum { kFreq = 0, kMode = 1, kLevel = 2, kNumParams = 3 };

// Colour of frame k (0-based) of the generated strips: distinct and opaque.
inline LICE_pixel FrameColor(int k) {
  static const LICE_pixel colors[4] = {LICE_RGBA(220, 40, 40, 255), LICE_RGBA(40, 80, 220, 255),
                                       LICE_RGBA(230, 210, 40, 255), LICE_RGBA(40, 200, 200, 255)};
  return colors[k & 3];
}

// A folder with generated images, removed at the end of the test program.
class ImageFolder {
public:
  ImageFolder() {
    char tmpl[] = "/tmp/velomark_graphics_XXXXXX";
    mPath = mkdtemp(tmpl);
    // strip4.png: 4 stacked frames of 8 x 10, frame k filled with FrameColor(k).
    LICE_MemBitmap strip(8, 40);
    for (int k = 0; k < 4; ++k)
      LICE_FillRect(&strip, 0, 10 * k, 8, 10, FrameColor(k), 1.0f, LICE_BLIT_MODE_COPY);
    LICE_WritePNG((mPath + "/strip4.png").c_str(), &strip, true);
    // gradient.png: 20 x 20, pixel (x, y) = (x * 10, y * 10, 50), for clipping offsets.
    LICE_MemBitmap grad(20, 20);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        grad.getBits()[y * grad.getRowSpan() + x] = LICE_RGBA(x * 10, y * 10, 50, 255);
    LICE_WritePNG((mPath + "/gradient.png").c_str(), &grad, true);
    // other.png: 3 x 3 white, to tell apart from the strip.
    LICE_MemBitmap other(3, 3);
    LICE_FillRect(&other, 0, 0, 3, 3, LICE_RGBA(255, 255, 255, 255), 1.0f, LICE_BLIT_MODE_COPY);
    LICE_WritePNG((mPath + "/other.png").c_str(), &other, true);
  }
  ~ImageFolder() {
    for (const char* f : {"strip4.png", "gradient.png", "other.png"})
      unlink((mPath + "/" + f).c_str());
    rmdir(mPath.c_str());
  }
  const std::string& Path() const { return mPath; }

  static ImageFolder& Get() {
    static ImageFolder folder;
    return folder;
  }

private:
  std::string mPath;
};

// Bitmap IDs are process-wide cache keys: each test that loads gets fresh ones.
inline int NextBitmapID() {
  static int next = 5000;
  return next++;
}

// A control whose Draw runs a function and which logs its events.
class ProbeControl : public IControl {
public:
  ProbeControl(IPlugBase* plug, IRECT r, int paramIdx, std::vector<std::string>* log,
               const char* name)
      : IControl(plug, r, paramIdx), mLog(log), mName(name) {}

  bool Draw(IGraphics* g) override {
    ++mDraws;
    return mOnDraw ? mOnDraw(g) : true;
  }
  void OnMouseDown(int x, int y, IMouseMod* m) override { Log("down", x, y, m); }
  void OnMouseUp(int x, int y, IMouseMod* m) override { Log("up", x, y, m); }
  void OnMouseDrag(int x, int y, int dX, int dY, IMouseMod*) override {
    Add("drag " + std::to_string(x) + "," + std::to_string(y) + " d" + std::to_string(dX) + "," +
        std::to_string(dY));
  }
  void OnMouseDblClick(int x, int y, IMouseMod* m) override { Log("dbl", x, y, m); }
  void OnMouseWheel(int, int, IMouseMod* m, int d) override {
    Add("wheel " + std::to_string(d) + (m->W ? " W" : ""));
  }
  bool OnKeyDown(int, int, int key) override {
    Add("key " + std::to_string(key));
    return mTakesKeys;
  }
  void OnMouseOver(int, int, IMouseMod*) override { Add("over"); }
  void OnMouseOut() override { Add("out"); }
  void OnDrop(const char* path) override { Add(std::string("drop ") + path); }
  void OnGUIIdle() override { ++mIdles; }

  std::function<bool(IGraphics*)> mOnDraw;
  bool mTakesKeys = true;
  int mDraws = 0;
  int mIdles = 0;

private:
  void Add(const std::string& s) {
    if (mLog)
      mLog->push_back(mName + " " + s);
  }
  void Log(const char* what, int x, int y, IMouseMod*) {
    Add(std::string(what) + " " + std::to_string(x) + "," + std::to_string(y));
  }
  std::vector<std::string>* mLog;
  std::string mName;
};

// The plug-in and its attached editor (the plug-in owns and deletes the editor).
class EditorFixture : public ::testing::Test {
protected:
  void SetUp() override {
    mPlug = std::make_unique<EditorTestPlug>(kNumParams);
    mPlug->Param(kFreq)->DefineDouble("Freq", 1000.0, 20.0, 20000.0, 1.0, "Hz", "", 1.0);
    IParam* mode = mPlug->Param(kMode);
    mode->DefineEnum("Mode", 1, 3, "", "");
    mode->AddEnumText(0, "Low");
    mode->AddEnumText(1, "Mid");
    mode->AddEnumText(2, "High");
    mPlug->Param(kLevel)->DefineDouble("Level", 0.0, -10.0, 10.0, 0.1, "dB", "", 1.0);
    mG = new TestGraphics(mPlug.get(), 100, 80, ImageFolder::Get().Path());
    mPlug->AttachEditor(mG);
  }
  void TearDown() override { mPlug.reset(); }

  IBitmap LoadStrip(int frames = 4) {
    return mG->LoadIBitmap(NextBitmapID(), "resources/img/strip4.png", frames, false);
  }

public:
  std::unique_ptr<EditorTestPlug> mPlug;
  TestGraphics* mG = nullptr;
  std::vector<std::string> mLog;
};

} // namespace graphics_test
