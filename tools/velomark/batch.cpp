#include "tools/velomark/batch.h"

#include "tools/velomark/bufferedio.h"
#include "tools/velomark/fileid.h"
#include "tools/velomark/outformat.h"
#include "tools/velomark/outputfile.h"
#include "tools/velomark/plugin.h"
#include "tools/velomark/render.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velomark {

namespace {

// An output file as it was before the render, to tell afterwards whether the render wrote it.
struct Output {
  std::string path;
  bool existed = false;
  struct stat before {};
};

// The parent's record of one render. fd is the read end of the child's pipe, open from Start to
// Finish, and received gathers what came through it. pid is still needed after the child is gone,
// to find its temporaries.
struct Item {
  std::string in;
  Options options;
  std::vector<Output> outputs;
  pid_t pid = -1;
  int fd = -1;
  std::string received;
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Drops the last extension only: "a.tar.gz" gives "a.tar". A leading dot is part of the name, so
// ".wav" stays whole.
std::string Stem(const std::string& base) {
  const size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// The affinity mask counts the processors this process may run on, which can be fewer than the
// machine has. The fallback may return 0 for unknown, hence the minimum of 1.
int CoresAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Creates the last folder of the path only; its parent must exist. An existing folder is used as
// it is.
void MakeFolder(const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      throw CliError{"--output-dir " + folder + " is not a folder"};
    }
    return;
  }
  if (mkdir(folder.c_str(), 0777) != 0) {
    throw CliError{"cannot create the output folder " + folder + ": " + std::strerror(errno)};
  }
}

bool WriteAll(int fd, const std::string& text) {
  return TransferAll(text.size(), [&](size_t done) {
           return write(fd, text.data() + done, text.size() - done);
         }) == text.size();
}

// In the child: one render, its result sent to the parent as "code seconds out-length\n",
// the report and the error message.
[[noreturn]] void RenderChild(const Item& item, int fd) {
  std::ostringstream report, error;
  int code = 0;
  double seconds = 0.0;
  try {
    RenderJob job(item.options, report, error);
    job.Run();
    seconds = job.RenderedSeconds();
  } catch (const CliError& e) {
    error << e.message;
    // A failure must not carry code 0, which the parent reads as success.
    code = e.exitCode == 0 ? 1 : e.exitCode;
  } catch (const std::exception& e) {
    error << e.what();
    code = 1;
  }
  // A header of "0 12.5 340" means success, 12.5 seconds of audio and a report of 340 bytes; what
  // follows the report is the error message.
  char header[96];
  std::snprintf(header, sizeof header, "%d %.17g %zu\n", code, seconds, report.str().size());
  const bool sent = WriteAll(fd, header + report.str() + error.str());
  // _exit skips the exit handlers and stream buffers copied from the parent, which would otherwise
  // run or be written twice. The exit code repeats the one in the header so that Finish can
  // compare them.
  _exit(sent ? code : 1);
}

// A failed file's outputs go: those this render wrote, and the temporaries of a render that
// ended abnormally (the spool of the loudness stage among them), which lie beside its outputs.
void RemoveOutputs(const Item& item, bool abnormal) {
  std::vector<std::string> folders;
  for (const Output& o : item.outputs) {
    struct stat now {};
    if (stat(o.path.c_str(), &now) == 0) {
      // A file that was there before and still has its inode, device and modification time was not
      // touched by this render, so it is kept. A replacement shows in the inode, a rewrite in the
      // time.
      const bool written = !o.existed || now.st_ino != o.before.st_ino ||
                           now.st_dev != o.before.st_dev ||
                           now.st_mtim.tv_sec != o.before.st_mtim.tv_sec ||
                           now.st_mtim.tv_nsec != o.before.st_mtim.tv_nsec;
      if (written) {
        unlink(o.path.c_str());
      }
    }
    std::string target = o.path;
    try {
      // Links are followed because the temporaries lie beside the real target, which may be in
      // another folder.
      target = OutputTarget(o.path);
    } catch (const CliError&) {
      // a loop of links: the render could not have written behind it
    }
    const size_t slash = target.rfind('/');
    folders.push_back(slash == std::string::npos ? "." : target.substr(0, slash));
  }
  if (!abnormal) {
    return;
  }
  // The prefix is made from this child's pid, so the temporaries of renders still running do not
  // match.
  const std::string prefix = TemporaryPrefix(item.pid);
  std::sort(folders.begin(), folders.end());
  // The outputs of one item often share a folder, which needs only one scan.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) {
    if (DIR* dir = opendir(folder.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Exactly six characters must follow the prefix; longer or shorter names are left alone.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
          const std::string path = folder + "/";
          unlink((path + name).c_str());
        }
      }
      closedir(dir);
    }
  }
}

