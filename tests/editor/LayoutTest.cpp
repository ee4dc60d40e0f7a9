// The editor's 39 controls: order, classes, positions, parameters, recorded indices, and
// the meters' wiring.
#include "tests/plugin/VelomarkRig.h"

#include "controls/IFaderControl.h"
#include "controls/IInvisibleButtonControl.h"
#include "controls/IKnobControls.h"
#include "controls/IMyHelpMenuExt.h"
#include "controls/IMyPopupMenu.h"
#include "platform/lice/lice.h"
#include "plugin/editor/Layout.h"
#include "presets/IExtPresetMenuNew.h"

#include <optional>
#include <set>
#include <typeindex>
#include <typeinfo>

using namespace velomark_test;

namespace {

using Field = int EditorControlIndices::*;
using namespace layout;

// One control of the editor, where the layout table puts it.
struct ControlRow {
  // Index passed to GetControl, and also the value the plug-in's recorded index must have when
  // recordedAs is set.
  int position;
  // Compared with the control's dynamic type for equality, so a class derived from the expected
  // one does not match.
  std::type_index type;
  // Only the left and top edges are compared with the placement; width and height depend on the
  // image and are tested apart.
  const Placement* at = nullptr; // a control at an image's place
  const Rect* rect = nullptr;    // a control whose whole rectangle the table fixes
  // A pointer to member, so a row can name the index it checks without an instance. Null means
  // that no recorded index is compared for this row.
  Field recordedAs = nullptr;
  // Left empty, the expected parameter is the placement's, or -1 for a row with no placement. A
  // value here wins over both.
  std::optional<int> param = {}; // when not the placement's (or none)
};

// These constants have to stay above kRows: objects in one source file are initialised in order of
// definition, and the table copies them while it is being built.
const std::type_index kBitmap = typeid(IBitmapControl);
const std::type_index kSwitch = typeid(ISwitchControl);
const std::type_index kKnob = typeid(IKnobMultiControlText_New);
const std::type_index kStepped = typeid(IKnobMultiControlText_Stepped);
const std::type_index kPopup = typeid(IMyPopupMenu);
const std::type_index kText = typeid(ITextControl);
const std::type_index kFaderText = typeid(IFaderControlText);

using E = EditorControlIndices;
// The table keeps the address of this rectangle, so it needs static storage. Rows 0 and 1 both
// point to it.
constexpr Rect kWindow{0, 0, kWidth, kHeight};

// Each row is looked up by its position, not by its place in the array. A control inserted in the
// editor shifts the positions of those after it, here and in the tests below that use literal
// positions such as 3, 12 or 24. Designated initialisers must keep the member order of ControlRow.
const ControlRow kRows[] = {
    {.position = 0, .type = typeid(IPanelControl), .rect = &kWindow},
    {.position = 1, .type = kBitmap, .rect = &kWindow, .recordedAs = &E::background},
    {.position = 2,
     .type = typeid(IKnobMultiControl),
     .at = &kOutGainKnob,
     .recordedAs = &E::outGain},
    {.position = 3, .type = typeid(IMyHelpMenuExt), .rect = &kHelpArea},
    {.position = 4,
     .type = typeid(IExtPresetMenuNew),
     .rect = &kPresetBar,
     .recordedAs = &E::presetMenu},
    {.position = 5, .type = kSwitch, .at = &kPower, .recordedAs = &E::power},
    {.position = 6, .type = kPopup, .at = &kGainAutomationMode},
    {.position = 7, .type = kPopup, .at = &kSideChainMode},
    {.position = 8,
     .type = kSwitch,
     .at = &kLinkAttackRelease,
     .recordedAs = &E::linkAttackRelease},
    {.position = 9, .type = kKnob, .at = &kAttack, .recordedAs = &E::attack},
    {.position = 10, .type = kKnob, .at = &kRelease, .recordedAs = &E::release},
    {.position = 11, .type = kSwitch, .at = &kAutoRelease, .recordedAs = &E::autoRelease},
    {.position = 12, .type = kFaderText, .at = &kTargetLevel},
    {.position = 13, .type = kFaderText, .at = &kOutputGain},
    {.position = 14, .type = kStepped, .at = &kNoiseLevel, .recordedAs = &E::noiseLevel},
    {.position = 15, .type = kSwitch, .at = &kLinkMinMax, .recordedAs = &E::linkMinMax},
    {.position = 16, .type = kStepped, .at = &kMinGain, .recordedAs = &E::minGain},
    {.position = 17, .type = kStepped, .at = &kMaxGain, .recordedAs = &E::maxGain},
    {.position = 18, .type = kStepped, .at = &kIdleGain, .recordedAs = &E::idleGain},
    {.position = 19, .type = kSwitch, .at = &kPreDelay, .recordedAs = &E::preDelay},
    {.position = 20, .type = kPopup, .at = &kPreFilterMode},
    {.position = 21, .type = kKnob, .at = &kLowCut, .recordedAs = &E::lowCut},
    {.position = 22, .type = kKnob, .at = &kHighCut, .recordedAs = &E::highCut},
    {.position = 23, .type = kSwitch, .at = &kFilterFocus, .recordedAs = &E::filterFocus},
    // The mode indicator shows "VUMeter Mode"; the invisible button above it sets it.
    {.position = 24,
     .type = kBitmap,
     .at = &kVuMode,
     .recordedAs = &E::vuModeIndicator,
     .param = -1},
    {.position = 25, .type = kText, .rect = &kTargetLevelText, .recordedAs = &E::targetLevelText},
    {.position = 26, .type = kBitmap, .at = &kVuLevelNeedle, .recordedAs = &E::vuLevelNeedle},
    {.position = 27, .type = kBitmap, .at = &kVuHoldNeedle, .recordedAs = &E::vuHoldNeedle},
    {.position = 28, .type = kBitmap, .at = &kVuNeedle, .recordedAs = &E::vuNeedle},
    {.position = 29, .type = kBitmap, .at = &kLeftGlass, .recordedAs = &E::leftGlass},
    {.position = 30, .type = typeid(IInvisibleButtonControl), .at = &kVuMode},
    {.position = 31, .type = kBitmap, .at = &kClipLed, .recordedAs = &E::clipLed},
    {.position = 32, .type = kBitmap, .at = &kGainNeedle, .recordedAs = &E::gainNeedle},
    {.position = 33, .type = kText, .rect = &kGainScaleLowText, .recordedAs = &E::gainScaleLowText},
    {.position = 34,
     .type = kText,
     .rect = &kGainScaleHighText,
     .recordedAs = &E::gainScaleHighText},
    {.position = 35, .type = kBitmap, .at = &kRightGlass, .recordedAs = &E::rightGlass},
    {.position = 36,
     .type = kBitmap,
     .at = &kRightGlassInactive,
     .recordedAs = &E::rightGlassInactive},
    {.position = 37, .type = kBitmap, .at = &kIdleLed, .recordedAs = &E::idleLed},
    {.position = 38, .type = kBitmap, .at = &kRideLed, .recordedAs = &E::rideLed},
};

// Frame size of an image of the product, read from the file itself.
std::pair<int, int> FrameSizeOnDisk(const char* file, int frames) {
  LICE_MemBitmap* bmp =
      LICE_LoadPNG((std::string(VELOMARK_SOURCE_DIR "/") + kImageFolder + file).c_str());
  // An EXPECT rather than an ASSERT, because the function returns a value and a fatal assertion
  // can only return void. The zero size below then lets the caller go on.
  EXPECT_NE(bmp, nullptr) << file;
  if (!bmp)
    return {0, 0};
  // Frames are stacked from top to bottom, so only the height is divided: a strip 40 wide and 310
  // high with 31 frames gives 40 by 10. The size is copied out before the bitmap is deleted.
  std::pair<int, int> size{bmp->getWidth(), bmp->getHeight() / frames};
  delete bmp;
  return size;
}

using LayoutTest = VelomarkTest;

TEST_F(LayoutTest, ThirtyNineControlsInOrder) {
  Rig rig;
  TestGraphics& gui = rig.Gui();
  const EditorControlIndices& ci = rig.Plug().Controls();
  // Fatal, since the loop below fetches controls by position and would be meaningless with another
  // count.
  ASSERT_EQ(gui.GetNControls(), 39);
  for (const ControlRow& row : kRows) {
    SCOPED_TRACE(row.position);
    IControl* c = gui.GetControl(row.position);
    ASSERT_NE(c, nullptr);
    // Dereferencing inside typeid yields the class of the object itself rather than IControl. The
    // null check above has to come first, as typeid on a dereferenced null pointer throws.
    EXPECT_EQ(std::type_index(typeid(*c)), row.type);
    if (row.at) {
      EXPECT_EQ(c->GetRECT()->L, row.at->x);
      EXPECT_EQ(c->GetRECT()->T, row.at->y);
    }
    if (row.rect) {
      const Rect& r = *row.rect;
      EXPECT_EQ(*c->GetRECT(), IRECT(r.L, r.T, r.R, r.B));
    }
    // Three cases. Row 24 gives -1 although its placement has a parameter, row 30 at the same
    // placement takes that parameter, and row 25 has only a rectangle and so expects -1.
    EXPECT_EQ(c->ParamIdx(), row.param.value_or(row.at ? row.at->param : -1));
    if (row.recordedAs) {
      // Member access binds tighter than the pointer-to-member operator, so this reads the field
      // of ci that row.recordedAs selects.
      EXPECT_EQ(ci.*row.recordedAs, row.position);
    }
  }
}

// Rectangles come from the images' frames, whatever their size.
TEST_F(LayoutTest, BitmapRectanglesFollowTheImages) {
  Rig rig;
  TestGraphics& gui = rig.Gui();
  struct Check {
    int position;
    const Image* image;
  };
  // Positions 24 and 30 share one image: the invisible button must cover exactly one frame of the
  // indicator it lies over.
  const Check checks[] = {{1, &kBackground}, {5, &kRiderOnOff}, {9, &kKnobBlack}, {28, &kNeedle},
                          {29, &kGlassLeft}, {31, &kLedClip},   {24, &kInOut},    {30, &kInOut}};
  for (const Check& check : checks) {
    // The expected size is read from disk at run time, so replacing an image with one of another
    // size needs no change here.
    const auto [w, h] = FrameSizeOnDisk(check.image->file, check.image->frames);
    const IRECT* r = gui.GetControl(check.position)->GetRECT();
    EXPECT_EQ(r->W(), w) << check.position;
    EXPECT_EQ(r->H(), h) << check.position;
  }
  // The fader spans its track plus the value strip below it.
  const auto [faderW, faderH] = FrameSizeOnDisk(kFader.file, kFader.frames);
  (void)faderH;
  const Placement& target = kTargetLevel;
  // The width is that of one fader frame, while the height comes from the layout alone: a track
  // length of 100 would put the bottom edge 111 below the top.
  EXPECT_EQ(*gui.GetControl(12)->GetRECT(),
            IRECT(target.x, target.y, target.x + faderW, target.y + target.trackLength + 11));
}

TEST_F(LayoutTest, EachImageLoadsOnceForAllControlsAndInstances) {
  Rig first;
  Rig second;
  for (const Image* image : kImages) {
    // The limit is one load over both editors together. Zero is accepted too, because an earlier
    // test in the same process may already have loaded the image.
    EXPECT_LE(first.Gui().mLoadsByID[image->id] + second.Gui().mLoadsByID[image->id], 1)
        << image->file;
  }
  // Knob strip 103 serves controls of both editors from one bitmap.
  EXPECT_NE(static_cast<IKnobMultiControl*>(first.Gui().GetControl(2))->GetBitmap()->mData,
            nullptr);
  // Equal pointers mean shared pixel data, not just equal pictures. The null check before it
  // matters, as two empty bitmaps would also compare equal.
  EXPECT_EQ(static_cast<IKnobMultiControl*>(first.Gui().GetControl(2))->GetBitmap()->mData,
            static_cast<IKnobMultiControl*>(second.Gui().GetControl(2))->GetBitmap()->mData);
}

// The command hovers a parameter's control at the layout's point inside it: that point finds
// the control, for every parameter a user sets.
TEST_F(LayoutTest, EveryParameterControlIsFoundAtItsPoint) {
  Rig rig;
  rig.SetParam(PreFilterMode, 3); // both cut knobs in use: none of the controls is grayed
  std::set<int> seen;
  for (const Placement* at : kParameterControls) {
    SCOPED_TRACE(ParamName(at->param));
    // Insert reports false for a parameter already seen, so one listed twice fails here instead of
    // hiding behind the final count.
    EXPECT_TRUE(seen.insert(at->param).second);
    const Point inside = at->Inside();
    const int idx = rig.Gui().GetMouseControlIdx(inside.x, inside.y, true);
    // Stops before a negative index, meaning no control was found, reaches GetControl.
    ASSERT_GE(idx, 0);
    EXPECT_EQ(rig.Gui().GetControl(idx)->ParamIdx(), at->param);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kNumParams - 1)); // all but the hidden Out:Gain
}

