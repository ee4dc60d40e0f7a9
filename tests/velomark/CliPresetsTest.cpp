// Presets by name as the editor's menu offers them: the factory presets and the user's saved
// ones are listed, shown and used alike, and the report says which one a render used.
#include "tests/velomark/CliFixture.h"

#include <filesystem>

namespace {

using clitest::CliTest;
using clitest::Result;

// Runs the command in-process against a private support folder holding one hand-written user
// preset, and checks exit codes, printed text, JSON reports and rendered samples. SetUp writes the
// preset and a half-second input into the scratch folder; the tests then reach that preset by name
// or by path. The listing and render tests expect success, while an unknown name or an impossible
// window setting must end with code 2 and a telling message.
class Presets : public CliTest {
protected:
  // The base SetUp must run first: it creates mDir, which Path needs, and points XDG_DATA_HOME at
  // its xdg folder, where this preset is placed.
  void SetUp() override {
    CliTest::SetUp();
    std::filesystem::create_directories(Path("xdg/Velomark"));
    mUserPreset = Path("xdg/Velomark/Slow Talk.tps");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a command reads it.
    std::ofstream(mUserPreset)
        << "<?xml version=\"1.0\"?>\n<PresetXMLTree version=\"1\">\n"
           "<PluginVendor>Kelvarsoft</PluginVendor><PluginName>Velomark</PluginName>"
           "<PluginVersion>1.2.9</PluginVersion><Preset name=\"Slow Talk\"><Parameter>"
           "<Param name=\"Attack ms\" val=\"5000.000000\"/>"
           "</Parameter></Preset></PresetXMLTree>\n";
    mIn = Write("in.wav", Speechlike(22050), 1);
  }
  std::string mUserPreset, mIn;
};

TEST_F(Presets, FactoryAndUserPresetsAreListedAndShownByName) {
  const Result list = Run({"presets", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("Bass Slow\n"), std::string::npos) << list.out;
  // "Slow Talk\n" is 10 characters, so this compares exactly the last line of the list.
  EXPECT_EQ(list.out.substr(list.out.size() - 10), "Slow Talk\n") << "user presets follow";

  Result r = Run({"presets", "show", "bass slow"});
  ASSERT_EQ(r.code, 0) << r.err;
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(r.out.rfind("factory preset: Bass Slow\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("PreFilter Mode = 6  (Bass)"), std::string::npos) << r.out;

  r = Run({"presets", "show", "slow talk"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("user preset: Slow Talk\naccepted: " + mUserPreset, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Attack ms = 5000"), std::string::npos) << r.out;

  r = Run({"presets", "show", "No Such"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("the user presets are \"Slow Talk\""), std::string::npos) << r.err;
}

TEST_F(Presets, AUserPresetRidesAsItsFileAndTheReportSaysWhichPresetWasUsed) {
  struct Case {
    std::string preset, said;
  };
  // Order matters: the comparisons after the loop take entries 0 and 1 as one preset by name and
  // by path, and entry 3 as no preset.
  const std::vector<Case> cases = {
      {"slow talk", "Slow Talk (user preset, " + mUserPreset + ")"},
      {mUserPreset, mUserPreset + " (preset file)"},
      {"VOCAL FOCUS STEADY", "Vocal Focus Steady (factory preset)"},
      {"", ""},
  };
  std::vector<std::vector<float>> rides;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string out = Path("o" + std::to_string(i) + ".wav");
    std::vector<std::string> args = {"render", mIn, out, "--json", Path("r.json")};
    // An empty name leaves the option out altogether, since --preset with an empty value is a
    // usage error.
    if (!cases[i].preset.empty()) {
      args.insert(args.end(), {"--preset", cases[i].preset});
    }
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string json = Contents(Path("r.json"));
    if (cases[i].said.empty()) {
      EXPECT_NE(json.find("\"preset\": null"), std::string::npos) << json;
      EXPECT_EQ(r.out.find("  preset "), std::string::npos) << r.out;
    } else {
      EXPECT_NE(json.find("\"preset\": \"" + cases[i].said + "\""), std::string::npos) << json;
      EXPECT_NE(r.out.find("  preset         " + cases[i].said + "\n"), std::string::npos) << r.out;
    }
    rides.push_back(Read(out).samples);
  }
  // Samples are compared, not file bytes, because a float WAV's header holds the time of writing.
  EXPECT_EQ(rides[0], rides[1]);
  EXPECT_NE(rides[0], rides[3]); // the user preset changes the ride
}

// The window's settings are made before any display is opened: their errors need none.
TEST_F(Presets, TheUiRefusesSettingsItCannotMakeBeforeOpeningAWindow) {
  const testsupport::ScopedEnv noDisplay("DISPLAY", nullptr);
  const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
      {{"ui", "--auto"}, "--auto needs IN"},
      {{"ui", "--preset", "No Such"}, "unknown preset \"No Such\""},
      {{"ui", "--set", "attack=fast"}, "is not a number"},
  };
  for (const auto& [args, says] : cases) {
    const Result r = Run(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
  }
}

} // namespace
