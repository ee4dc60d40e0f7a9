/*
 * Builds the plug-in window from the constants in the layout table: it loads the images, creates
 * the controls from back to front and hands them to the graphics object. The order of the
 * AttachControl calls is both the drawing order and the source of the list positions kept in the
 * index struct, so moving a call changes what covers what and shifts the positions after it. Small
 * lambdas carry the plug-in pointer and the shared text styles, so that a call site names little
 * more than a placement and a bitmap.
 */
#include "plugin/editor/EditorLayout.h"

#include "plugin/editor/Layout.h"

#include "controls/IFaderControl.h"
#include "controls/IInvisibleButtonControl.h"
#include "controls/IKnobControls.h"
#include "controls/IMyHelpMenuExt.h"
#include "controls/IMyPopupMenu.h"
#include "framework/IPlugBase.h"
#include "graphics/IControl.h"
#include "graphics/IGraphics.h"
#include "plugin/params/Parameters.h"
#include "presets/IExtPresetMenuNew.h"

namespace {

// The frame count tells the graphics object how to cut the strip: link.png has 2 frames of 22 by
// 22, so its file is 44 pixels high. An image that several controls show is loaded once by the
// builder, which passes the same bitmap to each.
IBitmap Load(IGraphics* g, const layout::Image& image) {
  WDL_String file(layout::kImageFolder);
  file.Append(image.file);
  return g->LoadIBitmap(image.id, file.Get(), image.frames);
}

IRECT ToIRECT(const layout::Rect& r) {
  return IRECT(r.L, r.T, r.R, r.B);
}

// The components are alpha, red, green, blue. This opaque green is covered by the background
// image, which has the full 626 by 504 size of the window.
const IColor kPanelColor(255, 0, 255, 0);
// Alpha 191 of 255 is about 75 percent, so the artwork shows faintly through behind a value.
const IColor kValueTextBackground(191, 36, 36, 36);
const IColor kControlTextColor(255, 129, 129, 129);
const IColor kMeterLabelColor(255, 153, 153, 153);

IText ControlTextStyle() {
  return IText(14, &kControlTextColor, "Verdana", kStyleBold, kAlignCenter, 0, kQualityClearType,
               nullptr, nullptr, kVAlignMiddle);
}
IText PresetTextStyle() {
  return IText(16, &kControlTextColor, "Verdana", kStyleNormal, kAlignCenter, 0, kQualityClearType,
               nullptr, nullptr, kVAlignTop);
}
// Aligned to the far edge, so the last digit stays in place when a reading changes length, as from
// -6.0 to -18.0.
IText MeterLabelStyle() {
  return IText(12, &kMeterLabelColor, "Verdana", kStyleBold, kAlignFar, 0, kQualityClearType,
               nullptr, nullptr, kVAlignTop);
}

} // namespace

// Append adds no separator, so the path from PluginPath has to end with one. With a null g the
// result is the relative bundle path alone.
WDL_String EditorResourceFolder(IGraphics* g) {
  WDL_String folder;
  if (g)
    g->PluginPath(&folder);
  folder.Append("Velomark.aaxplugin/Contents/Resources");
  return folder;
}

