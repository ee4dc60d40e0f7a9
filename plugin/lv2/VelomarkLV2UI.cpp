// The editor as an LV2 X11 UI: the plug-in's own editor object (reached through
// instance-access) opens its view inside the host's window (ui:parent) on the X11 backend
// of the window-system layer, and the host's idle calls drive its timer and drawing.
#include "graphics/IGraphics.h"
#include "host/lv2/IPlugLV2.h"
#include "platform/appkit/x11.h"
#include "plugin/lv2/VelomarkPorts.h"

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstring>
#include <string>

IPlugLV2* VelomarkPlugFromHandle(LV2_Handle handle);

namespace {

class Ui : public IPlugLV2UiLink {
public:
  void WritePort(uint32_t port, float value) override {
    if (write)
      write(controller, port, sizeof value, 0, &value);
  }
  void TouchPort(uint32_t port, bool grabbed) override {
    if (touch && touch->touch)
      touch->touch(touch->handle, port, grabbed);
  }

  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  const LV2UI_Touch* touch = nullptr;
  IPlugLV2* plug = nullptr;
  IGraphics* graphics = nullptr;
};

// The process's window system must be X11 for a view inside the host's X window. The
// layer is shared by every instance in the process: another UI may have installed it.
bool EnsureX11() {
  if (std::string(ak::Current().Name()) == "x11")
    return true;
  std::unique_ptr<ak::X11Backend> x11 = ak::X11Backend::Open(nullptr);
  if (!x11)
    return false;
  ak::Install(std::move(x11));
  return true;
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char*, const char*,
                         LV2UI_Write_Function write, LV2UI_Controller controller,
                         LV2UI_Widget* widget, const LV2_Feature* const* features) {
  LV2_Handle instance = nullptr;
  void* parent = nullptr;
  const LV2UI_Resize* resize = nullptr;
  const LV2UI_Touch* touch = nullptr;
  for (int i = 0; features && features[i]; ++i) {
    const char* uri = features[i]->URI;
    if (std::strcmp(uri, LV2_INSTANCE_ACCESS_URI) == 0)
      instance = features[i]->data;
    else if (std::strcmp(uri, LV2_UI__parent) == 0)
      parent = features[i]->data;
    else if (std::strcmp(uri, LV2_UI__resize) == 0)
      resize = static_cast<const LV2UI_Resize*>(features[i]->data);
    else if (std::strcmp(uri, LV2_UI__touch) == 0)
      touch = static_cast<const LV2UI_Touch*>(features[i]->data);
  }
  IPlugLV2* plug = VelomarkPlugFromHandle(instance);
  IGraphics* g = plug ? plug->GetGUI() : nullptr;
  if (!g || !parent || !EnsureX11())
    return nullptr;

  auto* ui = new Ui;
  ui->write = write;
  ui->controller = controller;
  ui->touch = touch;
  ui->plug = plug;
  ui->graphics = g;
  void* view = g->OpenWindow(parent);
  if (!view) {
    delete ui;
    return nullptr;
  }
  plug->AttachUi(ui);
  plug->OnEditorOpened();
  if (resize && resize->ui_resize)
    resize->ui_resize(resize->handle, g->Width(), g->Height());
  *widget = view;
  return ui;
}

void Cleanup(LV2UI_Handle handle) {
  auto* ui = static_cast<Ui*>(handle);
  ui->plug->DetachUi(ui);
  ui->plug->OnEditorClosed();
  ui->graphics->CloseWindow();
  delete ui;
}

// The DSP applies the host's port values and updates the editor itself.
void PortEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int Idle(LV2UI_Handle handle) {
  auto* ui = static_cast<Ui*>(handle);
  ui->plug->FlushToUi();
  ak::Current().PumpEvents(0.0);
  return ui->graphics->GetWindow() ? 0 : 1; // 1: the view was taken away
}

const LV2UI_Idle_Interface kIdleInterface = {Idle};

const void* ExtensionData(const char* uri) {
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0)
    return &kIdleInterface;
  return nullptr;
}

const LV2UI_Descriptor kUiDescriptor = {velomark_lv2::kUiURI, Instantiate, Cleanup, PortEvent,
                                        ExtensionData};

} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &kUiDescriptor : nullptr;
}
