// Little-endian 16- and 24-bit PCM to float and back in one pass over a buffer, giving
// bit for bit what libsndfile's own conversions give (clipping on), several samples at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velomark {

// `width` 2 or 3 bytes a sample.
void PcmToFloat(const uint8_t* in, size_t width, float* out, size_t samples);
// Clipped to the format's range; NaN becomes its most negative value. `out` holds
// samples * width + kPcmScratch bytes (the last ones are scratch).
constexpr size_t kPcmScratch = 16;
void FloatToPcm(const float* in, size_t width, uint8_t* out, size_t samples);

} // namespace velomark
