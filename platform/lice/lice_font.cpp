// Text through FreeType, faces found through fontconfig. Each native font owns its own
// FT_Library, so fonts never share FreeType state; a font's own state (face, glyph cache)
// is guarded by its mutex. Fontconfig calls are serialised by one process-wide mutex.
#include "platform/lice/lice.h"
#include "platform/lice/lice_blend.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// Coverage is always stored as tightly packed rows, top row first, whatever pixel format FreeType
// produced, so DrawText needs one blending path. A blank glyph such as a space can have no
// coverage and still carry an advance.
struct Glyph {
  std::vector<uint8_t> coverage; // width * height, 0..255
  int width = 0, height = 0;
  int left = 0, top = 0; // bitmap origin relative to the pen on the baseline
  int advance = 0;       // whole pixels
};

} // namespace

// In this file the size, style and name fields are written only while LICE_CreateNativeFont builds
// the font, so the getters read them without the mutex. The face and the glyph map keep changing
// during drawing and need it.
struct LICE_NativeFont {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::string family;
  std::string file;
  int lineHeight = 0;
  int ascent = 0; // baseline offset from the top of a line
  bool mono = false;
  bool emboldenFace = false;
  bool slantFace = false;
  std::mutex mutex;
  // Keyed by glyph index, so characters that share a glyph share an entry. Layout keeps pointers
  // to these values while more are added, which works because an unordered_map does not move its
  // elements on rehash and no entry is erased.
  std::unordered_map<FT_UInt, Glyph> glyphs;

  // The face goes first: FT_Done_FreeType also destroys the library's remaining faces, so the
  // reverse order would release the face twice. The null tests let a half-built font be deleted
  // when creation gives up on a file.
  ~LICE_NativeFont() {
    if (face)
      FT_Done_Face(face);
    if (library)
      FT_Done_FreeType(library);
  }

  FT_Int32 LoadFlags() const {
    return mono ? (FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) : FT_LOAD_TARGET_LIGHT;
  }

  // Called with mutex held. Null when FreeType cannot render the glyph.
  const Glyph* GetGlyph(FT_UInt index) {
    auto found = glyphs.find(index);
    if (found != glyphs.end())
      return &found->second;
    if (FT_Load_Glyph(face, index, LoadFlags()) != 0)
      return nullptr;
    // The face has a single glyph slot that the next load overwrites, so everything needed is
    // copied out of it below. A failed glyph is not cached and is tried again next time.
    FT_GlyphSlot slot = face->glyph;
    // Synthetic bold and slant reshape the outline, so they come before rendering. Emboldening
    // also widens the advance, which is why the advance is read only afterwards.
    if (emboldenFace)
      FT_GlyphSlot_Embolden(slot);
    if (slantFace)
      FT_GlyphSlot_Oblique(slot);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
      return nullptr;

    Glyph g;
    const FT_Bitmap& bm = slot->bitmap;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    // The advance is in 1/64 pixel and is rounded to nearest: 416 (6.5 pixels) gives 7, while 415
    // gives 6.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.coverage.resize(static_cast<size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y) {
      const unsigned char* row = bm.buffer + static_cast<long>(y) * bm.pitch;
      // A negative pitch means the bottom row comes first in memory. With 3 rows and a pitch of
      // -4, the top row starts at byte 8.
      if (bm.pitch < 0)
        row = bm.buffer + static_cast<long>(g.height - 1 - y) * -bm.pitch;
      uint8_t* out = &g.coverage[static_cast<size_t>(y) * g.width];
      for (int x = 0; x < g.width; ++x) {
        // One-bit rows hold the leftmost pixel in the highest bit: pixel 10 is mask 0x20 of byte
        // 1. Gray levels are stretched to 0..255, and a colour glyph keeps only its alpha, so it
        // is drawn as a silhouette in the text colour.
        if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
          out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.num_grays > 1)
          out[x] = static_cast<uint8_t>(row[x] * 255 / (bm.num_grays - 1));
        else if (bm.pixel_mode == FT_PIXEL_MODE_BGRA)
          out[x] = row[x * 4 + 3];
        else
          out[x] = 0;
      }
    }
    return &glyphs.emplace(index, std::move(g)).first->second;
  }
};

