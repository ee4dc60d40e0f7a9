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
  // render with --output-dir: every positional is an input, rendered by -j jobs at once
  // (0: one per core); --json, --plot and --write-automation take no file but write one per
  // input beside its OUT.
  std::string outputDir;
  int jobs = 0;
  bool jsonEach = false, plotEach = false, automationEach = false;
  bool progress = true; // render's bar on a terminal
  std::string input;
  std::optional<double> at;
  std::string hover;
};

// args from `first` on; --bundle and the options in `allowed` are accepted.
Options Parse(const std::vector<std::string>& args, size_t first,
              const std::vector<std::string>& allowed);

// Every output goes to a temporary file first; this finds an unwritable place before the work.
void CheckWritable(const std::string& path);

// A file named on the command line, with the option that names it.
struct NamedFile {
  std::string role;
  std::string path;
};

// Refuses an output that would replace an input or another output: one of them would be lost.
// Only OUT over IN may be (a render in place): IN is read to its end before OUT replaces it.
void CheckOutputs(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                  bool inPlaceAllowed);

// --preset, then each --set in order.
void ApplySettings(Plugin& plugin, const Options& o);

} // namespace velomark
