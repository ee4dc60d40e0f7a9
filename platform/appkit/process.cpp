/*
 * Runs helper programs with fork and execv, and translates between dialog requests and the command
 * lines and answers of zenity and kdialog. RunAndRead captures a program's output and exit code,
 * while StartDetached only learns whether exec worked. Both resolve the program and build its
 * argument pointers before forking, so the child has little left to do but exec. The argument
 * builders produce vectors for RunAndRead, and the answer functions turn its ProcessResult into a
 * button index or a path, reading a failed start as no answer.
 */
#include "platform/appkit/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/appkit/backend_common.h"

namespace ak::detail {

// A name with a slash is checked as it stands and never searched for. Otherwise the PATH entries
// are tried in order and the first executable match wins, with a fixed list standing in when PATH
// is unset.
std::string FindProgram(const std::string& name) {
  if (name.empty())
    return "";
  if (name.find('/') != std::string::npos)
    return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The bound is <= so that an empty entry after a trailing colon is still visited. With "/a:"
  // (size 3) the first pass ends at 2, the second starts at 3 and sees an empty entry, and start
  // then becomes 4 and ends the loop.
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string_view dir = dirs.substr(start, end - start);
    // An empty PATH entry means the current directory.
    std::string candidate(dir.empty() ? std::string_view(".") : dir);
    candidate += '/';
    candidate += name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

namespace {

// argv as C strings, made before fork so the child only calls exec.
struct CArgs {
  // The pointers refer to the strings of args, so that vector must outlive this object and stay
  // unmodified. execv needs the closing null pointer to find the end of the list.
  explicit CArgs(const std::vector<std::string>& args) {
    for (const std::string& a : args)
      ptrs.push_back(const_cast<char*>(a.c_str()));
    ptrs.push_back(nullptr);
  }
  std::vector<char*> ptrs;
};

void RedirectStdinToNull() {
  const int fd = open("/dev/null", O_RDONLY);
  if (fd >= 0) {
    dup2(fd, STDIN_FILENO);
    if (fd != STDIN_FILENO)
      close(fd);
  }
}

// A process ended by a signal has no exit status of its own and is reported as -1.
int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Blocks until pid ends and reaps it. An interrupted wait is retried; other waitpid errors give
// -1.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return ExitCode(status);
}

// True once pid has ended (its exit code in exitCode); it is reaped then.
bool Ended(pid_t pid, int& exitCode) {
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  // With WNOHANG, 0 means the child is still running. An error other than EINTR counts as ended
  // with code -1, so a caller polling in a loop does not spin forever.
  if (r == 0)
    return false;
  exitCode = r == pid ? ExitCode(status) : -1;
  return true;
}

} // namespace

ProcessResult RunAndRead(const std::vector<std::string>& argv, const std::function<void()>& idle) {
  ProcessResult result;
  if (argv.empty())
    return result;
  const std::string program = FindProgram(argv[0]);
  if (program.empty())
    return result;
  int out[2];
  // O_CLOEXEC keeps the pipe's own descriptors out of the executed program. The copy that dup2
  // puts on standard output does not inherit the flag and stays open there.
  if (pipe2(out, O_CLOEXEC) != 0)
    return result;
  CArgs args(argv);
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  if (pid == 0) {
    RedirectStdinToNull();
    dup2(out[1], STDOUT_FILENO);
    execv(program.c_str(), args.ptrs.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  // The parent must drop its write end, or read would never report end of file.
  close(out[1]);
  result.started = true;
  // The answer is complete when the program ends, even when something it started (a
  // desktop service, say) still holds the output open.
  char buffer[4096];
  bool ended = false;
  while (!ended) {
    // The 20 ms timeout sets the pace: each quiet interval checks whether the child has ended and,
    // if not, calls idle. While data keeps arriving the loop goes straight back to poll.
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR)
      break;
    if (ready > 0) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      result.output.append(buffer, size_t(n));
      continue;
    }
    ended = Ended(pid, result.exitCode);
    if (!ended && idle)
      idle();
  }
  // Reading is made non-blocking because another process may still hold the write end. An empty
  // pipe then fails with EAGAIN and ends the loop instead of blocking.
  if (ended) {
    // What it wrote before it ended is still in the pipe.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0)
        result.output.append(buffer, size_t(n));
  }
  close(out[0]);
  // The loop was left at end of file or on an error, so the child has not been reaped yet.
  if (!ended)
    result.exitCode = WaitFor(pid);
  if (result.exitCode == 127 && result.output.empty())
    result.started = false; // exec failed in the child

  return result;
}

bool StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty())
    return false;
  const std::string program = FindProgram(argv[0]);
  if (program.empty())
    return false;
  // The grandchild runs the program; the pipe closes on its exec, or carries a byte when
  // exec failed. The child exits at once, so nothing is left to reap later.
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0)
    return false;
  CArgs args(argv);
  const pid_t pid = fork();
  if (pid < 0) {
    close(status[0]);
    close(status[1]);
    return false;
  }
  // The child starts a new session, forks the grandchild and exits, which leaves the grandchild to
  // be adopted and reaped elsewhere.
  if (pid == 0) {
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      RedirectStdinToNull();
      execv(program.c_str(), args.ptrs.data());
      const char failed = 1;
      ssize_t ignored = write(status[1], &failed, 1);
      (void)ignored;
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  // Must come before the read below: an open write end in this process would keep end of file from
  // arriving.
  close(status[1]);
  const bool forked = WaitFor(pid) == 0;
  char byte = 0;
  ssize_t n;
  do
    n = read(status[0], &byte, 1);
  while (n < 0 && errno == EINTR);
  close(status[0]);
  // Zero bytes read means exec closed the last write end. A failed exec delivers one byte, and a
  // failed second fork makes the child exit with 1, so forked is false.
  return forked && n == 0;
}

