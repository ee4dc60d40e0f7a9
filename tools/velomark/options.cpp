/*
 * Turns the words of a command line into Options, checks the files those options name, and applies
 * the chosen settings to a plug-in. Parse goes through the words once: OptionOf splits and looks
 * up each option, then ParseSwitch sets a flag or ParseValue converts and range-checks a value. A
 * word that does not fit ends in Usage, which throws, so Parse returns an Options only when every
 * word was accepted. The output checks compare files by identity as well as by name, and they
 * depend on the order of their lists: the first output and the first input are the pair that may
 * be one file.
 */
#include "tools/velomark/options.h"

#include "tools/velomark/commandline.h"
#include "tools/velomark/fileid.h"
#include "tools/velomark/outputfile.h"
#include "tools/velomark/plugin.h"
#include "tools/velomark/presetfile.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace velomark {

// Never returns. The parsers below count on that: ParseFormat ends on this call with no return
// after it, and the range checks fall through to their casts only with good values.
void Usage(const std::string& message) {
  throw CliError{message, 2};
}

namespace {

// The whole text must be the number: "12x" leaves `end` at the x and is refused. An empty text
// leaves `end` on the terminator just as a good number does, so it needs its own test. strtod also
// reads "inf" and "nan" and turns 1e999 into infinity; isfinite refuses those, so callers can
// compare the result with plain < and >.
double ParseNumberOption(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) {
    Usage(option + " \"" + text + "\": not a number");
  }
  return value;
}

int ParseBlock(const std::string& v) {
  const double n = ParseNumberOption("--block", v);
  // The range is checked while n is still a double, because casting one that int cannot hold is
  // undefined. "512.5" fails against its floor of 512, while "1e3" passes as 1000.
  if (n < 1 || n > 65536 || n != std::floor(n)) {
    Usage("--block " + v + ": expected a whole number of samples from 1 to 65536");
  }
  return static_cast<int>(n);
}

SampleFormat ParseFormat(const std::string& v) {
  if (v == "float") {
    return SampleFormat::Float;
  }
  if (v == "pcm16") {
    return SampleFormat::Pcm16;
  }
  if (v == "pcm24") {
    return SampleFormat::Pcm24;
  }
  Usage("--format " + v + ": expected float, pcm16 or pcm24");
}

int ParseJobs(const std::string& v) {
  const double n = ParseNumberOption("-j", v);
  if (n < 1 || n > 1024 || n != std::floor(n)) {
    Usage("-j " + v + ": expected a whole number of jobs from 1 to 1024");
  }
  return static_cast<int>(n);
}

double ParseAt(const std::string& v) {
  const double at = ParseNumberOption("--at", v);
  if (at < 0) {
    Usage("--at " + v + ": expected seconds from 0 on");
  }
  return at;
}

double ParseLoudness(const std::string& v) {
  const double lufs = ParseNumberOption("--loudness", v);
  // Both bounds are allowed. -70 LUFS is the absolute gate of the loudness measure, so a lower
  // target could not be measured at all.
  if (lufs < -70 || lufs > 0) {
    Usage("--loudness " + v + ": expected LUFS from -70 to 0");
  }
  return lufs;
}

double ParseTruePeak(const std::string& v) {
  const double dbtp = ParseNumberOption("--true-peak", v);
  if (dbtp < -30 || dbtp > 0) {
    Usage("--true-peak " + v + ": expected dBTP from -30 to 0");
  }
  return dbtp;
}

double ParseQuality(const std::string& v) {
  const double q = ParseNumberOption("--quality", v);
  if (q < 0 || q > 10) {
    Usage("--quality " + v + ": expected 0 (smallest) to 10 (best)");
  }
  return q;
}

double ParseRate(const std::string& v) {
  const double hz = ParseNumberOption("--rate", v);
  if (hz < 1000 || hz > 768000 || hz != std::floor(hz)) {
    Usage("--rate " + v + ": expected a whole number of Hz from 1000 to 768000");
  }
  return hz;
}

// The options whose value is a file or a name, kept as written.
constexpr std::pair<const char*, std::string Options::*> kTextOptions[] = {
    {"--bundle", &Options::bundle},
    {"--sidechain", &Options::sidechain},
    {"--preset", &Options::preset},
    {"--write-automation", &Options::writeAutomation},
    {"--read-automation", &Options::readAutomation},
    {"--plot", &Options::plot},
    {"--json", &Options::json},
    {"--input", &Options::input},
    {"--hover", &Options::hover},
    {"--output-dir", &Options::outputDir},
    {"--output-format", &Options::outputFormat},
};

