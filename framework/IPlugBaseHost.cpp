/*
 * Identifies the host from its reported name and turns host and API codes into display text.
 * SetHost reduces the name to a numeric code by way of HostCodeFromName, and the name getters
 * later look that code up in a table indexed by it. Code 0 stands for an unrecognised host.
 */
#include "framework/IPlugBase.h"

#include "common/Trace.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct HostRow {
  const char* text; // lower case
  int code;
};

// Matching order matters: earlier rows win ("liveprofessor" before "live").
constexpr HostRow kHostTable[] = {
    {"cubase", 3},
    {"reaper", 1},
    {"nuendo", 4},
    {"cakewalk", 5},
    {"samplitude", 8},
    {"fruity", 7},
    {"liveprofessor", 45},
    {"live", 9},
    {"melodyne", 12},
    {"vstmanlib", 13},
    {"aulab", 14},
    {"garageband", 22},
    {"forte", 15},
    {"chainer", 16},
    {"audition", 17},
    {"gold", 17},
    {"orion", 18},
    {"sawstudio", 20},
    {"logic", 21},
    {"digital", 23},
    {"audiomulch", 25},
    {"presonus", 26},
    {"vst3plugintesthost", 27},
    {"protools", 2},
    {"ardour", 28},
    {"standalone", 24},
    {"wavelab", 29},
    {"reason", 30},
    {"gwvst", 31},
    {"waveform", 32},
    {"bitwig studio", 33},
    {"vegas", 6},
    {"audacity", 34},
    {"acoustica", 35},
    {"plugindoctor", 36},
    {"izotope rx", 37},
    {"savihost", 38},
    {"blue cat's vst host", 39},
    {"sadie", 40},
    {"spectralayers", 41},
    {"vsthost", 42},
    {"vst plugin analyser", 43},
    {"wavosaur", 44},
};

// Display names by code; null entries show as "Unknown".
constexpr const char* kHostNames[] = {
    nullptr,        "Reaper",
    "ProTools",     "Cubase",
    "Nuendo",       "Sonar",
    nullptr,        "FLStudio",
    "Samplitude",   "Live",
    nullptr,        nullptr,
    "Melodyne",     "VSTScanner",
    "AULab",        "Forte",
    "Chainer",      "Audition",
    "Orion",        nullptr,
    "SAWStudio",    "Logic",
    "GarageBand",   "DigitalPerformer",
    "Standalone",   "AudioMulch",
    "StudioOne",    "VST3PluginTestHost",
    "Ardour",       "WaveLab",
    "Reason",       "GoldWave",
    "Waveform",     "Bitwig",
    "Audacity",     "Acoustica",
    "PluginDoctor", "iZotope RX Audio Editor",
    "SAVIHost",     "Blue Cat's VST Host",
    "Sadie",        "SpectraLayers",
    "VSTHost",      "VST Plugin Analyser",
    "Wavosaur",     "LiveProfessor",
};

// The position in this list is the code that ApiName looks up, so reordering entries changes the
// reported names.
constexpr const char* kApiNames[] = {"VST2", "VST3", "AU", "RTAS", "AAX", "App"};

} // namespace

void IPlugBase::SetHost(const char* name, int version) {
  mHost = HostCodeFromName(name);
  mHostVersion = version;
  char versionText[32];
  // The version is packed one byte per part: 0x010203 prints as v1.2.3.
  std::snprintf(versionText, sizeof versionText, "v%d.%d.%d", (version >> 16) & 0xff,
                (version >> 8) & 0xff, version & 0xff);
  TRACE_POINT("SetHost", "host_%sknown:%s:%s", mHost == 0 ? "un" : "", name ? name : "",
              versionText);
}

int IPlugBase::HostCodeFromName(const char* name) {
  if (!name)
    return 0;
  std::string lower(name);
  // The cast to unsigned char is required, because tolower is undefined for negative values other
  // than EOF, which non-ASCII characters can produce.
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A substring is enough: "Cubase LE" contains "cubase" and yields 3. Row texts must be lower
  // case, since only the host's name is converted.
  for (const HostRow& row : kHostTable)
    if (lower.find(row.text) != std::string::npos)
      return row.code;
  return 0;
}

// A code can be recognised and still have no name: "vegas" maps to 6, whose entry is null, so it
// shows as "Unknown".
const char* IPlugBase::HostDisplayName(int code) {
  constexpr int n = static_cast<int>(sizeof kHostNames / sizeof kHostNames[0]);
  if (code < 0 || code >= n || !kHostNames[code])
    return "Unknown";
  return kHostNames[code];
}

// out must have room for kMaxHostNameLen bytes, because strncpy pads the rest with zeros. It
// leaves a name that fills the limit unterminated, hence the explicit last byte.
void IPlugBase::HostNameFromCode(int code, char* out) {
  if (!out)
    return;
  std::strncpy(out, HostDisplayName(code), kMaxHostNameLen - 1);
  out[kMaxHostNameLen - 1] = '\0';
}

WDL_String IPlugBase::HostNameString() {
  return WDL_String(HostDisplayName(HostCode()));
}

// An out-of-range code gives an empty string rather than null, so the result can be used as text
// directly.
const char* IPlugBase::ApiName() {
  const int code = ApiCode();
  if (code < 0 || code >= static_cast<int>(sizeof kApiNames / sizeof kApiNames[0]))
    return "";
  return kApiNames[code];
}
