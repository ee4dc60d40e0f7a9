/*
 * Runs the preset store through whole plug-in instances: a test builds one, changes or saves
 * state, then compares parameter values, preset chunks and names with the parameters' own
 * defaults. Instances share the folder behind XDG_DATA_HOME, where default.tps lives. PresetPlug
 * reads that file in its constructor, so a file counts for an instance only if it exists before
 * NewPlug, unless LoadDefault is called again.
 */
#include "PresetsFixture.h"

#include <unistd.h>

namespace presets_test {
namespace {

// Reads mDefault rather than mValue, so loaded or edited values don't affect the result. It is
// ordered by parameter index, like Values and the preset chunks, so whole vectors can be compared.
std::vector<double> Defaults(const PresetPlug& plug) {
  std::vector<double> v;
  for (int i = 0; i < plug.ParamCount(); ++i)
    v.push_back(plug.Param(i)->mDefault);
  return v;
}

using PresetStore = PresetsTest;

TEST_F(PresetStore, WithoutADefaultFileTheWorkingPresetIsInit) {
  auto plug = NewPlug();
  EXPECT_EQ(plug->Values(), Defaults(*plug));
  // MakePresets fills slot 0 under mStartupName, then appends the four rows of kFactoryRows.
  EXPECT_EQ(plug->PresetNames(),
            (std::vector<std::string>{"Init", "Vocal Ride Slow", "Vocal Ride Fast", "Bass Slow",
                                      "Gain Stage"}));
  EXPECT_EQ(PresetPlug::ChunkValues(plug->Preset(0)), Defaults(*plug));
  // The factory default holds every default, preset member or not.
  EXPECT_STREQ(plug->mFactoryDefault.mName, "Factory Default");
  const std::vector<double> factory = PresetPlug::ChunkValues(&plug->mFactoryDefault);
  EXPECT_EQ(factory, Defaults(*plug));
  // Fixed numbers pin these two defaults; comparing with Defaults alone would accept a change in
  // the parameter table.
  EXPECT_EQ(factory[TargetLevel], -18.0);
  EXPECT_EQ(factory[Power], 1.0);
  EXPECT_TRUE(fs::is_directory(ApiFolder()));
}

TEST_F(PresetStore, SaveAsDefaultCarriesEveryParameterIntoTheNextInstance) {
  std::vector<double> saved;
  {
    auto a = NewPlug();
    // Preset members and parameters outside presets alike.
    const std::pair<int, double> changes[] = {{TargetLevel, -12.5}, {OutputGain, 3.0},
                                              {Power, 0},           {Attack, 250.0},
                                              {PreFilterMode, 5},   {SideChainMode, 2}};
    for (auto [idx, v] : changes)
      a->Param(idx)->mValue = v;
    a->RenamePreset(0, "My Start");
    saved = a->Values();
    a->Choose({kSaveDefault});
    ASSERT_TRUE(fs::exists(ApiFolder() + "default.tps"));
    EXPECT_NE(ReadText(ApiFolder() + "default.tps").find("<Preset name=\"My Start\">"),
              std::string::npos);
  }
  auto b = NewPlug();
  EXPECT_EQ(b->Values(), saved);
  EXPECT_STREQ(b->PresetName(0), "My Start");
  EXPECT_EQ(PresetPlug::ChunkValues(b->Preset(0)), saved);
  // The factory default does not follow the user default.
  EXPECT_EQ(PresetPlug::ChunkValues(&b->mFactoryDefault), Defaults(*b));
  // A factory preset sets 14 parameters and keeps the values current when MakePresets ran, which
  // is after LoadDefault. For example, the row's second value, 100, goes to parameter 3 whatever
  // was saved.
  EXPECT_EQ(PresetPlug::ChunkValues(b->Preset(1)), PresetPlug::WithRow(saved, kFactoryRows[0]));
}

TEST_F(PresetStore, AnAcceptedDefaultChangesOnlyWhatItNames) {
  // WriteText creates no folders and reports no failure, so the path must exist first.
  fs::create_directories(ApiFolder());
  WriteText(ApiFolder() + "default.tps",
            PresetXml("Half", {{"Target Level dB", -10.0}, {"No Such Param", 3.0}}));
  auto plug = NewPlug();
  std::vector<double> expected = Defaults(*plug);
  expected[TargetLevel] = -10.0;
  EXPECT_EQ(plug->Values(), expected);
  EXPECT_STREQ(plug->PresetName(0), "Half");
}

TEST_F(PresetStore, ARefusedDefaultFileChangesNothing) {
  const std::string good = PresetXml("Mine", {{"Attack ms", 777.0}});
  struct Case {
    const char* what;
    std::string content; // written as default.tps unless special
  };
  // The huge case pads a valid file with 2 << 20 = 2097152 characters inside a comment, leaving
  // size as the reason to refuse it. The binary case passes its length, as its leading zero byte
  // would otherwise end the string.
  const Case cases[] = {
      {"foreign vendor", PresetXml("Mine", {{"Attack ms", 777.0}}, "kelvarsoft")},
      {"foreign plug-in", PresetXml("Mine", {{"Attack ms", 777.0}}, "Kelvarsoft", "Other")},
      {"malformed", good.substr(0, good.size() / 2)},
      {"huge", good + "<!--" + std::string(2 << 20, 'x') + "-->"},
      // Fails after its first value was read: that value must not stay either.
      {"fails half way",
       PresetXml("Mine", {{"Attack ms", 777.0}}, "Kelvarsoft", "Velomark", "<Bogus/>")},
      {"binary", std::string("\0\1\2", 3)},
      {"directory", ""},
      {"link loop", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also clears the directory or link that an earlier case left under the same name.
    fs::remove_all(ApiFolder());
    fs::create_directories(ApiFolder());
    const std::string path = ApiFolder() + "default.tps";
    if (std::string(c.what) == "directory")
      fs::create_directory(path);
    else if (std::string(c.what) == "link loop")
      ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
    else
      WriteText(path, c.content);

    auto plug = NewPlug();
    EXPECT_EQ(plug->Values(), Defaults(*plug));
    EXPECT_STREQ(plug->PresetName(0), "Init");
  }
}

TEST_F(PresetStore, LoadDefaultDisabledReadsNothing) {
  fs::create_directories(ApiFolder());
  // Built before the file is written, so its constructor finds nothing and the explicit calls
  // below decide what is loaded.
  auto plug = NewPlug();
  WriteText(ApiFolder() + "default.tps", PresetXml("Mine", {{"Attack ms", 777.0}}));
  EXPECT_FALSE(plug->LoadDefault(false));
  EXPECT_EQ(plug->Value(Attack), 100.0);
  EXPECT_TRUE(plug->LoadDefault(true));
  EXPECT_EQ(plug->Value(Attack), 777.0);
  EXPECT_STREQ(plug->mStartupName.Get(), "Mine");
}

TEST(PresetStoreUnwritable, NoUsableFolderIsSilent) {
  TempDir tmp;
  WriteText(tmp / "file", "x");
  // The variable names a regular file, so no folder can be created beneath it.
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "file").c_str());
  PresetPlug plug;
  EXPECT_STREQ(plug.PresetName(0), "Init");
  plug.Choose({kSaveDefault});
  plug.Choose({kReset});
  EXPECT_STREQ(plug.PresetName(0), "Factory Default");
  EXPECT_EQ(ReadText(tmp / "file"), "x");
}

TEST_F(PresetStore, WithoutFoldersNothingIsReadOrWrittenRelativeToTheWorkingDirectory) {
  // A manager without folders, as on an account without a home folder.
  struct Manager final : IPlugPresetmanager {};
  auto plug = NewPlug();
  Manager m;
  m.Init(plug.get(), WDL_String(), WDL_String());
  TempDir cwd;
  // The working directory belongs to the whole process and must be restored for later tests. The
  // checks in between use EXPECT, which lets a failing test still reach that step.
  const fs::path old = fs::current_path();
  fs::current_path(cwd.Path());
  WriteText(cwd / "default.tps", PresetXml("Here", {{"Attack ms", 5.0}}));
  EXPECT_FALSE(m.LoadDefault(true));
  EXPECT_STREQ(m.mStartupName.Get(), "Init");
  EXPECT_EQ(plug->Value(Attack), 100.0);
  // Removed first, so that a file found afterwards could only come from the save.
  fs::remove(cwd / "default.tps");
  m.SaveAsDefault(m.mApiFolder);
  EXPECT_FALSE(fs::exists(cwd / "default.tps"));
  fs::current_path(old);
  // The base operations make nothing.
  IPresetEntry entry(0);
  m.MakeFactoryDefault(&entry);
  EXPECT_EQ(m.MakePresets(), 0);
  EXPECT_FALSE(entry.mInitialized);
}

} // namespace
} // namespace presets_test
