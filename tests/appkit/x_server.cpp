/*
 * Finds an X display for the window tests and sends their pointer input through XTest. A display
 * named in the environment is used if it accepts a connection; otherwise an Xvfb is forked on a
 * number derived from the process id, and its pid stays in gServer until the exit handler stops
 * it. The choice is made once and cached, so later calls cannot start a second server.
 */
#include "tests/appkit/x_server.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/appkit/process.h"

namespace aktest {

namespace {

pid_t gServer = -1;

void StopServer() {
  // Passing -1 to kill would signal every process this user may signal, so the unset value must
  // not get through.
  if (gServer > 0) {
    kill(gServer, SIGTERM);
    waitpid(gServer, nullptr, 0);
    gServer = -1;
  }
}

bool Responds(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (!d)
    return false;
  XCloseDisplay(d);
  return true;
}

std::string StartXvfb() {
  const std::string xvfb = ak::detail::FindProgram("Xvfb");
  if (xvfb.empty())
    return "";
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Stays within 100 to 899: process id 1234 tries 534 first, then 541.
    const int number = 100 + int((getpid() + attempt * 7) % 800);
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    struct stat st {};
    if (stat(lock.c_str(), &st) == 0)
      continue;
    const std::string name = ":" + std::to_string(number);
    const std::vector<std::string> args{xvfb,          name,        "-screen", "0",
                                        "1024x768x24", "-nolisten", "tcp",     "-noreset"};
    std::vector<char*> argv;
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives a test program that was killed
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execv(xvfb.c_str(), argv.data());
      // Skips the exit handlers that the child inherited from the test program.
      _exit(127);
    }
    if (pid < 0)
      return "";
    // Wait until it answers, or gives up (another server took the number).
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid)
        break;
      // Polled every 25 ms, for about 5 seconds at most.
      if (Responds(name)) {
        gServer = pid;
        std::atexit(StopServer);
        return name;
      }
      usleep(25000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return "";
}

} // namespace

const std::string& TestDisplay() {
  static const std::string name = [] {
    const char* display = std::getenv("DISPLAY");
    if (display && *display && Responds(display))
      return std::string(display);
    return StartXvfb();
  }();
  return name;
}

void PointerTo(Display* probe, int x, int y) {
  XTestFakeMotionEvent(probe, -1, x, y, CurrentTime);
  XSync(probe, False);
}

void LeftButton(Display* probe, bool down) {
  XTestFakeButtonEvent(probe, 1, down, CurrentTime);
  XSync(probe, False);
}

} // namespace aktest
