// The editor in a real X11 window: a small editor with a film-strip knob and a mode
// selector, driven by real pointer events (XTest) and read back from the screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "controls/IMyPopupMenu.h"
#include "graphics/IControl.h"
#include "graphics/appkit/IGraphicsCocoa.h"
#include "graphics/appkit/IGraphicsMac.h"
#include "platform/appkit/headless.h"
#include "platform/appkit/x11.h"
#include "tests/appkit/x_server.h"
#include "tests/graphics_appkit/MacFixture.h"
#include "tests/support/ScopedEnv.h"

namespace {

using namespace mactest;
namespace fs = std::filesystem;

constexpr int kW = 240, kH = 140;
// Each rectangle is exactly one frame in size: 74 - 10 = 64 by 90 - 10 = 80 here, 72 by 20 for the
// selector. The tests aim at fixed points inside them, such as 42,60 and 150,40, so moving a
// control means moving those points.
const IRECT kKnob(10, 10, 74, 90);       // knob_grey_new.png: 101 frames of 64 x 80
const IRECT kSelector(120, 30, 192, 50); // sidechain.png: 3 frames of 72 x 20

// Runs the editor on one X connection, owned by the backend, and watches it from a second one,
// probe, which sends the input and reads the screen. Both live in this thread, so the editor
// reacts only while a test pumps events.
class X11Editor : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string& name = aktest::TestDisplay();
    // A skip here still runs TearDown, which therefore has to cope with a null probe and an empty
    // root.
    if (name.empty())
      GTEST_SKIP() << "no X server: DISPLAY is unset and Xvfb is not installed";
    std::unique_ptr<ak::X11Backend> backend;
    {
      // Pins the scale to 1 while the backend opens, whatever the environment says, so that editor
      // pixels and screen pixels coincide.
      const testsupport::ScopedEnv scale("VELOMARK_SCALE", "1");
      backend = ak::X11Backend::Open(name.c_str());
    }
    ASSERT_TRUE(backend);
    // Taken before the move below hands the backend over. The pointer is borrowed and is for use
    // only while this backend is the installed one.
    x11 = backend.get();
    ak::Install(std::move(backend));
    probe = XOpenDisplay(name.c_str());
    ASSERT_NE(probe, nullptr);
    int event, error, major, minor;
    if (!XTestQueryExtension(probe, &event, &error, &major, &minor))
      GTEST_SKIP() << "the X server has no XTest";

    // A bundle whose resources are the product's images.
    std::string pattern = (fs::temp_directory_path() / "mac-x11-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    root = mkdtemp(pattern.data());
    fs::create_directories(root + "/Test.aaxplugin/Contents");
    // A link rather than a copy: remove_all in TearDown deletes the link and leaves the images it
    // points to.
    fs::create_directory_symlink(VELOMARK_IMAGE_DIR, root + "/Test.aaxplugin/Contents/Resources");
    IGraphicsMac::SetBundlePathOverride(root + "/Test.aaxplugin");

    plug = MakePlug();
    g = new IGraphicsMac(plug.get(), kW, kH, 60);
    plug->AttachEditor(g);
    // A bitmap background, as the product's: bitmaps draw clipped to the redraw area,
    // fills do not, so a panel would paint over controls outside a partial redraw.
    IBitmap back = g->LoadIBitmap(9100, "resources/img/background.png");
    ASSERT_NE(back.mData, nullptr);
    // Attachment order sets the control numbers: the background is 0 and the knob 1, which the
    // field case below relies on when it asks for GetControl(1).
    g->AttachControl(new IBitmapControl(plug.get(), 0, 0, &back));
    IBitmap knob = g->LoadIBitmap(9104, "resources/img/knob_grey_new.png", 101);
    ASSERT_NE(knob.mData, nullptr);
    g->AttachControl(new IKnobMultiControl(plug.get(), kKnob.L, kKnob.T, kGain, &knob));
    IBitmap modes = g->LoadIBitmap(9127, "resources/img/sidechain.png", 3);
    ASSERT_NE(modes.mData, nullptr);
    g->AttachControl(new IMyPopupMenu(plug.get(), kSelector.L, kSelector.T, kMode, &modes));
    plug->RefreshParamControls();
  }

  void TearDown() override {
    // The plug goes first, while the backend its editor was opened on is still installed.
    plug.reset();
    ak::Install(nullptr);
    if (probe)
      XCloseDisplay(probe);
    IGraphicsMac::SetBundlePathOverride("");
    if (!root.empty())
      fs::remove_all(root);
  }

