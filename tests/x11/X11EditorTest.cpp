// The product's editor, loaded through its bundle by the small host, in a real X11 window:
// real pointer events (XTest) on its controls, and the screen read back (XGetImage).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/aax/host/AAXHost.h"
#include "platform/appkit/headless.h"
#include "platform/appkit/x11.h"
#include "plugin/editor/Layout.h"
#include "tests/appkit/x_server.h"
#include "tests/support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;
using aaxhost::ParameterEvent;

constexpr int kW = layout::kWidth, kH = layout::kHeight;
// Editor pixels: the "Attack ms" knob's frame and the "Side Chain Mode" selector's.
constexpr int kKnobX = layout::kAttack.x, kKnobY = layout::kAttack.y;
constexpr int kKnobW = layout::kAttack.image->frameWidth,
              kKnobH = layout::kAttack.image->frameHeight;
constexpr int kSelectorX = layout::kSideChainMode.x, kSelectorY = layout::kSideChainMode.y;
constexpr int kSelectorW = layout::kSideChainMode.image->frameWidth;
constexpr int kSelectorH = layout::kSideChainMode.image->frameHeight;
// Parameter IDs are decimal strings one above the parameter's index, so index 3 has the ID "4" and
// index 20 the ID "21".
const char* const kAttack = "4";     // parameter 3
const char* const kSideChain = "21"; // parameter 20

