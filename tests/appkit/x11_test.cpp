// The X11 backend on a real X server: Xvfb started by the test itself when DISPLAY is unset.
#include <gtest/gtest.h>

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/appkit/x11.h"
#include "tests/appkit/recording_delegate.h"
#include "tests/appkit/x_server.h"
#include "tests/support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;
using aktest::RecordingDelegate;
using aktest::RecordingField;
using Strings = std::vector<std::string>;

// The binding's conversion from a view point to an editor pixel.
int EditorX(float px) {
  // Truncation drops the half pixel the backend adds, so a point at 12.5 gives 12 - 2 = 10.
  return int(std::trunc(px)) - 2;
}
// View points count upwards from the bottom edge and editor pixels downwards from the top, hence
// the flip. With H = 150 a point at 127.5 gives 150 - 3 - 127 = 20.
int EditorY(float py, int H) {
  return H - 3 - int(std::trunc(py));
}

// A directory of its own for one test, removed with its contents when the object goes out of
// scope, so a test that leaves early through an ASSERT cleans up too.
class TempDir {
public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "appkit-x11-XXXXXX").string();
    // mkdtemp overwrites the X's in place and returns the same buffer, so it needs the writable
    // string; path keeps a copy that outlives it.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  // Writes an executable shell script that a test puts on PATH in place of a desktop program.
  void Script(const std::string& name, const std::string& body) const {
    const std::string file = path + "/" + name;
    // The stream is a temporary and closes at the end of this statement. The script is therefore
    // complete, and no longer open for writing, before anything runs it.
    std::ofstream(file) << "#!/bin/sh\n" << body;
    chmod(file.c_str(), 0755);
  }
  // A file that does not exist reads as an empty string, which lets a test poll for output another
  // process has yet to write.
  std::string Read(const std::string& name) const {
    std::ifstream in(path + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path;
};

// Fixture with two separate connections to one server: the backend under test and a probe that
// fakes input and inspects windows. Requests on different connections have no order between them,
// so the helpers sync the probe before the backend is pumped.
class X11 : public ::testing::Test {
protected:
  std::unique_ptr<ak::X11Backend> backend;
  Display* probe = nullptr; // the test's own connection: synthetic input, reading back
  RecordingDelegate delegate;
  // Stays set after a "removed" event, so TearDown still calls Destroy then. A test that destroys
  // the view itself must set this to null.
  ak::View* view = nullptr;
  // Height of the view in points, not window pixels; at double density the window is twice as high
  // as this.
  int H = 0;

  void SetUp() override { Connect(nullptr); }
  // Runs after a skipped or failed SetUp as well, so each member may still be null. The view goes
  // before the backend that made it.
  void TearDown() override {
    if (view && backend)
      view->Destroy();
    backend.reset();
    if (probe)
      XCloseDisplay(probe);
  }

  // A skip or failed assertion here returns from this function only. A derived SetUp that does
  // more work afterwards has to check for it.
  void Connect(const char* scale) {
    const std::string& name = aktest::TestDisplay();
    if (name.empty())
      GTEST_SKIP() << "no X server: DISPLAY is unset and Xvfb is not installed";
    {
      // The inner block limits this setting to the Open call; later code in the test runs without
      // it.
      const testsupport::ScopedEnv scaleEnv("VELOMARK_SCALE", scale);
      backend = ak::X11Backend::Open(name.c_str());
    }
    ASSERT_TRUE(backend);
    probe = XOpenDisplay(name.c_str());
    ASSERT_NE(probe, nullptr);
    int event, error, major, minor;
    // Without XTest the probe cannot fake pointer or key input, and nearly every test below
    // depends on that.
    if (!XTestQueryExtension(probe, &event, &error, &major, &minor))
      GTEST_SKIP() << "the X server has no XTest";
  }

  // Pumps until the condition holds. If every round waits its full 0.02 s, 250 rounds make a limit
  // of about 5 s. The condition is checked once more after the last round, so events that arrive
  // in that round still count; it must therefore be harmless to call repeatedly.
  bool PumpUntil(const std::function<bool()>& done, int rounds = 250) {
    for (int i = 0; i < rounds && !done(); ++i)
      backend->PumpEvents(0.02);
    return done();
  }

  // Returns once the first draw has reached the delegate, so a draw handler has to be set before
  // this call to supply the first image.
  void OpenView(int w, int h, void* parent = nullptr) {
    view = backend->CreateView(parent, w, h, &delegate);
    ASSERT_NE(view, nullptr);
    H = h;
    ASSERT_TRUE(PumpUntil([&] { return !delegate.draws.empty(); }));
    Settle();
  }

  // Lets the server and the backend catch up with everything sent so far.
  void Settle() {
    // XSync returns when the server has handled every probe request, so the resulting events are
    // already on their way to the backend. The short pumps then let it read them.
    XSync(probe, False);
    for (int i = 0; i < 3; ++i)
      backend->PumpEvents(0.01);
  }

  // The handle is a window id carried in a pointer, so it goes through uintptr_t on its way back
  // to an integer.
  Window Win() const { return Window(reinterpret_cast<uintptr_t>(view->NativeHandle())); }

  // Takes window pixels. XTest moves the pointer in screen coordinates, so the position is
  // translated through the root window first.
  void MoveTo(int X, int Y) {
    int rx, ry;
    Window child;
    XTranslateCoordinates(probe, Win(), DefaultRootWindow(probe), X, Y, &rx, &ry, &child);
    MoveToRoot(rx, ry);
  }
  // Takes screen coordinates directly, which is also how the menu observer reports its item
  // rectangles.
  void MoveToRoot(int rx, int ry) {
    XTestFakeMotionEvent(probe, DefaultScreen(probe), rx, ry, 0);
    XSync(probe, False);
  }
  // X has no separate wheel event: buttons 4 and 5 are the wheel up and down, 6 and 7 its sideways
  // steps, and each notch is a press and a release.
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(probe, button, down ? True : False, 0);
    XSync(probe, False);
  }
  void ClickAt(int X, int Y, unsigned button = 1) {
    MoveTo(X, Y);
    Button(button, true);
    Button(button, false);
  }
  // Looks up only the key, not the modifiers it needs: XK_a and XK_A share a keycode, so a capital
  // comes from holding Shift around the tap.
  void KeyEvent(KeySym keysym, bool down) {
    XTestFakeKeyEvent(probe, XKeysymToKeycode(probe, keysym), down ? True : False, 0);
    XSync(probe, False);
  }
  void Tap(KeySym keysym) {
    KeyEvent(keysym, true);
    KeyEvent(keysym, false);
  }
  // Takes a raw keycode, for the keys SpareKeys assigns. Shift is held around both the press and
  // the release, which selects the second keysym of the pair.
  void TapCode(unsigned keycode, bool shifted = false) {
    if (shifted)
      KeyEvent(XK_Shift_L, true);
    XTestFakeKeyEvent(probe, keycode, True, 0);
    XTestFakeKeyEvent(probe, keycode, False, 0);
    if (shifted)
      KeyEvent(XK_Shift_L, false);
    XSync(probe, False);
  }
};

