/*
 * Keeps the commands and options as two tables and formats them into help text. The finders walk a
 * table in order and return a pointer into it, which stays valid because the tables are built once
 * and not altered. MainHelp prints the synopses and two options; CommandHelp goes through one
 * command's option names and looks each up. Both dereference what FindOption returns without a
 * test, so a name in a command's list needs an entry in the option table. OptionLine sets the
 * columns and Wrap flows the text into them.
 */
#include "tools/velomark/commandline.h"

#include "common/Version.h"

#include <algorithm>
#include <cstring>

namespace velomark {

namespace {

// Render, snapshot and ui share these for choosing the starting settings; a name added here shows
// up in the help of all three.
constexpr const char* kSettingOptions[] = {"--preset", "--set", "--factory-defaults"};

// Joins two lists, more behind first, so the order of the arguments becomes the order of the help.
// Since first comes by value, a caller's own list stays as it was.
std::vector<const char*> With(std::vector<const char*> first,
                              const std::vector<const char*>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

} // namespace

// Built on the first call and kept until the program ends, so the pointers FindOption gives out
// stay valid. A help text is one run of words with single blanks between them, because Wrap
// chooses the line breaks: a newline in it would count as part of a word. A command's help follows
// the order of that command's list, not the order here.
const std::vector<OptionSpec>& AllOptions() {
  static const std::vector<OptionSpec> options = {
      {"--sidechain", nullptr, "FILE",
       "the side-chain signal (one or two channels, IN's sample rate); \"Side Chain Mode\" "
       "Follow or Fix rides by it"},
      {"--preset", nullptr, "NAME|FILE",
       "start from a preset: a factory or user preset by name (any case), or a .tps file (a "
       "name with \"/\" or ending in .tps); `velomark presets list` lists the names"},
      {"--set", nullptr, "NAME=VALUE",
       "set one parameter, after --preset and --auto; NAME is the parameter's name (any case) or "
       "its LV2 symbol (attack, target_level, ...), VALUE a number in its units, with or without "
       "the unit, or one of its texts (any case); repeat for more; `velomark info` lists them"},
      {"--auto", nullptr, nullptr,
       "plan the ride in a first pass over IN: one gain per phrase, the quiet ones brought up to "
       "the loud ones, pauses at 0 dB, played as \"Out:Gain\" in Read mode (render's report "
       "prints the plan, and the settings as --set arguments)"},
      {"--dry-run", nullptr, nullptr,
       "with --auto: only print the settings it chooses, write nothing"},
      {"--loudness", nullptr, "LUFS",
       "deliver OUT at this integrated loudness (-70 to 0), under the --true-peak ceiling"},
      {"--true-peak", nullptr, "DBTP",
       "the true-peak ceiling of OUT (-30 to 0; default -1 with --loudness)"},
      {"--block", nullptr, "N", "frames per block handed to the plug-in (1 to 65536; default 512)"},
      {"--format", nullptr, "float|pcm16|pcm24",
       "OUT's sample format (default: the nearest to IN's own; FLAC holds pcm16 or pcm24)"},
      {"--quality", nullptr, "Q",
       "a lossy OUT's quality, 0 (smallest file) to 10 (best sound); default libsndfile's"},
      {"--rate", nullptr, "HZ",
       "deliver OUT at this sample rate, converted after the ride (libsoxr, very high quality) and "
       "before --loudness measures"},
      {"--write-automation", nullptr, "FILE.csv",
       "record the ride (\"Gain Automation Mode\" Write; with --auto the plan) as seconds,gain_db "
       "lines"},
      {"--read-automation", nullptr, "FILE.csv",
       "play a recorded ride back (\"Gain Automation Mode\" Read)"},
      {"--no-latency-compensation", nullptr, nullptr,
       "leave the plug-in's look-ahead delay in OUT instead of removing it"},
      {"--factory-defaults", nullptr, nullptr,
       "start from the factory defaults, not the user's default preset (default.tps)"},
      {"--plot", nullptr, "FILE.png",
       "draw the levels and the gain over time (with --output-dir: one NAME.png per input)"},
      {"--json", nullptr, "FILE",
       "write the report as JSON, \"-\" for standard output (with --output-dir: one NAME.json "
       "per input)"},
      {"--quiet", "-q", nullptr, "print no report and no progress"},
      {"--in-place", nullptr, nullptr,
       "let OUT replace IN: ride the file in place (refused otherwise)"},
      {"--no-overwrite", "-n", nullptr, "replace no existing file: refuse an output that exists"},
      {"--output-dir", nullptr, "DIR",
       "render every IN into DIR/NAME.wav; --json, --plot and --write-automation then take no "
       "file"},
      {"--output-format", nullptr, "EXT",
       "with --output-dir: OUT's extension, so its format (default wav; flac, mp3, opus, ...)"},
      {"--jobs", "-j", "N", "with --output-dir: renders at once (default: one per core)"},
      {"--input", nullptr, "IN", "play this recording through the plug-in before the picture"},
      {"--at", nullptr, "SECONDS", "with --input: stop playing at this time"},
      {"--hover", nullptr, "NAME", "draw the mouse over this parameter's control"},
      {"--bundle", nullptr, "PATH",
       "the plug-in bundle to load (default: $VELOMARK_BUNDLE, else the Velomark.aaxplugin "
       "installed or built beside the command)"},
      {"--help", "-h", nullptr, "print this help and exit"},
      {"--version", nullptr, nullptr, "print the version and exit"},
  };
  return options;
}

// MainHelp lists the commands in this order. A second form in a synopsis has to start with a
// newline and seven blanks: that lines it up behind "usage: " in CommandHelp, and MainHelp
// searches for exactly that text to indent it by two instead. Summaries are wrapped, synopses are
// printed as they stand.
const std::vector<CommandSpec>& AllCommands() {
  static const std::vector<CommandSpec> commands = {
      {"render",
       "IN OUT [OPTION]...\n"
       "       velomark render IN... --output-dir DIR [OPTION]...",
       "Rides IN through the plug-in as a host plays a file and writes OUT; prints a report of "
       "the loudness, the gain and the time spent riding. IN may be any file libsndfile reads, "
       "\"-\" standard input. OUT's extension chooses its format: .wav (also for no extension, "
       "and \"-\", standard output), .aiff, .flac, .ogg (Vorbis), .opus or .mp3.",
       With({"--sidechain"},
            With(std::vector<const char*>(std::begin(kSettingOptions), std::end(kSettingOptions)),
                 {"--auto",
                  "--dry-run",
                  "--loudness",
                  "--true-peak",
                  "--rate",
                  "--block",
                  "--format",
                  "--quality",
                  "--write-automation",
                  "--read-automation",
                  "--no-latency-compensation",
                  "--plot",
                  "--json",
                  "--quiet",
                  "--in-place",
                  "--no-overwrite",
                  "--output-dir",
                  "--output-format",
                  "--jobs",
                  "--bundle",
                  "--help"}))},
      {"analyze",
       "IN [OPTION]...",
       "Prints the settings `render --auto` would choose for IN, and why.",
       {"--json", "--quiet", "--bundle", "--help"}},
      {"snapshot", "OUT.png [OPTION]...",
       "Draws the plug-in's editor, in the settings given, into a PNG picture.",
       With(std::vector<const char*>(std::begin(kSettingOptions), std::end(kSettingOptions)),
            {"--input", "--auto", "--read-automation", "--at", "--hover", "--bundle", "--help"})},
      {"presets",
       "list [OPTION]...\n"
       "       velomark presets show NAME|FILE [OPTION]...",
       "Lists the factory presets and the user's saved presets, or shows the values one of them "
       "sets.",
       {"--bundle", "--help"}},
      {"ui", "[IN] [OPTION]...",
       "Opens the plug-in's editor in a window, playing IN in a loop when given, in the "
       "settings a render with the same options would use; close the window to quit.",
       With(std::vector<const char*>(std::begin(kSettingOptions), std::end(kSettingOptions)),
            {"--auto", "--bundle", "--help"})},
      {"info",
       "[OPTION]...",
       "Describes the bundle: its plug-in types, every parameter with its range and default, and "
       "its About box.",
       {"--bundle", "--help"}},
  };
  return commands;
}

// Names match in full, with case and dashes: "--quiet" and "-q" give the same entry, "quiet" gives
// none.
const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& o : AllOptions()) {
    // The null test has to come first, as comparing a string with a null pointer is undefined.
    if (name == o.name || (o.shortName && name == o.shortName)) {
      return &o;
    }
  }
  return nullptr;
}

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& c : AllCommands()) {
    if (name == c.name) {
      return &c;
    }
  }
  return nullptr;
}

