// Shared pieces of the window binding's suites: a control that logs what reaches it, and
// a recording plug-in with a continuous, an enumerated and a boolean parameter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/IParam.h"
#include "graphics/IControl.h"
#include "tests/support/EditorTestPlug.h"

namespace mactest {

// Indices into the plug's parameters. kNumParams is the count that MakePlug passes on, so a new
// entry goes before it and needs its own definition there.
enum { kGain = 0, kMode = 1, kSwitch = 2, kNumParams = 3 };

// Returns a plug whose three parameters are defined and hold their defaults: Gain at 1000 within 0
// to 20000, both enumerations at entry 0.
inline std::unique_ptr<EditorTestPlug> MakePlug() {
  auto plug = std::make_unique<EditorTestPlug>(kNumParams);
  plug->Param(kGain)->DefineDouble("Gain", 1000.0, 0.0, 20000.0, 0.1, "Hz", "", 1.0);
  IParam* mode = plug->Param(kMode);
  // The count of 3 must match the texts added below, whose order fixes the values: choosing "Ext"
  // gives 2.
  mode->DefineEnum("Mode", 0, 3, "", "");
  mode->AddEnumText(0, "Off");
  mode->AddEnumText(1, "Key");
  mode->AddEnumText(2, "Ext");
  IParam* sw = plug->Param(kSwitch);
  sw->DefineEnum("Switch", 0, 2, "", "");
  sw->AddEnumText(0, "0");
  sw->AddEnumText(1, "1");
  return plug;
}

// Logs events as "down 8,481 L" (flags of IMouseMod that are set, in the order LRSCAW).
class Probe : public IControl {
public:
  // The log is borrowed, not copied: it must outlive the probe, and several probes may share one
  // to record their common order.
  Probe(IPlugBase* plug, IRECT r, int paramIdx, std::vector<std::string>* log)
      : IControl(plug, r, paramIdx), mLog(log) {}
  bool Draw(IGraphics*) override { return true; }
  void OnMouseDown(int x, int y, IMouseMod* m) override { Log("down", x, y, m); }
  void OnMouseUp(int x, int y, IMouseMod* m) override { Log("up", x, y, m); }
  void OnMouseDrag(int x, int y, int, int, IMouseMod* m) override { Log("drag", x, y, m); }
  void OnMouseDblClick(int x, int y, IMouseMod* m) override { Log("dbl", x, y, m); }
  void OnMouseOver(int x, int y, IMouseMod* m) override { Log("over", x, y, m); }
  void OnMouseWheel(int x, int y, IMouseMod* m, int d) override {
    Log(("wheel " + std::to_string(d)).c_str(), x, y, m);
  }
  bool OnKeyDown(int x, int y, int key) override {
    mLog->push_back("key " + std::to_string(key) + " at " + std::to_string(x) + "," +
                    std::to_string(y));
    // Reports the key as handled.
    return true;
  }
  void TextFromTextEntry(const char* text) override {
    mLog->push_back(std::string("text ") + text);
  }

private:
  // Builds one entry per event. With L and S set, "down" at 8,481 becomes "down 8,481 LS"; with no
  // flag set the trailing space is left out too.
  void Log(const char* what, int x, int y, IMouseMod* m) {
    std::string flags;
    for (auto [on, c] :
         {std::pair{m->L, 'L'}, {m->R, 'R'}, {m->S, 'S'}, {m->C, 'C'}, {m->A, 'A'}, {m->W, 'W'}})
      if (on)
        flags += c;
    mLog->push_back(std::string(what) + " " + std::to_string(x) + "," + std::to_string(y) +
                    (flags.empty() ? "" : " " + flags));
  }
  std::vector<std::string>* mLog;
};

} // namespace mactest
