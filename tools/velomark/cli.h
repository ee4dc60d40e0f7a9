// The velomark command: render, snapshot, presets, ui, info.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace velomark {

// Runs one command line (without the program name). Results go to out, the report and
// progress to out and err as the command prescribes, problems as one line on err.
// Returns the exit code: 0 success, 1 a problem with the input or the plug-in, 2 a usage error.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace velomark