std::string VersionText() {
  return std::string("velomark ") + kVelomarkVersionText + "\n";
}

namespace {

// `text` wrapped to the help's width, every line but the first indented to `column`; the
// first goes on from `line`.
std::string Wrap(std::string line, const char* text, size_t column) {
  // A word fits if the line, one blank and the word come to at most 79 characters: a line of 70
  // takes a word of 8 letters, while one of 9 starts a new line.
  constexpr size_t kWidth = 79;
  std::string wrapped;
  // The length of a line that has no word yet. It serves the later lines too, which start column
  // wide, so callers pass a line exactly column long: 30 in OptionLine, 0 in CommandHelp.
  const size_t start = line.size();
  while (*text) {
    const size_t length = std::strcspn(text, " ");
    // Without a word on the line there is no break, so a word wider than the room stands whole on
    // its line and runs over.
    if (line.size() > start && line.size() + 1 + length > kWidth) {
      wrapped += line + "\n";
      line = std::string(column, ' ');
    } else if (line.size() > start) {
      line += " ";
    }
    line.append(text, length);
    text += length;
    // Steps over the blank, but not past the terminating null after the last word.
    text += *text == ' ' ? 1 : 0;
  }
  return wrapped + line + "\n";
}

// "  -q, --quiet" or "      --set NAME=VALUE", then the text wrapped beside it.
std::string OptionLine(const OptionSpec& o) {
  constexpr size_t kColumn = 30;
  // The four blanks stand in for "-q, ", so the long names line up with or without a short one.
  std::string head = std::string("  ") + (o.shortName ? std::string(o.shortName) + ", " : "    ") +
                     o.name + (o.value ? std::string(" ") + o.value : "");
  std::string text;
  // At least two blanks part the head from its text. "      --set NAME=VALUE" has 22 characters
  // and gets 8 blanks up to column 30; "      --write-automation FILE.csv" has 33, so it takes a
  // line of its own and the text starts below it.
  if (head.size() + 2 > kColumn) {
    text = head + "\n";
    head.clear();
  }
  // The head is empty or at most 28 long by now, so the unsigned subtraction cannot wrap around.
  return text + Wrap(head + std::string(kColumn - head.size(), ' '), o.help, kColumn);
}

} // namespace

