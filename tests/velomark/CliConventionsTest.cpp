// The command line as the tools beside it behave: GNU option forms, per-command help that
// describes every option a command takes, --version, one rule for exit codes, and the names
// and units a script would type.
#include "tests/velomark/CliFixture.h"

#include "common/Version.h"
#include "tools/velomark/commandline.h"
#include "tools/velomark/normalize.h"
#include "tools/velomark/options.h"
#include "tools/velomark/plugin.h"

#include <functional>
#include <optional>

namespace {

using clitest::CliTest;
using clitest::Result;

std::vector<std::string> Allowed(const char* command) {
  const auto& spec = *velomark::FindCommand(command);
  return {spec.options.begin(), spec.options.end()};
}

velomark::Options ParseRender(std::vector<std::string> words) {
  words.insert(words.begin(), "render");
  return velomark::Parse(words, 1, Allowed("render"), "render");
}

TEST(CommandLine, BothLongFormsShortFormsAndTheEndOfOptionsMeanTheSame) {
  struct Case {
    std::vector<std::string> words;
    std::function<bool(const velomark::Options&)> holds;
    const char* what;
  };
  using O = velomark::Options;
  const std::vector<Case> cases = {
      {{"--loudness=-16"}, [](const O& o) { return o.loudness == -16.0; }, "--name=VALUE"},
      {{"--loudness", "-16"}, [](const O& o) { return o.loudness == -16.0; }, "--name VALUE"},
      {{"--set=Attack ms=10"},
       [](const O& o) { return o.sets == std::vector<std::string>{"Attack ms=10"}; },
       "the value keeps its own '='"},
      {{"-j4", "--output-dir", "d"}, [](const O& o) { return o.jobs == 4; }, "-xVALUE"},
      {{"--jobs=3", "--output-dir=d"},
       [](const O& o) { return o.jobs == 3 && o.outputDir == "d"; },
       "--jobs=N"},
      {{"-q", "in.wav", "--", "-out.wav", "--quiet"},
       [](const O& o) {
         return o.quiet &&
                o.positional == std::vector<std::string>{"in.wav", "-out.wav", "--quiet"};
       },
       "-- ends the options"},
      {{"--output-dir=d", "--json", "a.wav"},
       [](const O& o) { return o.jsonEach && o.positional == std::vector<std::string>{"a.wav"}; },
       "a batch's --json takes no file, also with --output-dir=DIR"},
      {{"-", "out.wav"},
       [](const O& o) { return o.positional.size() == 2 && o.positional[0] == "-"; },
       "- is standard input, not an option"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.holds(ParseRender(c.words))) << c.what;
  }
  EXPECT_THROW(ParseRender({"--help"}), velomark::HelpRequest);
  EXPECT_THROW(ParseRender({"a", "--set", "x=1", "-h"}), velomark::HelpRequest);
}

TEST_F(CliTest, ExitCodesFollowOneRuleAndErrorsNameTheRealProblem) {
  const std::string in = Write("in.wav", Speechlike(4410), 1);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{}, 2, "usage: velomark COMMAND"},
      {{"frobnicate"}, 2, "the commands are render, analyze"},
      {{"render", in, Path("o.wav"), "--frobnicate"}, 2, "unknown option --frobnicate"},
      {{"render", in, Path("o.wav"), "--hover", "Attack ms"}, 2, "render takes no --hover"},
      {{"render", in, Path("a.wav"), Path("b.wav")},
       2,
       "not 3 files (several inputs go with --output-dir"},
      {{"render", in}, 2, "render needs IN and OUT"},
      {{"render", in, Path("o.wav"), "--quiet=yes"}, 2, "--quiet takes no value"},
      {{"render", in, "--output-dir", Path("d"), "--json=x.json"}, 2, "--json takes no file"},
      {{"render", in, Path("o.wav"), "--loudness"}, 2, "--loudness needs a value"},
      {{"render", in, Path("o.wav"), "--loudness=loud"}, 2, "not a number"},
      {{"render", in, Path("o.wav"), "--set", "Attack=10"}, 2, "unknown parameter \"Attack\""},
      {{"render", in, Path("o.wav"), "--set", "attack=fast"}, 2, "is not a number"},
      {{"render", in, Path("o.wav"), "--set", "PreFilter Mode=Vocals"}, 2, "is not a value of"},
      {{"presets", "shwo", "x"}, 2, "presets has no \"shwo\""},
      {{"render", Path("missing.wav"), Path("o.wav")}, 1, "cannot open input"},
      {{"render", in, Path("no/folder/o.wav")}, 1, "cannot write"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) {
      joined += a + " ";
    }
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << joined << "\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << "\n" << r.err;
    EXPECT_TRUE(r.out.empty()) << joined;
  }
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutputAndSucceed) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"render", "--version"}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("velomark ") + kVelomarkVersionText + "\n");
  }
  for (const velomark::CommandSpec& c : velomark::AllCommands()) {
    const std::string usage = std::string("usage: velomark ") + c.name + " ";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {c.name, "--help"}, {c.name, "x", "-h"}, {"help", c.name}}) {
      const Result r = Run(args);
      EXPECT_EQ(r.code, 0) << c.name << " " << r.err;
      EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
      EXPECT_TRUE(r.err.empty()) << r.err;
    }
  }
}