// Puts keysym pairs (plain, with Shift) on keycodes no key of the server uses, as a
// keyboard layout for another script would, and takes them off again.
class SpareKeys {
public:
  // Searches from the highest keycode down and stops when each pair has a key. With too few free
  // keys, codes ends up shorter than syms, so callers compare the sizes.
  SpareKeys(Display* d, const std::vector<std::pair<KeySym, KeySym>>& syms) : mDisplay(d) {
    int lo = 0, hi = 0, per = 0;
    XDisplayKeycodes(d, &lo, &hi);
    // The map is one flat array with per keysyms for each keycode. With lo = 8 and per = 7, the
    // entries of keycode 10 are 14 to 20. A keycode is free if its whole row is NoSymbol.
    KeySym* map = XGetKeyboardMapping(d, ::KeyCode(lo), hi - lo + 1, &per);
    for (int k = hi; k >= lo && codes.size() < syms.size(); --k)
      if (std::all_of(map + (k - lo) * per, map + (k - lo + 1) * per,
                      [](KeySym s) { return s == NoSymbol; }))
        codes.push_back(unsigned(k));
    XFree(map);
    for (size_t i = 0; i < codes.size(); ++i) {
      // The first entry is what the key gives alone, the second what it gives with Shift.
      KeySym pair[2] = {syms[i].first, syms[i].second};
      XChangeKeyboardMapping(d, int(codes[i]), 2, pair, 1);
    }
    // The server tells its clients about a changed mapping with MappingNotify; after this sync
    // that notice has been sent, and the backend takes it at its next pump.
    XSync(d, False);
  }
  // Empties the rows again, which makes the keycodes count as free for the next user. The display
  // must still be open, so the object has to live inside the test body, before TearDown closes the
  // probe.
  ~SpareKeys() {
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (unsigned k : codes)
      XChangeKeyboardMapping(mDisplay, int(k), 2, none, 1);
    XSync(mDisplay, False);
  }
  // codes[i] types syms[i].
  std::vector<unsigned> codes;

private:
  Display* mDisplay;
};

// Polish, Czech, Cyrillic and Greek letters and the euro: none of them is in Latin-1.
const std::vector<std::pair<KeySym, KeySym>> kForeignLetters = {
    {XK_aogonek, XK_Aogonek},
    {XK_scaron, XK_Scaron},
    {XK_rcaron, XK_Rcaron},
    {XK_EuroSign, XK_EuroSign},
    {XK_Cyrillic_zhe, XK_Cyrillic_ZHE},
    {XK_Greek_lambda, XK_Greek_LAMBDA},
};

TEST_F(X11, TopLevelWindowIsTitledAndSized) {
  OpenView(200, 150);
  char* name = nullptr;
  ASSERT_TRUE(XFetchName(probe, Win(), &name));
  EXPECT_STREQ(name, "Velomark");
  XFree(name);
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(probe, Win(), &attrs));
  EXPECT_EQ(attrs.width, 200);
  EXPECT_EQ(attrs.height, 150);
  // IsViewable means the window and its ancestors are mapped, which is more than the window having
  // been created.
  EXPECT_EQ(attrs.map_state, IsViewable);
  // The whole view was drawn on its first exposure.
  const ak::Rect& first = delegate.draws.front();
  EXPECT_EQ((std::vector<float>{first.x, first.y, first.w, first.h}),
            (std::vector<float>{0, 0, 200, 150}));
  EXPECT_DOUBLE_EQ(view->BackingScale(), 1.0);
}

