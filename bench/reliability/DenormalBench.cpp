// Time per block of the whole bundle for normal noise, for +-1e-38 and for silence, with the
// ride plain and with the "Speech" filters and look-ahead (whose states decay towards
// denormals). Compare the three per mode: denormal and silent input should stay within
// 1.2 x the time of normal input.
#include "platform/aax/host/AAXHost.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

enum Input { kNormal, kDenormal, kSilence };
constexpr int kFrames = 512;

std::shared_ptr<aaxhost::Bundle> LoadBundle() {
  static std::shared_ptr<aaxhost::Bundle> bundle = [] {
    std::string error;
    return aaxhost::Bundle::Load(RELIABILITY_BUNDLE, &error);
  }();
  return bundle;
}

void BM_Render(benchmark::State& state) {
  const auto input = static_cast<Input>(state.range(0));
  const bool filtered = state.range(1) != 0;
  auto bundle = LoadBundle();
  if (!bundle) {
    state.SkipWithError("cannot load the bundle");
    return;
  }
  aaxhost::InstanceOptions options;
  options.typeIndex = 1;
  options.sampleRate = 48000.0;
  std::string error;
  auto instance = bundle->CreateInstance(options, &error);
  if (!instance) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (filtered) {
    instance->SetParameter("15", 1.0);     // "PreDelay Off/On"
    instance->SetParameter("16", 4.0 / 9); // "PreFilter Mode": "Speech"
  }
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<std::vector<float>> in(2, std::vector<float>(kFrames)), out = in;
  const float* inPtr[] = {in[0].data(), in[1].data()};
  float* outPtr[] = {out[0].data(), out[1].data()};
  // Music first, so that the states decay from something.
  for (auto& c : in)
    for (float& x : c)
      x = noise(rng);
  for (int b = 0; b < 100; ++b)
    instance->Render(inPtr, outPtr, kFrames);
  for (auto& c : in)
    for (float& x : c)
      x = input == kNormal     ? noise(rng)
          : input == kDenormal ? ((rng() & 1) ? 1e-38f : -1e-38f)
                               : 0.0f;
  for (auto _ : state) {
    instance->Render(inPtr, outPtr, kFrames);
    benchmark::DoNotOptimize(out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetLabel(std::string(input == kNormal     ? "normal"
                             : input == kDenormal ? "1e-38"
                                                  : "silence") +
                 (filtered ? ", filters and look-ahead" : ", plain"));
}

BENCHMARK(BM_Render)->ArgsProduct({{kNormal, kDenormal, kSilence}, {0, 1}});

} // namespace