TEST_F(LayoutTest, OutGainControlHiddenButFollowsParameter) {
  Rig rig;
  IControl* outGain = rig.Gui().GetControl(rig.Plug().Controls().outGain);
  EXPECT_TRUE(outGain->IsHidden());
  rig.SetParam(OutGain, 12.0);
  // SetParam takes 12.0 but the control reports 0.75, so the two sides use different scales. That
  // it changes at all shows a hidden control is still updated.
  EXPECT_DOUBLE_EQ(outGain->GetValue(), 0.75);
  // Never hit by the mouse.
  const Point inside = kOutGainKnob.Inside();
  // Compares with the hidden control only; finding another control at that point, or none, is
  // fine.
  EXPECT_NE(rig.Gui().GetMouseControlIdx(inside.x, inside.y), rig.Plug().Controls().outGain);
}

// The indicator shows frame 2 for "Out"; a click on its area switches back to "In".
TEST_F(LayoutTest, VuModeIndicatorAndItsButton) {
  Rig rig;
  const EditorControlIndices& ci = rig.Plug().Controls();
  auto* indicator = static_cast<IBitmapControl*>(rig.Gui().GetControl(ci.vuModeIndicator));
  EXPECT_EQ(indicator->CurrentFrame(), 1);
  // The indicator itself has parameter -1, so its new frame shows that the value reaches it by
  // some way other than its own parameter.
  rig.SetParam(VUMeterMode, 1);
  EXPECT_EQ(indicator->CurrentFrame(), 2);

  IMouseMod left(true);
  const Point inside = kVuMode.Inside();
  // The point lies in both the indicator and the button, which share a placement. The button comes
  // later in the control order and is the one that has to take the click.
  rig.Gui().OnMouseDown(inside.x, inside.y, &left);
  rig.Gui().OnMouseUp(inside.x, inside.y, &left);
  EXPECT_DOUBLE_EQ(rig.ParamValue(VUMeterMode), 0.0);
  // The click must arrive in three places: the parameter, the plug-in's mirrored copy and the
  // frame on display.
  EXPECT_EQ(rig.Plug().GetMirrors().vuMeterMode, 0);
  EXPECT_EQ(indicator->CurrentFrame(), 1);
}

