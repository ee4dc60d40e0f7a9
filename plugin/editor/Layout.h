// The editor's layout, written once: the window, every image (resource ID, file, frames and
// frame size) and where each control sits. The editor builds its controls from it, the
// artwork generator draws the images to its sizes and composes its preview from it, and the
// velomark command points at controls by it. Plain constants only, so that a program that
// reaches the plug-in through its bundle may include it without linking the editor.
#pragma once

#include "plugin/params/Parameters.h"

namespace layout {

inline constexpr int kWidth = 626;
inline constexpr int kHeight = 504;

// ---- images ---------------------------------------------------------------------------------
// Every control that shows an image takes one frame's size as its rectangle, so these sizes
// are part of the layout. Strips stack their frames top to bottom.

// Where the editor's images live, relative to the bundle's resources and to the source tree.
inline constexpr const char* kImageFolder = "resources/img/";

struct Image {
  int id; // the bitmap cache's key
  const char* file;
  int frames;
  int frameWidth;
  int frameHeight;
};

inline constexpr Image kBackground{101, "background.png", 1, 626, 504};
inline constexpr Image kKnobBlack{103, "knob_black_new.png", 101, 64, 80};
inline constexpr Image kKnobGrey{104, "knob_grey_new.png", 101, 64, 80};
inline constexpr Image kKnobRed{105, "knob_red_new.png", 101, 64, 80};
inline constexpr Image kKnobWhite{106, "knob_white_new.png", 101, 64, 80};
inline constexpr Image kLink{107, "link.png", 2, 22, 22};
inline constexpr Image kButton{108, "button.png", 2, 40, 20};
inline constexpr Image kFader{109, "fader.png", 1, 64, 30};
inline constexpr Image kFilterModes{110, "filter_modes.png", 10, 116, 18};
inline constexpr Image kRiderOnOff{111, "rideronoff.png", 2, 24, 24};
inline constexpr Image kLedClip{112, "led_clip.png", 101, 14, 14};
inline constexpr Image kLedIdle{113, "led_idle.png", 101, 14, 14};
inline constexpr Image kLedRide{114, "led_ride.png", 101, 14, 14};
inline constexpr Image kInOut{115, "io.png", 2, 32, 16};
inline constexpr Image kNeedle{116, "needle.png", 101, 176, 112};
inline constexpr Image kNeedleHold{117, "needle_hold.png", 101, 176, 112};
inline constexpr Image kGlassLeft{118, "meter_top_glass_L.png", 1, 182, 118};
inline constexpr Image kGlassRight{119, "meter_top_glass_R.png", 1, 182, 118};
inline constexpr Image kGlassInactive{120, "meter_top_glass_inactive.png", 1, 182, 118};
inline constexpr Image kPresetsButton{121, "button_presets.png", 2, 26, 26};
inline constexpr Image kPreviousButton{122, "button_previous.png", 2, 23, 26};
inline constexpr Image kNextButton{123, "button_next.png", 2, 23, 26};
inline constexpr Image kAutomation{124, "automationonoff.png", 3, 76, 20};
inline constexpr Image kGreyLedButton{125, "button_grey_led.png", 2, 40, 20};
inline constexpr Image kNeedleLevel{126, "needle_level.png", 101, 176, 112};
inline constexpr Image kSideChain{127, "sidechain.png", 3, 72, 20};

inline constexpr const Image* kImages[] = {
    &kBackground,    &kKnobBlack,     &kKnobGrey,       &kKnobRed,    &kKnobWhite,  &kLink,
    &kButton,        &kFader,         &kFilterModes,    &kRiderOnOff, &kLedClip,    &kLedIdle,
    &kLedRide,       &kInOut,         &kNeedle,         &kNeedleHold, &kGlassLeft,  &kGlassRight,
    &kGlassInactive, &kPresetsButton, &kPreviousButton, &kNextButton, &kAutomation, &kGreyLedButton,
    &kNeedleLevel,   &kSideChain,
};

// ---- placements -----------------------------------------------------------------------------

struct Point {
  int x, y;
};

struct Rect {
  int L, T, R, B;

  constexpr Point Centre() const { return {(L + R) / 2, (T + B) / 2}; }
};

// A control that shows an image, by its top-left corner, and the parameter it sets (-1 for
// none). A fader's rectangle is its track's length, not its handle's frame.
struct Placement {
  int x, y;
  const Image* image;
  int param = -1;
  int trackLength = 0; // faders only

