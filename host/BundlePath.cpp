/*
 * Finds the bundle by asking the dynamic loader which library file holds this code, then climbing
 * three folders and checking their names. Both public functions repeat the search on each call and
 * keep no state, and they write to out only once everything has succeeded.
 */
#include "host/BundlePath.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

namespace {

bool IsFolder(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as a folder.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string LastPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bundle folder without a trailing slash, or empty.
std::string FindBundle() {
  // The function's own address serves as the probe, which finds this library and not the host's
  // executable.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&FindBundle), &info) || !info.dli_fname)
    return {};
  char resolved[PATH_MAX];
  // Links are resolved first, so the climb goes through the real folders even if the library was
  // loaded through a link.
  if (!realpath(info.dli_fname, resolved))
    return {};
  const std::string archFolder = Parent(resolved);
  const std::string contents = Parent(archFolder);
  std::string bundle = Parent(contents);
  // For /p/X.aaxplugin/Contents/x86_64-linux/X.so the three parts are x86_64-linux, Contents and
  // X.aaxplugin. A mismatch at one level rejects the whole path.
  if (LastPart(archFolder) != "x86_64-linux" || LastPart(contents) != "Contents" ||
      !LastPart(bundle).ends_with(".aaxplugin"))
    return {};
  return bundle;
}

} // namespace

bool BundleFolder(WDL_String* out) {
  const std::string bundle = FindBundle();
  if (bundle.empty() || !out)
    return false;
  out->Set((bundle + "/").c_str());
  return true;
}

bool BundleResourcesFolder(WDL_String* out) {
  const std::string bundle = FindBundle();
  if (bundle.empty() || !out)
    return false;
  const std::string resources = bundle + "/Contents/Resources";
  if (!IsFolder(resources))
    return false;
  out->Set((resources + "/").c_str());
  return true;
}