TEST_F(X11, ClicksArriveWhereTheBindingFindsTheClickedPixel) {
  OpenView(200, 150);
  ClickAt(10, 20);
  ClickAt(10, 20); // within the double-click interval
  ClickAt(150, 140, 3);
  // Three clicks give six entries, a down and an up each; pointer moves are not recorded in mice.
  ASSERT_TRUE(PumpUntil([&] { return delegate.mice.size() >= 6; }));
  const auto& m = delegate.mice;
  EXPECT_EQ(m[0].kind, "down");
  EXPECT_EQ(EditorX(m[0].x), 10);
  EXPECT_EQ(EditorY(m[0].y, H), 20);
  // The point is the middle of the pixel: 10 + 2 + 0.5 across and 150 - 3 - 20 + 0.5 upwards. Any
  // rounding slip would then have to exceed half a pixel to hit a neighbour.
  EXPECT_FLOAT_EQ(m[0].x, 12.5f);
  EXPECT_FLOAT_EQ(m[0].y, 127.5f);
  EXPECT_EQ(m[0].count, 1);
  EXPECT_EQ(m[1].kind, "up");
  // Entries 2 and 3 are the second click's down and up; the release repeats the count of its
  // press. The right button then starts again at 1.
  EXPECT_EQ(m[2].count, 2);
  EXPECT_EQ(m[3].count, 2);
  EXPECT_EQ(m[4].button, ak::MouseButton::kRight);
  EXPECT_EQ(m[4].count, 1);
  EXPECT_EQ(EditorX(m[4].x), 150);
  EXPECT_EQ(EditorY(m[4].y, H), 140);
}

TEST_F(X11, DragsWheelAndModifiers) {
  OpenView(200, 150);
  MoveTo(30, 30);
  KeyEvent(XK_Shift_L, true);
  Button(1, true);
  MoveTo(40, 35);
  Button(1, false);
  KeyEvent(XK_Shift_L, false);
  Button(4, true);
  Button(4, false);
  Button(7, true);
  Button(7, false);
  MoveTo(50, 50);
  ASSERT_TRUE(PumpUntil([&] { return delegate.events.size() >= 6; }))
      << testing::PrintToString(delegate.events);
  const auto& m = delegate.mice;
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].mods, uint32_t(ak::kModShift));
  EXPECT_EQ(m[1].kind, "drag");
  EXPECT_EQ(EditorX(m[1].x), 40);
  EXPECT_EQ(EditorY(m[1].y, H), 35);
  EXPECT_EQ(m[2].kind, "up");
  // Counted from the end below, because placing the pointer at (30, 30) may itself have produced
  // an earlier move.
  std::vector<std::string> rest;
  for (const std::string& e : delegate.events)
    if (e.rfind("wheel", 0) == 0 || e.rfind("move", 0) == 0)
      rest.push_back(e);
  ASSERT_GE(rest.size(), 3u);
  // The pointer still rests on pixel (40, 35): 40 + 2.5 = 42.5 and 150 - 3 - 35 + 0.5 = 112.5.
  // Shift is up again, hence m0.
  EXPECT_EQ(rest[rest.size() - 3], "wheel 0,1 at 42.5,112.5 m0");
  EXPECT_EQ(rest[rest.size() - 2], "wheel -1,0 at 42.5,112.5 m0");
  EXPECT_EQ(rest.back(), "move 52.5,97.5 m0");
}

TEST_F(X11, KeysCarryTheDesktopKeyCodes) {
  OpenView(200, 150);
  ClickAt(5, 5); // takes the keyboard
  Tap(XK_Left);
  Tap(XK_space);
  Tap(XK_a);
  KeyEvent(XK_Shift_L, true);
  Tap(XK_a);
  KeyEvent(XK_Shift_L, false);
  Tap(XK_7);
  // Counts key entries only, since the click has put mouse entries in the same list.
  ASSERT_TRUE(PumpUntil([&] {
    return std::count_if(delegate.events.begin(), delegate.events.end(),
                         [](const std::string& e) { return e.rfind("key", 0) == 0; }) >= 5;
  }));
  Strings keys;
  for (const std::string& e : delegate.events)
    if (e.rfind("key", 0) == 0)
      keys.push_back(e);
  // Each entry holds key code, text and modifiers. Shift changes the text and the modifiers of the
  // letter but not its code, and pressing Shift alone adds no entry.
  EXPECT_EQ(keys, (Strings{"key 123 '' m0", "key 49 ' ' m0", "key 0 'a' m0", "key 0 'A' m1",
                           "key 26 '7' m0"}));
}

TEST_F(X11, KeypadTypesItsDigitsWhileNumLockIsOn) {
  OpenView(200, 150);
  ClickAt(5, 5);
  Settle(); // the click would otherwise end the field below
  RecordingField field;
  field.close = [&] { backend->CloseTextField(view); };
  ak::TextFieldSpec spec;
  spec.rect = {50, 100, 60, 18};
  spec.text = "9";
  ASSERT_TRUE(backend->OpenTextField(view, spec, &field));
  Tap(XK_Num_Lock);
  // With Num Lock off these keys are End, Delete and Down; on, they type "1.2".
  Tap(XK_KP_1);
  Tap(XK_KP_Decimal);
  Tap(XK_KP_2);
  Tap(XK_Return);
  // The outcomes are kept in variables and asserted only after Num Lock is switched back. An
  // ASSERT here would leave the test with Num Lock still on.
  const bool ended = PumpUntil([&] { return !field.events.empty(); });
  // Closes the field even if Return failed to, so that the next key can reach the view.
  backend->CloseTextField(view);
  Tap(XK_KP_7); // Num Lock still on: reaches the view as the digit 7
  const bool keyed = PumpUntil([&] {
    return std::any_of(delegate.events.begin(), delegate.events.end(),
                       [](const std::string& e) { return e.rfind("key", 0) == 0; });
  });
  Tap(XK_Num_Lock); // the server is shared with the other tests
  Settle();
  ASSERT_TRUE(ended);
  EXPECT_EQ(field.events, Strings{"end:1.2"}); // typing replaces the selected "9"
  ASSERT_TRUE(keyed);
  Strings keys;
  for (const std::string& e : delegate.events)
    if (e.rfind("key", 0) == 0)
      keys.push_back(e);
  // Keypad digits have no desktop key code, so -1 comes with the text.
  EXPECT_EQ(keys, Strings{"key -1 '7' m0"});
}

