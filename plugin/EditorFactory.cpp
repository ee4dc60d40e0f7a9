#include "plugin/EditorFactory.h"

#include "graphics/appkit/IGraphicsMac.h"

#include <atomic>

namespace {

std::atomic<VelomarkEditorFactory> gFactory{nullptr};

// The product's editor: the window binding, which finds the bundle (and its images) from
// the identifier and the library's own path.
IGraphics* MakeWindowBinding(IPlugBase* plug, int width, int height, int fps,
                             const char* bundleID) {
  auto* g = new IGraphicsMac(plug, width, height, fps);
  g->SetBundleID(bundleID);
  return g;
}

} // namespace

IGraphics* MakeVelomarkEditor(IPlugBase* plug, int width, int height, int fps,
                              const char* bundleID) {
  VelomarkEditorFactory factory = gFactory.load();
  return (factory ? factory : &MakeWindowBinding)(plug, width, height, fps, bundleID);
}

void SetVelomarkEditorFactory(VelomarkEditorFactory factory) {
  gFactory.store(factory);
}
