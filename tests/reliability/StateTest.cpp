// State: round trips and hostile states, through every entry. Preset files and value texts
// under a decimal-comma locale, through the AAX entry (the LV2 host formats values itself
// from the description, and the LV2 editor is an X11 UI, tested with the LV2 suite).
#include "tests/reliability/Harness.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using rel::Io;
using rel::Layout;
namespace fs = std::filesystem;

// After a state was applied, and again after the host echoed what the plug-in sent back (LV2:
// a block applied the ports), every value is within its range and the next block renders
// cleanly.
void ExpectSane(rel::Plugin& instance, Io& io, const std::string& what) {
  const std::string restored = rel::OutOfRange(rel::Values(instance));
  ASSERT_TRUE(restored.empty()) << what << ", as restored:" << restored;
  instance.Idle();
  const std::string bad = rel::OutOfRange(rel::Values(instance));
  ASSERT_TRUE(bad.empty()) << what << ":" << bad;
  io.In(0) = rel::Noise(64, 0.5f, 1);
  io.In(1) = rel::Noise(64, 0.5f, 2);
  io.Render(instance, 64, true);
  for (int c = 0; c < 2; ++c) {
    const std::string out = rel::BadSamples(io.Out(c), 64);
    ASSERT_TRUE(out.empty()) << what << ": " << out;
  }
}

class ReliabilityState : public rel::EntryTest {};

TEST_P(ReliabilityState, RandomStatesRoundTripByteForByte) {
  std::mt19937 rng(8);
  const int sets = rel::Deep() ? 1000 : 100;
  for (int s = 0; s < sets; ++s) {
    auto a = Make(Layout{});
    ASSERT_TRUE(a);
    rel::RandomizeAll(*a, rng, false);
    const std::vector<char> saved = rel::Chunk(*a);
    ASSERT_EQ(saved.size(), rel::kNumParams * sizeof(double));

    auto b = Make(Layout{});
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->RestoreState(saved.data(), saved.size()));
    EXPECT_TRUE(rel::Chunk(*b) == saved)
        << "set " << s << ": saved " << rel::Describe(rel::Values(*a)) << "\nrestored "
        << rel::Describe(rel::Values(*b));
    // The host answers the values the plug-in sent it on restore, as hosts do (LV2: the
    // next block reads the ports the host restored beside the state); that must not move
    // the state either.
    b->Idle();
    EXPECT_TRUE(rel::Chunk(*b) == saved)
        << "set " << s << " after the host's echo: saved " << rel::Describe(rel::Values(*a))
        << "\nnow " << rel::Describe(rel::Values(*b));
    if (aaxhost::Instance* aax = b->Aax()) { // LV2 has no state comparison
      bool equal = false;
      EXPECT_EQ(aax->CompareActiveChunk(rel::kChunkID, saved.data(), saved.size(), &equal),
                AAX_SUCCESS);
      EXPECT_TRUE(equal) << "set " << s;
    }
    if (HasFailure())
      return;
  }
  rel::Figure("states", sets);
}

TEST_P(ReliabilityState, HostileChunksLeaveEveryParameterInRange) {
  auto instance = Make(Layout{});
  ASSERT_TRUE(instance);
  std::mt19937 rng(88);
  rel::RandomizeAll(*instance, rng, false);
  const std::vector<char> valid = rel::Chunk(*instance);
  Io io(2, 64);
  long cases = 0;

  for (size_t n = 0; n <= valid.size(); ++n) {
    ASSERT_TRUE(instance->RestoreState(valid.data(), n));
    ExpectSane(*instance, io, "chunk truncated to " + std::to_string(n) + " bytes");
    ++cases;
  }
  const int flips = rel::Deep() ? 100000 : 10000;
  std::uniform_int_distribution<size_t> bit(0, valid.size() * 8 - 1);
  for (int f = 0; f < flips; ++f) {
    std::vector<char> chunk = valid;
    const size_t b = bit(rng);
    chunk[b / 8] = static_cast<char>(chunk[b / 8] ^ (1 << (b % 8)));
    ASSERT_TRUE(instance->RestoreState(chunk.data(), chunk.size()));
    ExpectSane(*instance, io, "bit " + std::to_string(b) + " flipped");
    if (HasFatalFailure())
      return;
    ++cases;
  }
  for (int r = 0; r < 3; ++r) {
    std::vector<char> chunk(1 << 20);
    for (char& c : chunk)
      c = static_cast<char>(rng());
    ASSERT_TRUE(instance->RestoreState(chunk.data(), chunk.size()));
    ExpectSane(*instance, io, "1 MiB of random bytes #" + std::to_string(r));
    ++cases;
  }
  ASSERT_TRUE(instance->RestoreState(nullptr, 0));
  ExpectSane(*instance, io, "empty chunk");
  ++cases;
  rel::Figure("chunks", static_cast<double>(cases));
}

RELIABILITY_ENTRIES(ReliabilityState);

// ---- Locale ----

class CommaLocale {
public:
  CommaLocale() {
    const testsupport::ScopedEnv locales("LOCPATH", RELIABILITY_LOCALES);
    mOk = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
  bool Ok() const { return mOk && std::localeconv()->decimal_point[0] == ','; }

private:
  bool mOk = false;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int MenuItem(const std::string& title) {
  const auto& runs = rel::Backend().MenuRuns();
  if (runs.empty())
    return -1;
  const auto& items = runs.back().menu.items;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].separator && items[i].title == title)
      return static_cast<int>(i);
  }
  return -1;
}

