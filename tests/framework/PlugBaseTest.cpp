/*
 * Checks how the plug-in base handles parameters and presets: values set by the editor and by the
 * host, preset building, recall and renaming, and the state of a new plug. TestPlug records what
 * is sent to the host in hostValues and the parameter reactions in paramChanges; the tests compare
 * these lists by size and order, so an inserted call shifts later expectations. Preset contents
 * are compared through ChunkValues, which turns a chunk back into doubles in parameter order.
 */
#include "TestPlug.h"
#include "common/Version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::vector<double> ChunkValues(const IStateChunk& chunk) {
  // A preset chunk is read as a bare run of doubles without names or indices, so 24 bytes make 3
  // values.
  std::vector<double> values(static_cast<size_t>(chunk.Size()) / sizeof(double));
  if (!values.empty())
    std::memcpy(values.data(), chunk.GetBytes(), values.size() * sizeof(double));
  return values;
}

} // namespace

TEST(PlugBase, Construction) {
  TestPlug plug(4, "2-1 3-2", 3);
  EXPECT_EQ(plug.ParamCount(), 4);
  EXPECT_EQ(plug.Param(4), nullptr);
  EXPECT_EQ(plug.Param(-1), nullptr);
  EXPECT_EQ(plug.Param(0)->ParamType(), IParam::kParamTypeNone);
  ASSERT_EQ(plug.PresetCount(), 3);
  EXPECT_STREQ(plug.PresetName(0), "empty 0");
  EXPECT_STREQ(plug.PresetName(2), "empty 2");
  EXPECT_FALSE(plug.Preset(1)->mInitialized);
  EXPECT_STREQ(plug.EffectName(), "Velomark");
  EXPECT_STREQ(plug.MakerName(), "Kelvarsoft");
  EXPECT_EQ(plug.UniqueID(), FourCC("VMRK"));
  EXPECT_EQ(plug.HostCode(), -1);
  EXPECT_EQ(plug.HostVersion(), 0);
  EXPECT_EQ(plug.ApiCode(), 4);
  EXPECT_EQ(plug.SampleRate(), 44100.0);
  EXPECT_EQ(plug.BlockSize(), 0);
  EXPECT_EQ(plug.CurrentPresetIdx(), 0);
  EXPECT_STREQ(plug.VersionString().Get(), kVelomarkVersionText);
  EXPECT_EQ(plug.GetGUI(), nullptr);
}

TEST(PlugBase, ParameterTrafficFromTheEditor) {
  TestPlug plug;
  DefineSmallSet(plug);

  // The host gets the position as received even though the enumeration rounds it.
  plug.SetParameterFromGUI(1, 0.7);
  EXPECT_EQ(plug.Param(1)->mValue, 1.0);
  EXPECT_EQ(plug.hostValues, (std::vector<TestPlug::HostValue>{{1, 0.7}}));
  EXPECT_EQ(plug.paramChanges, (std::vector<int>{1}));

  // The second form converts real values and runs no reaction.
  plug.SetParameterFromGUI1(0, false, 12.0);
  // Parameter 0 runs from -24 to 24, so the real value 12 reaches the host as (12 + 24) / 48 =
  // 0.75. The second argument says whether the value is already a position; with true, 0.25
  // becomes -12.
  EXPECT_DOUBLE_EQ(plug.Param(0)->mValue, 12.0);
  ASSERT_EQ(plug.hostValues.size(), 2u);
  EXPECT_DOUBLE_EQ(plug.hostValues[1].normalized, 0.75);
  plug.SetParameterFromGUI1(0, true, 0.25);
  EXPECT_DOUBLE_EQ(plug.Param(0)->mValue, -12.0);
  EXPECT_EQ(plug.paramChanges.size(), 1u);

  // Invalid indices are ignored on every path.
  plug.SetParameterFromGUI(3, 0.5);
  plug.SetParameterFromGUI(-1, 0.5);
  plug.SetParameterFromGUI1(99, true, 0.5);
  EXPECT_FALSE(plug.SetParameterFromHost(3, 0.5));
  EXPECT_EQ(plug.hostValues.size(), 3u);
  EXPECT_EQ(plug.paramChanges.size(), 1u);

  EXPECT_TRUE(plug.SetParameterFromHost(2, 1.0));
  EXPECT_EQ(plug.Param(2)->mValue, 5000.0);
  EXPECT_EQ(plug.paramChanges.back(), 2);
  EXPECT_EQ(plug.hostValues.size(), 3u) << "the host path does not echo to the host";

  plug.hostValues.clear();
  plug.PushAllParamsToHost();
  ASSERT_EQ(plug.hostValues.size(), 3u);
  EXPECT_EQ(plug.hostValues[0].idx, 0);
  EXPECT_DOUBLE_EQ(plug.hostValues[0].normalized, 0.25);
  EXPECT_DOUBLE_EQ(plug.hostValues[2].normalized, 1.0);
}