// Reads window pixel (x, y) back from the server as 0xRRGGBB.
uint32_t ReadBack(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image)
    return 0xdeadbeef;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  Visual* v = DefaultVisual(d, DefaultScreen(d));
  // Shifts the channel down to bit 0 and keeps eight bits, so it suits visuals with 8-bit
  // channels. With mask 0xff0000 the shift is 16, and pixel 0x804020 gives 0x80. The test for a
  // zero mask keeps the loop from running for ever.
  auto channel = [p](unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return uint32_t((p >> shift) & 0xff);
  };
  return channel(v->red_mask) << 16 | channel(v->green_mask) << 8 | channel(v->blue_mask);
}

// Surface pixel with bytes A, R, G, B in memory.
constexpr uint32_t Surface(uint32_t rgb) {
  // On a little-endian machine the lowest byte comes first in memory, so alpha sits there:
  // 0x804020 becomes 0x204080ff.
  return 0xffu | ((rgb >> 16) & 0xff) << 8 | ((rgb >> 8) & 0xff) << 16 | (rgb & 0xff) << 24;
}

// Presents a w x h image (in pixels) whose quadrants have four colours, with a spare
// column in each row that must never show.
void PresentQuadrants(ak::View& v, int w, int h) {
  // Rows are w + 1 pixels long and start out green; the loops overwrite only w of them. Green in
  // the window, or a slanted image, would mean the row length was mistaken for the width.
  const int span = w + 1;
  std::vector<uint32_t> pixels(size_t(span) * size_t(h), Surface(0x00ff00));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      pixels[size_t(y * span + x)] = Surface(y < h / 2 ? (x < w / 2 ? 0xff0000 : 0x0000ff)
                                                       : (x < w / 2 ? 0xffffff : 0x804020));
  v.Present(pixels.data(), w, h, span);
}

TEST_F(X11, PresentedFrameReadsBackWithItsColours) {
  // Set before OpenView, because the first exposure is already drawn there.
  delegate.onDraw = [](ak::View& v, ak::Rect) { PresentQuadrants(v, 120, 80); };
  OpenView(120, 80);
  EXPECT_EQ(ReadBack(probe, Win(), 0, 0), 0xff0000u);
  EXPECT_EQ(ReadBack(probe, Win(), 119, 0), 0x0000ffu);
  EXPECT_EQ(ReadBack(probe, Win(), 0, 79), 0xffffffu);
  EXPECT_EQ(ReadBack(probe, Win(), 119, 79), 0x804020u);
  // The last pixel of the upper left quadrant and the first of the lower right one, so an image
  // shifted by a single pixel is noticed.
  EXPECT_EQ(ReadBack(probe, Win(), 59, 39), 0xff0000u);
  EXPECT_EQ(ReadBack(probe, Win(), 60, 40), 0x804020u);
}

// A view sends the server only the tiles that changed since its last image, and the whole
// image again once the window lost its contents (large enough to go through shared memory
// where the server has it); the window shows every presented image whole all the same.
TEST_F(X11, PresentSendsWhatChangedAndTheWindowShowsTheWholeImage) {
  constexpr int w = 320, h = 240, span = w + 1;
  for (const char* noShm : {"0", "1"}) {
    SCOPED_TRACE(std::string("VELOMARK_X11_NO_MITSHM=") + noShm);
    // The backend has been open since SetUp, so the setting can affect only what reads it from
    // here on.
    const testsupport::ScopedEnv shm("VELOMARK_X11_NO_MITSHM", noShm);
    delegate.onDraw = [](ak::View& v, ak::Rect) { PresentQuadrants(v, w, h); };
    OpenView(w, h);
    // Built exactly like the frame the draw handler presents, so the first Present below brings no
    // change.
    std::vector<uint32_t> image(size_t(span) * size_t(h), Surface(0x00ff00));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        image[size_t(y * span + x)] = Surface(y < h / 2 ? (x < w / 2 ? 0xff0000 : 0x0000ff)
                                                        : (x < w / 2 ? 0xffffff : 0x804020));
    const uint64_t opened = backend->PresentedPixels();
    view->Present(image.data(), w, h, span);
    EXPECT_EQ(backend->PresentedPixels(), opened) << "an unchanged image was sent";

    // The two pixels lie far apart, at (200, 150) and (2, 3), and so fall into different tiles.
    image[size_t(150 * span + 200)] = Surface(0x123456);
    image[size_t(3 * span + 2)] = Surface(0x654321);
    view->Present(image.data(), w, h, span);
    const uint64_t sent = backend->PresentedPixels() - opened;
    EXPECT_GT(sent, 0u);
    // The limit is two tiles of 32 x 16, 1024 pixels, against 76800 for the whole image.
    EXPECT_LE(sent, 2u * 32u * 16u) << "more than the two changed tiles were sent";
    Settle();
    EXPECT_EQ(ReadBack(probe, Win(), 200, 150), 0x123456u);
    EXPECT_EQ(ReadBack(probe, Win(), 2, 3), 0x654321u);
    // A neighbour that did not change must keep its colour although its tile was sent again.
    EXPECT_EQ(ReadBack(probe, Win(), 201, 150), 0x804020u);
    EXPECT_EQ(ReadBack(probe, Win(), 319, 0), 0x0000ffu);

    // Unmapped and mapped again: the window's contents are gone and are sent whole.
    const uint64_t before = backend->PresentedPixels();
    XUnmapWindow(probe, Win());
    XMapWindow(probe, Win());
    XSync(probe, False);
    // The counter has to grow by at least one full image, 320 x 240 = 76800 pixels.
    ASSERT_TRUE(PumpUntil([&] { return backend->PresentedPixels() >= before + w * h; }));
    Settle();
    // The redraw comes from the draw handler, whose image lacks the two edited pixels, so the
    // plain quadrant colour is back.
    EXPECT_EQ(ReadBack(probe, Win(), 200, 150), 0x804020u);
    EXPECT_EQ(ReadBack(probe, Win(), 0, 239), 0xffffffu);
    view->Destroy();
    // The next pass opens its own view, and TearDown must not destroy this one a second time.
    view = nullptr;
  }
}

