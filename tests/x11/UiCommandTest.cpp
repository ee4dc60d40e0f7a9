// `velomark ui` as a user runs it: the editor shows in a real top-level window on the X
// server, and closing that window ends the program cleanly.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/appkit/x_server.h"
#include "tests/support/ScopedEnv.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the variables SetUp sets.
extern char** environ;

namespace {

// Size in pixels that a child window must have to count as the editor.
constexpr int kW = 626, kH = 504;

// The direct children of the root window, or an empty set when the query fails. The ids are copied
// out before Xlib's list is freed.
std::set<Window> TopLevels(Display* d) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::set<Window> all;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    all.insert(children, children + count);
    XFree(children);
  }
  return all;
}

// IsViewable means that the window and all its ancestors are mapped. The sizes are written even
// for a window that is not viewable, and are left alone when its attributes can't be read.
bool Viewable(Display* d, Window w, int* width = nullptr, int* height = nullptr) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a))
    return false;
  if (width)
    *width = a.width;
  if (height)
    *height = a.height;
  return a.map_state == IsViewable;
}

// The editor's own view inside the host window, once it shows.
bool EditorShows(Display* d, Window host) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, host, &root, &parent, &children, &count))
    return false;
  bool shows = false;
  for (unsigned i = 0; i < count; ++i) {
    int w = 0, h = 0;
    // One matching child is enough; once it is found the short circuit spares the remaining
    // children a round trip to the server.
    shows = shows || (Viewable(d, children[i], &w, &h) && w == kW && h == kH);
  }
  if (children)
    XFree(children);
  return shows;
}

// Polls every 20 ms. The last check after the deadline catches a condition that came true during
// the final sleep, and runs the check once even when the time is 0.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class UiCommandBase : public ::testing::Test {
protected:
  // Skipping or failing here only leaves SetUp; gtest still calls TearDown, which therefore checks
  // each member before using it.
  void SetUp() override {
    const std::string& name = aktest::TestDisplay();
    if (name.empty())
      GTEST_SKIP() << "no X server: DISPLAY is unset and Xvfb is not installed";
    display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);
    mDisplay.emplace("DISPLAY", name.c_str());
    mBundle.emplace("VELOMARK_BUNDLE", VELOMARK_BUNDLE_PATH);
  }
  void TearDown() override {
    // Reached when a test stopped early or the program did not end in time. Waiting after the kill
    // keeps a zombie from staying behind.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (display)
      XCloseDisplay(display);
  }

  // Starts `velomark ui` with `args` (standard input from `in` when given) and waits for its
  // window with the editor.
  Window StartUi(std::vector<std::string> args, const char* in = nullptr) {
    const std::set<Window> before = TopLevels(display);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (in) {
      posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
    }
    args.insert(args.begin(), {VELOMARK_COMMAND, "ui"});
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    Window host = 0;
    WaitFor(
        [&] {
          for (Window w : TopLevels(display))
            if (!before.count(w) && Viewable(display, w) && EditorShows(display, w))
              host = w;
          return host != 0;
        },
        20.0);
    return host;
  }

  // The program's exit status once it ended, or -1 when it did not within 10 s.
  int ExitStatus() {
    // With WNOHANG waitpid returns 0 while the child runs. A death by signal is reported as in a
    // shell, so SIGSEGV (11) reads as 139 and can't pass for a clean exit.
    int status = 0;
    pid_t done = 0;
    WaitFor([&] { return (done = waitpid(pid, &status, WNOHANG)) == pid; }, 10.0);
    if (done != pid)
      return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Sends what a window manager sends for its close button. With an empty event mask the server
  // delivers the event to the client that created the window.
  void CloseByWindowManager(Window host) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = host;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, host, False, NoEventMask, &e);
    // No reply is awaited after the request, so without the flush it could stay in Xlib's buffer.
    XFlush(display);
  }

  Display* display = nullptr;
  pid_t pid = -1;
  // Optional because the display's name is known only in SetUp; they last until the fixture is
  // destroyed.
  std::optional<testsupport::ScopedEnv> mDisplay, mBundle;
};

// Adds the way of closing as a parameter. Tests that need no such choice use the base and run
// once.
class UiCommand : public UiCommandBase, public ::testing::WithParamInterface<bool> {};

// true: the window manager's close button (WM_DELETE_WINDOW); false: the window destroyed.
TEST_P(UiCommand, ShowsTheEditorInAWindowAndEndsWhenItIsClosed) {
  const bool byWindowManager = GetParam();
  const Window host = StartUi({VELOMARK_DEMO_WAV});
  ASSERT_NE(host, 0u) << "no window with the editor appeared";
  int status = 0;
  // 0 means the child is still running, so the exit seen later is caused by the closing and not by
  // an earlier end.
  ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended with its window open";
  if (byWindowManager) {
    CloseByWindowManager(host);
  } else {
    // Any client may destroy a window, so here the program gets no request to close and only
    // learns that its window is gone.
    XDestroyWindow(display, host);
    XFlush(display);
  }
  EXPECT_EQ(ExitStatus(), 0) << "the program did not end cleanly when its window was closed";
}