std::string MainHelp() {
  std::string text = "usage: velomark COMMAND [OPTION]... [FILE]...\n\ncommands:\n";
  for (const CommandSpec& c : AllCommands()) {
    std::string synopsis = c.synopsis;
    // Each match is 8 characters, the newline and seven blanks, and shrinks to 3. The search goes
    // on one past the newline, so a replaced spot is not met again.
    for (size_t at = synopsis.find("\n       "); at != std::string::npos;
         at = synopsis.find("\n       ", at + 1)) {
      synopsis.replace(at, 8, "\n  ");
    }
    text += "  velomark " + std::string(c.name) + " " + synopsis + "\n";
  }
  text += "\nRides audio files through the Velomark plug-in as a host would.\n"
          "Options take their value as --name VALUE or --name=VALUE; -- ends the options.\n"
          "`velomark COMMAND --help` describes a command's options; `man velomark` has more.\n"
          "\n";
  text += OptionLine(*FindOption("--help"));
  text += OptionLine(*FindOption("--version"));
  text += "\nexit status: 0 success, 1 a failure (an input, an output or the plug-in),\n"
          "2 a usage error.\n";
  return text;
}

std::string CommandHelp(const CommandSpec& command) {
  std::string text = "usage: velomark " + std::string(command.name) + " " + command.synopsis +
                     "\n\n" + Wrap("", command.summary, 0) + "\noptions:\n";
  for (const char* name : command.options) {
    text += OptionLine(*FindOption(name));
  }
  text += "\nexit status: 0 success, 1 a failure, 2 a usage error.\n";
  return text;
}

} // namespace velomark