void Start(Item& item) {
  for (Output& o : item.outputs) {
    o.existed = stat(o.path.c_str(), &o.before) == 0;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    throw CliError{std::string("cannot start a render: ") + std::strerror(errno)};
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw CliError{std::string("cannot start a render: ") + std::strerror(errno)};
  }
  if (pid == 0) {
    close(fds[0]);
    // A render ends with its batch: a killed batch leaves none to put outputs in place.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
      _exit(1);
    }
    RenderChild(item, fds[1]);
  }
  close(fds[1]);
  item.pid = pid;
  item.fd = fds[0];
}

struct Outcome {
  bool ok = false;
  double seconds = 0.0;
};

// The child has closed its end: collect it and report.
Outcome Finish(Item& item, bool quiet, std::ostream& out, std::ostream& err) {
  close(item.fd);
  item.fd = -1;
  int status = 0;
  while (waitpid(item.pid, &status, 0) < 0 && errno == EINTR) {
  }
  int code = -1;
  double seconds = 0.0;
  size_t reportLength = 0;
  const size_t newline = item.received.find('\n');
  const bool framed =
      newline != std::string::npos &&
      std::sscanf(item.received.c_str(), "%d %lg %zu", &code, &seconds, &reportLength) == 3 &&
      newline + 1 + reportLength <= item.received.size();
  const bool exited = WIFEXITED(status) && framed && WEXITSTATUS(status) == code;
  if (exited && code == 0) {
    if (!quiet) {
      out << item.received.substr(newline + 1, reportLength) << std::flush;
    }
    return {true, seconds};
  }
  std::string message;
  if (exited) {
    message = item.received.substr(newline + 1 + reportLength);
    std::replace(message.begin(), message.end(), '\n', ' ');
  } else if (WIFSIGNALED(status)) {
    message = "the render ended abnormally (signal " + std::to_string(WTERMSIG(status)) + ")";
  } else {
    message = "the render ended abnormally";
  }
  err << "velomark: " << Printable(item.in) << ": " << Printable(message) << "\n" << std::flush;
  RemoveOutputs(item, !exited);
  return {false, 0.0};
}

// Every planned output against every input and every other output, as files (a link in the
// folder may lead anywhere), before anything is rendered. Only an item's OUT may be its own
// input, and only with --in-place.
void CheckPlannedOutputs(const std::vector<Item>& items, bool inPlace) {
  std::vector<std::pair<FileId, const std::string*>> inputs, outputs;
  for (const Item& item : items) {
    if (const std::optional<FileId> id = InputId(item.in)) {
      inputs.emplace_back(*id, &item.in);
    }
  }
  for (const Item& item : items) {
    for (const Output& output : item.outputs) {
      const std::optional<FileId> id = OutputId(output.path);
      if (!id || WritesThrough(output.path)) {
        continue;
      }
      for (const auto& [inputId, input] : inputs) {
        if (inputId != *id) {
          continue;
        }
        if (input == &item.in && &output == &item.outputs[0]) {
          if (inPlace) {
            continue;
          }
          Usage(output.path + " is the input " + item.in +
                ": add --in-place to ride it in place, replacing the original");
        }
        Usage(output.path + " would overwrite the input " + *input);
      }
      for (const auto& [outputId, other] : outputs) {
        if (outputId == *id) {
          Usage(*other + " and " + output.path + " name the same file");
        }
      }
      outputs.emplace_back(*id, &output.path);
    }
  }
}

// One item for each input, its options those of a single render into the folder. Throws
// CliError when two inputs would be rendered to one OUT.
std::vector<Item> PlanItems(const Options& o, const std::string& folder) {
  std::vector<Item> items;
  std::map<std::string, std::string> inputOf; // OUT by name, and the input it comes from
  for (const std::string& in : o.positional) {
    Item item;
    item.in = in;
    const std::string stem = folder + "/" + Stem(BaseName(in));
    const std::string outPath = stem + "." + (o.outputFormat.empty() ? "wav" : o.outputFormat);
    if (const auto it = inputOf.find(outPath); it != inputOf.end()) {
      Usage(std::string(it->second)
                .append(" and ")
                .append(in)
                .append(" would both be rendered to ")
                .append(outPath));
    }
    inputOf[outPath] = in;
    item.options = o;
    item.options.positional = {in, outPath};
    item.options.outputDir.clear();
    item.options.progress = false;
    item.options.ioThreads = false;
    item.options.json = o.jsonEach ? stem + ".json" : "";
    item.options.plot = o.plotEach ? stem + ".png" : "";
    item.options.writeAutomation = o.automationEach ? stem + ".csv" : "";
    for (const std::string& path :
         {outPath, item.options.json, item.options.plot, item.options.writeAutomation}) {
      if (!path.empty()) {
        item.outputs.push_back({path});
      }
    }
    items.push_back(std::move(item));
  }
  CheckPlannedOutputs(items, o.inPlace);
  return items;
}

