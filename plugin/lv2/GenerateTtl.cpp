// Writes the LV2 bundle's descriptions from the plug-in itself: manifest.ttl, velomark.ttl
// (both types and the UI) and presets.ttl (the factory presets). Ranges, defaults, units,
// display texts and preset values come from the parameter table and the presets as the
// plug-in builds them, so the description cannot drift from the code.
//
//   velomark_lv2_ttl OUTDIR SCRATCHDIR
//
// SCRATCHDIR becomes the application-support folder while the plug-in is built, so no
// user folder is created and no user default preset is read.
#include "host/PlugFactory.h"
#include "plugin/Velomark.h"
#include "plugin/lv2/VelomarkPorts.h"
#include "plugin/params/Parameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace velomark_lv2;
using lv2ports::AudioLayout;
using lv2ports::MeterPort;

// Turtle prefixes hold for one document only, so each of the three outputs starts with this block.
// A prefix used by any writer below has to be declared here.
const char* kPrefixes = R"(@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix foaf: <http://xmlns.com/foaf/0.1/> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .
@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix urid: <http://lv2plug.in/ns/ext/urid#> .

)";

// A decimal literal, independent of the locale: "-18.0", "0.333333343".
std::string Num(double v) {
  char text[64];
  // Nine significant digits are enough to bring a 32-bit float back unchanged, which is what an
  // LV2 control port carries.
  std::snprintf(text, sizeof text, "%.9g", v);
  std::string s(text);
  for (char& c : s)
    if (c == ',')
      c = '.';
  // A whole number prints without a point, and Turtle would read it as an integer: -18 becomes
  // -18.0. Text with an exponent, such as 1e+10, is already a valid number and stays as it is, as
  // do inf and nan, which the letter n catches.
  if (s.find_first_of(".eEn") == std::string::npos)
    s += ".0";
  return s;
}

// Makes a Turtle string literal. Only quotes and backslashes are escaped, so the text has to be a
// single line: a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

// Maps a parameter's label to a term of the units vocabulary. Any other label gives an empty
// string, on which the caller leaves the unit statement out.
std::string Unit(const char* label) {
  if (std::strcmp(label, "dB") == 0 || std::strcmp(label, "db") == 0)
    return "units:db";
  if (std::strcmp(label, "ms") == 0)
    return "units:ms";
  if (std::strcmp(label, "Hz") == 0)
    return "units:hz";
  return "";
}

// True only for a non-double parameter with exactly two texts, Off for 0 and On for 1. A two-way
// choice with other words is described as an enumeration instead, so that a host shows its texts
// rather than a plain checkbox.
bool IsSwitch(const IParam& p) {
  if (p.ParamType() == IParam::kParamTypeDouble || p.EnumTextCount() != 2)
    return false;
  return std::strcmp(p.EnumTextFor(0), "Off") == 0 && std::strcmp(p.EnumTextFor(1), "On") == 0;
}

// A port's name and comment; the unit is said apart (units:unit).
void Names(std::ostream& out, const char* symbol, const char* name, const char* comment) {
  // The symbol is written without escaping, so it must be a valid LV2 symbol: letters, digits and
  // underscores, not starting with a digit. Hosts and the presets identify ports by it, so
  // changing one breaks saved references.
  out << "    lv2:symbol \"" << symbol << "\" ;\n"
      << "    lv2:name " << Quoted(name) << " ;\n"
      << "    rdfs:comment " << Quoted(comment) << " ;\n";
}

// The port index is the parameter index, so the parameters take ports 0 to kParams - 1. The names
// come from the table row and the numbers from the live parameter, hence both must be in the same
// order.
void ParameterPort(std::ostream& out, int idx, const IParam& p) {
  const ParamRow& row = kParamTable[idx];
  out << "  [\n    a lv2:InputPort, lv2:ControlPort ;\n"
      << "    lv2:index " << idx << " ;\n";
  Names(out, row.symbol, row.shortName, row.comment);
  out << "    lv2:default " << Num(p.mDefault) << " ;\n"
      << "    lv2:minimum " << Num(p.mMin) << " ;\n"
      << "    lv2:maximum " << Num(p.mMax) << " ;\n";
  if (p.ParamType() == IParam::kParamTypeDouble) {
    const std::string unit = Unit(p.mLabel);
    if (!unit.empty())
      out << "    units:unit " << unit << " ;\n";
    // The frequency and time knobs turn on a squared curve: the host's slider should not
    // spend its length on the top of the range.
    if (p.mShape > 1.0 && !p.mUseCustomShape)
      out << "    lv2:portProperty pprops:logarithmic ;\n";
  } else {
    // Each step gets a scale point below, for a switch as well, so hosts can show the plug-in's
    // own words.
    out << "    lv2:portProperty lv2:integer, " << (IsSwitch(p) ? "lv2:toggled" : "lv2:enumeration")
        << " ;\n";
    for (int j = 0; j < p.EnumTextCount(); ++j) {
      // The value comes from the parameter and not from the position j, so the numbering of the
      // steps need not match their order in the list.
      int value = 0;
      const char* text = p.EnumTextAt(j, &value);
      out << "    lv2:scalePoint [ rdfs:label " << Quoted(text ? text : "") << " ; rdf:value "
          << value << " ] ;\n";
    }
  }
  // The closing comma means that another port must follow; only the last audio output ends the
  // list.
  out << "  ] ,\n";
}

