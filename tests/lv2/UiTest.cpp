// The editor as an LV2 X11 UI in a host window of ours on a real X server: embedded in
// ui:parent at its fixed size, driven by idle calls; a real pointer drag on a knob goes
// to the host through the write function between a touch and a release, and "Write" mode
// sends the applied gain as "Out:Gain" inside one touch.
#include "platform/appkit/appkit.h"
#include "platform/appkit/x11.h"
#include "plugin/editor/Layout.h"
#include "tests/appkit/x_server.h"
#include "tests/lv2/LV2Host.h"

#include <gtest/gtest.h>
// After the test framework: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace lv2test;

struct HostSide {
  struct Event {
    enum Kind { kWrite, kTouch, kRelease } kind;
    uint32_t port;
    float value;
  };
  std::vector<Event> events;
  int width = 0, height = 0;

  static void Write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol,
                    const void* buffer) {
    if (size == sizeof(float) && protocol == 0)
      static_cast<HostSide*>(c)->events.push_back(
          {Event::kWrite, port, *static_cast<const float*>(buffer)});
  }
  static void Touch(LV2UI_Feature_Handle h, uint32_t port, bool grabbed) {
    static_cast<HostSide*>(h)->events.push_back(
        {grabbed ? Event::kTouch : Event::kRelease, port, 0.0f});
  }
  static int Resize(LV2UI_Feature_Handle h, int w, int hgt) {
    static_cast<HostSide*>(h)->width = w;
    static_cast<HostSide*>(h)->height = hgt;
    return 0;
  }
  // The values the host's port would now hold.
  void ApplyTo(Instance& plug) const {
    for (const Event& e : events)
      if (e.kind == Event::kWrite)
        plug.Control(e.port) = e.value;
  }
};

