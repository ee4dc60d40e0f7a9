/*
 * Drives the preset menu of a test plug-in and checks what reaches the parameters, the preset
 * slots, the host and the disk. A test picks an item by its path with Choose, adding the file
 * dialog's answer where one is needed, or clicks an arrow, and then reads the recorded menus,
 * prompts and host calls. Slot 0 is the working preset, and the factory presets follow from slot
 * 1. A choice goes through slot 0 into the parameters that belong to presets, while edits made
 * straight to mValue do not reach slot 0.
 */
#include "PresetsFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace presets_test {
namespace {

using PresetMenu = PresetsTest;

// Lists every entry, not just presets, so a temporary file left by a save would show up. Sorted,
// because a directory is read in no fixed order.
std::vector<std::string> ListFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ----- the menu and its lists --------------------------------------------------------

TEST_F(PresetMenu, ShowsTheActionsAndTheFactoryPresets) {
  auto plug = NewPlug();
  // An empty path picks nothing: the menu is opened and recorded, and that is all.
  plug->Choose({});
  ASSERT_EQ(plug->mGui->mMenus.size(), 1u);
  const TestGraphics::MenuRecord& menu = plug->mGui->mMenus[0];
  ASSERT_EQ(menu.texts.size(), 7u); // no user presets yet: no "User" item
  const char* texts[] = {"Load Preset...", "Reset to Default", nullptr,
                         "Save Preset...", "Save as Default",  nullptr,
                         "Factory"};
  for (int i = 0; i < 7; ++i) {
    const bool separator = (menu.flags[i] & IPopupMenuItem::kSeparator) != 0;
    EXPECT_EQ(separator, texts[i] == nullptr) << i;
    if (texts[i]) {
      EXPECT_EQ(menu.texts[i], texts[i]);
    }
  }
  EXPECT_EQ(menu.area, IRECT(198, 14, 461, 40));
  const PresetGraphics::Items& factory = plug->mGui->mSubmenus[0].at("Factory");
  EXPECT_EQ(factory.texts, (std::vector<std::string>{"Vocal Ride Slow", "Vocal Ride Fast",
                                                     "Bass Slow", "Gain Stage"}));
  EXPECT_EQ(factory.checked, std::vector<bool>(4, false));
}

TEST_F(PresetMenu, UserListHoldsRegularPresetFilesInAlphabeticalOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> expected;
  };
  std::vector<std::string> many, first21;
  // Written from p124 down to p100 while p100 to p120 are expected, so the order cannot come from
  // the order of creation and the list has to stop at 21. Three digits each keep text order equal
  // to number order.
  for (int i = 24; i >= 0; --i)
    many.push_back("p" + std::to_string(100 + i) + ".tps");
  for (int i = 0; i < 21; ++i)
    first21.push_back("p" + std::to_string(100 + i));
  const Case cases[] = {
      {"mixed", {"b.tps", "notes.txt", "a.tps"}, {"a", "b"}},
      {"25 files", many, first21},
      {"none", {"notes.txt"}, {}},
      // Only names that end in the extension: every item must load the file it shows,
      // and backups or leftovers of a save must neither add items nor duplicate one.
      {"extension inside the name", {"x.tps.bak", "x.tpsx", "x.tps~", "x.tps"}, {"x"}},
      {"left over by an interrupted save", {"v.tps.tmp12-0", "v.tps"}, {"v"}},
      {"dots in the name", {"take.2.tps", "a.b.c.tps"}, {"a.b.c", "take.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& f : c.files)
      WriteText(dir / f, "x");
    EXPECT_EQ(IExtPresetMenuNew::ListUserPresets((dir.Path() + "/").c_str(), ".tps"), c.expected);
  }
}

TEST_F(PresetMenu, EveryUserItemLoadsTheFileItShows) {
  auto plug = NewPlug();
  // Each file has its own release time, which tells the files apart after loading, as all carry
  // the preset name P. Five of the seven end in .tps and become items.
  const std::pair<std::string, double> files[] = {
      {"my vocal.tps", 101.0},  {"say \"hi\" & <more>.tps", 102.0},
      {"Äpfel – ß.tps", 103.0}, {"take.2.tps", 104.0},
      {"take.2.tps~", 105.0},   {"take.tps.bak", 106.0},
      {"two\nlines.tps", 107.0}}; // shown on one line, still loading its own file
  std::map<std::string, double> expected;
  for (const auto& [file, release] : files) {
    WriteText(UserFolder() + file, PresetXml("P", {{"Release ms", release}}));
    // Same rule as the list: a name longer than the extension that ends in it. The key is the text
    // as shown, so a line break in the name is already a blank.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".tps") == 0)
      expected[IExtPresetMenuNew::OneLine(file.substr(0, file.size() - 4).c_str())] = release;
  }
  plug->Choose({});
  const std::vector<std::string> items = plug->mGui->mSubmenus.back().at("User").texts;
  ASSERT_EQ(items.size(), expected.size());
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i]);
    ASSERT_TRUE(expected.count(items[i]));
    // Sets a value that no file holds, so that a load that does nothing cannot pass on the
    // previous item's result.
    plug->Param(Release)->mValue = 1.0;
    plug->Choose({kUser, static_cast<int>(i)});
    EXPECT_EQ(plug->Value(Release), expected[items[i]]);
  }
}

