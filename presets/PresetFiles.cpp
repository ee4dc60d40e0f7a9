/*
 * Splits preset paths and wraps the plug-in's file load and save with the product's fixed
 * identity. Loading takes a snapshot of the parameter values first and writes it back when the
 * file is refused. Saving checks the folder and the file name before it calls the plug-in.
 */
#include "presets/PresetFiles.h"

#include "framework/IPlugBase.h"

#include <cstring>
#include <vector>

namespace presets {

PresetPath SplitPath(const char* path) {
  PresetPath out;
  if (!path)
    return out;
  const char* slash = std::strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  // Searching after the last slash keeps dots in folder names out of the extension: "/a.b/c" gives
  // base "c" and no ext, "/a/x.y.tps" gives base "x.y" and ext ".tps".
  const char* dot = std::strrchr(name, '.');
  // WDL_String::Set reads a length of 0 as "no limit", so empty parts stay unset.
  if (slash)
    out.folder.Set(path, static_cast<int>(name - path));
  if (!dot) {
    out.base.Set(name);
    return out;
  }
  // "/a/.tps" has nothing before its dot, so base stays empty and ext is ".tps".
  if (dot > name)
    out.base.Set(name, static_cast<int>(dot - name));
  out.ext.Set(dot);
  return out;
}

bool IsUsableBaseName(const char* base) {
  if (!base || !base[0] || std::strchr(base, '/'))
    return false;
  return std::strcmp(base, ".") != 0 && std::strcmp(base, "..") != 0;
}

bool LoadPresetFileOrKeep(IPlugBase* plug, const WDL_String& folder, const WDL_String& file,
                          bool onlyPresetParams, WDL_String* presetNameOut) {
  if (!plug)
    return false;
  const int n = plug->ParamCount();
  // The snapshot covers every parameter, even with onlyPresetParams, so the restore does not
  // depend on which ones the file reached.
  std::vector<double> before(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    before[i] = plug->Param(i)->mValue;

  // The name is read into a local first, so a refused file leaves presetNameOut untouched.
  WDL_String name, data;
  const bool ok = plug->LoadPresetFile(WDL_String(kVendor), WDL_String(kPluginName),
                                       WDL_String(kVersion), folder, file, WDL_String(kExtension),
                                       name, onlyPresetParams, false, data);
  if (!ok) {
    for (int i = 0; i < n; ++i)
      plug->Param(i)->mValue = before[i];
    return false;
  }
  if (presetNameOut)
    presetNameOut->Set(name.Get());
  return true;
}

bool SavePresetFileAs(IPlugBase* plug, const WDL_String& folder, const WDL_String& file,
                      const char* presetName) {
  // An empty folder is refused because the path would become relative to the working directory.
  if (!plug || folder.GetLength() == 0 || !IsUsableBaseName(file.Get()))
    return false;
  WDL_String name(presetName ? presetName : "");
  return plug->SavePresetFile(WDL_String(kVendor), WDL_String(kPluginName), WDL_String(kVersion),
                              folder, file, WDL_String(kExtension), name, false, false,
                              WDL_String());
}

} // namespace presets
