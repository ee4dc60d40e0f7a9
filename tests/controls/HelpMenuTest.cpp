/*
 * Drives the help menu control through a scripted graphics object that answers the popup with a
 * choice set beforehand and records menus, message boxes and opened addresses. One simulated click
 * runs the whole path from menu to choice to action, so the tests compare those records
 * afterwards. The last two tests need no control: they check the form of the version and build
 * date texts, and that the default document addresses lead to files on disk.
 */
#include "common/Version.h"
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "ControlsFixture.h"
#include "controls/IMyHelpMenuExt.h"

namespace {

class HelpMenuTest : public ::testing::Test {
protected:
  // The graphics object is attached to the plug before the control is attached to the graphics.
  // The fixture itself deletes neither pointer.
  HelpMenuTest() {
    gui = new ScriptedGraphics(&plug);
    plug.AttachEditor(gui);
    help = new IMyHelpMenuExt(&plug, IRECT(16, 8, 168, 40), "/res/doc/manual.html",
                              "/res/doc/changelog.html");
    gui->AttachControl(help);
  }

  // The choice must be set before the click, because OnMouseDown opens the menu and acts on the
  // answer in the same call. A choice of -1 stands for a menu closed without picking anything; the
  // menu is still recorded.
  void Choose(int item) {
    gui->mNextChoice = item;
    IMouseMod plain = Plain();
    help->OnMouseDown(20, 10, &plain);
  }
  // Only the three arguments vary between the tests. Version and build date come from the same
  // sources as the product's text, so a new build does not break the comparison.
  std::string Expected(const char* channels, const char* delay, const char* rate) const {
    return std::string("Manufacturer: Kelvarsoft\n") + "Plugin name: Velomark\n" +
           "Version: " + kVelomarkVersionText + "\n" + "Build date: " + VelomarkBuildDateText() +
           "\n" + "Format: AAX x64\n" + "Host: ProTools\n" + "Channels: " + channels + "\n" +
           "Plugin delay: " + delay + "\n" + "Sample Rate: " + rate + "\n";
  }

