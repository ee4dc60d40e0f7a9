// A small bitmap library: 32-bit bitmaps, blits and fills with opacity and blend modes,
// FreeType text, and PNG reading and writing.
//
// Pixels are straight (not premultiplied) colour. Every drawing call clips to the bitmaps
// it touches, so any rectangle, however far outside, is safe and draws only the overlap.
// Drawing calls allocate nothing (except the text glyph cache on first use of a glyph) and
// may run on any thread, as long as no two threads write the same bitmap at once.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------
// Pixels: bytes A, R, G, B in memory, so on little-endian A | R << 8 | G << 16 | B << 24.

static_assert(std::endian::native == std::endian::little,
              "the pixel layout is defined for little-endian machines");

using LICE_pixel = uint32_t;

constexpr LICE_pixel LICE_RGBA(unsigned r, unsigned g, unsigned b, unsigned a) {
  return (a & 0xffu) | (r & 0xffu) << 8 | (g & 0xffu) << 16 | (b & 0xffu) << 24;
}
constexpr unsigned LICE_GETA(LICE_pixel p) {
  return p & 0xffu;
}
constexpr unsigned LICE_GETR(LICE_pixel p) {
  return (p >> 8) & 0xffu;
}
constexpr unsigned LICE_GETG(LICE_pixel p) {
  return (p >> 16) & 0xffu;
}
constexpr unsigned LICE_GETB(LICE_pixel p) {
  return (p >> 24) & 0xffu;
}

// ---------------------------------------------------------------------------------------
// Bitmaps.

// The columns [begin, end) of a bitmap row outside which every pixel is fully transparent.
struct LICE_RowExtent {
  int begin, end;
};

class LICE_IBitmap {
public:
  virtual ~LICE_IBitmap() = default;
  // One extent per row, for a bitmap that is drawn from and never into (a loaded image);
  // null when the bitmap does not know them. Blits that honour alpha skip what lies outside.
  virtual const LICE_RowExtent* getRowExtents() { return nullptr; }
  // Row-major pixels, getRowSpan() pixels per row; null when the bitmap is empty.
  virtual LICE_pixel* getBits() = 0;
  virtual int getWidth() const = 0;
  virtual int getHeight() const = 0;
  // Pixels (not bytes) from one row to the next.
  virtual int getRowSpan() const = 0;
  // Sets the size; the contents become transparent black. Negative sizes count as 0.
  // Returns false (bitmap unchanged) when the size is beyond LICE_MAX_BITMAP_PIXELS.
  virtual bool resize(int w, int h) = 0;
};

// The largest bitmap the library makes: 2^26 pixels (256 MiB).
constexpr long long LICE_MAX_BITMAP_PIXELS = 1ll << 26;

// Plain pixel storage shared by both bitmap kinds.
class LICE_PixelBitmap : public LICE_IBitmap {
public:
  LICE_pixel* getBits() override { return mPixels.get(); }
  int getWidth() const override { return mWidth; }
  int getHeight() const override { return mHeight; }
  int getRowSpan() const override { return mWidth; }
  bool resize(int w, int h) override;

protected:
  LICE_PixelBitmap(int w, int h);
  LICE_PixelBitmap(const LICE_PixelBitmap& other);
  LICE_PixelBitmap& operator=(const LICE_PixelBitmap& other);
  LICE_PixelBitmap(LICE_PixelBitmap&&) noexcept = default;
  LICE_PixelBitmap& operator=(LICE_PixelBitmap&&) noexcept = default;

private:
  struct FreePixels {
    void operator()(LICE_pixel* pixels) const noexcept { std::free(pixels); }
  };
  // From calloc: a large bitmap comes from the kernel already zero, and its pages are
  // only taken when it is drawn into (an editor that never opens costs nothing).
  std::unique_ptr<LICE_pixel[], FreePixels> mPixels;
  int mWidth = 0;
  int mHeight = 0;
};

// The drawing surface that the window system presents.
class LICE_SysBitmap : public LICE_PixelBitmap {
public:
  explicit LICE_SysBitmap(int w = 0, int h = 0) : LICE_PixelBitmap(w, h) {}
};

