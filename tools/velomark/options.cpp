#include "tools/velomark/options.h"

#include "tools/velomark/plugin.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velomark {

void Usage(const std::string& message) {
  throw CliError{message, 2};
}

namespace {

double ParseNumberOption(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) {
    Usage(option + " \"" + text + "\": not a number");
  }
  return value;
}

} // namespace

Options Parse(const std::vector<std::string>& args, size_t first,
              const std::vector<std::string>& allowed) {
  Options o;
  auto allowedOption = [&](const std::string& name) {
    return name == "--bundle" || std::find(allowed.begin(), allowed.end(), name) != allowed.end();
  };
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      o.positional.push_back(a);
      continue;
    }
    if (!allowedOption(a)) {
      Usage("unknown option " + a);
    }
    if (a == "-q" || a == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (a == "--no-latency-compensation") {
      o.latencyCompensation = false;
      continue;
    }
    if (i + 1 >= args.size()) {
      Usage(a + " needs a value");
    }
    const std::string& v = args[++i];
    if (a == "--bundle") {
      o.bundle = v;
    } else if (a == "--sidechain") {
      o.sidechain = v;
    } else if (a == "--preset") {
      o.preset = v;
    } else if (a == "--set") {
      o.sets.push_back(v);
    } else if (a == "--block") {
      const double n = ParseNumberOption(a, v);
      if (n < 1 || n > 65536 || n != std::floor(n)) {
        Usage("--block " + v + ": expected a whole number of samples from 1 to 65536");
      }
      o.block = static_cast<int>(n);
    } else if (a == "--format") {
      if (v == "float") {
        o.format = SampleFormat::Float;
      } else if (v == "pcm16") {
        o.format = SampleFormat::Pcm16;
      } else if (v == "pcm24") {
        o.format = SampleFormat::Pcm24;
      } else {
        Usage("--format " + v + ": expected float, pcm16 or pcm24");
      }
    } else if (a == "--write-automation") {
      o.writeAutomation = v;
    } else if (a == "--read-automation") {
      o.readAutomation = v;
    } else if (a == "--plot") {
      o.plot = v;
    } else if (a == "--json") {
      o.json = v;
    } else if (a == "--input") {
      o.input = v;
    } else if (a == "--at") {
      o.at = ParseNumberOption(a, v);
      if (*o.at < 0) {
        Usage("--at " + v + ": expected seconds from 0 on");
      }
    } else if (a == "--hover") {
      o.hover = v;
    }
  }
  return o;
}

void CheckWritable(const std::string& path) {
  if (!path.empty()) {
    TemporaryFile probe(path); // throws with the reason, removes itself
  }
}

namespace {
// The directory entry that writing `path` through a temporary file replaces.
std::string EntryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) {
    return path; // no such folder: writing there fails anyway
  }
  const std::string real = resolved;
  return (real == "/" ? "" : real) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}
} // namespace

void CheckOutputs(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                  bool inPlaceAllowed) {
  std::vector<std::string> written;
  for (size_t i = 0; i < outputs.size(); ++i) {
    written.push_back(outputs[i].path.empty() ? "" : EntryOf(outputs[i].path));
    if (written[i].empty()) {
      continue;
    }
    for (size_t j = 0; j < i; ++j) {
      if (written[j] == written[i]) {
        Usage(outputs[j].role + " and " + outputs[i].role + " name the same file " +
              outputs[i].path);
      }
    }
    for (size_t j = 0; j < inputs.size(); ++j) {
      char resolved[PATH_MAX];
      if (inputs[j].path.empty() || !realpath(inputs[j].path.c_str(), resolved) ||
          written[i] != resolved || (inPlaceAllowed && i == 0 && j == 0)) {
        continue;
      }
      Usage(outputs[i].role + " " + outputs[i].path + " would overwrite the input " +
            inputs[j].path + " (" + inputs[j].role + ")");
    }
  }
}

void ApplySettings(Plugin& plugin, const Options& o) {
  if (!o.preset.empty()) {
    plugin.ApplyPreset(o.preset);
  }
  for (const std::string& set : o.sets) {
    plugin.Set(set);
  }
}

} // namespace velomark
