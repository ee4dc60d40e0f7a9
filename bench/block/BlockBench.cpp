// The plug-in as a host drives it: the bundle loaded through the host library, float blocks
// of 512 at 48 kHz through its render callback, stereo and mono, with and without a
// connected side chain; instance creation cold (fresh bundle, empty bitmap cache) and warm;
// and the memory each further instance takes.
//
// Counters: "x_realtime" is audio seconds per CPU second of the rendering thread (times
// real time on one core); "per_frame" the CPU time of one frame (all channels). The bundle is
// $VELOMARK_BUNDLE, else the one the build made beside this program's build tree.

#include "bench/BenchHome.h"
#include "platform/aax/host/AAXHost.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSignalSeconds = 10;

std::string BundlePath() {
  const char* env = std::getenv("VELOMARK_BUNDLE");
  return env && *env ? env : VELOMARK_BENCH_BUNDLE;
}

std::shared_ptr<aaxhost::Bundle> LoadBundle(benchmark::State& state) {
  std::string error;
  std::shared_ptr<aaxhost::Bundle> bundle = aaxhost::Bundle::Load(BundlePath(), &error);
  if (!bundle)
    state.SkipWithError(("cannot load the bundle: " + error).c_str());
  else if (bundle->Description().effects.empty())
    state.SkipWithError("the bundle declares no effect");
  if (state.error_occurred())
    bundle.reset();
  return bundle;
}

std::optional<size_t> TypeIndex(const aaxhost::Bundle& bundle, int channels) {
  const auto& types = bundle.Description().effects[0].types;
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i].InputChannels() == channels && types[i].OutputChannels() == channels)
      return i;
  return std::nullopt;
}

std::unique_ptr<aaxhost::Instance> MakeInstance(benchmark::State& state, aaxhost::Bundle& bundle,
                                                int channels) {
  const std::optional<size_t> type = TypeIndex(bundle, channels);
  if (!type) {
    state.SkipWithError(("no " + std::to_string(channels) + "-channel type").c_str());
    return nullptr;
  }
  aaxhost::InstanceOptions options;
  options.typeIndex = *type;
  options.sampleRate = kRate;
  options.echoParameterChanges = false;
  std::string error;
  std::unique_ptr<aaxhost::Instance> instance = bundle.CreateInstance(options, &error);
  if (!instance)
    state.SkipWithError(("cannot create an instance: " + error).c_str());
  return instance;
}

std::vector<float> Programme(uint64_t seed, double levelOffsetDb) {
  return BenchProgramme(seed, levelOffsetDb, kRate, kSignalSeconds);
}

struct Signals {
  std::vector<float> left = Programme(1, 0.0), right = Programme(2, -1.0);
  std::vector<float> side = Programme(3, 4.0);
};

const Signals& Input() {
  static const Signals signals;
  return signals;
}

// ---- the block path ----

void BM_Block(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const bool sideChain = state.range(1) != 0;
  std::shared_ptr<aaxhost::Bundle> bundle = LoadBundle(state);
  if (!bundle)
    return;
  std::unique_ptr<aaxhost::Instance> instance = MakeInstance(state, *bundle, channels);
  if (!instance)
    return;
  if (sideChain && !instance->Type().sideChain) {
    state.SkipWithError("the type declares no side chain");
    return;
  }

  const Signals& in = Input();
  const size_t length = in.left.size();
  std::vector<float> outL(kBlock), outR(kBlock);
  float* outputs[2] = {outL.data(), outR.data()};
  size_t pos = 0;
  auto renderOne = [&] {
    const float* inputs[2] = {in.left.data() + pos, in.right.data() + pos};
    instance->Render(inputs, outputs, kBlock, sideChain ? in.side.data() + pos : nullptr);
    pos += kBlock;
    if (pos + kBlock > length)
      pos = 0;
  };
  TimeBlockRendering(state, renderOne, kRate, kBlock, outL, outR);
}
BENCHMARK(BM_Block)
    ->ArgNames({"channels", "sidechain"})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({1, 0});

// ---- instance creation ----

bool StillLoaded(const std::string& libraryPath) {
  void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle)
    return false;
  dlclose(handle);
  return true;
}

// Creation with nothing cached: each round loads the bundle afresh (not timed), creates one
// instance (timed), then destroys it and unloads the bundle, which drops its bitmap cache.
void BM_CreateInstanceFirst(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<aaxhost::Bundle> bundle = LoadBundle(state);
    if (!bundle)
      return;
    const std::string library = bundle->LibraryPath();
    state.ResumeTiming();
    std::unique_ptr<aaxhost::Instance> instance = MakeInstance(state, *bundle, 2);
    state.PauseTiming();
    if (!instance)
      return;
    instance.reset();
    bundle.reset();
    if (StillLoaded(library)) {
      state.SkipWithError("the bundle stays loaded after unloading: no cold creation to measure");
      return;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateInstanceFirst)->Unit(benchmark::kMillisecond)->Iterations(10);

// Creation while another instance keeps the bitmap cache warm (a second track).
void BM_CreateInstanceLater(benchmark::State& state) {
  std::shared_ptr<aaxhost::Bundle> bundle = LoadBundle(state);
  if (!bundle)
    return;
  std::unique_ptr<aaxhost::Instance> first = MakeInstance(state, *bundle, 2);
  if (!first)
    return;
  for (auto _ : state) {
    std::unique_ptr<aaxhost::Instance> instance = MakeInstance(state, *bundle, 2);
    state.PauseTiming();
    if (!instance)
      return;
    instance.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateInstanceLater)->Unit(benchmark::kMillisecond);

// ---- memory per additional instance ----

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// With one instance alive (bitmaps cached), the heap and the resident memory that each of
// kMore further instances adds, rendering included (buffers touched by a first block).
void BM_InstanceMemory(benchmark::State& state) {
  constexpr int kMore = 16;
  std::shared_ptr<aaxhost::Bundle> bundle = LoadBundle(state);
  if (!bundle)
    return;
  std::unique_ptr<aaxhost::Instance> first = MakeInstance(state, *bundle, 2);
  if (!first)
    return;
  const Signals& in = Input();
  std::vector<float> outL(kBlock), outR(kBlock);
  float* outputs[2] = {outL.data(), outR.data()};
  const float* inputs[2] = {in.left.data(), in.right.data()};
  first->Render(inputs, outputs, kBlock, in.side.data());

  double heapPerInstance = 0.0, residentPerInstance = 0.0;
  for (auto _ : state) {
    malloc_trim(0);
    const size_t heapBefore = HeapInUse(), residentBefore = ResidentBytes();
    std::vector<std::unique_ptr<aaxhost::Instance>> more;
    for (int i = 0; i < kMore; ++i) {
      more.push_back(MakeInstance(state, *bundle, 2));
      if (!more.back())
        return;
      more.back()->Render(inputs, outputs, kBlock, in.side.data());
    }
    const size_t heapAfter = HeapInUse(), residentAfter = ResidentBytes();
    heapPerInstance = (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / kMore;
    residentPerInstance =
        (static_cast<double>(residentAfter) - static_cast<double>(residentBefore)) / kMore;
    state.PauseTiming();
    more.clear();
    state.ResumeTiming();
  }
  state.counters["heap_MiB"] = heapPerInstance / (1024.0 * 1024.0);
  state.counters["rss_MiB"] = residentPerInstance / (1024.0 * 1024.0);
}
BENCHMARK(BM_InstanceMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  return RunBenchmarksInFreshDataHome(argc, argv);
}
