#pragma once

// The ".tps" document form shared by preset files and XML state chunks, and the file
// access around it. Internal to the framework.

#include "common/WDL_String.h"

#include <functional>
#include <string>

class IPlugBase;

namespace preset_xml {

// Files larger than this are not presets; reading refuses them.
constexpr long kMaxFileBytes = 1 << 20;

// "%f" without the process locale: six decimals and a decimal point.
std::string FormatValue(double v);
// A leading number as sscanf("%lf") reads it, in the "C" locale; 0.0 when the text (or a
// null pointer) holds none or reads as not-a-number.
double ParseValue(const char* text);

struct Identity {
  const char* vendor;
  const char* name;
  const char* version;
};

// Prints the document for the current parameter values.
std::string Write(const IPlugBase& plug, const Identity& id, const char* presetName,
                  bool onlyPresetParams, const char* data);

// Applies the acceptance rules to text. apply(paramIdx, value) runs for each accepted
// "Param" element whose name matches a parameter (and, with onlyPresetParams, a preset
// member), before a later rule can fail. Returns whether every rule passed.
bool Read(const IPlugBase& plug, const Identity& id, const char* text, size_t len,
          bool onlyPresetParams, WDL_String* presetNameOut, WDL_String* dataOut,
          const std::function<void(int, double)>& apply);

// Whether text parses as XML at all.
bool Parses(const char* text, size_t len);

// Reads a regular file of at most kMaxFileBytes without NUL bytes.
bool ReadFile(const std::string& path, std::string& out);
// Writes a temporary file beside path and renames it over path once complete, keeping the
// old file's mode and (where permitted) owner; a symbolic link's target is replaced and the
// link kept. Refuses a file that is not regular or that its owner left without write
// permission.
bool WriteFileAtomically(const std::string& path, const std::string& content);

} // namespace preset_xml
