/*
 * Paints the shapes, shadows and text that images are built from, and loads the font faces the
 * text is drawn with. Fonts::Load has to succeed before a TextStyle can point at a face, and
 * contexts that used a face should be destroyed before the Fonts object is, since they hold
 * references to it. Measuring and drawing text share one width calculation, so alignment and the
 * returned width agree. Shape helpers either leave a path or a source on the context for the
 * caller to fill, or paint at once.
 */
#include "tools/artwork/Paint.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace artwork {

// Blends straight, not premultiplied, channels including opacity. t is not clamped: 0 gives a, 1
// gives b, and values outside that range extrapolate.
Colour Mix(Colour a, Colour b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

void SetColour(cairo_t* cr, Colour c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

void AddStop(cairo_pattern_t* p, double offset, Colour c) {
  cairo_pattern_add_color_stop_rgba(p, offset, c.r, c.g, c.b, c.a);
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  const double pi = std::numbers::pi;
  // Without a new sub-path, cairo would draw a line from any existing current point to the first
  // arc. Each later arc is joined to the one before by a straight line, which forms the sides. The
  // path is left for the caller to fill or stroke; r should be at most half the shorter side.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

void VerticalGradient(cairo_t* cr, double y0, double y1, Colour top, Colour bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  AddStop(p, 0, top);
  AddStop(p, 1, bottom);
  cairo_set_source(cr, p);
  // The context holds its own reference to the pattern, so ours can go at once.
  cairo_pattern_destroy(p);
}

void SoftShadow(cairo_t* cr, double cx, double cy, double rx, double ry, double spread,
                double alpha) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  // The vertical scale turns a circle into the ellipse, so rx must not be zero and the fade
  // shrinks along with it: rx 40, ry 10 and spread 8 reach 48 pixels sideways but 12 up and down.
  cairo_scale(cr, 1.0, ry / rx);
  const double outer = rx + spread;
  // Full opacity holds up to the inner radius, which is kept from going negative when spread
  // exceeds rx.
  cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, std::max(0.0, rx - spread), 0, 0, outer);
  AddStop(p, 0, Hex(0x000000, alpha));
  AddStop(p, 1, Hex(0x000000, 0));
  cairo_set_source(cr, p);
  cairo_arc(cr, 0, 0, outer, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

// ---- fonts ------------------------------------------------------------------------------

namespace {

// Only the address matters: it identifies the slot in which a cairo face keeps its FreeType face.
const cairo_user_data_key_t kFaceKey{};

// Cairo calls this when the last reference to the font face is gone, so the FreeType face lives as
// long as cairo can use it.
void ReleaseFace(void* face) {
  FT_Done_Face(static_cast<FT_Face>(face));
}

cairo_font_face_t* LoadFace(FT_Library library, const char* pattern, bool bold,
                            std::string& error) {
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  FcConfigSubstitute(nullptr, wanted, FcMatchPattern);
  FcDefaultSubstitute(wanted);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, wanted, &result);
  FcPatternDestroy(wanted);
  if (!match) {
    error = std::string("no font matches ") + pattern;
    return nullptr;
  }
  FcChar8* family = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  int weight = 0;
  // Fontconfig returns the closest font it has, not necessarily the one asked for, so family and
  // weight are checked. The weight test works both ways: a bold face is refused for regular and a
  // lighter one for bold.
  const bool ok = FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
                  FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
                  FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch &&
                  std::strcmp(reinterpret_cast<const char*>(family), "DejaVu Sans") == 0 &&
                  (weight >= FC_WEIGHT_BOLD) == bold;
  if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
    index = 0;
  // The strings belong to the match pattern, so the path is copied before the pattern is
  // destroyed.
  const std::string path = file ? reinterpret_cast<const char*>(file) : "";
  FcPatternDestroy(match);
  if (!ok) {
    error = std::string("font ") + pattern + " is not installed (package fonts-dejavu-core)";
    return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Face(library, path.c_str(), index, &face) != 0) {
    error = "cannot open font file " + path;
    return nullptr;
  }
  cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
  // Cairo does not own the FreeType face it is given; attaching it as user data ties the two
  // lifetimes. If that fails, ReleaseFace will not run, so both are freed here, the cairo face
  // first because it refers to the other.
  if (cairo_font_face_set_user_data(cf, &kFaceKey, face, ReleaseFace) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cf);
    FT_Done_Face(face);
    error = "cannot attach font " + path;
    return nullptr;
  }
  return cf;
}

} // namespace

bool Fonts::Load(std::string& error) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    error = "cannot start FreeType";
    return false;
  }
  // Kept before the next step can fail, so the destructor releases the library even after a failed
  // load.
  mLibrary = library;
  if (!FcInit()) {
    error = "cannot start fontconfig";
    return false;
  }
  mRegular = LoadFace(library, "DejaVu Sans:weight=regular", false, error);
  // Skipping bold after a failure keeps the error message about the regular face.
  mBold = mRegular ? LoadFace(library, "DejaVu Sans:weight=bold", true, error) : nullptr;
  return mRegular && mBold;
}