// Options a batch cannot take, and what each OUT's format can take, checked before anything
// is rendered.
void CheckBatchOptions(const Options& o) {
  if (o.positional.empty()) {
    Usage("render with --output-dir needs at least one IN");
  }
  for (const auto& [name, value] : {std::pair{"--sidechain", &o.sidechain},
                                    std::pair{"--read-automation", &o.readAutomation}}) {
    if (!value->empty()) {
      Usage(std::string(name) + " names one file; it cannot go with --output-dir");
    }
  }
  CheckDelivery(o.outputDir + "/NAME." + (o.outputFormat.empty() ? "wav" : o.outputFormat),
                o.format, o.quality, o.rate.value_or(48000), 1);
}

std::string WithoutTrailingSlash(const std::string& folder) {
  return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

// What is buffered now must not be written again by a child.
void FlushEverything(std::ostream& out, std::ostream& err) {
  out.flush();
  err.flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

struct Totals {
  size_t failed = 0;
  double seconds = 0.0;
};

// Blocks until a running render has something to say; false when interrupted.
bool WaitForAny(const std::vector<Item*>& running, std::vector<pollfd>& fds) {
  fds.clear();
  fds.reserve(running.size());
  for (const Item* item : running) {
    fds.push_back({item->fd, POLLIN, 0});
  }
  if (poll(fds.data(), fds.size(), -1) < 0) {
    if (errno == EINTR) {
      return false;
    }
    throw CliError{std::string("cannot wait for the renders: ") + std::strerror(errno)};
  }
  return true;
}

// Reads what the child sent; true once it has closed its end.
bool ReadFromChild(Item& item) {
  char buffer[4096];
  const ssize_t n = read(item.fd, buffer, sizeof buffer);
  if (n > 0) {
    item.received.append(buffer, static_cast<size_t>(n));
    return false;
  }
  return !(n < 0 && errno == EINTR);
}

// Keeps up to `jobs` renders running until every item has finished.
Totals RunItems(std::vector<Item>& items, size_t jobs, const Options& o, std::ostream& out,
                std::ostream& err) {
  Totals totals;
  size_t next = 0;
  std::vector<Item*> running;
  std::vector<pollfd> fds;
  while (next < items.size() || !running.empty()) {
    while (running.size() < jobs && next < items.size()) {
      Start(items[next]);
      running.push_back(&items[next++]);
    }
    if (!WaitForAny(running, fds)) {
      continue;
    }
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0 || !ReadFromChild(*running[i])) {
        continue;
      }
      const Outcome outcome = Finish(*running[i], o.quiet, out, err);
      totals.seconds += outcome.seconds;
      totals.failed += outcome.ok ? 0 : 1;
      running.erase(running.begin() + static_cast<long>(i));
    }
  }
  return totals;
}

void PrintSummary(const Options& o, size_t files, const Totals& totals, double wall, size_t jobs,
                  std::ostream& out) {
  if (o.quiet) {
    return;
  }
  if (o.dryRun) {
    out << "analysed " << files - totals.failed << " of " << files
        << " files (--dry-run: nothing rendered)\n";
    return;
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "rendered %zu of %zu files: %.1f s of audio in %.2f s (%.0fx real time, %zu "
                "job%s)\n",
                files - totals.failed, files, totals.seconds, wall,
                wall > 0 ? totals.seconds / wall : 0.0, jobs, jobs == 1 ? "" : "s");
  out << line;
}

} // namespace

int RenderBatch(const Options& o, std::ostream& out, std::ostream& err) {
  CheckBatchOptions(o);
  const std::string folder = WithoutTrailingSlash(o.outputDir);
  std::vector<Item> items = PlanItems(o, folder);
  MakeFolder(folder);

  const size_t jobs = static_cast<size_t>(o.jobs > 0 ? o.jobs : CoresAvailable());
  FlushEverything(out, err);
  const auto started = std::chrono::steady_clock::now();
  const Totals totals = RunItems(items, jobs, o, out, err);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  PrintSummary(o, items.size(), totals, wall, jobs, out);
  return totals.failed > 0 ? 1 : 0;
}

} // namespace velomark
