// Presets by name, as the preset menu offers them: the factory presets, then the user's saved
// presets (NAME.tps in the user folder, the menu's "User" submenu).
#pragma once

#include <string>
#include <vector>

namespace velomark {

class Plugin;

// <support>/Velomark/, where "Save Preset..." puts presets; empty without a home folder.
std::string UserPresetFolder();
// The user presets' names (their files without ".tps"), in alphabetical order.
std::vector<std::string> UserPresetNames();

struct PresetRef {
  enum class Kind { Factory, User, File };
  Kind kind = Kind::File;
  std::string name; // the factory or user name as the menu spells it, or the file as given
  std::string path; // a user preset's or a file's path
  // "NAME (factory preset)", "NAME (user preset, PATH)", "PATH (preset file)".
  std::string Describe() const;
};

// --preset's value: a file (a "/" or ".tps"), else a factory name, else a user preset's name
// (exactly, then in any case). Throws a usage error naming both kinds for an unknown name.
PresetRef ResolvePreset(const std::vector<std::string>& factoryNames, const std::string& value);

} // namespace velomark
