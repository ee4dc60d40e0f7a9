#include "tools/velomark/outputfile.h"

#include "tools/velomark/plugin.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velomark {

namespace {

// ---- the temporaries a signal removes ----

// A fixed table, so the handler only reads memory and calls unlink (both safe in a signal
// handler). A slot is Free, then Writing while its path is copied in, then Ready.
constexpr int kSlots = 16;
enum SlotState : int { kFree, kWriting, kReady };
char gTempPaths[kSlots][PATH_MAX];
std::atomic<int> gSlotState[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

void RemoveTemporaries(int signal) {
  for (int i = 0; i < kSlots; ++i) {
    if (gSlotState[i].load() == kReady) {
      unlink(gTempPaths[i]);
    }
  }
  // End as the signal would have: the caller sees the usual status.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Past a file size limit a write fails (EFBIG) and is reported with the file's name,
    // instead of the signal ending the process with its temporaries.
    std::signal(SIGXFSZ, SIG_IGN);
    // A closed terminal and a reader that went away end the process as well.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      struct sigaction current {};
      sigaction(signal, nullptr, &current);
      if (current.sa_handler == SIG_IGN) {
        continue; // started to ignore it (nohup): keep it so
      }
      struct sigaction action {};
      action.sa_handler = &RemoveTemporaries;
      sigemptyset(&action.sa_mask);
      sigaction(signal, &action, nullptr);
    }
  });
}

int Register(const std::string& temp) {
  if (temp.size() >= PATH_MAX) {
    return -1;
  }
  InstallHandlers();
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (gSlotState[i].compare_exchange_strong(expected, kWriting)) {
      std::memcpy(gTempPaths[i], temp.c_str(), temp.size() + 1);
      gSlotState[i].store(kReady);
      return i;
    }
  }
  return -1; // more outputs than slots: this one is only removed by the destructor
}

void Unregister(int& slot) {
  if (slot >= 0) {
    gSlotState[slot].store(kFree);
    slot = -1;
  }
}

// ---- what a path names ----

[[noreturn]] void CannotWrite(const std::string& path, const std::string& why) {
  throw CliError{"cannot write " + path + ": " + why};
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The file a write to `path` replaces: the end of its chain of symbolic links.
std::string FollowLinks(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    char link[PATH_MAX];
    const ssize_t n = readlink(at.c_str(), link, sizeof link - 1);
    if (n < 0) {
      return at; // not a link, or nothing there yet
    }
    const std::string next(link, static_cast<size_t>(n));
    if (next[0] == '/') {
      at = next;
    } else {
      std::string joined = FolderOf(at);
      joined += next;
      at = std::move(joined);
    }
  }
  CannotWrite(path, "too many levels of symbolic links");
}

struct Target {
  std::string path; // the link's target, or the path
  bool exists = false;
  struct stat info {};
  bool Direct() const { return exists && !S_ISREG(info.st_mode); }
};

Target Resolve(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == path.size() - 1) {
    CannotWrite(path, "no file name");
  }
  Target t;
  t.path = FollowLinks(path);
  t.exists = stat(t.path.c_str(), &t.info) == 0;
  if (t.exists && S_ISDIR(t.info.st_mode)) {
    CannotWrite(path, "it is a folder");
  }
  if (t.exists && !t.Direct()) {
    // Even where the process could write it anyway (as root), a file without any write
    // permission is one its owner protected.
    if ((t.info.st_mode & 0222) == 0) {
      CannotWrite(path, "it is write-protected");
    }
    if (access(t.path.c_str(), W_OK) != 0) {
      CannotWrite(path, std::strerror(errno));
    }
  }
  return t;
}

// The name of a temporary of ours: the prefix with a process number and six characters.
std::optional<pid_t> TemporaryOwner(const std::string& name) {
  if (name.rfind(".vm", 0) != 0) {
    return std::nullopt;
  }
  const size_t dash = name.find('-', 3);
  if (dash == std::string::npos || dash == 3 || name.size() != dash + 7 ||
      name.find_first_not_of("0123456789", 3) != dash) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::strtol(name.c_str() + 3, nullptr, 10));
}

} // namespace

// Untouched this long, a temporary of a process that is gone is stale: a live writer in
// another PID namespace, with a number that is free here, keeps its file younger.
constexpr time_t kStaleSeconds = 600;

void RemoveStaleTemporaries(const std::string& folder) {
  static std::mutex mutex;
  static std::vector<std::string> cleaned; // once a folder a process
  {
    const std::lock_guard<std::mutex> lock(mutex);
    if (std::find(cleaned.begin(), cleaned.end(), folder) != cleaned.end()) {
      return;
    }
    cleaned.push_back(folder);
  }
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    return;
  }
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(dir)) {
    const std::optional<pid_t> owner = TemporaryOwner(entry->d_name);
    struct stat info {};
    if (!owner || *owner == getpid() || kill(*owner, 0) == 0 || errno != ESRCH ||
        fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        now - info.st_mtim.tv_sec < kStaleSeconds) {
      continue;
    }
    unlinkat(dirfd(dir), entry->d_name, 0);
  }
  closedir(dir);
}

namespace {

bool IsSeekable(int fd) {
  return lseek(fd, 0, SEEK_CUR) != static_cast<off_t>(-1);
}

} // namespace

std::string OutputTarget(const std::string& path) {
  return FollowLinks(path);
}

bool WritesThrough(const std::string& path) {
  struct stat info {};
  return IsStandardOutput(path) || (stat(OutputTarget(path).c_str(), &info) == 0 &&
                                    !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode));
}