// Loaded images and scratch bitmaps; may be 0 x 0.
class LICE_MemBitmap : public LICE_PixelBitmap {
public:
  explicit LICE_MemBitmap(int w = 0, int h = 0) : LICE_PixelBitmap(w, h) {}
};

// ---------------------------------------------------------------------------------------
// Blits and fills.

constexpr int LICE_BLIT_MODE_MASK = 0xff;
constexpr int LICE_BLIT_MODE_COPY = 0;  // source over with LICE_BLIT_USE_ALPHA, else clobber
constexpr int LICE_BLIT_MODE_ADD = 1;   // dest + source, clamped
constexpr int LICE_BLIT_MODE_DODGE = 2; // colour dodge: dest / (1 - source), clamped
// Weight by the source alpha. Without it the source counts as opaque and a copy replaces
// all four channels (blended by the opacity only).
constexpr int LICE_BLIT_USE_ALPHA = 0x10000;

// Copies src's rectangle (srcx, srcy, w, h) to (dstx, dsty) in dest. alpha is the opacity,
// 0..1 (clamped; NaN draws nothing). src may be dest; overlapping areas are handled.
void LICE_Blit(LICE_IBitmap* dest, LICE_IBitmap* src, int dstx, int dsty, int srcx, int srcy, int w,
               int h, float alpha, int mode);

void LICE_FillRect(LICE_IBitmap* dest, int x, int y, int w, int h, LICE_pixel color, float alpha,
                   int mode);

// ---------------------------------------------------------------------------------------
// Text.

struct LICE_RECT {
  int left, top, right, bottom;
};

// Pixel (x, y) is centred on the point (x, y); r <= 0 draws nothing. Without aa a pixel is
// painted when its centre lies within r; with aa the edge pixels are partly covered. With a
// clip rectangle only pixels inside it are painted.
void LICE_FillCircle(LICE_IBitmap* dest, float cx, float cy, float r, LICE_pixel color, float alpha,
                     int mode, bool aa, const LICE_RECT* clip = nullptr);

constexpr unsigned DT_TOP = 0x0;
constexpr unsigned DT_LEFT = 0x0;
constexpr unsigned DT_CENTER = 0x1;
constexpr unsigned DT_RIGHT = 0x2;
constexpr unsigned DT_VCENTER = 0x4;
constexpr unsigned DT_BOTTOM = 0x8;
constexpr unsigned DT_NOCLIP = 0x100;
constexpr unsigned DT_CALCRECT = 0x400;
// Blend with the text colour's alpha; without it text is drawn opaque.
constexpr unsigned LICE_DT_USEFGALPHA = 0x80000;

// A face at one size, rasterised with FreeType. Opaque; made by LICE_CreateNativeFont.
struct LICE_NativeFont;

// Finds the face through fontconfig (a missing face gets the closest match) and sets it up
// so that its line height is `height` pixels. weight: 400 normal, 700 bold (>= 600 is bold;
// a face without a bold style is emboldened). italic: slanted when the face has no italic.
// escapement and orientation are tenths of a degree; text is always drawn level. quality:
// 1 draws without anti-aliasing, 0, 2 and 3 anti-aliased. Returns null when height is not
// 1..2048 or no usable font file exists at all. Thread-safe.
LICE_NativeFont* LICE_CreateNativeFont(int height, int weight, bool italic, int escapement,
                                       int orientation, int quality, const char* face);
void LICE_DestroyNativeFont(LICE_NativeFont* font);
// The family name of the face that was found, e.g. "DejaVu Sans"; "" for null.
const char* LICE_GetNativeFontFamily(const LICE_NativeFont* font);
// The font file that was found; "" for null.
const char* LICE_GetNativeFontFile(const LICE_NativeFont* font);

