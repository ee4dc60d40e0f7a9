// The binding under a host that renders on its audio thread while its main thread sends
// automation, notifications and state: the thread-sanitizer run checks what crosses.
#include "platform/aax/host/AAXHost.h"
#include "plugin/params/Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr AAX_CTypeID kProductCode = AAX_FourCC("VMRK");

// The main thread drives 200 rounds of host calls on one instance while a second thread renders it
// without pause, so both overlap throughout.
TEST(HostThreadsTest, RenderingWhileTheHostAutomatesNotifiesAndRestores) {
  std::string error;
  auto bundle = aaxhost::Bundle::Load(TEST_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  auto instance = bundle->CreateInstance(aaxhost::InstanceOptions{}, &error);
  ASSERT_TRUE(instance) << error;
  aaxhost::Editor* editor = instance->CreateEditor(&error);
  ASSERT_NE(editor, nullptr) << error;

  // Both threads touch these two, hence atomics; the audio thread only counts bad samples, and the
  // check waits until after the join.
  std::atomic<bool> done{false};
  std::atomic<int> badSamples{0};
  std::thread audio([&] {
    std::vector<float> in(256, 0.25f), side(256, -0.5f), out(256);
    const float* ins[] = {in.data()};
    float* outs[] = {out.data()};
    // Renders until told to stop, but at least 200 blocks even if the main thread finishes first.
    for (int block = 0; !done.load() || block < 200; ++block) {
      // Growing blocks now and then, the side chain coming and going.
      const int frames = block % 97 == 0 ? 256 : 64;
      // Block 0 has 256 frames and no side chain, block 1 has 64 with one, block 97 has 256 with
      // one.
      instance->Render(ins, outs, frames, block % 3 ? side.data() : nullptr);
      for (int s = 0; s < frames; ++s)
        if (!std::isfinite(out[static_cast<size_t>(s)]))
          badSamples.fetch_add(1);
    }
  });

  int nativeView = 0;
  for (int round = 0; round < 200; ++round) {
    // Ids run from "1" to kNumParams, then wrap.
    const std::string id = std::to_string(1 + round % kNumParams);
    EXPECT_EQ(instance->SetParameter(id.c_str(), (round % 11) / 10.0), AAX_SUCCESS);
    instance->SetParameter(kAAX_MasterBypassID, round % 5 == 0 ? 1.0 : 0.0);
    instance->Notify(AAX_FourCC(round % 2 ? "AXof" : "AXox"));
    std::vector<char> chunk;
    ASSERT_EQ(instance->GetChunk(kProductCode, &chunk), AAX_SUCCESS);
    ASSERT_EQ(instance->SetChunk(kProductCode, chunk.data(), chunk.size()), AAX_SUCCESS);
    // Opens at rounds 0, 20, 40 and closes at 10, 30, 50; the last close is round 190.
    if (round % 20 == 0)
      editor->Open(&nativeView);
    else if (round % 20 == 10)
      editor->Close();
    instance->Idle();
  }
  // Must precede the join, or the render loop would never end.
  done.store(true);
  audio.join();
  EXPECT_EQ(badSamples.load(), 0);
}

} // namespace
