// Small drawing helpers on cairo shared by the images: colours, shapes and text in DejaVu Sans.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace artwork {

struct Colour {
  double r, g, b, a;
};

// 0xRRGGBB with an opacity.
constexpr Colour Hex(std::uint32_t rgb, double alpha = 1.0) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
}
Colour Mix(Colour a, Colour b, double t);

void SetColour(cairo_t* cr, Colour c);
void AddStop(cairo_pattern_t* p, double offset, Colour c);
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r);
// A vertical two-colour gradient over [y0, y1] as the current source.
void VerticalGradient(cairo_t* cr, double y0, double y1, Colour top, Colour bottom);
// A soft drop shadow: an ellipse fading out over spread pixels.
void SoftShadow(cairo_t* cr, double cx, double cy, double rx, double ry, double spread,
                double alpha);

// Fonts come from fontconfig but must resolve to DejaVu Sans, so that the images come out
// the same on every machine with the same libraries.
class Fonts {
public:
  // Loads the regular and bold faces; false with error filled when they are missing.
  bool Load(std::string& error);
  ~Fonts();
  cairo_font_face_t* Regular() const { return mRegular; }
  cairo_font_face_t* Bold() const { return mBold; }

private:
  cairo_font_face_t* mRegular = nullptr;
  cairo_font_face_t* mBold = nullptr;
  void* mLibrary = nullptr; // FT_Library
};

enum class Align { Left, Centre, Right };
enum class VAlign { Top, Middle };

struct TextStyle {
  cairo_font_face_t* face;
  double size;
  Colour colour;
  Align align = Align::Centre;
  VAlign valign = VAlign::Middle;
  double tracking = 0.0; // extra pixels between letters
};

// Draws text inside the box (x, y, w, h); returns the advance width.
double DrawText(cairo_t* cr, const TextStyle& style, const std::string& text, double x, double y,
                double w, double h);
double TextWidth(cairo_t* cr, const TextStyle& style, const std::string& text);

// A new transparent ARGB surface of the given size, and a context on it with the text options
// every image uses.
cairo_surface_t* NewSurface(int width, int height);
cairo_t* NewContext(cairo_surface_t* surface);

} // namespace artwork
