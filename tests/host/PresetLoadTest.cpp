// A user preset file loaded through the preset menu reaches the host: its displays and
// automation follow, the session is marked changed, and the host's later answers keep the
// preset. A preset applies its values as stored, even with a link switch on.
#include "PluginSession.h"

#include <gtest/gtest.h>

#include <fstream>

using session::PluginSession;

namespace {

// Menu position of "Load Preset...".
constexpr int kLoadItem = 0;

void WritePreset(const std::filesystem::path& path, double minGain, double maxGain,
                 int preFilterMode) {
  std::ofstream out(path);
  out << "<?xml version=\"1.0\"?>\n"
         "<PresetXMLTree version=\"1\">\n"
         "  <PluginVendor>Kelvarsoft</PluginVendor>\n"
         "  <PluginName>Velomark</PluginName>\n"
         "  <PluginVersion>1.2.9</PluginVersion>\n"
         "  <Preset name=\"Crossed\">\n"
         "    <Parameter>\n"
         "      <Param name=\"Attack ms\" val=\"40.000000\"/>\n"
         "      <Param name=\"Link Min/Max Off/On\" val=\"1.000000\"/>\n"
      << "      <Param name=\"Min Gain dB\" val=\"" << minGain << "\"/>\n"
      << "      <Param name=\"Max Gain dB\" val=\"" << maxGain << "\"/>\n"
      << "      <Param name=\"PreFilter Mode\" val=\"" << preFilterMode << "\"/>\n"
      << "    </Parameter>\n"
         "  </Preset>\n"
         "</PresetXMLTree>\n";
}

TEST(PresetLoad, UserFileReachesTheHostAndStaysAsStored) {
  PluginSession s;
  if (!s.Start())
    GTEST_SKIP() << "the product bundle is not built: " << REAL_BUNDLE;
  s.OpenEditor();
  s.Settle();
  const std::filesystem::path file = s.Home() / "crossed.tps";
  // Limits crossed on purpose: a preset comes back as it was saved.
  WritePreset(file, 6.0, -6.0, 5);

  s.Controller().ClearParameterTraffic();
  const int changes = s.Host().NumberOfChanges();
  s.Backend().ScriptMenuChoice({}, kLoadItem);
  s.Backend().ScriptPanelChoice(file.string());
  s.Click(session::kPresetButton.x, session::kPresetButton.y);
  ASSERT_EQ(s.Backend().PanelRuns().size(), 1u) << "the open panel did not run";

  const std::vector<double> loaded = s.PlugValues();
  EXPECT_EQ(loaded[Attack], 40.0);
  EXPECT_EQ(loaded[MinGain], 6.0);
  EXPECT_EQ(loaded[MaxGain], -6.0);
  EXPECT_EQ(loaded[PreFilterMode], 5.0);

  EXPECT_LE(s.Settle(), 3);
  EXPECT_EQ(s.Disagreements(), "") << "the host still shows the old values";
  EXPECT_GT(s.Host().NumberOfChanges(), changes) << "the session is not marked changed";
  EXPECT_EQ(s.UnbracketedEdits(), "");
  // The host's answers leave the preset as loaded.
  EXPECT_EQ(s.PlugValues(), loaded);
}

// The host restores a session whose limits crossed under Link Min/Max: they come back as
// saved, on both sides, and the host's answers to the restore keep them.
TEST(PresetLoad, RestoredStateKeepsCrossedLimits) {
  PluginSession s;
  if (!s.Start())
    GTEST_SKIP() << "the product bundle is not built: " << REAL_BUNDLE;
  s.Settle();
  std::vector<double> state = s.PlugValues();
  state[MinGain] = 6.0;
  state[MaxGain] = -6.0;
  ASSERT_EQ(state[LinkMinMax], 1.0);
  ASSERT_EQ(s.Host().SetChunk(AAX_FourCC("VMRK"), state.data(), state.size() * sizeof(double)),
            AAX_SUCCESS);
  EXPECT_LE(s.Settle(), 3);
  EXPECT_EQ(s.PlugValues(), state);
  EXPECT_EQ(s.Disagreements(), "");
}

} // namespace
