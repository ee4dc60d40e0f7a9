/*
 * Finds the user's data folder from the environment or the password database and creates the
 * product's two folders below it. Init asks AppSupportFolder for the path, creates its ancestors,
 * then the outer folder and then the inner one, since mkdir makes a single level at a time.
 * Without a support folder it stops early with both strings empty. Failures of mkdir go
 * unreported, so a filled string does not prove that its folder exists.
 */
#include "presets/IPlugPathes.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsAbsolute(const char* path) {
  return path && path[0] == '/';
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home))
    return home;
  // sysconf answers -1 when the system states no limit; 16384 bytes serve then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<size_t>(size > 0 ? size : 16384));
  passwd pw{};
  passwd* found = nullptr;
  // A return of 0 with found still null means that the user has no entry. pw_dir points into buf,
  // so the returned string has to be a copy.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      IsAbsolute(found->pw_dir))
    return found->pw_dir;
  return std::string();
}

// "/data//" becomes "/data", while "/" stays as it is.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

// The support folder itself may be missing on a fresh account; its missing ancestors
// are made private, as the desktop's base-directory convention asks.
void CreateAncestors(const std::string& path) {
  // The search starts at 1 to skip the root slash: "/home/u/.local/share" makes "/home", "/home/u"
  // and "/home/u/.local" in turn, then the whole path. Folders that exist make mkdir fail, which
  // changes nothing.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    ::mkdir(path.substr(0, pos).c_str(), 0700);
  ::mkdir(path.c_str(), 0700);
}

void AppendSlash(WDL_String& s) {
  const int n = s.GetLength();
  if (n == 0 || s.Get()[n - 1] != '/')
    s.Append("/");
}

} // namespace

WDL_String AppSupportFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (IsAbsolute(xdg))
    return WDL_String(WithoutTrailingSlashes(xdg).c_str());
  const std::string home = HomeFolder();
  if (home.empty())
    return WDL_String();
  return WDL_String(
      (WithoutTrailingSlashes(home) + (home == "/" ? "" : "/") + ".local/share").c_str());
}

bool CreateFolderIfMissing(const char* path) {
  if (!path || !path[0])
    return false;
  if (::mkdir(path, 0777) != 0 && errno != EEXIST)
    return false;
  // EEXIST is also the answer for a plain file, so stat decides. It follows links, so a link to a
  // folder counts.
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void IPlugPathes::Init(IPlugBase* plug) {
  if (plug)
    mPlug = plug;
  mUserFolder.Set("");
  mApiFolder.Set("");

  const WDL_String support = AppSupportFolder();
  if (support.GetLength() == 0)
    return;
  CreateAncestors(support.Get());

  mUserFolder.Set(support.Get());
  AppendSlash(mUserFolder);
  mUserFolder.Append("Velomark");
  CreateFolderIfMissing(mUserFolder.Get());
  mUserFolder.Append("/");

  mApiFolder.Set(mUserFolder.Get());
  mApiFolder.Append("AAX");
  CreateFolderIfMissing(mApiFolder.Get());
  mApiFolder.Append("/");
}
