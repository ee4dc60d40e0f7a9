// Pictures the command writes: the plot of a ride and the editor snapshot, as PNG files.
#pragma once

#include "tools/offline/levels.h"
#include "tools/velomark/automation.h"
#include "tools/velomark/outputfile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velomark {

struct PlotData {
  Curve input, output;
  std::vector<GainPoint> gain;
  std::string gainLabel;
  double targetDb = 0.0; // where the line is drawn, in the measure of the level curves
  bool haveTarget = false;
  std::string targetLabel;             // "target -18.0 dB"
  std::string levelKind = "50 ms RMS"; // what the level curves measure, for the axis
  std::string levelNote;               // a line on how to read them against the target
  std::string title;
};
// A PNG (cairo) of input and output level and the applied gain over time, into `file`
// (not committed).
void WritePlot(OutputFile& file, const PlotData& data);

// A presented frame (pixels A, R, G, B in memory) as a PNG.
void WriteFramePng(const std::string& path, const uint32_t* pixels, int width, int height);

} // namespace velomark
