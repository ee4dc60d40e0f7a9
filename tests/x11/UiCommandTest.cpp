// `velomark ui` as a user runs it: the editor shows in a real top-level window on the X
// server, and closing that window ends the program cleanly.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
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

extern char** environ;

namespace {

constexpr int kW = 626, kH = 504;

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
    shows = shows || (Viewable(d, children[i], &w, &h) && w == kW && h == kH);
  }
  if (children)
    XFree(children);
  return shows;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class UiCommand : public ::testing::TestWithParam<bool> {
protected:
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
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (display)
      XCloseDisplay(display);
  }

  Display* display = nullptr;
  pid_t pid = -1;
  std::optional<testsupport::ScopedEnv> mDisplay, mBundle;
};

// true: the window manager's close button (WM_DELETE_WINDOW); false: the window destroyed.
TEST_P(UiCommand, ShowsTheEditorInAWindowAndEndsWhenItIsClosed) {
  const bool byWindowManager = GetParam();
  const std::set<Window> before = TopLevels(display);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {VELOMARK_COMMAND, "ui", VELOMARK_DEMO_WAV};
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  Window host = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (Window w : TopLevels(display))
          if (!before.count(w) && Viewable(display, w) && EditorShows(display, w))
            host = w;
        return host != 0;
      },
      20.0))
      << "no window with the editor appeared";

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program ended with its window open";

  if (byWindowManager) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = host;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, host, False, NoEventMask, &e);
  } else {
    XDestroyWindow(display, host);
  }
  XFlush(display);

  pid_t done = 0;
  WaitFor([&] { return (done = waitpid(pid, &status, WNOHANG)) == pid; }, 10.0);
  ASSERT_EQ(done, pid) << "the program did not end when its window was closed";
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

INSTANTIATE_TEST_SUITE_P(Close, UiCommand, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& test) {
                           return test.param ? "ByTheWindowManager" : "ByDestroyingTheWindow";
                         });

} // namespace