  constexpr Rect Frame() const { return {x, y, x + image->frameWidth, y + image->frameHeight}; }
  // A point well inside the control: the frame's centre, a fader's track's middle.
  constexpr Point Inside() const {
    return {x + image->frameWidth / 2, y + (trackLength ? trackLength : image->frameHeight) / 2};
  }
};

// In the editor's drawing order.
inline constexpr Placement kOutGainKnob{562, 0, &kKnobBlack, OutGain}; // never shown
inline constexpr Rect kHelpArea{16, 8, 168, 40};

inline constexpr Placement kPresetsMenuButton{198, 14, &kPresetsButton};
inline constexpr Placement kPreviousPreset{410, 14, &kPreviousButton};
inline constexpr Placement kNextPreset{438, 14, &kNextButton};
inline constexpr Rect kPresetBar{198, 14, 461, 40};
inline constexpr Rect kPresetName{226, 17, 405, 33};

inline constexpr Placement kPower{395, 178, &kRiderOnOff, Power};
inline constexpr Placement kGainAutomationMode{466, 17, &kAutomation, GainAutomationMode};
inline constexpr Placement kSideChainMode{35, 40, &kSideChain, SideChainMode};
inline constexpr Placement kLinkAttackRelease{195, 254, &kLink, LinkAttackRelease};
inline constexpr Placement kAttack{128, 255, &kKnobBlack, Attack};
inline constexpr Placement kRelease{220, 255, &kKnobBlack, Release};
inline constexpr Placement kAutoRelease{293, 255, &kButton, AutoRelease};
inline constexpr Placement kTargetLevel{26, 88, &kFader, TargetLevel, 376};
inline constexpr Placement kOutputGain{530, 88, &kFader, OutputGain, 376};
inline constexpr Placement kNoiseLevel{343, 381, &kKnobWhite, NoiseLevel};
inline constexpr Placement kLinkMinMax{410, 254, &kLink, LinkMinMax};
inline constexpr Placement kMinGain{343, 255, &kKnobRed, MinGain};
inline constexpr Placement kMaxGain{435, 255, &kKnobRed, MaxGain};
inline constexpr Placement kIdleGain{435, 381, &kKnobWhite, IdleGain};
inline constexpr Placement kPreDelay{293, 409, &kButton, PreDelay};
inline constexpr Placement kPreFilterMode{174, 346, &kFilterModes, PreFilterMode};
inline constexpr Placement kLowCut{128, 381, &kKnobGrey, LowCut};
inline constexpr Placement kHighCut{220, 381, &kKnobGrey, HighCut};
inline constexpr Placement kFilterFocus{293, 364, &kGreyLedButton, FilterFocus};

// The left meter: level against target. The mode indicator is also the "VUMeter Mode" button.
inline constexpr Placement kVuMode{258, 148, &kInOut, VUMeterMode};
inline constexpr Rect kTargetLevelText{118, 152, 158, 164};
inline constexpr Placement kVuLevelNeedle{118, 57, &kNeedleLevel};
inline constexpr Placement kVuHoldNeedle{118, 57, &kNeedleHold};
inline constexpr Placement kVuNeedle{118, 57, &kNeedle};
inline constexpr Placement kLeftGlass{115, 54, &kGlassLeft};
inline constexpr Placement kClipLed{202, 182, &kLedClip};

// The right meter: applied gain.
inline constexpr Placement kGainNeedle{318, 57, &kNeedle};
inline constexpr Rect kGainScaleLowText{310, 152, 350, 164};
inline constexpr Rect kGainScaleHighText{454, 152, 494, 164};
inline constexpr Placement kRightGlass{315, 54, &kGlassRight};
inline constexpr Placement kRightGlassInactive{315, 54, &kGlassInactive};
inline constexpr Placement kIdleLed{351, 182, &kLedIdle};
inline constexpr Placement kRideLed{453, 182, &kLedRide};

// Every control a user sets a parameter with (the hidden "Out:Gain" knob is none of them).
inline constexpr const Placement* kParameterControls[] = {
    &kPower,         &kGainAutomationMode,
    &kSideChainMode, &kLinkAttackRelease,
    &kAttack,        &kRelease,
    &kAutoRelease,   &kTargetLevel,
    &kOutputGain,    &kNoiseLevel,
    &kLinkMinMax,    &kMinGain,
    &kMaxGain,       &kIdleGain,
    &kPreDelay,      &kPreFilterMode,
    &kLowCut,        &kHighCut,
    &kFilterFocus,   &kVuMode,
};

} // namespace layout
