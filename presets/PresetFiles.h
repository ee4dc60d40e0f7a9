// What the preset store and the preset menu share: the identity written into and
// required from every ".tps" file, path splitting, and a file load that keeps the
// parameters as they were when the file is refused.
#pragma once

#include "common/Version.h"
#include "common/WDL_String.h"

class IPlugBase;

namespace presets {

inline constexpr const char* kVendor = "Kelvarsoft";
inline constexpr const char* kPluginName = "Velomark";
inline constexpr const char* kVersion = kVelomarkVersionText;
inline constexpr const char* kDefaultFile = "default";
inline constexpr const char* kExtension = ".tps";

// A path split at its last "/" and at the last "." after it. folder keeps the "/",
// ext keeps the "." (empty when the last component has no dot).
struct PresetPath {
  WDL_String folder;
  WDL_String base;
  WDL_String ext;
};
PresetPath SplitPath(const char* path);

// Whether base can name a file of its own inside a folder: not empty, not "." or "..",
// no "/".
bool IsUsableBaseName(const char* base);

// LoadPresetFile with the product's identity and ".tps". A refused file can fail after
// some of its values were applied; those are put back, so a failed load changes nothing.
// GUI thread or construction, without the plug-in mutex (as LoadPresetFile).
bool LoadPresetFileOrKeep(IPlugBase* plug, const WDL_String& folder, const WDL_String& file,
                          bool onlyPresetParams, WDL_String* presetNameOut);

// SavePresetFile with the product's identity, ".tps", every parameter and no data.
bool SavePresetFileAs(IPlugBase* plug, const WDL_String& folder, const WDL_String& file,
                      const char* presetName);

} // namespace presets