// The help menu opens the documents shipped in the bundle's resources.
TEST_F(LayoutTest, HelpMenuPointsIntoTheBundle) {
  Rig rig;
  // The cast is unchecked and relies on the help menu being at position 3, as the table above has
  // it.
  auto* help = static_cast<IMyHelpMenuExt*>(rig.Gui().GetControl(3));
  const std::string resources =
      std::string(rig.Gui().mPluginPath) + "Velomark.aaxplugin/Contents/Resources/";
  EXPECT_EQ(help->GetManualURL(), resources + "doc/manual.html");
  EXPECT_EQ(help->GetChangelogURL(), resources + "doc/changelog.html");
}

IGraphics* MakeEditorWithoutImages(IPlugBase* plug, int w, int h, int fps, const char*) {
  // The last argument is ignored and a folder that does not exist is passed instead, so images not
  // yet cached cannot load.
  return new TestGraphics(plug, w, h, "/nonexistent-velomark-images", fps);
}

// Without image files the editor still builds all its controls and draws.
TEST_F(LayoutTest, MissingImagesStillBuildAndDraw) {
  SetVelomarkEditorFactory(&MakeEditorWithoutImages);
  auto plug = std::make_unique<Velomark>();
  // Cleared before the first assertion, so a fatal failure below cannot leave this factory set for
  // later tests. The plug-in has been constructed by then.
  SetVelomarkEditorFactory(nullptr);
  auto* gui = static_cast<TestGraphics*>(plug->GetGUI());
  ASSERT_EQ(gui->GetNControls(), 39);
  // When this process had not cached the images yet, the bitmaps are empty.
  if (gui->mLoadsByID[kNeedle.id] == 1) {
    // A load count of 1 means this editor had to try the file itself. Had the image been cached by
    // an earlier test, the needle would keep its real width, so the check is skipped.
    EXPECT_EQ(gui->GetControl(plug->Controls().vuNeedle)->GetRECT()->W(), 0);
  }
  IRECT all(0, 0, kWidth, kHeight);
  // Draws the whole window, so that controls with empty bitmaps are painted as well.
  EXPECT_TRUE(gui->Draw(&all));
}

} // namespace
