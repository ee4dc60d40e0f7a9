// What every reliability check shares: instances at a given rate and layout through either
// entry of the plug-in (the AAX bundle in our AAX host, or velomark.lv2 through liblilv),
// buffers that detect unwritten and altered samples, parameters by index, the state, and
// the figures each check prints.
#pragma once

#include "platform/aax/host/AAXHost.h"
#include "platform/appkit/headless.h"
#include "plugin/params/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace rel {

constexpr AAX_CTypeID kChunkID = AAX_FourCC("VMRK");
// The rider's parameters as the host sees them (identifier "1" .. "21" is index + 1), by
// the plug-in's own index table.
using enum EVelomarkParam;

struct ParamRange {
  double min;
  double max;
  int enumCount; // 0 for continuous parameters
};
extern const ParamRange kRanges[kNumParams];

// Deeper runs: VELOMARK_RELIABILITY_DEEP=1.
bool Deep();
// The figure of a check: a test property and a line on stdout.
void Figure(const std::string& name, double value);
void Figure(const std::string& name, const std::string& value);

const std::string& BundlePath();
std::shared_ptr<aaxhost::Bundle> SharedBundle();
// The headless window system installed for the whole program.
ak::HeadlessBackend& Backend();

struct Layout {
  bool stereo = true;
  double sampleRate = 48000.0;
};

// The plug-in's entry a check goes through.
enum class Entry { AAX, LV2 };
// Every entry this build has (LV2 when liblilv and the bundle are built).
const std::vector<Entry>& Entries();
std::string EntryName(Entry entry);
// For GoogleTest's messages.
void PrintTo(Entry entry, std::ostream* os);

// One instance as a host sees it, whichever entry made it.
class Plugin {
public:
  virtual ~Plugin() = default;
  virtual Entry Kind() const = 0;
  virtual int Channels() const = 0;
  // Host automation of a parameter, from any thread: AAX sets it at once, LV2 writes the
  // port that the next block reads.
  virtual void SetParameter(int idx, double normalized) = 0;
  // Main thread, no block running: the plug-in takes what the host set and the host
  // answers what the plug-in asked in return (AAX's echo; LV2 runs a block of 0 frames).
  virtual void Idle() = 0;
  virtual void SetBypass(bool on) = 0;
  // As the host last learnt it (LV2: the latency port after the latest block).
  virtual int Latency() = 0;
  // Audio thread.
  virtual void Render(const float* const* in, float* const* out, int frames,
                      const float* sideChain) = 0;
  // The plug-in's state: the chunk (AAX) or the state extension's bytes (LV2), the same
  // layout. Saving may run beside Render.
  virtual std::vector<char> SaveState() = 0;
  // LV2 restores are in the instantiation class: beside Render only under AAX.
  virtual bool RestoreState(const void* data, size_t size) = 0;
  virtual bool RestoresBesideRender() const = 0;
  // The AAX instance, for the checks that only AAX has (its editor here, chunk comparison,
  // value texts); null for LV2.
  virtual aaxhost::Instance* Aax() { return nullptr; }
};

std::unique_ptr<Plugin> MakePlugin(Entry entry, const Layout& layout);
// Through the AAX entry, for the checks that only AAX has.
std::unique_ptr<Plugin> MakeInstance(const Layout& layout);
std::unique_ptr<Plugin> MakeInstance(const aaxhost::InstanceOptions& options);

// A check run through every entry: TEST_P on a fixture derived from this, instantiated
// with RELIABILITY_ENTRIES(fixture).
class EntryTest : public testing::TestWithParam<Entry> {
protected:
  std::unique_ptr<Plugin> Make(const Layout& layout) const {
    return MakePlugin(GetParam(), layout);
  }
};
std::string EntryTestName(const testing::TestParamInfo<Entry>& info);
#define RELIABILITY_ENTRIES(fixture)                                                               \
  INSTANTIATE_TEST_SUITE_P(Entries, fixture, testing::ValuesIn(rel::Entries()), rel::EntryTestName)

std::string ParamID(int idx);
// Host path, followed by Idle so that requests the plug-in made in return are answered.
void SetNormalized(Plugin& plugin, int idx, double normalized);
void SetEnum(Plugin& plugin, int idx, int value);
// Continuous parameters with a power curve (exponent 1, 2 or 0.5 by index).
void SetReal(Plugin& plugin, int idx, double value);
// Random positions for every parameter; with keepPowerOn "Power Off/On" stays on.
void RandomizeAll(Plugin& plugin, std::mt19937& rng, bool keepPowerOn = true);

// The state and the real values it holds.
std::vector<char> Chunk(Plugin& plugin);
std::vector<double> Values(Plugin& plugin);
// "index=value ..." of every value, for failure messages.
std::string Describe(const std::vector<double>& values);
// Empty when every value is finite and within its range, otherwise what is not.
std::string OutOfRange(const std::vector<double>& values);

inline bool IsSubnormal(float x) {
  return std::fpclassify(x) == FP_SUBNORMAL;
}

// Buffers for one instance: main inputs, side chain and outputs of up to maxFrames.
class Io {
public:
  Io(int channels, int maxFrames);
  int Channels() const { return static_cast<int>(mIn.size()); }
  std::vector<float>& In(int c) { return mIn[static_cast<size_t>(c)]; }
  std::vector<float>& SideChain() { return mSideChain; }
  std::vector<float>& Out(int c) { return mOut[static_cast<size_t>(c)]; }
  // Renders frames from the start of the buffers; outputs are first filled with a
  // signalling NaN so that unwritten samples show.
  void Render(Plugin& plugin, int frames, bool sideChain);

private:
  std::vector<std::vector<float>> mIn, mOut;
  std::vector<float> mSideChain;
  std::vector<const float*> mInPtr;
  std::vector<float*> mOutPtr;
};

// Renders whole signals (one vector per main channel, the side chain empty when not
// connected) in the given block sizes, cycling through them; returns the outputs.
std::vector<std::vector<float>> RenderSignal(Plugin& plugin,
                                             const std::vector<std::vector<float>>& in,
                                             const std::vector<float>& sideChain,
                                             const std::vector<int>& blocks);

// Noise with peak `peak`, seeded.
std::vector<float> Noise(size_t n, float peak, uint32_t seed);

// Opens the instance's editor in a host view of the headless window system; false with a
// message when it does not open. CloseEditor destroys the editor and the host view.
bool OpenEditor(aaxhost::Instance& instance, std::string* error);
void CloseEditor(aaxhost::Instance& instance);
// Whether the open editor made a view of its own inside the host's view.
bool EditorHasView(const aaxhost::Instance& instance);
// Clicks the editor at a point in its own coordinates (origin top left).
void ClickEditor(aaxhost::Instance& instance, int x, int y);

// What is wrong with an output block: non-finite, subnormal or unwritten samples.
std::string BadSamples(const std::vector<float>& out, int frames);

} // namespace rel