  // Opens the editor as a top-level window and waits until it shows.
  Window Open() {
    // The backend passes the X window number in the returned pointer, so it is converted back
    // through an integer, not dereferenced.
    const Window w = Window(reinterpret_cast<uintptr_t>(g->OpenWindow(nullptr)));
    PumpUntil([&] {
      XWindowAttributes a{};
      // The attributes mean something only when the call succeeds, hence the order of the two
      // tests.
      return XGetWindowAttributes(probe, w, &a) && a.map_state == IsViewable;
    });
    Pump(0.3); // exposure and the first redraw
    Window child;
    // Finds where the window's corner landed on the screen, since a window manager may place it
    // anywhere. Move adds this offset, so it holds only as long as the window stays put: with a
    // corner at 100,50 the editor point 42,60 is root point 142,110.
    XTranslateCoordinates(probe, w, DefaultRootWindow(probe), 0, 0, &rootX, &rootY, &child);
    return w;
  }

  // Waits by running the event loop instead of sleeping, since the editor's timer and input are
  // served from it.
  void Pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
      ak::Current().PumpEvents(0.01);
  }
  // Tests the condition before each round of events, so one that already holds returns without
  // pumping.
  bool PumpUntil(const std::function<bool()>& done, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done())
        return true;
      ak::Current().PumpEvents(0.01);
    }
    // One last look, for a condition that the final round of events made true just as the time ran
    // out.
    return done();
  }

  // Real pointer input, in editor pixels (or root pixels for the menu).
  void MoveRoot(int x, int y) { aktest::PointerTo(probe, x, y); }
  void Move(int x, int y) { MoveRoot(rootX + x, rootY + y); }
  void Button(bool down) { aktest::LeftButton(probe, down); }

  ak::X11Backend* x11 = nullptr;
  Display* probe = nullptr;
  std::string root;
  std::unique_ptr<EditorTestPlug> plug;
  IGraphicsMac* g = nullptr;
  int rootX = 0, rootY = 0;
};

TEST_F(X11Editor, OpensInARealWindowAndRunsItsTimer) {
  const Window w = Open();
  ASSERT_NE(w, 0u);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(probe, w, &a));
  EXPECT_EQ(a.width, kW);
  EXPECT_EQ(a.height, kH);
  const int ticks = plug->mEditorTimerCalls;
  Pump(0.2);
  // More than three further ticks show a repeating timer rather than a single late call.
  EXPECT_GT(plug->mEditorTimerCalls, ticks + 3);
  g->CloseWindow();
  EXPECT_EQ(g->GetWindow(), nullptr);
}

