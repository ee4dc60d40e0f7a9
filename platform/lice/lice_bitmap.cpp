/*
 * Manages the storage of pixel bitmaps and draws into any bitmap: copies between bitmaps,
 * rectangle fills and filled circles. The drawing functions share one path: opacity becomes a
 * weight of 0..256, the area is cut to the destination, and DispatchMode selects a template
 * instance so the loops over pixels carry no test of the mode. The pixel arithmetic itself comes
 * from lice_blend.h. Null bitmaps, zero weight and empty areas return without drawing.
 */
#include "platform/lice/lice.h"
#include "platform/lice/lice_blend.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

using lice_detail::Clip;
using lice_detail::ClipToBitmap;

// ---------------------------------------------------------------------------------------
// Bitmaps

LICE_PixelBitmap::LICE_PixelBitmap(int w, int h) {
  resize(w, h);
}

LICE_PixelBitmap::LICE_PixelBitmap(const LICE_PixelBitmap& other) : LICE_IBitmap(other) {
  *this = other;
}

// When resize refuses the size or runs out of memory, this bitmap keeps its old pixels and size,
// and the caller gets no sign of it. An empty source leaves mPixels null, which skips the memcpy.
LICE_PixelBitmap& LICE_PixelBitmap::operator=(const LICE_PixelBitmap& other) {
  if (this != &other && resize(other.mWidth, other.mHeight) && mPixels)
    std::memcpy(mPixels.get(), other.mPixels.get(),
                static_cast<size_t>(mWidth) * static_cast<size_t>(mHeight) * sizeof(LICE_pixel));
  return *this;
}

// The new buffer is complete before any member changes, so a false return leaves the bitmap as it
// was. Success discards the old contents, even at an unchanged size: the pixels start at zero and
// pointers taken earlier are dead.
bool LICE_PixelBitmap::resize(int w, int h) {
  w = std::max(w, 0);
  h = std::max(h, 0);
  // Widened before multiplying: 65536 x 65536 is 4294967296, which a 32-bit int cannot hold.
  if (static_cast<long long>(w) * h > LICE_MAX_BITMAP_PIXELS)
    return false;
  // One zero side empties both, so 0 x 5 is stored as 0 x 0 with no buffer and still succeeds.
  if (w == 0 || h == 0)
    w = h = 0;
  std::unique_ptr<LICE_pixel[], FreePixels> pixels;
  if (w > 0) {
    pixels.reset(static_cast<LICE_pixel*>(
        std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), sizeof(LICE_pixel))));
    if (!pixels)
      return false;
  }
  mPixels = std::move(pixels);
  mWidth = w;
  mHeight = h;
  return true;
}

// ---------------------------------------------------------------------------------------
// Blit

void LICE_Blit(LICE_IBitmap* dest, LICE_IBitmap* src, int dstx, int dsty, int srcx, int srcy, int w,
               int h, float alpha, int mode) {
  if (!dest || !src)
    return;
  const int weight = lice_detail::OpacityWeight(alpha);
  if (weight == 0 || w <= 0 || h <= 0)
    return;

  // Clip the source rectangle to the source, moving the destination with it, then the
  // destination rectangle to the destination, moving the source with it.
  long long sx = srcx, sy = srcy, dx = dstx, dy = dsty;
  const Clip s = ClipToBitmap(sx, sy, w, h, src->getWidth(), src->getHeight());
  if (s.Empty())
    return;
  // Uses the unclipped sx, so it must run before sx is replaced. With srcx -3, dstx 10 and w 8,
  // the source keeps columns 0..5 and dx becomes 13.
  dx += s.x0 - sx;
  dy += s.y0 - sy;
  sx = s.x0;
  sy = s.y0;
  const Clip d =
      ClipToBitmap(dx, dy, s.x1 - s.x0, s.y1 - s.y0, dest->getWidth(), dest->getHeight());
  if (d.Empty())
    return;
  sx += d.x0 - dx;
  sy += d.y0 - dy;
  const int cw = d.x1 - d.x0;
  const int ch = d.y1 - d.y0;

  // Fetched only after clipping, because getBits on a LICE_LazyPNGBitmap may decode a whole file.
  const LICE_pixel* srcBits = src->getBits();
  int srcSpan = src->getRowSpan();
  LICE_pixel* dstBits = dest->getBits();
  const int dstSpan = dest->getRowSpan();
  if (!srcBits || !dstBits)
    return;

  // Blitting a bitmap onto itself: take the source rows aside first.
  std::vector<LICE_pixel> copy;
  if (src == dest) {
    copy.resize(static_cast<size_t>(cw) * ch);
    for (int y = 0; y < ch; ++y)
      std::memcpy(&copy[static_cast<size_t>(y) * cw], srcBits + (sy + y) * srcSpan + sx,
                  sizeof(LICE_pixel) * cw);
    // The copy holds just the clipped rectangle, packed without gaps, so its origin is 0, 0 and
    // its span is cw.
    srcBits = copy.data();
    srcSpan = cw;
    sx = sy = 0;
  }

  // With alpha a fully transparent pixel leaves the destination as it is in every mode, so
  // only the part of each source row that is not can change anything.
  const LICE_RowExtent* extents =
      (mode & LICE_BLIT_USE_ALPHA) && src != dest ? src->getRowExtents() : nullptr;
  lice_detail::DispatchMode(mode, [&]<int Mode, bool UseAlpha>() {
    for (int y = 0; y < ch; ++y) {
      int x0 = 0, x1 = cw;
      if (extents) {
        const LICE_RowExtent& e = extents[sy + y];
        // Extents count source columns, the loop counts from sx. Extent 5..20 with sx 8 and cw 10
        // gives -3..12, clamped to 0..10.
        x0 = static_cast<int>(std::clamp<long long>(e.begin - sx, 0, cw));
        x1 = static_cast<int>(std::clamp<long long>(e.end - sx, 0, cw));
        if (x1 <= x0)
          continue;
      }
      const LICE_pixel* in = srcBits + (sy + y) * srcSpan + sx + x0;
      LICE_pixel* out = dstBits + static_cast<long long>(d.y0 + y) * dstSpan + d.x0 + x0;
      lice_detail::CompositeRow<Mode, UseAlpha>(out, in, x1 - x0, weight);
    }
  });
}