// With --output-dir these name no file: each input gets its own beside its OUT.
constexpr std::pair<const char*, bool Options::*> kPerInputOptions[] = {
    {"--json", &Options::jsonEach},
    {"--plot", &Options::plotEach},
    {"--write-automation", &Options::automationEach},
};

// The value `v` of option `a`.
void ParseValue(Options& o, const std::string& a, const std::string& v) {
  // Options that only store their text are found in the table by name; the member pointer says
  // which field takes it. A new one needs a row there and no branch below.
  for (const auto& [name, member] : kTextOptions) {
    if (a == name) {
      if (v.empty()) {
        Usage(a + " needs a value, not an empty one"); // an empty value would be ignored
      }
      o.*member = v;
      return;
    }
  }
  // --set adds to a list, so it can be given many times, and its text is first examined in
  // ApplySettings, where there is a plug-in to take it. The options below overwrite their field,
  // so the last one given wins. A name with no branch here changes nothing, so a new option with a
  // value must be added to this chain or to the table.
  if (a == "--set") {
    o.sets.push_back(v);
  } else if (a == "--block") {
    o.block = ParseBlock(v);
  } else if (a == "--format") {
    o.format = ParseFormat(v);
  } else if (a == "--at") {
    o.at = ParseAt(v);
  } else if (a == "--loudness") {
    o.loudness = ParseLoudness(v);
  } else if (a == "--true-peak") {
    o.truePeak = ParseTruePeak(v);
  } else if (a == "--quality") {
    o.quality = ParseQuality(v);
  } else if (a == "--rate") {
    o.rate = ParseRate(v);
  } else if (a == "--jobs") {
    o.jobs = ParseJobs(v);
  }
}

} // namespace

namespace {

// Whether the options before any "--" include --output-dir, in either form.
bool NamesOutputDir(const std::vector<std::string>& args, size_t first) {
  for (size_t i = first; i < args.size() && args[i] != "--"; ++i) {
    // rfind from position 0 is a prefix test, so this matches "--output-dir=DIR" but not a longer
    // option name that merely begins the same way.
    if (args[i] == "--output-dir" || args[i].rfind("--output-dir=", 0) == 0) {
      return true;
    }
  }
  return false;
}

// A switch (or, in a batch, a per-input option): sets its flag.
void ParseSwitch(Options& o, const std::string& name, bool batch) {
  // The per-input flags count only in a batch. Outside one, these names take a file and go through
  // ParseValue instead.
  const auto perInput = std::find_if(std::begin(kPerInputOptions), std::end(kPerInputOptions),
                                     [&](const auto& option) { return name == option.first; });
  if (batch && perInput != std::end(kPerInputOptions)) {
    o.*(perInput->second) = true;
  } else if (name == "--quiet") {
    o.quiet = true;
  } else if (name == "--no-latency-compensation") {
    o.latencyCompensation = false;
  } else if (name == "--factory-defaults") {
    o.factoryDefaults = true;
  } else if (name == "--auto") {
    o.autoFit = true;
  } else if (name == "--dry-run") {
    o.dryRun = true;
  } else if (name == "--in-place") {
    o.inPlace = true;
  } else if (name == "--no-overwrite") {
    o.noOverwrite = true;
  }
}

// One option word: "--name", "--name=VALUE", "-x" or "-xVALUE". Returns the option and
// sets `value` and `attached` when the word carries its value.
const OptionSpec& OptionOf(const std::string& word, std::string& value, bool& attached) {
  std::string name = word;
  attached = false;
  if (word.rfind("--", 0) == 0) {
    // Splits at the first '=', so the value may hold more of them: "--set=gain=3" gives "--set"
    // and "gain=3". "--json=" counts as attached with an empty value, which ParseValue then
    // refuses.
    const size_t eq = word.find('=');
    if (eq != std::string::npos) {
      name = word.substr(0, eq);
      value = word.substr(eq + 1);
      attached = true;
    }
  } else if (word.size() > 2) {
    // "-j8" becomes "-j" and "8". A bare "-j" is two characters long and skips this, leaving its
    // value to the next word.
    name = word.substr(0, 2);
    value = word.substr(2);
    attached = true;
  }
  const OptionSpec* spec = FindOption(name);
  // A short switch with letters stuck to it is refused here as an unknown word. The long form,
  // "--quiet=1", is let through, so that Parse can say more exactly that the option takes no
  // value.
  if (!spec || (attached && !spec->value && word.rfind("--", 0) != 0)) {
    Usage("unknown option " + word);
  }
  // Thrown as soon as the word is met, before Parse looks at the command's allowed options, so
  // help and version work for every command. Words after it are not read, but a mistake in an
  // earlier word is reported first.
  if (spec->name == std::string("--help")) {
    throw HelpRequest{};
  }
  if (spec->name == std::string("--version")) {
    throw HelpRequest{true};
  }
  return *spec;
}

} // namespace

