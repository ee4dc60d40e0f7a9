// What every reliability check shares: the bundle, instances at a given rate and layout,
// buffers that detect unwritten and altered samples, parameters by index, the state chunk,
// and the figures each check prints.
#pragma once

#include "core/params/Parameters.h"
#include "platform/aax/host/AAXHost.h"
#include "platform/appkit/headless.h"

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
std::unique_ptr<aaxhost::Instance> MakeInstance(const Layout& layout);

std::string ParamID(int idx);
// Host path, followed by Idle so that requests the plug-in made in return are answered.
void SetNormalized(aaxhost::Instance& instance, int idx, double normalized);
void SetEnum(aaxhost::Instance& instance, int idx, int value);
// Continuous parameters with a power curve (exponent 1, 2 or 0.5 by index).
void SetReal(aaxhost::Instance& instance, int idx, double value);
void SetBypass(aaxhost::Instance& instance, bool on);
// Random positions for every parameter; with keepPowerOn "Power Off/On" stays on.
void RandomizeAll(aaxhost::Instance& instance, std::mt19937& rng, bool keepPowerOn = true);

// The state chunk and the real values it holds.
std::vector<char> Chunk(aaxhost::Instance& instance);
std::vector<double> Values(aaxhost::Instance& instance);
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
  void Render(aaxhost::Instance& instance, int frames, bool sideChain);

private:
  std::vector<std::vector<float>> mIn, mOut;
  std::vector<float> mSideChain;
  std::vector<const float*> mInPtr;
  std::vector<float*> mOutPtr;
};

// Renders whole signals (one vector per main channel, the side chain empty when not
// connected) in the given block sizes, cycling through them; returns the outputs.
std::vector<std::vector<float>> RenderSignal(aaxhost::Instance& instance,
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
