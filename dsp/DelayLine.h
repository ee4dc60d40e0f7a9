#pragma once

// Fixed-capacity delay of the pre-delay: `length` samples, 0 meaning pass-through.

#include <algorithm>
#include <vector>

class DelayLine {
public:
  // Set-up, allocates: a new zero-filled buffer of `capacity` samples, index 0.
  void Allocate(int capacity, int length);

  // Set-up, no allocation. Lengths beyond the capacity are cut to it. A line that goes from
  // off (0) to on is cleared first, so it never plays audio left over from long ago.
  void SetLength(int newLength) noexcept;

  void Clear() noexcept;

  // Audio thread.
  double Process(double in) noexcept {
    if (mLength == 0)
      return in;
    const double out = mBuffer[mIndex];
    mBuffer[mIndex] = in;
    mIndex = mIndex + 1 < mLength ? mIndex + 1 : 0;
    return out;
  }

  // Audio thread: Process over n samples, out[i] for in[i]; in and out must not overlap.
  void ProcessBlock(const double* in, double* out, int n) noexcept {
    if (mLength == 0) {
      std::copy(in, in + n, out);
      return;
    }
    double* buffer = mBuffer.data();
    while (n > 0) {
      // Up to the end of the ring: what it held comes out, the input goes in.
      const int run = std::min(n, mLength - mIndex);
      std::copy(buffer + mIndex, buffer + mIndex + run, out);
      std::copy(in, in + run, buffer + mIndex);
      in += run;
      out += run;
      n -= run;
      mIndex = mIndex + run < mLength ? mIndex + run : 0;
    }
  }

  int Capacity() const noexcept { return static_cast<int>(mBuffer.size()); }
  int Length() const noexcept { return mLength; }
  int Index() const noexcept { return mIndex; }

private:
  std::vector<double> mBuffer;
  int mLength = 0;
  int mIndex = 0;
};
