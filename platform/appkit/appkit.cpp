/*
 * Holds the one window-system backend of the process and answers where user folders and loaded
 * libraries lie. InstallBest tries X11 and falls back to the headless backend, while Current
 * creates a headless one if nothing was installed before. Both share a single slot without a lock.
 * The folder functions build on HomeFolder, and the X11 loader uses the image lookup to find its
 * library.
 */
#include "platform/appkit/appkit.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/appkit/headless.h"
#include "platform/appkit/x11.h"

namespace ak {

namespace {
std::unique_ptr<Backend>& Slot() {
  static std::unique_ptr<Backend> backend;
  return backend;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string WithoutTrailingSlash(std::string path) {
  // Stops at one character so that the root "/" survives.
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}
} // namespace

// The X11 backend lives in a library of its own beside this one, loaded when a window is
// first asked for: Xlib and xkbcommon stay out of processes that never open one (a
// headless plug-in host, the command's text output).
std::unique_ptr<X11Backend> X11Backend::Open(const char* displayName) {
  using OpenFunction = X11Backend* (*)(const char*);
  // Runs once per process, so a failed load is remembered and later calls return null without
  // trying again.
  static const OpenFunction open = [] {
    // Its address lies inside this library's own image, which is how the folder to load from is
    // found.
    static const int here = 0;
    const std::string path = LoadedImageFolder(&here) + "libvelomark_appkit_x11.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "The X11 window system cannot be loaded: %s\n", dlerror());
      return OpenFunction{};
    }
    return reinterpret_cast<OpenFunction>(dlsym(library, "velomark_appkit_x11_open"));
  }();
  return std::unique_ptr<X11Backend>(open ? open(displayName) : nullptr);
}

Backend& Current() {
  if (!Slot())
    Slot() = std::make_unique<HeadlessBackend>();
  return *Slot();
}

// Destroys the previous backend, so references obtained earlier from Current must not be used
// afterwards.
void Install(std::unique_ptr<Backend> backend) {
  Slot() = std::move(backend);
}

Backend& InstallBest(const char* displayName) {
  if (std::unique_ptr<X11Backend> x11 = X11Backend::Open(displayName))
    Install(std::move(x11));
  else
    Install(std::make_unique<HeadlessBackend>());
  return Current();
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (home.empty()) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  return WithoutTrailingSlash(home);
}

std::string ExpandTilde(const std::string& path) {
  // With home "/home/u", "~/a" becomes "/home/u/a"; "~other/a" is returned unchanged.
  if (path == "~" || path.rfind("~/", 0) == 0)
    return HomeFolder() + path.substr(1);
  return path;
}

std::string AppSupportFolder() {
  const std::string xdg = Env("XDG_DATA_HOME");
  // The base directory rules ignore a relative value.
  if (!xdg.empty() && xdg.front() == '/')
    return WithoutTrailingSlash(xdg);
  return HomeFolder() + "/.local/share";
}

std::string DesktopFolder() {
  const std::string xdg = Env("XDG_DESKTOP_DIR");
  if (!xdg.empty() && xdg.front() == '/')
    return WithoutTrailingSlash(xdg);
  return HomeFolder() + "/Desktop";
}

std::string LoadedImagePath(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
    return "";
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved))
    return resolved;
  // A relative name would depend on the working directory, so it gives an empty string.
  return info.dli_fname[0] == '/' ? info.dli_fname : "";
}

std::string LoadedImageFolder(const void* address) {
  const std::string path = LoadedImagePath(address);
  const size_t slash = path.rfind('/');
  // Keeps the final slash, so callers append a file name directly: "/opt/x/lib.so" gives
  // "/opt/x/".
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

} // namespace ak