Fonts::~Fonts() {
  if (mRegular)
    cairo_font_face_destroy(mRegular);
  if (mBold)
    cairo_font_face_destroy(mBold);
  // cairo keeps scaled fonts cached; dropping them releases the FreeType faces before the
  // library goes.
  cairo_debug_reset_static_data();
  if (mLibrary)
    FT_Done_FreeType(static_cast<FT_Library>(mLibrary));
  FcFini();
}

// ---- text -------------------------------------------------------------------------------

namespace {

void SelectFont(cairo_t* cr, const TextStyle& style) {
  cairo_set_font_face(cr, style.face);
  cairo_set_font_size(cr, style.size);
}

// Expects the font to be selected already. Tracking goes between letters, not after the last:
// three letters of advance 10 with tracking 2 measure 34. Tracked text is split byte by byte, so
// it has to be ASCII.
double Advance(cairo_t* cr, const TextStyle& style, const std::string& text) {
  if (style.tracking == 0.0) {
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    return ext.x_advance;
  }
  double width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char one[2] = {text[i], 0};
    cairo_text_extents_t ext;
    cairo_text_extents(cr, one, &ext);
    width += ext.x_advance + (i + 1 < text.size() ? style.tracking : 0.0);
  }
  return width;
}

} // namespace

double TextWidth(cairo_t* cr, const TextStyle& style, const std::string& text) {
  cairo_save(cr);
  SelectFont(cr, style);
  const double w = Advance(cr, style, text);
  cairo_restore(cr);
  return w;
}

// The box only positions the text; nothing is clipped or shrunk. Centred text 50 wide in a box 40
// wide starts 5 pixels left of x.
double DrawText(cairo_t* cr, const TextStyle& style, const std::string& text, double x, double y,
                double w, double h) {
  cairo_save(cr);
  SelectFont(cr, style);
  const double width = Advance(cr, style, text);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  double left = x;
  if (style.align == Align::Centre)
    left = x + (w - width) / 2;
  else if (style.align == Align::Right)
    left = x + w - width;
  // Middle centres the font's ascent and descent, not the ink of this text, so different words
  // share a baseline. With h 20, ascent 12 and descent 4 it lies 14 below y, leaving 2 pixels
  // above and below.
  const double baseline =
      style.valign == VAlign::Top ? y + fe.ascent : y + (h + fe.ascent - fe.descent) / 2;
  SetColour(cr, style.colour);
  // Starting on whole pixels keeps the glyphs equally sharp wherever the box falls.
  double pen = std::round(left);
  const double base = std::round(baseline);
  if (style.tracking == 0.0) {
    cairo_move_to(cr, pen, base);
    cairo_show_text(cr, text.c_str());
  } else {
    for (char c : text) {
      const char one[2] = {c, 0};
      cairo_text_extents_t ext;
      cairo_text_extents(cr, one, &ext);
      cairo_move_to(cr, pen, base);
      cairo_show_text(cr, one);
      pen += ext.x_advance + style.tracking;
    }
  }
  cairo_new_path(cr); // show_text leaves a current point behind
  cairo_restore(cr);
  return width;
}

// ---- surfaces ---------------------------------------------------------------------------

cairo_surface_t* NewSurface(int width, int height) {
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

cairo_t* NewContext(cairo_surface_t* surface) {
  cairo_t* cr = cairo_create(surface);
  cairo_font_options_t* options = cairo_font_options_create();
  // Grey antialiasing avoids the coloured fringes that subpixel rendering would leave in an image.
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
  // Hinted metrics round advances to whole pixels, which measuring and drawing both rely on.
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  return cr;
}

} // namespace artwork