TEST(PlugBase, ReactionsMayChangeParametersAgainUnderTheMutex) {
  TestPlug plug;
  DefineSmallSet(plug);
  // A linked pair: changing parameter 0 moves parameter 2 through the editor path,
  // from inside the reaction, with the mutex already held.
  plug.onParamChange = [&plug](int idx) {
    // The test for 0 ends the recursion: the nested call runs this reaction again with index 2,
    // which changes nothing more. The mutex must let the same thread enter twice, or the nested
    // call would block.
    if (idx == 0)
      plug.SetParameterFromGUI(2, plug.Param(0)->NormalizedValue());
  };
  plug.SetParameterFromGUI(0, 0.5);
  EXPECT_EQ(plug.paramChanges, (std::vector<int>{0, 2}));
  // Position 0.5 is squared to 0.25 of the span, so the expected value is 1 + 1249.75 = 1250.75.
  EXPECT_DOUBLE_EQ(plug.Param(2)->mValue, 1.0 + 4999.0 * 0.25);
  EXPECT_TRUE(plug.mMutex.TryEnter()) << "the mutex is fully released afterwards";
  plug.mMutex.Leave();
}

TEST(PlugBase, PresetBuildersCollectNamedValues) {
  TestPlug plug(3, nullptr, 3);
  DefineSmallSet(plug);
  plug.Param(0)->mValue = -3.0; // current values fill what is not named

  // int for the enumeration, double for the others; the marker means "not given".
  EXPECT_TRUE(plug.AppendPreset("Appended", 2, 0, 5.0, 1, 2));
  ASSERT_EQ(plug.PresetCount(), 4);
  const IPresetEntry* appended = plug.Preset(3);
  EXPECT_TRUE(appended->mInitialized);
  EXPECT_STREQ(appended->mName, "Appended");
  // The count 2 announced two pairs of index and value, 0 with 5.0 and 1 with 2. Parameter 2 was
  // not named and takes its current 100.
  EXPECT_EQ(ChunkValues(appended->mChunk), (std::vector<double>{5.0, 2.0, 100.0}));

  // Appending left entries 0 to 2 free, so this fill lands in entry 0. The 7000 is stored as given
  // although parameter 2 ends at 5000.
  EXPECT_TRUE(plug.FillFreePreset("Marker", 2, 0, 9.999e-8, 2, 7000.0));
  EXPECT_EQ(ChunkValues(plug.Preset(0)->mChunk), (std::vector<double>{-3.0, 0.0, 7000.0}))
      << "values are neither clamped nor rounded, the marker takes the current value";

  // The first free entry is filled; with none left nothing happens.
  plug.Preset(1)->mInitialized = true;
  // Entry 0 is used and entry 1 was marked by hand, so this preset lands in entry 2, and no free
  // entry is left after it.
  EXPECT_TRUE(plug.FillFreePreset("Third", 0));
  EXPECT_STREQ(plug.PresetName(2), "Third");
  EXPECT_FALSE(plug.FillFreePreset("None", 0));
  EXPECT_FALSE(plug.FillFreePresetWithDefaults("None"));
  EXPECT_STREQ(plug.PresetName(1), "empty 1");

  EXPECT_FALSE(plug.FillPresetAt(9, "Outside", 0));
  EXPECT_TRUE(plug.FillPresetAt(1, "At", 1, 1, 1));
  EXPECT_EQ(ChunkValues(plug.Preset(1)->mChunk), (std::vector<double>{-3.0, 1.0, 100.0}));

  IPresetEntry factory;
  EXPECT_FALSE(plug.FillPresetWithDefaults(nullptr, "x"));
  EXPECT_TRUE(plug.FillPresetWithDefaults(&factory, "Factory Default"));
  // The second call must replace the chunk's contents, as appending would give six values. The
  // defaults are stored, not the current -3 of parameter 0.
  EXPECT_TRUE(plug.FillPresetWithDefaults(&factory, "Factory Default"));
  EXPECT_EQ(ChunkValues(factory.mChunk), (std::vector<double>{0.0, 0.0, 100.0}))
      << "a refilled entry holds one set of values";

  TestPlug values(3, nullptr, 1);
  DefineSmallSet(values);
  EXPECT_TRUE(values.MakePresetFromValues("All", 1.5, 2, 10.0));
  EXPECT_EQ(ChunkValues(values.Preset(0)->mChunk), (std::vector<double>{1.5, 2.0, 10.0}));
}

