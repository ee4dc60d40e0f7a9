/*
 * Streams a file through one detector, whose state carries on across chunks and windows, and
 * averages its level over windows of a fixed number of frames into a curve in dB.
 */
#include "tools/velomark/detectorcurve.h"

#include "tools/velomark/audio.h"

#include "dsp/LevelDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velomark {

Curve DetectorCurve(const std::string& path, double windowSeconds) {
  AudioReader reader(path, "input");
  const auto channels = static_cast<size_t>(reader.Channels());
  // At least one frame: with 0 the count would never equal the window, and the whole file would
  // end up in one mean.
  const size_t window =
      std::max<size_t>(1, static_cast<size_t>(windowSeconds * reader.SampleRate()));
  Curve curve;
  // The width after rounding down to whole frames: 0.0101 s at 48000 Hz is 484 frames, about
  // 0.01008 s.
  curve.windowSeconds = static_cast<double>(window) / reader.SampleRate();
  LevelDetector detector;
  detector.Reset(LevelDetector::FastCoefficient(reader.SampleRate()));
  constexpr size_t kChunk = 8192;
  std::vector<float> frames(kChunk * channels);
  double sum = 0.0;
  size_t fill = 0;
  auto close = [&] {
    const double mean = sum / static_cast<double>(fill);
    curve.db.push_back(mean > 0 ? 20.0 * std::log10(mean) : -HUGE_VAL);
    sum = 0.0;
    fill = 0;
  };
  for (size_t n = kChunk; n == kChunk;) {
    n = reader.Read(frames.data(), kChunk);
    for (size_t i = 0; i < n; ++i) {
      const float* frame = frames.data() + i * channels;
      const double a = std::fabs(frame[0]);
      // A mono file feeds its one channel to both sides; channels past the second are not read.
      const double b = channels > 1 ? std::fabs(frame[1]) : a;
      // A NaN or an infinity counts as silence, so it cannot get into the sum through the
      // detector.
      detector.Update(std::isfinite(a) ? a : 0.0, std::isfinite(b) ? b : 0.0);
      sum += detector.Level();
      if (++fill == window) {
        close();
      }
    }
  }
  // The last, shorter window is averaged over the frames it has.
  if (fill > 0) {
    close();
  }
  return curve;
}

} // namespace velomark