// Runs the editor in this process and checks it from outside through `probe`, a second connection
// to the same X server. The bundle is loaded once for the suite, while the backend and the plug-in
// instance are new for each test. OpenEditor must come before Move, which relies on the root
// position it stores.
class X11RealEditor : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name into the string itself, so the pattern has to be a mutable
    // std::string.
    std::string pattern = (fs::temp_directory_path() / "x11-editor-XXXXXX").string();
    if (mkdtemp(pattern.data()))
      sHome = pattern;
    // A private application-support folder: no user default preset leaks in.
    sDataHome.emplace("XDG_DATA_HOME", (sHome + "/xdg").c_str());
    sBundle = aaxhost::Bundle::Load(VELOMARK_BUNDLE_PATH, &sBundleError);
  }
  static void TearDownTestSuite() {
    // Undone in the reverse of the setup order: the bundle is released while its data folder still
    // exists and the environment still points there.
    sBundle.reset();
    sDataHome.reset();
    if (!sHome.empty())
      fs::remove_all(sHome);
  }

  void SetUp() override {
    const std::string& name = aktest::TestDisplay();
    // Skipping or a failed ASSERT ends SetUp here, yet GoogleTest still calls TearDown, which
    // therefore has to cope with a null instance, view or probe.
    if (name.empty())
      GTEST_SKIP() << "no X server: DISPLAY is unset and Xvfb is not installed";
    ASSERT_TRUE(sBundle) << sBundleError;
    probe = XOpenDisplay(name.c_str());
    ASSERT_NE(probe, nullptr);
    int event, error, major, minor;
    if (!XTestQueryExtension(probe, &event, &error, &major, &minor))
      GTEST_SKIP() << "the X server has no XTest";
    std::unique_ptr<ak::X11Backend> backend;
    {
      // The scale is pinned only while the backend opens. The tests use layout coordinates
      // directly as screen pixels, which holds only at a scale of 1.
      const testsupport::ScopedEnv scale("VELOMARK_SCALE", "1");
      backend = ak::X11Backend::Open(name.c_str());
    }
    ASSERT_TRUE(backend);
    // Keep the raw pointer before ownership moves to Install; it is valid only as long as this
    // backend stays installed.
    x11 = backend.get();
    ak::Install(std::move(backend));
    std::string why;
    instance = sBundle->CreateInstance({}, &why);
    ASSERT_TRUE(instance) << why;
  }

  void TearDown() override {
    // The views go first, then the instance, and the backend that made the views last.
    CloseEditor();
    instance.reset();
    ak::Install(nullptr);
    if (probe)
      XCloseDisplay(probe);
  }

  // Opens the editor inside a top-level host window of the editor's size and waits until
  // the editor's own window shows. Returns that window.
  Window OpenEditor() {
    // Failures here are EXPECTs with a return of 0, because ASSERT works only in functions
    // returning void. Callers assert on the returned window.
    std::string why;
    aaxhost::Editor* editor = instance->CreateEditor(&why);
    EXPECT_NE(editor, nullptr) << why;
    if (!editor)
      return 0;
    AAX_Point size;
    editor->GetViewSize(&size);
    EXPECT_EQ(size.horz, kW);
    EXPECT_EQ(size.vert, kH);
    hostView = ak::Current().CreateView(nullptr, kW, kH, &hostDelegate);
    // The native handle is a pointer type that carries the X window ID as its value, so it is
    // converted, not dereferenced.
    host = Window(reinterpret_cast<uintptr_t>(hostView->NativeHandle()));
    EXPECT_EQ(editor->Open(hostView->NativeHandle()), AAX_SUCCESS);
    Window view = 0;
    // The wait has to pump, since the editor's window is created and mapped by this same thread.
    // Exactly one child counts as the editor; with none or several, `view` goes back to 0 and the
    // wait continues.
    PumpUntil([&] {
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(probe, host, &root, &parent, &children, &count))
        return false;
      view = count == 1 ? children[0] : 0;
      if (children)
        XFree(children);
      XWindowAttributes a{};
      return view && XGetWindowAttributes(probe, view, &a) && a.map_state == IsViewable;
    });
    Pump(0.3); // exposure and the first redraw
    Window child;
    // Stores where the view's top-left pixel lies on the root window. With an origin of (100, 50),
    // Move(10, 20) sends the pointer to (110, 70).
    XTranslateCoordinates(probe, view, DefaultRootWindow(probe), 0, 0, &rootX, &rootY, &child);
    return view;
  }

  void CloseEditor() {
    // The editor is destroyed before the host view that contains it. Clearing `hostView` lets
    // TearDown call this again after a test has already closed the editor.
    if (instance)
      instance->DestroyEditor();
    if (hostView)
      hostView->Destroy();
    hostView = nullptr;
  }

  // The event loop and the host's idle echo, as a host's main loop runs them.
  void PumpOnce() {
    // A plain sleep would not do in place of this: the editor handles its events only when this
    // thread pumps them.
    ak::Current().PumpEvents(0.01);
    instance->Idle();
  }
  void Pump(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
      PumpOnce();
  }
  bool PumpUntil(const std::function<bool()>& done, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (done())
        return true;
      PumpOnce();
    }
    // One last check after the deadline, so a condition met during the final pump still counts.
    return done();
  }

  // Real pointer input, in editor pixels (or root pixels for the menu).
  void MoveRoot(int x, int y) { aktest::PointerTo(probe, x, y); }
  void Move(int x, int y) { MoveRoot(rootX + x, rootY + y); }
  void Button(bool down) { aktest::LeftButton(probe, down); }
  // The pointer somewhere off the editor, so no hover state shows.
  void MoveAway() {
    const int sw = DisplayWidth(probe, DefaultScreen(probe));
    const int sh = DisplayHeight(probe, DefaultScreen(probe));
    // The corner pixel is off the editor if the editor stops short of the last column or the last
    // row. On a screen 1280 wide, an editor ending at x = 700 passes, as 700 < 1279.
    ASSERT_TRUE(rootX + kW < sw - 1 || rootY + kH < sh - 1) << "the editor covers the screen";
    MoveRoot(sw - 1, sh - 1);
    Pump(0.1);
  }

  double Normalized(const char* id) const {
    // Stays at -1, outside the normalized range of 0 to 1, if the call fails.
    double value = -1.0;
    EXPECT_EQ(instance->GetParameter(id, &value), AAX_SUCCESS);
    return value;
  }

  static inline std::shared_ptr<aaxhost::Bundle> sBundle;
  static inline std::string sBundleError;
  static inline std::string sHome;
  static inline std::optional<testsupport::ScopedEnv> sDataHome;

  Display* probe = nullptr;
  ak::X11Backend* x11 = nullptr;
  std::unique_ptr<aaxhost::Instance> instance;
  ak::HostViewDelegate hostDelegate;
  ak::View* hostView = nullptr;
  Window host = 0;
  int rootX = 0, rootY = 0;
};

TEST_F(X11RealEditor, OpensInARealWindowOfTheEditorsSize) {
  const Window view = OpenEditor();
  ASSERT_NE(view, 0u);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(probe, view, &a));
  EXPECT_EQ(a.width, kW);
  EXPECT_EQ(a.height, kH);
  EXPECT_EQ(a.map_state, IsViewable);
  // Closing the editor takes its window out of the host's.
  instance->DestroyEditor();
  // The window's removal reaches the server over the backend's connection, so `probe` may still
  // see the child for a while; hence polling, not a single query.
  EXPECT_TRUE(PumpUntil([&] {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(probe, host, &root, &parent, &children, &count))
      return false;
    if (children)
      XFree(children);
    return count == 0;
  }));
}

