#include "TestPlug.h"

#include "tests/support/TestGraphics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class RecordingControl : public IControl {
public:
  RecordingControl(IPlugBase* plug, int paramIdx) : IControl(plug, IRECT(0, 0, 10, 10), paramIdx) {}
  bool Draw(IGraphics*) override { return true; }
  void SetValueFromPlug(double value) noexcept override {
    received.push_back(value);
    IControl::SetValueFromPlug(value);
  }
  std::vector<double> received;
};

} // namespace

TEST(PlugEditor, AttachRefreshAndHostPathReachTheControls) {
  TestPlug plug;
  DefineSmallSet(plug);
  plug.Param(0)->mValue = 12.0; // position 0.75
  auto* g = new TestGraphics(&plug, 40, 30);
  auto* gain = new RecordingControl(&plug, 0);
  auto* attack = new RecordingControl(&plug, 2);
  g->AttachControl(gain);
  g->AttachControl(attack);

  plug.AttachEditor(g);
  EXPECT_EQ(plug.GetGUI(), g);
  EXPECT_NE(g->GetDrawBitmap(), nullptr) << "the drawing surface is prepared";
  ASSERT_EQ(gain->received.size(), 1u);
  EXPECT_DOUBLE_EQ(gain->received[0], 0.75);
  EXPECT_DOUBLE_EQ(attack->received.back(), plug.Param(2)->NormalizedValue());

  // Restored values reach the editor as real values that it normalizes.
  IStateChunk chunk;
  chunk.Put(-24.0);
  chunk.Put(1.0);
  chunk.Put(5000.0);
  plug.UnserializeState(&chunk, 0);
  plug.RefreshParamControls();
  EXPECT_DOUBLE_EQ(gain->received.back(), 0.0);
  EXPECT_DOUBLE_EQ(attack->received.back(), 1.0);

  // The host path: parameter, editor, reaction; an invalid index touches nothing.
  const size_t before = gain->received.size();
  EXPECT_TRUE(plug.SetParameterFromHost(0, 0.5));
  EXPECT_DOUBLE_EQ(plug.Param(0)->mValue, 0.0);
  EXPECT_DOUBLE_EQ(gain->received.back(), 0.5);
  EXPECT_EQ(plug.paramChanges.back(), 0);
  EXPECT_FALSE(plug.SetParameterFromHost(21, 0.5));
  EXPECT_EQ(gain->received.size(), before + 1);
  EXPECT_TRUE(plug.hostValues.empty());

  // A recall refreshes the controls too.
  plug.AppendPreset("Quiet", 1, 0, -12.0);
  EXPECT_TRUE(plug.RecallPreset(0, false));
  EXPECT_DOUBLE_EQ(gain->received.back(), 0.25);
  // The plug-in deletes the editor (and so the controls) when it goes.
}
