/*
 * Delivers the side chain as one channel in step with IN. The constructor settles rate and channel
 * count, Next consumes the file in order, and Levels finishes the meter, so it belongs after the
 * last Next.
 */
#include "tools/velomark/sidechain.h"

#include "tools/offline/error.h"

#include <algorithm>
#include <cstdio>

namespace velomark {

SideChainFeed::SideChainFeed(const std::string& path, double inRate, bool measure,
                             double windowSeconds)
    : mIn(path, "side chain") {
  if (mIn.SampleRate() != inRate) {
    char text[160];
    std::snprintf(text, sizeof text, " runs at %.0f Hz, the input at %.0f Hz", mIn.SampleRate(),
                  inRate);
    throw CliError{"side chain " + path + text};
  }
  if (mIn.Channels() > 2) {
    throw CliError{"side chain " + path + " has " + std::to_string(mIn.Channels()) +
                   " channels; it must have one or two"};
  }
  if (measure) {
    mLevels.emplace(1, inRate, windowSeconds);
  }
}

void SideChainFeed::Next(float* block, size_t got, size_t n) {
  const auto channels = static_cast<size_t>(mIn.Channels());
  size_t read = 0;
  if (!mEnded && got > 0) {
    mRaw.resize(std::max(mRaw.size(), got * channels));
    read = mIn.Read(mRaw.data(), got);
    // A short read is final: later blocks are silent without another read.
    mEnded = read < got;
  }
  for (size_t i = 0; i < read; ++i) {
    block[i] = channels == 1 ? mRaw[i] : (mRaw[2 * i] + mRaw[2 * i + 1]) / 2.0f;
  }
  std::fill(block + read, block + n, 0.0f);
  // With got 100, n 512 and 40 frames read, 40 to 511 are zeroed but only 100 are metered, so the
  // curve matches IN's length.
  if (mLevels && got > 0) {
    mLevels->Add(block, got);
  }
}

Curve SideChainFeed::Levels() {
  return mLevels ? mLevels->Finish() : Curve{};
}

} // namespace velomark