// Runs an item of the preset menu with the file panel answering path.
void RunPresetMenu(aaxhost::Instance& instance, const std::string& title, const fs::path& path) {
  constexpr int kButtonX = 206, kButtonY = 24;
  rel::Backend().ScriptMenuDismiss();
  rel::ClickEditor(instance, kButtonX, kButtonY);
  const int item = MenuItem(title);
  ASSERT_GE(item, 0) << "the preset menu has no \"" << title << "\"";
  const size_t panels = rel::Backend().PanelRuns().size();
  rel::Backend().ScriptPanelChoice(path.string());
  rel::Backend().ScriptMenuChoice({}, item);
  rel::ClickEditor(instance, kButtonX, kButtonY);
  ASSERT_EQ(rel::Backend().PanelRuns().size(), panels + 1) << title << " asked for no file";
}

std::vector<std::string> ValueTexts(rel::Plugin& plugin) {
  aaxhost::Instance& instance = *plugin.Aax();
  std::vector<std::string> texts;
  for (int i = 0; i < rel::kNumParams; ++i) {
    AAX_CString text;
    instance.Effect()->GetParameter(rel::ParamID(i).c_str())->GetValueString(32, &text);
    texts.push_back(text.c_str());
  }
  return texts;
}

// Lets the host deliver the echoes of the plug-in's own requests (a linked pair answers a
// change with a request for its partner) until none is left, as a host's idle does between
// a user's gestures; a stale echo arriving later would overwrite what a preset load set.
void Settle(rel::Plugin& plugin) {
  aaxhost::Instance& instance = *plugin.Aax();
  for (int round = 0; round < 20; ++round) {
    instance.GetController().ClearParameterTraffic();
    instance.Idle();
    if (instance.GetController().ParameterTraffic().empty())
      return;
  }
  ADD_FAILURE() << "the plug-in's requests and the host's echoes never settle";
}

// Random values with Link Min/Max off: under the link a positive minimum sends the pair's
// requests back and forth through the host without end, which is not what this test is about.
void RandomizeUnlinked(rel::Plugin& instance, std::mt19937& rng) {
  rel::RandomizeAll(instance, rng, false);
  rel::SetNormalized(instance, rel::LinkMinMax, 0.0);
  Settle(instance);
}

bool CommaLocaleAvailable() {
  CommaLocale probe;
  return probe.Ok();
}

TEST(ReliabilityLocale, ValueTextsAreTheSameUnderADecimalComma) {
  if (!CommaLocaleAvailable())
    GTEST_SKIP() << "no decimal-comma locale could be made (localedef missing)";
  std::mt19937 rng(10);
  int texts = 0;
  for (int s = 0; s < (rel::Deep() ? 200 : 20); ++s) {
    auto instance = rel::MakeInstance(Layout{});
    ASSERT_TRUE(instance);
    rel::RandomizeAll(*instance, rng, false);
    const std::vector<std::string> plain = ValueTexts(*instance);
    std::vector<std::string> comma;
    {
      CommaLocale locale;
      comma = ValueTexts(*instance);
    }
    EXPECT_EQ(comma, plain) << "set " << s;
    texts += static_cast<int>(plain.size());
  }
  rel::Figure("value_texts_compared", texts);
}

TEST(ReliabilityLocale, PresetFilesAreTheSameUnderADecimalComma) {
  if (!CommaLocaleAvailable())
    GTEST_SKIP() << "no decimal-comma locale could be made (localedef missing)";
  const fs::path dir =
      fs::path(testing::TempDir()) / ("reliability-locale-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::mt19937 rng(10);
  const int sets = rel::Deep() ? 50 : 10;
  int files = 0;
  for (int s = 0; s < sets; ++s) {
    auto instance = rel::MakeInstance(Layout{});
    ASSERT_TRUE(instance);
    std::string error;
    ASSERT_TRUE(rel::OpenEditor(*instance->Aax(), &error)) << error;
    ASSERT_TRUE(rel::EditorHasView(*instance->Aax()))
        << "the bundle's editor opened no view of its own, so its preset menu cannot save files";
    RandomizeUnlinked(*instance, rng);
    const std::vector<double> values = rel::Values(*instance);

    const fs::path plain = dir / ("c" + std::to_string(s) + ".tps");
    const fs::path comma = dir / ("de" + std::to_string(s) + ".tps");
    RunPresetMenu(*instance->Aax(), "Save Preset...", plain);
    {
      CommaLocale locale;
      RunPresetMenu(*instance->Aax(), "Save Preset...", comma);
    }
    if (HasFatalFailure())
      return;
    const std::string a = ReadFile(plain), b = ReadFile(comma);
    ASSERT_FALSE(a.empty()) << plain;
    // The preset name inside is the file's base name; make them comparable.
    std::string bRenamed = b;
    const std::string from = "name=\"de" + std::to_string(s) + "\"";
    const std::string to = "name=\"c" + std::to_string(s) + "\"";
    if (const size_t at = bRenamed.find(from); at != std::string::npos)
      bRenamed.replace(at, from.size(), to);
    EXPECT_EQ(bRenamed, a) << "set " << s;

    // Loading back under the comma locale restores every preset member.
    RandomizeUnlinked(*instance, rng);
    {
      CommaLocale locale;
      RunPresetMenu(*instance->Aax(), "Load Preset...", comma);
    }
    const std::vector<double> loaded = rel::Values(*instance);
    for (int i : {2, 3, 4, 5, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}) {
      EXPECT_NEAR(loaded[static_cast<size_t>(i)], values[static_cast<size_t>(i)], 5e-7)
          << "set " << s << " parameter " << i;
    }
    rel::CloseEditor(*instance->Aax());
    files += 2;
    if (HasFailure())
      return;
  }
  fs::remove_all(dir);
  rel::Figure("files_compared", files);
}

} // namespace
