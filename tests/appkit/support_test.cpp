/*
 * Checks the support code around the windows: folder lookup, backend choice, file panel rules,
 * helper programs and the dialog tools built on them. Process tests write real shell scripts into
 * a temporary folder and run them, then judge exit code, output and files left behind. Dialog
 * tests open nothing; they compare argument vectors and feed in made-up process results.
 * Environment variables are set through scoped objects, and the installed backend is shared state
 * that its test resets at both ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/appkit/appkit.h"
#include "platform/appkit/backend_common.h"
#include "platform/appkit/headless.h"
#include "platform/appkit/process.h"
#include "tests/support/ScopedEnv.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

using testsupport::ScopedEnv;

// Owns a fresh folder from construction to destruction, when it is removed with everything in it.
// Keep it as a single local object: a copy would hold the same path, and the first destructor
// would delete the folder for both.
class TempDir {
public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "appkit-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs the string's writable buffer rather than
    // c_str().
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  // An executable shell script in the folder.
  std::string Script(const std::string& name, const std::string& body) const {
    const std::string file = path + "/" + name;
    // The unnamed stream is closed at the end of this statement. That matters because Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream(file) << "#!/bin/sh\n" << body;
    chmod(file.c_str(), 0755);
    return file;
  }
  std::string path;
};

// A file that can't be opened gives an empty string, which lets a caller poll for a file that
// doesn't exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Paths, FoldersFollowTheEnvironment) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(ak::AppSupportFolder(), "/home/someone/.local/share");
  }
  {
    // The trailing slash is dropped, so callers can append "/name" in every case.
    ScopedEnv xdg("XDG_DATA_HOME", "/data/share/");
    EXPECT_EQ(ak::AppSupportFolder(), "/data/share");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/share"); // ignored, as the rules say
    EXPECT_EQ(ak::AppSupportFolder(), "/home/someone/.local/share");
  }
  {
    ScopedEnv desk("XDG_DESKTOP_DIR", nullptr);
    EXPECT_EQ(ak::DesktopFolder(), "/home/someone/Desktop");
  }
  EXPECT_EQ(ak::ExpandTilde("~/Desktop"), "/home/someone/Desktop");
  EXPECT_EQ(ak::ExpandTilde("~"), "/home/someone");
  // Only a tilde that stands alone or comes right before a slash is expanded; a user name after
  // it, or a tilde further along the path, is left as it is.
  EXPECT_EQ(ak::ExpandTilde("~other/x"), "~other/x");
  EXPECT_EQ(ak::ExpandTilde("/abs/~/x"), "/abs/~/x");
}

TEST(Paths, HomeComesFromThePasswordDatabaseWithoutHOME) {
  ScopedEnv home("HOME", nullptr);
  // The actual folder depends on the account running the test, so only its form is checked: not
  // empty and absolute.
  EXPECT_FALSE(ak::HomeFolder().empty());
  EXPECT_EQ(ak::HomeFolder().front(), '/');
}

void LocalFunction() {}

TEST(Paths, LoadedImageOfAnAddress) {
  // /proc/self/exe is a link. It is resolved first because the result is compared for equality
  // with the image path.
  const std::string exe = fs::canonical("/proc/self/exe").string();
  static int anchor;
  EXPECT_EQ(ak::LoadedImagePath(reinterpret_cast<const void*>(&LocalFunction)), exe);
  // The window system is a shared library of its own.
  const std::string appkit =
      ak::LoadedImagePath(reinterpret_cast<const void*>(&ak::AppSupportFolder));
  EXPECT_NE(appkit.find("libvelomark_appkit.so"), std::string::npos) << appkit;
  // The anchor is a variable, so this covers data addresses as well as functions. The folder comes
  // back with a trailing slash.
  EXPECT_EQ(ak::LoadedImageFolder(&anchor), fs::path(exe).parent_path().string() + "/");
  // A function of a shared library gives that library's folder.
  const std::string libc = ak::LoadedImagePath(reinterpret_cast<const void*>(&std::getenv));
  EXPECT_NE(libc.find("libc"), std::string::npos) << libc;
  EXPECT_EQ(ak::LoadedImagePath(nullptr), "");
}

TEST(Backends, CurrentDefaultsToHeadlessAndCanBeReplaced) {
  // Clears whatever backend is installed, so that the next line sees the default.
  ak::Install(nullptr);
  EXPECT_STREQ(ak::Current().Name(), "headless");
  auto headless = std::make_unique<ak::HeadlessBackend>();
  // Ownership moves into Install, so the plain pointer is kept to check that Current returns this
  // very object.
  ak::HeadlessBackend* raw = headless.get();
  ak::Install(std::move(headless));
  EXPECT_EQ(&ak::Current(), raw);
  {
    ScopedEnv display("DISPLAY", nullptr);
    EXPECT_STREQ(ak::InstallBest(":none-such").Name(), "headless");
  }
  // Returns to the default, so the replacement doesn't leak into tests that run later in the same
  // process.
  ak::Install(nullptr);
}

TEST(PanelRules, SaveExtensionAndStartPath) {
  struct Case {
    std::string path;
    Strings exts;
    std::string expected;
  };
  // The extension is added only when the name doesn't already end in a listed one, ignoring case.
  // When one is added it is the first in the list, without a leading "*." or ".": {".tps", "xml"}
  // turns /p/name into /p/name.tps, while /p/a.xml is kept when xml is second in the list.
  const Case cases[] = {
      {"/p/name", {"tps"}, "/p/name.tps"},      {"/p/name.tps", {"tps"}, "/p/name.tps"},
      {"/p/name.TpS", {"tps"}, "/p/name.TpS"},  {"/p/name.txt", {"tps"}, "/p/name.txt.tps"},
      {"/p/name", {"*.tps"}, "/p/name.tps"},    {"/p/name", {".tps", "xml"}, "/p/name.tps"},
      {"/p/a.xml", {"tps", "xml"}, "/p/a.xml"}, {"/p/name", {}, "/p/name"},
      {"/p.d/.tps", {"tps"}, "/p.d/.tps.tps"}, // a dot file has no extension
  };
  for (const Case& c : cases)
    EXPECT_EQ(ak::detail::WithSaveExtension(c.path, c.exts), c.expected) << c.path;
  ScopedEnv home("HOME", "/h");
  // Folder and name are joined with exactly one slash after the tilde is expanded; an empty folder
  // leaves the bare name.
  EXPECT_EQ(ak::detail::StartPath({"~/Desktop", "x.tps", {}}), "/h/Desktop/x.tps");
  EXPECT_EQ(ak::detail::StartPath({"/a/", "x", {}}), "/a/x");
  EXPECT_EQ(ak::detail::StartPath({"", "x", {}}), "x");
}

// ---- helper programs ----

TEST(Process, RunAndReadPassesArgumentsVerbatim) {
  TempDir dir;
  const std::string log = dir.path + "/args";
  // Prints each argument on its own line; a shell would have expanded these.
  const std::string tool =
      dir.Script("echoargs", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\nexit 3\n");
  // If a shell ever saw the second argument, it would run touch and create the log file, so the
  // file's absence below proves that none did.
  const Strings args{tool, "$(touch " + log + ")", "a b", "*", "--x;y"};
  int idles = 0;
  const ak::detail::ProcessResult result = ak::detail::RunAndRead(args, [&] { ++idles; });
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 3);
  // The script's "$@" leaves out the program path, so the output begins with args[1].
  EXPECT_EQ(result.output, args[1] + "\na b\n*\n--x;y\n");
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(ak::detail::RunAndRead({dir.path + "/missing"}).started);
  EXPECT_FALSE(ak::detail::RunAndRead({}).started);
}

TEST(Process, RunAndReadEndsWithTheProgramNotWithWhatItLeftRunning) {
  TempDir dir;
  const std::string pidFile = dir.path + "/pid";
  // A tool that leaves a daemon behind on its output, as a desktop service started on
  // first use would.
  const std::string tool =
      dir.Script("tool", "sleep 60 &\necho $! > \"" + pidFile + "\"\necho /chosen/path\nexit 0\n");
  alarm(30); // waiting for the daemon would hang the test program
  const ak::detail::ProcessResult result = ak::detail::RunAndRead({tool});
  // Cancels the pending alarm, which would otherwise kill the process during a later test.
  alarm(0);
  // The script writes the pid before it prints its answer and exits, so the file is complete by
  // now. The sleep would otherwise outlive the test.
  kill(pid_t(std::stol(ReadFile(pidFile))), SIGTERM);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, "/chosen/path\n");
}

TEST(Process, FindProgramSearchesPath) {
  TempDir dir;
  dir.Script("fake-tool", "exit 0\n");
  // The first folder doesn't exist, so the search has to carry on to the second.
  ScopedEnv path("PATH", ("/nonexistent:" + dir.path).c_str());
  EXPECT_EQ(ak::detail::FindProgram("fake-tool"), dir.path + "/fake-tool");
  EXPECT_EQ(ak::detail::FindProgram("no-such-tool-here"), "");
  // Joined to a folder, an empty name would give the folder itself, which must not count as a
  // program.
  EXPECT_EQ(ak::detail::FindProgram(""), "");
}

TEST(Process, StartDetachedReportsWhetherTheProgramStarted) {
  TempDir dir;
  const std::string marker = dir.path + "/ran";
  const std::string tool = dir.Script("mark", "printf '%s' \"$1\" > \"" + marker + "\"\n");
  EXPECT_TRUE(ak::detail::StartDetached({tool, "https://x.example/?a=1&b=$(id)"}));
  // StartDetached doesn't wait for the script to finish, so this polls for up to 500 × 10 ms, or 5
  // seconds. It waits for content, since the shell creates the file before printf fills it.
  for (int i = 0; i < 500 && ReadFile(marker).empty(); ++i)
    usleep(10000);
  EXPECT_EQ(ReadFile(marker), "https://x.example/?a=1&b=$(id)");
  EXPECT_FALSE(ak::detail::StartDetached({dir.path + "/missing"}));
  const std::string notExecutable = dir.path + "/plain";
  // A file made by a stream has no execute permission, so starting it must fail even though it
  // exists.
  std::ofstream(notExecutable) << "x";
  EXPECT_FALSE(ak::detail::StartDetached({notExecutable}));
}

TEST(DialogTools, ArgumentVectors) {
  ScopedEnv home("HOME", "/h");
  const ak::FilePanelRequest request{"~/Desktop", "my preset", {"tps"}};
  EXPECT_EQ(ak::detail::ZenityFileArgs(true, request),
            (Strings{"zenity", "--file-selection", "--title=Save", "--save",
                     "--filename=/h/Desktop/my preset", "--file-filter=*.tps | *.tps"}));
  EXPECT_EQ(ak::detail::KdialogFileArgs(false, request),
            (Strings{"kdialog", "--title", "Open", "--getopenfilename", "/h/Desktop/my preset",
                     "*.tps"}));
  // A bare name starting with a dash would be read as an option, so it gets "./" in front. Zenity
  // receives the name inside --filename= instead.
  EXPECT_EQ(ak::detail::KdialogFileArgs(false, {"", "-rf", {}}),
            (Strings{"kdialog", "--title", "Open", "--getopenfilename", "./-rf"}));
  // Texts stay inside their option, whatever they hold.
  EXPECT_EQ(ak::detail::ZenityAlertArgs("Cap", "--help <b>&", {"Yes", "No", "Cancel"}),
            (Strings{"zenity", "--question", "--no-markup", "--title=Cap", "--text=--help <b>&",
                     "--ok-label=Yes", "--cancel-label=No", "--extra-button=Cancel"}));
  EXPECT_EQ(ak::detail::ZenityAlertArgs("C", "T", {"OK"}),
            (Strings{"zenity", "--info", "--no-markup", "--title=C", "--text=T", "--ok-label=OK"}));
  EXPECT_EQ(ak::detail::KdialogAlertArgs("C", "T", {"Yes", "No"}),
            (Strings{"kdialog", "--title", "C", "--yesno", "T", "--yes-label", "Yes", "--no-label",
                     "No"}));
}

TEST(DialogTools, Answers) {
  using ak::detail::ProcessResult;
  const Strings three{"Yes", "No", "Cancel"};
  struct Case {
    ProcessResult result;
    int zenity, kdialog;
  };
  // Answers are button indexes, with -1 for none. Zenity exits with 1 for both the second and the
  // extra button, and only the printed label tells them apart: "Cancel\n" gives 2, no output gives
  // 1. For kdialog the exit code itself is the index, so the same result gives 1.
  const Case cases[] = {
      {{true, 0, ""}, 0, 0},  {{true, 1, ""}, 1, 1},    {{true, 1, "Cancel\n"}, 2, 1},
      {{true, 2, ""}, -1, 2}, {{true, -1, ""}, -1, -1}, {{false, -1, ""}, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ak::detail::ZenityAlertAnswer(c.result, three), c.zenity) << c.result.exitCode;
    EXPECT_EQ(ak::detail::KdialogAlertAnswer(c.result, three), c.kdialog) << c.result.exitCode;
  }
  // With one button there is no index 1, so exit code 1 means that no button was chosen.
  EXPECT_EQ(ak::detail::ZenityAlertAnswer({true, 1, ""}, {"OK"}), -1);
  // Only the final newline is removed; spaces in the path stay. A path counts only if the program
  // started and exited with 0.
  EXPECT_EQ(ak::detail::FileAnswer({true, 0, "/a/b c.tps\n"}), "/a/b c.tps");
  EXPECT_EQ(ak::detail::FileAnswer({true, 1, "/a\n"}), "");
  EXPECT_EQ(ak::detail::FileAnswer({false, 0, "/a\n"}), "");
}

} // namespace
