// The plug-in as the command sees it: a bundle loaded through the host side of our AAX layer,
// one instance of the type that fits the audio, its parameters by name, and its editor in the
// headless window backend. Everything goes through the bundle's entry points, as a host does.
//
// Main thread only (the command's other threads only measure audio).
#pragma once

#include "platform/aax/host/AAXHost.h"
#include "platform/appkit/headless.h"
#include "tools/offline/error.h"
#include "tools/velomark/presetnames.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velomark {

// The host's own top-level window that an editor opens in.
using ak::HostViewDelegate;

// Opens the editor inside a new top-level view of the backend at the editor's size, as a
// host does, and returns that view. Throws CliError (the view is gone again then).
ak::View* OpenEditorInWindow(ak::Backend& backend, aaxhost::Editor& editor,
                             HostViewDelegate& delegate);

// The bundle to load: --bundle, else $VELOMARK_BUNDLE, else Velomark.aaxplugin beside the
// executable or in one of the two folders above it.
std::string ResolveBundlePath(const std::string& option);

struct ParamInfo {
  std::string id;
  std::string name;
  bool discrete = false;
  uint32_t steps = 0;
  double minValue = 0.0; // real values (discrete: the integer range)
  double maxValue = 0.0;
  std::vector<std::string> texts; // discrete: the text of each value from minValue on
  std::string defaultText;
  double defaultValue = 0.0;
};

// The application-support folder an instance starts with (its default.tps, its presets).
struct SupportFolder {
  // A private, empty folder instead of the user's; removed with the instance.
  bool isPrivate = false;
  // With isPrivate: a file the private folder offers as its default.tps (a copy of it).
  std::string defaultFile;
};

// The user's default preset file, where the plug-in looks for it.
std::string UserDefaultFile();

class Plugin {
public:
  // Loads the bundle and makes an instance for `channels` main channels (1 or 2) at the rate.
  Plugin(const std::string& bundlePath, int channels, double sampleRate,
         const SupportFolder& support = {});
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  aaxhost::Instance& Host() { return *mInstance; }
  const aaxhost::Bundle& Bundle() const { return *mBundle; }
  const std::vector<ParamInfo>& Params() const { return mParams; }
  // Null when no parameter has that exact name.
  const ParamInfo* Find(const std::string& name) const;

  // "NAME=VALUE": VALUE in the parameter's units or one of its display texts. Goes through
  // the host's parameter path; throws CliError naming the problem.
  void Set(const std::string& assignment);
  void SetValue(const ParamInfo& param, const std::string& value);
  // The parameter's current real value and text (through the host's view of it).
  double Value(const ParamInfo& param) const;
  std::string Text(const ParamInfo& param) const;
  // Real value of a normalized position (no change to the plug-in).
  double RealFromNormalized(const ParamInfo& param, double normalized) const;
  double NormalizedFromReal(const ParamInfo& param, double real) const;
  // The plug-in's display text of a position (no change to the plug-in).
  std::string TextAt(const ParamInfo& param, double normalized) const;
  // The text of the editor's "About ..." box, from its help menu.
  std::string AboutText();

  // ---- the editor, headless ----
  void OpenEditor();
  void CloseEditor();
  bool EditorOpen() const { return mEditorView != nullptr; }
  ak::HeadlessBackend& Backend() { return *mBackend; }
  // The editor's own view (inside our host view), or null.
  ak::View* EditorView() const { return mEditorView; }
  int EditorWidth() const { return mEditorWidth; }
  int EditorHeight() const { return mEditorHeight; }
  // Editor coordinates (origin top-left, y down) to a point of the editor's view.
  void ClickEditor(int x, int y);
  void HoverEditor(int x, int y);
  // Ticks of the editor's redraw timer, each followed by the host's idle (echoing the
  // plug-in's parameter requests).
  void Tick(int n);
  // One tick, then the whole open editor drawn and presented: its picture. Throws CliError
  // when the editor presents none. Turns drawing on.
  const ak::HeadlessBackend::Frame& DrawEditor();
  // Whether the editor's redraws are drawn as they come; off at first: menus, texts and
  // the ride need no picture, and drawing the first one decodes every image.
  void SetDrawing(bool on) { mBackend->SetDrawing(on); }

  // The state the host would store with its project (every chunk).
  std::vector<char> State();
  // The same, chunk by chunk with its identifier, for another instance to restore.
  std::vector<std::pair<AAX_CTypeID, std::vector<char>>> Chunks();

  // ---- presets, as the preset menu applies them ----
  // The names under "Factory" in the preset menu.
  std::vector<std::string> FactoryPresets();
  // A factory preset name, or a file: a value with a "/" or ending in ".tps" is a file
  // (./NAME for one in the working folder), anything else a factory name. A file must have
  // passed CheckPresetFile. Throws CliError.
  // A user preset's name (its file in the user folder) as well. Returns what was applied.
  PresetRef ApplyPreset(const std::string& nameOrFile);
  static bool NamesAFile(const std::string& nameOrFile);
  void ApplyFactoryPreset(const std::string& name);
  // "Load Preset..." with the file chosen in its panel; what the plug-in makes of it is not
  // told (see CheckPresetFile).
  void LoadPresetFile(const std::string& path);
  // "Save as Default": the plug-in writes its current values and preset name into its
  // folder's default.tps. Throws CliError.
  void SaveAsDefault();
  // The private support folder's default.tps (empty for the user's folder).
  std::string PrivateDefaultFile() const;
  // "Reset to Default" from the preset menu: the preset members go back to the factory
  // default, the other parameters stay. Throws CliError.
  void ResetToDefault();

private:
  const ak::HeadlessBackend::ShownMenu& OpenPresetMenuDismissed();
  // Opens the preset menu and chooses the item of that title. Throws CliError.
  void ChoosePresetMenuItem(const std::string& title);
  void CollectParams();

  // A folder removed with its owner, also when the constructor fails after making it.
  struct OwnedFolder {
    std::string path;
    OwnedFolder() = default;
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    ~OwnedFolder();
  };
  OwnedFolder mPrivateFolder; // destroyed last: after the instance that used it
  ak::HeadlessBackend* mBackend = nullptr;
  std::shared_ptr<aaxhost::Bundle> mBundle;
  std::unique_ptr<aaxhost::Instance> mInstance;
  std::vector<ParamInfo> mParams;
  ak::View* mHostView = nullptr;
  ak::View* mEditorView = nullptr;
  int mEditorWidth = 0;
  int mEditorHeight = 0;
};

// Where a parameter's control sits in the editor (a point inside it), for --hover.
std::optional<std::pair<int, int>> ControlPoint(const std::string& paramName);

} // namespace velomark