TEST_F(PresetMenu, UserListSkipsWhatIsNotAReadablePresetFile) {
  TempDir dir;
  WriteText(dir / "real.tps", "x");
  fs::create_directory(dir / "folder.tps");
  // A link to itself cannot be resolved, and the next one points at nothing. The link to real.tps
  // leads to a regular file and is therefore listed.
  ASSERT_EQ(symlink((dir / "loop.tps").c_str(), (dir / "loop.tps").c_str()), 0);
  ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling.tps").c_str()), 0);
  ASSERT_EQ(symlink((dir / "real.tps").c_str(), (dir / "linked.tps").c_str()), 0);
  // Opening a pipe for reading would wait for a writer, so a pipe must not become an item even
  // with the right extension.
  ASSERT_EQ(mkfifo((dir / "pipe.tps").c_str(), 0600), 0);
  WriteText(dir / ".tps", "x"); // no name to show
  EXPECT_EQ(IExtPresetMenuNew::ListUserPresets(dir.Path().c_str(), ".tps"),
            (std::vector<std::string>{"linked", "real"}));
  // A folder that cannot be read gives no list.
  EXPECT_TRUE(IExtPresetMenuNew::ListUserPresets((dir / "real.tps").c_str(), ".tps").empty());
  EXPECT_TRUE(IExtPresetMenuNew::ListUserPresets((dir / "missing").c_str(), ".tps").empty());
}

TEST_F(PresetMenu, UserItemAppearsWithFilesAndLoadsTheChosenOne) {
  auto plug = NewPlug();
  WriteText(UserFolder() + "a.tps", PresetXml("Alpha", {{"Release ms", 111.0}}));
  WriteText(UserFolder() + "b.tps", PresetXml("Beta", {{"Release ms", 222.0}}));
  WriteText(UserFolder() + "notes.txt", PresetXml("Notes", {{"Release ms", 333.0}}));
  plug->Choose({kUser, 1});
  const TestGraphics::MenuRecord& menu = plug->mGui->mMenus.back();
  ASSERT_EQ(menu.texts.size(), 9u);
  EXPECT_TRUE(menu.flags[7] & IPopupMenuItem::kSeparator);
  EXPECT_EQ(menu.texts[8], "User");
  EXPECT_EQ(plug->mGui->mSubmenus.back().at("User").texts, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plug->Value(Release), 222.0);
  // The name comes from inside the file, not from the file name.
  EXPECT_STREQ(plug->PresetName(0), "Beta");
}

// ----- factory presets: submenu and arrows --------------------------------------------

