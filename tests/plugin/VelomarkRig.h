// A host for one Velomark instance in tests: a fresh application-support folder, the
// host library's controller (mono or stereo), a recording editor with the product's
// images, and helpers to render float blocks and to move parameters the way the host
// does.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/aax/host/AAXHost.h"
#include "plugin/EditorFactory.h"
#include "plugin/Velomark.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestGraphics.h"

namespace velomark_test {

inline IGraphics* MakeTestEditor(IPlugBase* plug, int width, int height, int fps, const char*) {
  return new TestGraphics(plug, width, height, VELOMARK_SOURCE_DIR "/resources/img", fps);
}

// Points XDG_DATA_HOME at a new empty folder for its lifetime.
class ScopedDataHome {
public:
  ScopedDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velomark-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    mPath = pattern;
    mEnv.emplace("XDG_DATA_HOME", mPath.c_str());
  }
  ~ScopedDataHome() {
    mEnv.reset();
    std::error_code ec;
    std::filesystem::remove_all(mPath, ec);
  }
  ScopedDataHome(const ScopedDataHome&) = delete;
  ScopedDataHome& operator=(const ScopedDataHome&) = delete;

  const std::string& Path() const { return mPath; }

private:
  std::string mPath;
  std::optional<testsupport::ScopedEnv> mEnv;
};

inline double DbToLinear(double db) {
  return std::exp(db * 0.11512925464970228);
}

inline std::vector<float> Sine(int n, double amplitude, double hz = 1000.0, double sr = 44100.0,
                               int phaseOffset = 0) {
  std::vector<float> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    out[static_cast<size_t>(i)] =
        static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * (i + phaseOffset) / sr));
  return out;
}

// One instance, created and initialized the way the host does it.
class Rig {
public:
  enum class Layout { Mono, Stereo };
  static constexpr int kBlock = 512;

  explicit Rig(Layout layout = Layout::Stereo, double sampleRate = 44100.0)
      : mLayout(layout), mController(sampleRate, Format(layout), Format(layout)) {
    mController.SetEcho(false);
    SetVelomarkEditorFactory(&MakeTestEditor);
    mPlug = std::make_unique<Velomark>();
    mPlug->Initialize(&mController);
  }
  ~Rig() { mPlug.reset(); }

  Velomark& Plug() { return *mPlug; }
  TestGraphics& Gui() { return *static_cast<TestGraphics*>(mPlug->GetGUI()); }
  aaxhost::Controller& Controller() { return mController; }
  int MainChannels() const { return mLayout == Layout::Mono ? 1 : 2; }

  // The host path: a real value becomes a normalized position, then the parameter.
  void SetParam(int idx, double value) {
    IParam* p = mPlug->Param(idx);
    ASSERT_NE(p, nullptr);
    mPlug->SetParameterFromHost(idx, p->NormalizedFromValue(value));
  }
  double ParamValue(int idx) { return mPlug->Param(idx)->mValue; }

  // Renders one block (main channels, plus the side chain when given) and returns the
  // output channels. frames may be 0.
  std::vector<std::vector<float>> RenderBlock(const std::vector<const float*>& main, int frames,
                                              const float* sideChain = nullptr) {
    std::vector<float*> inputs;
    for (const float* ch : main)
      inputs.push_back(const_cast<float*>(ch));
    int32_t sideChainIndex = 0;
    if (sideChain) {
      sideChainIndex = static_cast<int32_t>(inputs.size());
      inputs.push_back(const_cast<float*>(sideChain));
    }
    std::vector<std::vector<float>> out(static_cast<size_t>(MainChannels()),
                                        std::vector<float>(static_cast<size_t>(frames), 0.f));
    std::vector<float*> outputs;
    for (auto& ch : out)
      outputs.push_back(ch.data());
    int32_t n = frames;
    AAX_SRenderContext ctx;
    ctx.mInputs = inputs.data();
    ctx.mOutputs = outputs.data();
    ctx.mSideChainIndex = &sideChainIndex;
    ctx.mNumSamples = &n;
    mPlug->RenderAudio(&ctx);
    return out;
  }

  // A block of 0 frames (the host may send one).
  void RenderEmptyBlock() {
    float silence[1] = {0.f};
    std::vector<const float*> channels(static_cast<size_t>(MainChannels()), silence);
    RenderBlock(channels, 0);
  }

  // Renders whole signals block by block; every main channel gets `main` unless `right`
  // is given for the second channel.
  std::vector<std::vector<float>> Render(const std::vector<float>& main,
                                         const std::vector<float>* sideChain = nullptr,
                                         const std::vector<float>* right = nullptr) {
    const int total = static_cast<int>(main.size());
    std::vector<std::vector<float>> out(static_cast<size_t>(MainChannels()));
    for (int pos = 0; pos < total; pos += kBlock) {
      const int n = std::min(kBlock, total - pos);
      std::vector<const float*> channels{main.data() + pos};
      if (MainChannels() == 2)
        channels.push_back((right ? right->data() : main.data()) + pos);
      auto block = RenderBlock(channels, n, sideChain ? sideChain->data() + pos : nullptr);
      for (size_t c = 0; c < out.size(); ++c)
        out[c].insert(out[c].end(), block[c].begin(), block[c].end());
    }
    return out;
  }

  // Host notifications of parameter values ("SetValue" requests), in order.
  std::vector<aaxhost::ParameterEvent> HostValues() {
    std::vector<aaxhost::ParameterEvent> values;
    for (const auto& e : mController.ParameterTraffic())
      if (e.kind == aaxhost::ParameterEvent::Kind::SetValue)
        values.push_back(e);
    return values;
  }

  double AppliedGainDb() const { return mPlug->Dsp().meterValues[RiderDsp::kMeterGainDb]; }

private:
  static AAX_EStemFormat Format(Layout layout) {
    return layout == Layout::Mono ? AAX_eStemFormat_Mono : AAX_eStemFormat_Stereo;
  }

  Layout mLayout;
  aaxhost::Controller mController;
  std::unique_ptr<Velomark> mPlug;
};

// Base of the fixtures: every test gets its own application-support folder.
class VelomarkTest : public ::testing::Test {
protected:
  ScopedDataHome mHome;
};

} // namespace velomark_test
