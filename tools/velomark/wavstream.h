// A WAV on a pipe from a streaming writer (sox, ffmpeg) carries sizes it wrote before it knew
// them: a placeholder (sox 0x7ffff000, ffmpeg 0xffffffff) that a reader would stop at, cutting
// a long stream short. Such a stream's header is read here and its samples are read to the
// end of the stream as raw data.
#pragma once

#include <cstddef>
#include <vector>

namespace velomark {

struct StreamedWav {
  int channels = 0;
  int sampleRate = 0;
  int subformat = 0;     // libsndfile's SF_FORMAT_PCM_16, ... SF_FORMAT_FLOAT
  size_t dataOffset = 0; // where the samples begin in the stream
};

enum class WavHeader {
  NeedMore,    // the header is not complete yet
  PassThrough, // no WAV, sizes that are no placeholder, or samples we leave to libsndfile
  Streamed,    // placeholder sizes over plain PCM or float samples: read to the end
};

// Judges the start of a stream, `head` (at most kMostWavHeader bytes are looked at).
WavHeader JudgeWavHeader(const std::vector<char>& head, StreamedWav* wav);

constexpr size_t kMostWavHeader = 1 << 16;

} // namespace velomark
