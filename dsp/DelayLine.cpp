/*
 * Sets up the ring outside the audio path, leaving an index that the header's unchecked reads and
 * writes can use.
 */
#include "dsp/DelayLine.h"

#include <algorithm>

void DelayLine::Allocate(int capacity, int length) {
  std::vector<double>(static_cast<std::size_t>(std::max(capacity, 0)), 0.0).swap(mBuffer);
  mLength = std::clamp(length, 0, Capacity());
  mIndex = 0;
}

void DelayLine::SetLength(int newLength) noexcept {
  const int length = std::clamp(newLength, 0, Capacity());
  if (length == mLength)
    return;
  if (mLength == 0)
    Clear();
  mLength = length;
  // Cut from 480 to 100 with the index at 300, the ring restarts at 0.
  if (mIndex >= mLength)
    mIndex = 0;
}

void DelayLine::Clear() noexcept {
  std::fill(mBuffer.begin(), mBuffer.end(), 0.0);
  mIndex = 0;
}
