// The LV2 build as an LV2 host drives it, beside bench/block's AAX path: the bundle loaded
// through liblilv, float blocks at 48 kHz through run (512 beside bench/block; 1, 16 and
// 64 show what the binding costs per call), stereo and mono, with and without a connected
// side chain. The counters are those of bench_block, so the two can be
// read side by side: "x_realtime" is audio seconds per CPU second of the rendering thread.
// BM_RiderBlock runs the rider's block path alone (double in and out, no meter values) at
// the same blocks with the plug-in's defaults: what is left beside it is the binding's.
// BM_Lv2Peer runs an installed stereo limiter (x42's dpl, from x42-plugins) through the same
// harness at the same blocks, as the measure of what an LV2 call costs elsewhere; it is
// skipped where the peer is not installed.
#include "bench/BenchHome.h"
#include "dsp/RiderDsp.h"
#include "plugin/lv2/VelomarkPorts.h"
#include "plugin/params/Parameters.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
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

// One plug-in of a bundle, instantiated at kRate with a URID map, as a host holds it.
class Loaded {
public:
  Loaded(const char* bundlePath, const char* uri)
      : mWorld(lilv_world_new()), mBundle(lilv_new_file_uri(mWorld, nullptr, bundlePath)),
        mUri(lilv_new_uri(mWorld, uri)) {
    lilv_world_load_bundle(mWorld, mBundle);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(mWorld), mUri);
    const LV2_Feature* features[] = {&mMapFeature, nullptr};
    instance = plugin ? lilv_plugin_instantiate(plugin, kRate, features) : nullptr;
  }
  ~Loaded() {
    if (instance) {
      lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
    lilv_node_free(mUri);
    lilv_node_free(mBundle);
    lilv_world_free(mWorld);
  }
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;

  LilvWorld* World() const { return mWorld; }
  LV2_URID_Map* UridMap() { return &mMap; }

  const LilvPlugin* plugin = nullptr;
  LilvInstance* instance = nullptr;

private:
  LilvWorld* mWorld;
  LilvNode* mBundle;
  LilvNode* mUri;
  std::map<std::string, LV2_URID> mIds;
  LV2_URID_Map mMap{&mIds, &Map};
  LV2_Feature mMapFeature{LV2_URID__map, &mMap};
};

