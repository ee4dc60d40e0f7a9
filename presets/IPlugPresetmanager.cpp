/*
 * Reads and writes the user's default preset through the shared preset file helpers. Init supplies
 * the plug-in and the folder that LoadDefault reads from, so it has to run first; SaveAsDefault
 * takes its folder from the caller.
 */
#include "presets/IPlugPresetmanager.h"

#include "presets/PresetFiles.h"

void IPlugPresetmanager::Init(IPlugBase* plug, const WDL_String& userFolder,
                              const WDL_String& apiFolder) {
  mPlug = plug;
  mUserFolder = userFolder;
  mApiFolder = apiFolder;
  mStartupName.Set("Init");
}

bool IPlugPresetmanager::LoadDefault(bool enable) {
  if (!enable)
    return false;
  WDL_String name;
  // An empty folder would make the path relative to the working directory.
  const bool ok = mPlug && mApiFolder.GetLength() > 0 &&
                  presets::LoadPresetFileOrKeep(mPlug, mApiFolder,
                                                WDL_String(presets::kDefaultFile), false, &name);
  // The name is set on failure too, so a later failed load replaces a name loaded earlier with
  // "Init".
  mStartupName.Set(ok ? name.Get() : "Init");
  return ok;
}

void IPlugPresetmanager::SaveAsDefault(const WDL_String& folder) {
  if (!mPlug)
    return;
  presets::SavePresetFileAs(mPlug, folder, WDL_String(presets::kDefaultFile),
                            mPlug->PresetName(mPlug->CurrentPresetIdx()));
}
