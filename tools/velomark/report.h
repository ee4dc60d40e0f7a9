// What the render command writes besides the audio: the gain automation CSV, the report
// (text and JSON), the plot of the ride and the editor snapshot.
#pragma once

#include "tools/velomark/audio.h"

#include <cstdint>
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

struct Report {
  std::string input, output;
  double sampleRate = 0.0;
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

  double Speed() const { return wallSeconds > 0 ? seconds / wallSeconds : 0.0; }
};

std::string FormatReport(const Report& report);
std::string FormatReportJson(const Report& report);

// Level in dB over time: windows of the mean power over channels. A window is the length
// asked for rounded down to whole samples; windowSeconds is that true length, so that the
// windows' times do not drift where the length is no whole number of samples.
struct Curve {
  double windowSeconds = 0.05;
  std::vector<double> db; // -inf for digital silence
};
Curve LevelCurve(const Audio& audio, double windowSeconds);

// The same curve from interleaved pieces of any size: each window is summed as LevelCurve
// sums it (channel by channel), so the values are identical.
class LevelMeter {
public:
  LevelMeter(int channels, double sampleRate, double windowSeconds);
  void Add(const float* interleaved, size_t frames);
  // The curve, the last (partial) window included.
  Curve Finish();

private:
  void CloseWindow();

  size_t mChannels;
  size_t mWindow;
  std::vector<float> mPending; // one window, interleaved
  size_t mFill = 0;
  Curve mCurve;
};

struct PlotData {
  Curve input, output;
  std::vector<GainPoint> gain;
  std::string gainLabel;
  double targetDb = 0.0;
  bool haveTarget = false;
  std::string title;
};
// A PNG (cairo) of input and output level and the applied gain over time.
void WritePlot(const std::string& path, const PlotData& data);

// A presented frame (pixels A, R, G, B in memory) as a PNG.
void WriteFramePng(const std::string& path, const uint32_t* pixels, int width, int height);

std::string JsonString(const std::string& text);

} // namespace velomark
