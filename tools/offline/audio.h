// A whole signal in memory, one vector per channel, as the offline meters take it.
#pragma once

#include <cstddef>
#include <vector>

namespace velomark {

enum class SampleFormat { Float, Pcm16, Pcm24 };

struct Audio {
  double sampleRate = 0.0;
  std::vector<std::vector<float>> channels;  // one vector per channel, equal lengths
  SampleFormat format = SampleFormat::Float; // the nearest of ours to the file's own

  size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
  double Seconds() const {
    return sampleRate > 0 ? static_cast<double>(Frames()) / sampleRate : 0.0;
  }
};

} // namespace velomark
