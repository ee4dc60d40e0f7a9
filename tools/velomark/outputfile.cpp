#include "tools/velomark/outputfile.h"

#include "tools/velomark/plugin.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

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
  if (IsStandardOutput(path)) {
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
    // Non-blocking, so a FIFO that nobody reads is refused instead of waited on.
    mFd = open(mTarget.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) {
      CannotWrite(path, errno == ENXIO ? "nothing reads from it" : std::strerror(errno));
    }
    fcntl(mFd, F_SETFL, fcntl(mFd, F_GETFL) & ~O_NONBLOCK);
    mSeekable = IsSeekable(mFd);
    return;
  }

  // Short, so that any name that fits its folder still fits with the temporary's.
  std::string pattern = FolderOf(mTarget) + TemporaryPrefix(getpid()) + "XXXXXX";
  mFd = mkostemp(pattern.data(), O_CLOEXEC);
  if (mFd < 0) {
    CannotWrite(path, std::strerror(errno));
  }
  mTemp = pattern;
  mSlot = Register(mTemp);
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

OutputFile::~OutputFile() {
  if (mFd >= 0) {
    close(mFd);
  }
  if (!mCommitted && !mTemp.empty()) {
    unlink(mTemp.c_str());
  }
  Unregister(mSlot);
}

void OutputFile::Write(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(mFd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      CannotWrite(mPath, std::strerror(errno));
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

void OutputFile::Commit() {
  if (mFd >= 0) {
    const bool synced = Direct() || fsync(mFd) == 0 || errno == EINVAL;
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

std::string TemporaryPrefix(pid_t process) {
  return ".vm" + std::to_string(process) + "-";
}

void WriteTextFile(const std::string& path, const std::string& text) {
  OutputFile file(path);
  file.Write(text.data(), text.size());
  file.Commit();
}

} // namespace velomark
