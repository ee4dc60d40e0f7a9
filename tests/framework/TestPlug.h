#pragma once

// A plug-in on the base that implements the host operations and records the traffic.

#include "common/Version.h"
#include "framework/IPlugBase.h"
#include "graphics/IGraphics.h"

#include <functional>
#include <vector>

constexpr int FourCC(const char (&s)[5]) {
  return (s[0] << 24) | (s[1] << 16) | (s[2] << 8) | s[3];
}

class TestPlug : public IPlugBase {
public:
  explicit TestPlug(int nParams = 3, const char* channelIO = "2-1 3-2", int nPresets = 0)
      : IPlugBase(nParams, channelIO, nPresets, "Velomark", "", "Kelvarsoft", kVelomarkVersion,
                  FourCC("VMRK"), FourCC("KLVF"), 0, false, false, false, kApiAAX) {}
  // The editor's background thread must not call into a plug-in that is coming apart.
  ~TestPlug() override {
    if (IGraphics* g = GetGUI())
      g->StopBackgroundThread();
  }

  struct HostValue {
    int idx;
    double normalized;
    bool operator==(const HostValue&) const = default;
  };

  std::vector<HostValue> hostValues;
  std::vector<int> paramChanges;
  std::vector<int> editGestures; // +idx+1 on begin, -(idx+1) on end
  int presetsRecalled = 0;
  int processCalls = 0;
  std::function<void(int)> onParamChange;
  std::function<void(double**, double**, int)> process;

  void OnParamChange(int idx) override {
    IPlugBase::OnParamChange(idx);
    paramChanges.push_back(idx);
    if (onParamChange)
      onParamChange(idx);
  }
  void ProcessDoubleReplacing(double** in, double** out, int nFrames) override {
    ++processCalls;
    if (process)
      process(in, out, nFrames);
    else
      IPlugBase::ProcessDoubleReplacing(in, out, nFrames);
  }
  void OnPresetRecalled() override { ++presetsRecalled; }

  void HostParamEditBegin(int idx) override { editGestures.push_back(idx + 1); }
  void HostParamValue(int idx, double normalized) override {
    hostValues.push_back({idx, normalized});
  }
  void HostParamEditEnd(int idx) override { editGestures.push_back(-(idx + 1)); }
  void HostPresetChanged() override {}
  int GetSamplePos() override { return 0; }
  double GetTempo() override { return 120.0; }
  void GetTimeSig(int* numerator, int* denominator) override {
    *numerator = 4;
    *denominator = 4;
  }
  void GetTime(ITimeInfo* info) override { *info = ITimeInfo{}; }
  bool ResizeEditorFromHost(int, int, bool) override { return false; }
  bool SendMidiMsg(IMidiMsg*) override { return false; }
};

// Three parameters of the shapes the product uses: a continuous one, an enumeration with
// texts and a continuous one outside presets.
inline void DefineSmallSet(TestPlug& plug) {
  plug.Param(0)->DefineDouble("Gain dB", 0.0, -24.0, 24.0, 0.1, "db", "", 1.0);
  IParam* mode = plug.Param(1);
  mode->DefineEnum("Mode", 0, 3, "", "");
  mode->AddEnumText(0, "Off");
  mode->AddEnumText(1, "Write");
  mode->AddEnumText(2, "Read");
  plug.Param(2)->DefineDouble("Attack ms", 100.0, 1.0, 5000.0, 1.0, "ms", "", 2.0);
  plug.Param(2)->mIsPresetParam = false;
}
