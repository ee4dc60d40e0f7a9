// The first pass of `render --auto` as the command runs it: the file read once through the
// fit and the ride planner, how the plug-in plays the plan, and the plan in the report.
#pragma once

#include "tools/offline/fit.h"
#include "tools/offline/rideplan.h"
#include "tools/velomark/automation.h"
#include "tools/velomark/plugin.h"
#include "tools/velomark/progress.h"

#include <optional>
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

// What the plan may raise: no phrase's sample peak over -1 dBFS; with a loudness stage, its
// true peak over the stage's ceiling (the stage's limiter takes what is left).
RidePlanLimits PlanLimits(bool stage, std::optional<double> truePeak,
                          std::optional<double> loudness);

// The plan's curve as the automation the command plays and writes.
std::vector<GainPoint> PlanAutomation(const RidePlan& plan);

// The host playing `ride` back: "Out:Gain" set to its gain at `seconds`, then an idle.
void PlayGainAt(Plugin& plugin, const ParamInfo& outGain, const std::vector<GainPoint>& ride,
                double seconds);

// The report's lines on the plan, and a JSON object of the same.
std::string FormatRidePlan(const RidePlan& plan);
std::string RidePlanJson(const RidePlan& plan);

} // namespace velomark
