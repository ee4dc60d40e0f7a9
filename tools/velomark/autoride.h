// The first pass of `render --auto` as the command runs it: the file read once through the
// fit and the ride planner, how the plug-in plays the plan, and the plan in the report.
#pragma once

#include "tools/offline/fit.h"
#include "tools/offline/rideplan.h"
#include "tools/velomark/automation.h"
#include "tools/velomark/progress.h"

#include <string>
#include <vector>

namespace velomark {
// One pass over the file (throws CliError as AudioReader does): the rider's settings fitted
// to it, and the ride planned. With a plan, the fit's settings are those that play it:
// "Read" mode, no look-ahead (the plan knows what comes) and short times, so that "Out:Gain"
// set once a block is followed closely.
struct AutoAnalysis {
  Fit fit;
  RidePlan plan;
};
AutoAnalysis AnalyzeAndPlan(const std::string& path, const RidePlanLimits& limits,
                            Progress& progress);

// The plan's curve as the automation the command plays and writes.
std::vector<GainPoint> PlanAutomation(const RidePlan& plan);

// The report's lines on the plan, and a JSON object of the same.
std::string FormatRidePlan(const RidePlan& plan);
std::string RidePlanJson(const RidePlan& plan);

} // namespace velomark
