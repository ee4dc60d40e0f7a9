/*
 * Builds the plug-in's editor window: it loads each bitmap, creates the controls at fixed pixel
 * positions and attaches them to the graphics object. The resource table feeds Load, and the style
 * helpers supply the text formats the controls share. Attach order is also drawing order, so
 * needles come before the glass that covers them and overlapping controls must keep their
 * sequence. The index AttachControl returns is stored in EditorControlIndices for controls that
 * are addressed later, and it stays right only while nothing is inserted or removed below it.
 */
#include "editor/EditorLayout.h"

#include "controls/IFaderControl.h"
#include "controls/IInvisibleButtonControl.h"
#include "controls/IKnobControls.h"
#include "controls/IMyHelpMenuExt.h"
#include "controls/IMyPopupMenu.h"
#include "core/params/Parameters.h"
#include "framework/IPlugBase.h"
#include "graphics/IControl.h"
#include "graphics/IGraphics.h"
#include "presets/IExtPresetMenuNew.h"

namespace {

// Bitmap resources: the ID is the cache key, the file's base name locates the image.
struct BitmapResource {
  // Must be unique in the table: two images under one ID would share a cache entry, and the second
  // would show the first one's picture.
  int id;
  const char* file;
  // Number of equal frames in the image. A bitmap control picks one from its 0..1 value, so 101
  // frames give one per percent and 0.5 shows the 51st. A count that differs from the image would
  // cut the frames in the wrong places.
  int frames;
};

constexpr BitmapResource kBackground{101, "resources/img/background.png", 1};
constexpr BitmapResource kKnobBlack{103, "resources/img/knob_black_new.png", 101};
constexpr BitmapResource kKnobGrey{104, "resources/img/knob_grey_new.png", 101};
constexpr BitmapResource kKnobRed{105, "resources/img/knob_red_new.png", 101};
constexpr BitmapResource kKnobWhite{106, "resources/img/knob_white_new.png", 101};
constexpr BitmapResource kLink{107, "resources/img/link.png", 2};
constexpr BitmapResource kButton{108, "resources/img/button.png", 2};
constexpr BitmapResource kFader{109, "resources/img/fader.png", 1};
// Ten frames for the mode indices 0 to 9, including the unused 7 to 9.
constexpr BitmapResource kFilterModes{110, "resources/img/filter_modes.png", 10};
constexpr BitmapResource kRiderOnOff{111, "resources/img/rideronoff.png", 2};
constexpr BitmapResource kLedClip{112, "resources/img/led_clip.png", 101};
constexpr BitmapResource kLedIdle{113, "resources/img/led_idle.png", 101};
constexpr BitmapResource kLedRide{114, "resources/img/led_ride.png", 101};
constexpr BitmapResource kInOut{115, "resources/img/io.png", 2};
constexpr BitmapResource kNeedle{116, "resources/img/needle.png", 101};
constexpr BitmapResource kNeedleHold{117, "resources/img/needle_hold.png", 101};
constexpr BitmapResource kGlassLeft{118, "resources/img/meter_top_glass_L.png", 1};
constexpr BitmapResource kGlassRight{119, "resources/img/meter_top_glass_R.png", 1};
constexpr BitmapResource kGlassInactive{120, "resources/img/meter_top_glass_inactive.png", 1};
constexpr BitmapResource kPresetsButton{121, "resources/img/button_presets.png", 2};
constexpr BitmapResource kPreviousButton{122, "resources/img/button_previous.png", 2};
constexpr BitmapResource kNextButton{123, "resources/img/button_next.png", 2};
// One frame each for Off, Write and Read.
constexpr BitmapResource kAutomation{124, "resources/img/automationonoff.png", 3};
constexpr BitmapResource kGreyLedButton{125, "resources/img/button_grey_led.png", 2};
constexpr BitmapResource kNeedleLevel{126, "resources/img/needle_level.png", 101};
// One frame each for Off, Follow and Fix.
constexpr BitmapResource kSideChain{127, "resources/img/sidechain.png", 3};

IBitmap Load(IGraphics* g, const BitmapResource& r) {
  return g->LoadIBitmap(r.id, r.file, r.frames);
}

// Components are alpha, red, green, blue: this is opaque green, while the value background's alpha
// of 191 lets about a quarter of the panel through.
const IColor kPanelColor(255, 0, 255, 0);
const IColor kValueTextBackground(191, 36, 36, 36);
const IColor kControlTextColor(255, 129, 129, 129);
const IColor kMeterLabelColor(255, 153, 153, 153);

// The style helpers pass the address of a file-level colour, which stays valid after they return.
IText ControlTextStyle() {
  return IText(14, &kControlTextColor, "Verdana", kStyleBold, kAlignCenter, 0, kQualityClearType,
               nullptr, nullptr, kVAlignMiddle);
}
IText PresetTextStyle() {
  return IText(16, &kControlTextColor, "Verdana", kStyleNormal, kAlignCenter, 0, kQualityClearType,
               nullptr, nullptr, kVAlignTop);
}
IText MeterLabelStyle() {
  return IText(12, &kMeterLabelColor, "Verdana", kStyleBold, kAlignFar, 0, kQualityClearType,
               nullptr, nullptr, kVAlignTop);
}

} // namespace