TEST_F(PresetMenu, FactoryChoiceAppliesPresetMembersAndMovesTheCheckMark) {
  auto plug = NewPlug();
  plug->Param(TargetLevel)->mValue = -30.0; // outside presets: stays
  const std::vector<double> before = plug->Values();
  plug->Choose({kFactory, 2});
  // Compares the complete list, so a parameter changed beyond the row of the preset fails too.
  EXPECT_EQ(plug->Values(), PresetPlug::WithRow(before, kFactoryRows[2]));
  EXPECT_STREQ(plug->PresetName(0), "Bass Slow");
  EXPECT_EQ(plug->CurrentPresetIdx(), 0);
  EXPECT_EQ(plug->mHostPresetChanges, 1);
  ASSERT_EQ(plug->mHostValues.size(), 21u); // every parameter, in order
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(plug->mHostValues[i].first, i);
    EXPECT_DOUBLE_EQ(plug->mHostValues[i].second, plug->Param(i)->NormalizedValue());
  }
  EXPECT_EQ(plug->FactoryChecks(), std::vector<int>{2});

  // A successful file load takes the mark away.
  WriteText(UserFolder() + "u.tps", PresetXml("U", {{"Attack ms", 5.0}}));
  plug->Choose({kUser, 0});
  EXPECT_EQ(plug->Value(Attack), 5.0);
  EXPECT_TRUE(plug->FactoryChecks().empty());
}

TEST_F(PresetMenu, ArrowsStepThroughTheFactoryPresetsAndStopAtTheEnds) {
  auto plug = NewPlug();
  // Taken before any click and compared at the end: stepping changes the working preset and must
  // leave the factory slots as they were.
  std::vector<std::vector<double>> factoryChunks;
  for (int i = 1; i <= kNumFactory; ++i)
    factoryChunks.push_back(PresetPlug::ChunkValues(plug->Preset(i)));

  plug->ClickPrev(); // nothing chosen yet
  // -1 means that no factory preset is chosen. Going back from there does nothing.
  EXPECT_EQ(plug->mMenu->FactoryIdx(), -1);
  EXPECT_EQ(plug->mHostPresetChanges, 0);

  const std::vector<double> start = plug->Values();
  // FactoryIdx counts from 1 like the slots, while kFactoryRows and the submenu count from 0,
  // hence k - 1.
  for (int k = 1; k <= kNumFactory; ++k) {
    plug->ClickNext();
    EXPECT_EQ(plug->mMenu->FactoryIdx(), k);
    EXPECT_STREQ(plug->PresetName(0), kFactoryRows[k - 1].name);
    EXPECT_EQ(plug->Values(), PresetPlug::WithRow(start, kFactoryRows[k - 1]));
  }
  // No wrap at the end, and no notice to the host either, so the count stays as it was.
  plug->ClickNext(); // on the last one
  EXPECT_EQ(plug->mMenu->FactoryIdx(), kNumFactory);
  EXPECT_EQ(plug->mHostPresetChanges, kNumFactory);

  for (int k = kNumFactory - 1; k >= 1; --k) {
    plug->ClickPrev();
    EXPECT_EQ(plug->mMenu->FactoryIdx(), k);
    EXPECT_STREQ(plug->PresetName(0), kFactoryRows[k - 1].name);
  }
  plug->ClickPrev(); // on the first one
  EXPECT_EQ(plug->mMenu->FactoryIdx(), 1);
  // With four presets that is four steps up and three down, seven in all; the clicks at both ends
  // added none.
  EXPECT_EQ(plug->mHostPresetChanges, 2 * kNumFactory - 1);

  // Another action clears the position: "next" starts again at the first preset.
  plug->Choose({kReset});
  plug->ClickPrev();
  EXPECT_EQ(plug->mMenu->FactoryIdx(), -1);
  plug->ClickNext();
  EXPECT_EQ(plug->mMenu->FactoryIdx(), 1);

  for (int i = 1; i <= kNumFactory; ++i)
    EXPECT_EQ(PresetPlug::ChunkValues(plug->Preset(i)), factoryChunks[i - 1]) << i;
}

TEST_F(PresetMenu, APressedArrowIgnoresClicksUntilReleased) {
  auto plug = NewPlug();
  IMouseMod mod(true);
  // The first press steps to preset 1 at once, without waiting for the release. The second must
  // not step again, so 1 is still expected.
  plug->mGui->OnMouseDown(440, 16, &mod);
  plug->mGui->OnMouseDown(440, 16, &mod); // still held
  EXPECT_EQ(plug->mMenu->FactoryIdx(), 1);
  plug->mGui->OnMouseUp(440, 16, &mod);
  plug->mGui->OnMouseDown(440, 16, &mod);
  EXPECT_EQ(plug->mMenu->FactoryIdx(), 2);
}

