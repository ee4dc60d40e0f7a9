// The command line's vocabulary: each command, its synopsis and the options it takes, each
// option with what it does. The parser, the --help texts and the manual page's check all read
// this one table, so an option cannot be taken without being described.
#pragma once

#include <string>
#include <vector>

namespace velomark {

struct OptionSpec {
  const char* name;      // "--set"
  const char* shortName; // "-q", or null
  const char* value;     // the value's placeholder ("NAME=VALUE"), or null for a switch
  const char* help;
};

struct CommandSpec {
  const char* name;
  const char* synopsis; // the lines after "usage: velomark NAME "
  const char* summary;
  std::vector<const char*> options; // long names, in the order the help lists them
};

const std::vector<OptionSpec>& AllOptions();
const std::vector<CommandSpec>& AllCommands();
// Null when there is none of that name ("--set" or "-q").
const OptionSpec* FindOption(const std::string& name);
const CommandSpec* FindCommand(const std::string& name);

// "velomark 1.2.9" and a line on where the bundle comes from.
std::string VersionText();
// Every command's synopsis, the common options, where to read more.
std::string MainHelp();
// One command's synopsis, what it does and every option it takes, described.
std::string CommandHelp(const CommandSpec& command);

// Thrown by the parser for --help or --version; the command line prints the text.
struct HelpRequest {
  bool version = false;
};

} // namespace velomark
