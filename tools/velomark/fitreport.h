// The first pass of `render --auto` and of `analyze` as the command runs it: a file read
// through the analysis, and the fit in the report.
#pragma once

#include "tools/offline/fit.h"
#include "tools/velomark/progress.h"

#include <string>
#include <vector>

namespace velomark {

// Reads the whole file (throws CliError as AudioReader does) and fits settings to it.
Fit AnalyzeFile(const std::string& path, Progress& progress);

// The settings as --set arguments a shell takes: --set "NAME=VALUE" ...
std::string FitSetArguments(const Fit& fit);
// The report's lines on the fit; `overridden` names the settings a --set replaced.
std::string FormatFit(const Fit& fit, const std::vector<std::string>& overridden);
// A JSON object of the same.
std::string FitJson(const Fit& fit, const std::vector<std::string>& overridden);

} // namespace velomark