// ----- reset, save, load -------------------------------------------------------------

TEST_F(PresetMenu, ResetToDefaultRestoresFactoryDefaultsOfPresetMembers) {
  auto plug = NewPlug();
  plug->Choose({kFactory, 3});
  plug->Param(TargetLevel)->mValue = -40.0;
  plug->Param(OutputGain)->mValue = 5.0;
  plug->mHostValues.clear();

  plug->Choose({kReset});
  // For a parameter outside presets this compares the value with itself, so the two that were
  // changed are checked by number afterwards.
  for (int i = 0; i < plug->ParamCount(); ++i) {
    const double expected =
        plug->Param(i)->mIsPresetParam ? plug->Param(i)->mDefault : plug->Value(i);
    EXPECT_EQ(plug->Value(i), expected) << i;
  }
  EXPECT_EQ(plug->Value(TargetLevel), -40.0);
  EXPECT_EQ(plug->Value(OutputGain), 5.0);
  EXPECT_STREQ(plug->PresetName(0), "Factory Default");
  EXPECT_EQ(plug->mHostValues.size(), 21u);
  EXPECT_EQ(plug->mHostPresetChanges, 2);
  EXPECT_EQ(plug->mMenu->FactoryIdx(), -1);
  // The last factory slot keeps its name: the reset writes to slot 0.
  EXPECT_STREQ(plug->Preset(4)->mName, "Gain Stage");
}

TEST_F(PresetMenu, SaveReplacesTheTypedExtensionAndLoadsBack) {
  auto plug = NewPlug();
  TempDir chosen;
  plug->Choose({kFactory, 1});
  // These edits are in the parameters but not in slot 0. The save has to pick them up from there.
  plug->Param(Release)->mValue = 1234.0;
  plug->Param(TargetLevel)->mValue = -20.0;
  plug->Choose({kSave}, chosen / "vocal.xml");

  EXPECT_EQ(ListFiles(chosen.Path()), std::vector<std::string>{"vocal.tps"});
  const std::string text = ReadText(chosen / "vocal.tps");
  EXPECT_NE(text.find("<Preset name=\"vocal\">"), std::string::npos);
  size_t params = 0;
  for (size_t at = text.find("<Param "); at != std::string::npos; at = text.find("<Param ", at + 1))
    ++params;
  EXPECT_EQ(params, 21u); // every parameter is written
  EXPECT_EQ(plug->mGui->mFilePrompts.back().action, kFileSave);
  EXPECT_EQ(plug->mGui->mFilePrompts.back().extensions, "tps");

  plug->Choose({kReset});
  plug->Param(TargetLevel)->mValue = -50.0;
  plug->Choose({kLoad}, chosen / "vocal.tps");
  EXPECT_EQ(plug->Value(Release), 1234.0);
  // Attack was not edited in this test: 1 is what the factory preset had set before the save.
  EXPECT_EQ(plug->Value(Attack), 1.0);
  EXPECT_EQ(plug->Value(TargetLevel), -50.0); // outside presets: not loaded
  EXPECT_STREQ(plug->PresetName(0), "vocal");
  EXPECT_EQ(plug->mGui->mFilePrompts.back().action, kFileOpen);
}

