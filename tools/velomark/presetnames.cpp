/*
 * Turns a preset argument into a reference to a factory preset, a user preset or a file.
 * ResolvePreset tries the file form first, then the factory names it is given, then the names
 * found on disk, and ends in a usage error that lists them. The user folder is derived from the
 * default file's path and scanned anew on each call.
 */
#include "tools/velomark/presetnames.h"

#include "tools/velomark/options.h"
#include "tools/velomark/plugin.h"

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>

namespace velomark {

namespace {

std::string Lower(std::string text) {
  // Bytes pass as unsigned char because tolower is undefined for negative values other than EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The entry that is `name` exactly, else the first in any case, else end.
std::vector<std::string>::const_iterator Match(const std::vector<std::string>& names,
                                               const std::string& name) {
  const auto exact = std::find(names.begin(), names.end(), name);
  if (exact != names.end()) {
    return exact;
  }
  return std::find_if(names.begin(), names.end(),
                      [&](const std::string& n) { return Lower(n) == Lower(name); });
}

std::string Quoted(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) {
    text += (text.empty() ? "\"" : ", \"") + n + "\"";
  }
  return text;
}

} // namespace

std::string UserPresetFolder() {
  const std::string file = UserDefaultFile(); // <support>/Velomark/AAX/default.tps
  const std::string suffix = "AAX/default.tps";
  // Cutting the 15 characters of the suffix leaves the trailing slash, which callers rely on when
  // they append a file name directly. An empty or too short path gives an empty folder.
  return file.size() > suffix.size() ? file.substr(0, file.size() - suffix.size()) : "";
}

std::vector<std::string> UserPresetNames() {
  std::vector<std::string> names;
  const std::string folder = UserPresetFolder();
  dirent** entries = nullptr;
  // Without a folder n is -1 and entries stays null, so the loop is skipped and the last free does
  // nothing.
  const int n = folder.empty() ? -1 : scandir(folder.c_str(), &entries, nullptr, alphasort);
  const std::string ext = ".tps";
  for (int i = 0; i < n; ++i) {
    const std::string file = entries[i]->d_name;
    struct stat info {};
    // A file called just ".tps" has no name left and is skipped; stat follows links, so a link to
    // a regular file counts.
    if (file.size() > ext.size() && file.compare(file.size() - ext.size(), ext.size(), ext) == 0 &&
        stat((folder + file).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      names.push_back(file.substr(0, file.size() - ext.size()));
    }
    std::free(entries[i]);
  }
  std::free(entries);
  return names;
}

std::string PresetRef::Describe() const {
  switch (kind) {
  case Kind::Factory:
    return name + " (factory preset)";
  case Kind::User:
    return name + " (user preset, " + path + ")";
  case Kind::File:
    break;
  }
  return path + " (preset file)";
}

PresetRef ResolvePreset(const std::vector<std::string>& factoryNames, const std::string& value) {
  if (Plugin::NamesAFile(value)) {
    return {PresetRef::Kind::File, value, value};
  }
  // A factory name matched in any case wins over a user preset spelled exactly as asked.
  if (const auto it = Match(factoryNames, value); it != factoryNames.end()) {
    return {PresetRef::Kind::Factory, *it, ""};
  }
  const std::vector<std::string> users = UserPresetNames();
  if (const auto it = Match(users, value); it != users.end()) {
    return {PresetRef::Kind::User, *it, UserPresetFolder() + *it + ".tps"};
  }
  Usage("unknown preset \"" + value + "\"; the factory presets are " + Quoted(factoryNames) +
        (users.empty() ? std::string(", and there are no user presets in ") + UserPresetFolder()
                       : "; the user presets are " + Quoted(users)) +
        " (a preset file is named with a \"/\" or \".tps\")");
}

} // namespace velomark