// The port groups of a type: main input, main output, side chain.
struct Groups {
  // Each string is a complete URI with its angle brackets, such as the base URI followed by
  // #stereo_in, and can be written as subject or object unchanged. Mono and stereo get different
  // names because both types are described in the same file.
  std::string in, sc, out;
  explicit Groups(int channels) {
    const std::string prefix =
        "<" + std::string(kBaseURI) + "#" + (channels == 1 ? "mono" : "stereo");
    in = prefix + "_in>";
    sc = prefix + "_sidechain>";
    out = prefix + "_out>";
  }
};

// Writes complete statements of their own, each ended by a full stop, so it has to run before the
// plug-in's statement is opened. The side chain is a mono group for both types.
void GroupDescriptions(std::ostream& out, const Groups& g, int channels) {
  const std::string group = channels == 1 ? "pg:MonoGroup" : "pg:StereoGroup";
  out << g.in << "\n  a " << group << ", pg:InputGroup ;\n  lv2:symbol \"main_in\" ;\n"
      << "  rdfs:label \"Main Input\" .\n\n";
  out << g.out << "\n  a " << group << ", pg:OutputGroup ;\n  lv2:symbol \"main_out\" ;\n"
      << "  pg:source " << g.in << " ;\n  rdfs:label \"Main Output\" .\n\n";
  out << g.sc << "\n  a pg:MonoGroup, pg:InputGroup ;\n  lv2:symbol \"sidechain_in\" ;\n"
      << "  pg:sideChainOf " << g.in << " ;\n  rdfs:label \"Side Chain\" .\n\n";
}

// The host's bypass, the latency and the meters.
void BindingPorts(std::ostream& out) {
  // The index comes from the shared port constants, so the description and the code that includes
  // them agree on the numbering.
  out << "  [\n    a lv2:InputPort, lv2:ControlPort ;\n    lv2:index " << kEnabled << " ;\n";
  Names(out, "enabled", "Enabled", "Off passes the audio through, delayed by the latency.");
  out << "    lv2:designation lv2:enabled ;\n    lv2:portProperty lv2:integer, lv2:toggled ;\n"
      << "    lv2:default 1 ;\n    lv2:minimum 0 ;\n    lv2:maximum 1 ;\n  ] ,\n";
  // The designation and the reportsLatency property both mark this port as the one a host reads
  // for delay compensation.
  out << "  [\n    a lv2:OutputPort, lv2:ControlPort ;\n    lv2:index " << kLatency << " ;\n";
  Names(out, "latency", "Latency", "The delay of the look-ahead, in frames.");
  out << "    lv2:designation lv2:latency ;\n"
      << "    lv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
      << "    lv2:minimum 0 ;\n    lv2:maximum 8192 ;\n    units:unit units:frame ;\n  ] ,\n";
  // Meters are output control ports, placed by kLayout.Meter. The toggled property and the unit
  // are written only for meters that have them.
  for (size_t i = 0; i < kMeterPorts.size(); ++i) {
    const MeterPort& m = kMeterPorts[i];
    out << "  [\n    a lv2:OutputPort, lv2:ControlPort ;\n    lv2:index " << kLayout.Meter(i)
        << " ;\n";
    Names(out, m.symbol, m.name, m.comment);
    out << "    lv2:minimum " << Num(m.min) << " ;\n    lv2:maximum " << Num(m.max) << " ;\n";
    if (m.toggled)
      out << "    lv2:portProperty lv2:toggled ;\n";
    if (m.unit[0])
      out << "    units:unit units:" << m.unit << " ;\n";
    out << "  ] ,\n";
  }
}