// With a null g the result is just the relative bundle path. Nothing is inserted between the two
// parts, so the plug-in path has to end with a separator.
WDL_String EditorResourceFolder(IGraphics* g) {
  WDL_String folder;
  if (g)
    g->PluginPath(&folder);
  folder.Append("Velomark.aaxplugin/Contents/Resources");
  return folder;
}

// Expects non-null g and indices, as neither is checked. The graphics object takes ownership of
// the controls created here, so they must not be deleted elsewhere. Call it once per graphics
// object, since a second call would attach a second set.
void BuildVelomarkEditor(IGraphics* g, IPlugBase* plug, const EditorSettings& settings,
                         EditorControlIndices* indices) {
  EditorControlIndices& idx = *indices;
  IText controlText = ControlTextStyle();
  IText presetText = PresetTextStyle();
  IText meterLabel = MeterLabelStyle();
  IColor valueBackground = kValueTextBackground;

  g->HandleMouseOver(true);
  // The panel goes to the bottom of the control stack, so it is attached before any index is
  // recorded.
  g->AttachPanelBackground(&kPanelColor);

  IBitmap background = Load(g, kBackground);
  idx.background = g->AttachControl(new IBitmapControl(plug, 0, 0, &background, kBlendNone));

  // The automation target: never shown, but it follows parameter 0 like any control.
  IBitmap knobBlack = Load(g, kKnobBlack);
  idx.outGain =
      g->AttachControl(new IKnobMultiControl(plug, 562, 0, OutGain, &knobBlack, kVertical, 4.0));
  // HideControl takes a parameter index, not the control index just stored in idx.outGain.
  g->HideControl(OutGain, true);

  const HelpDocAddresses docs = DefaultHelpDocAddresses(settings.resourceFolder);
  g->AttachControl(
      new IMyHelpMenuExt(plug, IRECT(16, 8, 168, 40), docs.mManual.Get(), docs.mChangelog.Get()));

  IBitmap presetsButton = Load(g, kPresetsButton);
  IBitmap previousButton = Load(g, kPreviousButton);
  IBitmap nextButton = Load(g, kNextButton);
  idx.presetMenu = g->AttachControl(new IExtPresetMenuNew(
      plug, 198, 14, &presetsButton, 410, IRECTResize(198, 14, 263, 26, 3), IRECT(226, 17, 405, 33),
      presetText, 14, &previousButton, 438, 14, &nextButton, kSaveAsDefaultIdx,
      settings.presetFolder, "tps", 20, settings.factoryDefault, 0));

  IBitmap riderOnOff = Load(g, kRiderOnOff);
  idx.power = g->AttachControl(new ISwitchControl(plug, 395, 178, Power, &riderOnOff));

  IBitmap automation = Load(g, kAutomation);
  g->AttachControl(new IMyPopupMenu(plug, 466, 17, GainAutomationMode, &automation));
  IBitmap sideChain = Load(g, kSideChain);
  g->AttachControl(new IMyPopupMenu(plug, 35, 40, SideChainMode, &sideChain));

  IBitmap link = Load(g, kLink);
  // The link switch sits 67 pixels right of its first knob, and the second knob 92 pixels right of
  // the first: 128, 195, 220 here and 343, 410, 435 for the minimum and maximum gain.
  idx.linkAttackRelease =
      g->AttachControl(new ISwitchControl(plug, 195, 254, LinkAttackRelease, &link));

  // Returns the control index so the caller can store it. It captures by reference, so it must not
  // outlive this function's locals.
  auto knob = [&](int x, int y, int param, IBitmap* bitmap) {
    return g->AttachControl(new IKnobMultiControlText_New(plug, x, y, param, bitmap, &controlText,
                                                          &valueBackground, true, kVertical, 4.0));
  };
  // Keeps the noise, minimum, maximum and idle knobs identical in behaviour; only position,
  // parameter and bitmap vary.
  auto steppedKnob = [&](int x, int y, int param, IBitmap* bitmap) {
    return g->AttachControl(new IKnobMultiControlText_Stepped(plug, x, y, param, bitmap,
                                                              &controlText, &valueBackground, true,
                                                              kVertical, -1, 4.0, 1.0, 0.1, 3.0));
  };

  idx.attack = knob(128, 255, Attack, &knobBlack);
  idx.release = knob(220, 255, Release, &knobBlack);

  IBitmap button = Load(g, kButton);
  idx.autoRelease = g->AttachControl(new ISwitchControl(plug, 293, 255, AutoRelease, &button));

  IBitmap fader = Load(g, kFader);
  // The faders' indices are not kept, unlike those of the knobs.
  g->AttachControl(
      new IFaderControlText(plug, 26, 88, 376, TargetLevel, &fader, &controlText, valueBackground));
  g->AttachControl(
      new IFaderControlText(plug, 530, 88, 376, OutputGain, &fader, &controlText, valueBackground));

  IBitmap knobWhite = Load(g, kKnobWhite);
  IBitmap knobRed = Load(g, kKnobRed);
  idx.noiseLevel = steppedKnob(343, 381, NoiseLevel, &knobWhite);
  idx.linkMinMax = g->AttachControl(new ISwitchControl(plug, 410, 254, LinkMinMax, &link));
  idx.minGain = steppedKnob(343, 255, MinGain, &knobRed);
  idx.maxGain = steppedKnob(435, 255, MaxGain, &knobRed);
  idx.idleGain = steppedKnob(435, 381, IdleGain, &knobWhite);
  // Shares the two-frame button image with the auto release switch.
  idx.preDelay = g->AttachControl(new ISwitchControl(plug, 293, 409, PreDelay, &button));

  IBitmap filterModes = Load(g, kFilterModes);
  g->AttachControl(new IMyPopupMenu(plug, 174, 346, PreFilterMode, &filterModes));

  IBitmap knobGrey = Load(g, kKnobGrey);
  idx.lowCut = knob(128, 381, LowCut, &knobGrey);
  idx.highCut = knob(220, 381, HighCut, &knobGrey);

  IBitmap greyLedButton = Load(g, kGreyLedButton);
  idx.filterFocus =
      g->AttachControl(new ISwitchControl(plug, 293, 364, FilterFocus, &greyLedButton));

  // ---- left meter: level against target ----
  IBitmap inOut = Load(g, kInOut);
  // This indicator is bound to no parameter, so its first value comes from the settings, before it
  // is attached. With two frames, 0 shows the first and 1 the second. Later changes have to be
  // sent through idx.vuModeIndicator.
  auto* vuMode = new IBitmapControl(plug, 258, 148, &inOut, kBlendNone);
  vuMode->SetValueFromPlug(settings.vuMeterMode);
  idx.vuModeIndicator = g->AttachControl(vuMode);

  // The text is only a starting value; the stored index lets it follow the target later.
  idx.targetLevelText =
      g->AttachControl(new ITextControl(plug, IRECT(118, 152, 158, 164), &meterLabel, "-18.0"));

  IBitmap needleLevel = Load(g, kNeedleLevel);
  IBitmap needleHold = Load(g, kNeedleHold);
  IBitmap needle = Load(g, kNeedle);
  // Three needles share one position and are told apart by drawing order: level at the bottom,
  // hold above it, the main needle on top.
  idx.vuLevelNeedle = g->AttachControl(new IBitmapControl(plug, 118, 57, &needleLevel));
  idx.vuHoldNeedle = g->AttachControl(new IBitmapControl(plug, 118, 57, &needleHold));
  idx.vuNeedle = g->AttachControl(new IBitmapControl(plug, 118, 57, &needle));

  IBitmap glassLeft = Load(g, kGlassLeft);
  // Attached after the needles and the target text so that it is drawn over them.
  idx.leftGlass = g->AttachControl(new IBitmapControl(plug, 115, 54, &glassLeft));

  // Clicking the mode indicator switches "VUMeter Mode".
  const IRECT inOutArea(258, 148, 258 + inOut.FrameWidth(), 148 + inOut.FrameHeight());
  // Attached after the indicator and the glass, so it lies on top and receives the click. It
  // changes the parameter and draws nothing itself.
  auto* vuModeButton = new IInvisibleButtonControl(plug, inOutArea, VUMeterMode);
  // Keeps a right click from opening the value entry prompt.
  vuModeButton->DisablePrompt(true);
  g->AttachControl(vuModeButton);

  IBitmap ledClip = Load(g, kLedClip);
  idx.clipLed = g->AttachControl(new IBitmapControl(plug, 202, 182, &ledClip));

  // ---- right meter: applied gain ----
  idx.gainNeedle = g->AttachControl(new IBitmapControl(plug, 318, 57, &needle));
  idx.gainScaleLowText =
      g->AttachControl(new ITextControl(plug, IRECT(310, 152, 350, 164), &meterLabel, "-6.0"));
  idx.gainScaleHighText =
      g->AttachControl(new ITextControl(plug, IRECT(454, 152, 494, 164), &meterLabel, "6.0"));

  IBitmap glassRight = Load(g, kGlassRight);
  IBitmap glassInactive = Load(g, kGlassInactive);
  idx.rightGlass = g->AttachControl(new IBitmapControl(plug, 315, 54, &glassRight));
  // Same place as the active glass but attached later, so it lies over it while shown. Both
  // indices are stored so that either can be switched.
  idx.rightGlassInactive = g->AttachControl(new IBitmapControl(plug, 315, 54, &glassInactive));

  IBitmap ledIdle = Load(g, kLedIdle);
  IBitmap ledRide = Load(g, kLedRide);
  // The lamps come after the glass, so it cannot cover them. Their 101 frames allow gradual
  // brightness instead of plain on and off.
  idx.idleLed = g->AttachControl(new IBitmapControl(plug, 351, 182, &ledIdle));
  idx.rideLed = g->AttachControl(new IBitmapControl(plug, 453, 182, &ledRide));
}