namespace {

std::mutex gFontconfigMutex;

// The library's own fontconfig configuration, loaded on first use and released at exit
// (fontconfig's implicit default configuration is never released).
class FontconfigSession {
public:
  FontconfigSession() : mConfig(FcInitLoadConfigAndFonts()) {}
  ~FontconfigSession() {
    if (mConfig)
      FcConfigDestroy(mConfig);
    mConfig = nullptr; // a font made during exit then fails instead of using freed state
  }
  FcConfig* Config() const { return mConfig; }

private:
  FcConfig* mConfig;
};

// Candidate font files, best match first.
std::vector<std::pair<std::string, int>> FindFontFiles(const char* face, int weight, bool italic,
                                                       int height) {
  // Each entry is a path and a face index, because one font collection file can hold several
  // faces.
  std::vector<std::pair<std::string, int>> files;
  std::lock_guard<std::mutex> lock(gFontconfigMutex);
  // Built under the lock by the first call. If loading fails, the null configuration stays, and
  // every later call returns an empty list.
  static const FontconfigSession session;
  FcConfig* config = session.Config();
  if (!config)
    return files;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern)
    return files;
  if (face && *face)
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face));
  // Only two weights are requested: 500 asks for regular, 600 for bold. LICE_CreateNativeFont uses
  // the same threshold to decide on emboldening.
  FcPatternAddInteger(pattern, FC_WEIGHT, weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, height);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // FcFalse keeps fonts that add no new characters, leaving the caller more files to fall back on
  // when the best match cannot be opened or sized.
  if (FcFontSet* set = FcFontSort(config, pattern, FcFalse, nullptr, &result)) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file)
        continue;
      if (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) != FcResultMatch)
        index = 0;
      // The path belongs to the font set, so it is copied before the set is destroyed.
      files.emplace_back(reinterpret_cast<const char*>(file), index);
    }
    FcFontSetDestroy(set);
  }
  FcPatternDestroy(pattern);
  return files;
}

// Sizes the face so that ascender to descender spans `height` pixels.
bool SizeFace(LICE_NativeFont& font, int height) {
  FT_Face face = font.face;
  if (FT_IS_SCALABLE(face)) {
    // The descender is normally negative, so subtracting it adds its depth. With ascender 1900,
    // descender -500 and 2048 units per em, the span is 2400; a height of 24 then gives 20.48
    // pixels per em and an ascent of 19.
    long span = static_cast<long>(face->ascender) - face->descender;
    if (span <= 0)
      span = face->height > 0 ? face->height : face->units_per_EM;
    if (span <= 0 || face->units_per_EM == 0)
      return false;
    const double ppem =
        static_cast<double>(height) * face->units_per_EM / static_cast<double>(span);
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: 20.48 becomes 1311.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(ppem * 64.0)), 72, 72) != 0)
      return false;
    font.lineHeight = height;
    font.ascent = static_cast<int>(
        std::lround(static_cast<double>(height) * face->ascender / static_cast<double>(span)));
    return true;
  }
  // Bitmap-only face: the strike nearest to the request, reported as it is.
  if (face->num_fixed_sizes <= 0)
    return false;
  // The comparison is strict, so on a tie the earlier strike wins: for a request of 14, sizes 12
  // and 16 are equally near and the first listed is used.
  int best = 0;
  for (int i = 1; i < face->num_fixed_sizes; ++i)
    if (std::abs(face->available_sizes[i].height - height) <
        std::abs(face->available_sizes[best].height - height))
      best = i;
  if (FT_Select_Size(face, best) != 0)
    return false;
  // Rounded up to whole pixels: 848/64 (13.25) becomes 14. The line height can therefore differ
  // from the one requested.
  font.lineHeight = static_cast<int>((face->size->metrics.height + 63) >> 6);
  font.ascent = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
  return font.lineHeight > 0;
}

// Next code point of UTF-8 text; invalid bytes yield UINT32_MAX and are stepped over.
uint32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) {
  // The caller must ensure p < end. The lead byte is consumed at once, so even malformed text
  // makes progress.
  const unsigned c = *p++;
  if (c < 0x80)
    return c;
  int extra;
  uint32_t cp, min;
  if ((c & 0xe0) == 0xc0) {
    extra = 1, cp = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    extra = 2, cp = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return UINT32_MAX;
  }
  // Continuation bytes are read through q, and p moves only when all are present. In E2 82 41 the
  // first two bytes are rejected one at a time and the 41 still decodes as "A".
  const unsigned char* q = p;
  for (int i = 0; i < extra; ++i, ++q) {
    if (q >= end || (*q & 0xc0) != 0x80)
      return UINT32_MAX;
    // Each continuation byte adds six bits: E2 82 AC goes 2, 130, 8364, which is U+20AC.
    cp = cp << 6 | (*q & 0x3f);
  }
  p = q;
  // Rejects overlong forms (C0 80 would decode to 0), surrogates and values beyond Unicode. Here p
  // has already passed the whole sequence.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return UINT32_MAX;
  return cp;
}

