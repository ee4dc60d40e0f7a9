// What the command's host loops share: one block per channel for the plug-in's render call,
// and the editor's redraw timer on the audio's time line.
#pragma once

#include "platform/aax/host/AAXHost.h"

#include <cstddef>
#include <vector>

namespace velomark {

// Input and output blocks of one size per channel, as a host hands them to the plug-in.
class ChannelBlocks {
public:
  ChannelBlocks(size_t channels, size_t frames);
  ChannelBlocks(const ChannelBlocks&) = delete;
  ChannelBlocks& operator=(const ChannelBlocks&) = delete;

  size_t Channels() const { return mIn.size(); }
  float* In(size_t channel) { return mIn[channel].data(); }
  const float* const* Ins() const { return mInPtrs.data(); }
  const float* const* Outs() const { return mOutPtrs.data(); }
  // The input blocks from `frames` interleaved frames, then silence up to `upTo`.
  void Deinterleave(const float* interleaved, size_t frames, size_t upTo);
  // Output frames [from, to) interleaved into `dest`. handOver: another thread reads dest
  // next, so the frames are stored past this thread's caches.
  void Interleave(size_t from, size_t to, float* dest, bool handOver = false) const;
  // The first `frames` frames of the blocks through the plug-in.
  void Render(aaxhost::Instance& host, size_t frames, const float* sideChain = nullptr);

private:
  std::vector<std::vector<float>> mIn, mOut;
  std::vector<const float*> mInPtrs;
  std::vector<float*> mOutPtrs;
};

// The editor's redraw timer runs at 60 ticks per second of audio rendered, not of the wall
// clock, so a render shows and reports the same whatever the speed of the machine.
class EditorClock {
public:
  explicit EditorClock(double sampleRate) : mSampleRate(sampleRate) {}
  // The ticks due once `frames` frames are rendered that were not due before.
  int Advance(size_t frames);

private:
  static constexpr double kTicksPerSecond = 60.0;
  double mSampleRate;
  long long mDone = 0;
};

} // namespace velomark