class LICE_IFont {
public:
  virtual ~LICE_IFont() = default;
  virtual void SetTextColor(LICE_pixel color) = 0;
  virtual LICE_pixel GetTextColor() const = 0;
  // Pixels from one line of text to the next; 0 without a face.
  virtual int GetLineHeight() const = 0;
  // Draws UTF-8 text (strcnt bytes, or up to the NUL when -1) aligned in r by the DT_ flags;
  // '\n' starts a new line. Clipped to r unless DT_NOCLIP, always to bm. With DT_CALCRECT
  // nothing is drawn and r becomes (left, top, left + text width, top + text height); bm
  // may then be null. Returns the text height in pixels, 0 when nothing could be laid out.
  virtual int DrawText(LICE_IBitmap* bm, const char* str, int strcnt, LICE_RECT* r,
                       unsigned flags) = 0;
};

// A font drawn from a native font it owns, with its glyphs cached. Several threads may draw
// with one font; the text colour is one shared setting.
class LICE_CachedFont : public LICE_IFont {
public:
  LICE_CachedFont() = default;
  ~LICE_CachedFont() override;
  LICE_CachedFont(const LICE_CachedFont&) = delete;
  LICE_CachedFont& operator=(const LICE_CachedFont&) = delete;

  // Takes ownership of font (null allowed), destroying the one held before.
  void SetFromNative(LICE_NativeFont* font);
  const LICE_NativeFont* GetNative() const { return mFont; }

  void SetTextColor(LICE_pixel color) override;
  LICE_pixel GetTextColor() const override;
  int GetLineHeight() const override;
  int DrawText(LICE_IBitmap* bm, const char* str, int strcnt, LICE_RECT* r,
               unsigned flags) override;

private:
  LICE_NativeFont* mFont = nullptr;
  std::atomic<LICE_pixel> mColor{LICE_RGBA(0, 0, 0, 255)};
};

// ---------------------------------------------------------------------------------------
// PNG files.

// The largest width or height LICE_LoadPNG accepts (also limited to LICE_MAX_BITMAP_PIXELS).
constexpr int LICE_MAX_PNG_SIDE = 16384;

// Reads any PNG (palette, grey, 16-bit, with or without alpha, interlaced) as straight
// A, R, G, B. When reuse is a memory bitmap the image goes into it and it is returned;
// otherwise a new bitmap is returned that the caller owns. A missing, broken, truncated or
// non-PNG file, or an absurd size, returns null and leaves reuse untouched.
LICE_MemBitmap* LICE_LoadPNG(const char* path, LICE_IBitmap* reuse = nullptr);

// A PNG image whose pixels are decoded at the first getBits(); its size is the header's.
// An editor's images can so be set up without decoding any that is never drawn. getBits()
// may be called from any thread. A file that no longer decodes, or changed size, by then
// reads as empty (getBits() null) at the size first read. Its pixels are the file's, not
// to be drawn into: their row extents are taken once, with the decoding (until a resize).
class LICE_LazyPNGBitmap : public LICE_IBitmap {
public:
  LICE_LazyPNGBitmap(std::string path, int w, int h);
  LICE_pixel* getBits() override;
  const LICE_RowExtent* getRowExtents() override;
  int getWidth() const override { return mWidth; }
  int getHeight() const override { return mHeight; }
  int getRowSpan() const override { return mWidth; }
  bool resize(int w, int h) override;

private:
  std::string mPath;
  int mWidth, mHeight;
  std::once_flag mDecoded;
  LICE_MemBitmap mPixels;
  std::vector<LICE_RowExtent> mExtents; // one per row once decoded; none after a resize
};

// Reads only the header (the checks of LICE_LoadPNG that it can make); null where
// LICE_LoadPNG would fail on the header. The caller owns the bitmap.
LICE_LazyPNGBitmap* LICE_LoadPNGLazy(const char* path);

// Writes bm as 8-bit RGBA (alpha) or RGB. The file is written beside the target under a
// temporary name and renamed over it, so the target is either the old or the new file.
// False on any failure (empty bitmap included), with no temporary file left behind.
bool LICE_WritePNG(const char* path, LICE_IBitmap* bm, bool alpha);