TEST_F(X11, TimerRunsInTheEventLoopUntilStopped) {
  OpenView(50, 50);
  int fired = 0;
  const ak::TimerId id = backend->StartTimer(view, 0.005, [&] { ++fired; });
  // An id of 0 would mean that no timer was started.
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(PumpUntil([&] { return fired >= 3; }));
  backend->StopTimer(id);
  const int stopped = fired;
  // Five pumps of up to 10 ms cover about ten periods of 5 ms, enough for a timer still running to
  // show itself.
  for (int i = 0; i < 5; ++i)
    backend->PumpEvents(0.01);
  EXPECT_EQ(fired, stopped);
}

TEST_F(X11, ViewInsideAParentWindowGoesWithIt) {
  const Window parent =
      XCreateSimpleWindow(probe, DefaultRootWindow(probe), 0, 0, 300, 300, 0, 0, 0);
  XMapWindow(probe, parent);
  // The parent must exist on the server before the backend names it over its own connection.
  XSync(probe, False);
  OpenView(100, 80, reinterpret_cast<void*>(uintptr_t(parent)));
  Window root, parentOf, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(probe, Win(), &root, &parentOf, &children, &count));
  if (children)
    XFree(children);
  EXPECT_EQ(parentOf, parent);
  char* name = nullptr;
  EXPECT_FALSE(XFetchName(probe, Win(), &name) && name); // only top-level windows are titled
  // The server destroys subwindows along with their parent; the backend learns of it from events
  // and reports it to the delegate.
  XDestroyWindow(probe, parent);
  XSync(probe, False);
  EXPECT_TRUE(PumpUntil([&] { return !delegate.events.empty(); }));
  EXPECT_EQ(delegate.events, Strings{"removed"});
  EXPECT_EQ(backend->PumpEvents(0), 0);
  // A window id that is not there gives no view.
  RecordingDelegate other;
  EXPECT_EQ(backend->CreateView(reinterpret_cast<void*>(uintptr_t(parent)), 10, 10, &other),
            nullptr);
}

// ---- menus ----

class X11Menu : public X11 {
protected:
  // Indices count every entry: "first" is 0, the separator 1, "off" 2, "third" 3 and "more" 4. A
  // choice names its menu by address, so tests compare with &menu or &sub.
  ak::Menu sub{{{"s0"}, {"s1"}}};
  ak::Menu menu{{{"first"},
                 {"", nullptr, true},
                 {"off", nullptr, false, false, true},
                 {"third", nullptr, false, true},
                 {"more", &sub}}};
  // The outer optional is set once RunPopupMenu has returned, the inner one only if an item was
  // chosen.
  std::optional<std::optional<ak::MenuChoice>> result;
  std::vector<ak::ShownMenuWindow> shown;

  void SetUp() override {
    X11::SetUp();
    // A skip in the base SetUp ends only that function. Without this check OpenView would go on
    // without a usable backend.
    if (IsSkipped())
      return;
    delegate.onMouseDown = [this](ak::View& v) {
      // Returns only when the menu closes, so the delegate's handler is blocked meanwhile and
      // input has to come from the menu observer. The y of H - 30 = 120 points is window pixel row
      // 30.
      result = backend->RunPopupMenu(&v, menu, 20, float(H - 30));
    };
    OpenView(200, 150);
  }
  void ClickItem(const ak::ShownMenuWindow& m, size_t item) {
    const auto& it = m.items[item];
    MoveToRoot(it.x + it.w / 2, it.y + it.h / 2);
    Button(1, true);
    Button(1, false);
  }
  // Installs the observer first, because the click opens the menu inside the pump. Each report is
  // added to shown before the test's own observer runs. A second Run needs result reset
  // beforehand, or the wait would end at once.
  void Run(std::function<void(const ak::ShownMenuWindow&)> observer) {
    backend->SetMenuObserver([this, observer](const ak::ShownMenuWindow& m) {
      shown.push_back(m);
      observer(m);
    });
    ClickAt(20, 20);
    ASSERT_TRUE(PumpUntil([&] { return result.has_value(); }));
  }
};

TEST_F(X11Menu, ClickedItemIsChosen) {
  Run([this](const ak::ShownMenuWindow& m) { ClickItem(m, 3); });
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->menu, &menu);
  EXPECT_EQ((*result)->index, 3);
  // The menu opened below the given view point (window pixel (20, 30)).
  ASSERT_EQ(shown.size(), 1u);
  int rx, ry;
  Window child;
  XTranslateCoordinates(probe, Win(), DefaultRootWindow(probe), 20, 30, &rx, &ry, &child);
  EXPECT_EQ(shown[0].items[0].x, rx);
  EXPECT_GE(shown[0].items[0].y, ry);
  EXPECT_EQ(shown[0].items[4].title, "more");
  EXPECT_FALSE(shown[0].items[2].selectable);
  // The menu is gone again and the view takes clicks as before.
  XSync(probe, False);
  backend->PumpEvents(0.01);
  // Otherwise the next click would open the menu again instead of just being recorded.
  delegate.onMouseDown = nullptr;
  const size_t before = delegate.mice.size();
  ClickAt(60, 60);
  EXPECT_TRUE(PumpUntil([&] { return delegate.mice.size() >= before + 2; }));
}

