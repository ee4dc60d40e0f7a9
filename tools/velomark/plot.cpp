/*
 * Draws PNG pictures through cairo image surfaces: a chart of two level curves above a gain curve
 * on a shared time axis, and a raw pixel frame repacked for cairo. For the chart, DrawPlot fixes
 * the ranges of both frames first, then paints from background to legend, so later layers cover
 * earlier ones. Frame turns seconds and decibels into pixels for every drawing helper. Both
 * pictures leave through WriteSurface, which streams encoded bytes into an OutputFile; WritePlot
 * leaves the commit to its caller, while WriteFramePng opens and commits its own file.
 */
#include "tools/velomark/plot.h"

#include "tools/velomark/audio.h"
#include "tools/velomark/plugin.h"

#include <algorithm>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace velomark {

namespace {

// Owners of cairo objects, so that every way out frees them.
struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;
using Context = std::unique_ptr<cairo_t, ContextFree>;

// RGB24 keeps each pixel in a 32-bit word with the top byte unused, so the pictures are opaque.
Surface ImageSurface(int width, int height) {
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
}

// ---- PNG output ----

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  // An exception must not unwind through cairo's C frames, so a failed write is turned into a
  // status here and WriteSurface throws again on the other side.
  try {
    static_cast<OutputFile*>(closure)->Write(data, length);
    return CAIRO_STATUS_SUCCESS;
  } catch (const CliError&) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

void WriteSurface(OutputFile& file, cairo_surface_t* surface) {
  if (cairo_surface_write_to_png_stream(surface, &WriteToFile, &file) != CAIRO_STATUS_SUCCESS) {
    throw CliError{"cannot write " + file.Path() + ": " + std::strerror(errno)};
  }
}

// ---- the plot ----

constexpr int kPlotWidth = 1200, kPlotHeight = 700;

// Pixel y grows downwards, so maxDb lies at the top. In the level frame (top 50, height 380, -72
// to 0 dB), -18 dB is 0.75 of the range and lands at 50 + 380 * 0.25 = 145. Values outside the
// range stick to the edge. Both divisions need a non-empty range, which DrawPlot ensures.
struct Frame {
  double left, top, width, height;
  double minDb, maxDb, seconds;
  double X(double t) const { return left + width * std::clamp(t / seconds, 0.0, 1.0); }
  double Y(double db) const {
    return top + height * (1.0 - std::clamp((db - minDb) / (maxDb - minDb), 0.0, 1.0));
  }
};

// The y is the text's baseline; align says which part of the text sits at x: 0 its start, 0.5 its
// middle, 1 its end. Colour and font face are whatever the context holds.
void Text(cairo_t* cr, double x, double y, const std::string& text, double align = 0.0,
          double size = 12.0) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - align * extents.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

void DrawCurve(cairo_t* cr, const Frame& f, const Curve& curve, double r, double g, double b) {
  cairo_set_source_rgb(cr, r, g, b);
  cairo_set_line_width(cr, 1.2);
  bool drawing = false;
  for (size_t i = 0; i < curve.db.size(); ++i) {
    // Each value stands at the middle of its window: with 0.05 s windows, value 3 is drawn at
    // 0.175 s.
    const double t = (static_cast<double>(i) + 0.5) * curve.windowSeconds;
    // Silence may measure as minus infinity, which has no place on the axis, so it is drawn along
    // the floor.
    const double db = std::isfinite(curve.db[i]) ? curve.db[i] : f.minDb;
    if (drawing) {
      cairo_line_to(cr, f.X(t), f.Y(db));
    } else {
      cairo_move_to(cr, f.X(t), f.Y(db));
      drawing = true;
    }
  }
  cairo_stroke(cr);
}

// The grid, its tick labels and the border of one frame, lines every `step` seconds and
// every `dbStep` dB.
void DrawGrid(cairo_t* cr, const Frame& f, double step, double dbStep) {
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
  // The small slack keeps the last line when repeated adding of a step such as 0.1 ends just above
  // the limit. A step of zero would never end the loop.
  for (double t = 0; t <= f.seconds + 1e-9; t += step) {
    cairo_move_to(cr, f.X(t), f.top);
    cairo_line_to(cr, f.X(t), f.top + f.height);
  }
  for (double db = f.minDb; db <= f.maxDb + 1e-9; db += dbStep) {
    cairo_move_to(cr, f.left, f.Y(db));
    cairo_line_to(cr, f.left + f.width, f.Y(db));
  }
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  for (double db = f.minDb; db <= f.maxDb + 1e-9; db += dbStep) {
    char label[32];
    std::snprintf(label, sizeof label, "%g", db);
    // Right-aligned to end 8 pixels before the frame; the 4 pixels down bring the middle of the
    // digits, not their baseline, to the line.
    Text(cr, f.left - 8, f.Y(db) + 4, label, 1.0, 11);
  }
  for (double t = 0; t <= f.seconds + 1e-9; t += step) {
    char label[32];
    std::snprintf(label, sizeof label, "%g", t);
    Text(cr, f.X(t), f.top + f.height + 16, label, 0.5, 11);
  }
  // The border comes after the pale grid so that it covers the grid lines at the edges.
  cairo_rectangle(cr, f.left, f.top, f.width, f.height);
  cairo_stroke(cr);
}

void AxisTitle(cairo_t* cr, const Frame& f, const char* title) {
  cairo_save(cr);
  // Moving the origin before turning makes the text rotate about its own centre, reading upwards.
  // Save and restore keep the turned axes from reaching later drawing.
  cairo_translate(cr, 22, f.top + f.height / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0, title, 0.5, 12);
  cairo_restore(cr);
}

void DrawTarget(cairo_t* cr, const Frame& levels, double targetDb, const std::string& text) {
  cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
  const double dashes[] = {6, 4};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_move_to(cr, levels.left, levels.Y(targetDb));
  cairo_line_to(cr, levels.left + levels.width, levels.Y(targetDb));
  cairo_stroke(cr);
  // Dashes belong to the context, so without this reset the gain lines drawn next would be dashed
  // too.
  cairo_set_dash(cr, nullptr, 0, 0);
  Text(cr, levels.left + levels.width - 4, levels.Y(targetDb) - 5, text, 1.0, 11);
}

// The zero line, then the gain curve.
void DrawGain(cairo_t* cr, const Frame& gain, const std::vector<GainPoint>& points) {
  // DrawPlot's gain range is at least -6 to 6 dB, so zero is always inside the frame.
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_move_to(cr, gain.left, gain.Y(0));
  cairo_line_to(cr, gain.left + gain.width, gain.Y(0));
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.1, 0.55, 0.2);
  cairo_set_line_width(cr, 1.5);
  for (size_t i = 0; i < points.size(); ++i) {
    const double x = gain.X(points[i].seconds);
    const double y = gain.Y(points[i].gainDb);
    // A gap (a pause with no values) breaks the line instead of bridging it.
    const bool gap = i == 0 || points[i].seconds - points[i - 1].seconds > 0.25;
    // A move starts a new piece of the same path: points at 1.0 s and 1.1 s are joined, points at
    // 1.1 s and 1.5 s are not.
    gap ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);
}

