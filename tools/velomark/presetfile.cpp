#include "tools/velomark/presetfile.h"

#include "tools/velomark/plugin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <tinyxml2.h>

namespace velomark {

namespace {
[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw CliError{"preset file " + path + " is refused: " + why};
}

std::string TextOf(const tinyxml2::XMLElement* element) {
  return element && element->GetText() ? element->GetText() : "";
}
} // namespace

PresetFile ReadPresetFile(const std::string& path) {
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    throw CliError{"cannot read preset file " + path + ": " + std::strerror(errno)};
  }
  probe.close();
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      path.substr(dot) != ".tps") {
    Refuse(path, "the name must end in \".tps\"");
  }

  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    Refuse(path, std::string("not XML (") + doc.ErrorStr() + ")");
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (!root || std::strcmp(root->Name(), "PresetXMLTree") != 0) {
    Refuse(path, "no \"PresetXMLTree\" root element");
  }
  PresetFile file;
  const tinyxml2::XMLElement* vendor = root->FirstChildElement("PluginVendor");
  const tinyxml2::XMLElement* name = root->FirstChildElement("PluginName");
  if (!vendor || !vendor->GetText()) {
    Refuse(path, "no \"PluginVendor\" text");
  }
  if (!name || !name->GetText()) {
    Refuse(path, "no \"PluginName\" text");
  }
  file.vendor = TextOf(vendor);
  file.pluginName = TextOf(name);
  const tinyxml2::XMLElement* version = root->FirstChildElement("PluginVersion");
  if (!version) {
    Refuse(path, "no \"PluginVersion\" element");
  }
  file.version = TextOf(version);
  const tinyxml2::XMLElement* preset = root->FirstChildElement("Preset");
  if (!preset) {
    Refuse(path, "no \"Preset\" element");
  }
  const tinyxml2::XMLAttribute* first = preset->FirstAttribute();
  if (!first || std::strcmp(first->Name(), "name") != 0) {
    Refuse(path, "the \"Preset\" element's first attribute is not \"name\"");
  }
  file.presetName = first->Value();
  const tinyxml2::XMLElement* parameters = preset->FirstChildElement("Parameter");
  if (!parameters || !parameters->FirstChild() || !parameters->FirstChild()->ToElement()) {
    Refuse(path, "the \"Parameter\" element does not start with an element");
  }
  for (const tinyxml2::XMLElement* param = parameters->FirstChildElement(); param;
       param = param->NextSiblingElement()) {
    if (std::strcmp(param->Name(), "Param") != 0) {
      Refuse(path, std::string("unexpected element \"") + param->Name() + "\" among the values");
    }
    const char* paramName = param->Attribute("name");
    if (!paramName || !*paramName) {
      continue;
    }
    double value = 0.0;
    param->QueryDoubleAttribute("val", &value);
    file.values.emplace_back(paramName, value);
  }
  return file;
}

} // namespace velomark