// ---------------------------------------------------------------------------------------
// Fills

void LICE_FillRect(LICE_IBitmap* dest, int x, int y, int w, int h, LICE_pixel color, float alpha,
                   int mode) {
  if (!dest)
    return;
  const int weight = lice_detail::OpacityWeight(alpha);
  const Clip c = ClipToBitmap(x, y, w, h, dest->getWidth(), dest->getHeight());
  LICE_pixel* bits = dest->getBits();
  if (weight == 0 || c.Empty() || !bits)
    return;
  const int span = dest->getRowSpan();
  lice_detail::DispatchMode(mode, [&]<int Mode, bool UseAlpha>() {
    for (int py = c.y0; py < c.y1; ++py)
      lice_detail::FillRow<Mode, UseAlpha>(bits + static_cast<long long>(py) * span + c.x0,
                                           c.x1 - c.x0, color, weight);
  });
}

void LICE_FillCircle(LICE_IBitmap* dest, float cx, float cy, float r, LICE_pixel color, float alpha,
                     int mode, bool aa, const LICE_RECT* clip) {
  if (!dest || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r) || !(r > 0.0f))
    return;
  const int weight = lice_detail::OpacityWeight(alpha);
  LICE_pixel* bits = dest->getBits();
  if (weight == 0 || !bits)
    return;

  const int width = dest->getWidth();
  const int height = dest->getHeight();
  // One pixel beyond the radius, since antialiased coverage reaches out to r + 0.5.
  const double reach = static_cast<double>(r) + 1.0;
  // Clamps while still a double, because converting a double outside the int range is undefined.
  const auto bound = [](double v, int limit) {
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  int x0 = bound(std::floor(cx - reach), width);
  // The extra 1 makes the bound exclusive: cx 10 and r 3 give x0 6 and x1 15, so columns 6..14 are
  // tested.
  int x1 = bound(std::ceil(cx + reach) + 1.0, width);
  int y0 = bound(std::floor(cy - reach), height);
  int y1 = bound(std::ceil(cy + reach) + 1.0, height);
  if (clip) {
    // The clip can only shrink a box already inside the bitmap; its right and bottom are
    // exclusive.
    x0 = std::max(x0, clip->left);
    x1 = std::min(x1, clip->right);
    y0 = std::max(y0, clip->top);
    y1 = std::min(y1, clip->bottom);
  }

  const int span = dest->getRowSpan();
  const double rr = static_cast<double>(r) * r;
  lice_detail::DispatchMode(mode, [&]<int Mode, bool UseAlpha>() {
    for (int py = y0; py < y1; ++py) {
      LICE_pixel* row = bits + static_cast<long long>(py) * span;
      const double dy = py - static_cast<double>(cy);
      for (int px = x0; px < x1; ++px) {
        const double dx = px - static_cast<double>(cx);
        const double d2 = dx * dx + dy * dy;
        int w = weight;
        if (aa) {
          // Coverage falls from full to none over the pixel that the edge crosses.
          const double coverage = std::clamp(r + 0.5 - std::sqrt(d2), 0.0, 1.0);
          // With r 3 and weight 256, a pixel at distance 2.5 gets 256, at 3 gets 128 and at 3.5
          // gets 0.
          w = static_cast<int>(std::lround(coverage * weight));
        } else if (d2 > rr) {
          w = 0;
        }
        if (w > 0)
          row[px] = lice_detail::CompositePixel<Mode, UseAlpha>(row[px], color, w);
      }
    }
  });
}