// The indices pointer is dereferenced at once and must not be null. Each field is filled as its
// control is attached, so by the return none is left at -1.
void BuildVelomarkEditor(IGraphics* g, IPlugBase* plug, const EditorSettings& settings,
                         EditorControlIndices* indices) {
  using namespace layout;
  EditorControlIndices& idx = *indices;
  IText controlText = ControlTextStyle();
  IText presetText = PresetTextStyle();
  IText meterLabel = MeterLabelStyle();
  IColor valueBackground = kValueTextBackground;

  g->HandleMouseOver(true);
  g->AttachPanelBackground(&kPanelColor);

  IBitmap background = Load(g, kBackground);
  idx.background = g->AttachControl(new IBitmapControl(plug, 0, 0, &background, kBlendNone));

  // The automation target: never shown, but it follows parameter 0 like any control.
  IBitmap knobBlack = Load(g, kKnobBlack);
  // Takes the same black strip that the attack and release knobs use further down.
  idx.outGain = g->AttachControl(new IKnobMultiControl(
      plug, kOutGainKnob.x, kOutGainKnob.y, kOutGainKnob.param, &knobBlack, kVertical, 4.0));
  // The argument is the parameter number, not the list position in idx.outGain. No other control
  // here is bound to OutGain, so nothing visible disappears with it.
  g->HideControl(OutGain, true);

  const HelpDocAddresses docs = DefaultHelpDocAddresses(settings.resourceFolder);
  g->AttachControl(
      new IMyHelpMenuExt(plug, ToIRECT(kHelpArea), docs.mManual.Get(), docs.mChangelog.Get()));

  IBitmap presetsButton = Load(g, kPresetsButton);
  IBitmap previousButton = Load(g, kPreviousButton);
  IBitmap nextButton = Load(g, kNextButton);
  // The bar's rectangle is passed as a corner with width and height: 461 - 198 = 263 and 40 - 14 =
  // 26. Its right edge is that of the next button, 438 + 23 = 461. The coordinates of the previous
  // button are split: its x comes before the bar, its y after the text style.
  idx.presetMenu = g->AttachControl(new IExtPresetMenuNew(
      plug, kPresetsMenuButton.x, kPresetsMenuButton.y, &presetsButton, kPreviousPreset.x,
      IRECTResize(kPresetBar.L, kPresetBar.T, kPresetBar.R - kPresetBar.L,
                  kPresetBar.B - kPresetBar.T, 3),
      ToIRECT(kPresetName), presetText, kPreviousPreset.y, &previousButton, kNextPreset.x,
      kNextPreset.y, &nextButton, kSaveAsDefaultIdx, settings.presetFolder, "tps", 20,
      settings.factoryDefault, 0));

  // A control of the table that shows its image, by its class.
  auto bitmapControl = [&](const Placement& at, IBitmap* bitmap) {
    // No parameter is passed, so such a control changes only when the plug-in reaches it through
    // its recorded position.
    return g->AttachControl(new IBitmapControl(plug, at.x, at.y, bitmap));
  };
  auto switchControl = [&](const Placement& at, IBitmap* bitmap) {
    return g->AttachControl(new ISwitchControl(plug, at.x, at.y, at.param, bitmap));
  };
  auto popup = [&](const Placement& at, IBitmap* bitmap) {
    return g->AttachControl(new IMyPopupMenu(plug, at.x, at.y, at.param, bitmap));
  };
  auto knob = [&](const Placement& at, IBitmap* bitmap) {
    return g->AttachControl(new IKnobMultiControlText_New(
        plug, at.x, at.y, at.param, bitmap, &controlText, &valueBackground, true, kVertical, 4.0));
  };
  auto steppedKnob = [&](const Placement& at, IBitmap* bitmap) {
    return g->AttachControl(new IKnobMultiControlText_Stepped(plug, at.x, at.y, at.param, bitmap,
                                                              &controlText, &valueBackground, true,
                                                              kVertical, -1, 4.0, 1.0, 0.1, 3.0));
  };
  auto fader = [&](const Placement& at, IBitmap* bitmap) {
    // The length passed is the track's, not the handle's 30-pixel frame: from y = 88 a track of
    // 376 ends at 464.
    return g->AttachControl(new IFaderControlText(plug, at.x, at.y, at.trackLength, at.param,
                                                  bitmap, &controlText, valueBackground));
  };
  auto text = [&](const Rect& at, const char* initial) {
    return g->AttachControl(new ITextControl(plug, ToIRECT(at), &meterLabel, initial));
  };

  IBitmap riderOnOff = Load(g, kRiderOnOff);
  idx.power = switchControl(kPower, &riderOnOff);

  IBitmap automation = Load(g, kAutomation);
  // The positions of the popups and the two faders are not recorded; these controls are tied to
  // the plug-in by their parameter alone.
  popup(kGainAutomationMode, &automation);
  IBitmap sideChain = Load(g, kSideChain);
  popup(kSideChainMode, &sideChain);

  IBitmap link = Load(g, kLink);
  idx.linkAttackRelease = switchControl(kLinkAttackRelease, &link);

  idx.attack = knob(kAttack, &knobBlack);
  idx.release = knob(kRelease, &knobBlack);

  IBitmap button = Load(g, kButton);
  idx.autoRelease = switchControl(kAutoRelease, &button);

  IBitmap faderHandle = Load(g, kFader);
  fader(kTargetLevel, &faderHandle);
  fader(kOutputGain, &faderHandle);

  IBitmap knobWhite = Load(g, kKnobWhite);
  IBitmap knobRed = Load(g, kKnobRed);
  idx.noiseLevel = steppedKnob(kNoiseLevel, &knobWhite);
  idx.linkMinMax = switchControl(kLinkMinMax, &link);
  idx.minGain = steppedKnob(kMinGain, &knobRed);
  idx.maxGain = steppedKnob(kMaxGain, &knobRed);
  idx.idleGain = steppedKnob(kIdleGain, &knobWhite);
  idx.preDelay = switchControl(kPreDelay, &button);

  IBitmap filterModes = Load(g, kFilterModes);
  popup(kPreFilterMode, &filterModes);

  IBitmap knobGrey = Load(g, kKnobGrey);
  idx.lowCut = knob(kLowCut, &knobGrey);
  idx.highCut = knob(kHighCut, &knobGrey);

  IBitmap greyLedButton = Load(g, kGreyLedButton);
  idx.filterFocus = switchControl(kFilterFocus, &greyLedButton);

  // ---- left meter: level against target ----
  IBitmap inOut = Load(g, kInOut);
  // Created without a parameter although the placement names one, so its first frame has to be set
  // by hand from the settings before it is attached.
  auto* vuMode = new IBitmapControl(plug, kVuMode.x, kVuMode.y, &inOut, kBlendNone);
  vuMode->SetValueFromPlug(settings.vuMeterMode);
  idx.vuModeIndicator = g->AttachControl(vuMode);

  idx.targetLevelText = text(kTargetLevelText, "-18.0");

  IBitmap needleLevel = Load(g, kNeedleLevel);
  IBitmap needleHold = Load(g, kNeedleHold);
  IBitmap needle = Load(g, kNeedle);
  // The three needles share one rectangle at 118, 57, so the order decides the overlap: level at
  // the bottom, then hold, then the main needle.
  idx.vuLevelNeedle = bitmapControl(kVuLevelNeedle, &needleLevel);
  idx.vuHoldNeedle = bitmapControl(kVuHoldNeedle, &needleHold);
  idx.vuNeedle = bitmapControl(kVuNeedle, &needle);

  IBitmap glassLeft = Load(g, kGlassLeft);
  // Has to follow the needles in order to lie over them.
  idx.leftGlass = bitmapControl(kLeftGlass, &glassLeft);

  // Clicking the mode indicator switches "VUMeter Mode".
  const IRECT inOutArea(kVuMode.x, kVuMode.y, kVuMode.x + inOut.FrameWidth(),
                        kVuMode.y + inOut.FrameHeight());
  // The indicator's area, 258 to 290 by 148 to 164, lies inside the frames of the needles and the
  // glass. The button therefore comes after them, as the topmost control at that spot receives the
  // click.
  auto* vuModeButton = new IInvisibleButtonControl(plug, inOutArea, kVuMode.param);
  vuModeButton->DisablePrompt(true);
  g->AttachControl(vuModeButton);

  IBitmap ledClip = Load(g, kLedClip);
  idx.clipLed = bitmapControl(kClipLed, &ledClip);

  // ---- right meter: applied gain ----
  idx.gainNeedle = bitmapControl(kGainNeedle, &needle);
  idx.gainScaleLowText = text(kGainScaleLowText, "-6.0");
  idx.gainScaleHighText = text(kGainScaleHighText, "6.0");

  IBitmap glassRight = Load(g, kGlassRight);
  IBitmap glassInactive = Load(g, kGlassInactive);
  idx.rightGlass = bitmapControl(kRightGlass, &glassRight);
  // Occupies the same rectangle as the normal glass and comes after it, so it covers that glass
  // whenever it is visible.
  idx.rightGlassInactive = bitmapControl(kRightGlassInactive, &glassInactive);

  IBitmap ledIdle = Load(g, kLedIdle);
  IBitmap ledRide = Load(g, kLedRide);
  idx.idleLed = bitmapControl(kIdleLed, &ledIdle);
  idx.rideLed = bitmapControl(kRideLed, &ledRide);
}
