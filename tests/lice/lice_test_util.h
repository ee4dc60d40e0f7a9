#pragma once

#include "platform/lice/lice.h"

#include <algorithm>
#include <climits>

inline LICE_pixel PixelAt(LICE_IBitmap& bm, int x, int y) {
  return bm.getBits()[y * bm.getRowSpan() + x];
}

// Bounding box of the pixels whose alpha is not zero; left > right when there are none.
inline LICE_RECT InkBox(LICE_IBitmap& bm) {
  LICE_RECT box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  for (int y = 0; y < bm.getHeight(); ++y)
    for (int x = 0; x < bm.getWidth(); ++x)
      if (LICE_GETA(PixelAt(bm, x, y)) != 0) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
  return box;
}
