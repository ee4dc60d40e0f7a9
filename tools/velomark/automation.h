// Gain automation: the "seconds,gain_db" CSV the render command writes and plays back.
#pragma once

#include "tools/offline/numbers.h"

#include <string>
#include <vector>

namespace velomark {

struct GainPoint {
  double seconds = 0.0;
  double gainDb = 0.0;
};

// "seconds,gain_db" lines; a first line that is not numbers is taken as a header. Throws
// CliError naming the line for anything else, for times that go backwards and for an empty
// file.
std::vector<GainPoint> ReadAutomation(const std::string& path);
std::string FormatAutomation(const std::vector<GainPoint>& points);
// Linear interpolation, held constant before the first and after the last point.
double GainAt(const std::vector<GainPoint>& points, double seconds);

} // namespace velomark
