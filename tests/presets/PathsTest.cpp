/*
 * Checks where the plug-in keeps its files and what it creates there. Each test points
 * XDG_DATA_HOME or HOME at a chosen place through ScopedEnv, then asks AppSupportFolder for the
 * folder or lets IPlugPathes::Init resolve and create the two below it. The environment and the
 * creation mask belong to the whole process, so a test must not leave its own settings behind for
 * the next one.
 */
#include "PresetsFixture.h"

#include <sys/stat.h>

namespace presets_test {
namespace {

// Just the permission bits are kept. A path that cannot be examined gives 0, which fails the
// comparison with the expected mode.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(AppSupportFolder, FollowsXdgDataHomeOnlyWhenAbsolute) {
  struct Case {
    const char* xdg; // null: unset
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "/home/u", "/home/u/.local/share"},
      {"relative/data", "/home/u", "/home/u/.local/share"},
      {"/srv/data", "/home/u", "/srv/data"},
      {"/srv/data//", "/home/u", "/srv/data"},
      {nullptr, "/home/u/", "/home/u/.local/share"},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_STREQ(AppSupportFolder().Get(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(AppSupportFolder, RelativeHomeFallsBackToThePasswordDatabase) {
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", "not/absolute");
  // The folder depends on the account that runs the test, so only its form is checked.
  const std::string folder = AppSupportFolder().Get();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.find("not/absolute"), std::string::npos);
}

TEST(PlugPathes, CreatesBothFoldersWithTheCreationMaskApplied) {
  TempDir tmp;
  // The support folder itself does not exist yet, as on a fresh account.
  const std::string support = tmp / "fresh/share";
  ScopedEnv xdg("XDG_DATA_HOME", support.c_str());
  // 0777 without the bits of 027 leaves 0750, the mode checked below.
  const mode_t old = umask(027);
  IPlugPathes paths;
  paths.Init();
  umask(old);

  EXPECT_EQ(std::string(paths.mUserFolder.Get()), support + "/Velomark/");
  EXPECT_EQ(std::string(paths.mApiFolder.Get()), support + "/Velomark/AAX/");
  EXPECT_EQ(ModeOf(support + "/Velomark"), 0750u);
  EXPECT_EQ(ModeOf(support + "/Velomark/AAX"), 0750u);
}

TEST(PlugPathes, LeavesExistingFoldersAndTheirContentsAlone) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.Path().c_str());
  fs::create_directories(tmp / "Velomark/AAX");
  // A tighter mode than a new folder would usually get, so a change made by Init would show.
  chmod((tmp / "Velomark").c_str(), 0700);
  WriteText(tmp / "Velomark/mine.tps", "keep me");
  WriteText(tmp / "Velomark/AAX/default.tps", "and me");

  IPlugPathes paths;
  paths.Init();
  paths.Init(); // a second instance resolves the same folders

  EXPECT_EQ(ModeOf(tmp / "Velomark"), 0700u);
  EXPECT_EQ(ReadText(tmp / "Velomark/mine.tps"), "keep me");
  EXPECT_EQ(ReadText(tmp / "Velomark/AAX/default.tps"), "and me");
  EXPECT_EQ(std::string(paths.mApiFolder.Get()), tmp.Path() + "/Velomark/AAX/");
}

TEST(PlugPathes, SupportFolderThatIsAFileCreatesNothing) {
  TempDir tmp;
  WriteText(tmp / "file", "x");
  // No folder can be made below a regular file, so creation fails here and the file has to stay as
  // it was.
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "file").c_str());
  IPlugPathes paths;
  paths.Init();
  EXPECT_EQ(ReadText(tmp / "file"), "x");
  EXPECT_FALSE(fs::exists(tmp / "file/Velomark"));
}

} // namespace
} // namespace presets_test
