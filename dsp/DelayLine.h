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

  // Audio thread: Process over n samples, out[i] for in[i]; in and out must not overlap. A
  // null out drops what comes out.
  void ProcessBlock(const double* in, double* out, int n) noexcept {
    if (mLength == 0) {
      if (out != nullptr)
        std::copy(in, in + n, out);
      return;
    }
    double* buffer = mBuffer.data();
    while (n > 0) {
      // Up to the end of the ring: what it held comes out, the input goes in.
      const int run = std::min(n, mLength - mIndex);
      if (out != nullptr) {
        Copy(buffer + mIndex, out, run);
        out += run;
      }
      Copy(in, buffer + mIndex, run);
      in += run;
      n -= run;
      mIndex = mIndex + run < mLength ? mIndex + run : 0;
    }
  }

  int Capacity() const noexcept { return static_cast<int>(mBuffer.size()); }
  int Length() const noexcept { return mLength; }
  int Index() const noexcept { return mIndex; }

private:
  // Short runs (the block path's chunks of 16) copied in place, four samples to a move where
  // the processor has the registers, rather than through a call.
  static void Copy(const double* from, double* to, int n) noexcept {
    using Four = double __attribute__((vector_size(32)));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
      Four v;
      __builtin_memcpy(&v, from + i, sizeof v);
      __builtin_memcpy(to + i, &v, sizeof v);
    }
    for (; i < n; ++i)
      to[i] = from[i];
  }

  std::vector<double> mBuffer;
  int mLength = 0;
  int mIndex = 0;
};
