// The editor's 39 controls: order, classes, positions, parameters, recorded indices, and
// the meters' wiring.
#include "tests/core/VelomarkRig.h"

#include "controls/IFaderControl.h"
#include "controls/IInvisibleButtonControl.h"
#include "controls/IKnobControls.h"
#include "controls/IMyHelpMenuExt.h"
#include "controls/IMyPopupMenu.h"
#include "platform/lice/lice.h"
#include "presets/IExtPresetMenuNew.h"

#include <optional>
#include <typeindex>
#include <typeinfo>

using namespace velomark_test;

namespace {

using Field = int EditorControlIndices::*;

struct ControlRow {
  int position;
  std::type_index type;
  int x, y;
  int param;
  Field recordedAs;
  std::optional<IRECT> rect; // where the layout fixes the whole rectangle
};

const std::type_index kBitmap = typeid(IBitmapControl);
const std::type_index kSwitch = typeid(ISwitchControl);
const std::type_index kKnob = typeid(IKnobMultiControlText_New);
const std::type_index kStepped = typeid(IKnobMultiControlText_Stepped);
const std::type_index kPopup = typeid(IMyPopupMenu);
const std::type_index kText = typeid(ITextControl);
const std::type_index kFader = typeid(IFaderControlText);

const ControlRow kRows[] = {
    {0, typeid(IPanelControl), 0, 0, -1, nullptr, IRECT(0, 0, 626, 504)},
    {1, kBitmap, 0, 0, -1, &EditorControlIndices::background, {}},
    {2, typeid(IKnobMultiControl), 562, 0, OutGain, &EditorControlIndices::outGain, {}},
    {3, typeid(IMyHelpMenuExt), 16, 8, -1, nullptr, IRECT(16, 8, 168, 40)},
    {4, typeid(IExtPresetMenuNew), 198, 14, -1, &EditorControlIndices::presetMenu,
     IRECT(198, 14, 461, 40)},
    {5, kSwitch, 395, 178, Power, &EditorControlIndices::power, {}},
    {6, kPopup, 466, 17, GainAutomationMode, nullptr, {}},
    {7, kPopup, 35, 40, SideChainMode, nullptr, {}},
    {8, kSwitch, 195, 254, LinkAttackRelease, &EditorControlIndices::linkAttackRelease, {}},
    {9, kKnob, 128, 255, Attack, &EditorControlIndices::attack, {}},
    {10, kKnob, 220, 255, Release, &EditorControlIndices::release, {}},
    {11, kSwitch, 293, 255, AutoRelease, &EditorControlIndices::autoRelease, {}},
    {12, kFader, 26, 88, TargetLevel, nullptr, {}},
    {13, kFader, 530, 88, OutputGain, nullptr, {}},
    {14, kStepped, 343, 381, NoiseLevel, &EditorControlIndices::noiseLevel, {}},
    {15, kSwitch, 410, 254, LinkMinMax, &EditorControlIndices::linkMinMax, {}},
    {16, kStepped, 343, 255, MinGain, &EditorControlIndices::minGain, {}},
    {17, kStepped, 435, 255, MaxGain, &EditorControlIndices::maxGain, {}},
    {18, kStepped, 435, 381, IdleGain, &EditorControlIndices::idleGain, {}},
    {19, kSwitch, 293, 409, PreDelay, &EditorControlIndices::preDelay, {}},
    {20, kPopup, 174, 346, PreFilterMode, nullptr, {}},
    {21, kKnob, 128, 381, LowCut, &EditorControlIndices::lowCut, {}},
    {22, kKnob, 220, 381, HighCut, &EditorControlIndices::highCut, {}},
    {23, kSwitch, 293, 364, FilterFocus, &EditorControlIndices::filterFocus, {}},
    {24, kBitmap, 258, 148, -1, &EditorControlIndices::vuModeIndicator, {}},
    {25, kText, 118, 152, -1, &EditorControlIndices::targetLevelText, IRECT(118, 152, 158, 164)},
    {26, kBitmap, 118, 57, -1, &EditorControlIndices::vuLevelNeedle, {}},
    {27, kBitmap, 118, 57, -1, &EditorControlIndices::vuHoldNeedle, {}},
    {28, kBitmap, 118, 57, -1, &EditorControlIndices::vuNeedle, {}},
    {29, kBitmap, 115, 54, -1, &EditorControlIndices::leftGlass, {}},
    {30, typeid(IInvisibleButtonControl), 258, 148, VUMeterMode, nullptr, {}},
    {31, kBitmap, 202, 182, -1, &EditorControlIndices::clipLed, {}},
    {32, kBitmap, 318, 57, -1, &EditorControlIndices::gainNeedle, {}},
    {33, kText, 310, 152, -1, &EditorControlIndices::gainScaleLowText, IRECT(310, 152, 350, 164)},
    {34, kText, 454, 152, -1, &EditorControlIndices::gainScaleHighText, IRECT(454, 152, 494, 164)},
    {35, kBitmap, 315, 54, -1, &EditorControlIndices::rightGlass, {}},
    {36, kBitmap, 315, 54, -1, &EditorControlIndices::rightGlassInactive, {}},
    {37, kBitmap, 351, 182, -1, &EditorControlIndices::idleLed, {}},
    {38, kBitmap, 453, 182, -1, &EditorControlIndices::rideLed, {}},
};

// Frame size of an image of the product, read from the file itself.
std::pair<int, int> FrameSizeOnDisk(const char* file, int frames) {
  LICE_MemBitmap* bmp =
      LICE_LoadPNG((std::string(VELOMARK_SOURCE_DIR "/resources/img/") + file).c_str());
  EXPECT_NE(bmp, nullptr) << file;
  if (!bmp)
    return {0, 0};
  std::pair<int, int> size{bmp->getWidth(), bmp->getHeight() / frames};
  delete bmp;
  return size;
}

using LayoutTest = VelomarkTest;

TEST_F(LayoutTest, ThirtyNineControlsInOrder) {
  Rig rig;
  TestGraphics& gui = rig.Gui();
  const EditorControlIndices& ci = rig.Plug().Controls();
  ASSERT_EQ(gui.GetNControls(), 39);
  for (const ControlRow& row : kRows) {
    IControl* c = gui.GetControl(row.position);
    ASSERT_NE(c, nullptr) << row.position;
    EXPECT_EQ(std::type_index(typeid(*c)), row.type) << row.position;
    EXPECT_EQ(c->GetRECT()->L, row.x) << row.position;
    EXPECT_EQ(c->GetRECT()->T, row.y) << row.position;
    EXPECT_EQ(c->ParamIdx(), row.param) << row.position;
    if (row.recordedAs) {
      EXPECT_EQ(ci.*row.recordedAs, row.position);
    }
    if (row.rect) {
      EXPECT_EQ(*c->GetRECT(), *row.rect) << row.position;
    }
  }
}

// Rectangles come from the images' frames, whatever their size.
TEST_F(LayoutTest, BitmapRectanglesFollowTheImages) {
  Rig rig;
  TestGraphics& gui = rig.Gui();
  struct Check {
    int position;
    const char* file;
    int frames;
  };
  const Check checks[] = {{1, "background.png", 1},
                          {5, "rideronoff.png", 2},
                          {9, "knob_black_new.png", 101},
                          {28, "needle.png", 101},
                          {29, "meter_top_glass_L.png", 1},
                          {31, "led_clip.png", 101},
                          {24, "io.png", 2},
                          {30, "io.png", 2}};
  for (const Check& check : checks) {
    const auto [w, h] = FrameSizeOnDisk(check.file, check.frames);
    const IRECT* r = gui.GetControl(check.position)->GetRECT();
    EXPECT_EQ(r->W(), w) << check.position;
    EXPECT_EQ(r->H(), h) << check.position;
  }
  // The fader spans its track plus the value strip below it.
  const auto [faderW, faderH] = FrameSizeOnDisk("fader.png", 1);
  (void)faderH;
  EXPECT_EQ(*gui.GetControl(12)->GetRECT(), IRECT(26, 88, 26 + faderW, 88 + 376 + 11));
}

TEST_F(LayoutTest, EachImageLoadsOnceForAllControlsAndInstances) {
  Rig first;
  Rig second;
  for (int id = 101; id <= 127; ++id) {
    if (id == 102)
      continue;
    EXPECT_LE(first.Gui().mLoadsByID[id] + second.Gui().mLoadsByID[id], 1) << id;
  }
  // Knob strip 103 serves controls of both editors from one bitmap.
  EXPECT_NE(static_cast<IKnobMultiControl*>(first.Gui().GetControl(2))->GetBitmap()->mData,
            nullptr);
  EXPECT_EQ(static_cast<IKnobMultiControl*>(first.Gui().GetControl(2))->GetBitmap()->mData,
            static_cast<IKnobMultiControl*>(second.Gui().GetControl(2))->GetBitmap()->mData);
}

TEST_F(LayoutTest, OutGainControlHiddenButFollowsParameter) {
  Rig rig;
  IControl* outGain = rig.Gui().GetControl(rig.Plug().Controls().outGain);
  EXPECT_TRUE(outGain->IsHidden());
  rig.SetParam(OutGain, 12.0);
  EXPECT_DOUBLE_EQ(outGain->GetValue(), 0.75);
  // Never hit by the mouse.
  EXPECT_NE(rig.Gui().GetMouseControlIdx(570, 10), rig.Plug().Controls().outGain);
}

// The indicator shows frame 2 for "Out"; a click on its area switches back to "In".
TEST_F(LayoutTest, VuModeIndicatorAndItsButton) {
  Rig rig;
  const EditorControlIndices& ci = rig.Plug().Controls();
  auto* indicator = static_cast<IBitmapControl*>(rig.Gui().GetControl(ci.vuModeIndicator));
  EXPECT_EQ(indicator->CurrentFrame(), 1);
  rig.SetParam(VUMeterMode, 1);
  EXPECT_EQ(indicator->CurrentFrame(), 2);

  IMouseMod left(true);
  rig.Gui().OnMouseDown(260, 150, &left);
  rig.Gui().OnMouseUp(260, 150, &left);
  EXPECT_DOUBLE_EQ(rig.ParamValue(VUMeterMode), 0.0);
  EXPECT_EQ(rig.Plug().GetMirrors().vuMeterMode, 0);
  EXPECT_EQ(indicator->CurrentFrame(), 1);
}

// The help menu opens the documents shipped in the bundle's resources.
TEST_F(LayoutTest, HelpMenuPointsIntoTheBundle) {
  Rig rig;
  auto* help = static_cast<IMyHelpMenuExt*>(rig.Gui().GetControl(3));
  const std::string resources =
      std::string(rig.Gui().mPluginPath) + "Velomark.aaxplugin/Contents/Resources/";
  EXPECT_EQ(help->GetManualURL(), resources + "doc/manual.html");
  EXPECT_EQ(help->GetChangelogURL(), resources + "doc/changelog.html");
}

IGraphics* MakeEditorWithoutImages(IPlugBase* plug, int w, int h, int fps, const char*) {
  return new TestGraphics(plug, w, h, "/nonexistent-velomark-images", fps);
}

// Without image files the editor still builds all its controls and draws.
TEST_F(LayoutTest, MissingImagesStillBuildAndDraw) {
  SetVelomarkEditorFactory(&MakeEditorWithoutImages);
  auto plug = std::make_unique<Velomark>();
  SetVelomarkEditorFactory(nullptr);
  auto* gui = static_cast<TestGraphics*>(plug->GetGUI());
  ASSERT_EQ(gui->GetNControls(), 39);
  // When this process had not cached the images yet, the bitmaps are empty.
  if (gui->mLoadsByID[116] == 1) {
    EXPECT_EQ(gui->GetControl(plug->Controls().vuNeedle)->GetRECT()->W(), 0);
  }
  IRECT all(0, 0, 626, 504);
  EXPECT_TRUE(gui->Draw(&all));
}

} // namespace
