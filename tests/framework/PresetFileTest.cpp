/*
 * Exercises the plug-in base's loading and saving of preset files through TestPlug and compares
 * parameter values, file text and folder contents with what each rule asks for. Loads read the
 * fixture folder or files the test wrote itself; saves go to a folder that lives as long as the
 * test. Known starting values let a test tell a loaded value from one left alone. Where a test
 * lowers the file size limit or switches the locale, it puts the old setting back before it checks
 * results, so the order of steps there matters.
 */
#include "TestPlug.h"
#include "common/Version.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <locale.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const WDL_String kVendor("Kelvarsoft"), kName("Velomark"), kVersion(kVelomarkVersionText),
    kExt(".tps");

// Current values before a load; the fixture files name other values for all three.
constexpr double kBefore[3] = {3.0, 1.0, 40.0};

// The definitions come first and the values last, so kBefore stands whatever a definition sets.
// Assigning mValue calls no OnParamChange, which keeps paramChanges empty for tests that expect no
// reactions.
void Prime(TestPlug& plug) {
  DefineSmallSet(plug);
  for (int i = 0; i < 3; ++i)
    plug.Param(i)->mValue = kBefore[i];
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A fresh folder per test, removed afterwards.
class TempFolder {
public:
  // mkdtemp fills in the six X characters in place, so the template has to be a writable array.
  // The slash added at the end lets callers append a file name directly.
  TempFolder() {
    char tmpl[] = "/tmp/velomark-presets-XXXXXX";
    mPath = std::string(mkdtemp(tmpl)) + "/";
  }
  // rmdir removes an empty folder only, so the files go first. Files() also lists hidden names, so
  // a leftover temporary cannot keep the folder alive.
  ~TempFolder() {
    for (const std::string& f : Files())
      std::remove((mPath + f).c_str());
    rmdir(mPath.c_str());
  }
  const std::string& Path() const { return mPath; }
  // Names come in directory order, unsorted, so a caller may compare the count or a single name
  // but not a longer list. A folder that cannot be opened gives an empty list.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(mPath.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name); // hidden temporaries included
      closedir(d);
    }
    return names;
  }

private:
  std::string mPath;
};

// Both out arguments are optional. A non-null data also switches on the flag passed just before
// dataOut. The copies are made whether or not the load succeeded, so check the result before using
// them.
bool Load(TestPlug& plug, const WDL_String& folder, const char* file, bool onlyPresetParams,
          WDL_String* name = nullptr, WDL_String* data = nullptr) {
  WDL_String presetName, dataOut;
  const bool ok = plug.LoadPresetFile(kVendor, kName, kVersion, folder, file, kExt, presetName,
                                      onlyPresetParams, data != nullptr, dataOut);
  if (name)
    *name = presetName;
  if (data)
    *data = dataOut;
  return ok;
}

} // namespace

// One fixture file per acceptance rule: whether it loads and what it leaves in the
// parameters (a rejected file may have applied the values before the failing element).
TEST(PresetFile, AcceptanceRules) {
  const struct {
    const char* file;
    bool loads;
    // Expected values of Gain dB, Mode and Attack ms. The out_of_range file holds 99 and -5000,
    // which the ranges -24..24 and 1..5000 turn into 24 and 1. For bad_val the expected 0, 0, 1 is
    // zero brought into each range. In foreign_element the first value was applied before the
    // refusal, so p0 is -6.5 although the load fails.
    double p0, p1, p2;
  } cases[] = {
      {"valid", true, -6.5, 2.0, 250.0},
      {"other_version", true, -6.5, 2.0, 250.0},
      {"out_of_range", true, 24.0, 2.0, 1.0},
      {"reordered_unknown_missing", true, -6.5, kBefore[1], 250.0},
      {"bad_val", true, 0.0, 0.0, 1.0},
      {"vendor_case", false, kBefore[0], kBefore[1], kBefore[2]},
      {"empty_vendor", false, kBefore[0], kBefore[1], kBefore[2]},
      {"other_name", false, kBefore[0], kBefore[1], kBefore[2]},
      {"no_version", false, kBefore[0], kBefore[1], kBefore[2]},
      {"wrong_root", false, kBefore[0], kBefore[1], kBefore[2]},
      {"no_preset", false, kBefore[0], kBefore[1], kBefore[2]},
      {"attribute_before_name", false, kBefore[0], kBefore[1], kBefore[2]},
      {"no_parameter", false, kBefore[0], kBefore[1], kBefore[2]},
      {"comment_first", false, kBefore[0], kBefore[1], kBefore[2]},
      {"foreign_element", false, -6.5, kBefore[1], kBefore[2]},
      {"malformed", false, kBefore[0], kBefore[1], kBefore[2]},
      {"binary", false, kBefore[0], kBefore[1], kBefore[2]},
      {"does_not_exist", false, kBefore[0], kBefore[1], kBefore[2]},
  };
  const WDL_String folder(VELOMARK_FIXTURES);
  for (const auto& c : cases) {
    // A new plug-in for each case, because a refused file can leave some of its values behind and
    // they would leak into the next row.
    TestPlug plug;
    Prime(plug);
    EXPECT_EQ(Load(plug, folder, c.file, false), c.loads) << c.file;
    EXPECT_EQ(plug.Param(0)->mValue, c.p0) << c.file;
    EXPECT_EQ(plug.Param(1)->mValue, c.p1) << c.file;
    EXPECT_EQ(plug.Param(2)->mValue, c.p2) << c.file;
    EXPECT_TRUE(plug.paramChanges.empty()) << "loading runs no reaction: " << c.file;
  }
}