// A leading dash gets "./" in front, so "-a.png" becomes "./-a.png", which names the same file.
std::string PathArgument(const std::string& path) {
  if (!path.empty() && path.front() == '-')
    return "./" + path;
  return path;
}

namespace {
// Joins the normalized extensions into one space-separated string; png and jpg give "*.png *.jpg".
// No extensions give an empty string, which callers take as no filter.
std::string Patterns(const std::vector<std::string>& extensions) {
  std::string patterns;
  for (const std::string& ext : NormalizeExtensions(extensions)) {
    if (!patterns.empty())
      patterns += ' ';
    patterns += "*." + ext;
  }
  return patterns;
}
} // namespace

std::vector<std::string> ZenityFileArgs(bool save, const FilePanelRequest& request) {
  std::vector<std::string> args{"zenity", "--file-selection"};
  args.push_back(save ? "--title=Save" : "--title=Open");
  if (save)
    args.push_back("--save");
  const std::string start = StartPath(request);
  if (!start.empty())
    args.push_back("--filename=" + start);
  // zenity expects "name | patterns"; the patterns serve as their own display name.
  if (const std::string patterns = Patterns(request.extensions); !patterns.empty())
    args.push_back("--file-filter=" + patterns + " | " + patterns);
  return args;
}

std::vector<std::string> KdialogFileArgs(bool save, const FilePanelRequest& request) {
  std::vector<std::string> args{"kdialog", "--title", save ? "Save" : "Open",
                                save ? "--getsavefilename" : "--getopenfilename"};
  std::string start = StartPath(request);
  // The start path is positional and the filter follows it, so an empty one is replaced by "." to
  // keep the filter in its place.
  args.push_back(PathArgument(start.empty() ? "." : start));
  if (const std::string patterns = Patterns(request.extensions); !patterns.empty())
    args.push_back(patterns);
  return args;
}

std::vector<std::string> ZenityAlertArgs(const std::string& caption, const std::string& text,
                                         const std::vector<std::string>& buttons) {
  std::vector<std::string> args{"zenity", buttons.size() <= 1 ? "--info" : "--question",
                                "--no-markup", "--title=" + caption, "--text=" + text};
  if (!buttons.empty())
    args.push_back("--ok-label=" + buttons[0]);
  if (buttons.size() >= 2)
    args.push_back("--cancel-label=" + buttons[1]);
  if (buttons.size() >= 3)
    args.push_back("--extra-button=" + buttons[2]);
  return args;
}

// Exit code 0 is the first button. The second and third both end with 1, so they are told apart by
// the output, where zenity prints the label of an extra button.
int ZenityAlertAnswer(const ProcessResult& result, const std::vector<std::string>& buttons) {
  if (!result.started || buttons.empty())
    return -1;
  if (result.exitCode == 0)
    return 0;
  if (result.exitCode != 1 || buttons.size() < 2)
    return -1;
  std::string out = result.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  if (buttons.size() >= 3 && out == buttons[2])
    return 2;
  return 1;
}

std::vector<std::string> KdialogAlertArgs(const std::string& caption, const std::string& text,
                                          const std::vector<std::string>& buttons) {
  std::vector<std::string> args{"kdialog", "--title", caption};
  if (buttons.size() <= 1) {
    args.insert(args.end(), {"--msgbox", text});
    return args;
  }
  args.insert(args.end(), {buttons.size() == 2 ? "--yesno" : "--yesnocancel", text, "--yes-label",
                           buttons[0], "--no-label", buttons[1]});
  if (buttons.size() >= 3)
    args.insert(args.end(), {"--cancel-label", buttons[2]});
  return args;
}

// kdialog's exit code already is the button index: yes 0, no 1, cancel 2. Codes with no matching
// button give -1.
int KdialogAlertAnswer(const ProcessResult& result, const std::vector<std::string>& buttons) {
  if (!result.started || result.exitCode < 0 || size_t(result.exitCode) >= buttons.size())
    return -1;
  if (buttons.size() == 1)
    return result.exitCode == 0 ? 0 : -1;
  return result.exitCode;
}

std::string FileAnswer(const ProcessResult& result) {
  if (!result.started || result.exitCode != 0)
    return "";
  std::string path = result.output;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
    path.pop_back();
  // Only the first line counts; a tool never answers with more than one path here.
  if (const size_t nl = path.find('\n'); nl != std::string::npos)
    path.resize(nl);
  return path;
}

} // namespace ak::detail