TEST_F(X11Menu, SubmenuItemIsChosenFromItsMenu) {
  Run([this](const ak::ShownMenuWindow& m) {
    // The observer is called for each menu window; depth 0 is the first menu, and the submenu
    // reports with a greater depth.
    if (m.depth == 0) {
      const auto& more = m.items[4];
      MoveToRoot(more.x + more.w / 2, more.y + more.h / 2); // hovering opens the submenu
    } else {
      ClickItem(m, 1);
    }
  });
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->menu, &sub);
  EXPECT_EQ((*result)->index, 1);
  ASSERT_EQ(shown.size(), 2u);
  // The submenu stands to the right of its parent and may overlap it by at most 4 pixels.
  EXPECT_GE(shown[1].items[0].x, shown[0].items[0].x + shown[0].items[0].w - 4);
}

TEST_F(X11Menu, DisabledItemsAndClicksOutsideChooseNothing) {
  Run([this](const ak::ShownMenuWindow& m) {
    ClickItem(m, 2); // disabled: the menu stays
    ClickItem(m, 1); // separator: stays
    MoveToRoot(1000, 700);
    Button(1, true);
    Button(1, false);
  });
  // Run has waited for the popup to return, so this tests the inner optional: closed, with nothing
  // chosen.
  EXPECT_FALSE(result->has_value());
}

TEST_F(X11Menu, KeyboardChoosesAndEscapeDismisses) {
  Run([this](const ak::ShownMenuWindow&) {
    Tap(XK_Down); // first
    Tap(XK_Down); // skips the separator and the disabled item: third
    Tap(XK_Return);
  });
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->index, 3);
  // Without this the second Run would find the first answer and not wait.
  result.reset();
  Run([this](const ak::ShownMenuWindow&) { Tap(XK_Escape); });
  EXPECT_FALSE(result->has_value());
}

// A long "User" preset list: taller than the screen, its last item is reached by keyboard,
// by the wheel and by resting the pointer on the lower arrow strip.
TEST_F(X11Menu, MenuTallerThanTheScreenReachesItsLastItem) {
  const int sh = DisplayHeight(probe, DefaultScreen(probe));
  menu.items.clear();
  // On a screen 768 pixels high this makes 38 + 20 = 58 items, so rows of 14 pixels are already
  // too tall to fit.
  for (int i = 0; i < sh / 20 + 20; ++i)
    menu.items.push_back({"User " + std::to_string(i)});
  const size_t last = menu.items.size() - 1;
  enum Way { kKeyboard, kWheel, kStrip };
  alarm(60); // a menu whose last item cannot be reached would never close
  for (Way way : {kKeyboard, kWheel, kStrip}) {
    SCOPED_TRACE(way);
    result.reset();
    // Emptied for each way, since a size of 1 marks the first report below.
    shown.clear();
    // Scrolling reports the menu again, so the last item can be seen visible more than once; it
    // must be clicked only once.
    bool clicked = false;
    Run([&](const ak::ShownMenuWindow& m) {
      if (shown.size() == 1) {
        const auto& first = m.items.front();
        EXPECT_GE(first.y, 0);
        EXPECT_TRUE(first.visible);
        EXPECT_FALSE(m.items[last].visible);
        if (way == kKeyboard) {
          // The first Down lands on item 0, so reaching item last takes last + 1 presses.
          for (size_t i = 0; i <= last; ++i)
            Tap(XK_Down);
          Tap(XK_Return);
        } else if (way == kWheel) {
          MoveToRoot(first.x + first.w / 2, sh / 2);
          // Counts on three items per notch: with last = 57 the loop turns the wheel 19 times.
          for (size_t i = 0; i < last; i += 3) {
            Button(5, true);
            Button(5, false);
          }
        } else {
          // No button is pressed here; resting near the lower screen edge has to keep the list
          // scrolling by itself.
          MoveToRoot(first.x + first.w / 2, sh - 2);
        }
      } else if (way != kKeyboard && !clicked && m.items[last].visible) {
        clicked = true;
        ClickItem(m, last);
      }
    });
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->index, int(last));
    // The newest report has the position after scrolling; the last item must end within the
    // screen.
    const auto& seen = shown.back().items[last];
    EXPECT_TRUE(seen.visible);
    EXPECT_LE(seen.y + seen.h, sh);
  }
  alarm(0);
}

TEST_F(X11Menu, LostConnectionTakesTheViewAwayInsteadOfEndingTheProgram) {
  // The server closes our connection, as when it goes away, while the menu is open.
  Run([this](const ak::ShownMenuWindow&) {
    // XKillClient closes the connection of whichever client created the window, here the
    // backend's; the probe stays connected.
    XKillClient(probe, Win());
    XSync(probe, False);
  });
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(delegate.events.back(), "removed");
  EXPECT_EQ(backend->PumpEvents(0.01), 0);
  // Nothing waits for a server that is gone.
  backend->SetDialogTool(ak::DialogTool::kBuiltin);
  alarm(30);
  // With no server to show it on, the alert gives -1 at once instead of a button index.
  EXPECT_EQ(backend->RunAlert("Caption", "Some text", {"Yes", "No"}), -1);
  alarm(0);
  EXPECT_EQ(backend->CreateView(nullptr, 20, 20, &delegate), nullptr);
}

