// The command line options the commands share, and the checks of the files they name.
#pragma once

#include "tools/velomark/audio.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velomark {

class Plugin;

// A usage error: the command line asks for something the command does not do.
[[noreturn]] void Usage(const std::string& message);

// Options shared by the commands; each command says which it accepts.
struct Options {
  std::vector<std::string> positional;
  std::string bundle;
  std::string sidechain;
  std::string preset;
  std::vector<std::string> sets;
  int block = 512;
  std::optional<SampleFormat> format;
  std::string writeAutomation, readAutomation;
  bool latencyCompensation = true;
  std::string plot, json;
  bool quiet = false;
  bool factoryDefaults = false; // start from the factory defaults, not the user's default.tps
  // render with --output-dir: every positional is an input, rendered by -j jobs at once
  // (0: one per core); --json, --plot and --write-automation take no file but write one per
  // input beside its OUT.
  std::string outputDir;
  int jobs = 0;
  bool jsonEach = false, plotEach = false, automationEach = false;
  bool progress = true; // render's bar on a terminal
  // render: IN read and OUT written on threads of their own when it pays (a batch's renders,
  // side by side on every core already, read and write on their own thread)
  bool ioThreads = true;
  std::string input;
  std::optional<double> at;
  std::string hover;
  bool autoFit = false;                     // --auto: settings fitted to IN by a first pass
  bool dryRun = false;                      // --dry-run: only say what --auto chose
  bool inPlace = false;                     // --in-place: OUT may replace IN
  bool noOverwrite = false;                 // -n: no output replaces an existing file
  std::optional<double> loudness, truePeak; // LUFS, dBTP
  std::optional<double> quality;            // a lossy OUT's, 0 to 10
  std::optional<double> rate;               // OUT's sample rate (--rate), Hz
  std::string outputFormat;                 // --output-dir's OUT extension ("mp3"); "" wav
};

// args from `first` on; --bundle and the options in `allowed` (long names) are accepted, in
// the GNU forms: "--name VALUE", "--name=VALUE", "-x VALUE", "-xVALUE"; "--" ends the
// options. Throws HelpRequest for --help and --version, CliError (2) for a usage error that
// names `command`.
Options Parse(const std::vector<std::string>& args, size_t first,
              const std::vector<std::string>& allowed, const std::string& command = "");

// Finds an output that cannot be written before the work (OutputFile::Check).
void CheckWritable(const std::string& path);

// A file named on the command line, with the option that names it.
struct NamedFile {
  std::string role;
  std::string path;
};

// Refuses an output that would replace an input or another output (compared as files, by
// device and inode, so links and "-" are seen through), and two outputs on standard output.
// The first output over the first input is a render in place: IN is read to its end before
// OUT replaces it.
enum class InPlace {
  NotOffered, // refused as any other
  NotAsked,   // refused with the hint to ask for it (--in-place)
  Asked,
};
void CheckOutputs(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                  InPlace inPlace);

// -n: refuses an output that would replace an existing file.
void CheckNoOverwrite(const std::vector<NamedFile>& outputs);

// A --preset that names a file must be one the plug-in loads (CheckPresetFile). Before any
// other instance of the plug-in is made.
void CheckPresetOption(const Options& o);

// --preset, then the `chosen` assignments ("NAME=VALUE", what --auto chose), then each --set
// in order, so the user's word is last.
// Returns the preset applied, described (PresetRef::Describe), or empty.
std::string ApplySettings(Plugin& plugin, const Options& o,
                          const std::vector<std::string>& chosen = {});

// The parameter name of each --set.
std::vector<std::string> SetNames(const Options& o);

} // namespace velomark
