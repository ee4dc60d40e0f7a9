/*
 * Turns lines of seconds and decibels into a gain curve, writes such a curve back as text, and
 * gives the gain at a time between its points. ReadAutomation takes the file byte by byte, so its
 * size limits apply before a line is stored whole, and passes both halves of each line to
 * ParseNumber. The points it returns are never empty and their times never decrease; GainAt's
 * binary search relies on that order and does not check it.
 */
#include "tools/velomark/automation.h"

#include "tools/velomark/plugin.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace velomark {

namespace {
// The number must fill the whole trimmed text: "3 dB" fails because strtod stops at the space, and
// "inf" or "nan" fails the finite test. *value may be overwritten even when this returns false.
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

// Past these a file is no gain automation (a stream with no end, /dev/zero): refuse it
// rather than read on into all the memory there is.
constexpr size_t kMaxAutomationBytes = 64u << 20;
constexpr size_t kMaxLineBytes = 4096;

std::vector<GainPoint> ReadAutomation(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw CliError{"cannot read automation " + path + ": " + std::strerror(errno)};
  }
  std::vector<GainPoint> points;
  std::string line;
  int number = 0;
  size_t total = 0;
  // An empty line still returns true, so it does not end the loop; at the end of the file, a last
  // line without a newline still counts.
  auto nextLine = [&] {
    line.clear();
    for (int c; (c = in.get()) != EOF;) {
      if (++total > kMaxAutomationBytes) {
        throw CliError{"automation " + path + " is larger than 64 MiB"};
      }
      if (c == '\n') {
        return true;
      }
      if (line.size() == kMaxLineBytes) {
        throw CliError{"automation " + path + " line " + std::to_string(number + 1) +
                       " is longer than 4096 bytes"};
      }
      line += static_cast<char>(c);
    }
    return !line.empty();
  };
  while (nextLine()) {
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
    // Equal times pass, which lets a curve hold a step.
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
  // The early returns leave a time strictly inside the curve, so next is neither begin nor end. At
  // an inner step the last point of that time wins.
  const auto next = std::upper_bound(points.begin(), points.end(), seconds,
                                     [](double s, const GainPoint& p) { return s < p.seconds; });
  const GainPoint& b = *next;
  const GainPoint& a = *(next - 1);
  if (b.seconds <= a.seconds) {
    return b.gainDb;
  }
  // Between (1 s, 0 dB) and (3 s, -6 dB), 2 s gives 0 + -6 * 1 / 2 = -3 dB.
  return a.gainDb + (b.gainDb - a.gainDb) * (seconds - a.seconds) / (b.seconds - a.seconds);
}

} // namespace velomark