// ---- text field ----

TEST_F(X11, TextFieldTakesTypingAndReturnApplies) {
  OpenView(200, 150);
  RecordingField field;
  field.close = [&] { backend->CloseTextField(view); };
  ak::TextFieldSpec spec;
  spec.rect = {50, 100, 60, 18}; // window pixels (50, 32), 60 x 18
  spec.text = "0.0";
  // Accepts digits only, and an empty text too. The starting text "0.0" would not pass, yet the
  // field opens with it.
  spec.filter = [](const std::string& s) {
    return s.find_first_not_of("0123456789") == std::string::npos;
  };
  ASSERT_TRUE(backend->OpenTextField(view, spec, &field));
  // A view holds one open field at a time; the second request is refused and the first stays as it
  // was.
  EXPECT_FALSE(backend->OpenTextField(view, spec, &field));
  XSync(probe, False);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(probe, Win(), &root, &parent, &children, &count));
  ASSERT_EQ(count, 1u);
  int x, y;
  unsigned w, h, border, depth;
  XGetGeometry(probe, children[0], &root, &x, &y, &w, &h, &border, &depth);
  XFree(children);
  // In window pixels the top edge is 150 - 100 - 18 = 32, as the spec counts y from the bottom.
  EXPECT_EQ((std::vector<int>{x, y, int(w), int(h)}), (std::vector<int>{50, 32, 60, 18}));
  // Puts the pointer inside the field before typing, without clicking.
  MoveTo(60, 40);
  Tap(XK_1);
  Tap(XK_x); // refused by the filter
  Tap(XK_2);
  Tap(XK_Return);
  ASSERT_TRUE(PumpUntil([&] { return !field.events.empty(); }));
  EXPECT_EQ(field.events, Strings{"end:12"});
  EXPECT_FALSE(backend->TextFieldIsOpen(view));
  EXPECT_TRUE(std::none_of(delegate.events.begin(), delegate.events.end(),
                           [](const std::string& e) { return e.rfind("key", 0) == 0; }));

  ASSERT_TRUE(backend->OpenTextField(view, spec, &field));
  Tap(XK_5);
  Tap(XK_Escape);
  ASSERT_TRUE(PumpUntil([&] { return field.events.size() >= 2; }));
  EXPECT_EQ(field.events.back(), "cancel");
}

TEST_F(X11, LettersBeyondLatin1TypeInTheFieldAndInOwnDialogs) {
  OpenView(200, 150);
  SpareKeys keys(probe, kForeignLetters);
  ASSERT_EQ(keys.codes.size(), kForeignLetters.size()) << "the server has no spare keycodes";
  Settle(); // the backend takes the new mapping
  // Types seven characters from six keys: the first key plain and shifted, then the others once
  // each, with Shift only for index 4, the Cyrillic letter.
  auto typeAll = [&] {
    TapCode(keys.codes[0]);
    TapCode(keys.codes[0], true);
    for (size_t i = 1; i < keys.codes.size(); ++i)
      TapCode(keys.codes[i], i == 4);
    Tap(XK_Return);
  };
  const std::string typed =
      "\xc4\x85\xc4\x84\xc5\xa1\xc5\x99\xe2\x82\xac\xd0\x96\xce\xbb"; // ąĄšř€Жλ

  RecordingField field;
  field.close = [&] { backend->CloseTextField(view); };
  ak::TextFieldSpec spec;
  spec.rect = {50, 100, 60, 18};
  spec.text = "0.0";
  ASSERT_TRUE(backend->OpenTextField(view, spec, &field));
  MoveTo(60, 40);
  typeAll();
  ASSERT_TRUE(PumpUntil([&] { return !field.events.empty(); }));
  EXPECT_EQ(field.events, Strings{"end:" + typed});

  backend->SetDialogTool(ak::DialogTool::kBuiltin);
  // The dialog runs inside RunSavePanel, so its keys are sent from this observer.
  backend->SetDialogObserver([&](unsigned long) {
    Tap(XK_End);
    Tap(XK_BackSpace); // the suggested name "x"
    typeAll();
  });
  TempDir dir;
  alarm(60); // a refused (empty) name would keep the panel open for ever
  EXPECT_EQ(backend->RunSavePanel({dir.path, "x", {"tps"}}), dir.path + "/" + typed + ".tps");
  alarm(0);
}

// ---- panels, alerts, addresses ----

TEST_F(X11, OwnDialogsAnswerFromTheKeyboard) {
  OpenView(60, 60);
  backend->SetDialogTool(ak::DialogTool::kBuiltin);
  std::vector<KeySym> keys;
  // Captures keys by reference, so each assignment below decides what the next dialog receives.
  backend->SetDialogObserver([&](unsigned long) {
    for (KeySym k : keys)
      Tap(k);
  });
  keys = {XK_Escape};
  // Escape answers with the index of "Cancel"; Return, below, takes the first button.
  EXPECT_EQ(backend->RunAlert("Caption", "Some text", {"Yes", "No", "Cancel"}), 2);
  keys = {XK_Return};
  EXPECT_EQ(backend->RunAlert("Caption", "Some text", {"Yes", "No"}), 0);

  TempDir dir;
  std::ofstream(dir.path + "/a.tps") << "x";
  keys = {XK_Return};
  EXPECT_EQ(backend->RunOpenPanel({dir.path, "a.tps", {"tps"}}), dir.path + "/a.tps");
  keys = {XK_Return, XK_Escape}; // a missing file is refused, then the panel is cancelled
  EXPECT_EQ(backend->RunOpenPanel({dir.path, "missing.tps", {"tps"}}), std::nullopt);
  keys = {XK_Return};
  EXPECT_EQ(backend->RunSavePanel({dir.path, "new", {"tps"}}), dir.path + "/new.tps");
  keys = {XK_BackSpace, XK_Return, XK_Escape}; // an empty name is refused
  EXPECT_EQ(backend->RunSavePanel({dir.path, "new", {"tps"}}), std::nullopt);
  // With Num Lock on the keypad types digits here too (off, they are End and Down).
  keys = {XK_Num_Lock, XK_End, XK_KP_1, XK_KP_2, XK_Return, XK_Num_Lock};
  // End drops the selection and keeps "new", so the digits are appended. The final Num Lock is
  // sent after Return and restores the shared server's state.
  EXPECT_EQ(backend->RunSavePanel({dir.path, "new", {"tps"}}), dir.path + "/new12.tps");
}