Options Parse(const std::vector<std::string>& args, size_t first,
              const std::vector<std::string>& allowed, const std::string& command) {
  Options o;
  // --bundle is accepted for every command, whether or not its list has it.
  auto allowedOption = [&](const std::string& name) {
    return name == "--bundle" || std::find(allowed.begin(), allowed.end(), name) != allowed.end();
  };
  // Has to be known before the first word is parsed: a --json that stands before --output-dir must
  // already be read as a flag, or it would swallow the word after it.
  const bool batch = allowedOption("--output-dir") && NamesOutputDir(args, first);
  bool optionsEnded = false;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty word and a lone "-" are positional too, being shorter than two characters.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      o.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    std::string value;
    bool attached = false;
    const OptionSpec& spec = OptionOf(a, value, attached);
    // From here on the name in the option's spec counts, not the word as typed, so the short and
    // long forms are treated alike.
    const std::string name = spec.name;
    if (!allowedOption(name)) {
      Usage((command.empty() ? "this command" : command) + " takes no " + name + " (velomark " +
            (command.empty() ? "COMMAND" : command) + " --help lists its options)");
    }
    // In a batch, "--json a.wav" sets a flag and leaves a.wav as a positional; otherwise a.wav
    // would be the value of --json.
    const bool perInput =
        batch && std::any_of(std::begin(kPerInputOptions), std::end(kPerInputOptions),
                             [&](const auto& p) { return name == p.first; });
    if (!spec.value || perInput) {
      if (attached) {
        Usage(perInput ? "with --output-dir, " + name + " takes no file: each input gets its own"
                       : name + " takes no value");
      }
      ParseSwitch(o, name, batch);
    } else if (attached || i + 1 < args.size()) {
      // The next word is taken whatever it looks like, which is what lets "--loudness -16" work.
      // The ++i keeps the loop from reading it again as an option.
      ParseValue(o, name, attached ? value : args[++i]);
    } else {
      Usage(name + " needs a value");
    }
  }
  return o;
}

// An empty path stands for an output that was not asked for.
void CheckWritable(const std::string& path) {
  if (!path.empty()) {
    OutputFile::Check(path);
  }
}

namespace {
// The directory entry that writing `path` replaces (a link's target).
std::string EntryOf(const std::string& given) {
  // Only the folder goes through realpath, since the file itself may not exist yet; its name is
  // put back as written. In /tmp, "out.wav", "./out.wav" and "sub/../out.wav" (if sub is a plain
  // folder) all become "/tmp/out.wav".
  std::string path = OutputTarget(given);
  const size_t slash = path.rfind('/');
  // For "/out.wav" the part before the slash is empty, and realpath fails on an empty path, so the
  // root is named outright.
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) {
    return path; // no such folder: writing there fails anyway
  }
  const std::string real = resolved;
  // The root already ends in a slash; dropping it gives "/out.wav" rather than "//out.wav", which
  // would not compare equal to the same entry elsewhere.
  return (real == "/" ? "" : real) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}
} // namespace

namespace {
// Whether two outputs replace one file: one entry (a new file's name) or one existing file.
bool SameOutput(const std::string& a, const std::string& b) {
  // The ids find one existing file under two names, such as hard links; the entries find two
  // spellings of a file not there yet. Testing idA first matters because two empty optionals
  // compare equal, which would make any two new files look the same.
  const std::optional<FileId> idA = OutputId(a), idB = OutputId(b);
  return (idA && idA == idB) || EntryOf(a) == EntryOf(b);
}
} // namespace