TEST_F(X11RealEditor, PointerDragOnTheAttackKnobRaisesItThroughTheHost) {
  ASSERT_NE(OpenEditor(), 0u);
  const double before = Normalized(kAttack);
  // Drops what opening the editor may have reported, so that the first event must be the drag's
  // Touch.
  instance->GetController().ClearParameterTraffic();
  const int x = kKnobX + kKnobW / 2, y = kKnobY + kKnobH / 2;
  Move(x, y);
  Button(true);
  Pump(0.05);
  // Ten steps of 4 pixels, 40 in all; y shrinks upwards. Pumping after each step lets the editor
  // handle the drag as a series of moves, not one jump.
  for (int dy = 4; dy <= 40; dy += 4) {
    Move(x, y - dy);
    Pump(0.02);
  }
  Button(false);
  Pump(0.1);

  const std::vector<ParameterEvent> traffic = instance->GetController().ParameterTraffic();
  // Touch, at least one SetValue and Release. It is an ASSERT because front() and back() need a
  // non-empty vector.
  ASSERT_GE(traffic.size(), 3u);
  EXPECT_EQ(traffic.front().kind, ParameterEvent::Kind::Touch);
  EXPECT_EQ(traffic.back().kind, ParameterEvent::Kind::Release);
  double last = before;
  for (size_t i = 0; i < traffic.size(); ++i) {
    EXPECT_EQ(traffic[i].id, kAttack) << "event " << i;
    // Picks the events between the first and the last: with 5 events, indices 1 to 3.
    if (i > 0 && i + 1 < traffic.size()) {
      EXPECT_EQ(traffic[i].kind, ParameterEvent::Kind::SetValue) << "event " << i;
      // Equal values pass, since a small step need not change the value; the check after the loop
      // demands a real rise overall.
      EXPECT_GE(traffic[i].value, last) << "an upward drag only raises the value";
      last = traffic[i].value;
    }
  }
  EXPECT_GT(last, before + 0.01);
  // The host echoed the value back: the plug-in holds what it reported.
  EXPECT_DOUBLE_EQ(Normalized(kAttack), last);
}

TEST_F(X11RealEditor, ClickOpensTheSideChainMenuAndFollowSetsTheMode) {
  ASSERT_NE(OpenEditor(), 0u);
  ASSERT_DOUBLE_EQ(Normalized(kSideChain), 0.0);
  instance->GetController().ClearParameterTraffic();
  int menus = 0;
  bool overrideRedirect = false;
  std::vector<std::string> titles;
  // Set before the click, because the menu opens only once events are pumped. The item rectangles
  // are in root pixels, hence MoveRoot and not Move.
  x11->SetMenuObserver([&](const ak::ShownMenuWindow& menu) {
    // Only the first menu is inspected and clicked. Later ones are just counted, so the check for
    // exactly one menu can catch them.
    if (menus++)
      return;
    XWindowAttributes a{};
    // Override-redirect windows bypass the window manager, as popup menus do.
    overrideRedirect = XGetWindowAttributes(probe, Window(menu.window), &a) &&
                       a.override_redirect && a.map_state == IsViewable;
    for (const auto& item : menu.items) {
      titles.push_back(item.title);
      if (item.title == "Follow") {
        MoveRoot(item.x + item.w / 2, item.y + item.h / 2);
        Button(true);
        Button(false);
      }
    }
  });
  Move(kSelectorX + kSelectorW / 2, kSelectorY + kSelectorH / 2);
  Button(true);
  Button(false);
  // Off, Follow and Fix are spread evenly over 0 to 1, so Follow, index 1 of 0 to 2, is 1 / 2 =
  // 0.5. Binary floating point holds that exactly, so == is enough.
  auto reported = [&] {
    for (const ParameterEvent& e : instance->GetController().ParameterTraffic())
      if (e.kind == ParameterEvent::Kind::SetValue && e.id == kSideChain && e.value == 0.5)
        return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil(reported)) << "no Follow reported; menus shown: " << menus;
  // The observer refers to this test's locals and must not outlive them.
  x11->SetMenuObserver(nullptr);
  EXPECT_EQ(menus, 1);
  EXPECT_TRUE(overrideRedirect) << "the menu is a window of its own above the editor";
  EXPECT_EQ(titles, (std::vector<std::string>{"Off", "Follow", "Fix"}));
  for (const ParameterEvent& e : instance->GetController().ParameterTraffic())
    EXPECT_EQ(e.id, kSideChain);
  // Gives the host's idle echo time to reach the plug-in before its value is read.
  Pump(0.05);
  EXPECT_DOUBLE_EQ(Normalized(kSideChain), 0.5);
}

// Pixels of an XImage against a presented frame (bytes A, R, G, B) in a rectangle,
// counting those where a channel differs by more than `tolerance`.
int Mismatches(XImage* image, const ak::HeadlessBackend::Frame& frame, int x0, int y0, int w, int h,
               int tolerance) {
  // Shifts the pixel down by the mask's trailing zero bits. For mask 0x00FF00 and pixel 0x123456
  // the shift is 8 and the result 0x34. The comparison with 0 to 255 expects masks 8 bits wide.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return int((pixel >> shift) & mask);
  };
  int count = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // The four bytes arrive as a little-endian word: A, R, G, B of FF 10 20 30 read as
      // 0x302010FF, so red is at bit 8, green at 16 and blue at 24. Alpha is not compared.
      const uint32_t f = frame.At(x, y);
      const bool near =
          std::abs(channel(p, image->red_mask) - int((f >> 8) & 255)) <= tolerance &&
          std::abs(channel(p, image->green_mask) - int((f >> 16) & 255)) <= tolerance &&
          std::abs(channel(p, image->blue_mask) - int(f >> 24)) <= tolerance;
      count += !near;
    }
  return count;
}

