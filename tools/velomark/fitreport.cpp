/*
 * Runs a recording through the analysis piece by piece and words the resulting fit three ways: as
 * shell arguments, as report lines and as JSON. Both reports take their arguments text from
 * FitSetArguments, so they show the same settings. The overridden names only add to a report; the
 * fit itself is printed as it was chosen.
 */
#include "tools/velomark/fitreport.h"

#include "tools/velomark/audio.h"
#include "tools/velomark/report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace velomark {

Fit AnalyzeFile(const std::string& path, Progress& progress) {
  AudioReader in(path, "input");
  RecordingAnalysis analysis(in.Channels(), in.SampleRate());
  std::vector<float> piece(8192 * static_cast<size_t>(in.Channels()));
  // A missing hint or one of 0 counts as 1, which keeps the division defined. The fraction passed
  // on is then the number of frames read, so it can be far above 1.
  const double expected = static_cast<double>(std::max<size_t>(1, in.FramesHint().value_or(0)));
  size_t done = 0;
  // Only a read of 0 frames ends the loop, so a short piece does not. The 8192 has to match the
  // size of the buffer above.
  for (size_t got; (got = in.Read(piece.data(), 8192)) > 0;) {
    analysis.Add(piece.data(), got);
    done += got;
    progress.Update(static_cast<double>(done) / expected);
  }
  progress.Done();
  return analysis.Finish();
}

std::string FitSetArguments(const Fit& fit) {
  std::string text;
  for (const std::string& assignment : FitAssignments(fit)) {
    // The double quotes keep a name with blanks in one shell argument: A B=1 and C=2 give --set "A
    // B=1" --set "C=2".
    text += (text.empty() ? "" : " ") + std::string("--set \"") + assignment + "\"";
  }
  return text;
}

namespace {
bool Overridden(const std::vector<std::string>& overridden, const std::string& name) {
  return std::find(overridden.begin(), overridden.end(), name) != overridden.end();
}
} // namespace

std::string FormatFit(const Fit& fit, const std::vector<std::string>& overridden) {
  std::ostringstream out;
  const FitMeasurements& m = fit.m;
  // Without a fit the measurements are not printed, just this one line.
  if (!fit.found) {
    out << "  auto           nothing rises above the noise floor; no settings chosen\n";
    return out.str();
  }
  // snprintf cuts the text at 319 characters, so longer wording needs a larger buffer.
  char line[320];
  std::snprintf(line, sizeof line,
                "  auto           noise floor %.1f dB (%s, spread %.1f dB), noise peak %.1f dB\n"
                "                 active %.1f s of %.1f s, active peaks p10 %.1f dB, p40 "
                "%.1f dB\n"
                "                 pre-filter %s (quiet peaks %.1f dB above the noise unfiltered)\n",
                m.floorDb, m.stationary ? "steady" : "unsteady", m.floorSpreadDb, m.noisePeakDb,
                m.activeSeconds, m.seconds, m.peakP10Db, m.targetPeakDb,
                m.lowCut ? "LowCut 150 Hz" : "Off", m.unfilteredGapDb);
  out << line;
  out << "  chosen         " << FitSetArguments(fit) << "\n";
  std::string replaced;
  // Names appear in the fit's order, and one that the fit did not set is passed over. The line
  // above still shows the replaced settings with the values the fit chose.
  for (const FitSetting& s : fit.settings) {
    if (Overridden(overridden, s.name)) {
      replaced += (replaced.empty() ? "" : ", ") + s.name;
    }
  }
  if (!replaced.empty()) {
    out << "                 (--set replaced " << replaced << ")\n";
  }
  return out.str();
}

std::string FitJson(const Fit& fit, const std::vector<std::string>& overridden) {
  const FitMeasurements& m = fit.m;
  std::ostringstream out;
  out << "{\"found\": " << (fit.found ? "true" : "false");
  // The measurements are left out when nothing was found, while the keys after them are written in
  // either case, so a reader has to test "found" first.
  if (fit.found) {
    out << ", \"measurements\": {\"noise_floor_db\": " << Number(m.floorDb, 2)
        << ", \"noise_floor_spread_db\": " << Number(m.floorSpreadDb, 2)
        << ", \"noise_stationary\": " << (m.stationary ? "true" : "false")
        << ", \"noise_peak_db\": " << Number(m.noisePeakDb, 2)
        << ", \"active_seconds\": " << Number(m.activeSeconds, 1)
        << ", \"active_peak_p10_db\": " << Number(m.peakP10Db, 2)
        << ", \"active_peak_p40_db\": " << Number(m.targetPeakDb, 2)
        << ", \"unfiltered_gap_db\": " << Number(m.unfilteredGapDb, 2)
        << ", \"threshold_db\": " << Number(m.thresholdDb, 2) << "}";
  }
  out << ", \"settings\": {";
  for (size_t i = 0; i < fit.settings.size(); ++i) {
    out << (i ? ", " : "") << JsonString(fit.settings[i].name) << ": "
        << JsonString(fit.settings[i].value);
  }
  out << "}, \"set_arguments\": " << JsonString(FitSetArguments(fit)) << ", \"overridden\": [";
  // Unlike FormatFit, this writes the list as given, including names the fit did not set.
  for (size_t i = 0; i < overridden.size(); ++i) {
    out << (i ? ", " : "") << JsonString(overridden[i]);
  }
  out << "]}";
  return out.str();
}

} // namespace velomark
