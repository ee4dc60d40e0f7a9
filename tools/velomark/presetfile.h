// Preset files as the plug-in takes them. The plug-in is the one judge: the command has it
// load the file through its own preset menu, in an instance with a private folder, and
// save the result as its default; that file, written by the plug-in itself, tells whether
// the load took effect and what it set. So `presets show`, `render --preset` and the
// editor's menu give a file the same verdict.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velomark {

struct PresetFile {
  std::string presetName;
  // In parameter order: name and value, as the plug-in holds them.
  std::vector<std::pair<std::string, double>> values;
};

// Throws CliError unless the plug-in's preset menu loads the file: for a file that is
// missing, and for one the plug-in refuses (with a hint why).
void CheckPresetFile(const std::string& bundlePath, const std::string& path);

// The preset name and every value the plug-in takes from the file when it is its default
// (which sets all parameters it names, members of presets or not). For a file that passed
// CheckPresetFile. Throws CliError.
PresetFile ReadPresetAsDefault(const std::string& bundlePath, const std::string& path);

// Every value a factory preset sets, as the plug-in saves them once it is applied (the other
// parameters at their defaults). Throws CliError.
PresetFile ReadFactoryPreset(const std::string& bundlePath, const std::string& name);

} // namespace velomark