// An option a command takes and its help does not describe is one a user cannot find: try
// every option on every command, and whatever is not refused as foreign must be in the
// command's help and in the manual page, with a description.
TEST_F(CliTest, EveryOptionACommandTakesIsDescribedInItsHelpAndTheManual) {
  const std::string manual = Contents(VELOMARK_MANUAL_PAGE);
  ASSERT_FALSE(manual.empty());
  for (const velomark::CommandSpec& c : velomark::AllCommands()) {
    const std::string help = Run({c.name, "--help"}).out;
    EXPECT_NE(manual.find(std::string(".SS ") + c.name), std::string::npos) << c.name;
    for (const velomark::OptionSpec& o : velomark::AllOptions()) {
      const std::string name = o.name;
      if (name == "--help" || name == "--version") {
        continue;
      }
      // A value that names nothing: the command fails (or refuses) before any work.
      const Result r =
          Run({c.name, name + (o.value ? "=/nonexistent/x" : ""), Path("missing.wav")});
      const bool foreign =
          r.err.find(std::string(c.name) + " takes no " + name) != std::string::npos;
      const std::string line = (o.shortName ? std::string(o.shortName) + ", " : "    ") + name;
      EXPECT_EQ(help.find(line) != std::string::npos, !foreign) << c.name << " " << name << "\n"
                                                                << r.err;
      std::string roff; // the name as the manual page spells it: every '-' as "\-"
      for (const char ch : name) {
        roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
      }
      if (!foreign) {
        EXPECT_NE(manual.find(roff), std::string::npos) << name << " is not in the manual page";
      }
    }
  }
}

// The spellings a script would use ride exactly as the names the plug-in shows.
TEST_F(CliTest, SymbolsAndAnyCaseOfNamesUnitsAndTextsSetTheSameValues) {
  const std::string in = Write("in.wav", Speechlike(22050), 1);
  const std::vector<std::string> canonical = {"Target Level dB=-20 db", "PreFilter Mode=Vocal",
                                              "Attack ms=10 ms",        "Out:Gain=1 dB",
                                              "Side Chain Mode=Off",    "LowCut Hz=200 Hz"};
  const std::vector<std::string> typed = {"target_level=-20 dB", "prefilter mode=VOCAL",
                                          "attack=10 MS",        "out_gain=1 db",
                                          "side_chain_mode=off", "low_cut=200 hz"};
  auto render = [&](const std::vector<std::string>& sets, const std::string& out) {
    std::vector<std::string> args = {"render", in, Path(out), "-q"};
    for (const std::string& s : sets) {
      args.insert(args.end(), {"--set", s});
    }
    const Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return Read(Path(out)).samples;
  };
  const std::vector<float> plain = render({}, "plain.wav");
  const std::vector<float> expected = render(canonical, "canonical.wav");
  ASSERT_FALSE(expected.empty());
  EXPECT_NE(expected, plain); // the settings change the ride
  EXPECT_EQ(render(typed, "typed.wav"), expected);
}

} // namespace

namespace {

// A pass writes OUT on a thread of its own: a write that fails there ends the pass, and the
// stage reports it rather than waiting for the other threads.
TEST_F(CliTest, ALevelingPassThatCannotWriteOutFails) {
  const std::string spool = Write("ride.wav", Speechlike(10 * 44100), 1);
  std::optional<velomark::OutputFile> file;
  std::optional<velomark::AudioWriter> writer;
  velomark::StageOutput out;
  out.retakeable = false; // a device: written once, after the search
  out.begin = [&]() -> velomark::AudioWriter& {
    writer.reset();
    file.reset();
    file.emplace("/dev/full");
    return writer.emplace(*file, 44100, 1, velomark::SampleFormat::Float, 10 * 44100);
  };
  std::ostringstream err;
  velomark::Progress progress(false, err);
  velomark::LoudnessGoal goal;
  goal.lufs = -20.0;
  try {
    velomark::Normalize(spool, goal, -20.0, out, progress);
    ADD_FAILURE() << "the pass wrote into a full device";
  } catch (const velomark::CliError& e) {
    // The writer's own failure, not only that the pass stopped.
    EXPECT_NE(e.message.find("/dev/full"), std::string::npos) << e.message;
  }
}

// The leveling stage reads the ride once per pass: each pass is its own line, numbered. Into
// a file every pass writes OUT, and the one that meets the target is the last; where OUT
// cannot be taken back, one more pass writes it, and its line says so.
TEST_F(CliTest, EachLevelingPassNamesItselfOnTheProgressLine) {
  const std::string spool = Write("ride.wav", Speechlike(44100), 1);
  for (const bool retakeable : {true, false}) {
    std::optional<velomark::OutputFile> file;
    std::optional<velomark::AudioWriter> writer;
    int begun = 0;
    velomark::StageOutput out;
    out.retakeable = retakeable;
    out.begin = [&]() -> velomark::AudioWriter& {
      ++begun;
      writer.reset();
      file.reset();
      file.emplace(Path("out.wav"));
      return writer.emplace(*file, 44100, 1, velomark::SampleFormat::Float, 44100);
    };
    std::ostringstream err;
    velomark::Progress progress(true, err);
    velomark::LoudnessGoal goal;
    goal.lufs = -16.0;
    // A first guess far off: the stage needs more than one pass to meet the target.
    const velomark::NormalizeResult result = velomark::Normalize(spool, goal, -40.0, out, progress);
    ASSERT_GE(result.passes, 2);
    EXPECT_EQ(begun, retakeable ? result.passes : 1);
    EXPECT_NEAR(out.loudness.integrated, -16.0, 0.1);
    const std::string lines = err.str();
    for (int pass = 1; pass < result.passes; ++pass) {
      const std::string label = "leveling, pass " + std::to_string(pass) + " [";
      EXPECT_NE(lines.find(label), std::string::npos) << label << " missing from " << lines;
    }
    const std::string last = "leveling, pass " + std::to_string(result.passes);
    EXPECT_NE(lines.find(last + (retakeable ? " [" : ": writing OUT [")), std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("leveling, pass " + std::to_string(result.passes + 1)), std::string::npos);
  }
}

} // namespace
