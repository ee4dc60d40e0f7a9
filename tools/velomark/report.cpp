#include "tools/velomark/report.h"

#include "tools/velomark/plugin.h"

#include <algorithm>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velomark {

// ---- automation CSV ----

namespace {
bool ParseNumber(const std::string& text, double* value) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return false;
  }
  const std::string trimmed = text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
  char* end = nullptr;
  errno = 0;
  *value = std::strtod(trimmed.c_str(), &end);
  return end == trimmed.c_str() + trimmed.size() && errno != ERANGE && std::isfinite(*value);
}
} // namespace

std::vector<GainPoint> ReadAutomation(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw CliError{"cannot read automation " + path + ": " + std::strerror(errno)};
  }
  std::vector<GainPoint> points;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Spreadsheets save "UTF-8 CSV" with a byte order mark before the first line.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
      line.erase(0, 3);
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      continue;
    }
    const size_t comma = line.find(',');
    GainPoint point;
    const bool ok = comma != std::string::npos &&
                    ParseNumber(line.substr(0, comma), &point.seconds) &&
                    ParseNumber(line.substr(comma + 1), &point.gainDb);
    if (!ok) {
      if (points.empty() && number == 1) {
        continue; // a header line
      }
      throw CliError{"automation " + path + " line " + std::to_string(number) +
                     ": expected \"seconds,gain_db\""};
    }
    if (point.seconds < 0 || (!points.empty() && point.seconds < points.back().seconds)) {
      throw CliError{"automation " + path + " line " + std::to_string(number) +
                     ": time goes backwards or is negative"};
    }
    points.push_back(point);
  }
  if (points.empty()) {
    throw CliError{"automation " + path + " holds no values"};
  }
  return points;
}

namespace {
// A value that prints as zero at `decimals` places prints without a minus sign.
double Unsigned0(double value, int decimals) {
  return std::fabs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
}
} // namespace

std::string FormatAutomation(const std::vector<GainPoint>& points) {
  std::string text = "seconds,gain_db\n";
  char line[64];
  for (const GainPoint& p : points) {
    std::snprintf(line, sizeof line, "%.6f,%.4f\n", p.seconds, Unsigned0(p.gainDb, 4));
    text += line;
  }
  return text;
}

double GainAt(const std::vector<GainPoint>& points, double seconds) {
  if (points.empty()) {
    return 0.0;
  }
  if (seconds <= points.front().seconds) {
    return points.front().gainDb;
  }
  if (seconds >= points.back().seconds) {
    return points.back().gainDb;
  }
  const auto next = std::upper_bound(points.begin(), points.end(), seconds,
                                     [](double s, const GainPoint& p) { return s < p.seconds; });
  const GainPoint& b = *next;
  const GainPoint& a = *(next - 1);
  if (b.seconds <= a.seconds) {
    return b.gainDb;
  }
  return a.gainDb + (b.gainDb - a.gainDb) * (seconds - a.seconds) / (b.seconds - a.seconds);
}

// ---- report ----

namespace {
std::string Db(double value, const char* unit) {
  if (!std::isfinite(value)) {
    return std::string("-inf ") + unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  return text;
}

std::string JsonNumber(double value, int decimals = 3) {
  if (!std::isfinite(value)) {
    return "null";
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, Unsigned0(value, decimals));
  return text;
}
} // namespace

namespace {
// The length of the well-formed UTF-8 sequence at text[i], or 0 when there is none there.
size_t Utf8SequenceAt(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF; // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
      return 0;
    }
  }
  return length;
}
} // namespace

