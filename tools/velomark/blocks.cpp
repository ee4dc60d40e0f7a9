#include "tools/velomark/blocks.h"

#include <algorithm>
#include <cmath>

namespace velomark {

ChannelBlocks::ChannelBlocks(size_t channels, size_t frames)
    : mIn(channels, std::vector<float>(frames)), mOut(channels, std::vector<float>(frames)) {
  for (size_t c = 0; c < channels; ++c) {
    mInPtrs.push_back(mIn[c].data());
    mOutPtrs.push_back(mOut[c].data());
  }
}

void ChannelBlocks::Deinterleave(const float* interleaved, size_t frames, size_t upTo) {
  const size_t channels = Channels();
  for (size_t c = 0; c < channels; ++c) {
    float* block = mIn[c].data();
    for (size_t i = 0; i < frames; ++i) {
      block[i] = interleaved[i * channels + c];
    }
    std::fill(block + frames, block + upTo, 0.0f);
  }
}

void ChannelBlocks::Interleave(size_t from, size_t to, float* dest) const {
  const size_t channels = Channels();
  for (size_t c = 0; c < channels && from < to; ++c) {
    const float* block = mOut[c].data();
    for (size_t i = from; i < to; ++i) {
      dest[(i - from) * channels + c] = block[i];
    }
  }
}

void ChannelBlocks::Render(aaxhost::Instance& host, size_t frames, const float* sideChain) {
  host.Render(mInPtrs.data(), mOutPtrs.data(), static_cast<int32_t>(frames), sideChain);
}

int EditorClock::Advance(size_t frames) {
  const auto due = static_cast<long long>(
      std::floor(static_cast<double>(frames) * kTicksPerSecond / mSampleRate));
  const long long ticks = std::max(0LL, due - mDone);
  mDone = std::max(mDone, due);
  return static_cast<int>(ticks);
}

} // namespace velomark
