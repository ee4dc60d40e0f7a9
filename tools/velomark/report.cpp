/*
 * Turns a filled Report into text for a person and JSON for a program. FormatReport and
 * FormatReportJson walk the same struct, share no state and return whole strings, so writing them
 * out is left to the caller. File names, the preset and warnings pass through Printable in the
 * text and JsonString in the JSON, because each format has its own characters to escape. Loudness
 * that is not finite shows as "-inf" in the text and as null in the JSON.
 */
#include "tools/velomark/report.h"

#include "tools/velomark/fitreport.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace velomark {

namespace {
// Rounds to one decimal and adds the unit: -23.04 with "LUFS" gives "-23.0 LUFS". The finite test
// comes first because printf would spell an infinity or NaN its own way.
std::string Db(double value, const char* unit) {
  if (!std::isfinite(value)) {
    return std::string("-inf ") + unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  return text;
}

std::string JsonNumber(double value, int decimals = 3) {
  // JSON has no literal for infinity or NaN; a bare "inf" would make the whole report unparsable.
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
  // C0 and C1 could only begin overlong forms of ASCII, and F5 upwards would pass U+10FFFF, so
  // those leads match no branch; nor do stray continuation bytes (80 to BF).
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // 90 is the lowest second byte that reaches U+10000; below it the character would fit in three
    // bytes.
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The length test must come first: it keeps byte(i + 1) and the loop below inside the text when
  // a character is cut off at its end.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) {
    return 0;
  }
  // Only the second byte has a narrowed range; later ones take any continuation byte. E2 82 AC
  // passes with length 3, while ED A0 80 has already failed above, as A0 exceeds 9F.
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

// Works byte by byte. Bytes from 80 up pass unchanged unless they form a C1 control, so accented
// names stay legible.
std::string Printable(const std::string& text) {
  std::string out;
  char escape[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\n' || c == '\t' || c == '\r') {
      out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) { // C1 controls in UTF-8
      std::snprintf(escape, sizeof escape, "\\u%04x", next);
      out += escape;
      // Skips the second byte, which the next turn would otherwise copy out raw after its escape.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string FormatReport(const Report& r) {
  std::ostringstream out;
  // Holds the short formatted lines only. Names, warnings and source texts can be any length, so
  // they go straight to the stream; snprintf would cut them at 255 characters.
  char line[256];
  out << Printable(r.input) << " -> " << Printable(r.output) << "\n";
  std::snprintf(line, sizeof line, "  %.2f s, %d channel%s, %.0f Hz, gain automation %s\n",
                r.seconds, r.channels, r.channels == 1 ? "" : "s", r.sampleRate,
                r.automationMode.c_str());
  out << line;
  // Printed only when OUT is something other than a WAV at IN's rate: an MP3 gets the line, and so
  // does a WAV at 48000 Hz from 44100.
  if (!r.outputFormat.empty() && (r.outputFormat != "WAV" || r.outputRate != r.sampleRate)) {
    std::snprintf(line, sizeof line, "  delivered as   %s, %.0f Hz\n", r.outputFormat.c_str(),
                  r.outputRate);
    out << line;
  }
  if (!r.defaults.empty()) {
    out << "  settings from  " << Printable(r.defaults) << "\n";
  }
  if (!r.preset.empty()) {
    out << "  preset         " << Printable(r.preset) << "\n";
  }
  for (const std::string& warning : r.warnings) {
    out << "  warning: " << Printable(warning) << "\n";
  }
  if (r.nonFiniteSamples > 0) {
    out << "  the input holds " << r.nonFiniteSamples
        << " samples that are not numbers (NaN or infinite); measured as silence, as the "
           "rider takes them\n";
  }
  if (r.fit) {
    out << FormatFit(*r.fit, r.fitOverridden);
  }
  if (r.plan) {
    out << FormatRidePlan(*r.plan);
  }
  out << "  loudness in    " << Db(r.in.integrated, "LUFS") << " integrated, LRA "
      << Db(r.in.range, "LU") << "\n";
  out << "  loudness out   " << Db(r.out.integrated, "LUFS") << " integrated, LRA "
      << Db(r.out.range, "LU") << "\n";
  if (r.normalized) {
    out << FormatNormalize(*r.normalized);
  }
  // gainSource is printed either way: it says where the values came from, or stands beside "not
  // known" when there are none. Activity below follows the same pattern.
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
  // 512 samples at 48000 Hz print as 10.67 ms. The rate test avoids a division by zero in a Report
  // that was never given a rate.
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
  out << "  \"output_format\": " << JsonString(r.outputFormat) << ",\n";
  out << "  \"output_sample_rate\": " << JsonNumber(r.outputRate, 0) << ",\n";
  // null goes out without quotes, so a reader can tell "no preset" from a preset's name.
  out << "  \"preset\": " << (r.preset.empty() ? "null" : JsonString(r.preset)) << ",\n";
  out << "  \"channels\": " << r.channels << ",\n";
  out << "  \"seconds\": " << JsonNumber(r.seconds, 6) << ",\n";
  out << "  \"gain_automation_mode\": " << JsonString(r.automationMode) << ",\n";
  out << "  \"default_preset_file\": "
      << (r.defaultFile.empty() ? "null" : JsonString(r.defaultFile)) << ",\n";
  out << "  \"settings_from\": " << JsonString(r.defaults) << ",\n";
  out << "  \"warnings\": [";
  // The separator goes before every item but the first, so an empty list gives [] and no comma
  // trails.
  for (size_t i = 0; i < r.warnings.size(); ++i) {
    out << (i ? ", " : "") << JsonString(r.warnings[i]);
  }
  out << "],\n";
  out << "  \"non_finite_input_samples\": " << r.nonFiniteSamples << ",\n";
  out << "  \"clipped_output_samples\": " << r.clippedSamples << ",\n";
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
  // These three keys are left out when unset, rather than written as null. The helpers' text goes
  // in unquoted, so each must return a complete JSON value.
  if (r.fit) {
    out << "  \"auto\": " << FitJson(*r.fit, r.fitOverridden) << ",\n";
  }
  if (r.plan) {
    out << "  \"ride_plan\": " << RidePlanJson(*r.plan) << ",\n";
  }
  if (r.normalized) {
    out << "  \"loudness_stage\": " << NormalizeJson(*r.normalized) << ",\n";
  }
  out << "  \"latency_samples\": " << r.latency << ",\n";
  out << "  \"latency_compensated\": " << (r.latencyCompensated ? "true" : "false") << ",\n";
  out << "  \"wall_seconds\": " << JsonNumber(r.wallSeconds, 4) << ",\n";
  // The last key, and the only one without a comma. Keep an unconditional key here: the optional
  // ones above each end in a comma.
  out << "  \"speed_x_realtime\": " << JsonNumber(r.Speed(), 2) << "\n";
  out << "}\n";
  return out.str();
}

} // namespace velomark
