// The test bundle's plug-in: the real parameter table, the base class's processing, and an
// editor that records when its window opens and closes.
#include "host/BundlePath.h"
#include "host/IPlugAAX.h"
#include "host/PlugFactory.h"
#include "plugin/params/Parameters.h"
#include "tests/host/HostTestProbe.h"
#include "tests/support/TestGraphics.h"

#include <cstdio>
#include <stdexcept>

namespace {

// The one record shared with the test: the switches for construction (throwOnConstruct,
// withEditor, the editor's size) are read from it when a plug-in is built, and what the plug-in
// sees afterwards is written back to it.
HostTestProbe gProbe;

class ProbeGraphics final : public TestGraphics {
public:
  using TestGraphics::TestGraphics;

  void* OpenWindow(void* parentView) override {
    gProbe.AddEvent('o');
    gProbe.parentView = parentView;
    gProbe.containerAtOpen = GetAAXViewContainer() != nullptr;
    return TestGraphics::OpenWindow(parentView);
  }
  void CloseWindow() override {
    gProbe.AddEvent('c');
    TestGraphics::CloseWindow();
  }
};

class HostTestPlug final : public IPlugAAX {
public:
  HostTestPlug()
      : IPlugAAX(kNumParams, plug_identity::kChannelIO, 1, plug_identity::kEffectName,
                 plug_identity::kProductName, plug_identity::kMfrName, plug_identity::kVersion,
                 plug_identity::kUniqueID, plug_identity::kMfrID, plug_identity::kLatency, false,
                 false, false, plug_identity::kSideChainChans) {
    // Throwing from the body undoes the base class but does not run ~HostTestPlug, so a refused
    // plug-in adds to neither constructed nor destroyed.
    if (gProbe.throwOnConstruct)
      throw std::runtime_error("construction refused");
    DefineVelomarkParameters(mParams, ParameterDefaults{});
    if (gProbe.withEditor)
      AttachEditor(new ProbeGraphics(this, gProbe.editorWidth, gProbe.editorHeight));

    WDL_String folder;
    gProbe.foundBundle = BundleFolder(&folder);
    std::snprintf(gProbe.bundleFolder, sizeof gProbe.bundleFolder, "%s", folder.Get());
    // Cleared so that a failed second lookup cannot report the first folder's path.
    folder.Set("");
    gProbe.foundResources = BundleResourcesFolder(&folder);
    std::snprintf(gProbe.resourcesFolder, sizeof gProbe.resourcesFolder, "%s", folder.Get());

    gProbe.plug = this;
    ++gProbe.constructed;
  }

  ~HostTestPlug() override {
    if (IGraphics* g = GetGUI())
      g->StopBackgroundThread();
    // With plug-ins A and then B built, destroying A leaves the probe pointing at B; only the
    // plug-in it points at clears it.
    if (gProbe.plug == this)
      gProbe.plug = nullptr;
    ++gProbe.destroyed;
  }

  void Reset() override {
    WDL_MutexLock lock(&mMutex); // the audio thread resets too, when a block grows
    IPlugAAX::Reset();
    ++gProbe.resets;
    gProbe.blockSizeAtLastReset = BlockSize();
  }

  void OnParamChange(int idx) override {
    IPlugAAX::OnParamChange(idx);
    // Once the list is full, later changes are dropped, so the count stays a valid bound for
    // reading it.
    if (gProbe.paramChangeCount < HostTestProbe::kMaxParamChanges)
      gProbe.paramChanges[gProbe.paramChangeCount++] = idx;
    // Look-ahead on: the host hears about the latency, the bypass path delays by it.
    if (idx == PreDelay) {
      const int latency = Param(PreDelay)->mValue >= 0.5 ? HostTestProbe::kTestLatency : 0;
      if (latency != Latency())
        SetLatency(latency);
    }
  }

  void ProcessDoubleReplacing(double** in, double** out, int nFrames) override {
    ++gProbe.processCalls;
    gProbe.frames = nFrames;
    gProbe.blockSize = BlockSize();
    for (int i = 0; i < 3; ++i)
      gProbe.inConnected[i] = InputConnected(i);
    for (int i = 0; i < 2; ++i)
      gProbe.outConnected[i] = OutputConnected(i);
    // Read before the marker goes in. The marker is left in the buffer of an unconnected input 1,
    // so in1First of the next block can show whether the host passed that sample on again.
    gProbe.in1First = nFrames > 0 && in[1] ? in[1][0] : 0.0;
    if (nFrames > 0 && in[1] && !InputConnected(1))
      in[1][0] = kScratchMarker;
    GetTime(&gProbe.time);
    gProbe.samplePos = GetSamplePos();
    IPlugAAX::ProcessDoubleReplacing(in, out, nFrames);
  }

  // Upper case marks the plug-in's callbacks and lower case the window's own calls, so one event
  // list shows their order.
  void OnEditorOpened() override { gProbe.AddEvent('O'); }
  void OnEditorClosed() override { gProbe.AddEvent('C'); }
  void OnWindowResize(bool) override { ++gProbe.windowResizes; }
};

} // namespace

IPlugAAX* MakePlug() {
  return new HostTestPlug();
}

// C linkage and default visibility let the function be looked up by its plain name in the loaded
// bundle. The pointer is to a static object: it must not be freed, nor used once the bundle is
// unloaded.
extern "C" __attribute__((visibility("default"))) HostTestProbe* HostTestProbeGet() {
  return &gProbe;
}
