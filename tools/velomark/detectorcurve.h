// The level of a file as the rider's detector reads it (a steady tone reads its peak), per
// window: the measure the target is set in, so a plot can put both on one scale.
#pragma once

#include "tools/offline/levels.h"

#include <string>

namespace velomark {

// The mean detector level of each window in dB (the plug-in's fast detector on the channels'
// mean rectified signal, without the pre-filter). Throws CliError for a file it cannot read.
Curve DetectorCurve(const std::string& path, double windowSeconds);

} // namespace velomark