// Writes main inputs, side chain and main outputs, and must come last among the port writers
// because it closes the list. Indices come from the layout for this channel count, so the order of
// the text does not define the numbering.
void AudioPorts(std::ostream& out, const Groups& g, int channels) {
  const AudioLayout layout = Audio(channels);
  const char* leftRight[] = {"pg:left", "pg:right"};
  for (int c = 0; c < channels; ++c) {
    const char* designation = channels == 1 ? "pg:center" : leftRight[c];
    out << "  [\n    a lv2:InputPort, lv2:AudioPort ;\n    lv2:index " << layout.Input(c)
        << " ;\n    lv2:symbol \"" << (channels == 1 ? "in" : (c == 0 ? "in_l" : "in_r"))
        << "\" ;\n    lv2:name \"" << (channels == 1 ? "In" : (c == 0 ? "In L" : "In R"))
        << "\" ;\n    rdfs:comment \"The main input.\" ;\n    pg:group " << g.in
        << " ;\n    lv2:designation " << designation << " ;\n  ] ,\n";
  }
  // One channel for both types. Being optional, it may be left unconnected by the host.
  out << "  [\n    a lv2:InputPort, lv2:AudioPort ;\n    lv2:index " << layout.SideChain()
      << " ;\n    lv2:symbol \"sidechain\" ;\n    lv2:name \"Side Chain\" ;\n"
      << "    rdfs:comment \"The key the rider detects in Follow and Fix; without it, the main "
         "input.\" ;\n"
      << "    lv2:portProperty lv2:isSideChain, lv2:connectionOptional ;\n"
      << "    pg:group " << g.sc << " ;\n    lv2:designation pg:center ;\n  ] ,\n";
  for (int c = 0; c < channels; ++c) {
    const char* designation = channels == 1 ? "pg:center" : leftRight[c];
    // The last output ends the whole plug-in statement with a full stop. In stereo, output 0
    // writes a comma and output 1 the stop; in mono, output 0 is already the last.
    out << "  [\n    a lv2:OutputPort, lv2:AudioPort ;\n    lv2:index " << layout.Output(c)
        << " ;\n    lv2:symbol \"" << (channels == 1 ? "out" : (c == 0 ? "out_l" : "out_r"))
        << "\" ;\n    lv2:name \"" << (channels == 1 ? "Out" : (c == 0 ? "Out L" : "Out R"))
        << "\" ;\n    rdfs:comment \"The ridden output.\" ;\n    pg:group " << g.out
        << " ;\n    lv2:designation " << designation << " ;\n  ]"
        << (c + 1 < channels ? " ,\n" : " .\n\n");
  }
}

// Describes one type, mono for 1 channel and stereo for any other count. The parameter and meter
// ports have the same symbols in both, which lets one preset apply to either.
void PluginDescription(std::ostream& out, const IPlugBase& plug, int channels) {
  const Groups groups(channels);
  GroupDescriptions(out, groups, channels);
  // The version is packed with the minor number in bits 8 to 15 and the micro number in bits 0 to
  // 7: 0x010203 gives minor 2 and micro 3. The major part is not written.
  const int version = plug.Version();
  out << "<" << (channels == 1 ? kMonoURI : kStereoURI)
      << ">\n  a lv2:Plugin, lv2:DynamicsPlugin ;\n"
      << "  doap:name "
      << Quoted(std::string(plug.EffectName()) + (channels == 1 ? " Mono" : " Stereo")) << " ;\n"
      << "  lv2:project <" << kBaseURI << "#project> ;\n"
      << "  doap:license <" << kLicenseURI << "> ;\n"
      << "  rdfs:comment " << Quoted(kComment) << " ;\n"
      << "  lv2:minorVersion " << ((version >> 8) & 0xFF) << " ;\n"
      << "  lv2:microVersion " << (version & 0xFF) << " ;\n"
      << "  lv2:optionalFeature lv2:hardRTCapable, urid:map ;\n"
      << "  lv2:extensionData state:interface ;\n"
      << "  ui:ui <" << kUiURI << "> ;\n"
      << "  pg:mainInput " << groups.in << " ;\n  pg:mainOutput " << groups.out << " ;\n"
      << "  lv2:port\n";
  // These three steps form one comma-separated port list, and only AudioPorts ends it, so it has
  // to stay last.
  for (int i = 0; i < static_cast<int>(kParams); ++i)
    ParameterPort(out, i, *plug.Param(i));
  BindingPorts(out);
  AudioPorts(out, groups, channels);
}

// Both the manifest and the preset file take their subject from here; a host joins the two entries
// by this URI. The callers count from 1.
std::string PresetURI(int i) {
  return std::string(kBaseURI) + "#preset" + std::to_string(i);
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // Closing before the test flushes the buffer, so a full disk is caught as well as a file that
  // could not be opened.
  f.close();
  if (!f) {
    std::cerr << "velomark_lv2_ttl: cannot write " << path << "\n";
    return false;
  }
  return true;
}

} // namespace