void DrawLegend(cairo_t* cr, const Frame& levels, const Frame& gain, const PlotData& data) {
  // These colours repeat the ones DrawPlot passes to DrawCurve; change both together.
  const struct {
    const char* label;
    double r, g, b;
  } legend[] = {{"input level", 0.55, 0.55, 0.55}, {"output level", 0.05, 0.35, 0.75}};
  double x = levels.left + 10;
  for (const auto& item : legend) {
    cairo_set_source_rgb(cr, item.r, item.g, item.b);
    cairo_rectangle(cr, x, levels.top + 10, 18, 4);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, x + 24, levels.top + 16, item.label, 0.0, 11);
    // Entries start at x = 90 and 220, which leaves 350 for the target.
    x += 130;
  }
  if (data.haveTarget) {
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    cairo_rectangle(cr, x, levels.top + 10, 18, 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    Text(cr, x + 24, levels.top + 16, "target (the rider's measure)", 0.0, 11);
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  Text(cr, levels.left + 10, levels.top + 32, data.levelNote, 0.0, 11);
  Text(cr, gain.left + 10, gain.top + 16, data.gainLabel, 0.0, 11);
}

void DrawPlot(cairo_surface_t* surface, const PlotData& data) {
  const Context context(cairo_create(surface));
  cairo_t* cr = context.get();
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // The longer curve sets the time axis of both frames. The floor of 1 ms keeps Frame::X from
  // dividing by zero when both curves are empty.
  const double seconds =
      std::max({1e-3, static_cast<double>(data.input.db.size()) * data.input.windowSeconds,
                static_cast<double>(data.output.db.size()) * data.output.windowSeconds});
  // Top: levels in dBFS; bottom: the applied gain in dB.
  const Frame levels{80, 50, kPlotWidth - 110.0, 380, -72, 0, seconds};
  // The range starts at -6 to 6 dB and grows outwards in whole steps of 6: a gain of -7.5 dB gives
  // floor(-1.25) * 6 = -12.
  double gainLo = -6, gainHi = 6;
  for (const GainPoint& p : data.gain) {
    gainLo = std::min(gainLo, std::floor(p.gainDb / 6.0) * 6.0);
    gainHi = std::max(gainHi, std::ceil(p.gainDb / 6.0) * 6.0);
  }
  const Frame gain{80, 490, kPlotWidth - 110.0, 160, gainLo, gainHi, seconds};

  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  Text(cr, kPlotWidth / 2.0, 28, data.title, 0.5, 16);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Chosen to keep the number of lines readable: 180 s gets a line every 30 s, 45 s every 10 s.
  const double step = seconds > 120  ? 30
                      : seconds > 40 ? 10
                      : seconds > 10 ? 2
                      : seconds > 2  ? 0.5
                                     : 0.1;
  DrawGrid(cr, levels, step, 12);
  // A gain range of -12 to 6 spans 18 dB and gets lines every 3 dB; -24 to 6 spans 30 and gets
  // every 6.
  DrawGrid(cr, gain, step, gainHi - gainLo > 24 ? 6 : 3);
  AxisTitle(cr, levels, ("level (dBFS, " + data.levelKind + ")").c_str());
  AxisTitle(cr, gain, "applied gain (dB)");
  Text(cr, levels.left + levels.width / 2, kPlotHeight - 8, "time (s)", 0.5, 12);

  DrawCurve(cr, levels, data.input, 0.55, 0.55, 0.55);
  DrawCurve(cr, levels, data.output, 0.05, 0.35, 0.75);
  if (data.haveTarget) {
    DrawTarget(cr, levels, data.targetDb, data.targetLabel);
  }
  DrawGain(cr, gain, data.gain);
  DrawLegend(cr, levels, gain, data);
}

} // namespace

void WritePlot(OutputFile& file, const PlotData& data) {
  const Surface surface = ImageSurface(kPlotWidth, kPlotHeight);
  DrawPlot(surface.get(), data);
  WriteSurface(file, surface.get());
}

void WriteFramePng(const std::string& path, const uint32_t* pixels, int width, int height) {
  const Surface surface = ImageSurface(width, height);
  // Cairo requires a flush before its pixels are touched directly and a mark-dirty afterwards, or
  // it may work from stale contents.
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  // Cairo may pad its rows, so rows are stepped by its stride; the source rows are packed, width
  // pixels each.
  const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface.get()));
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(pixels + static_cast<size_t>(y) * width);
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = bytes + 4 * x; // A, R, G, B
      // The source is read byte by byte and packed into a native word, so byte order does not
      // matter: FF 12 34 56 becomes 0x00123456. Alpha is dropped.
      row[x] = (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
  }
  cairo_surface_mark_dirty(surface.get());
  // The file is opened only once the pixels are ready, and a throw from WriteSurface skips the
  // commit.
  OutputFile file(path);
  WriteSurface(file, surface.get());
  file.Commit();
}

} // namespace velomark
