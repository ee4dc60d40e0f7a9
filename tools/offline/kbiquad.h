// One K-weighting biquad in transposed direct form II, a lane per channel: the exact chain
// the loudness meter and the report's one pass both run, so that they agree to the bit.
#pragma once

#include "tools/offline/loudness.h"

namespace velomark::kbiquad {

typedef double Lanes __attribute__((vector_size(32)));

// Lanes travel by reference: passed by value they would take another calling convention
// with AVX than without.
__attribute__((always_inline)) inline void Step(const KWeighting::Biquad& f, const Lanes& x,
                                                Lanes& z1, Lanes& z2, Lanes& y) {
  y = f.b0 * x + z1;
  z1 = f.b1 * x - f.a1 * y + z2;
  z2 = f.b2 * x - f.a2 * y;
}

} // namespace velomark::kbiquad
