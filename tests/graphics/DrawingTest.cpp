/*
 * Checks what the editor draws and when: bitmaps, fills, text, the font and bitmap caches, the
 * redraw cycle and one editor compared with a stored picture. Tests draw into the editor's bitmap
 * and read pixels back, with 0 standing for a pixel nothing has touched. Drawing that has to obey
 * a clip runs in a probe control's callback, since the area given to Draw applies during that
 * pass. RunTick plays one timer tick and tells whether it drew, so tests call it until the editor
 * is at rest.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "GraphicsFixture.h"

namespace graphics_test {
namespace {

using DrawingTest = EditorFixture;

// A probe covering the editor whose Draw runs f; Draw(area) then clips to area.
ProbeControl* AttachDrawer(TestGraphics* g, IPlugBase* plug, std::function<bool(IGraphics*)> f) {
  // The probe spans the whole editor, so it meets any area passed to Draw. Callers hand in
  // callbacks that capture locals by reference, so those locals must outlive the last draw.
  auto* c = new ProbeControl(plug, IRECT(0, 0, g->Width(), g->Height()), -1, nullptr, "drawer");
  c->mOnDraw = std::move(f);
  g->AttachControl(c);
  return c;
}

// Draws every visible control, clean ones too, because the area covers the whole editor.
void DrawAll(TestGraphics* g) {
  IRECT all(0, 0, g->Width(), g->Height());
  g->Draw(&all);
}

TEST_F(DrawingTest, StackedStripFramesComeFromTheirOffsets) {
  IBitmap strip = LoadStrip(4);
  ASSERT_NE(strip.mData, nullptr);
  ASSERT_EQ(strip.FrameHeight(), 10);
  AttachDrawer(mG, mPlug.get(), [&](IGraphics* g) {
    for (int frame = 1; frame <= 4; ++frame) {
      // Destinations are 8 wide and 10 apart, so x = 10 * frame + 4 is the middle of each. Frames
      // count from 1 and FrameColor from 0, hence the frame - 1 in the check.
      IRECT dest(10 * frame, 0, 10 * frame + 8, 10);
      g->DrawBitmap(&strip, &dest, frame, nullptr);
    }
    IRECT beyond(60, 0, 68, 10); // frame numbers beyond N use the arithmetic unchanged
    g->DrawBitmap(&strip, &beyond, 0, nullptr);
    return true;
  });
  DrawAll(mG);
  for (int frame = 1; frame <= 4; ++frame)
    EXPECT_EQ(mG->Pixel(10 * frame + 4, 5), FrameColor(frame - 1)) << "frame " << frame;
  EXPECT_EQ(mG->Pixel(64, 5), FrameColor(0)) << "frame 0 draws the first frame";
}

TEST_F(DrawingTest, DrawBitmapClipsToTheDrawAreaAndMovesTheSourceOffset) {
  IBitmap grad = mG->LoadIBitmap(NextBitmapID(), "gradient.png");
  ASSERT_NE(grad.mData, nullptr);
  AttachDrawer(mG, mPlug.get(), [&](IGraphics* g) {
    IRECT dest(30, 30, 50, 50);
    return g->DrawBitmap(&grad, &dest, 0, 0, nullptr);
  });
  IRECT clip(40, 35, 100, 80); // the destination's left half is outside
  mG->Draw(&clip);
  // One column left of the clip, although inside the destination rectangle.
  EXPECT_EQ(mG->Pixel(39, 40), 0u) << "outside the clip stays untouched";
  EXPECT_EQ(mG->Pixel(35, 34), 0u);
  // (40, 35) shows source pixel (10, 5).
  EXPECT_EQ(mG->Pixel(40, 35), LICE_RGBA(100, 50, 50, 255));
  // Destination (49, 49) shows source (19, 19). In both samples red and green are ten times the
  // source x and y: (10, 5) gives 100 and 50, (19, 19) gives 190 and 190. Had the source offset
  // not moved with the clip, (40, 35) would show source (0, 0).
  EXPECT_EQ(mG->Pixel(49, 49), LICE_RGBA(190, 190, 50, 255));
}

TEST_F(DrawingTest, BlendMethodsMapToTheirModes) {
  struct Case {
    const char* name;
    // IColor takes alpha first, while LICE_RGBA takes it last.
    IColor color;
    int method;
    float weight;
    LICE_pixel background;
    LICE_pixel expected;
  };
  const LICE_pixel grey = LICE_RGBA(100, 100, 100, 255);
  // Half weight moves each channel halfway from the background: 100 towards 200 gives 150, 100
  // towards 0 gives 50. Adding 200 to 100 stops at 255 instead of wrapping round.
  const std::vector<Case> cases = {
      {"none, opaque", IColor(255, 200, 0, 0), kBlendNone, 1.0f, grey, LICE_RGBA(200, 0, 0, 255)},
      {"none, half weight", IColor(255, 200, 0, 0), kBlendNone, 0.5f, grey,
       LICE_RGBA(150, 50, 50, 255)},
      {"none honours alpha", IColor(0, 200, 0, 0), kBlendNone, 1.0f, grey, grey},
      {"clobber ignores alpha", IColor(0, 200, 0, 0), kBlendClobber, 1.0f, grey,
       LICE_RGBA(200, 0, 0, 0)},
      {"add", IColor(255, 50, 100, 200), kBlendAdd, 1.0f, grey, LICE_RGBA(150, 200, 255, 255)},
      {"unknown method copies", IColor(255, 1, 2, 3), 99, 1.0f, grey, LICE_RGBA(1, 2, 3, 255)},
  };
  for (const Case& c : cases) {
    IRECT r(0, 0, 4, 4);
    // Resets the pixels, since a blend depends on what lies beneath and the previous row has
    // painted there.
    LICE_FillRect(mG->GetDrawBitmap(), 0, 0, 4, 4, c.background, 1.0f, LICE_BLIT_MODE_COPY);
    IChannelBlend blend(c.method, c.weight);
    mG->FillIRect(&c.color, &r, &blend);
    const LICE_pixel got = mG->Pixel(1, 1);
    // Compares byte by byte, so that a rounding difference of 1 is accepted in each channel;
    // comparing whole pixels could not allow for that.
    for (int shift = 0; shift < 32; shift += 8) {
      const int g = (got >> shift) & 255, e = (c.expected >> shift) & 255;
      EXPECT_NEAR(g, e, 1) << c.name << ", byte " << shift / 8;
    }
  }
  // No blend record: copy honouring alpha at full opacity.
  IColor transparent(0, 9, 9, 9);
  IRECT r(0, 0, 4, 4);
  LICE_FillRect(mG->GetDrawBitmap(), 0, 0, 4, 4, grey, 1.0f, LICE_BLIT_MODE_COPY);
  mG->FillIRect(&transparent, &r);
  EXPECT_EQ(mG->Pixel(1, 1), grey);
}

TEST_F(DrawingTest, FillsDuringAPassStayInsideTheDrawArea) {
  const IColor red(255, 255, 0, 0);
  AttachDrawer(mG, mPlug.get(), [&](IGraphics* g) {
    IRECT r(0, 0, 10, 10);
    EXPECT_TRUE(g->FillRoundRect(&red, &r, nullptr, 2, false));
    return g->FillIRect(&red, &r, nullptr);
  });
  // The shapes cover 0 to 9 and the clip starts at 5, so 5 to 9 may change. (6, 6) lies in both,
  // (1, 1) and (4, 8) in the shapes alone.
  IRECT clip(5, 5, 100, 80);
  mG->Draw(&clip);
  EXPECT_EQ(mG->Pixel(1, 1), 0u) << "a partial redraw must not repaint what lies outside it";
  EXPECT_EQ(mG->Pixel(4, 8), 0u);
  EXPECT_EQ(mG->Pixel(6, 6), red.ToPixel());
  // Outside a pass a fill covers its whole rectangle.
  IRECT r(0, 0, 10, 10);
  mG->FillIRect(&red, &r);
  EXPECT_EQ(mG->Pixel(1, 1), red.ToPixel());
}

TEST_F(DrawingTest, APartialRedrawKeepsThePanelBehindEverythingElse) {
  const IColor green(255, 0, 255, 0);
  mG->AttachPanelBackground(&green);
  const IColor blue(255, 0, 0, 255);
  auto* other = AttachDrawer(mG, mPlug.get(), [&](IGraphics* g) {
    IRECT r(50, 50, 60, 60);
    return g->FillIRect(&blue, &r, nullptr);
  });
  DrawAll(mG);
  ASSERT_EQ(mG->Pixel(55, 55), blue.ToPixel());
  (void)other;
  IRECT small(0, 0, 20, 20); // only the panel meets this area
  // If the panel painted past this area, the green would stay at (55, 55), because the drawer's
  // own fill is cut to the same area and could not put the blue back.
  mG->Draw(&small);
  EXPECT_EQ(mG->Pixel(55, 55), blue.ToPixel());
}

TEST_F(DrawingTest, RoundRectLeavesTheCornersOpen) {
  const IColor c(255, 0, 0, 255);
  IRECT r(10, 10, 40, 30);
  mG->FillRoundRect(&c, &r, nullptr, 5, false);
  EXPECT_EQ(mG->Pixel(25, 20), c.ToPixel());
  EXPECT_EQ(mG->Pixel(25, 10), c.ToPixel()) << "top edge between the corners";
  EXPECT_EQ(mG->Pixel(10, 20), c.ToPixel()) << "left edge between the corners";
  // With radius 5 the arc's centre is (15, 15). The middle of this pixel, (10.5, 10.5), is about
  // 6.4 away and so outside.
  EXPECT_EQ(mG->Pixel(10, 10), 0u) << "corner pixel outside the arc";
  // Right and bottom edges are exclusive: (39, 29) is the last pixel of a rectangle that ends at
  // 40 and 30.
  EXPECT_EQ(mG->Pixel(39, 29), 0u);
}

// Bounding columns of pixels that differ from 0 in rows t..b-1.
std::pair<int, int> InkColumns(TestGraphics* g, int t, int b) {
  // These starting values give lo > hi when there is no ink, and callers read a hi of -1 as
  // nothing drawn. Otherwise both columns are inclusive.
  int lo = g->Width(), hi = -1;
  for (int y = t; y < b; ++y)
    for (int x = 0; x < g->Width(); ++x)
      if (g->Pixel(x, y) != 0) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

TEST_F(DrawingTest, TextIsPlacedByItsAlignment) {
  const IColor white(255, 255, 255, 255);
  for (int align : {kAlignNear, kAlignCenter, kAlignFar}) {
    // Wipes the text of the previous alignment, whose ink would otherwise widen the measured
    // columns.
    LICE_FillRect(mG->GetDrawBitmap(), 0, 0, 100, 80, 0, 1.0f, LICE_BLIT_MODE_COPY);
    IText style(14, &white, "Verdana", kStyleNormal, align);
    IRECT r(10, 10, 90, 40);
    ASSERT_TRUE(mG->DrawIText(&style, "WW", &r));
    auto [lo, hi] = InkColumns(mG, 0, 80);
    ASSERT_LE(lo, hi) << "nothing drawn";
    const int width = hi - lo + 1;
    // The box is 80 wide. Ink that nearly filled it would meet all three alignment checks at once,
    // so it has to be clearly narrower. The checks leave a few pixels for the space fonts keep
    // beside a letter.
    ASSERT_LT(width, 60);
    if (align == kAlignNear)
      EXPECT_LE(lo, 13);
    else if (align == kAlignFar)
      EXPECT_GE(hi, 86);
    else
      EXPECT_NEAR((lo + hi) / 2.0, 50.0, 2.0);
  }
  // Vertical: bottom-aligned ink ends near the bottom; an empty text draws nothing.
  LICE_FillRect(mG->GetDrawBitmap(), 0, 0, 100, 80, 0, 1.0f, LICE_BLIT_MODE_COPY);
  IText bottom(14, &white, "Verdana", kStyleNormal, kAlignCenter, 0, 0, nullptr, nullptr,
               kVAlignBottom);
  IRECT r(10, 10, 90, 70);
  // An empty text counts as success although it leaves no ink.
  EXPECT_TRUE(mG->DrawIText(&bottom, "", &r));
  EXPECT_EQ(InkColumns(mG, 0, 80).second, -1);
  mG->DrawIText(&bottom, "WW", &r);
  // The box spans rows 10 to 69, so text placed at its top or middle would leave ink above row 50.
  EXPECT_EQ(InkColumns(mG, 0, 50).second, -1) << "bottom-aligned text drawn near the top";
  EXPECT_GE(InkColumns(mG, 50, 70).second, 0);
}

TEST_F(DrawingTest, FontCacheCorrectsTheLineHeightAndSharesFonts) {
  IText a(17, nullptr, "Verdana", kStyleBold);
  LICE_IFont* font = mG->CacheFont(&a);
  ASSERT_NE(font, nullptr);
  // CacheFont also stores the font it found in the IText it was given.
  EXPECT_EQ(a.mCached, font);
  EXPECT_NEAR(font->GetLineHeight(), 17, 1);
  const IColor red(255, 255, 0, 0);
  IText sameKey(17, &red, "Verdana", kStyleBold, kAlignFar, 0, kQualityNonAntiAliased);
  EXPECT_EQ(mG->CacheFont(&sameKey), font) << "colour, alignment and quality are not the key";
  IText otherStyle(17, nullptr, "Verdana", kStyleNormal);
  EXPECT_NE(mG->CacheFont(&otherStyle), font);
}

TEST_F(DrawingTest, BitmapCacheIsKeyedByIdentifierAlone) {
  const int id = NextBitmapID();
  IBitmap first = mG->LoadIBitmap(id, "strip4.png", 4);
  // The id is already taken, so this file is not loaded: the handle gets the strip's pixels and
  // width. Two different pictures therefore need two ids.
  IBitmap second = mG->LoadIBitmap(id, "other.png", 1);
  EXPECT_EQ(second.mData, first.mData);
  EXPECT_EQ(second.W, 8);
  EXPECT_EQ(second.N, 1) << "the handle takes the caller's frame count";
  EXPECT_EQ(mG->mLoadsByID[id], 1);
}

TEST_F(DrawingTest, AMissingBitmapLeavesTheEditorUsable) {
  const int id = NextBitmapID();
  IBitmap missing = mG->LoadIBitmap(id, "no_such_file.png", 3);
  EXPECT_EQ(missing.mData, nullptr);
  EXPECT_EQ(missing.W, 0);
  auto* c = new IBitmapControl(mPlug.get(), 5, 5, &missing);
  mG->AttachControl(c);
  // The tick counts as a redraw because the new control is dirty, even though its bitmap has
  // nothing to show.
  EXPECT_TRUE(mG->RunTick()); // draws without touching pixels
  EXPECT_FALSE(mG->DrawBitmap(&missing, c->GetRECT(), 1, nullptr));
  mG->LoadIBitmap(id, "no_such_file.png", 3);
  EXPECT_EQ(mG->mLoadsByID[id], 2) << "a failed load is tried again";
}

// ---- the redraw cycle ----

TEST_F(DrawingTest, IsDirtyCollectsVisibleDirtyControlsOnly) {
  auto* a = new ProbeControl(mPlug.get(), IRECT(0, 0, 10, 10), -1, nullptr, "a");
  auto* b = new ProbeControl(mPlug.get(), IRECT(50, 50, 60, 60), -1, nullptr, "b");
  auto* hidden = new ProbeControl(mPlug.get(), IRECT(80, 0, 90, 10), -1, nullptr, "h");
  auto* clean = new ProbeControl(mPlug.get(), IRECT(0, 70, 10, 80), -1, nullptr, "c");
  for (IControl* c : {static_cast<IControl*>(a), static_cast<IControl*>(b),
                      static_cast<IControl*>(hidden), static_cast<IControl*>(clean)})
    mG->AttachControl(c);
  hidden->Hide(true);
  clean->SetClean();

  IRECT area;
  EXPECT_TRUE(mG->IsDirty(&area));
  // The union of a and b. Counting the hidden control would push the right edge to 90, counting
  // the clean one the bottom edge to 80.
  EXPECT_EQ(area, IRECT(0, 0, 60, 60));

  // Draw only what meets a smaller area; the rest stays dirty.
  IRECT part(0, 0, 20, 20);
  EXPECT_TRUE(mG->Draw(&part));
  EXPECT_EQ(a->mDraws, 1);
  EXPECT_EQ(b->mDraws, 0);
  EXPECT_FALSE(a->IsDirty());
  EXPECT_TRUE(b->IsDirty());
  EXPECT_EQ(mG->mPresented.back(), part);

  IRECT all(0, 0, 100, 80);
  mG->Draw(&all);
  EXPECT_EQ(hidden->mDraws, 0);
  EXPECT_TRUE(hidden->IsDirty()) << "hidden controls stay dirty";
  // The first, smaller draw did not reach this control, so the single draw comes from the full
  // pass.
  EXPECT_EQ(clean->mDraws, 1) << "a clean control meeting the area is drawn too";

  IRECT empty;
  // The hidden control is still dirty here but adds nothing to the area; once shown, it supplies
  // the whole area on its own.
  EXPECT_FALSE(mG->IsDirty(&empty));
  hidden->Hide(false);
  EXPECT_TRUE(mG->IsDirty(&empty));
  EXPECT_EQ(empty, IRECT(80, 0, 90, 10));
}

// Hiding or suppressing a control that is on screen must repaint what lies beneath it,
// even when nothing else around it changes.
TEST_F(DrawingTest, HidingADrawnControlClearsItsPixelsOnce) {
  const IColor green(255, 0, 255, 0);
  const IColor blue(255, 0, 0, 255);
  mG->AttachPanelBackground(&green);
  auto* square = new IPanelControl(mPlug.get(), IRECT(50, 50, 60, 60), &blue);
  mG->AttachControl(square);
  for (const bool suppress : {false, true}) {
    // Works off all pending redraws first, so that the next tick to report drawing can be put down
    // to the hiding alone.
    while (mG->RunTick()) {
    }
    ASSERT_EQ(mG->Pixel(55, 55), blue.ToPixel());

    if (suppress)
      square->SetDrawSuppressed(true);
    else
      square->Hide(true);
    // The control no longer draws, so the tick has to cover the rectangle it used to occupy for
    // the green panel to show through.
    EXPECT_TRUE(mG->RunTick()) << suppress;
    EXPECT_EQ(mG->Pixel(55, 55), green.ToPixel()) << suppress;
    EXPECT_FALSE(mG->RunTick()) << "the area is repainted once only; " << suppress;

    if (suppress)
      square->SetDrawSuppressed(false);
    else
      square->Hide(false);
    EXPECT_TRUE(mG->RunTick());
    EXPECT_EQ(mG->Pixel(55, 55), blue.ToPixel());
  }
}

TEST_F(DrawingTest, RedrawRequestedWhileDrawingKeepsTheControlDirty) {
  auto* c = new ProbeControl(mPlug.get(), IRECT(0, 0, 10, 10), -1, nullptr, "c");
  mG->AttachControl(c);
  c->SetValueFromPlug(0.3); // first value: becomes default, nothing changes
  c->SetValueFromPlug(0.6); // a change asks for a second drawing pass
  EXPECT_TRUE(mG->RunTick());
  EXPECT_TRUE(c->IsDirty());
  EXPECT_TRUE(mG->RunTick());
  EXPECT_FALSE(c->IsDirty());
  EXPECT_FALSE(mG->RunTick());
  // One draw for each tick that reported work; the third tick found the control clean.
  EXPECT_EQ(c->mDraws, 2);
}

// A strip's control whose value moves within the frame it shows asks for no redraw; a new
// frame, a new weight, or a frame only partly on the surface is drawn again.
TEST_F(DrawingTest, AValueWithinTheShownFrameIsNotRedrawn) {
  IBitmap strip = LoadStrip(4);
  // Sits beneath the strip control and counts draws. A pass over that area would draw it too, so
  // an unchanged count proves that no pass took place.
  auto* under = new ProbeControl(mPlug.get(), IRECT(0, 0, 8, 10), -1, nullptr, "under");
  under->mOnDraw = [](IGraphics* g) {
    IRECT r(0, 0, 8, 10);
    return g->FillIRect(&COLOR_BLACK, &r);
  };
  mG->AttachControl(under);
  auto* c = new IBitmapControl(mPlug.get(), 0, 0, &strip);
  mG->AttachControl(c);
  c->SetValueFromPlug(0.0);
  auto settle = [&] {
    int passes = 0;
    // Returns how many ticks drew something, 0 meaning that nothing was asked for. The limit of 5
    // ends the loop if a control never becomes clean.
    while (mG->RunTick() && passes < 5)
      ++passes;
    return passes;
  };
  EXPECT_GE(settle(), 1);
  const int draws = under->mDraws;

  c->SetValueFromPlug(0.1); // still frame 1
  EXPECT_EQ(settle(), 0);
  EXPECT_FALSE(c->IsDirty());
  EXPECT_EQ(under->mDraws, draws);

  c->SetValueFromPlug(0.5); // frame 3
  EXPECT_GE(settle(), 1);
  EXPECT_EQ(mG->Pixel(4, 5), FrameColor(2));

  // The frame number does not change here, so comparing frames alone would miss this redraw.
  c->GrayOut(true); // the same frame at another weight
  EXPECT_GE(settle(), 1);
  const LICE_pixel grey = mG->Pixel(4, 5);
  EXPECT_NE(grey, FrameColor(2));

  // Frame 4 drawn over the left half only; the next value in frame 4 draws it whole.
  c->GrayOut(false);
  c->SetValueFromPlug(0.9);
  IRECT left(0, 0, 4, 10);
  mG->Draw(&left);
  // Columns 0 to 3 were drawn, so column 6 still shows the earlier greyed frame.
  EXPECT_EQ(mG->Pixel(6, 5), grey);
  c->SetValueFromPlug(0.95);
  // The value stays within frame 4, yet skipping the redraw would leave the right half out of
  // date.
  EXPECT_GE(settle(), 1);
  EXPECT_EQ(mG->Pixel(6, 5), FrameColor(3));
}

TEST_F(DrawingTest, IdleNotificationComesOnThe21stCleanTick) {
  auto* c = new ProbeControl(mPlug.get(), IRECT(0, 0, 10, 10), -1, nullptr, "c");
  mG->AttachControl(c);
  EXPECT_TRUE(mG->RunTick()); // the new control is dirty
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(mG->RunTick());
  EXPECT_EQ(c->mIdles, 0);
  mG->RunTick();
  EXPECT_EQ(c->mIdles, 1);
  for (int i = 0; i < 20; ++i)
    mG->RunTick();
  EXPECT_EQ(c->mIdles, 1) << "the count starts again at 0";
  c->SetDirty(false); // a dirty tick resets the count
  // Twenty clean ticks have passed since the notification, so this one would bring the next if the
  // control were not dirty. Instead the count starts over, and 21 more clean ticks are needed.
  mG->RunTick();
  for (int i = 0; i < 20; ++i)
    mG->RunTick();
  EXPECT_EQ(c->mIdles, 1);
  mG->RunTick();
  EXPECT_EQ(c->mIdles, 2);
  // The ticks above add up to 1 + 20 + 1 + 20 + 1 + 20 + 1 = 64, so a tick added to this test
  // changes the number.
  EXPECT_EQ(mPlug->mEditorTimerCalls, 64) << "every tick calls the plug-in's timer hook";
}

TEST_F(DrawingTest, AnEditorWithoutControlsPresentsNothing) {
  IRECT area(0, 0, 10, 10);
  // Draw still reports success; the empty list shows that no area was handed on to the screen.
  EXPECT_TRUE(mG->Draw(&area));
  EXPECT_TRUE(mG->mPresented.empty());
}

TEST_F(DrawingTest, BackgroundThreadTicksUntilStopped) {
  // Waits for two ticks, for about a second at most (500 times 2 ms), and goes on as soon as they
  // have come.
  for (int i = 0; i < 500 && mPlug->mThreadTicks.load() < 2; ++i)
    usleep(2000);
  EXPECT_GE(mPlug->mThreadTicks.load(), 2);
  mG->StopBackgroundThread();
  // Read after the stop, so a tick that ended while the thread was stopping is already counted.
  // The 30 ms pause then gives a thread that kept running time to show itself.
  const int ticks = mPlug->mThreadTicks.load();
  usleep(30000);
  EXPECT_EQ(mPlug->mThreadTicks.load(), ticks);
}

// ---- an editor drawn to a picture ----

TEST(ReferenceImageTest, SmallEditorMatchesTheReference) {
  auto plug = std::make_unique<EditorTestPlug>(kNumParams);
  plug->Param(kFreq)->DefineDouble("Freq", 1000.0, 20.0, 20000.0, 1.0, "Hz", "", 1.0);
  plug->Param(kMode)->DefineEnum("Mode", 2, 4, "", "");
  auto* g = new TestGraphics(plug.get(), 120, 60, ImageFolder::Get().Path());
  plug->AttachEditor(g);
  const IColor dark(255, 40, 40, 40);
  g->AttachPanelBackground(&dark);
  IBitmap strip = g->LoadIBitmap(NextBitmapID(), "strip4.png", 4);
  g->AttachControl(new ISwitchControl(plug.get(), 4, 4, kMode, &strip));
  g->AttachControl(new IKnobMultiControl(plug.get(), 16, 4, kFreq, &strip));
  auto* grey = new IBitmapControl(plug.get(), 28, 4, &strip);
  grey->GrayOut(true);
  g->AttachControl(grey);
  const IColor orange(255, 250, 140, 0);
  IRECT box(40, 4, 60, 24);
  auto* panel = new IPanelControl(plug.get(), box, &orange);
  g->AttachControl(panel);
  const IColor white(255, 255, 255, 255);
  IText label(14, &white, "Verdana", kStyleBold, kAlignCenter, 0, kQualityAntiAliased, nullptr,
              nullptr, kVAlignMiddle);
  g->AttachControl(new ITextControl(plug.get(), IRECT(0, 30, 120, 56), &label, "Velo 1.5"));
  plug->RefreshParamControls();
  // The panel background is control 0 and the switch 1, so attaching something earlier would shift
  // this index. It comes after RefreshParamControls, which would otherwise set the knob back to
  // the parameter's value.
  g->GetControl(2)->SetValueFromPlug(1.0); // knob shows frame 4
  ASSERT_TRUE(g->RunTick());

  const std::string ref = std::string(VELOMARK_GRAPHICS_REFERENCE_DIR) + "/small_editor.png";
  const char* update = std::getenv("VELOMARK_UPDATE_REFERENCE");
  // With the variable set to 1 the picture just drawn becomes the reference. The test then counts
  // as skipped, not passed, since nothing was compared.
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(LICE_WritePNG(ref.c_str(), g->GetDrawBitmap(), true));
    GTEST_SKIP() << "reference written to " << ref;
  }
  std::unique_ptr<LICE_MemBitmap> expected(LICE_LoadPNG(ref.c_str()));
  ASSERT_NE(expected, nullptr) << "missing reference " << ref;
  LICE_SysBitmap* got = g->GetDrawBitmap();
  ASSERT_EQ(expected->getWidth(), got->getWidth());
  ASSERT_EQ(expected->getHeight(), got->getHeight());
  // Text rasterisation may differ slightly between font versions: allow a small number
  // of differing pixels, but every non-text pixel must match exactly.
  int differing = 0;
  for (int y = 0; y < got->getHeight(); ++y)
    for (int x = 0; x < got->getWidth(); ++x) {
      // Rows can be longer in memory than the visible width, and the two bitmaps may differ in
      // that, so each is indexed with its own row span.
      const LICE_pixel a = got->getBits()[y * got->getRowSpan() + x];
      const LICE_pixel b = expected->getBits()[y * expected->getRowSpan() + x];
      if (a == b)
        continue;
      // The label's rectangle starts at row 30 and the orange box ends at 24, so a difference
      // higher up cannot come from the text.
      ASSERT_GE(y, 30) << "outside the text at " << x << "," << y;
      ++differing;
    }
  // Sixty pixels out of the label's 120 * 26 = 3120, enough for altered letter edges but not for a
  // text that is missing or moved.
  EXPECT_LE(differing, 60);
}

} // namespace
} // namespace graphics_test