class Lv2Ui : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string& name = aktest::TestDisplay();
    if (name.empty())
      GTEST_SKIP() << "no X server: DISPLAY is unset and Xvfb is not installed";
    setenv("DISPLAY", name.c_str(), 1);
    mDisplay = XOpenDisplay(name.c_str());
    ASSERT_NE(mDisplay, nullptr);
    mParent = XCreateSimpleWindow(mDisplay, DefaultRootWindow(mDisplay), 0, 0, 700, 600, 0, 0, 0);
    XMapWindow(mDisplay, mParent);
    XSync(mDisplay, False);

    mPlug = std::make_unique<Instance>(false, 48000);
    ASSERT_TRUE(mPlug->Ok());
    mLibrary = dlopen(VELOMARK_LV2_BUNDLE "/velomark_lv2.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(mLibrary, nullptr) << dlerror();
    auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(
        dlsym(mLibrary, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    mDescriptor = entry(0);
    ASSERT_NE(mDescriptor, nullptr);

    mTouch = {&mHost, &HostSide::Touch};
    mResize = {&mHost, &HostSide::Resize};
    LV2_Feature instance{LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(mPlug->Lilv())};
    LV2_Feature parent{LV2_UI__parent, reinterpret_cast<void*>(mParent)};
    LV2_Feature touch{LV2_UI__touch, &mTouch};
    LV2_Feature resize{LV2_UI__resize, &mResize};
    const LV2_Feature* features[] = {&instance, &parent, &touch, &resize, nullptr};
    mUi = mDescriptor->instantiate(mDescriptor, velomark_lv2::kUiURI, VELOMARK_LV2_BUNDLE "/",
                                   &HostSide::Write, &mHost, &mWidget, features);
    ASSERT_NE(mUi, nullptr);
    mIdle = static_cast<const LV2UI_Idle_Interface*>(
        mDescriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(mIdle, nullptr);
  }

  void TearDown() override {
    if (mUi)
      mDescriptor->cleanup(mUi);
    mPlug.reset();
    if (mLibrary)
      dlclose(mLibrary);
    if (mDisplay) {
      XDestroyWindow(mDisplay, mParent);
      XCloseDisplay(mDisplay);
    }
  }

  // The host's loop for a while: audio blocks and idle calls at about 60 per second.
  void Spin(int ticks) {
    std::vector<float> noise(256);
    for (int t = 0; t < ticks; ++t) {
      for (size_t i = 0; i < noise.size(); ++i)
        noise[i] =
            0.4f * static_cast<float>((i * 7919 + static_cast<size_t>(t) * 31) % 200) / 100.0f -
            0.4f;
      mPlug->Process({noise}, {}, {256});
      ASSERT_EQ(mIdle->idle(mUi), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(17));
    }
  }

  // What the embedded editor shows now: 626 x 504 pixels, 0xRRGGBB, rows from the top.
  std::vector<uint32_t> Pixels() {
    XSync(mDisplay, False);
    XImage* image =
        XGetImage(mDisplay, reinterpret_cast<Window>(mWidget), 0, 0, 626, 504, AllPlanes, ZPixmap);
    std::vector<uint32_t> out;
    if (!image)
      return out;
    for (int y = 0; y < 504; ++y)
      for (int x = 0; x < 626; ++x)
        out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return out;
  }

  Display* mDisplay = nullptr;
  Window mParent = 0;
  std::unique_ptr<Instance> mPlug;
  void* mLibrary = nullptr;
  const LV2UI_Descriptor* mDescriptor = nullptr;
  LV2UI_Handle mUi = nullptr;
  LV2UI_Widget mWidget = nullptr;
  const LV2UI_Idle_Interface* mIdle = nullptr;
  HostSide mHost;
  LV2UI_Touch mTouch{};
  LV2UI_Resize mResize{};
};

TEST_F(Lv2Ui, EmbedsAtItsSizeAndADragReachesTheHostBetweenTouchAndRelease) {
  Spin(3);
  EXPECT_EQ(mHost.width, 626);
  EXPECT_EQ(mHost.height, 504);
  // The widget is a child window of the host's, at the editor's size.
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  ASSERT_TRUE(
      XQueryTree(mDisplay, reinterpret_cast<Window>(mWidget), &root, &parent, &children, &count));
  if (children)
    XFree(children);
  EXPECT_EQ(parent, mParent);
  XWindowAttributes attrs{};
  XGetWindowAttributes(mDisplay, reinterpret_cast<Window>(mWidget), &attrs);
  EXPECT_EQ(attrs.width, 626);
  EXPECT_EQ(attrs.height, 504);

  // Drag the attack knob (editor pixels 128..191 x 255..334) upwards.
  mHost.events.clear();
  aktest::PointerTo(mDisplay, 160, 290);
  Spin(2);
  aktest::LeftButton(mDisplay, true);
  Spin(2);
  for (int y = 286; y >= 230; y -= 8) {
    aktest::PointerTo(mDisplay, 160, y);
    Spin(1);
  }
  aktest::LeftButton(mDisplay, false);
  Spin(3);

  const uint32_t attack = 3;
  std::vector<HostSide::Event::Kind> kinds;
  float last = 0.0f;
  for (const auto& e : mHost.events) {
    if (e.port != attack)
      continue;
    if (kinds.empty() || kinds.back() != e.kind)
      kinds.push_back(e.kind);
    if (e.kind == HostSide::Event::kWrite)
      last = e.value;
  }
  ASSERT_EQ(kinds,
            (std::vector<HostSide::Event::Kind>{HostSide::Event::kTouch, HostSide::Event::kWrite,
                                                HostSide::Event::kRelease}));
  EXPECT_GT(last, 100.0f) << "dragging up raises the attack time";

  // The host's port now holds the value; the plug-in keeps it.
  mHost.ApplyTo(*mPlug);
  mPlug->Run(64);
  const Bytes state = mPlug->Save();
  double saved = 0.0;
  std::memcpy(&saved, state.data() + attack * sizeof(double), sizeof saved);
  EXPECT_FLOAT_EQ(static_cast<float>(saved), last);
}

TEST_F(Lv2Ui, WriteModeSendsTheAppliedGainAsOutGainInsideOneTouch) {
  mPlug->Set("gain_automation_mode", 1);
  // Each 50 ms of audio flags an update; the editor's next timer tick sends it.
  auto outGainWrites = [&] {
    int n = 0;
    for (const auto& e : mHost.events)
      n += e.port == 0 && e.kind == HostSide::Event::kWrite;
    return n;
  };
  for (int t = 0; t < 1000 && outGainWrites() < 3; ++t)
    Spin(1);
  int writes = 0, touches = 0, releases = 0;
  float lastWrite = 0.0f;
  for (const auto& e : mHost.events) {
    if (e.port != 0)
      continue;
    if (e.kind == HostSide::Event::kTouch) {
      EXPECT_EQ(writes, 0) << "the touch comes before the first value";
      ++touches;
    }
    writes += e.kind == HostSide::Event::kWrite;
    releases += e.kind == HostSide::Event::kRelease;
    if (e.kind == HostSide::Event::kWrite)
      lastWrite = e.value;
  }
  EXPECT_EQ(touches, 1);
  EXPECT_GE(writes, 3);
  EXPECT_EQ(releases, 0);
  EXPECT_NEAR(lastWrite, mPlug->Control(velomark_lv2::MeterPort("gain")), 1.0f);

  mPlug->Set("gain_automation_mode", 0);
  Spin(1); // the block takes the mode, the idle call after it releases
  ASSERT_FALSE(mHost.events.empty());
  EXPECT_EQ(mHost.events.back().kind, HostSide::Event::kRelease);
  EXPECT_EQ(mHost.events.back().port, 0u);
}

} // namespace

namespace {

// With "Link A/R" on, the host moving attack moves release in the plug-in; the host's
// release port hears of it through the UI, so it shows (and saves) what the plug-in does.
TEST_F(Lv2Ui, ALinkedChangeReachesTheHostsPort) {
  mPlug->Set("link_attack_release", 1);
  Spin(2);
  mHost.events.clear();
  mPlug->Set("attack", 250);
  Spin(2);
  const uint32_t release = 4;
  bool sent = false;
  for (const auto& e : mHost.events)
    sent = sent || (e.kind == HostSide::Event::kWrite && e.port == release && e.value == 250.0f);
  EXPECT_TRUE(sent);
  for (const auto& e : mHost.events)
    EXPECT_NE(e.port, 3u) << "the host's own change is not echoed";
}

} // namespace

namespace {

// The host's threads at once: an audio thread running blocks while it automates ports
// (look-ahead, times, target, the automation mode), and the UI thread's idle calls with a
// pointer drag on a knob. Run by the thread sanitizer.
class Lv2UiThreads : public Lv2Ui {};

TEST_F(Lv2UiThreads, AudioThreadBesideTheEditor) {
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<float> in(256);
    for (int b = 0; !stop.load() || b < 50; ++b) {
      for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * std::sin(static_cast<float>(b * 256 + static_cast<int>(i)) * 0.05f);
      mPlug->Set("attack", 5.0f + static_cast<float>(b % 300));
      mPlug->Set("target_level", -30.0f + static_cast<float>(b % 20));
      if (b % 40 == 0)
        mPlug->Set("pre_delay", static_cast<float>((b / 40) % 2));
      if (b % 64 == 0)
        mPlug->Set("gain_automation_mode", static_cast<float>((b / 64) % 3));
      mPlug->Process({in}, {}, {256});
      blocks.fetch_add(1);
    }
  });
  auto idle = [&](int n) {
    for (int i = 0; i < n; ++i) {
      mIdle->idle(mUi);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  idle(10);
  aktest::PointerTo(mDisplay, 250, 290); // the release knob
  idle(2);
  aktest::LeftButton(mDisplay, true);
  for (int y = 286; y >= 200; y -= 4) {
    aktest::PointerTo(mDisplay, 250, y);
    idle(2);
  }
  aktest::LeftButton(mDisplay, false);
  idle(20);
  stop.store(true);
  audio.join();
  EXPECT_GE(blocks.load(), 50);
  bool released = false;
  for (const auto& e : mHost.events)
    released = released || (e.kind == HostSide::Event::kRelease && e.port == 4);
  EXPECT_TRUE(released) << "the drag on the release knob ended with a release";
}

} // namespace

namespace {

// What the host's window shows is, pixel for pixel, the editor as `velomark snapshot`
// draws it (the same engine, editor and images, through the LV2 bundle; no audio yet).
TEST_F(Lv2Ui, TheEmbeddedEditorLooksAsTheSnapshot) {
  for (int i = 0; i < 10; ++i) {
    mIdle->idle(mUi);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string dir = std::getenv("XDG_DATA_HOME"); // the test's own folder
  const std::string shot = dir + "/embedded.ppm", snap = dir + "/snapshot.png";
  const std::vector<uint32_t> pixels = Pixels();
  ASSERT_EQ(pixels.size(), 626u * 504u);
  {
    std::FILE* f = std::fopen(shot.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P6\n626 504\n255\n");
    for (const uint32_t p : pixels) {
      const unsigned char rgb[3] = {static_cast<unsigned char>((p >> 16) & 0xFF),
                                    static_cast<unsigned char>((p >> 8) & 0xFF),
                                    static_cast<unsigned char>(p & 0xFF)};
      std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
  }
  const std::string draw = std::string("'") + VELOMARK_COMMAND + "' snapshot '" + snap +
                           "' --bundle '" + VELOMARK_AAX_BUNDLE + "'";
  ASSERT_EQ(std::system(draw.c_str()), 0) << draw;
  // ImageMagick counts the differing pixels on standard error.
  const std::string cmp = "compare -metric AE '" + snap + "' '" + shot + "' null: 2>&1";
  std::string text;
  if (std::FILE* p = popen(cmp.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p))
      text += buf;
    pclose(p);
  }
  ASSERT_FALSE(text.empty()) << "no answer from ImageMagick's compare";
  const double differing = std::atof(text.c_str());
  EXPECT_EQ(differing, 0.0) << text;
}

} // namespace

namespace {

// The editor's own preset menu: the "next" arrow loads the first factory preset, and every
// parameter's value goes to the host, which then holds the preset in its ports.
TEST_F(Lv2Ui, TheEditorsPresetArrowSendsThePresetToTheHost) {
  Spin(3);
  mHost.events.clear();
  aktest::PointerTo(mDisplay, 449, 27);
  Spin(1);
  aktest::LeftButton(mDisplay, true);
  Spin(1);
  aktest::LeftButton(mDisplay, false);
  for (int t = 0; t < 300 && mHost.events.size() < velomark_lv2::kParams; ++t)
    Spin(1);
  std::vector<bool> written(velomark_lv2::kParams, false);
  for (const auto& e : mHost.events)
    if (e.kind == HostSide::Event::kWrite && e.port < velomark_lv2::kParams)
      written[e.port] = true;
  for (uint32_t p = 0; p < velomark_lv2::kParams; ++p)
    EXPECT_TRUE(written[p]) << kParamTable[p].symbol;

  mHost.ApplyTo(*mPlug);
  const Bytes before = mPlug->Save();
  mPlug->Run(64);
  EXPECT_EQ(mPlug->Save(), before) << "the host's ports and the plug-in agree";
  // "Vocal Ride Slow": release 2500 ms and the "Vocal" pre-filter instead of the defaults.
  double release = 0.0, filter = 0.0;
  std::memcpy(&release, before.data() + 4 * sizeof release, sizeof release);
  std::memcpy(&filter, before.data() + 15 * sizeof filter, sizeof filter);
  EXPECT_EQ(release, 2500.0);
  EXPECT_EQ(filter, 5.0);
}

} // namespace

namespace {

// While audio runs the meters move: the VU meter's face changes from one moment to the next.
TEST_F(Lv2Ui, MetersMoveWhileAudioRuns) {
  Spin(5);
  const std::vector<uint32_t> before = Pixels();
  auto vuChanged = [&] {
    const std::vector<uint32_t> now = Pixels();
    int changed = 0;
    for (int y = 65; y < 170; ++y) // the VU meter
      for (int x = 100; x < 260; ++x)
        changed +=
            now[static_cast<size_t>(y * 626 + x)] != before[static_cast<size_t>(y * 626 + x)];
    return changed;
  };
  int changed = 0;
  for (int t = 0; t < 300 && (changed = vuChanged()) < 50; ++t)
    Spin(1);
  EXPECT_GE(changed, 50);
}

} // namespace

namespace {

// A value the host sets reaches the editor's control: the release knob turns.
TEST_F(Lv2Ui, AHostChangeTurnsTheKnob) {
  Spin(3);
  const std::vector<uint32_t> before = Pixels();
  mPlug->Set("release", 4900);
  auto knobChanged = [&] {
    const std::vector<uint32_t> now = Pixels();
    int changed = 0;
    for (int y = 255; y < 335; ++y) // the release knob, 64 x 80 at (220, 255)
      for (int x = 220; x < 284; ++x)
        changed +=
            now[static_cast<size_t>(y * 626 + x)] != before[static_cast<size_t>(y * 626 + x)];
    return changed;
  };
  int changed = 0;
  for (int t = 0; t < 300 && (changed = knobChanged()) < 20; ++t)
    Spin(1);
  EXPECT_GE(changed, 20);
}

// The X11 window system with its menus and alerts answered by the test: the help menu's
// "About ..." is chosen, the alert's text kept. It calls itself "x11", so the UI keeps it.
class ScriptedX11 : public ak::Backend {
public:
  explicit ScriptedX11(std::unique_ptr<ak::X11Backend> x11) : mX11(std::move(x11)) {}
  const char* Name() const override { return "x11"; }
  ak::View* CreateView(void* parent, int w, int h, ak::ViewDelegate* delegate) override {
    return mX11->CreateView(parent, w, h, delegate);
  }
  ak::TimerId StartTimer(ak::View* view, double seconds, std::function<void()> callback) override {
    return mX11->StartTimer(view, seconds, std::move(callback));
  }
  void StopTimer(ak::TimerId id) override { mX11->StopTimer(id); }
  std::optional<ak::MenuChoice> RunPopupMenu(ak::View*, const ak::Menu& menu, float,
                                             float) override {
    for (size_t i = 0; i < menu.items.size(); ++i)
      if (menu.items[i].title == "About ...")
        return ak::MenuChoice{&menu, static_cast<int>(i)};
    return std::nullopt;
  }
  bool OpenTextField(ak::View* view, const ak::TextFieldSpec& spec,
                     ak::TextFieldDelegate* delegate) override {
    return mX11->OpenTextField(view, spec, delegate);
  }
  void CloseTextField(ak::View* view) override { mX11->CloseTextField(view); }
  bool TextFieldIsOpen(const ak::View* view) const override { return mX11->TextFieldIsOpen(view); }
  std::optional<std::string> RunOpenPanel(const ak::FilePanelRequest&) override { return {}; }
  std::optional<std::string> RunSavePanel(const ak::FilePanelRequest&) override { return {}; }
  int RunAlert(const std::string&, const std::string& text,
               const std::vector<std::string>&) override {
    alerts->push_back(text);
    return 0;
  }
  bool OpenURL(const std::string&) override { return false; }
  int PumpEvents(double maxWaitSeconds) override { return mX11->PumpEvents(maxWaitSeconds); }

  std::vector<std::string>* alerts = nullptr;

private:
  std::unique_ptr<ak::X11Backend> mX11;
};

class Lv2UiAbout : public Lv2Ui {
protected:
  void SetUp() override {
    const std::string& name = aktest::TestDisplay();
    if (name.empty())
      GTEST_SKIP() << "no X server: DISPLAY is unset and Xvfb is not installed";
    auto x11 = ak::X11Backend::Open(name.c_str());
    ASSERT_NE(x11, nullptr);
    auto scripted = std::make_unique<ScriptedX11>(std::move(x11));
    scripted->alerts = &mAlerts;
    ak::Install(std::move(scripted));
    Lv2Ui::SetUp();
  }
  void TearDown() override {
    Lv2Ui::TearDown();
    ak::Install(nullptr);
  }
  std::vector<std::string> mAlerts;
};

// The binding names its own format in the About box.
TEST_F(Lv2UiAbout, TheAboutBoxNamesTheLv2Format) {
  Spin(3);
  const layout::Point help = layout::kHelpArea.Centre();
  aktest::PointerTo(mDisplay, help.x, help.y);
  Spin(2);
  aktest::LeftButton(mDisplay, true);
  Spin(2);
  aktest::LeftButton(mDisplay, false);
  for (int t = 0; t < 100 && mAlerts.empty(); ++t)
    Spin(1);
  ASSERT_EQ(mAlerts.size(), 1u);
  EXPECT_NE(mAlerts[0].find("Format: LV2 x64\n"), std::string::npos) << mAlerts[0];
}

} // namespace