// IN on standard input: the window's loop reads a copy of the stream, and --auto's analysis
// reads that copy too, not the stream the copy has already emptied.
TEST_F(UiCommandBase, AutoReadsStandardInputAsTheFile) {
  const Window host = StartUi({"-", "--auto"}, VELOMARK_DEMO_WAV);
  ASSERT_NE(host, 0u) << "no window with the editor appeared";
  CloseByWindowManager(host);
  EXPECT_EQ(ExitStatus(), 0);
}

// The editor's pixels once its drawing has settled (two grabs alike and not blank).
std::vector<unsigned long> SettledPixels(Display* d, Window host) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window editor = 0;
  if (XQueryTree(d, host, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      int w = 0, h = 0;
      if (Viewable(d, children[i], &w, &h) && w == kW && h == kH)
        editor = children[i];
    }
    XFree(children);
  }
  auto grab = [&] {
    std::vector<unsigned long> pixels;
    if (XImage* image = editor ? XGetImage(d, editor, 0, 0, kW, kH, AllPlanes, ZPixmap) : nullptr) {
      for (int y = 0; y < kH; y += 2)
        for (int x = 0; x < kW; x += 2)
          pixels.push_back(XGetPixel(image, x, y));
      XDestroyImage(image);
    }
    return pixels;
  };
  std::vector<unsigned long> last;
  WaitFor(
      [&] {
        std::vector<unsigned long> now = grab();
        const bool settled = !now.empty() && now == last &&
                             std::count(now.begin(), now.end(), now[0]) < long(now.size());
        last = std::move(now);
        return settled;
      },
      10.0);
  return last;
}

// The window shows the settings a render with the same options uses.
TEST_F(UiCommandBase, ShowsThePresetAndSettingsGiven) {
  std::vector<std::vector<unsigned long>> shown;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--factory-defaults"}, {"--factory-defaults", "--preset", "bass slow"}}) {
    const Window host = StartUi(args);
    ASSERT_NE(host, 0u) << "no window with the editor appeared";
    shown.push_back(SettledPixels(display, host));
    ASSERT_FALSE(shown.back().empty());
    CloseByWindowManager(host);
    EXPECT_EQ(ExitStatus(), 0);
  }
  EXPECT_NE(shown[0], shown[1]) << "the preset does not show in the window";
}

// At the highest rate the command takes, where a slow machine cannot keep up, playback
// drops time instead of catching up for ever, and the window still closes.
TEST_F(UiCommandBase, StaysResponsiveAtARateTheMachineCannotKeepUpWith) {
  const std::string path =
      testing::TempDir() + "velomark-fast-" + std::to_string(getpid()) + ".wav";
  {
    const uint32_t rate = 768000, frames = 20000;
    auto u32 = [](std::string& b, uint32_t v) {
      for (int i = 0; i < 4; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string wav = "RIFF";
    u32(wav, 36 + 2 * frames);
    wav += "WAVEfmt ";
    u32(wav, 16);
    wav += std::string("\x01\x00\x01\x00", 4); // PCM, mono
    u32(wav, rate);
    u32(wav, 2 * rate);
    wav += std::string("\x02\x00\x10\x00", 4); // 2 bytes a frame, 16 bits
    wav += "data";
    u32(wav, 2 * frames);
    for (uint32_t i = 0; i < frames; ++i)
      wav += std::string(i % 2 ? "\x00\x10" : "\x00\xF0", 2);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(wav.data(), 1, wav.size(), f);
    std::fclose(f);
  }
  const Window host = StartUi({path});
  ASSERT_NE(host, 0u) << "no window with the editor appeared";
  CloseByWindowManager(host);
  EXPECT_EQ(ExitStatus(), 0) << "the program did not end when its window was closed";
  std::remove(path.c_str());
}

// The X server drops the program's connection: the window is gone, and so is success.
TEST_F(UiCommandBase, ALostDisplayIsAFailure) {
  const Window host = StartUi({});
  ASSERT_NE(host, 0u) << "no window with the editor appeared";
  // Closes the connection of the client that created the window. Xlib's default reaction to a lost
  // connection is to exit with status 1, and a crash would read as 128 or more.
  XKillClient(display, host);
  XFlush(display);
  EXPECT_EQ(ExitStatus(), 1);
}

INSTANTIATE_TEST_SUITE_P(Close, UiCommand, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return test.param ? "ByTheWindowManager" : "ByDestroyingTheWindow";
                         });

} // namespace