TEST_F(PresetMenu, SaveNeverWritesOutsideTheChosenFolderNorOverAFileItCannotReplace) {
  auto plug = NewPlug();
  TempDir chosen;
  WriteText(chosen / "plain.txt", "x");
  const std::string answers[] = {
      chosen.Path() + "/",                // no file name
      chosen.Path() + "/.xml",            // only an extension
      chosen.Path() + "/.",               //
      chosen.Path() + "/..",              // would name the parent
      "relative.tps",                     // no folder
      chosen.Path() + "/plain.txt/x.tps", // a folder that cannot hold files
  };
  for (const std::string& answer : answers) {
    // Whatever the answer, the folder has to hold the same one file afterwards, with no partial or
    // temporary one beside it.
    plug->Choose({kSave}, answer);
    EXPECT_EQ(ListFiles(chosen.Path()), std::vector<std::string>{"plain.txt"}) << answer;
  }
  EXPECT_FALSE(fs::exists("relative.tps"));

  // A save that fails leaves the file it would have replaced as it was: here one without
  // write permission. A name as long as a folder takes still saves beside it.
  WriteText(chosen / "locked.tps", "original");
  // The folder itself stays writable, so a rename over the file would succeed; the save has to
  // hold back because of the file's own mode.
  fs::permissions(chosen / "locked.tps", fs::perms::owner_read | fs::perms::group_read);
  plug->Choose({kSave}, chosen / "locked.tps"); // "Replace?" answered yes
  EXPECT_EQ(ReadText(chosen / "locked.tps"), "original");
  // 251 and the four of the extension make 255, the usual limit for a file name, so a longer
  // temporary name built from it would not fit.
  const std::string base(251, 'n');
  plug->Choose({kSave}, chosen / (base + ".tps"));
  EXPECT_NE(ReadText(chosen / (base + ".tps")).find("PresetXMLTree"), std::string::npos);
}

// A preset that is there already is replaced only when the user says so; the typed name
// ("vocal.xml") is not the file written, so the save panel cannot have asked.
TEST_F(PresetMenu, SaveAsksBeforeReplacingAPreset) {
  auto plug = NewPlug();
  TempDir chosen;
  plug->Choose({kSave}, chosen / "vocal.xml");
  EXPECT_TRUE(plug->mGui->mMessageBoxes.empty()) << "nothing to replace yet";
  const std::string first = ReadText(chosen / "vocal.tps");
  plug->Param(Release)->mValue = 4321.0;

  plug->mGui->mMessageBoxAnswer = 7; // "No"
  plug->Choose({kSave}, chosen / "vocal.xml");
  ASSERT_EQ(plug->mGui->mMessageBoxes.size(), 1u);
  EXPECT_EQ(plug->mGui->mMessageBoxes[0].type, 4); // "Yes" and "No"
  EXPECT_NE(plug->mGui->mMessageBoxes[0].text.find("\"vocal\""), std::string::npos);
  EXPECT_EQ(ReadText(chosen / "vocal.tps"), first);

  plug->mGui->mMessageBoxAnswer = 1; // "Yes"
  plug->Choose({kSave}, chosen / "vocal.tps");
  // The count runs on from the first question. This time the typed name is the final one, and the
  // menu asks all the same.
  EXPECT_EQ(plug->mGui->mMessageBoxes.size(), 2u);
  EXPECT_NE(ReadText(chosen / "vocal.tps").find("4321.000000"), std::string::npos);
}

TEST_F(PresetMenu, LoadTakesPresetMembersFromTheFileAndTheRestFromTheWorkingPreset) {
  auto plug = NewPlug();
  TempDir dir;
  // The file has no Attack, which must then come from slot 0, and a Target Level, which must be
  // ignored.
  WriteText(dir / "mine.tps",
            PresetXml("Loaded One", {{"Release ms", 4321.0}, {"Target Level dB", -3.0}}));
  plug->Choose({kFactory, 1});
  plug->Param(Attack)->mValue = 999.0; // not stored: the working preset still says 1
  plug->Param(TargetLevel)->mValue = -25.0;
  const int changes = plug->mHostPresetChanges;
  plug->mHostValues.clear();

  plug->Choose({kLoad}, dir / "mine.tps");
  EXPECT_EQ(plug->Value(Release), 4321.0);
  EXPECT_EQ(plug->Value(Attack), 1.0);
  EXPECT_EQ(plug->Value(TargetLevel), -25.0);
  EXPECT_STREQ(plug->PresetName(0), "Loaded One");
  EXPECT_EQ(PresetPlug::ChunkValues(plug->Preset(0)), plug->Values());
  EXPECT_EQ(plug->mHostPresetChanges, changes + 1);
  // The host is sent every value, as loaded.
  ASSERT_EQ(plug->mHostValues.size(), static_cast<size_t>(plug->ParamCount()));
  EXPECT_DOUBLE_EQ(plug->mHostValues[Release].second,
                   plug->Param(Release)->NormalizedFromValue(4321.0));
  EXPECT_EQ(plug->mMenu->FactoryIdx(), -1);
  // Putting the row into slot 2 again changes nothing, so the load left that factory preset as it
  // was.
  EXPECT_EQ(PresetPlug::ChunkValues(plug->Preset(2)),
            PresetPlug::WithRow(PresetPlug::ChunkValues(plug->Preset(2)), kFactoryRows[1]));
}

