// Draws the editor's 26 images. The background carries everything that does not move (the
// name, the panels, the labels and the printed meter scales); the strips carry one frame per
// state of a control. Everything is drawn from fixed numbers, so the output is the same on
// every run.
#include "tools/artwork/Artwork.h"

#include "plugin/editor/Layout.h"
#include "plugin/params/Parameters.h"
#include "tools/artwork/Paint.h"

#include <cairo.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <vector>

namespace artwork {

namespace {

constexpr double kPi = std::numbers::pi;

// ---- layout -------------------------------------------------------------------------------
// Sizes and placements are the editor's own (editor/Layout.h).

using namespace layout;

// The name is compared as text, so any string with the same characters finds its entry. A name
// that is not in kImages yields kBackground, so a strip drawn under such a name would take the
// background's width, height and frame count.
const Image& Size(const char* file) {
  for (const Image* image : kImages)
    if (std::string(image->file) == file)
      return *image;
  return kBackground;
}

// ---- palette --------------------------------------------------------------------------------

const Colour kLabel = Hex(0x818181);      // control labels, as the editor's control text
const Colour kMeterLabel = Hex(0x999999); // meter captions, as the editor's meter texts
const Colour kLegend = Hex(0x5f646b);
const Colour kAccent = Hex(0x56c2d4);
const Colour kScale = Hex(0xc4c6c8);
const Colour kScaleRed = Hex(0xd8574a);
const Colour kFieldTop = Hex(0x0c0e10), kFieldBottom = Hex(0x14161a), kFieldBorder = Hex(0x2f3338);
const Colour kLedRed = Hex(0xff4a3d), kLedAmber = Hex(0xffb52e), kLedGreen = Hex(0x46e07a);

// Shared by every image while it is drawn.
const Fonts* gFonts = nullptr;

// Reads the fonts through gFonts, so it can run only between the point where WriteImages or
// WritePreview sets that pointer and the point where they clear it. The same holds for Panel and
// Compose, which use gFonts directly.
TextStyle Style(double size, Colour colour, bool bold = true, Align align = Align::Centre) {
  return TextStyle{bold ? gFonts->Bold() : gFonts->Regular(), size, colour, align};
}

// Cairo angle (0 = +x, clockwise, y down) of a direction given clockwise from 12 o'clock.
double FromTwelve(double angle) {
  // An angle of 0 becomes -pi/2, which points up because y grows downwards, and pi/2 becomes 0,
  // which points right.
  return angle - kPi / 2;
}

// ---- strips ---------------------------------------------------------------------------------

using FrameFn = std::function<void(cairo_t*, int frame, int frames)>;

// One surface with every frame drawn in its own band, clipped to it.
cairo_surface_t* Strip(const Image& size, const FrameFn& draw) {
  // The frames are stacked from top to bottom, so frame k starts k * frameHeight pixels down. Blit
  // relies on this layout to find a frame again.
  cairo_surface_t* s = NewSurface(size.frameWidth, size.frameHeight * size.frames);
  cairo_t* cr = NewContext(s);
  for (int k = 0; k < size.frames; ++k) {
    // Each frame gets its own save and restore, so the translation, the clip and any line width,
    // cap or colour a draw function leaves behind end with that frame.
    cairo_save(cr);
    cairo_translate(cr, 0, k * size.frameHeight);
    cairo_rectangle(cr, 0, 0, size.frameWidth, size.frameHeight);
    cairo_clip(cr);
    draw(cr, k, size.frames);
    cairo_restore(cr);
  }
  // The surface holds its own reference and outlives the context. The caller owns it; for the
  // images in the map, Release destroys it.
  cairo_destroy(cr);
  return s;
}

// ---- knobs ----------------------------------------------------------------------------------

constexpr double kKnobCx = 32, kKnobCy = 32;
// Used by both DrawKnob and KnobSeat, so the lit arc in the strip falls exactly on the dark track
// printed on the background.
constexpr double kKnobArcRadius = 27.0;
// Half of the knob's travel: 135 degrees to each side of 12 o'clock, 270 degrees in all.
constexpr double kKnobSweep = 135.0 * kPi / 180.0;

// The only things that differ between the knob strips; the geometry, the skirt and the shadow are
// the same for all of them.
struct KnobLook {
  Colour capTop, capBottom, pointer;
};

void DrawKnob(cairo_t* cr, double position, const KnobLook& look) {
  // Position 0 gives -135 degrees, 0.5 gives 0 (straight up) and 1 gives +135 degrees.
  const double angle = -kKnobSweep + 2 * kKnobSweep * position;
  // Lit part of the value arc; its dark track is printed on the background.
  cairo_new_path(cr);
  // At position 0 the arc would start and end at the same angle, so there is nothing to light.
  // Butt caps keep the arc from running past its end angles; round caps are set again afterwards
  // for the knurls and the pointer.
  if (position > 0) {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_width(cr, 2.5);
    SetColour(cr, Hex(0x56c2d4, 0.9));
    cairo_arc(cr, kKnobCx, kKnobCy, kKnobArcRadius, FromTwelve(-kKnobSweep), FromTwelve(angle));
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  }
  SoftShadow(cr, kKnobCx, kKnobCy + 3, 21, 21, 4, 0.6);
  // Skirt: a dark ring with knurls that turn with the knob.
  cairo_arc(cr, kKnobCx, kKnobCy, 22, 0, 2 * kPi);
  VerticalGradient(cr, kKnobCy - 22, kKnobCy + 22, Hex(0x41454b), Hex(0x16181b));
  // The circle is kept after the fill so that the stroke below can outline the same path.
  cairo_fill_preserve(cr);
  SetColour(cr, Hex(0x08090a));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1);
  // The 36 knurls are 10 degrees apart and start from the pointer's angle, which is what makes
  // them turn. They are gathered in one path and stroked once, and they run from radius 18.5 to
  // 21.2, inside the skirt's edge at 22.
  for (int i = 0; i < 36; ++i) {
    const double a = FromTwelve(angle + i * 2 * kPi / 36);
    cairo_move_to(cr, kKnobCx + 18.5 * std::cos(a), kKnobCy + 18.5 * std::sin(a));
    cairo_line_to(cr, kKnobCx + 21.2 * std::cos(a), kKnobCy + 21.2 * std::sin(a));
  }
  SetColour(cr, Hex(0x000000, 0.35));
  cairo_stroke(cr);
  // Cap.
  cairo_arc(cr, kKnobCx, kKnobCy, 16.5, 0, 2 * kPi);
  VerticalGradient(cr, kKnobCy - 16.5, kKnobCy + 16.5, look.capTop, look.capBottom);
  cairo_fill(cr);
  cairo_arc(cr, kKnobCx, kKnobCy, 16.0, 0, 2 * kPi);
  {
    // Light at the top, clear in the middle and dark at the bottom, as if lit from above. The
    // circle added just before is still the current path, and the stroke uses it up.
    cairo_pattern_t* rim = cairo_pattern_create_linear(0, kKnobCy - 16, 0, kKnobCy + 16);
    AddStop(rim, 0, Hex(0xffffff, 0.28));
    AddStop(rim, 0.5, Hex(0xffffff, 0.0));
    AddStop(rim, 1, Hex(0x000000, 0.3));
    cairo_set_source(cr, rim);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
  }
  {
    // The inner circle sits up and to the left of the centre, so the highlight is off axis and
    // stays in place while the knob turns.
    cairo_pattern_t* sheen =
        cairo_pattern_create_radial(kKnobCx - 4, kKnobCy - 8, 1, kKnobCx, kKnobCy, 17);
    AddStop(sheen, 0, Hex(0xffffff, 0.16));
    AddStop(sheen, 1, Hex(0xffffff, 0.0));
    cairo_set_source(cr, sheen);
    cairo_arc(cr, kKnobCx, kKnobCy, 16, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
  }
  // Pointer, with a faint shadow so it reads on every cap colour.
  const double dx = std::sin(angle), dy = -std::cos(angle);
  // At angle 0 the direction (dx, dy) is (0, -1), straight up. The pointer runs from radius 6 to
  // 20.5, so it crosses the cap's edge at 16.5 and ends on the skirt. The wider dark line must
  // come first, or it would cover the pointer.
  cairo_set_line_width(cr, 3.2);
  SetColour(cr, Hex(0x000000, 0.35));
  cairo_move_to(cr, kKnobCx + 6 * dx + 0.6, kKnobCy + 6 * dy + 0.8);
  cairo_line_to(cr, kKnobCx + 20.5 * dx + 0.6, kKnobCy + 20.5 * dy + 0.8);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 2.4);
  SetColour(cr, look.pointer);
  cairo_move_to(cr, kKnobCx + 6 * dx, kKnobCy + 6 * dy);
  cairo_line_to(cr, kKnobCx + 20.5 * dx, kKnobCy + 20.5 * dy);
  cairo_stroke(cr);
}

// Spreads the positions evenly, so the first frame is position 0 and the last is 1; with 5 frames
// they would be 0, 0.25, 0.5, 0.75 and 1. The strip needs at least two frames, since n - 1 is the
// divisor. FrameFor does the reverse.
cairo_surface_t* Knob(const char* file, const KnobLook& look) {
  return Strip(Size(file),
               [&](cairo_t* cr, int k, int n) { DrawKnob(cr, k / double(n - 1), look); });
}

// ---- meters ---------------------------------------------------------------------------------

enum class NeedleKind { Main, Hold, Level };

void DrawNeedle(cairo_t* cr, double position, NeedleKind kind) {
  using namespace meter;
  // MeterFace places its marks with the same function, so a needle at position p points at the
  // mark printed for p.
  const double a = NeedleAngle(position);
  const double dx = std::sin(a), dy = -std::cos(a);
  // Confines the needle to the area above the plate. Below kPlateTop the frame stays transparent,
  // so the plate and caption printed on the background remain visible. The clip adds to the one
  // set by Strip and ends with the frame.
  cairo_rectangle(cr, 0, 0, Size("needle.png").frameWidth, kPlateTop);
  cairo_clip(cr);
  // The lengths are radii measured from the pivot, and ox and oy shift the whole line, which is
  // how the shadows are made from the same geometry.
  auto line = [&](double from, double to, double width, Colour c, double ox, double oy) {
    cairo_set_line_width(cr, width);
    SetColour(cr, c);
    cairo_move_to(cr, kPivotX + from * dx + ox, kPivotY + from * dy + oy);
    cairo_line_to(cr, kPivotX + to * dx + ox, kPivotY + to * dy + oy);
    cairo_stroke(cr);
  };
  switch (kind) {
  case NeedleKind::Main:
    line(40, kNeedleTip, 2.6, Hex(0x000000, 0.4), 1.2, 1.6);
    line(40, kNeedleTip, 1.8, Hex(0xf4efe4), 0, 0);
    break;
  case NeedleKind::Hold:
    // Thinner and 2 pixels shorter than the main needle, so the two can be told apart when they
    // point the same way.
    line(40, kNeedleTip - 2, 1.5, Hex(0xe6a23c, 0.95), 0, 0);
    break;
  case NeedleKind::Level:
    // A short marker on the scale: the threshold under which the rider idles.
    line(kScaleRadius - 20, kScaleRadius + 3, 3.0, Hex(0x000000, 0.35), 0.8, 1.0);
    line(kScaleRadius - 20, kScaleRadius + 3, 2.4, Hex(0x42b4c8), 0, 0);
    break;
  }
}

cairo_surface_t* Needle(const char* file, NeedleKind kind) {
  return Strip(Size(file),
               [&](cairo_t* cr, int k, int n) { DrawNeedle(cr, k / double(n - 1), kind); });
}

// Glass over a meter: a rim shadow and a soft sheen; the inactive one also tints the face.
cairo_surface_t* Glass(bool inactive) {
  // Every glass image takes its size from the left one, so the right and inactive entries in
  // kImages have to keep the same frame size.
  const Image& size = Size("meter_top_glass_L.png");
  return Strip(size, [&](cairo_t* cr, int, int) {
    const double x = 3, y = 3, w = size.frameWidth - 6, h = size.frameHeight - 6;
    RoundRect(cr, x, y, w, h, 3);
    // Everything painted from here to the clip reset fills only the rounded glass; the 3 pixel
    // margin around it stays transparent.
    cairo_clip(cr);
    if (inactive) {
      SetColour(cr, Hex(0x1a1c1f, 0.84));
      cairo_paint(cr);
    }
    // A gradient holds its end colour beyond its last stop, so painting the whole clip darkens
    // only the top 12 pixels and leaves the rest as it was.
    cairo_pattern_t* top = cairo_pattern_create_linear(0, y, 0, y + 12);
    AddStop(top, 0, Hex(0x000000, 0.55));
    AddStop(top, 1, Hex(0x000000, 0.0));
    cairo_set_source(cr, top);
    cairo_paint(cr);
    cairo_pattern_destroy(top);
    // The same shading for the left and right edges. x0 lies on the outer edge and x1 lies 8
    // pixels further in, so the dark end is on the outside on both sides.
    for (int side = 0; side < 2; ++side) {
      const double x0 = side == 0 ? x : x + w, x1 = side == 0 ? x + 8 : x + w - 8;
      cairo_pattern_t* edge = cairo_pattern_create_linear(x0, 0, x1, 0);
      AddStop(edge, 0, Hex(0x000000, 0.4));
      AddStop(edge, 1, Hex(0x000000, 0.0));
      cairo_set_source(cr, edge);
      cairo_paint(cr);
      cairo_pattern_destroy(edge);
    }
    // Sheen: a broad curved highlight across the upper part of the glass.
    cairo_new_path(cr);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + w, y);
    cairo_line_to(cr, x + w, y + h * 0.22);
    cairo_curve_to(cr, x + w * 0.7, y + h * 0.42, x + w * 0.3, y + h * 0.52, x, y + h * 0.60);
    cairo_close_path(cr);
    // Ends at y + h * 0.6, where the curve meets the left edge at its lowest point, so the
    // highlight has almost faded out there.
    cairo_pattern_t* sheen = cairo_pattern_create_linear(0, y, 0, y + h * 0.6);
    AddStop(sheen, 0, Hex(0xffffff, inactive ? 0.05 : 0.085));
    AddStop(sheen, 1, Hex(0xffffff, 0.01));
    cairo_set_source(cr, sheen);
    cairo_fill(cr);
    cairo_pattern_destroy(sheen);
    // Drops the rounded clip so that it does not cut the outline, but drops the band clip set by
    // Strip as well. Whatever is drawn after this has to stay inside the frame by its own
    // coordinates.
    cairo_reset_clip(cr);
    RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, 3);
    SetColour(cr, Hex(0xffffff, 0.06));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
}

// ---- LEDs -----------------------------------------------------------------------------------

cairo_surface_t* Led(const char* file, Colour lit) {
  return Strip(Size(file), [&](cairo_t* cr, int k, int n) {
    // The brightness, from 0 in the first frame to 1 in the last. It drives the glow, the lens
    // colours and the highlight together, and it needs a strip of at least two frames.
    const double t = k / double(n - 1);
    // The centre is fixed, while Background derives the centre of the seat from half the frame
    // width. The two meet only while the frame is 14 pixels wide.
    const double c = 7;
    const Colour dark = Mix(Hex(0x17191b), lit, 0.14);
    // Glow first, so the lens sits on it.
    cairo_pattern_t* glow = cairo_pattern_create_radial(c, c, 3, c, c, 7);
    // Scaled by t, so the first frame has no glow at all and the last one has the full 0.55.
    AddStop(glow, 0, Colour{lit.r, lit.g, lit.b, 0.55 * t});
    AddStop(glow, 1, Colour{lit.r, lit.g, lit.b, 0.0});
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
    // This disc has radius 5.6 and the lens over it 4.8, which leaves a dark ring of 0.8 pixels
    // around the lens.
    cairo_arc(cr, c, c, 5.6, 0, 2 * kPi);
    SetColour(cr, Hex(0x060707));
    cairo_fill(cr);
    cairo_pattern_t* lens = cairo_pattern_create_radial(c - 1, c - 1.2, 0.5, c, c, 5);
    // In both stops the first inner Mix is the unlit colour and the second the lit one, and t
    // blends between them.
    AddStop(lens, 0, Mix(Mix(dark, Hex(0x3a3d40), 0.3), Mix(lit, Hex(0xffffff), 0.55), t));
    AddStop(lens, 1, Mix(Mix(dark, Hex(0x000000), 0.3), Mix(lit, Hex(0x000000), 0.25), t));
    cairo_set_source(cr, lens);
    cairo_arc(cr, c, c, 4.8, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_pattern_destroy(lens);
    // Squashes a circle of radius 2 into an ellipse 2 wide and 1.2 high, measured from its centre.
    // Points are transformed as they are added and the path is not part of the saved state, so the
    // shape is still there to be filled after the restore.
    cairo_save(cr);
    cairo_translate(cr, c - 1.6, c - 2.2);
    cairo_scale(cr, 1.0, 0.6);
    cairo_arc(cr, 0, 0, 2, 0, 2 * kPi);
    cairo_restore(cr);
    SetColour(cr, Hex(0xffffff, 0.22 + 0.2 * t));
    cairo_fill(cr);
  });
}

// ---- buttons --------------------------------------------------------------------------------

// A raised body; pressed bodies sit darker and flatter.
void ButtonBody(cairo_t* cr, double x, double y, double w, double h, double r, bool pressed,
                Colour top, Colour bottom) {
  SoftShadow(cr, x + w / 2, y + h / 2 + 1, w / 2, h / 2, 2, pressed ? 0.3 : 0.55);
  RoundRect(cr, x, y, w, h, r);
  if (pressed)
    VerticalGradient(cr, y, y + h, Mix(top, Hex(0x000000), 0.3), Mix(bottom, Hex(0x000000), 0.15));
  else
    VerticalGradient(cr, y, y + h, top, bottom);
  cairo_fill_preserve(cr);
  SetColour(cr, Hex(0x08090a));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // Inset by one pixel so that the highlight lies inside the dark outline. It is stroked with the
  // line width of 1 set above and fades out at 40 percent of the height.
  RoundRect(cr, x + 1, y + 1, w - 2, h - 2, r - 0.5);
  cairo_pattern_t* rim = cairo_pattern_create_linear(0, y, 0, y + h);
  AddStop(rim, 0, Hex(0xffffff, pressed ? 0.05 : 0.16));
  AddStop(rim, 0.4, Hex(0xffffff, 0.0));
  cairo_set_source(cr, rim);
  cairo_stroke(cr);
  cairo_pattern_destroy(rim);
}

// Called after the body and before the bar, lamp or chain, so the glow lights the body while the
// glyph stays sharp on top. The arc joins whatever path is current, so callers must have finished
// theirs with a fill or a stroke.
void LitGlow(cairo_t* cr, double cx, double cy, double radius, Colour c, double alpha) {
  cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
  AddStop(glow, 0, Colour{c.r, c.g, c.b, alpha});
  AddStop(glow, 1, Colour{c.r, c.g, c.b, 0});
  cairo_set_source(cr, glow);
  cairo_arc(cr, cx, cy, radius, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_pattern_destroy(glow);
}

// Dark switch with a light bar in the middle (auto release, pre-delay).
cairo_surface_t* BarButton() {
  const Image& size = Size("button.png");
  return Strip(size, [&](cairo_t* cr, int k, int) {
    // Frame 1 is the on state and any other frame is off. The same flag also draws the body as
    // pressed, so a switch that is on looks pushed in.
    const bool on = k == 1;
    const double w = size.frameWidth, h = size.frameHeight;
    ButtonBody(cr, 1.5, 1.5, w - 3, h - 4, 3, on, Hex(0x3c4046), Hex(0x25282c));
    // The body starts at 1.5 and is h - 4 high, so its middle is at (h - 1) / 2. The bar is
    // centred on that line and not on h / 2; GreyLedButton does the same with its cy.
    const double bw = 16, bh = 4, bx = (w - bw) / 2, by = (h - 1 - bh) / 2;
    if (on)
      LitGlow(cr, w / 2, by + bh / 2, 11, kAccent, 0.35);
    RoundRect(cr, bx, by, bw, bh, 2);
    SetColour(cr, on ? kAccent : Hex(0x131517));
    cairo_fill_preserve(cr);
    SetColour(cr, on ? Hex(0x9fe3ee, 0.6) : Hex(0x000000, 0.6));
    cairo_set_line_width(cr, 0.8);
    cairo_stroke(cr);
  });
}

// Grey switch with a round LED (filter focus).
cairo_surface_t* GreyLedButton() {
  const Image& size = Size("button_grey_led.png");
  return Strip(size, [&](cairo_t* cr, int k, int) {
    const bool on = k == 1;
    const double w = size.frameWidth, h = size.frameHeight;
    ButtonBody(cr, 1.5, 1.5, w - 3, h - 4, 3, on, Hex(0x6a6f76), Hex(0x464a50));
    const double cx = w / 2, cy = (h - 1) / 2;
    if (on)
      LitGlow(cr, cx, cy, 9, kAccent, 0.45);
    cairo_arc(cr, cx, cy, 3.2, 0, 2 * kPi);
    SetColour(cr, on ? Hex(0xbff1f7) : Hex(0x25272a));
    cairo_fill_preserve(cr);
    SetColour(cr, on ? kAccent : Hex(0x111214));
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
  });
}

cairo_surface_t* LinkButton() {
  const Image& size = Size("link.png");
  return Strip(size, [&](cairo_t* cr, int k, int) {
    const bool on = k == 1;
    const double w = size.frameWidth, h = size.frameHeight;
    ButtonBody(cr, 1.5, 1.5, w - 3, h - 3, 4, on, Hex(0x3a3e44), Hex(0x24272b));
    if (on)
      LitGlow(cr, w / 2, h / 2, 10, kAccent, 0.25);
    // Two chain links across the diagonal.
    cairo_save(cr);
    cairo_translate(cr, w / 2, h / 2);
    // After the turn the x axis points up and to the right, so both links can be drawn as level
    // shapes around the origin.
    cairo_rotate(cr, -kPi / 4);
    SetColour(cr, on ? kAccent : Hex(0x7a7f86));
    cairo_set_line_width(cr, 1.6);
    // The first link spans -7.2 to 1.2 and the second -1.2 to 7.2, so they overlap by 2.4 around
    // the centre. The radius of 2.4 is half the height, which makes the ends fully round.
    RoundRect(cr, -7.2, -2.4, 8.4, 4.8, 2.4);
    cairo_stroke(cr);
    RoundRect(cr, -1.2, -2.4, 8.4, 4.8, 2.4);
    cairo_stroke(cr);
    cairo_restore(cr);
  });
}

cairo_surface_t* PowerButton() {
  const Image& size = Size("rideronoff.png");
  return Strip(size, [&](cairo_t* cr, int k, int) {
    const bool on = k == 1;
    // Half the width serves as the centre on both axes, so the frame has to be square for the
    // button to sit in its middle.
    const double c = size.frameWidth / 2.0;
    SoftShadow(cr, c, c + 1, 10, 10, 2, 0.6);
    cairo_arc(cr, c, c, 10.5, 0, 2 * kPi);
    VerticalGradient(cr, c - 10.5, c + 10.5, Hex(0x43474d), Hex(0x1c1e21));
    cairo_fill_preserve(cr);
    SetColour(cr, Hex(0x08090a));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_arc(cr, c, c, 9.6, 0, 2 * kPi);
    cairo_pattern_t* rim = cairo_pattern_create_linear(0, c - 10, 0, c + 10);
    AddStop(rim, 0, Hex(0xffffff, 0.18));
    AddStop(rim, 0.5, Hex(0xffffff, 0.0));
    cairo_set_source(cr, rim);
    cairo_stroke(cr);
    cairo_pattern_destroy(rim);
    const Colour glyph = on ? kAccent : Hex(0x6c7077);
    auto symbol = [&](double width, Colour col) {
      cairo_set_line_width(cr, width);
      SetColour(cr, col);
      cairo_new_path(cr);
      // Runs clockwise through the bottom and leaves a gap of 0.75 radians, about 43 degrees, on
      // each side of 12 o'clock, where the stem goes.
      cairo_arc(cr, c, c + 0.5, 5.2, FromTwelve(0.75), FromTwelve(2 * kPi - 0.75));
      cairo_stroke(cr);
      cairo_move_to(cr, c, c - 6);
      cairo_line_to(cr, c, c - 0.5);
      cairo_stroke(cr);
    };
    // In the on state a wide, faint copy of the symbol goes underneath as a halo, and the normal
    // one is then drawn over it.
    if (on)
      symbol(4.5, Colour{kAccent.r, kAccent.g, kAccent.b, 0.25});
    symbol(1.8, glyph);
  });
}

// Presets, previous and next: flat dark buttons with a light glyph; pressed sinks by a pixel.
enum class Glyph { Menu, Previous, Next };

cairo_surface_t* BarIconButton(const char* file, Glyph glyph) {
  const Image& size = Size(file);
  return Strip(size, [&](cairo_t* cr, int k, int) {
    const bool pressed = k == 1;
    const double w = size.frameWidth, h = size.frameHeight;
    ButtonBody(cr, 1.5, 1.5, w - 3, h - 3, 3, pressed, Hex(0x383c42), Hex(0x232629));
    const double cx = w / 2, cy = h / 2 + (pressed ? 0.8 : 0);
    SetColour(cr, pressed ? Hex(0xd6d6d6) : Hex(0xa4a7ab));
    switch (glyph) {
    case Glyph::Menu:
      cairo_set_line_width(cr, 1.6);
      // Three bars, at 4 pixels above the centre, on it and 4 pixels below; they share one path
      // and one stroke.
      for (int i = -1; i <= 1; ++i) {
        cairo_move_to(cr, cx - 5, cy + i * 4);
        cairo_line_to(cr, cx + 5, cy + i * 4);
      }
      cairo_stroke(cr);
      break;
    case Glyph::Previous:
    case Glyph::Next: {
      // Mirrors one triangle for both directions: for Next the tip is at cx + 3.5 and the base at
      // cx - 2.5, and for Previous the signs swap.
      const double s = glyph == Glyph::Next ? 1 : -1;
      cairo_move_to(cr, cx + s * 3.5, cy);
      cairo_line_to(cr, cx - s * 2.5, cy - 4.5);
      cairo_line_to(cr, cx - s * 2.5, cy + 4.5);
      cairo_close_path(cr);
      cairo_fill(cr);
      break;
    }
    }
  });
}

// ---- mode selectors -------------------------------------------------------------------------

struct ModeText {
  const char* text;
  Colour colour;
};

// A recessed field that shows the current mode and a small menu mark.
void DrawField(cairo_t* cr, double w, double h) {
  // Draws from the origin of the current coordinates. Selector uses it at the frame's corner, and
  // Background moves the origin first to place the preset name's field.
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
  VerticalGradient(cr, 0, h, kFieldTop, kFieldBottom);
  cairo_fill_preserve(cr);
  SetColour(cr, kFieldBorder);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // A dark line just under the top border, like a shadow cast into the field, which makes it look
  // sunk.
  cairo_move_to(cr, 2, 1.5);
  cairo_line_to(cr, w - 2, 1.5);
  SetColour(cr, Hex(0x000000, 0.5));
  cairo_stroke(cr);
}

cairo_surface_t* Selector(const char* file, const std::vector<ModeText>& modes) {
  // The modes are indexed by frame number without a bounds check, so the list needs at least as
  // many entries as the strip has frames. Their order decides which text a value shows: with one
  // frame per mode, value 5 of the filter modes shows "Vocal".
  const Image& size = Size(file);
  return Strip(size, [&](cairo_t* cr, int k, int) {
    const double w = size.frameWidth, h = size.frameHeight;
    DrawField(cr, w, h);
    const double markX = w - 9, markY = h / 2;
    cairo_move_to(cr, markX - 3, markY - 1.5);
    cairo_line_to(cr, markX + 3, markY - 1.5);
    cairo_line_to(cr, markX, markY + 2);
    cairo_close_path(cr);
    SetColour(cr, Hex(0x8a8e94));
    cairo_fill(cr);
    const ModeText& mode = modes[k];
    // The text area starts at 3 and is w - 17 wide, so it ends at w - 14, two pixels before the
    // menu mark, whose left corner is at w - 12.
    DrawText(cr, Style(10, mode.colour), mode.text, 3, 0, w - 17, h);
  });
}

cairo_surface_t* VuModeIndicator() {
  const Image& size = Size("io.png");
  return Strip(size, [&](cairo_t* cr, int k, int) {
    const double w = size.frameWidth, h = size.frameHeight;
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 3);
    SetColour(cr, Hex(0x090a0b));
    cairo_fill_preserve(cr);
    SetColour(cr, Hex(0x33373c));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    DrawText(cr, Style(9.5, k == 0 ? Hex(0x7fd0dc) : Hex(0xe5b45e)), k == 0 ? "In" : "Out", 0, 0, w,
             h);
  });
}

// ---- fader handle ---------------------------------------------------------------------------

cairo_surface_t* FaderHandle() {
  const Image& size = Size("fader.png");
  return Strip(size, [&](cairo_t* cr, int, int) {
    const double w = size.frameWidth, h = size.frameHeight;
    // The body is 40 pixels wide and centred in the frame. The ticks in FaderScale start 22 pixels
    // from the same centre, so the handle does not cover them.
    const double cw = 40, cx = (w - cw) / 2;
    SoftShadow(cr, w / 2, h / 2 + 2, cw / 2 - 2, h / 2 - 3, 3, 0.65);
    RoundRect(cr, cx, 1.5, cw, h - 4, 3);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, 1.5, 0, h - 2.5);
    // The two middle stops are only 4 percent apart, which makes an abrupt change of tone that
    // reads as a crease across the handle.
    AddStop(body, 0, Hex(0x767b83));
    AddStop(body, 0.48, Hex(0x464a50));
    AddStop(body, 0.52, Hex(0x3a3d42));
    AddStop(body, 1, Hex(0x25282b));
    cairo_set_source(cr, body);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(body);
    SetColour(cr, Hex(0x08090a));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_move_to(cr, cx + 2, 2.5);
    cairo_line_to(cr, cx + cw - 2, 2.5);
    SetColour(cr, Hex(0xffffff, 0.3));
    cairo_stroke(cr);
    // Each groove is a dark line with a faint light line one pixel below it, so it looks cut into
    // the surface.
    for (double gy : {7.5, 10.5, 19.5, 22.5}) {
      cairo_move_to(cr, cx + 6, gy);
      cairo_line_to(cr, cx + cw - 6, gy);
      SetColour(cr, Hex(0x000000, 0.45));
      cairo_stroke(cr);
      cairo_move_to(cr, cx + 6, gy + 1);
      cairo_line_to(cr, cx + cw - 6, gy + 1);
      SetColour(cr, Hex(0xffffff, 0.1));
      cairo_stroke(cr);
    }
    // The line that reads the value against the scale.
    cairo_set_line_width(cr, 2);
    // FaderScale adds the same 14.5 when it places its ticks. If this line moves, that offset has
    // to move with it, or the handle will point beside the marks.
    cairo_move_to(cr, cx + 1, 14.5);
    cairo_line_to(cr, cx + cw - 1, 14.5);
    SetColour(cr, Hex(0xeeeeee));
    cairo_stroke(cr);
  });
}

// ---- background -----------------------------------------------------------------------------

// A quiet panel with its title set into the top border.
void Panel(cairo_t* cr, double x, double y, double w, double h, const char* title) {
  RoundRect(cr, x, y, w, h, 6);
  VerticalGradient(cr, y, y + h, Hex(0x202327), Hex(0x1c1e22));
  cairo_fill(cr);
  const TextStyle legend{gFonts->Bold(), 8, kLegend, Align::Left, VAlign::Middle, 1.2};
  // A null title is allowed: it gives no gap in the border and no text.
  const double tw = title ? TextWidth(cr, legend, title) : 0;
  cairo_save(cr);
  if (title) {
    // Leave the border open where the title sits.
    cairo_rectangle(cr, 0, 0, kWidth, kHeight);
    // With the even-odd rule a point inside both rectangles counts as outside, so the clip is the
    // whole canvas except this box. The box starts 4 pixels before the text at x + 14 and ends 4
    // pixels after it.
    cairo_rectangle(cr, x + 10, y - 6, tw + 8, 12);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
  }
  RoundRect(cr, x + 0.5, y + 0.5, w - 1, h - 1, 6);
  SetColour(cr, Hex(0x30343a));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  RoundRect(cr, x + 1.5, y + 1.5, w - 3, h - 3, 5);
  SetColour(cr, Hex(0xffffff, 0.025));
  cairo_stroke(cr);
  // Has to come before the title is drawn, because the clip excludes exactly the area where the
  // title goes.
  cairo_restore(cr);
  if (title)
    DrawText(cr, legend, title, x + 14, y - 6, tw, 12);
}

// Centres the text on cx in a box 100 pixels wide; y is the top of the box, not the baseline.
void Label(cairo_t* cr, const char* text, double cx, double y, double size = 10) {
  DrawText(cr, Style(size, kLabel), text, cx - 50, y, 100, 12);
}

double KnobCentre(const Placement& p) {
  return p.x + kKnobCx;
}

// The dark track of a knob's value arc, and small end marks.
void KnobSeat(cairo_t* cr, const Placement& p) {
  const double cx = p.x + kKnobCx, cy = p.y + kKnobCy;
  cairo_new_path(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(cr, 2.5);
  SetColour(cr, Hex(0x0e1012));
  cairo_arc(cr, cx, cy, kKnobArcRadius, FromTwelve(-kKnobSweep), FromTwelve(kKnobSweep));
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 1.2);
  SetColour(cr, Hex(0x4a4f56));
  // The three angles are the two ends of the travel and its middle. They are literal values, so
  // the exact comparison with 0.0 below is reliable.
  for (double a : {-kKnobSweep, 0.0, kKnobSweep}) {
    const double ca = FromTwelve(a);
    // The end marks start at 26 and so cut across the track, which is 2.5 wide around radius 27.
    // The middle mark starts at 29.5, clear of the track.
    const double r0 = a == 0.0 ? 29.5 : 26.0, r1 = 31.0;
    cairo_move_to(cr, cx + r0 * std::cos(ca), cy + r0 * std::sin(ca));
    cairo_line_to(cr, cx + r1 * std::cos(ca), cy + r1 * std::sin(ca));
  }
  cairo_stroke(cr);
}

// A dark round seat under an LED or a round button.
void RoundSeat(cairo_t* cr, double cx, double cy, double r) {
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  // Dark at the top and lighter at the bottom, the reverse of the knobs and buttons, so the seat
  // looks sunk and not raised.
  VerticalGradient(cr, cy - r, cy + r, Hex(0x0b0c0e), Hex(0x26292d));
  cairo_fill(cr);
}

// Scale points of a meter face: position 0..1 and an optional label.
struct Mark {
  double position;
  // Null makes a short, thin tick without a number.
  const char* label;
  // Colours only this tick and its label; the red band along the arc comes from the redFrom
  // argument of MeterFace.
  bool red;
};

void MeterFace(cairo_t* cr, const Placement& origin, const std::vector<Mark>& marks, double redFrom,
               const char* caption) {
  using namespace meter;
  // The face has the size of a needle frame and is placed at the needle's own position, so the
  // needle strips lie over it pixel for pixel.
  const Image& face = Size("needle.png");
  const double fx = origin.x, fy = origin.y, fw = face.frameWidth, fh = face.frameHeight;
  // Bezel and seat.
  RoundRect(cr, fx - 7, fy - 7, fw + 14, fh + 14, 7);
  VerticalGradient(cr, fy - 7, fy + fh + 7, Hex(0x34383e), Hex(0x15171a));
  cairo_fill(cr);
  RoundRect(cr, fx - 6.5, fy - 6.5, fw + 13, fh + 13, 6.5);
  SetColour(cr, Hex(0x060708));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  RoundRect(cr, fx - 3, fy - 3, fw + 6, fh + 6, 4);
  SetColour(cr, Hex(0x08090a));
  cairo_fill(cr);
  // Face.
  cairo_save(cr);
  // This clip holds until the plate is finished, so the glow, the scale and the plate are all cut
  // to the rounded corners of the face.
  RoundRect(cr, fx, fy, fw, fh, 3);
  cairo_clip(cr);
  cairo_pattern_t* glow = cairo_pattern_create_radial(fx + kPivotX, fy + kPivotY - 40, 10,
                                                      fx + kPivotX, fy + kPivotY, 170);
  AddStop(glow, 0, Hex(0x2a2f34));
  AddStop(glow, 1, Hex(0x121417));
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  cairo_pattern_destroy(glow);

  const double px = fx + kPivotX, py = fy + kPivotY;
  // Turns a scale position and a distance from the pivot into a point on the background. Position
  // runs from 0 to 1, as in DrawNeedle.
  auto at = [&](double position, double radius, double& x, double& y) {
    const double a = NeedleAngle(position);
    x = px + radius * std::sin(a);
    y = py - radius * std::cos(a);
  };
  // Arc line, with the part beyond redFrom drawn as a red band.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_width(cr, 1.2);
  SetColour(cr, kScale);
  cairo_new_path(cr);
  cairo_arc(cr, px, py, kScaleRadius, FromTwelve(NeedleAngle(0)), FromTwelve(NeedleAngle(redFrom)));
  cairo_stroke(cr);
  // A redFrom of 1 means no band, and the plain arc then covers the whole scale.
  if (redFrom < 1) {
    cairo_set_line_width(cr, 4);
    SetColour(cr, Colour{kScaleRed.r, kScaleRed.g, kScaleRed.b, 0.9});
    // The band is 4 wide around radius kScaleRadius + 2.2, so it covers 0.2 to 4.2 beyond the
    // scale line and grows outwards from it, on the side of the ticks.
    cairo_arc(cr, px, py, kScaleRadius + 2.2, FromTwelve(NeedleAngle(redFrom)),
              FromTwelve(NeedleAngle(1)));
    cairo_stroke(cr);
  }
  for (const Mark& m : marks) {
    double x0, y0, x1, y1;
    at(m.position, kScaleRadius - 1, x0, y0);
    // Marks with a label get a longer and thicker tick. The number is centred at 16 beyond the
    // scale line, past the end of the tick at 8.5.
    at(m.position, kScaleRadius + (m.label ? 8.5 : 5.5), x1, y1);
    cairo_set_line_width(cr, m.label ? 1.6 : 1.2);
    SetColour(cr, m.red ? kScaleRed : kScale);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    if (m.label) {
      double lx, ly;
      at(m.position, kScaleRadius + 16, lx, ly);
      DrawText(cr, Style(9, m.red ? kScaleRed : kScale), m.label, lx - 15, ly - 6, 30, 12);
    }
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Plate: the needles disappear behind it; the meter's texts sit on it.
  cairo_rectangle(cr, fx, fy + kPlateTop, fw, fh - kPlateTop);
  // Painted after the scale, so it covers anything of the face that reaches below kPlateTop.
  VerticalGradient(cr, fy + kPlateTop, fy + fh, Hex(0x16181b), Hex(0x0f1012));
  cairo_fill(cr);
  cairo_move_to(cr, fx, fy + kPlateTop + 0.5);
  cairo_line_to(cr, fx + fw, fy + kPlateTop + 0.5);
  SetColour(cr, Hex(0x3a3e44));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_restore(cr);
  DrawText(cr, Style(10, kMeterLabel), caption, fx + fw / 2 - 30, fy + kPlateTop + 5, 60, 13);
}

// The spacing is uneven, so a level has to be converted to a position with this same table to
// match the printed scale. The red marks start after 0.8, the redFrom that Background passes for
// this meter; the two have to change together.
std::vector<Mark> VuMarks() {
  // Positions of the VU scale: level relative to the target against needle position.
  return {{0.0, "-20", false},    {0.11, "-10", false},   {0.25, "-7", false},
          {0.33, nullptr, false}, {0.42, "-5", false},    {0.5, nullptr, false},
          {0.58, "-3", false},    {0.66, nullptr, false}, {0.73, nullptr, false},
          {0.8, "0", false},      {0.87, nullptr, true},  {0.93, nullptr, true},
          {1.0, "+3", true}};
}

// Nine ticks at steps of 1/8, of which only the middle one, at 0.5, is printed with a number. The
// values at the ends are not part of the face: Compose writes them as separate texts.
std::vector<Mark> GainMarks() {
  std::vector<Mark> marks;
  for (int i = 0; i <= 8; ++i)
    marks.push_back({i / 8.0, i == 4 ? "0" : nullptr, false});
  return marks;
}

// A fader's slot and scale; positions are where the handle's value line sits.
void FaderScale(cairo_t* cr, int x, const std::vector<std::pair<double, const char*>>& marks,
                bool numbersLeft) {
  const Image& handle = Size("fader.png");
  const double cx = x + handle.frameWidth / 2.0;
  // The distance the handle can move. The vertical geometry comes from kTargetLevel for both
  // faders, so the scale of the output fader fits only while it shares that y and track length.
  const int travel = kTargetLevel.trackLength - handle.frameHeight;
  // Uses the same truncation to whole pixels as showFader in Compose, so tick and handle land on
  // the same row. Position 1 is the top: with a travel of 200, position 0.5 gives y + 100 + 14.5.
  auto lineY = [&](double p) {
    return kTargetLevel.y + int((1 - p) * travel) + 14.5; // the handle's value line
  };
  // The slot runs 8 pixels past the highest and lowest position of the value line.
  const double top = lineY(1) - 8, bottom = lineY(0) + 8;
  RoundRect(cr, cx - 3, top, 6, bottom - top, 3);
  SetColour(cr, Hex(0x060708));
  cairo_fill_preserve(cr);
  SetColour(cr, Hex(0x2c3035));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_move_to(cr, cx - 0.5, top + 4);
  cairo_line_to(cr, cx - 0.5, bottom - 4);
  SetColour(cr, Hex(0x000000));
  cairo_stroke(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (size_t i = 0; i < marks.size(); ++i) {
    // A line one pixel wide is sharp only when it is centred on a half pixel. This matters most
    // for the halfway ticks below: the mean of 114.5 and 147.5 is 131, which becomes 131.5.
    const double y = std::floor(lineY(marks[i].first)) + 0.5;
    for (int side = -1; side <= 1; side += 2) {
      cairo_move_to(cr, cx + side * 22, y);
      cairo_line_to(cr, cx + side * 30, y);
    }
    SetColour(cr, Hex(0x5d6168));
    cairo_stroke(cr);
    // A shorter, darker tick halfway to the next mark. The last mark has no successor and gets
    // none, and the marks have to be listed in order for the halfway points to make sense.
    if (i + 1 < marks.size()) {
      const double ym = std::floor((lineY(marks[i].first) + lineY(marks[i + 1].first)) / 2) + 0.5;
      for (int side = -1; side <= 1; side += 2) {
        cairo_move_to(cr, cx + side * 22, ym);
        cairo_line_to(cr, cx + side * 26, ym);
      }
      SetColour(cr, Hex(0x3d4147));
      cairo_stroke(cr);
    }
    // Numbers on the left are right-aligned and end 2 pixels before the handle's frame; numbers on
    // the right start 2 pixels after it.
    const TextStyle number = Style(8.5, kLabel, true, numbersLeft ? Align::Right : Align::Left);
    if (numbersLeft)
      DrawText(cr, number, marks[i].second, 0, y - 6, x - 2, 12);
    else
      DrawText(cr, number, marks[i].second, x + handle.frameWidth + 2, y - 6, 30, 12);
  }
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
}

cairo_surface_t* Background() {
  // Drawn from back to front: the ground first, then the bezels and panels, and then the seats,
  // scales and labels that lie on them.
  cairo_surface_t* s = NewSurface(kWidth, kHeight);
  cairo_t* cr = NewContext(s);
  VerticalGradient(cr, 0, kHeight, Hex(0x222529), Hex(0x17191c));
  cairo_paint(cr);

  // Name and help mark, in the help button's area (16, 8)-(168, 40).
  {
    const TextStyle name = Style(21, Hex(0xcfd1d3), true, Align::Left);
    const double nameWidth = DrawText(cr, name, "Velomark", 20, 8, 130, 32);
    // Placed 14 pixels beyond the end of the name, using the width that DrawText returned, so the
    // mark follows the name if its text or size changes.
    const double qx = 20 + nameWidth + 14, qy = 24.5;
    cairo_new_path(cr);
    cairo_arc(cr, qx, qy, 7, 0, 2 * kPi);
    SetColour(cr, Hex(0x676b71));
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    DrawText(cr, Style(10, Hex(0x9a9ca0)), "?", qx - 7, qy - 7, 14, 14);
  }

  // Preset bar and automation, one strip across the top.
  RoundRect(cr, 192.5, 9.5, 430, 35, 6);
  SetColour(cr, Hex(0x17191c));
  cairo_fill_preserve(cr);
  SetColour(cr, Hex(0x2c3035));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_move_to(cr, 463.5, 15);
  cairo_line_to(cr, 463.5, 39);
  SetColour(cr, Hex(0x2c3035));
  cairo_stroke(cr);
  cairo_save(cr);
  cairo_translate(cr, 227, 14);
  DrawField(cr, 181, 26);
  cairo_restore(cr);
  DrawText(cr, Style(10, kLabel, true, Align::Left), "Automation", 548, 17, 74, 20);

  // Side chain selector's label.
  Label(cr, "Side Chain", kSideChainMode.x + Size("sidechain.png").frameWidth / 2.0, 62, 9.5);

  // Meters.
  MeterFace(cr, kVuNeedle, VuMarks(), 0.8, "VU");
  // A redFrom of 1.0 leaves this scale without a red band.
  MeterFace(cr, kGainNeedle, GainMarks(), 1.0, "GAIN dB");
  const double led = Size("led_clip.png").frameWidth / 2.0;
  // The seat is 1.5 pixels larger in radius than half the LED's frame, so a thin edge of it shows
  // around the LED.
  for (const Placement& p : {kClipLed, kIdleLed, kRideLed})
    RoundSeat(cr, p.x + led, p.y + led, led + 1.5);
  const TextStyle ledLabel = Style(9, kMeterLabel, true, Align::Left);
  DrawText(cr, ledLabel, "Clip", kClipLed.x + 19, kClipLed.y, 40, 14);
  // This label stands to the left of its LED: the box ends 5 pixels before it and the text is
  // right-aligned against that end.
  DrawText(cr, TextStyle{ledLabel.face, 9, kMeterLabel, Align::Right}, "Idle", kIdleLed.x - 45,
           kIdleLed.y, 40, 14);
  DrawText(cr, ledLabel, "Ride", kRideLed.x + 19, kRideLed.y, 40, 14);
  const double power = Size("rideronoff.png").frameWidth / 2.0;
  RoundSeat(cr, kPower.x + power, kPower.y + power, power + 1.5);
  Label(cr, "Power", kPower.x + power, kPower.y + 2 * power + 2, 9);

  // Control panels.
  Panel(cr, 116, 226, 222, 112, "DETECTOR");
  Panel(cr, 116, 342, 222, 128, "FILTER");
  Panel(cr, 342, 226, 166, 244, "GAIN RANGE");
  cairo_move_to(cr, 352, 340.5);
  cairo_line_to(cr, 498, 340.5);
  SetColour(cr, Hex(0x2a2e33));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  // Inside this function the name Knob means this struct and hides the function that draws the
  // knob strips.
  struct Knob {
    Placement at;
    const char* label;
  };
  for (const Knob& k :
       {Knob{kAttack, "Attack"}, Knob{kRelease, "Release"}, Knob{kMinGain, "Min Gain"},
        Knob{kMaxGain, "Max Gain"}, Knob{kLowCut, "LowCut"}, Knob{kHighCut, "HighCut"},
        Knob{kNoiseLevel, "Noise Level"}, Knob{kIdleGain, "Idle Gain"}}) {
    KnobSeat(cr, k.at);
    Label(cr, k.label, KnobCentre(k.at), k.at.y - 13);
  }
  const double link = Size("link.png").frameWidth / 2.0;
  // The height comes from the attack knob, so this label lines up with the knob labels beside it;
  // the next one follows the minimum gain knob in the same way.
  Label(cr, "Link", kLinkAttackRelease.x + link, kAttack.y - 13);
  Label(cr, "Link", kLinkMinMax.x + link, kMinGain.y - 13);
  const double button = Size("button.png").frameWidth / 2.0;
  Label(cr, "Auto", kAutoRelease.x + button, kAutoRelease.y - 24, 9);
  Label(cr, "Release", kAutoRelease.x + button, kAutoRelease.y - 13, 9);
  Label(cr, "Filter", kFilterFocus.x + button, kFilterFocus.y - 22, 9);
  Label(cr, "Focus", kFilterFocus.x + button, kFilterFocus.y - 12, 9);
  Label(cr, "PreDelay", kPreDelay.x + button, kPreDelay.y - 13, 9);
  DrawText(cr, Style(10, kLabel, true, Align::Right), "Mode", 120, kPreFilterMode.y, 48,
           Size("filter_modes.png").frameHeight);

  // Faders: target level on the left, output gain on the right.
  FaderScale(cr, kTargetLevel.x,
             {{1.0, "0"},
              {5 / 6.0, "-6"},
              {4 / 6.0, "-12"},
              {0.5, "-18"},
              {2 / 6.0, "-24"},
              {1 / 6.0, "-36"},
              {0.0, "-72"}},
             true);
  // The positions are parts of the handle's travel, not decibels: one sixth of the travel is 12 dB
  // at the ends of this scale and 6 dB between them. On the target scale the lowest sixth covers
  // 36 dB. The numbers are right only while the parameters map their values to positions in the
  // same way.
  FaderScale(cr, kOutputGain.x,
             {{1.0, "+24"},
              {5 / 6.0, "+12"},
              {4 / 6.0, "+6"},
              {0.5, "0"},
              {2 / 6.0, "-6"},
              {1 / 6.0, "-12"},
              {0.0, "-24"}},
             false);
  const double fader = Size("fader.png").frameWidth / 2.0;
  Label(cr, "Target", kTargetLevel.x + fader, 481);
  Label(cr, "Output", kOutputGain.x + fader, 481);

  cairo_destroy(cr);
  return s;
}

// ---- the set of images ----------------------------------------------------------------------

using Images = std::map<std::string, cairo_surface_t*>;

// The fonts have to be set before this runs. Each key is also the name passed to the drawing
// function, which uses it to look up the frame size, so the two must agree. The caller owns the
// surfaces and hands the map to Release; WriteImages needs a key here for every entry of kImages.
Images DrawAll() {
  const Colour off = Hex(0x8a8d91), on = Hex(0xdfe1e3);
  Images images;
  images["background.png"] = Background();
  images["knob_black_new.png"] =
      Knob("knob_black_new.png", {Hex(0x3a3e44), Hex(0x1b1d20), Hex(0xf2f2f2)});
  images["knob_grey_new.png"] =
      Knob("knob_grey_new.png", {Hex(0x8b9198), Hex(0x555a61), Hex(0xfafafa)});
  images["knob_red_new.png"] =
      Knob("knob_red_new.png", {Hex(0xb4423a), Hex(0x6f201b), Hex(0xf7f2f0)});
  images["knob_white_new.png"] =
      Knob("knob_white_new.png", {Hex(0xf0f0ec), Hex(0xb2b2ac), Hex(0x1d1f22)});
  images["link.png"] = LinkButton();
  images["button.png"] = BarButton();
  images["fader.png"] = FaderHandle();
  images["filter_modes.png"] = Selector("filter_modes.png", {{"Off", off},
                                                             {"LowCut", on},
                                                             {"HighCut", on},
                                                             {"LowCut-HighCut", on},
                                                             {"Speech", on},
                                                             {"Vocal", on},
                                                             {"Bass", on},
                                                             {"Unused", off},
                                                             {"Unused", off},
                                                             {"Unused", off}});
  images["rideronoff.png"] = PowerButton();
  images["led_clip.png"] = Led("led_clip.png", kLedRed);
  images["led_idle.png"] = Led("led_idle.png", kLedAmber);
  images["led_ride.png"] = Led("led_ride.png", kLedGreen);
  images["io.png"] = VuModeIndicator();
  images["needle.png"] = Needle("needle.png", NeedleKind::Main);
  images["needle_hold.png"] = Needle("needle_hold.png", NeedleKind::Hold);
  images["needle_level.png"] = Needle("needle_level.png", NeedleKind::Level);
  images["meter_top_glass_L.png"] = Glass(false);
  // Drawn again and not shared with the left glass, because Release destroys the surface of each
  // entry once.
  images["meter_top_glass_R.png"] = Glass(false);
  images["meter_top_glass_inactive.png"] = Glass(true);
  images["button_presets.png"] = BarIconButton("button_presets.png", Glyph::Menu);
  images["button_previous.png"] = BarIconButton("button_previous.png", Glyph::Previous);
  images["button_next.png"] = BarIconButton("button_next.png", Glyph::Next);
  images["automationonoff.png"] = Selector(
      "automationonoff.png", {{"Off", off}, {"Write", Hex(0xe8776a)}, {"Read", Hex(0x6fd68f)}});
  images["button_grey_led.png"] = GreyLedButton();
  images["sidechain.png"] = Selector("sidechain.png", {{"Off", off}, {"Follow", on}, {"Fix", on}});
  return images;
}

void Release(Images& images) {
  for (auto& [name, surface] : images)
    cairo_surface_destroy(surface);
  // Empties the map so that no pointer to a destroyed surface is left in it.
  images.clear();
}

// ---- preview --------------------------------------------------------------------------------

// Frame (1-based) that a bitmap control shows for a normalized value.
int FrameFor(int frames, double value) {
  // Rounds to the nearest frame: with 3 frames, 0.5 gives int(2 * 0.5 + 0.5) = 1 and so frame 2.
  // Values outside 0 to 1 end at the first or last frame; a value of 2 gives 4 here and is held at
  // 3.
  const int i = int((frames - 1) * value + 0.5);
  return i < 0 ? 1 : (i >= frames ? frames : i + 1);
}

void Blit(cairo_t* cr, const Images& images, const char* file, int x, int y, double value) {
  const Image& size = Size(file);
  const int frame = FrameFor(size.frames, value);
  cairo_save(cr);
  cairo_rectangle(cr, x, y, size.frameWidth, size.frameHeight);
  cairo_clip(cr);
  // Shifts the whole strip up so that the wanted frame lands at y, while the clip hides the
  // others. Frame 3 of a strip with frames 50 pixels high is drawn from y - 100. An unknown name
  // makes at() throw.
  cairo_set_source_surface(cr, images.at(file), x, y - (frame - 1) * size.frameHeight);
  cairo_paint(cr);
  cairo_restore(cr);
}

// The plug-in's parameters at their factory defaults: controls show these positions.
class Parameters {
public:
  Parameters() {
    // Adds one object per parameter in order, so the number of a parameter is its index for Get.
    for (int i = 0; i < kNumParams; ++i)
      mList.Add(new IParam);
    DefineVelomarkParameters(mList, ParameterDefaults{});
  }
  // The list holds plain pointers; passing true deletes the objects along with the entries.
  ~Parameters() { mList.Empty(true); }
  // A copy would hold the same pointers, and both destructors would delete the same objects.
  Parameters(const Parameters&) = delete;
  Parameters& operator=(const Parameters&) = delete;

  // Reads the current value, which is still the default because nothing in this class changes a
  // parameter after the constructor.
  double DefaultPosition(int param) const { return mList.Get(param)->NormalizedValue(); }
  // Converts a value without setting it, so the defaults stay as they are.
  double Position(int param, double value) const {
    return mList.Get(param)->NormalizedFromValue(value);
  }

private:
  WDL_PtrList<IParam> mList;
};

// What the live preview sets away from the defaults: a signal riding with the vocal filter.
struct LiveValue {
  int param;
  // In the parameter's own units, not as a position; Compose converts it with Params' Position.
  double value;
};
constexpr LiveValue kLiveValues[] = {{GainAutomationMode, 1}, {PreFilterMode, 5}, {FilterFocus, 1}};

void Compose(cairo_t* cr, const Images& images, bool live) {
  const Parameters params;
  // In the live preview a parameter listed in kLiveValues takes that value; anything else falls
  // back to its default.
  auto position = [&](const Placement& at) {
    if (live)
      for (const LiveValue& v : kLiveValues)
        if (v.param == at.param)
          return params.Position(v.param, v.value);
    return params.DefaultPosition(at.param);
  };
  // Takes the position directly, for buttons, needles, glasses and LEDs whose state here does not
  // come from a parameter.
  auto show = [&](const Placement& at, double value) {
    Blit(cr, images, at.image->file, at.x, at.y, value);
  };
  auto showParam = [&](const Placement& at) { show(at, position(at)); };
  auto showFader = [&](const Placement& at) {
    // A fader shows its value by moving the handle, not by changing frames, so it is drawn with
    // value 0 at a shifted y. Position 1 puts the handle at the top of the track.
    const int travel = at.trackLength - at.image->frameHeight;
    Blit(cr, images, at.image->file, at.x, at.y + int((1 - position(at)) * travel), 0);
  };

  cairo_set_source_surface(cr, images.at(kBackground.file), 0, 0);
  cairo_paint(cr);
  // The editor's drawing order.
  show(kPresetsMenuButton, 0);
  show(kPreviousPreset, 0);
  show(kNextPreset, live ? 1 : 0);
  DrawText(cr, TextStyle{gFonts->Regular(), 16, kLabel, Align::Centre, VAlign::Top},
           live ? "Vocal Gentle" : "Factory Default", kPresetName.L, kPresetName.T,
           kPresetName.R - kPresetName.L, kPresetName.B - kPresetName.T);
  for (const Placement* at : {&kPower, &kGainAutomationMode, &kSideChainMode, &kLinkAttackRelease,
                              &kAttack, &kRelease, &kAutoRelease})
    showParam(*at);
  showFader(kTargetLevel);
  showFader(kOutputGain);
  for (const Placement* at :
       {&kNoiseLevel, &kLinkMinMax, &kMinGain, &kMaxGain, &kIdleGain, &kPreDelay, &kPreFilterMode,
        &kLowCut, &kHighCut, &kFilterFocus, &kVuMode})
    showParam(*at);
  const TextStyle meterText{gFonts->Bold(), 12, kMeterLabel, Align::Right, VAlign::Top};
  auto meterLabel = [&](const char* text, const Rect& r) {
    DrawText(cr, meterText, text, r.L, r.T, r.R - r.L, r.B - r.T);
  };
  meterLabel("-18.0", kTargetLevelText);
  // The needle positions refer to the printed scale: 0.33 is the tick between -7 and -5, 0.87 is
  // the first red tick and 0.78 lies just below the 0 at 0.8. Without live values all needles rest
  // at the left end.
  show(kVuLevelNeedle, live ? 0.33 : 0);
  show(kVuHoldNeedle, live ? 0.87 : 0);
  show(kVuNeedle, live ? 0.78 : 0);
  // Has to follow the needles of this meter, so that the sheen and the edge shadow lie over them.
  show(kLeftGlass, 0);
  show(kClipLed, 0);
  show(kGainNeedle, live ? 0.62 : 0);
  meterLabel("-6.0", kGainScaleLowText);
  meterLabel("6.0", kGainScaleHighText);
  show(kRightGlass, 0);
  show(kIdleLed, 0);
  show(kRideLed, live ? 1 : 0);
  if (live) {
    // The release knob as the pointer hovers over it: its value strip shows the value.
    const Image& knob = *kRelease.image;
    // The strip covers the lowest 15 pixels of the knob's frame. It is drawn after all controls
    // because it lies on top of the knob.
    const int b = kRelease.y + knob.frameHeight;
    cairo_rectangle(cr, kRelease.x, b - 15, knob.frameWidth, 15);
    SetColour(cr, Colour{36 / 255.0, 36 / 255.0, 36 / 255.0, 191 / 255.0});
    cairo_fill(cr);
    DrawText(cr, Style(14, kLabel), "2000 ms", kRelease.x, b - 15, knob.frameWidth, 15);
  }
}

// Writes to error only on failure and leaves it untouched otherwise.
bool Save(cairo_surface_t* surface, const std::string& path, std::string& error) {
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    error = "cannot write " + path + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}

} // namespace

bool WriteImages(const std::string& folder, std::string& error) {
  std::error_code ec;
  // A folder that already exists is not an error, and missing parent folders are created too.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error = "cannot create " + folder + ": " + ec.message();
    return false;
  }
  Fonts fonts;
  if (!fonts.Load(error))
    return false;
  // Points at a local object, so it must be set before DrawAll and cleared before this function
  // returns.
  gFonts = &fonts;
  Images images = DrawAll();
  bool ok = true;
  // Goes through kImages and not the map, so exactly the images the layout lists are written. The
  // first failure ends the loop with its message in error; files written before it stay on disk.
  for (const Image* image : kImages) {
    ok =
        Save(images.at(image->file), (std::filesystem::path(folder) / image->file).string(), error);
    if (!ok)
      break;
  }
  // The loop breaks and does not return, so the surfaces are released after a failed write as
  // well.
  Release(images);
  gFonts = nullptr;
  return ok;
}

bool WritePreview(const std::string& path, bool live, std::string& error) {
  Fonts fonts;
  if (!fonts.Load(error))
    return false;
  gFonts = &fonts;
  Images images = DrawAll();
  cairo_surface_t* out = NewSurface(kWidth, kHeight);
  cairo_t* cr = NewContext(out);
  // Shows through wherever the composed editor leaves a pixel that is not fully covered, which
  // makes gaps easy to spot.
  SetColour(cr, Hex(0x00ff00));
  cairo_paint(cr);
  Compose(cr, images, live);
  cairo_destroy(cr);
  // The result is kept until the surfaces are released and the font pointer is cleared, so a
  // failed write takes the same way out as a good one.
  const bool ok = Save(out, path, error);
  cairo_surface_destroy(out);
  Release(images);
  gFonts = nullptr;
  return ok;
}

} // namespace artwork