// Throws on the first conflict found. The caller must put the main output and the main input first
// in their lists, as --in-place concerns that pair alone.
void CheckOutputs(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                  InPlace inPlace) {
  const NamedFile* onStdout = nullptr;
  for (const NamedFile& output : outputs) {
    if (output.path.empty() || !IsStandardOutput(output.path)) {
      continue;
    }
    // Two files in one stream make neither.
    if (onStdout) {
      Usage(onStdout->role + " and " + output.role +
            " both name standard output; only one output can go there");
    }
    onStdout = &output;
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string& path = outputs[i].path;
    // Outputs written through (a device, a FIFO) replace nothing and may be shared.
    if (path.empty() || WritesThrough(path)) {
      continue;
    }
    // Looks only at earlier outputs, so each pair is compared once and the message names them in
    // list order.
    for (size_t j = 0; j < i; ++j) {
      if (!outputs[j].path.empty() && !WritesThrough(outputs[j].path) &&
          SameOutput(outputs[j].path, path)) {
        Usage(outputs[j].role + " and " + outputs[i].role + " name the same file " + path);
      }
    }
    // An output that does not exist yet has no id and cannot be an input, so the loop over the
    // inputs is skipped.
    const std::optional<FileId> written = OutputId(path);
    for (size_t j = 0; written && j < inputs.size(); ++j) {
      if (inputs[j].path.empty() || InputId(inputs[j].path) != written) {
        continue;
      }
      // Only the first output may replace the first input. Any other output that hits an input is
      // refused even with --in-place.
      if (i == 0 && j == 0 && inPlace == InPlace::Asked) {
        continue;
      }
      if (i == 0 && j == 0 && inPlace == InPlace::NotAsked) {
        Usage(outputs[i].role + " " + path + " is the input " + inputs[j].path +
              ": add --in-place to ride it in place, replacing the original");
      }
      Usage(outputs[i].role + " " + path + " would overwrite the input " + inputs[j].path + " (" +
            inputs[j].role + ")");
    }
  }
}

// An output counts as existing when OutputId finds an id for it. Those written through are exempt,
// because writing to them replaces no file.
void CheckNoOverwrite(const std::vector<NamedFile>& outputs) {
  for (const NamedFile& output : outputs) {
    if (!output.path.empty() && !WritesThrough(output.path) && OutputId(output.path)) {
      throw CliError{output.role + " " + output.path +
                     " exists, and -n says never to replace a file"};
    }
  }
}

void CheckPresetOption(const Options& o) {
  if (o.preset.empty()) {
    return;
  }
  const std::string bundle = ResolveBundlePath(o.bundle);
  if (Plugin::NamesAFile(o.preset)) {
    CheckPresetFile(bundle, o.preset);
    return;
  }
  // A user preset's file gets the plug-in's verdict as any file does; a factory name wins.
  std::string userFile;
  // The plug-in is loaded only if there are user presets at all, since its factory list is needed
  // just to tell whether a factory preset has the same name. userFile stays empty when the name is
  // a factory one, and there is then no file to check.
  if (!UserPresetNames().empty()) {
    Plugin probe(bundle, 1, 44100.0, SupportFolder{true, ""});
    const PresetRef ref = ResolvePreset(probe.FactoryPresets(), o.preset);
    userFile = ref.kind == PresetRef::Kind::User ? ref.path : "";
  }
  if (!userFile.empty()) {
    CheckPresetFile(bundle, userFile);
  }
}

// The order decides which setting stands: the preset comes first, then `chosen`, then each --set
// in the order given, so a later one overrides an earlier one. An error from `chosen` passes on
// unchanged; only those from --set become usage errors. Returns the preset's description, or an
// empty string without a preset.
std::string ApplySettings(Plugin& plugin, const Options& o,
                          const std::vector<std::string>& chosen) {
  std::string applied;
  if (!o.preset.empty()) {
    applied = plugin.ApplyPreset(o.preset).Describe();
  }
  for (const std::string& set : chosen) {
    plugin.Set(set);
  }
  for (const std::string& set : o.sets) {
    try {
      plugin.Set(set);
    } catch (const CliError& e) {
      Usage(e.message); // a --set the plug-in cannot take is a usage error like any other
    }
  }
  return applied;
}

// "gain=3" gives "gain". Without an '=' find returns npos and substr keeps the whole text. Order
// and repeats are kept.
std::vector<std::string> SetNames(const Options& o) {
  std::vector<std::string> names;
  for (const std::string& set : o.sets) {
    names.push_back(set.substr(0, set.find('=')));
  }
  return names;
}

} // namespace velomark