TEST_F(PresetMenu, ARefusedFileLeavesTheWorkingPresetAsItWas) {
  auto plug = NewPlug();
  TempDir dir;
  // A well-formed preset. Under a foreign extension, cut after 80 characters or grown by 2 MiB of
  // comment it has to be refused; the value 4321 would show if a part of it got through.
  const std::string good = PresetXml("Bad", {{"Release ms", 4321.0}});
  WriteText(dir / "other.xml", good);
  WriteText(dir / "vendor.tps", PresetXml("Bad", {{"Release ms", 4321.0}}, "Someone"));
  WriteText(dir / "broken.tps", good.substr(0, 80));
  WriteText(dir / "huge.tps", good + "<!--" + std::string(2 << 20, 'x') + "-->");
  // Carries a usable value besides the unknown element, so values must not be applied before the
  // whole file is accepted.
  WriteText(dir / "halfway.tps",
            PresetXml("Bad", {{"Release ms", 4321.0}}, "Kelvarsoft", "Velomark", "<Bogus/>"));
  ASSERT_EQ(symlink((dir / "loop.tps").c_str(), (dir / "loop.tps").c_str()), 0);
  const char* files[] = {"other.xml",   "vendor.tps", "broken.tps", "huge.tps",
                         "halfway.tps", "loop.tps",   "missing.tps"};

  // Sets a known state with a chosen factory preset, which a refused file must keep along with the
  // name, the values and slot 0.
  plug->Choose({kFactory, 1});
  const std::vector<double> values = plug->Values();
  const std::vector<double> chunk = PresetPlug::ChunkValues(plug->Preset(0));
  const int changes = plug->mHostPresetChanges;
  for (const char* f : files) {
    SCOPED_TRACE(f);
    plug->Choose({kLoad}, dir / f);
    EXPECT_EQ(plug->Values(), values);
    EXPECT_EQ(PresetPlug::ChunkValues(plug->Preset(0)), chunk);
    EXPECT_STREQ(plug->PresetName(0), "Vocal Ride Fast");
    EXPECT_EQ(plug->mHostPresetChanges, changes);
    EXPECT_EQ(plug->mMenu->FactoryIdx(), 2);
  }
  plug->Choose({kLoad}); // cancelled dialog
  EXPECT_EQ(plug->Values(), values);

  // Edits not stored in the working preset survive a refused file too.
  plug->Param(Release)->mValue = 1234.0;
  plug->Param(Attack)->mValue = 42.0;
  const std::vector<double> edited = plug->Values();
  for (const char* f : files) {
    SCOPED_TRACE(f);
    plug->Choose({kLoad}, dir / f);
    EXPECT_EQ(plug->Values(), edited);
    EXPECT_STREQ(plug->PresetName(0), "Vocal Ride Fast");
  }
}

// ----- drawing -----------------------------------------------------------------------