TEST_F(X11Editor, PointerDragTurnsTheKnob) {
  Open();
  IParam* gain = plug->Param(kGain);
  const double before = gain->NormalizedValue();
  Move(42, 60);
  Button(true);
  Pump(0.05);
  // Ten moves upwards, from 56 to 20 in steps of 4. Pumping after each one lets the editor handle
  // it as a step of the drag.
  for (int y = 56; y >= 20; y -= 4) {
    Move(42, y);
    Pump(0.02);
  }
  Button(false);
  Pump(0.1);
  EXPECT_GT(gain->NormalizedValue(), before + 0.05);
  const auto begins = plug->CallsOf(EditorTestPlug::CallKind::EditBegin);
  const auto ends = plug->CallsOf(EditorTestPlug::CallKind::EditEnd);
  // The ten moves must form one gesture: a single begin and a single end, not a pair for each
  // move.
  ASSERT_EQ(begins.size(), 1u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(begins[0].idx, kGain);
}

TEST_F(X11Editor, ClickOpensTheModeMenuAndChoosingSetsTheMode) {
  Open();
  bool shown = false;
  std::vector<std::string> titles;
  // Set before the click because the menu calls it when it appears. It answers from inside that
  // call by clicking the middle of "Ext"; item positions are root pixels, hence MoveRoot and not
  // Move.
  x11->SetMenuObserver([&](const ak::ShownMenuWindow& menu) {
    if (shown)
      return;
    shown = true;
    for (const auto& item : menu.items) {
      titles.push_back(item.title);
      if (item.title == "Ext") {
        MoveRoot(item.x + item.w / 2, item.y + item.h / 2);
        Button(true);
        Button(false);
      }
    }
  });
  Move(150, 40);
  Button(true);
  Button(false);
  // "Ext" is the third text, so its value is 2. This wait also delivers the click queued above.
  ASSERT_TRUE(PumpUntil([&] { return plug->Param(kMode)->mValue == 2.0; }));
  EXPECT_TRUE(shown);
  EXPECT_EQ(titles, (std::vector<std::string>{"Off", "Key", "Ext"}));
}

TEST_F(X11Editor, ScreenMatchesTheHeadlessRendering) {
  plug->Param(kGain)->SetFromNormalized(0.6);
  // Sets the control as well as the parameter, so both renderings start from the same knob
  // position.
  g->SetParameterFromPlug(kGain, 0.6, true);
  const Window w = Open();
  XImage* image = XGetImage(probe, w, 0, 0, kW, kH, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  // The image is a copy on the client's side and survives the window. The window has to close
  // before another backend replaces the one it was opened on.
  g->CloseWindow();

  ak::Install(std::make_unique<ak::HeadlessBackend>());
  auto& headless = static_cast<ak::HeadlessBackend&>(ak::Current());
  g->OpenWindow(nullptr);
  headless.Display();
  const ak::HeadlessBackend::Frame* frame = headless.LastFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->width, kW);
  ASSERT_EQ(frame->height, kH);

  // Shifts the mask down to its lowest set bit and the pixel with it: for mask 0xff0000 and pixel
  // 0x336699 the shift is 16 and the result 0x33. The test for a zero mask keeps the loop finite.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return unsigned((pixel >> shift) & mask);
  };
  // Counted instead of checked pixel by pixel, so a difference gives one number and not up to 240
  // * 140 = 33600 messages.
  int mismatches = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // Read as a little-endian word, the first byte, A, is lowest, so R, G and B sit at shifts 8,
      // 16 and 24.
      const uint32_t f = frame->At(x, y); // bytes A, R, G, B
      const bool same = channel(p, image->red_mask) == ((f >> 8) & 255) &&
                        channel(p, image->green_mask) == ((f >> 16) & 255) &&
                        channel(p, image->blue_mask) == (f >> 24);
      mismatches += !same;
    }
  XDestroyImage(image);
  EXPECT_EQ(mismatches, 0);
  // Not a blank window: the knob and the background differ.
  EXPECT_NE(frame->At(42, 50), frame->At(5, 5));
  g->CloseWindow();
}

// What the window manager sends when the user closes a window.
void CloseByWindowManager(Display* probe, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(probe, "WM_PROTOCOLS", False);
  // Format 32 makes the data an array of longs: the protocol's atom first, then the time stamp.
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(probe, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(probe, w, False, NoEventMask, &e);
  // Xlib buffers requests; this sends the event out and waits until the server has processed it.
  XSync(probe, False);
}

TEST_F(X11Editor, ClosingTheWindowWhileAMenuFieldOrPanelIsOpenClosesTheEditor) {
  x11->SetDialogTool(ak::DialogTool::kBuiltin);
  const std::vector<std::pair<const char*, std::function<void(Window)>>> cases = {
      {"menu",
       [&](Window w) {
         x11->SetMenuObserver(
             [&, w](const ak::ShownMenuWindow&) { CloseByWindowManager(probe, w); });
         Move(150, 40);
         Button(true);
         Button(false);
       }},
      {"field",
       [&](Window w) {
         IRECT r(10, 100, 80, 120);
         g->PromptUserInput(g->GetControl(1), plug->Param(kGain), &r);
         EXPECT_TRUE(g->GetCocoaView()->TextEntryOpen());
         CloseByWindowManager(probe, w);
       }},
      {"panel",
       [&](Window w) {
         // Must be in place before PromptForFile, which returns only after the panel has closed.
         x11->SetDialogObserver([&, w](unsigned long dialog) {
           CloseByWindowManager(probe, w); // handled by the panel's own event loop
           CloseByWindowManager(probe, Window(dialog));
         });
         WDL_String file("x.tps"), dir;
         g->PromptForFile(&file, kFileSave, &dir, "tps");
         // A dismissed panel clears the proposed name, so the caller can't mistake "x.tps" for a
         // choice.
         EXPECT_STREQ(file.Get(), "");
       }},
  };
  for (const auto& [what, openAndClose] : cases) {
    SCOPED_TRACE(what);
    // Each case opens the window anew, so the second and third also show that the preceding close
    // left the editor usable.
    openAndClose(Open());
    EXPECT_TRUE(PumpUntil([&] { return g->GetWindow() == nullptr; }));
    // Both observers hold the number of a window that is now closed and must not fire in the next
    // case.
    x11->SetMenuObserver({});
    x11->SetDialogObserver({});
  }
  EXPECT_NE(Open(), 0u); // and it opens again
}

} // namespace
