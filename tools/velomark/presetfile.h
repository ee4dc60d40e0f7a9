// Reading a ".tps" preset file the way the plug-in accepts it, to tell the user what it holds
// or why it is refused (the plug-in itself refuses files silently).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velomark {

struct PresetFile {
  std::string vendor;
  std::string pluginName;
  std::string version;
  std::string presetName;
  // In file order: parameter name and value ("val" read as a number; 0 when it is none).
  std::vector<std::pair<std::string, double>> values;

  bool Matches(const std::string& expectedVendor, const std::string& expectedName) const {
    return vendor == expectedVendor && pluginName == expectedName;
  }
};

// Throws CliError naming the problem: unreadable, not XML, or not a preset document.
PresetFile ReadPresetFile(const std::string& path);

} // namespace velomark