TEST(PresetName, ShortensToTheLimitWithAnEllipsisInTheMiddle) {
  struct Case {
    const char* name;
    int limit;
    const char* shown;
  };
  // A name is shown whole while it is shorter than the limit; 20 characters at limit 20 are
  // already cut. The five of the ellipsis then leave 15, eight for the start and seven for the
  // end; at limit 7 one each remains. Characters are counted, not bytes, as the umlauts take two
  // bytes each in UTF-8.
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOPQRS", 20, "ABCDEFGHIJKLMNOPQRS"},
      {"ABCDEFGHIJKLMNOPQRST", 20, "ABCDEFGH ... NOPQRST"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 20, "ABCDEFGH ... XYZ0123"},
      {"", 20, ""},
      {"ABCDEFGHIJ", 6, "ABCDEFGHIJ"}, // limits below 7 show everything
      {"ABCDEFGHIJ", 7, "A ... J"},    //
      {"ÄÖÜäöüßÄÖÜäöüßÄÖÜäöüß", 20, "ÄÖÜäöüßÄ ... ÄÖÜäöüß"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(IExtPresetMenuNew::ShortenName(c.name, c.limit).Get(), c.shown) << c.name;
}

TEST_F(PresetMenu, DrawShowsTheShortNameTheFullNameAsTooltipAndThePressedFrame) {
  auto plug = NewPlug();
  plug->RenamePreset(0, "ABCDEFGHIJKLMNOPQRST");
  plug->mGui->RunTick();
  EXPECT_STREQ(plug->mMenu->NameBuf(), "ABCDEFGH ... NOPQRST");
  EXPECT_STREQ(plug->mMenu->GetTooltip(), "ABCDEFGHIJKLMNOPQRST");

  // A line break in a name would draw over the line below: it shows as a blank.
  plug->RenamePreset(0, "two\nlines\r\tend");
  // The shown name is made when the control draws, so it is marked dirty before the next tick.
  plug->mMenu->SetDirty(false);
  plug->mGui->RunTick();
  // Line feed, carriage return and tab each become one blank, so two stand before "end".
  EXPECT_STREQ(plug->mMenu->NameBuf(), "two lines  end");

  const std::string longName(120, 'x');
  plug->RenamePreset(0, longName.c_str());
  plug->mMenu->SetDirty(false);
  plug->mGui->RunTick();
  // The tooltip takes 79 of the 120 characters, from the full name and not from the shortened one.
  EXPECT_EQ(std::string(plug->mMenu->GetTooltip()), longName.substr(0, 79));

  // The next arrow is drawn with its second frame while held.
  const IRECT r = plug->mMenu->NextRect();
  ASSERT_GT(r.W(), 0);
  auto pixels = [&] {
    std::vector<LICE_pixel> p;
    for (int y = r.T; y < r.B; ++y)
      for (int x = r.L; x < r.R; ++x)
        p.push_back(plug->mGui->Pixel(x, y));
    return p;
  };
  const std::vector<LICE_pixel> normal = pixels();
  IMouseMod mod(true);
  plug->mGui->OnMouseDown(r.L + 2, r.T + 2, &mod);
  plug->mGui->RunTick();
  EXPECT_NE(pixels(), normal);
  plug->mGui->OnMouseUp(r.L + 2, r.T + 2, &mod);
  plug->mGui->RunTick();
  EXPECT_EQ(pixels(), normal);
}

TEST(CopyPreset, CopiesTheStateAndOptionallyTheName) {
  IPresetEntry src(1), dst(2);
  src.mInitialized = true;
  src.mChunk.Put(1.5);
  src.mChunk.Put(-2.0);
  src.SetName("Source");
  // Has to vanish: the copy replaces the state and does not append to it.
  dst.mChunk.Put(9.0);

  IExtPresetMenuNew::CopyPreset(&src, &dst, false);
  EXPECT_EQ(PresetPlug::ChunkValues(&dst), (std::vector<double>{1.5, -2.0}));
  EXPECT_STREQ(dst.mName, "empty 2");
  EXPECT_FALSE(dst.mInitialized);

  src.SetName("");
  IExtPresetMenuNew::CopyPreset(&src, &dst, true);
  EXPECT_STREQ(dst.mName, "empty 2"); // an empty name is not copied
  src.SetName("Source");
  IExtPresetMenuNew::CopyPreset(&src, &dst, true);
  EXPECT_STREQ(dst.mName, "Source");
  // Clearing the target before reading the source would empty both here.
  IExtPresetMenuNew::CopyPreset(&dst, &dst, true); // onto itself: unchanged
  EXPECT_EQ(PresetPlug::ChunkValues(&dst), (std::vector<double>{1.5, -2.0}));
}

} // namespace
} // namespace presets_test
