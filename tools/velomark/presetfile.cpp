#include "tools/velomark/presetfile.h"

#include "tools/velomark/plugin.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <tinyxml2.h>

namespace velomark {

namespace {

// A default.tps the plug-in saved: its preset name and values.
PresetFile ReadSaved(const std::string& path) {
  tinyxml2::XMLDocument doc;
  const tinyxml2::XMLElement* preset = nullptr;
  if (doc.LoadFile(path.c_str()) == tinyxml2::XML_SUCCESS && doc.RootElement()) {
    preset = doc.RootElement()->FirstChildElement("Preset");
  }
  if (!preset || !preset->Attribute("name")) {
    throw CliError{"the plug-in saved no default preset to read back"};
  }
  PresetFile file;
  file.presetName = preset->Attribute("name");
  const tinyxml2::XMLElement* parameters = preset->FirstChildElement("Parameter");
  for (const tinyxml2::XMLElement* param = parameters ? parameters->FirstChildElement() : nullptr;
       param; param = param->NextSiblingElement()) {
    if (const char* name = param->Attribute("name")) {
      file.values.emplace_back(name, param->DoubleAttribute("val"));
    }
  }
  return file;
}

// Why the plug-in may have refused a file, as far as its name and kind tell.
std::string Hint(const std::string& path, const struct stat& info) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (!S_ISREG(info.st_mode)) {
    return "it is not a regular file";
  }
  if (info.st_size > (1 << 20)) {
    return "it is larger than 1 MiB";
  }
  if (dot == std::string::npos || dot == 0 || name.substr(dot) != ".tps") {
    return "its name must be NAME.tps";
  }
  return "it is not a Velomark preset document the plug-in reads";
}

} // namespace

void CheckPresetFile(const std::string& bundlePath, const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    throw CliError{"cannot read preset file " + path + ": " + std::strerror(errno)};
  }
  if (S_ISDIR(info.st_mode)) {
    throw CliError{"cannot read preset file " + path + ": it is a folder"};
  }
  // The name of the working preset tells whether a load took effect: a refused file
  // leaves the factory preset's name, a loaded one puts its own. A file named like the
  // first factory preset is told apart with the second.
  Plugin probe(bundlePath, 1, 44100.0, SupportFolder{true, ""});
  const std::vector<std::string> factory = probe.FactoryPresets();
  if (factory.size() < 2) {
    throw CliError{"the plug-in offers too few factory presets to check a preset file"};
  }
  for (size_t k = 0; k < 2; ++k) {
    probe.ApplyFactoryPreset(factory[k]);
    probe.LoadPresetFile(path);
    probe.SaveAsDefault();
    if (ReadSaved(probe.PrivateDefaultFile()).presetName != factory[k]) {
      return;
    }
  }
  throw CliError{"preset file " + path + " is refused by the plug-in: " + Hint(path, info)};
}

PresetFile ReadPresetAsDefault(const std::string& bundlePath, const std::string& path) {
  Plugin probe(bundlePath, 1, 44100.0, SupportFolder{true, path});
  probe.SaveAsDefault();
  return ReadSaved(probe.PrivateDefaultFile());
}

PresetFile ReadFactoryPreset(const std::string& bundlePath, const std::string& name) {
  Plugin probe(bundlePath, 1, 44100.0, SupportFolder{true, ""});
  probe.ApplyFactoryPreset(name);
  probe.SaveAsDefault();
  return ReadSaved(probe.PrivateDefaultFile());
}

} // namespace velomark