TEST(PresetFile, NameDataAndPresetMembers) {
  const WDL_String folder(VELOMARK_FIXTURES);
  TestPlug plug;
  Prime(plug);
  WDL_String name, data;
  // With onlyPresetParams set, the file's 250 for Attack ms is skipped, since DefineSmallSet
  // clears mIsPresetParam there, and the primed 40 stays.
  ASSERT_TRUE(Load(plug, folder, "valid", true, &name, &data));
  EXPECT_STREQ(name.Get(), "Rider");
  EXPECT_STREQ(data.Get(), "free text");
  EXPECT_EQ(plug.Param(0)->mValue, -6.5);
  EXPECT_EQ(plug.Param(2)->mValue, kBefore[2]) << "not a preset member: ignored";

  // LoadPresetFile refuses this same file in the acceptance table, so a readable file is no
  // promise that a load will succeed.
  EXPECT_TRUE(plug.PresetFileReadable(kVendor, kName, kVersion, folder, "vendor_case", kExt))
      << "readable means well-formed XML, whatever it holds";
  EXPECT_FALSE(plug.PresetFileReadable(kVendor, kName, kVersion, folder, "malformed", kExt));
  EXPECT_FALSE(plug.PresetFileReadable(kVendor, kName, kVersion, folder, "binary", kExt));
  EXPECT_FALSE(plug.PresetFileReadable(kVendor, kName, kVersion, folder, "", "")) << "a folder";

  // Into an entry: defaults for what the file does not name, values unclamped.
  IPresetEntry entry;
  // Old content of 8 bytes. The size of 24 expected below shows that the load replaces the chunk;
  // appending would give 32.
  entry.mChunk.Put(123.0);
  ASSERT_TRUE(plug.LoadPresetFileToEntry(kVendor, kName, kVersion, &entry, folder, "out_of_range",
                                         kExt, false));
  EXPECT_TRUE(entry.mInitialized);
  EXPECT_STREQ(entry.mName, "Rider");
  ASSERT_EQ(entry.mChunk.Size(), 24);
  double v[3];
  for (int i = 0; i < 3; ++i)
    entry.mChunk.Get(&v[i], i * 8);
  // The entry keeps the file's raw 99 and -5000, where loading the same file into the parameters
  // gives 24 and 1.
  EXPECT_EQ(v[0], 99.0);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_EQ(v[2], -5000.0);
  // The entry is reused on purpose: 2 and -5000 from the previous load must give way to the
  // defaults 0 and 100, not survive as leftovers.
  ASSERT_TRUE(plug.LoadPresetFileToEntry(kVendor, kName, kVersion, &entry, folder,
                                         "reordered_unknown_missing", kExt, true));
  entry.mChunk.Get(&v[1], 8);
  entry.mChunk.Get(&v[2], 16);
  EXPECT_EQ(v[1], 0.0) << "missing from the file: the default";
  EXPECT_EQ(v[2], 100.0) << "not a preset member: the default";
  EXPECT_FALSE(plug.LoadPresetFileToEntry(kVendor, kName, kVersion, &entry, folder,
                                          "foreign_element", kExt, false));
  EXPECT_STREQ(entry.mName, "Rider");
}