// JSON text is UTF-8: a byte that is not part of a well-formed character (a file name in
// another encoding) becomes U+FFFD, so the file stays readable JSON.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8SequenceAt(text, i);
      out += length ? text.substr(i, length) : "\\ufffd";
      i += length ? length : 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string FormatReport(const Report& r) {
  std::ostringstream out;
  char line[256];
  out << r.input << " -> " << r.output << "\n";
  std::snprintf(line, sizeof line, "  %.2f s, %d channel%s, %.0f Hz, gain automation %s\n",
                r.seconds, r.channels, r.channels == 1 ? "" : "s", r.sampleRate,
                r.automationMode.c_str());
  out << line;
  out << "  loudness in    " << Db(r.in.integrated, "LUFS") << " integrated, LRA "
      << Db(r.in.range, "LU") << "\n";
  out << "  loudness out   " << Db(r.out.integrated, "LUFS") << " integrated, LRA "
      << Db(r.out.range, "LU") << "\n";
  if (r.haveGain) {
    std::snprintf(line, sizeof line, "  applied gain   min %.2f dB, max %.2f dB, median %.2f dB\n",
                  Unsigned0(r.gainMin, 2), Unsigned0(r.gainMax, 2), Unsigned0(r.gainMedian, 2));
    out << line << "                 (" << r.gainSource << ")\n";
  } else {
    out << "  applied gain   not known (" << r.gainSource << ")\n";
  }
  if (r.haveActivity) {
    std::snprintf(line, sizeof line, "  riding %.1f s, idle %.1f s\n", r.ridingSeconds,
                  r.idleSeconds);
    out << line << "                 (" << r.activitySource << ")\n";
  } else {
    out << "  riding and idle time not known (" << r.activitySource << ")\n";
  }
  std::snprintf(line, sizeof line, "  latency        %d samples (%.2f ms), %s\n", r.latency,
                r.sampleRate > 0 ? 1000.0 * r.latency / r.sampleRate : 0.0,
                r.latencyCompensated ? "compensated" : "left in the output");
  out << line;
  std::snprintf(line, sizeof line, "  speed          %.1fx real time (%.2f s)\n", r.Speed(),
                r.wallSeconds);
  out << line;
  return out.str();
}

std::string FormatReportJson(const Report& r) {
  std::ostringstream out;
  out << "{\n";
  out << "  \"input\": " << JsonString(r.input) << ",\n";
  out << "  \"output\": " << JsonString(r.output) << ",\n";
  out << "  \"sample_rate\": " << JsonNumber(r.sampleRate, 0) << ",\n";
  out << "  \"channels\": " << r.channels << ",\n";
  out << "  \"seconds\": " << JsonNumber(r.seconds, 6) << ",\n";
  out << "  \"gain_automation_mode\": " << JsonString(r.automationMode) << ",\n";
  out << "  \"loudness_in\": {\"integrated_lufs\": " << JsonNumber(r.in.integrated, 2)
      << ", \"range_lu\": " << JsonNumber(r.in.range, 2) << "},\n";
  out << "  \"loudness_out\": {\"integrated_lufs\": " << JsonNumber(r.out.integrated, 2)
      << ", \"range_lu\": " << JsonNumber(r.out.range, 2) << "},\n";
  if (r.haveGain) {
    out << "  \"applied_gain_db\": {\"min\": " << JsonNumber(r.gainMin, 2)
        << ", \"max\": " << JsonNumber(r.gainMax, 2)
        << ", \"median\": " << JsonNumber(r.gainMedian, 2) << "},\n";
  } else {
    out << "  \"applied_gain_db\": null,\n";
  }
  out << "  \"applied_gain_source\": " << JsonString(r.gainSource) << ",\n";
  out << "  \"riding_seconds\": " << (r.haveActivity ? JsonNumber(r.ridingSeconds, 3) : "null")
      << ",\n";
  out << "  \"idle_seconds\": " << (r.haveActivity ? JsonNumber(r.idleSeconds, 3) : "null")
      << ",\n";
  out << "  \"activity_source\": " << JsonString(r.activitySource) << ",\n";
  out << "  \"latency_samples\": " << r.latency << ",\n";
  out << "  \"latency_compensated\": " << (r.latencyCompensated ? "true" : "false") << ",\n";
  out << "  \"wall_seconds\": " << JsonNumber(r.wallSeconds, 4) << ",\n";
  out << "  \"speed_x_realtime\": " << JsonNumber(r.Speed(), 2) << "\n";
  out << "}\n";
  return out.str();
}