void BM_Lv2Block(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool sideChain = state.range(1) != 0;
  const int block = static_cast<int>(state.range(2));
  Loaded loaded(VELOMARK_LV2_BUNDLE "/",
                channels == 2 ? velomark_lv2::kStereoURI : velomark_lv2::kMonoURI);
  LilvInstance* instance = loaded.instance;
  if (!instance) {
    state.SkipWithError("cannot instantiate the LV2 plug-in");
    return;
  }

  const lv2ports::AudioLayout layout = velomark_lv2::Audio(channels);
  // The defaults of every port, audio ports included (NaN there).
  std::vector<float> controls(lilv_plugin_get_num_ports(loaded.plugin));
  lilv_plugin_get_port_ranges_float(loaded.plugin, nullptr, nullptr, controls.data());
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

// The rider as the plug-in sets it up at its defaults, its block path called directly.
void BM_RiderBlock(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  RiderDsp dsp;
  dsp.Init(kRate);
  dsp.Configure(ParamDefaultIndex(PreFilterMode), ParamDefaultIndex(PreDelay), ParamDefault(LowCut),
                ParamDefault(HighCut), ParamDefault(Attack), ParamDefault(Release), kRate);
  const double target = ParamDefault(TargetLevel);
  const RiderDsp::Settings settings = RiderDsp::Settings::FromIndices(
      ParamDefaultIndex(PreFilterMode), ParamDefaultIndex(AutoRelease), ParamDefaultIndex(Power),
      ParamDefaultIndex(FilterFocus), ParamDefault(IdleGain), ParamDefault(OutputGain),
      ParamDefaultIndex(GainAutomationMode), 0.0, ParamDefaultIndex(SideChainMode),
      target + ParamDefault(NoiseLevel), target, ParamDefault(MinGain), ParamDefault(MaxGain));
  auto doubles = [](const std::vector<float>& v) {
    return std::vector<double>(v.begin(), v.end());
  };
  const std::vector<double> left = doubles(Programme(1, 0.0)), right = doubles(Programme(2, -1.0)),
                            side = doubles(Programme(3, 4.0));
  std::vector<double> outL(block), outR(block);
  size_t pos = 0;
  auto renderOne = [&] {
    dsp.ProcessBlock(settings, left.data() + pos, right.data() + pos, side.data() + pos,
                     side.data() + pos, outL.data(), outR.data(), block, false);
    pos += block;
    if (pos + block > left.size())
      pos = 0;
  };
  std::vector<float> unused(1);
  TimeBlockRendering(state, renderOne, kRate, block, unused, unused);
  benchmark::DoNotOptimize(outL.data());
}
BENCHMARK(BM_RiderBlock)->ArgNames({"block"})->Arg(512)->Arg(1)->Arg(16)->Arg(64);

constexpr const char* kPeerBundle = "/usr/lib/lv2/dpl.lv2/";
constexpr const char* kPeerURI = "http://gareus.org/oss/lv2/dpl#stereo";

// Any plug-in's ports as a host connects them: controls at their defaults, an empty event
// sequence in, room for events out, audio in the order of the ports.
struct GenericPorts {
  std::vector<float> controls;
  std::vector<std::unique_ptr<uint64_t[]>> atoms; // 8-byte aligned, as LV2 asks
  std::vector<LV2_Atom*> atomOutputs;
  std::vector<uint32_t> audioIn, audioOut;
  static constexpr uint32_t kAtomBytes = 8192;
};

GenericPorts ConnectGeneric(Loaded& loaded) {
  const LilvPlugin* plugin = loaded.plugin;
  LilvWorld* world = loaded.World();
  LV2_URID_Map* map = loaded.UridMap();
  GenericPorts ports;
  const uint32_t n = lilv_plugin_get_num_ports(plugin);
  ports.controls.resize(n);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, ports.controls.data());
  LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
  LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
  LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
  for (uint32_t i = 0; i < n; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    const bool in = lilv_port_is_a(plugin, port, input);
    if (lilv_port_is_a(plugin, port, control)) {
      if (std::isnan(ports.controls[i]))
        ports.controls[i] = 0.0f;
      lilv_instance_connect_port(loaded.instance, i, &ports.controls[i]);
    } else if (lilv_port_is_a(plugin, port, audio)) {
      (in ? ports.audioIn : ports.audioOut).push_back(i);
    } else if (lilv_port_is_a(plugin, port, atom)) {
      ports.atoms.emplace_back(new uint64_t[GenericPorts::kAtomBytes / 8]());
      auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(ports.atoms.back().get());
      if (in) {
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->atom.type = map->map(map->handle, LV2_ATOM__Sequence);
      } else {
        ports.atomOutputs.push_back(&seq->atom);
      }
      lilv_instance_connect_port(loaded.instance, i, seq);
    }
  }
  for (LilvNode* node : {input, control, audio, atom})
    lilv_node_free(node);
  return ports;
}

// The peer beside BM_Lv2Block's stereo cases, on the same material.
void BM_Lv2Peer(benchmark::State& state) {
  const int block = static_cast<int>(state.range(0));
  Loaded loaded(kPeerBundle, kPeerURI);
  LilvInstance* instance = loaded.instance;
  if (!instance) {
    state.SkipWithError("the peer (x42-plugins' dpl.lv2) is not installed");
    return;
  }
  GenericPorts ports = ConnectGeneric(loaded);
  const std::vector<float> left = Programme(1, 0.0), right = Programme(2, -1.0);
  std::vector<float> outL(block), outR(block);
  lilv_instance_activate(instance);
  const LV2_URID chunk = loaded.UridMap()->map(loaded.UridMap()->handle, LV2_ATOM__Chunk);
  size_t pos = 0;
  auto renderOne = [&] {
    const float* in[2] = {left.data() + pos, right.data() + pos};
    float* out[2] = {outL.data(), outR.data()};
    for (size_t c = 0; c < ports.audioIn.size() && c < 2; ++c)
      lilv_instance_connect_port(instance, ports.audioIn[c], const_cast<float*>(in[c]));
    for (size_t c = 0; c < ports.audioOut.size() && c < 2; ++c)
      lilv_instance_connect_port(instance, ports.audioOut[c], out[c]);
    for (LV2_Atom* a : ports.atomOutputs)
      *a = {GenericPorts::kAtomBytes - static_cast<uint32_t>(sizeof(LV2_Atom)), chunk};
    lilv_instance_run(instance, block);
    pos += block;
    if (pos + block > left.size())
      pos = 0;
  };
  TimeBlockRendering(state, renderOne, kRate, block, outL, outR);
}
BENCHMARK(BM_Lv2Peer)->ArgNames({"block"})->Arg(512)->Arg(1)->Arg(16)->Arg(64);

} // namespace

int main(int argc, char** argv) {
  return RunBenchmarksInFreshDataHome(argc, argv);
}
