// The report of a render, as text and as JSON.
#pragma once

#include "tools/offline/fit.h"
#include "tools/offline/levels.h"
#include "tools/velomark/audio.h"
#include "tools/velomark/automation.h"
#include "tools/velomark/autoride.h"
#include "tools/velomark/normalize.h"

#include <optional>
#include <string>
#include <vector>

namespace velomark {

struct Report {
  std::string input, output;
  double sampleRate = 0.0;
  std::string outputFormat; // "WAV", "MP3", ...
  double outputRate = 0.0;  // OUT's sample rate (--rate), else IN's
  std::string preset;       // --preset as it was applied: "NAME (factory)", a file, or empty
  int channels = 0;
  double seconds = 0.0;
  Loudness in, out;
  bool haveGain = false;
  double gainMin = 0.0, gainMax = 0.0, gainMedian = 0.0;
  std::string gainSource; // where the gain values came from, in words
  bool haveActivity = false;
  double ridingSeconds = 0.0, idleSeconds = 0.0;
  std::string activitySource;
  int latency = 0;
  bool latencyCompensated = true;
  double wallSeconds = 0.0;
  std::string automationMode;
  std::string defaults;    // where the settings start from, in words
  std::string defaultFile; // the default preset file loaded, if one was
  std::vector<std::string> warnings;
  size_t nonFiniteSamples = 0;      // in the input, measured as silence
  size_t clippedSamples = 0;        // of OUT, at full scale in a fixed-point format
  std::optional<velomark::Fit> fit; // --auto
  std::vector<std::string> fitOverridden;
  std::optional<RidePlan> plan;              // --auto: the ride played as "Out:Gain"
  std::optional<NormalizeResult> normalized; // --loudness, --true-peak

  double Speed() const { return wallSeconds > 0 ? seconds / wallSeconds : 0.0; }
};

std::string FormatReport(const Report& report);
std::string FormatReportJson(const Report& report);

std::string JsonString(const std::string& text);

// Text from outside (a file or preset name) for a terminal: control characters, which could
// move the cursor or change the terminal, become visible escapes (\n, \x1b, \u009b).
std::string Printable(const std::string& text);

} // namespace velomark
