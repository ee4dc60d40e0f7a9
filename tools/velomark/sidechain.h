// The side chain, read a block at a time as the render goes, as IN is: a long one never sits
// in memory whole.
#pragma once

#include "tools/offline/levels.h"
#include "tools/velomark/audio.h"

#include <optional>
#include <string>
#include <vector>

namespace velomark {

class SideChainFeed {
public:
  // Throws CliError for a file the command cannot read, at another rate than IN's, or with
  // more than two channels. `measure`: keep its level curve (50 ms windows of `window`).
  SideChainFeed(const std::string& path, double inRate, bool measure, double windowSeconds);

  // The side chain's next `got` frames (IN's), as the plug-in takes it: one channel, or two
  // averaged, silence past its end; block[got..n) silent too.
  void Next(float* block, size_t got, size_t n);
  // The level curve of what was fed for IN's frames.
  Curve Levels();

private:
  AudioReader mIn;
  std::vector<float> mRaw;
  bool mEnded = false;
  std::optional<LevelMeter> mLevels;
};

} // namespace velomark
