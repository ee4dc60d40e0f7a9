// The editor's images: the meter face geometry shared by the printed scales and the needle
// strips, and the entry points of the generator. Their sizes and placements are the editor's
// layout (editor/Layout.h).
#pragma once

#include <numbers>
#include <string>

namespace artwork {

// Meter face, in the coordinates of one needle frame. The needle turns about a pivot below
// the face (hidden by the name plate at the bottom); position 0 lies kHalfSweep to the left
// of vertical, position 1 as far to the right.
namespace meter {
inline constexpr double kPivotX = 88.0;
inline constexpr double kPivotY = 150.0;
inline constexpr double kScaleRadius = 104.0; // where the scale's arc line runs
inline constexpr double kNeedleTip = 112.0;   // radius of the VU and hold needles' tips
inline constexpr double kHalfSweep = 38.0 * std::numbers::pi / 180.0;
inline constexpr int kPlateTop = 89; // rows from here down are the plate: needles stop above

// Angle from vertical (radians, clockwise positive) of a needle at position 0..1.
inline double NeedleAngle(double position) {
  return (2.0 * position - 1.0) * kHalfSweep;
}
} // namespace meter

// Draws every image into folder (created if missing). Returns false and fills error when
// a font is missing or a file cannot be written.
bool WriteImages(const std::string& folder, std::string& error);

// Composes the background and every control at its placement into one editor-sized picture.
// With live false the controls show their parameters' defaults and the meters rest; with
// live true the meters show a signal riding near the target.
bool WritePreview(const std::string& path, bool live, std::string& error);

} // namespace artwork
