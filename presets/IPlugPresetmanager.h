// The user default preset (default.tps in the API folder), the factory-default entry and
// the two preset-making operations that the plug-in implements.
#pragma once

#include "common/WDL_String.h"
#include "framework/IPlugBase.h"

class IPlugPresetmanager {
public:
  IPlugPresetmanager() = default;

  // ---- virtual operations, in slot order ----

  // Construction thread, once. Fills the plug-in's presets: entry 0 from the current
  // values under mStartupName, then the factory presets. Returns how many factory
  // presets were appended. The base appends none.
  virtual int MakePresets() { return 0; }
  // Construction thread, once, with &mFactoryDefault. The base leaves the entry alone.
  virtual void MakeFactoryDefault(IPresetEntry* /*entry*/) {}

  // ---- other operations (construction thread or GUI thread, without the plug-in mutex)

  // Stores the plug-in and copies of both folders; the startup name becomes "Init".
  void Init(IPlugBase* plug, const WDL_String& userFolder, const WDL_String& apiFolder);
  // Reads default.tps from the API folder into every parameter it names and takes its
  // preset name into mStartupName. A missing or refused file changes no parameter and
  // leaves the name "Init". Returns false at once when enable is false.
  bool LoadDefault(bool enable);
  // Writes every parameter and the current preset's name to default.tps in folder.
  // A failure is silent.
  void SaveAsDefault(const WDL_String& folder);

  IPlugBase* mPlug = nullptr;
  WDL_String mUserFolder;
  WDL_String mApiFolder;
  IPresetEntry mFactoryDefault{0}; // not part of the plug-in's preset list
  WDL_String mStartupName{"Init"};
  int mFactoryPresetCount = 0; // what MakePresets answered; the plug-in stores it

protected:
  // Only the plug-in, which inherits this part, destroys it.
  ~IPlugPresetmanager() = default;
};