// Returns 0 on success, 1 if a file could not be written and 2 for a wrong argument count, so a
// build step can stop on failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velomark_lv2_ttl OUTDIR SCRATCHDIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  // Has to come before the plug-in is constructed, since the constructor is what would look the
  // folder up. The last argument replaces a value that is already set.
  setenv("XDG_DATA_HOME", argv[2], 1);
  std::unique_ptr<Velomark> plug(new Velomark());

  // The factory presets follow the "Init" entry; they hold only the preset members.
  const int first = plug->PresetCount() - Velomark::kNumFactoryPresets;
  // All three texts are completed in memory before the first file is opened.
  std::ostringstream manifest, description, presets;
  manifest << kPrefixes;
  // A host reads the manifest first and follows seeAlso for the details, so it holds just the
  // type, the binary and that pointer. Both types and the UI name the same binary.
  for (const char* uri : {kMonoURI, kStereoURI})
    manifest << "<" << uri << ">\n  a lv2:Plugin ;\n  lv2:binary <" << kBinary << "> ;\n"
             << "  rdfs:seeAlso <velomark.ttl> .\n\n";
  manifest << "<" << kUiURI << ">\n  a ui:X11UI ;\n  ui:binary <" << kBinary << "> ;\n"
           << "  rdfs:seeAlso <velomark.ttl> .\n\n";

  presets << kPrefixes;
  for (int i = 0; i < Velomark::kNumFactoryPresets; ++i) {
    const IPresetEntry* entry = plug->Preset(first + i);
    // Numbered from 1, so the factory preset at i = 0 becomes #preset1.
    manifest << "<" << PresetURI(i + 1) << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << kMonoURI
             << ">, <" << kStereoURI << "> ;\n  rdfs:seeAlso <presets.ttl> .\n\n";
    presets << "<" << PresetURI(i + 1) << ">\n  a pset:Preset ;\n  rdfs:label "
            << Quoted(entry->mName) << " ;\n  lv2:port";
    bool firstPort = true;
    for (int p = 0; p < plug->ParamCount(); ++p) {
      double value = 0.0;
      // The chunk is read as an array of doubles indexed by parameter: parameter 3 starts at byte
      // 24. A negative result means that the chunk has no value there, and the port is then left
      // out of the preset.
      if (!IsPresetMember(p) || entry->mChunk.Get(&value, p * static_cast<int>(sizeof(double))) < 0)
        continue;
      // The separator goes before each entry but the first, because skipped parameters make it
      // unknown which entry will be the last. Clamping keeps the value within the minimum and
      // maximum written for that port.
      presets << (firstPort ? "\n" : " ,\n") << "    [ lv2:symbol \"" << kParamTable[p].symbol
              << "\" ; pset:value " << Num(plug->Param(p)->Clamped(value)) << " ]";
      firstPort = false;
    }
    presets << " .\n\n";
  }

  description << kPrefixes;
  // Written once as a subject of its own; both types refer to it through lv2:project.
  description << "<" << kBaseURI << "#project>\n  a doap:Project ;\n  doap:name "
              << Quoted(plug->EffectName()) << " ;\n  doap:homepage <" << kHomepage
              << "> ;\n  doap:license <" << kLicenseURI << "> ;\n  doap:maintainer [ foaf:name "
              << Quoted(plug->MakerName()) << " ; foaf:homepage <" << kMakerHomepage << "> ] .\n\n";
  PluginDescription(description, *plug, 1);
  PluginDescription(description, *plug, 2);
  // Instance access hands the UI the plug-in's own instance, so both must run in one process. As
  // this feature is required, a host that cannot offer it will not open the UI. It has no prefix
  // in the common block and is therefore written in full.
  description << "<" << kUiURI << ">\n  a ui:X11UI ;\n"
              << "  lv2:requiredFeature ui:idleInterface, ui:parent, "
                 "<http://lv2plug.in/ns/ext/instance-access> ;\n"
              << "  lv2:optionalFeature ui:resize, ui:touch, ui:noUserResize ;\n"
              << "  lv2:extensionData ui:idleInterface .\n";

  // The writes stop at the first failure, so files written before it stay on disk; the exit code
  // tells the caller that the set is incomplete.
  const bool ok = WriteFile(dir + "/manifest.ttl", manifest.str()) &&
                  WriteFile(dir + "/velomark.ttl", description.str()) &&
                  WriteFile(dir + "/presets.ttl", presets.str());
  return ok ? 0 : 1;
}
