// A whole signal's channels as the interleaved frames a file or a stream hands over.
#pragma once

#include <vector>

#include "tools/offline/audio.h"

namespace velomark::testaudio {

inline std::vector<float> Interleaved(const Audio& audio) {
  const size_t channels = audio.channels.size();
  std::vector<float> out(audio.Frames() * channels);
  for (size_t i = 0; i < audio.Frames(); ++i) {
    for (size_t c = 0; c < channels; ++c) {
      out[i * channels + c] = audio.channels[c][i];
    }
  }
  return out;
}

} // namespace velomark::testaudio