TEST_F(X11, OwnDialogDestroyedByAnotherClientAnswersAsCancelled) {
  OpenView(60, 60);
  backend->SetDialogTool(ak::DialogTool::kBuiltin);
  backend->SetDialogObserver([&](unsigned long window) {
    XDestroyWindow(probe, window);
    // A flush is enough: the request only has to leave, and the dialog notices the loss in its own
    // loop.
    XFlush(probe);
  });
  alarm(60); // a dialog that never notices would hang the test program
  EXPECT_EQ(backend->RunAlert("Caption", "Some text", {"Yes", "No", "Cancel"}), 2);
  EXPECT_EQ(backend->RunAlert("Caption", "Some text", {"Yes", "No"}), -1);
  alarm(0);
}

TEST_F(X11, DesktopDialogToolIsRunWithAnArgumentVector) {
  TempDir dir;
  dir.Script("zenity", "printf '%s\\n' \"$@\" > \"" + dir.path +
                           "/args\"\n"
                           "case \"$*\" in *--question*) echo Cancel; exit 1;; esac\n"
                           "echo '/some where/preset'\n");
  const testsupport::ScopedEnv path("PATH", (dir.path + ":/usr/bin:/bin").c_str());
  backend->SetDialogTool(ak::DialogTool::kAuto);
  // The space survives, and the missing extension is added to the path the tool returned.
  EXPECT_EQ(backend->RunSavePanel({"/start", "x", {"tps"}}), "/some where/preset.tps");
  EXPECT_EQ(dir.Read("args"), "--file-selection\n--title=Save\n--save\n--filename=/start/x\n"
                              "--file-filter=*.tps | *.tps\n");
  // The text must arrive as the literal characters; a shell in between would have run it as a
  // command.
  EXPECT_EQ(backend->RunAlert("C", "$(id)", {"Yes", "No", "Cancel"}), 2);
  EXPECT_NE(dir.Read("args").find("--text=$(id)\n"), std::string::npos);
}

TEST_F(X11, AddressesGoToXdgOpenVerbatim) {
  TempDir dir;
  dir.Script("xdg-open", "printf '%s' \"$1\" > \"" + dir.path + "/opened\"\n");
  {
    const testsupport::ScopedEnv path("PATH", (dir.path + ":/usr/bin:/bin").c_str());
    EXPECT_TRUE(backend->OpenURL("https://example.com/a?b=1&c=$(id)"));
    // The opener is not waited for, so its output is polled for up to 500 x 10 ms = 5 s.
    for (int i = 0; i < 500 && dir.Read("opened").empty(); ++i)
      usleep(10000);
    EXPECT_EQ(dir.Read("opened"), "https://example.com/a?b=1&c=$(id)");
  }
  // The directory does not exist, so no opener can be found and the call must report failure.
  const testsupport::ScopedEnv none("PATH", (dir.path + "/nothing-here").c_str());
  EXPECT_FALSE(backend->OpenURL("https://example.com/"));
  EXPECT_FALSE(backend->OpenURL(""));
}

// ---- high density ----

class X11Double : public X11 {
protected:
  // Replaces the base SetUp, so the backend is opened once, at scale 2.
  void SetUp() override { Connect("2"); }
};

TEST_F(X11Double, DoubleDensityWindowTakesADoubleSizeImage) {
  delegate.onDraw = [](ak::View& v, ak::Rect) { PresentQuadrants(v, 240, 160); };
  OpenView(120, 80);
  EXPECT_DOUBLE_EQ(view->BackingScale(), 2.0);
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(probe, Win(), &attrs));
  EXPECT_EQ(attrs.width, 240);
  EXPECT_EQ(attrs.height, 160);
  EXPECT_EQ(ReadBack(probe, Win(), 239, 0), 0x0000ffu);
  // The first pixel of the lower right quadrant in the 240 x 160 image.
  EXPECT_EQ(ReadBack(probe, Win(), 120, 80), 0x804020u);
  const ak::Rect& first = delegate.draws.front();
  EXPECT_EQ((std::vector<float>{first.x, first.y, first.w, first.h}),
            (std::vector<float>{0, 0, 120, 80})); // points, not pixels
  ClickAt(21, 41);
  ASSERT_TRUE(PumpUntil([&] { return !delegate.mice.empty(); }));
  // Window pixel (21, 41) is halved to 10.5 and 20.5, which is editor pixel (10, 20); H is 80
  // points here.
  EXPECT_EQ(EditorX(delegate.mice[0].x), 10);
  EXPECT_EQ(EditorY(delegate.mice[0].y, H), 20);
}

} // namespace