  ProductPlug plug;
  ScriptedGraphics* gui = nullptr;
  IMyHelpMenuExt* help = nullptr;
};

TEST_F(HelpMenuTest, MenuIsRebuiltWithTheHeadingSeparatorAndThreeActions) {
  // Opening twice shows that items do not pile up: each recorded menu must hold five entries,
  // where appending to a kept menu would give ten the second time.
  Choose(-1);
  Choose(-1);
  ASSERT_EQ(gui->mMenus.size(), 2u);
  for (const auto& m : gui->mMenus) {
    EXPECT_EQ(m.texts, (std::vector<std::string>{"Info", "", "About ...", "Open Manual ...",
                                                 "Check Version ..."}));
    EXPECT_EQ(m.flags,
              (std::vector<int>{IPopupMenuItem::kTitle, IPopupMenuItem::kSeparator, 0, 0, 0}));
    EXPECT_EQ(m.rect, IRECT(16, 8, 168, 40));
  }
  EXPECT_TRUE(gui->mMessageBoxes.empty());
  EXPECT_TRUE(gui->mOpenedURLs.empty());
}

TEST_F(HelpMenuTest, AboutForAMonoInstanceWithItsSideChainConnected) {
  plug.ConnectInputs(0, 2, true); // main input and side chain
  plug.ConnectOutputs(0, 1, true);
  Choose(IMyHelpMenuExt::kItemAbout);
  ASSERT_EQ(gui->mMessageBoxes.size(), 1u);
  // Inputs 0 and 1 plus output 0 are connected, hence 2-1. The pair in brackets stays 3-2 whatever
  // is connected, as the stereo case shows.
  EXPECT_EQ(gui->mMessageBoxes[0].text, Expected("2-1 (3-2)", "0 smp", "44100.00 Hz"));
  EXPECT_EQ(gui->mMessageBoxes[0].caption, "About");
  EXPECT_EQ(gui->mMessageBoxes[0].type, 0);
}

TEST_F(HelpMenuTest, AboutForAStereoInstanceWithPreDelayOn) {
  plug.ConnectInputs(0, 3, true);
  plug.ConnectOutputs(0, 2, true);
  // The latency is set directly and must be printed as stored: it stays 441 although the rate
  // becomes 48000 on the next line.
  plug.SetLatency(441);
  plug.SetSampleRate(48000.0);
  Choose(IMyHelpMenuExt::kItemAbout);
  ASSERT_EQ(gui->mMessageBoxes.size(), 1u);
  EXPECT_EQ(gui->mMessageBoxes[0].text, Expected("3-2 (3-2)", "441 smp", "48000.00 Hz"));
}

TEST_F(HelpMenuTest, ManualAndChangelogOpenTheirAddressesAndNothingElseActs) {
  Choose(IMyHelpMenuExt::kItemManual);
  Choose(IMyHelpMenuExt::kItemChangelog);
  Choose(IMyHelpMenuExt::kItemInfo);
  Choose(-1);
  EXPECT_EQ(gui->mOpenedURLs,
            (std::vector<std::string>{"/res/doc/manual.html", "/res/doc/changelog.html"}));
  EXPECT_TRUE(gui->mMessageBoxes.empty());
  EXPECT_EQ(plug.mPushes, 0); // no parameter, nothing pushed

  // A double click does nothing either (the first click has opened the menu already).
  IMouseMod plain = Plain();
  help->OnMouseDblClick(20, 10, &plain);
  // Four menus come from the four choices above; a double click that opened one would make five.
  EXPECT_EQ(gui->mMenus.size(), 4u);
}

// Without a program to open documents the user is told so, with the address, not left
// wondering.
TEST_F(HelpMenuTest, ADocumentThatCannotBeOpenedIsSaidWithItsAddress) {
  // Makes the scripted open call report failure, which is what must bring up the message box.
  gui->mOpenURLResult = false;
  Choose(IMyHelpMenuExt::kItemManual);
  Choose(IMyHelpMenuExt::kItemChangelog);
  ASSERT_EQ(gui->mMessageBoxes.size(), 2u);
  const char* addresses[] = {"/res/doc/manual.html", "/res/doc/changelog.html"};
  const char* captions[] = {"Open Manual", "Check Version"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(gui->mMessageBoxes[i].text.find(std::string("Could not open ") + addresses[i]),
              std::string::npos)
        << gui->mMessageBoxes[i].text;
    EXPECT_EQ(gui->mMessageBoxes[i].caption, captions[i]);
  }
}

TEST_F(HelpMenuTest, EmptyOrNullAddressesAreOpenedAsEmptyTexts) {
  // A null address must be kept as an empty text, so that GetManualURL() can be read as a C
  // string.
  auto* bare = new IMyHelpMenuExt(&plug, IRECT(0, 0, 10, 10), nullptr, "");
  gui->AttachControl(bare);
  EXPECT_STREQ(bare->GetManualURL(), "");
  IMouseMod plain = Plain();
  gui->mNextChoice = IMyHelpMenuExt::kItemManual;
  bare->OnMouseDown(1, 1, &plain);
  EXPECT_EQ(gui->mOpenedURLs, (std::vector<std::string>{""}));
}

TEST(HelpDocs, BuildTextsAreFixedAtBuildTime) {
  EXPECT_STREQ(VelomarkVersionText(), kVelomarkVersionText);
  // The C compiler's __DATE__ form, "Mmm dd yyyy", a blank padding single-digit days.
  const std::string date = VelomarkBuildDateText();
  // Eleven is 3 + 1 + 2 + 1 + 4 characters. A shorter text has to stop the test here, because the
  // checks below index up to position 10.
  ASSERT_EQ(date.size(), 11u) << date;
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const size_t m = months.find(date.substr(0, 3));
  // A month name starts at a multiple of three in the joined list. Without the remainder check a
  // stray match such as "anF" at position 1 would pass.
  EXPECT_TRUE(m != std::string::npos && m % 3 == 0) << date;
  EXPECT_EQ(date[3], ' ');
  EXPECT_TRUE(date[4] == ' ' || (date[4] >= '1' && date[4] <= '3')) << date;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[5]))) << date;
  EXPECT_EQ(date[6], ' ');
  for (int i = 7; i < 11; ++i)
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(date[i]))) << date;
  // Catches what the digit checks let through: a blank followed by 0 as the day, or a year
  // starting with 0.
  EXPECT_EQ(std::string(VelomarkBuildDateText()).find(" 0"), std::string::npos);
}

TEST(HelpDocs, DefaultAddressesPointAtTheDocumentsThatShipInTheBundle) {
  // With or without a trailing slash, the folder must give the same address with a single slash
  // before doc.
  for (const char* folder : {"/b/Contents/Resources", "/b/Contents/Resources/"}) {
    const HelpDocAddresses docs = DefaultHelpDocAddresses(folder);
    EXPECT_STREQ(docs.mManual.Get(), "/b/Contents/Resources/doc/manual.html");
    EXPECT_STREQ(docs.mChangelog.Get(), "/b/Contents/Resources/doc/changelog.html");
  }
  // The bundle's Resources folder holds doc/ as the build configures it.
  const HelpDocAddresses shipped = DefaultHelpDocAddresses(VELOMARK_DOC_PARENT);
  // stat() returns 0 only if the path can be resolved, so a document missing from the folder fails
  // here and its path is printed.
  struct stat st;
  EXPECT_EQ(stat(shipped.mManual.Get(), &st), 0) << shipped.mManual.Get();
  EXPECT_EQ(stat(shipped.mChangelog.Get(), &st), 0) << shipped.mChangelog.Get();
}

} // namespace