TEST_F(X11RealEditor, ScreenMatchesTheHeadlessRenderingOfTheSameState) {
  // A state away from the defaults, set by the host before the editor opens.
  const double defaultAttack = Normalized(kAttack);
  // Always at least 0.3 away from the default, so the knob visibly turns: a default of 0.3 gives
  // 0.8, one of 0.6 gives 0.2.
  const double attack = defaultAttack < 0.5 ? 0.8 : 0.2;
  ASSERT_EQ(instance->SetParameter(kAttack, attack), AAX_SUCCESS);
  ASSERT_EQ(instance->SetParameter(kSideChain, 1.0), AAX_SUCCESS);
  const Window view = OpenEditor();
  ASSERT_NE(view, 0u);
  MoveAway();
  // The XImage is a client-side copy of the pixels, so it stays usable after the editor and its
  // window are gone.
  XImage* image = XGetImage(probe, view, 0, 0, kW, kH, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  // XDestroyImage is a macro and cannot serve as a deleter itself, so a lambda wraps it.
  const auto destroy = [](XImage* i) { XDestroyImage(i); };
  std::unique_ptr<XImage, decltype(destroy)> owned(image, destroy);
  // Must happen before the backend is replaced, because the host view came from the X11 one.
  CloseEditor();

  // A second instance with the same values, its editor on the headless backend.
  ak::Install(std::make_unique<ak::HeadlessBackend>());
  // The backend this pointed to is no longer the installed one.
  x11 = nullptr;
  auto& headless = static_cast<ak::HeadlessBackend&>(ak::Current());
  std::string why;
  std::unique_ptr<aaxhost::Instance> second = sBundle->CreateInstance({}, &why);
  ASSERT_TRUE(second) << why;
  ASSERT_EQ(second->SetParameter(kAttack, attack), AAX_SUCCESS);
  ASSERT_EQ(second->SetParameter(kSideChain, 1.0), AAX_SUCCESS);
  aaxhost::Editor* editor = second->CreateEditor(&why);
  ASSERT_NE(editor, nullptr) << why;
  ak::View* headlessHost = headless.CreateView(nullptr, kW, kH, &hostDelegate);
  ASSERT_EQ(editor->Open(headlessHost->NativeHandle()), AAX_SUCCESS);
  // Opening the editor creates its view after the host's, so the latest view is the editor's; the
  // check below fails if Open made none.
  ak::View* editorView = headless.LastView();
  ASSERT_NE(editorView, headlessHost);
  // Discards older frames and invalidates the whole view, so that a full-size frame gets
  // presented. The last match wins and is returned as a copy, as the next call clears the list.
  // Without a match the frame is empty, which the callers' size checks catch.
  auto render = [&] {
    headless.ClearFrames();
    headless.Tick(1);
    second->Idle();
    editorView->SetNeedsDisplayInRect(0, 0, kW, kH);
    headless.Display();
    const ak::HeadlessBackend::Frame* frame = nullptr;
    for (const auto& f : headless.Frames())
      if (f.view == editorView && f.width == kW && f.height == kH)
        frame = &f;
    return frame ? *frame : ak::HeadlessBackend::Frame{};
  };
  const ak::HeadlessBackend::Frame same = render();
  ASSERT_EQ(same.width, kW);
  ASSERT_EQ(same.height, kH);

  // Within a small tolerance (a rounding difference in a channel, a few odd pixels).
  const int allowed = kW * kH / 1000;
  EXPECT_LE(Mismatches(image, same, 0, 0, kW, kH, 2), allowed);

  // The comparison sees the state: the knob at its default looks different on screen.
  ASSERT_EQ(second->SetParameter(kAttack, defaultAttack), AAX_SUCCESS);
  const ak::HeadlessBackend::Frame other = render();
  ASSERT_EQ(other.width, kW);
  // Only the knob's rectangle is compared, as the rest should still match. The limit is a quarter
  // of the allowance because this area is much smaller.
  EXPECT_GT(Mismatches(image, other, kKnobX, kKnobY, kKnobW, kKnobH, 2), allowed / 4);

  // Closed by hand, since CloseEditor knows only the fixture's own instance and host view.
  second->DestroyEditor();
  headlessHost->Destroy();
}

} // namespace