TEST(PlugBase, RecallPreset) {
  TestPlug plug(3, nullptr, 4);
  DefineSmallSet(plug);
  plug.AppendPreset("Loud", 3, 0, 30.0, 1, 2, 2, 250.0); // 30 dB clamps on recall
  plug.RenamePreset(1, "user preset 1");
  // Two names now contain "user preset", and the next number expected below is 3; the 7 in this
  // one does not raise it to 8.
  plug.RenamePreset(2, "my user preset 7");
  plug.RenamePreset(9, "ignored");

  EXPECT_FALSE(plug.RecallPreset(-1, false));
  EXPECT_FALSE(plug.RecallPreset(5, false));
  EXPECT_EQ(plug.presetsRecalled, 0);

  // An empty slot captures the current values under the next "user preset" number.
  plug.Param(0)->mValue = -6.0;
  // Recalling an empty slot stores instead of loading, yet it succeeds, makes the slot current and
  // counts as a recall.
  EXPECT_TRUE(plug.RecallPreset(0, false));
  EXPECT_STREQ(plug.PresetName(0), "user preset 3");
  EXPECT_EQ(ChunkValues(plug.Preset(0)->mChunk), (std::vector<double>{-6.0, 0.0, 100.0}));
  EXPECT_EQ(plug.CurrentPresetIdx(), 0);

  plug.paramChanges.clear();
  // With true, a parameter that is not a preset member keeps its value: the chunk holds 250 for
  // parameter 2, which stays at 100 until the recall with false below. Its reaction runs all the
  // same.
  EXPECT_TRUE(plug.RecallPreset(4, true));
  EXPECT_EQ(plug.Param(0)->mValue, 24.0);
  EXPECT_EQ(plug.Param(1)->mValue, 2.0);
  EXPECT_EQ(plug.Param(2)->mValue, 100.0) << "not a preset member: left alone";
  EXPECT_EQ(plug.paramChanges, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(plug.CurrentPresetIdx(), 4);
  EXPECT_EQ(plug.presetsRecalled, 2);
  EXPECT_TRUE(plug.hostValues.empty()) << "recall does not tell the host";

  EXPECT_TRUE(plug.RecallPreset(4, false));
  EXPECT_EQ(plug.Param(2)->mValue, 250.0);

  // A chunk shorter than the list fails and keeps the current preset.
  plug.Preset(3)->mInitialized = true;
  plug.Preset(3)->mChunk.Put(1.0);
  // The single stored value is applied before the chunk runs out and is not rolled back, so
  // parameter 0 becomes 1 although the recall reports failure.
  EXPECT_FALSE(plug.RecallPreset(3, false));
  EXPECT_EQ(plug.CurrentPresetIdx(), 4);
  EXPECT_EQ(plug.Param(0)->mValue, 1.0);
  EXPECT_EQ(plug.Param(1)->mValue, 2.0) << "no invented value for the missing parameter";
}

TEST(PlugBase, ModifyCurrentPreset) {
  TestPlug plug(3, nullptr, 2);
  DefineSmallSet(plug);
  plug.FillFreePreset("First", 0);
  plug.Param(0)->mValue = 4.5;

  // A null name keeps the old one, while the current values are still captured.
  plug.ModifyCurrentPreset(nullptr);
  EXPECT_STREQ(plug.PresetName(0), "First");
  EXPECT_EQ(ChunkValues(plug.Preset(0)->mChunk), (std::vector<double>{4.5, 0.0, 100.0}));
  plug.Param(1)->mValue = 2.0;
  plug.ModifyCurrentPreset("");
  EXPECT_STREQ(plug.PresetName(0), "First");
  EXPECT_EQ(ChunkValues(plug.Preset(0)->mChunk), (std::vector<double>{4.5, 2.0, 100.0}));
  plug.ModifyCurrentPreset("Renamed");
  EXPECT_STREQ(plug.PresetName(0), "Renamed");

  // The flag stays as it was; outside the list nothing happens.
  plug.mCurrentPresetIdx = 1;
  plug.ModifyCurrentPreset("Second");
  EXPECT_FALSE(plug.Preset(1)->mInitialized);
  plug.mCurrentPresetIdx = 7;
  plug.ModifyCurrentPreset("Nowhere");
  EXPECT_STREQ(plug.PresetName(7), "");

  // Long names keep at most 255 bytes, and never half a UTF-8 character.
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  // In bytes, 128 * 2 = 256 is cut to 254 by dropping one character. 2 + 85 * 3 = 257 also becomes
  // 254, because byte 255 would begin a split character, and 3 + 64 * 4 = 259 becomes exactly 255.
  const std::pair<std::string, std::string> names[] = {
      {std::string(300, 'p'), std::string(255, 'p')},
      {repeat("\u00e9", 128), repeat("\u00e9", 127)},             // 2-byte characters
      {"pp" + repeat("\u20ac", 85), "pp" + repeat("\u20ac", 84)}, // 3-byte characters
      {repeat("\u20ac", 85), repeat("\u20ac", 85)},               // exactly 255 bytes
      {"ppp" + repeat("\U0001F3A4", 64), "ppp" + repeat("\U0001F3A4", 63)},
  };
  for (const auto& [name, kept] : names) {
    plug.RenamePreset(0, name.c_str());
    EXPECT_EQ(plug.PresetName(0), kept) << name.size();
  }
}

TEST(PlugBase, DefaultVirtualOperations) {
  TestPlug plug;
  // Starts with text in it to show that the default clears the buffer even though it returns
  // false.
  char note[8] = "x";
  EXPECT_FALSE(plug.MidiNoteName(60, note));
  EXPECT_STREQ(note, "");
  EXPECT_EQ(plug.IntQuery1(), 0);
  EXPECT_EQ(plug.DoubleQuery1(), 0.0);
  EXPECT_FALSE(plug.GetHostStateFlag());
  plug.Reset();
  plug.LockProbe();
  EXPECT_TRUE(plug.mMutex.TryEnter());
  plug.mMutex.Leave();
}
