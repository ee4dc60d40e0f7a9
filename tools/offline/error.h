// The one error type of the command and its offline DSP.
#pragma once

#include <string>

namespace velomark {

// A failure the command reports as one line on standard error.
struct CliError {
  std::string message;
  int exitCode = 1;
};

} // namespace velomark
