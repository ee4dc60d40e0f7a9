// The editor's images: their sizes, the meter face geometry shared by the printed scales and
// the needle strips, and the entry points of the generator.
#pragma once

#include <numbers>
#include <string>

namespace artwork {

// Every control that shows a bitmap takes one frame's size as its rectangle, so these sizes
// are part of the editor layout. All strips stack their frames top to bottom.
struct ImageSize {
  const char* file;
  int frames;
  int frameWidth;
  int frameHeight;
};

// clang-format off
inline constexpr ImageSize kImageSizes[] = {
  //  file                              frames  w    h     placed at (x, y)
  {"background.png",                    1,      626, 504}, // (0, 0)
  {"knob_black_new.png",                101,    64,  80},  // (562, 0) hidden, (128, 255), (220, 255)
  {"knob_grey_new.png",                 101,    64,  80},  // (128, 381), (220, 381)
  {"knob_red_new.png",                  101,    64,  80},  // (343, 255), (435, 255)
  {"knob_white_new.png",                101,    64,  80},  // (343, 381), (435, 381)
  {"link.png",                          2,      22,  22},  // (195, 254), (410, 254)
  {"button.png",                        2,      40,  20},  // (293, 255), (293, 409)
  {"fader.png",                         1,      64,  30},  // x 26 and x 530, y 88..475
  {"filter_modes.png",                  10,     116, 18},  // (174, 346)
  {"rideronoff.png",                    2,      24,  24},  // (395, 178)
  {"led_clip.png",                      101,    14,  14},  // (202, 182)
  {"led_idle.png",                      101,    14,  14},  // (351, 182)
  {"led_ride.png",                      101,    14,  14},  // (453, 182)
  {"io.png",                            2,      32,  16},  // (258, 148)
  {"needle.png",                        101,    176, 112}, // (118, 57), (318, 57)
  {"needle_hold.png",                   101,    176, 112}, // (118, 57)
  {"meter_top_glass_L.png",             1,      182, 118}, // (115, 54)
  {"meter_top_glass_R.png",             1,      182, 118}, // (315, 54)
  {"meter_top_glass_inactive.png",      1,      182, 118}, // (315, 54)
  {"button_presets.png",                2,      26,  26},  // (198, 14)
  {"button_previous.png",               2,      23,  26},  // (410, 14)
  {"button_next.png",                   2,      23,  26},  // (438, 14)
  {"automationonoff.png",               3,      76,  20},  // (466, 17)
  {"button_grey_led.png",               2,      40,  20},  // (293, 364)
  {"needle_level.png",                  101,    176, 112}, // (118, 57)
  {"sidechain.png",                     3,      72,  20},  // (35, 40)
};
// clang-format on

inline constexpr int kImageCount = sizeof(kImageSizes) / sizeof(kImageSizes[0]);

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
