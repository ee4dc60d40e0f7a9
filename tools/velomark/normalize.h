// The stage after the ride for --loudness and --true-peak: one fixed gain that brings the
// integrated loudness to the target, and the true-peak limiter that keeps the gain's peaks
// under the ceiling. The ride is spooled to a file first, because the gain is known only
// once the whole ride is measured; each pass reads it again.
#pragma once

#include "tools/velomark/analysis.h"
#include "tools/velomark/audio.h"
#include "tools/velomark/progress.h"

#include <functional>
#include <optional>
#include <string>

namespace velomark {

struct LoudnessGoal {
  std::optional<double> lufs; // none: only the ceiling
  double ceilingDbtp = -1.0;
};

struct NormalizeResult {
  LoudnessGoal goal;
  double gainDb = 0.0;
  double rideLufs = 0.0;       // the ride's own integrated loudness
  double outLufs = 0.0;        // OUT's, as the report measures it
  double rideTruePeakDb = 0.0; // the ride's true peak after the gain, before limiting
  double outTruePeakDb = 0.0;  // OUT's true peak
  double maxReductionDb = 0.0; // what the limiter took off at most
  double limitedSeconds = 0.0; // reduction above 0.5 dB
  double heavySeconds = 0.0;   // reduction above 3 dB
  int passes = 0;
  // Set when the target needed more limiting than sounds clean; OUT is written all the same.
  std::string warning;
};

// More limiting than this is audible as distortion on speech: the report warns.
constexpr double kSaneReductionDb = 10.0;
constexpr double kSaneHeavyShare = 0.02; // of the file's length

// OUT as the stage writes it. Every pass of the search writes OUT, so the one that meets the
// target has written it already and is not run again; `begin` drops what an earlier pass
// wrote and starts OUT anew. Where OUT cannot be taken back (a pipe, a device), the search
// writes nothing and one more pass writes OUT.
struct StageOutput {
  std::function<AudioWriter&()> begin;
  bool retakeable = true;
  double windowSeconds = 0.05; // of OUT's level curve
  // Set by Normalize: OUT's loudness and level curve, as written.
  Loudness loudness;
  Curve levels;
};

// Reads the spooled ride, finds the gain and writes OUT. Throws CliError (OUT then stays
// unwritten) when the target cannot be met: a silent ride, or a loudness no gain under the
// ceiling reaches.
NormalizeResult Normalize(const std::string& spoolPath, const LoudnessGoal& goal, double rideLufs,
                          StageOutput& out, Progress& progress);

std::string FormatNormalize(const NormalizeResult& result);
std::string NormalizeJson(const NormalizeResult& result);

} // namespace velomark
