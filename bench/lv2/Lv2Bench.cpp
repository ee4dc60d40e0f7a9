// The LV2 build as an LV2 host drives it, beside bench/block's AAX path: the bundle loaded
// through liblilv, float blocks of 512 at 48 kHz through run, stereo and mono, with and
// without a connected side chain. The counters are those of bench_block, so the two can be
// read side by side: "x_realtime" is audio seconds per CPU second of the rendering thread.
#include "bench/BenchHome.h"
#include "host/lv2/LV2Ports.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// The programme material of bench_block: phrases at very different levels.
std::vector<float> Programme(uint64_t seed, double levelOffsetDb) {
  const int n = 10 * static_cast<int>(kRate);
  std::vector<float> x(static_cast<size_t>(n));
  const double phraseDb[] = {-30.0, -12.0, -22.0, -70.0, -16.0};
  uint64_t s = seed;
  double coloured = 0.0;
  for (int i = 0; i < n; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const double white = static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    coloured = 0.9 * coloured + 0.1 * white;
    const double t = i / kRate;
    const double tone = std::sin(2.0 * M_PI * 180.0 * t) + 0.5 * std::sin(2.0 * M_PI * 540.0 * t);
    const double syllable = 0.5 - 0.5 * std::cos(2.0 * M_PI * 4.0 * t);
    const double db = phraseDb[(i / (2 * static_cast<int>(kRate))) % 5] + levelOffsetDb;
    x[static_cast<size_t>(i)] = static_cast<float>(std::exp(db * 0.11512925464970228) * syllable *
                                                   (0.6 * tone + 2.0 * coloured));
  }
  return x;
}

LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
  auto* ids = static_cast<std::map<std::string, LV2_URID>*>(handle);
  return ids->emplace(uri, static_cast<LV2_URID>(ids->size() + 1)).first->second;
}

void BM_Lv2Block(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool sideChain = state.range(1) != 0;
  LilvWorld* world = lilv_world_new();
  LilvNode* bundle = lilv_new_file_uri(world, nullptr, VELOMARK_LV2_BUNDLE "/");
  lilv_world_load_bundle(world, bundle);
  LilvNode* uri = lilv_new_uri(world, channels == 2 ? lv2ports::kStereoURI : lv2ports::kMonoURI);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  std::map<std::string, LV2_URID> ids;
  LV2_URID_Map map{&ids, &Map};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  const LV2_Feature* features[] = {&mapFeature, nullptr};
  LilvInstance* instance = plugin ? lilv_plugin_instantiate(plugin, kRate, features) : nullptr;
  if (!instance) {
    state.SkipWithError("cannot instantiate the LV2 plug-in");
    return;
  }

  const lv2ports::AudioLayout layout{channels};
  // The defaults of every port, audio ports included (NaN there).
  std::vector<float> controls(lilv_plugin_get_num_ports(plugin));
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, controls.data());
  for (uint32_t p = 0; p < lv2ports::kControlPorts; ++p)
    lilv_instance_connect_port(instance, p, &controls[p]);
  const std::vector<float> left = Programme(1, 0.0), right = Programme(2, -1.0),
                           side = Programme(3, 4.0);
  std::vector<float> outL(kBlock), outR(kBlock);
  lilv_instance_activate(instance);
  size_t pos = 0;
  auto renderOne = [&] {
    const float* in[2] = {left.data() + pos, right.data() + pos};
    for (int c = 0; c < channels; ++c)
      lilv_instance_connect_port(instance, layout.Input(c), const_cast<float*>(in[c]));
    lilv_instance_connect_port(instance, layout.SideChain(),
                               sideChain ? const_cast<float*>(side.data() + pos) : nullptr);
    lilv_instance_connect_port(instance, layout.Output(0), outL.data());
    if (channels == 2)
      lilv_instance_connect_port(instance, layout.Output(1), outR.data());
    lilv_instance_run(instance, kBlock);
    pos += kBlock;
    if (pos + kBlock > left.size())
      pos = 0;
  };
  for (int i = 0; i < static_cast<int>(kRate) / kBlock; ++i) // one second to settle
    renderOne();

  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    renderOne();
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
    benchmark::ClobberMemory();
  }
  const double cpuSeconds = ThreadCpuSeconds() - cpuStart;
  const double frames = static_cast<double>(state.iterations()) * kBlock;
  state.counters["x_realtime"] = frames / kRate / cpuSeconds;
  state.counters["per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  lilv_node_free(uri);
  lilv_node_free(bundle);
  lilv_world_free(world);
}
BENCHMARK(BM_Lv2Block)
    ->ArgNames({"channels", "sidechain"})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({1, 0});

} // namespace

int main(int argc, char** argv) {
  return RunBenchmarksInFreshDataHome(argc, argv);
}
