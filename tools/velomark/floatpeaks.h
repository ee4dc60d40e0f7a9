// A float WAV's peak chunk (PEAK: each channel's largest magnitude and the frame it is
// first met at). libsndfile keeps it by a scalar pass over every sample it writes, the
// costliest part of writing float; the writer hands libsndfile the samples raw instead and
// keeps the peaks here, to the same result, then puts them into the chunk libsndfile wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velomark {

class FloatPeaks {
public:
  explicit FloatPeaks(size_t channels);

  // One write of interleaved frames, taken as libsndfile takes a write: a NaN is never a
  // peak, nor is anything in a write whose channel begins with one.
  void Add(const float* interleaved, size_t frames);
  // Writes the peaks into the PEAK chunk of the WAV or RF64 file on fd, once libsndfile has
  // closed it. False with errno set when the file could not be read or written; a file
  // without the chunk is left as it is.
  bool Patch(int fd) const;

  double Value(size_t channel) const { return mValue[channel]; }
  int64_t Position(size_t channel) const { return mPosition[channel]; }

private:
  bool EncodedValues(std::vector<unsigned char>& values) const;
  void AddExactly(const float* interleaved, size_t frames);
  void Raise(const float* interleaved, size_t channel, float largest);

  size_t mChannels;
  std::vector<double> mValue;
  std::vector<int64_t> mPosition;
  int64_t mFrames = 0; // written before this write
};

} // namespace velomark
