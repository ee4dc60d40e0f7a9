// The product's folders under the user's application-support folder:
// <support>/Velomark/ for user presets and <support>/Velomark/AAX/ for the default file.
#pragma once

#include "common/WDL_String.h"

class IPlugBase;

// The user's application-support folder without a trailing "/": $XDG_DATA_HOME when it
// is an absolute path, otherwise <home>/.local/share with home from $HOME (when
// absolute) or the password database. Empty when no home folder is known. Reads only
// the environment, so it works without a window system.
WDL_String AppSupportFolder();

// Creates the folder when nothing exists at path, with mode 0777 as reduced by the
// process's file-creation mask. Anything already there is left alone. Returns whether a
// folder exists at path afterwards.
bool CreateFolderIfMissing(const char* path);

// No virtual operations. The plug-in constructor calls Init once; the fields are read
// by the plug-in and the preset store from then on.
class IPlugPathes {
public:
  IPlugPathes() = default;

  // Construction thread. Resolves and creates both folders; a folder that cannot be
  // created is not reported (the file operations on it then fail in their own way).
  // Both strings stay empty when there is no application-support folder at all, so no
  // file is ever read or written relative to the working directory.
  void Init(IPlugBase* plug = nullptr);

  IPlugBase* mPlug = nullptr;
  WDL_String mUserFolder; // ends in "/"
  WDL_String mApiFolder;  // mUserFolder + "AAX/"
};