bool IsStandardOutput(const std::string& path) {
  return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

void OutputFile::Check(const std::string& path) {
  if (IsStandardOutput(path)) {
    return;
  }
  const Target t = Resolve(path);
  if (!t.Direct()) {
    OutputFile probe(path); // proves the folder takes a temporary; removes it again
  } else if (access(t.path.c_str(), W_OK) != 0) {
    CannotWrite(path, std::strerror(errno));
  }
}

OutputFile::OutputFile(const std::string& path, Kind kind) : mPath(path), mKind(kind) {
  if (kind == Kind::Scratch) {
    // In the folder as named, under no name that anyone could have placed a link or a FIFO at.
    OpenTemporary(path.empty() || path.back() == '/' ? path : path + "/");
    mSeekable = true;
    return;
  }
  if (IsStandardOutput(path)) {
    mDirect = true;
    mFd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (mFd < 0) {
      CannotWrite("standard output", std::strerror(errno));
    }
    mSeekable = IsSeekable(mFd);
    return;
  }
  const Target t = Resolve(path);
  mTarget = t.path;
  if (t.Direct()) {
    mDirect = true;
    // Non-blocking, so a FIFO that nobody reads is refused instead of waited on.
    mFd = open(mTarget.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) {
      CannotWrite(path, errno == ENXIO ? "nothing reads from it" : std::strerror(errno));
    }
    fcntl(mFd, F_SETFL, fcntl(mFd, F_GETFL) & ~O_NONBLOCK);
    mSeekable = IsSeekable(mFd);
    return;
  }

  OpenTemporary(FolderOf(mTarget));
  mSeekable = true;
  if (t.exists) {
    if (t.info.st_uid != geteuid() || t.info.st_gid != getegid()) {
      // Only a privileged process may give the file away; else keep at least the group.
      if (fchown(mFd, t.info.st_uid, t.info.st_gid) != 0) {
        (void)!fchown(mFd, static_cast<uid_t>(-1), t.info.st_gid);
      }
    }
    fchmod(mFd, t.info.st_mode & 07777);
  } else {
    // mkstemp makes the file private; give it the usual mode for new files.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(mFd, 0666 & ~mask);
  }
}

// Unnamed where the folder's file system allows (O_TMPFILE), so that nothing is left however
// the process ends: the file is named only at Commit(), for the moment of the rename. Else a
// hidden name of ours, which a signal, the destructor or a later run removes. A scratch file
// is never named: its name goes at once.
void OutputFile::OpenTemporary(const std::string& folder) {
  InstallHandlers();
  const std::string dir = folder.empty() ? "." : folder;
  mFd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (mFd >= 0) {
    mUnnamed = true;
    return;
  }
  if (mKind == Kind::Output) {
    RemoveStaleTemporaries(dir);
  }
  // Short, so that any name that fits its folder still fits with the temporary's.
  std::string pattern = folder + TemporaryPrefix(getpid()) + "XXXXXX";
  mFd = mkostemp(pattern.data(), O_CLOEXEC);
  if (mFd < 0) {
    CannotWrite(Describe(), std::strerror(errno));
  }
  if (mKind == Kind::Scratch) {
    unlink(pattern.c_str());
    mUnnamed = true;
    return;
  }
  mTemp = pattern;
  mSlot = Register(mTemp);
}

OutputFile::~OutputFile() {
  if (mFd >= 0) {
    close(mFd);
  }
  if (!mCommitted && !mTemp.empty()) {
    unlink(mTemp.c_str());
  }
  Unregister(mSlot);
}

std::string OutputFile::Describe() const {
  if (mKind == Kind::Scratch) {
    return "the spool of the ridden audio in " + (mPath.empty() ? std::string(".") : mPath);
  }
  return IsStandardOutput(mPath) ? "standard output" : mPath;
}

std::string OutputFile::WrittenPath() const {
  if (Direct()) {
    return mPath;
  }
  // The kernel's own name for the descriptor: reopening it follows no link of anyone's.
  return mUnnamed ? "/proc/self/fd/" + std::to_string(mFd) : mTemp;
}

void OutputFile::Write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(mFd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      CannotWrite(Describe(), std::strerror(errno));
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void OutputFile::Commit() {
  if (mFd >= 0) {
    const bool synced = Direct() || fsync(mFd) == 0 || errno == EINVAL;
    if (synced && mUnnamed) {
      NameTemporary();
    }
    const bool closed = close(mFd) == 0;
    mFd = -1;
    if (!synced || !closed) {
      CannotWrite(mPath, std::strerror(errno));
    }
  }
  if (!Direct() && rename(mTemp.c_str(), mTarget.c_str()) != 0) {
    CannotWrite(mPath, std::strerror(errno));
  }
  mCommitted = true;
  Unregister(mSlot);
}

// The unnamed file linked under a hidden name beside the target, to be renamed over it.
void OutputFile::NameTemporary() {
  const std::string fd = "/proc/self/fd/" + std::to_string(mFd);
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%06x",
                  (counter++ * 2654435761u ^ static_cast<unsigned>(mFd)) & 0xFFFFFFu);
    const std::string name = FolderOf(mTarget) + TemporaryPrefix(getpid()) + suffix;
    mTemp = name;
    mSlot = Register(mTemp); // a signal from here on removes the name
    if (linkat(AT_FDCWD, fd.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      mUnnamed = false;
      return;
    }
    const int error = errno;
    Unregister(mSlot);
    mTemp.clear();
    if (error != EEXIST) {
      CannotWrite(mPath, std::strerror(error));
    }
  }
  CannotWrite(mPath, "no free name for its temporary");
}

std::string TemporaryPrefix(pid_t process) {
  return ".vm" + std::to_string(process) + "-";
}

void WriteTextFile(const std::string& path, const std::string& text) {
  OutputFile file(path);
  file.Write(text.data(), text.size());
  file.Commit();
}

} // namespace velomark