Curve LevelCurve(const Audio& audio, double windowSeconds) {
  Curve curve;
  const size_t window = std::max<size_t>(1, static_cast<size_t>(windowSeconds * audio.sampleRate));
  curve.windowSeconds = static_cast<double>(window) / audio.sampleRate;
  const size_t frames = audio.Frames();
  for (size_t start = 0; start < frames; start += window) {
    const size_t end = std::min(frames, start + window);
    double sum = 0.0;
    for (const auto& channel : audio.channels) {
      for (size_t i = start; i < end; ++i) {
        sum += static_cast<double>(channel[i]) * channel[i];
      }
    }
    const double mean = sum / static_cast<double>((end - start) * audio.channels.size());
    curve.db.push_back(mean > 0 ? 10.0 * std::log10(mean) : -HUGE_VAL);
  }
  return curve;
}

LevelMeter::LevelMeter(int channels, double sampleRate, double windowSeconds)
    : mChannels(static_cast<size_t>(channels)),
      mWindow(std::max<size_t>(1, static_cast<size_t>(windowSeconds * sampleRate))),
      mPending(mWindow * mChannels) {
  mCurve.windowSeconds = static_cast<double>(mWindow) / sampleRate;
}

void LevelMeter::Add(const float* interleaved, size_t frames) {
  while (frames > 0) {
    const size_t take = std::min(frames, mWindow - mFill);
    std::copy_n(interleaved, take * mChannels,
                mPending.begin() + static_cast<long>(mFill * mChannels));
    mFill += take;
    interleaved += take * mChannels;
    frames -= take;
    if (mFill == mWindow) {
      CloseWindow();
    }
  }
}

void LevelMeter::CloseWindow() {
  double sum = 0.0;
  for (size_t c = 0; c < mChannels; ++c) {
    for (size_t i = 0; i < mFill; ++i) {
      const float x = mPending[i * mChannels + c];
      sum += static_cast<double>(x) * x;
    }
  }
  const double mean = sum / static_cast<double>(mFill * mChannels);
  mCurve.db.push_back(mean > 0 ? 10.0 * std::log10(mean) : -HUGE_VAL);
  mFill = 0;
}

Curve LevelMeter::Finish() {
  if (mFill > 0) {
    CloseWindow();
  }
  return std::move(mCurve);
}

// ---- PNG output through a temporary file ----

