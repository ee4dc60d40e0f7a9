// A plug-in for tests of editor code: implements the host side of IPlugBase by recording
// every call the editor makes (parameter pushes, edit gestures, host notifications).
// Header-only; link velomark_framework.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "framework/IPlugBase.h"
#include "graphics/IGraphics.h"

class EditorTestPlug : public IPlugBase {
public:
  enum class CallKind { FromGUI, EditBegin, HostValue, EditEnd };
  struct Call {
    CallKind kind;
    int idx;
    double value; // normalized value of FromGUI and HostValue, 0 otherwise
    bool operator==(const Call&) const = default;
  };

  explicit EditorTestPlug(int nParams)
      : IPlugBase(nParams, "1-1", 1, "Test", "", "Tester", 0x010000, 0x54455354, 0x54535452, 0,
                  false, false, false, kApiAAX) {}
  // Stops the editor's background thread while this object is still whole, so the
  // thread never calls into a half-destroyed plug-in.
  ~EditorTestPlug() override {
    if (IGraphics* g = GetGUI())
      g->StopBackgroundThread();
  }

  void SetParameterFromGUI(int idx, double normalized) override {
    mCalls.push_back({CallKind::FromGUI, idx, normalized});
    IPlugBase::SetParameterFromGUI(idx, normalized);
  }
  void OnParamChange(int idx) override {
    IPlugBase::OnParamChange(idx);
    mParamChanges.push_back(idx);
  }
  void HostParamEditBegin(int idx) override { mCalls.push_back({CallKind::EditBegin, idx, 0.0}); }
  void HostParamValue(int idx, double normalized) override {
    if (mRecordHostValues)
      mCalls.push_back({CallKind::HostValue, idx, normalized});
  }
  void HostParamEditEnd(int idx) override { mCalls.push_back({CallKind::EditEnd, idx, 0.0}); }
  void HostPresetChanged() override {}
  int GetSamplePos() override { return 0; }
  double GetTempo() override { return 120.0; }
  void GetTimeSig(int* numerator, int* denominator) override {
    *numerator = 4;
    *denominator = 4;
  }
  void GetTime(ITimeInfo* info) override { *info = ITimeInfo(); }
  bool ResizeEditorFromHost(int width, int height, bool) override {
    mResizes.push_back({width, height});
    return true;
  }
  bool SendMidiMsg(IMidiMsg*) override { return false; }
  void OnEditorTimer() override { ++mEditorTimerCalls; }
  void OnEditorThreadTick() override { ++mThreadTicks; }
  void OnControlsRebuilt() override { ++mControlsRebuilt; }

  // Calls of one kind, in order.
  std::vector<Call> CallsOf(CallKind kind) const {
    std::vector<Call> out;
    for (const Call& c : mCalls)
      if (c.kind == kind)
        out.push_back(c);
    return out;
  }

  std::vector<Call> mCalls;
  std::vector<int> mParamChanges;
  std::vector<std::pair<int, int>> mResizes;
  bool mRecordHostValues = false; // HostValue duplicates FromGUI; off unless a test asks
  int mEditorTimerCalls = 0;
  int mControlsRebuilt = 0;
  std::atomic<int> mThreadTicks{0}; // background thread
};
