/*
 * Renders on one thread while another changes parameters, triggers gestures, idles and reads
 * chunks on the same instance, then checks that no request was lost and no impossible latency was
 * recorded.
 */
#include "platform/aax/host/AAXHost.h"
#include "tests/aax/GainProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// An audio thread renders while the main thread automates, gestures, idles and reads chunks.
TEST(AAXHostThreads, RenderRunsBesideMainThreadTraffic) {
  std::string error;
  auto bundle = aaxhost::Bundle::Load(GAIN_BUNDLE, &error);
  ASSERT_TRUE(bundle) << error;
  aaxhost::InstanceOptions options;
  options.typeIndex = 1;
  auto instance = bundle->CreateInstance(options, &error);
  ASSERT_TRUE(instance) << error;

  // The audio thread keeps rendering until the main thread is done, so the two overlap.
  constexpr int kMinBlocks = 200;
  constexpr int kFrames = 64;
  std::atomic<bool> mainDone{false};
  std::thread audio([&] {
    std::vector<float> in(kFrames, 1.0f), sc(kFrames, 0.5f), left(kFrames), right(kFrames);
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {left.data(), right.data()};
    for (int b = 0; b < kMinBlocks || !mainDone.load(); ++b) {
      instance->Render(inputs, outputs, kFrames, b % 3 == 0 ? sc.data() : nullptr);
      for (float v : left) {
        // The upper bound is the full gain of 2.0 plus the side chain of 0.5. A failure here ends
        // just the audio thread.
        ASSERT_TRUE(v >= 0.0f && v <= 2.5f) << v;
      }
    }
  });
  for (int i = 0; i < 500; ++i) {
    instance->SetParameter("1", (i % 10) / 10.0);
    instance->SetParameter("2", (i % 3) / 2.0);
    const double gesture = 0.5;
    instance->Notify(kGainNotifyGesture, &gesture, sizeof gesture);
    instance->Idle();
    std::vector<char> chunk;
    // EXPECT, not ASSERT: leaving the test before join would destroy a running std::thread and
    // terminate the process.
    EXPECT_EQ(instance->GetChunk(kGainChunkID, &chunk), AAX_SUCCESS);
    instance->GetController().LatencyChanges();
  }
  mainDone.store(true);
  audio.join();
  // 500 gestures with three events each; SetParameter adds none.
  EXPECT_EQ(instance->GetController().ParameterTraffic().size(), 1500u);
  for (int32_t latency : instance->GetController().LatencyChanges()) {
    EXPECT_TRUE(latency == 0 || latency == 16 || latency == 64) << latency;
  }
}

} // namespace