TEST(PresetFile, SaveWritesTheDocumentAndRoundTrips) {
  TempFolder dir;
  // One preset, so that index 0 exists and can be renamed.
  TestPlug plug(3, nullptr, 1);
  Prime(plug);
  // The three special characters must be escaped in the attribute and turned back on loading; the
  // checks below cover both directions.
  plug.RenamePreset(0, "Current <&>");
  const WDL_String folder(dir.Path().c_str());

  WDL_String presetName; // empty: the current preset's name, written back
  ASSERT_TRUE(plug.SavePresetFile(kVendor, kName, kVersion, folder, "all", kExt, presetName, false,
                                  false, WDL_String()));
  EXPECT_STREQ(presetName.Get(), "Current <&>");
  const std::string text = ReadAll(dir.Path() + "all.tps");
  // rfind with position 0 can match at the very start only, so this is a prefix test: nothing may
  // precede the XML declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u) << text;
  EXPECT_NE(text.find("<PresetXMLTree version=\"1\">"), std::string::npos);
  EXPECT_LT(text.find("<PluginVendor>Kelvarsoft</PluginVendor>"),
            text.find("<PluginName>Velomark</PluginName>"));
  EXPECT_NE(text.find("<Preset name=\"Current &lt;&amp;&gt;\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<Param name=\"Attack ms\" val=\"40.000000\"/>"), std::string::npos);
  EXPECT_EQ(text.find("<Data"), std::string::npos);

  WDL_String named("Named");
  ASSERT_TRUE(plug.SavePresetFile(kVendor, kName, kVersion, folder, "members", kExt, named, true,
                                  true, WDL_String("notes")));
  const std::string members = ReadAll(dir.Path() + "members.tps");
  EXPECT_EQ(members.find("Attack ms"), std::string::npos) << "non-members are left out";
  EXPECT_NE(members.find("<Data>notes</Data>"), std::string::npos);

  // Left unprimed, so the kBefore values checked below can only have come from the file.
  TestPlug other;
  DefineSmallSet(other);
  WDL_String loadedName;
  ASSERT_TRUE(Load(other, folder, "all", false, &loadedName));
  EXPECT_STREQ(loadedName.Get(), "Current <&>");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(other.Param(i)->mValue, kBefore[i]);
  EXPECT_EQ(dir.Files().size(), 2u) << "no temporary files stay behind";
}

TEST(PresetFile, FailedSaveLeavesTheExistingFileIntact) {
  TempFolder dir;
  TestPlug plug(3, nullptr, 1);
  Prime(plug);
  const WDL_String folder(dir.Path().c_str());
  WDL_String name("Keep");
  ASSERT_TRUE(plug.SavePresetFile(kVendor, kName, kVersion, folder, "p", kExt, name, false, false,
                                  WDL_String()));
  const std::string original = ReadAll(dir.Path() + "p.tps");

  // The write fails part-way: the file size limit is below the document's size.
  plug.Param(0)->mValue = -1.0;
  // SIGXFSZ ends the process by default. Once it is ignored, a write past the limit fails with an
  // error that the save can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // The XML declaration (21 characters), the root tag (27) and the vendor element (39) already
  // make 87 bytes, so 64 cuts the document short. Lowering the soft limit alone lets the process
  // raise it again afterwards.
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved_ok = plug.SavePresetFile(kVendor, kName, kVersion, folder, "p", kExt, name,
                                            false, false, WDL_String());
  // Restored before the first check, because the limit holds for every regular file this process
  // writes.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(ReadAll(dir.Path() + "p.tps"), original);
  // Comparing the whole list also catches a half-written temporary left beside the preset.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"p.tps"}));

  const WDL_String missing((dir.Path() + "no/such/folder/").c_str());
  EXPECT_FALSE(plug.SavePresetFile(kVendor, kName, kVersion, missing, "p", kExt, name, false, false,
                                   WDL_String()));
}

