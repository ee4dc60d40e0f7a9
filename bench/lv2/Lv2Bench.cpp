// The LV2 build as an LV2 host drives it, beside bench/block's AAX path: the bundle loaded
// through liblilv, float blocks at 48 kHz through run (512 beside bench/block; 1, 16 and
// 64 show what the binding costs per call), stereo and mono, with and without a connected
// side chain. The counters are those of bench_block, so the two can be
// read side by side: "x_realtime" is audio seconds per CPU second of the rendering thread.
#include "bench/BenchHome.h"
#include "plugin/lv2/VelomarkPorts.h"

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

std::vector<float> Programme(uint64_t seed, double levelOffsetDb) {
  return BenchProgramme(seed, levelOffsetDb, kRate, 10); // bench_block's material
}

LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
  auto* ids = static_cast<std::map<std::string, LV2_URID>*>(handle);
  return ids->emplace(uri, static_cast<LV2_URID>(ids->size() + 1)).first->second;
}

void BM_Lv2Block(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool sideChain = state.range(1) != 0;
  const int block = static_cast<int>(state.range(2));
  LilvWorld* world = lilv_world_new();
  LilvNode* bundle = lilv_new_file_uri(world, nullptr, VELOMARK_LV2_BUNDLE "/");
  lilv_world_load_bundle(world, bundle);
  LilvNode* uri =
      lilv_new_uri(world, channels == 2 ? velomark_lv2::kStereoURI : velomark_lv2::kMonoURI);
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

  const lv2ports::AudioLayout layout = velomark_lv2::Audio(channels);
  // The defaults of every port, audio ports included (NaN there).
  std::vector<float> controls(lilv_plugin_get_num_ports(plugin));
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, controls.data());
  for (uint32_t p = 0; p < velomark_lv2::kControlPorts; ++p)
    lilv_instance_connect_port(instance, p, &controls[p]);
  const std::vector<float> left = Programme(1, 0.0), right = Programme(2, -1.0),
                           side = Programme(3, 4.0);
  std::vector<float> outL(block), outR(block);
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
    lilv_instance_run(instance, block);
    pos += block;
    if (pos + block > left.size())
      pos = 0;
  };
  TimeBlockRendering(state, renderOne, kRate, block, outL, outR);

  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  lilv_node_free(uri);
  lilv_node_free(bundle);
  lilv_world_free(world);
}
BENCHMARK(BM_Lv2Block)
    ->ArgNames({"channels", "sidechain", "block"})
    ->Args({2, 1, 512})
    ->Args({2, 0, 512})
    ->Args({1, 1, 512})
    ->Args({1, 0, 512})
    ->Args({2, 1, 1})
    ->Args({2, 1, 16})
    ->Args({2, 1, 64});

} // namespace

int main(int argc, char** argv) {
  return RunBenchmarksInFreshDataHome(argc, argv);
}
