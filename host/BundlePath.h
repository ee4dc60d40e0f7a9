// Where the running plug-in's bundle is, found from the library this code is linked into:
// <bundle>.aaxplugin/Contents/x86_64-linux/<name>.so. Any thread; no lock.
#pragma once

#include "common/WDL_String.h"

// The bundle folder ("/path/Velomark.aaxplugin/"). False (out untouched) when this code is
// not running from a bundle's library.
bool BundleFolder(WDL_String* out);
// The bundle's resources ("/path/Velomark.aaxplugin/Contents/Resources/"), where the editor's
// images are. False (out untouched) when there is no such folder.
bool BundleResourcesFolder(WDL_String* out);
