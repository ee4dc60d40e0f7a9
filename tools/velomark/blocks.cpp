/*
 * Moves audio between interleaved frames and the one-block-per-channel layout the plug-in renders,
 * and counts redraw ticks from the frames rendered. A host loop fills the input blocks with
 * Deinterleave, calls Render, then takes the result with Interleave. Stereo has an SSE path, four
 * frames at a time; other channel counts use plain loops.
 */
#include "tools/velomark/blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <immintrin.h>

namespace velomark {

ChannelBlocks::ChannelBlocks(size_t channels, size_t frames)
    : mIn(channels, std::vector<float>(frames)), mOut(channels, std::vector<float>(frames)) {
  // The pointers are taken once the blocks have their size and stay valid because the blocks are
  // not resized afterwards.
  for (size_t c = 0; c < channels; ++c) {
    mInPtrs.push_back(mIn[c].data());
    mOutPtrs.push_back(mOut[c].data());
  }
}

// Needs frames <= upTo <= the block size; nothing here checks it.
void ChannelBlocks::Deinterleave(const float* interleaved, size_t frames, size_t upTo) {
  const size_t channels = Channels();
  if (channels == 2) {
    // Four frames at a time: the left samples of two registers, then the right ones.
    float* left = mIn[0].data();
    float* right = mIn[1].data();
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
      const __m128 a = _mm_loadu_ps(interleaved + 2 * i);
      const __m128 b = _mm_loadu_ps(interleaved + 2 * i + 4);
      // With a = L0 R0 L1 R1 and b = L2 R2 L3 R3, this picks L0 L1 L2 L3 and the next line R0 R1
      // R2 R3.
      _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; i < frames; ++i) {
      left[i] = interleaved[2 * i];
      right[i] = interleaved[2 * i + 1];
    }
    std::fill(left + frames, left + upTo, 0.0f);
    std::fill(right + frames, right + upTo, 0.0f);
    return;
  }
  for (size_t c = 0; c < channels; ++c) {
    float* block = mIn[c].data();
    for (size_t i = 0; i < frames; ++i) {
      block[i] = interleaved[i * channels + c];
    }
    std::fill(block + frames, block + upTo, 0.0f);
  }
}

// `from` counts in the blocks, not in `dest`: with from = 100, output frame 100 lands at dest[0].
void ChannelBlocks::Interleave(size_t from, size_t to, float* dest, bool handOver) const {
  const size_t channels = Channels();
  if (channels == 2 && from < to) {
    const float* left = mOut[0].data();
    const float* right = mOut[1].data();
    size_t i = from;
    // Streaming stores fault on an address that is not 16-byte aligned. Each round writes 32
    // bytes, so checking the start is enough; an unaligned `dest` takes the ordinary loop below.
    if (handOver && reinterpret_cast<uintptr_t>(dest) % 16 == 0) {
      // Past the caches: the lines were last the other thread's, and fetching them to be
      // overwritten costs more than the stores.
      for (; i + 4 <= to; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        _mm_stream_ps(dest + 2 * (i - from), _mm_unpacklo_ps(l, r));
        _mm_stream_ps(dest + 2 * (i - from) + 4, _mm_unpackhi_ps(l, r));
      }
      // Streaming stores are weakly ordered; the fence puts them before whatever later store tells
      // the other thread that the frames are ready.
      _mm_sfence();
    }
    for (; i + 4 <= to; i += 4) {
      const __m128 l = _mm_loadu_ps(left + i);
      const __m128 r = _mm_loadu_ps(right + i);
      _mm_storeu_ps(dest + 2 * (i - from), _mm_unpacklo_ps(l, r));
      _mm_storeu_ps(dest + 2 * (i - from) + 4, _mm_unpackhi_ps(l, r));
    }
    for (; i < to; ++i) {
      dest[2 * (i - from)] = left[i];
      dest[2 * (i - from) + 1] = right[i];
    }
    return;
  }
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

// `frames` is the total so far, not the size of a block. At 48000 Hz a tick falls every 800
// frames: Advance(1000) returns 1, then Advance(2400) returns 3 - 1 = 2. A smaller total returns 0
// and does not turn the clock back.
int EditorClock::Advance(size_t frames) {
  const auto due = static_cast<long long>(
      std::floor(static_cast<double>(frames) * kTicksPerSecond / mSampleRate));
  const long long ticks = std::max(0LL, due - mDone);
  mDone = std::max(mDone, due);
  return static_cast<int>(ticks);
}

} // namespace velomark