namespace {
cairo_status_t WriteToFd(void* closure, const unsigned char* data, unsigned int length) {
  const int fd = *static_cast<int*>(closure);
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

void WriteSurface(const std::string& path, cairo_surface_t* surface) {
  TemporaryFile file(path);
  int fd = file.Fd();
  if (cairo_surface_write_to_png_stream(surface, &WriteToFd, &fd) != CAIRO_STATUS_SUCCESS) {
    throw CliError{"cannot write " + path + ": " + std::strerror(errno)};
  }
  file.Commit();
}

struct Frame {
  double left, top, width, height;
  double minDb, maxDb, seconds;
  double X(double t) const { return left + width * std::clamp(t / seconds, 0.0, 1.0); }
  double Y(double db) const {
    return top + height * (1.0 - std::clamp((db - minDb) / (maxDb - minDb), 0.0, 1.0));
  }
};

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
    const double t = (i + 0.5) * curve.windowSeconds;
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
} // namespace

void WritePlot(const std::string& path, const PlotData& data) {
  const int width = 1200, height = 700;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  const double seconds = std::max({1e-3, data.input.db.size() * data.input.windowSeconds,
                                   data.output.db.size() * data.output.windowSeconds});
  // Top: levels in dBFS; bottom: the applied gain in dB.
  Frame levels{80, 50, width - 110.0, 380, -72, 0, seconds};
  double gainLo = -6, gainHi = 6;
  for (const GainPoint& p : data.gain) {
    gainLo = std::min(gainLo, std::floor(p.gainDb / 6.0) * 6.0);
    gainHi = std::max(gainHi, std::ceil(p.gainDb / 6.0) * 6.0);
  }
  Frame gain{80, 490, width - 110.0, 160, gainLo, gainHi, seconds};

  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  Text(cr, width / 2.0, 28, data.title, 0.5, 16);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

  // Grids, ticks and axis labels.
  const double step = seconds > 120  ? 30
                      : seconds > 40 ? 10
                      : seconds > 10 ? 2
                      : seconds > 2  ? 0.5
                                     : 0.1;
  for (const Frame* f : {&levels, &gain}) {
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    for (double t = 0; t <= seconds + 1e-9; t += step) {
      cairo_move_to(cr, f->X(t), f->top);
      cairo_line_to(cr, f->X(t), f->top + f->height);
    }
    const double dbStep = f == &levels ? 12 : (gainHi - gainLo > 24 ? 6 : 3);
    for (double db = f->minDb; db <= f->maxDb + 1e-9; db += dbStep) {
      cairo_move_to(cr, f->left, f->Y(db));
      cairo_line_to(cr, f->left + f->width, f->Y(db));
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    for (double db = f->minDb; db <= f->maxDb + 1e-9; db += dbStep) {
      char label[32];
      std::snprintf(label, sizeof label, "%g", db);
      Text(cr, f->left - 8, f->Y(db) + 4, label, 1.0, 11);
    }
    for (double t = 0; t <= seconds + 1e-9; t += step) {
      char label[32];
      std::snprintf(label, sizeof label, "%g", t);
      Text(cr, f->X(t), f->top + f->height + 16, label, 0.5, 11);
    }
    cairo_rectangle(cr, f->left, f->top, f->width, f->height);
    cairo_stroke(cr);
  }
  cairo_save(cr);
  cairo_translate(cr, 22, levels.top + levels.height / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0, "level (dBFS, 50 ms RMS)", 0.5, 12);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, 22, gain.top + gain.height / 2);
  cairo_rotate(cr, -M_PI / 2);
  Text(cr, 0, 0, "applied gain (dB)", 0.5, 12);
  cairo_restore(cr);
  Text(cr, levels.left + levels.width / 2, height - 8, "time (s)", 0.5, 12);

  DrawCurve(cr, levels, data.input, 0.55, 0.55, 0.55);
  DrawCurve(cr, levels, data.output, 0.05, 0.35, 0.75);
  if (data.haveTarget) {
    cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
    const double dashes[] = {6, 4};
    cairo_set_dash(cr, dashes, 2, 0);
    cairo_move_to(cr, levels.left, levels.Y(data.targetDb));
    cairo_line_to(cr, levels.left + levels.width, levels.Y(data.targetDb));
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    char label[64];
    std::snprintf(label, sizeof label, "target %.1f dB", data.targetDb);
    Text(cr, levels.left + levels.width - 4, levels.Y(data.targetDb) - 5, label, 1.0, 11);
  }
  // Gain: zero line, then the curve.
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
  cairo_move_to(cr, gain.left, gain.Y(0));
  cairo_line_to(cr, gain.left + gain.width, gain.Y(0));
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.1, 0.55, 0.2);
  cairo_set_line_width(cr, 1.5);
  for (size_t i = 0; i < data.gain.size(); ++i) {
    const double x = gain.X(data.gain[i].seconds);
    const double y = gain.Y(data.gain[i].gainDb);
    // A gap (a pause with no values) breaks the line instead of bridging it.
    const bool gap = i == 0 || data.gain[i].seconds - data.gain[i - 1].seconds > 0.25;
    gap ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
  }
  cairo_stroke(cr);

  // Legend.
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
    x += 130;
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  Text(cr, gain.left + 10, gain.top + 16, data.gainLabel, 0.0, 11);

  cairo_destroy(cr);
  try {
    WriteSurface(path, surface);
  } catch (...) {
    cairo_surface_destroy(surface);
    throw;
  }
  cairo_surface_destroy(surface);
}

void WriteFramePng(const std::string& path, const uint32_t* pixels, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(pixels + static_cast<size_t>(y) * width);
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = bytes + 4 * x; // A, R, G, B
      row[x] = (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    }
  }
  cairo_surface_mark_dirty(surface);
  try {
    WriteSurface(path, surface);
  } catch (...) {
    cairo_surface_destroy(surface);
    throw;
  }
  cairo_surface_destroy(surface);
}

} // namespace velomark
