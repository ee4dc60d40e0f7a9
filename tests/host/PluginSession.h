// The product's bundle in a host session: one stereo instance through the host side of
// our AAX layer, its editor open in the headless window system, the pointer in editor
// coordinates, and both sides' view of every parameter.
#pragma once

#include "platform/aax/host/AAXHost.h"
#include "platform/appkit/headless.h"
#include "plugin/params/Parameters.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace session {

// "1" for parameter 0.
std::string ID(int idx);

class PluginSession {
public:
  // Skips (false) when the bundle is not built; a load failure fails the test.
  bool Start(double sampleRate = 44100.0);
  ~PluginSession();

  aaxhost::Instance& Host() { return *mInstance; }
  aaxhost::Controller& Controller() { return mInstance->GetController(); }
  ak::HeadlessBackend& Backend();
  const std::filesystem::path& Home() const { return mHome; }

  void OpenEditor();
  void CloseEditor();

  // The pointer, in editor coordinates (origin top left, y down).
  void Down(int x, int y, int clickCount = 1, uint32_t mods = 0);
  void Drag(int x, int y);
  void Up(int x, int y, int clickCount = 1);
  void Click(int x, int y, uint32_t mods = 0);
  void DoubleClick(int x, int y);
  void Wheel(int x, int y, float delta);
  void RightClick(int x, int y);

  // Host automation of a real value (through the parameter's own taper).
  void Automate(int idx, double value);
  // Idles until the host has nothing left to echo, at most `limit` times; returns how many
  // idles delivered something (limit + 1 when it never settled).
  int Settle(int limit = 10);

  // The plug-in's values (its state chunk) and the host's (its published parameters).
  std::vector<double> PlugValues();
  double HostValue(int idx) const;
  // Empty when both sides agree on every parameter, else the ones that differ.
  std::string Disagreements();

  int SetValueMessages() const;
  // Empty when every set-value request in the traffic lies between a touch and a release of
  // its parameter and every touch is released once, else what is wrong.
  std::string UnbracketedEdits() const;

private:
  std::filesystem::path mHome;
  std::shared_ptr<aaxhost::Bundle> mBundle;
  std::unique_ptr<aaxhost::Instance> mInstance;
  ak::View* mHostView = nullptr;
  ak::View* mEditorView = nullptr;
  int mEditorHeight = 0;
};

// Points inside the editor's controls.
struct Point {
  int x, y;
};
inline constexpr Point kMinGainKnob{375, 285};
inline constexpr Point kMaxGainKnob{467, 285};
inline constexpr Point kAttackKnob{160, 285};
inline constexpr Point kReleaseKnob{252, 285};
inline constexpr Point kPreFilterMenu{184, 356};
inline constexpr Point kAutomationMenu{476, 25};
inline constexpr Point kPresetButton{206, 24};

} // namespace session
