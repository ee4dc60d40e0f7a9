// --rate: the ride converted to OUT's sample rate with libsoxr at its very high quality,
// streamed a chunk at a time.
#pragma once

#include "tools/velomark/audio.h"
#include "tools/velomark/progress.h"

#include <cstddef>
#include <functional>
#include <string>

namespace velomark {

// The quality every conversion uses, so tests can hold the command to libsoxr's own result.
unsigned long ResampleQualityRecipe();

// Reads the float WAV at `path` (its own rate) and hands `sink` its frames at `rate`,
// interleaved, a chunk at a time, the filter's delay taken out. Returns the frames handed.
// Throws CliError.
size_t Resample(const std::string& path, double rate,
                const std::function<void(const float*, size_t)>& sink, Progress& progress);

} // namespace velomark