// The glyph is borrowed from the font's cache and must not outlive the font.
struct PlacedGlyph {
  const Glyph* glyph;
  int x; // pen position from the start of the line
};

struct Line {
  std::vector<PlacedGlyph> glyphs;
  int width = 0;
};

// Lays text out in lines of glyphs. Called with the font's mutex held.
std::vector<Line> Layout(LICE_NativeFont& font, const char* str, size_t len) {
  // There is at least one line, so empty text still measures one line high, and "a\n" measures
  // two.
  std::vector<Line> lines(1);
  const auto* p = reinterpret_cast<const unsigned char*>(str);
  const auto* end = p + len;
  FT_UInt previous = 0;
  const bool kerning = FT_HAS_KERNING(font.face);
  while (p < end) {
    const uint32_t cp = NextCodePoint(p, end);
    if (cp == '\n') {
      lines.emplace_back();
      previous = 0;
      continue;
    }
    if (cp == UINT32_MAX || cp == '\r')
      continue;
    const FT_UInt index = FT_Get_Char_Index(font.face, cp);
    // Index 0 means the face lacks the character. It is left out without a box or any width, and
    // no other font is tried.
    if (index == 0)
      continue;
    const Glyph* glyph = font.GetGlyph(index);
    if (!glyph)
      continue;
    Line& line = lines.back();
    // Kerning moves the pen before the glyph is placed, so it shifts this glyph and all that
    // follow on the line. A previous index of 0, at the start of a line, means there is no pair.
    if (kerning && previous) {
      FT_Vector delta{};
      if (FT_Get_Kerning(font.face, previous, index, FT_KERNING_DEFAULT, &delta) == 0)
        line.width += static_cast<int>(delta.x >> 6);
    }
    line.glyphs.push_back({glyph, line.width});
    line.width += glyph->advance;
    previous = index;
  }
  return lines;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Native fonts

LICE_NativeFont* LICE_CreateNativeFont(int height, int weight, bool italic, int /*escapement*/,
                                       int /*orientation*/, int quality, const char* face) {
  if (height < 1 || height > 2048)
    return nullptr;
  // The first file that opens and can be sized wins. Each attempt has its own font object, so a
  // failed one releases its face and library by itself. A FreeType start-up failure ends the
  // search, as it does not depend on the file.
  for (const auto& [file, index] : FindFontFiles(face, weight, italic, height)) {
    auto font = std::make_unique<LICE_NativeFont>();
    if (FT_Init_FreeType(&font->library) != 0)
      return nullptr;
    if (FT_New_Face(font->library, file.c_str(), index, &font->face) != 0)
      continue;
    if (!SizeFace(*font, height))
      continue;
    font->file = file;
    font->family = font->face->family_name ? font->face->family_name : "";
    font->mono = quality == 1;
    // Bold and slant are synthesised only when the face found lacks them; otherwise a real bold
    // face would be thickened twice.
    font->emboldenFace = weight >= 600 && !(font->face->style_flags & FT_STYLE_FLAG_BOLD);
    font->slantFace = italic && !(font->face->style_flags & FT_STYLE_FLAG_ITALIC);
    return font.release();
  }
  return nullptr;
}

void LICE_DestroyNativeFont(LICE_NativeFont* font) {
  delete font;
}

// The returned text belongs to the font and is valid until the font is destroyed.
const char* LICE_GetNativeFontFamily(const LICE_NativeFont* font) {
  return font ? font->family.c_str() : "";
}

const char* LICE_GetNativeFontFile(const LICE_NativeFont* font) {
  return font ? font->file.c_str() : "";
}

// ---------------------------------------------------------------------------------------
// Cached fonts

LICE_CachedFont::~LICE_CachedFont() {
  LICE_DestroyNativeFont(mFont);
}

void LICE_CachedFont::SetFromNative(LICE_NativeFont* font) {
  // Setting the same font again must do nothing, or the font would be deleted and then kept.
  // Otherwise this object takes ownership, and no DrawText may still be using the old font, whose
  // mutex is destroyed with it.
  if (font == mFont)
    return;
  LICE_DestroyNativeFont(mFont);
  mFont = font;
}

void LICE_CachedFont::SetTextColor(LICE_pixel color) {
  mColor.store(color, std::memory_order_relaxed);
}

LICE_pixel LICE_CachedFont::GetTextColor() const {
  return mColor.load(std::memory_order_relaxed);
}

int LICE_CachedFont::GetLineHeight() const {
  return mFont ? mFont->lineHeight : 0;
}

int LICE_CachedFont::DrawText(LICE_IBitmap* bm, const char* str, int strcnt, LICE_RECT* r,
                              unsigned flags) {
  if (!mFont || !str || !r)
    return 0;
  // A negative count means the whole string; otherwise reading stops at the count or at a
  // terminating zero, whichever comes first.
  const size_t len = strcnt < 0 ? std::strlen(str) : strnlen(str, static_cast<size_t>(strcnt));

  // Held until the drawing ends, because layout uses the face and may add to the glyph cache.
  std::lock_guard<std::mutex> lock(mFont->mutex);
  const std::vector<Line> lines = Layout(*mFont, str, len);
  int textWidth = 0;
  for (const Line& line : lines)
    textWidth = std::max(textWidth, line.width);
  const int lineHeight = mFont->lineHeight;
  const int textHeight = static_cast<int>(lines.size()) * lineHeight;

  // Measuring keeps the rectangle's left and top and returns before the bitmap is looked at, so bm
  // may be null here.
  if (flags & DT_CALCRECT) {
    r->right = r->left + textWidth;
    r->bottom = r->top + textHeight;
    return textHeight;
  }
  LICE_pixel* bits = bm ? bm->getBits() : nullptr;
  if (!bits)
    return textHeight;

  // Wide arithmetic: callers may pass any rectangle.
  const long long boxW = static_cast<long long>(r->right) - r->left;
  const long long boxH = static_cast<long long>(r->bottom) - r->top;
  // Vertical alignment moves the block of lines as a whole. Text taller than the box gets a
  // negative offset: 30 pixels centred in 20 start 5 above the top.
  long long top = r->top;
  if (flags & DT_VCENTER)
    top += (boxH - textHeight) / 2;
  else if (flags & DT_BOTTOM)
    top += boxH - textHeight;

  lice_detail::Clip clip = lice_detail::ClipToBitmap(0, 0, bm->getWidth(), bm->getHeight(),
                                                     bm->getWidth(), bm->getHeight());
  if (!(flags & DT_NOCLIP)) {
    const lice_detail::Clip box =
        lice_detail::ClipToBitmap(r->left, r->top, boxW, boxH, bm->getWidth(), bm->getHeight());
    clip = box;
  }
  if (clip.Empty())
    return textHeight;

  const LICE_pixel color = GetTextColor();
  const unsigned alpha = (flags & LICE_DT_USEFGALPHA) ? LICE_GETA(color) : 255;
  const int span = bm->getRowSpan();

  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    long long left = r->left;
    if (flags & DT_CENTER)
      left += (boxW - line.width) / 2;
    else if (flags & DT_RIGHT)
      left += boxW - line.width;
    const long long baseline = top + static_cast<long long>(i) * lineHeight + mFont->ascent;
    for (const PlacedGlyph& placed : line.glyphs) {
      const Glyph& g = *placed.glyph;
      const long long gx = left + placed.x + g.left;
      // The glyph's top is measured upwards from the baseline while bitmap rows go down, hence the
      // subtraction. The bounds below intersect the glyph with the clip; a glyph wholly outside
      // gives an empty range and the loops do not run.
      const long long gy = baseline - g.top;
      const long long x0 = std::max<long long>(gx, clip.x0);
      const long long x1 = std::min<long long>(gx + g.width, clip.x1);
      const long long y0 = std::max<long long>(gy, clip.y0);
      const long long y1 = std::min<long long>(gy + g.height, clip.y1);
      for (long long y = y0; y < y1; ++y) {
        LICE_pixel* row = bits + y * span;
        const uint8_t* cov = &g.coverage[static_cast<size_t>(y - gy) * g.width];
        for (long long x = x0; x < x1; ++x) {
          const unsigned c = cov[x - gx];
          if (c == 0)
            continue;
          // The pixel's low byte is alpha, replaced here by coverage times text alpha, rounded:
          // 128 and 128 give 64. The colour bytes stay as they are.
          const LICE_pixel src = (color & ~0xffu) | ((c * alpha + 127) / 255);
          row[x] = lice_detail::CompositePixel<LICE_BLIT_MODE_COPY, true>(row[x], src, 256);
        }
      }
    }
  }
  return textHeight;
}