// Saving over a preset replaces it as its owner left it: the mode, a link to it, and a
// file without write permission is refused (as root too).
TEST(PresetFile, SaveKeepsModeLinksAndWriteProtection) {
  TempFolder dir;
  TestPlug plug(3, nullptr, 1);
  Prime(plug);
  const WDL_String folder(dir.Path().c_str());
  auto save = [&](const char* file) {
    // A new name for each call, since SavePresetFile may write to this argument.
    WDL_String name("Saved");
    return plug.SavePresetFile(kVendor, kName, kVersion, folder, file, kExt, name, false, false,
                               WDL_String());
  };
  auto modeOf = [&](const char* file) {
    struct stat st {};
    // lstat reports on the link itself; stat would follow it and S_ISLNK could not be true.
    lstat((dir.Path() + file).c_str(), &st);
    return st.st_mode;
  };
  // The unnamed stream is closed at the end of the statement, so the content is on disk before the
  // mode changes.
  std::ofstream(dir.Path() + "private.tps") << "old";
  chmod((dir.Path() + "private.tps").c_str(), 0600);
  ASSERT_TRUE(save("private"));
  // The mask drops the file type bits: 0100600 becomes 0600. A file newly created under the common
  // umask 022 would show 0644.
  EXPECT_EQ(modeOf("private.tps") & 07777, 0600u);

  std::ofstream(dir.Path() + "real.tps") << "old";
  // The target is relative, so it is resolved from the folder that holds the link.
  ASSERT_EQ(symlink("real.tps", (dir.Path() + "link.tps").c_str()), 0);
  ASSERT_TRUE(save("link"));
  EXPECT_TRUE(S_ISLNK(modeOf("link.tps")));
  EXPECT_NE(ReadAll(dir.Path() + "real.tps").find("Saved"), std::string::npos);

  std::ofstream(dir.Path() + "locked.tps") << "old";
  // Root may write to a 0444 file, and a rename over it needs rights on the folder alone, so
  // neither would bring about the refusal expected here.
  chmod((dir.Path() + "locked.tps").c_str(), 0444);
  EXPECT_FALSE(save("locked"));
  EXPECT_EQ(ReadAll(dir.Path() + "locked.tps"), "old");
  EXPECT_EQ(dir.Files().size(), 4u) << "no temporary files stay behind";
}

TEST(PresetFile, RefusesHugeFiles) {
  TempFolder dir;
  {
    std::ofstream f(dir.Path() + "huge.tps", std::ios::binary);
    std::ifstream valid(std::string(VELOMARK_FIXTURES) + "valid.tps", std::ios::binary);
    std::stringstream ss;
    ss << valid.rdbuf();
    // A comment after the root element is legal XML, so the added 2 << 20 = 2097152 spaces leave
    // size as the one reason to refuse a file that otherwise loads.
    f << ss.str() << "<!--" << std::string(2 << 20, ' ') << "-->";
  }
  TestPlug plug;
  Prime(plug);
  EXPECT_FALSE(Load(plug, WDL_String(dir.Path().c_str()), "huge", false));
  EXPECT_EQ(plug.Param(0)->mValue, kBefore[0]);
}

TEST(PresetFile, NumbersIgnoreDecimalCommaLocale) {
  // LOCPATH has to be set before newlocale, which looks there for the locale's data.
  const testsupport::ScopedEnv locales("LOCPATH", VELOMARK_TEST_LOCPATH);
  locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (!de)
    GTEST_SKIP() << "no decimal-comma locale available";
  TempFolder dir;
  const WDL_String folder(dir.Path().c_str());
  TestPlug plug;
  Prime(plug);
  plug.Param(2)->mValue = 100.0;
  plug.Param(0)->mValue = -0.25;

  // uselocale switches the calling thread only. Saving and loading both run under the comma
  // locale, so writer and reader are tested alike.
  const locale_t previous = uselocale(de);
  WDL_String name("x");
  const bool saved = plug.SavePresetFile(kVendor, kName, kVersion, folder, "de", kExt, name, false,
                                         false, WDL_String());
  TestPlug other;
  DefineSmallSet(other);
  const bool loaded = Load(other, folder, "de", false);
  // The old locale returns before the ASSERT lines, which leave the function on failure, and
  // before freelocale, since a locale still in use must not be freed.
  uselocale(previous);
  freelocale(de);

  ASSERT_TRUE(saved);
  ASSERT_TRUE(loaded);
  const std::string text = ReadAll(dir.Path() + "de.tps");
  EXPECT_NE(text.find("val=\"100.000000\""), std::string::npos) << text;
  EXPECT_NE(text.find("val=\"-0.250000\""), std::string::npos) << text;
  EXPECT_EQ(other.Param(2)->mValue, 100.0);
  // A reader expecting a comma would stop at the point and get 0 from -0.250000. A quarter is
  // exact in binary, so plain equality holds.
  EXPECT_EQ(other.Param(0)->mValue, -0.25);
}
