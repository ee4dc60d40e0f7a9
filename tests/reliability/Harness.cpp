#include "tests/reliability/Harness.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <unistd.h>

namespace rel {

const ParamRange kRanges[kNumParams] = {
    {-24, 24, 0}, {0, 1, 2},    {0, 1, 2}, {1, 5000, 0}, {1, 5000, 0},   {0, 1, 2},
    {-72, 0, 0},  {-24, 24, 0}, {0, 1, 2}, {-72, 0, 0},  {0, 1, 2},      {-24, 24, 0},
    {-24, 24, 0}, {-24, 24, 0}, {0, 1, 2}, {0, 9, 10},   {10, 22000, 0}, {10, 22000, 0},
    {0, 1, 2},    {0, 2, 3},    {0, 2, 3}};

namespace {

// The plug-in reads and writes its user folder below XDG_DATA_HOME: keep it away from the
// user's own presets for the whole program.
std::string NewDataHome() {
  char pattern[] = "/tmp/velomark-reliability-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}
const testsupport::ScopedEnv gPrivateDataHome("XDG_DATA_HOME", NewDataHome().c_str());

ak::HostViewDelegate gHostDelegate;

struct OpenWindow {
  ak::View* host = nullptr;
  ak::View* editor = nullptr;
  int height = 0;
};
std::map<const aaxhost::Instance*, OpenWindow>& Windows() {
  static std::map<const aaxhost::Instance*, OpenWindow> windows;
  return windows;
}

} // namespace

bool Deep() {
  const char* deep = std::getenv("VELOMARK_RELIABILITY_DEEP");
  return deep && std::strcmp(deep, "1") == 0;
}

void Figure(const std::string& name, double value) {
  std::ostringstream text;
  text << value;
  Figure(name, text.str());
}

void Figure(const std::string& name, const std::string& value) {
  testing::Test::RecordProperty(name, value);
  std::printf("[figure] %s: %s\n", name.c_str(), value.c_str());
  std::fflush(stdout);
}

const std::string& BundlePath() {
  static const std::string path = [] {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(RELIABILITY_BUNDLE, ec);
    return ec ? std::string(RELIABILITY_BUNDLE) : canonical.string();
  }();
  return path;
}

ak::HeadlessBackend& Backend() {
  static ak::HeadlessBackend* backend = [] {
    auto owned = std::make_unique<ak::HeadlessBackend>();
    ak::HeadlessBackend* raw = owned.get();
    ak::Install(std::move(owned));
    return raw;
  }();
  return *backend;
}

std::shared_ptr<aaxhost::Bundle> SharedBundle() {
  Backend(); // the editor binds to the backend current at construction
  static std::shared_ptr<aaxhost::Bundle> bundle = [] {
    std::string error;
    auto b = aaxhost::Bundle::Load(BundlePath(), &error);
    if (!b)
      ADD_FAILURE() << "cannot load " << BundlePath() << ": " << error;
    return b;
  }();
  return bundle;
}

std::unique_ptr<aaxhost::Instance> MakeInstance(const Layout& layout) {
  auto bundle = SharedBundle();
  if (!bundle)
    return nullptr;
  aaxhost::InstanceOptions options;
  options.typeIndex = layout.stereo ? 1 : 0;
  options.sampleRate = layout.sampleRate;
  std::string error;
  auto instance = bundle->CreateInstance(options, &error);
  if (!instance)
    ADD_FAILURE() << "cannot create an instance: " << error;
  return instance;
}

std::string ParamID(int idx) {
  return std::to_string(idx + 1);
}

void SetNormalized(aaxhost::Instance& instance, int idx, double normalized) {
  const std::string id = ParamID(idx);
  EXPECT_EQ(instance.SetParameter(id.c_str(), normalized), AAX_SUCCESS) << "parameter " << id;
  instance.Idle();
}

void SetEnum(aaxhost::Instance& instance, int idx, int value) {
  const ParamRange& r = kRanges[idx];
  SetNormalized(instance, idx, static_cast<double>(value) / (r.enumCount - 1));
}

void SetReal(aaxhost::Instance& instance, int idx, double value) {
  const ParamRange& r = kRanges[idx];
  double x = (value - r.min) / (r.max - r.min);
  if (idx == Attack || idx == Release || idx == LowCut || idx == HighCut)
    x = std::sqrt(x);
  else if (idx == NoiseLevel)
    x = x * x;
  EXPECT_FALSE(idx == TargetLevel || idx == OutputGain) << "point curves are set by position";
  SetNormalized(instance, idx, x);
}

void SetBypass(aaxhost::Instance& instance, bool on) {
  AAX_CString id;
  ASSERT_EQ(instance.Effect()->GetMasterBypassParameter(&id), AAX_SUCCESS);
  EXPECT_EQ(instance.SetParameter(id.c_str(), on ? 1.0 : 0.0), AAX_SUCCESS);
}

void RandomizeAll(aaxhost::Instance& instance, std::mt19937& rng, bool keepPowerOn) {
  std::uniform_real_distribution<double> position(0.0, 1.0);
  for (int i = 0; i < kNumParams; ++i) {
    double x = position(rng);
    if (i == Power && keepPowerOn)
      x = 1.0;
    SetNormalized(instance, i, x);
  }
}

std::vector<char> Chunk(aaxhost::Instance& instance) {
  std::vector<char> data;
  EXPECT_EQ(instance.GetChunk(kChunkID, &data), AAX_SUCCESS);
  return data;
}

std::vector<double> Values(aaxhost::Instance& instance) {
  const std::vector<char> data = Chunk(instance);
  std::vector<double> values(data.size() / sizeof(double));
  if (!values.empty())
    std::memcpy(values.data(), data.data(), values.size() * sizeof(double));
  return values;
}

std::string Describe(const std::vector<double>& values) {
  std::ostringstream text;
  text.precision(17);
  for (size_t i = 0; i < values.size(); ++i)
    text << (i ? " " : "") << i << "=" << values[i];
  return text.str();
}

std::string OutOfRange(const std::vector<double>& values) {
  if (values.size() != static_cast<size_t>(kNumParams))
    return "the chunk holds " + std::to_string(values.size()) + " values";
  std::string bad;
  for (int i = 0; i < kNumParams; ++i) {
    const double v = values[static_cast<size_t>(i)];
    if (!(v >= kRanges[i].min && v <= kRanges[i].max))
      bad += " [" + std::to_string(i) + "]=" + std::to_string(v);
  }
  return bad;
}

Io::Io(int channels, int maxFrames)
    : mIn(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(maxFrames))),
      mOut(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(maxFrames))),
      mSideChain(static_cast<size_t>(maxFrames)) {
  for (auto& c : mIn)
    mInPtr.push_back(c.data());
  for (auto& c : mOut)
    mOutPtr.push_back(c.data());
}

void Io::Render(aaxhost::Instance& instance, int frames, bool sideChain) {
  // The buffers may have been replaced since the last block.
  for (size_t c = 0; c < mIn.size(); ++c) {
    mInPtr[c] = mIn[c].data();
    mOutPtr[c] = mOut[c].data();
  }
  for (auto& c : mOut)
    std::fill(c.begin(), c.begin() + frames, std::numeric_limits<float>::signaling_NaN());
  instance.Render(mInPtr.data(), mOutPtr.data(), frames, sideChain ? mSideChain.data() : nullptr);
}

std::vector<std::vector<float>> RenderSignal(aaxhost::Instance& instance,
                                             const std::vector<std::vector<float>>& in,
                                             const std::vector<float>& sideChain,
                                             const std::vector<int>& blocks) {
  const size_t length = in.at(0).size();
  std::vector<std::vector<float>> out(in.size(), std::vector<float>(length));
  std::vector<const float*> inPtr(in.size());
  std::vector<float*> outPtr(in.size());
  size_t pos = 0;
  for (size_t b = 0; pos < length; ++b) {
    const size_t frames =
        std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), length - pos);
    for (size_t c = 0; c < in.size(); ++c) {
      inPtr[c] = in[c].data() + pos;
      outPtr[c] = out[c].data() + pos;
    }
    instance.Render(inPtr.data(), outPtr.data(), static_cast<int32_t>(frames),
                    sideChain.empty() ? nullptr : sideChain.data() + pos);
    pos += frames;
  }
  return out;
}

std::vector<float> Noise(size_t n, float peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-peak, peak);
  std::vector<float> v(n);
  for (float& x : v)
    x = d(rng);
  return v;
}

std::string BadSamples(const std::vector<float>& out, int frames) {
  int nonFinite = 0, subnormal = 0;
  int first = -1;
  for (int i = 0; i < frames; ++i) {
    const float x = out[static_cast<size_t>(i)];
    const bool bad = !std::isfinite(x) || IsSubnormal(x);
    nonFinite += !std::isfinite(x);
    subnormal += IsSubnormal(x);
    if (bad && first < 0)
      first = i;
  }
  if (first < 0)
    return {};
  std::ostringstream text;
  text << nonFinite << " non-finite or unwritten and " << subnormal
       << " subnormal samples, the first at " << first << " (" << out[static_cast<size_t>(first)]
       << ")";
  return text.str();
}

bool OpenEditor(aaxhost::Instance& instance, std::string* error) {
  aaxhost::Editor* editor = instance.CreateEditor(error);
  if (!editor)
    return false;
  AAX_Point size;
  editor->GetViewSize(&size);
  OpenWindow window;
  window.height = static_cast<int>(size.vert);
  window.host =
      Backend().CreateView(nullptr, static_cast<int>(size.horz), window.height, &gHostDelegate);
  const AAX_Result result = editor->Open(window.host->NativeHandle());
  if (result != AAX_SUCCESS) {
    *error = "open answered " + std::to_string(result);
    return false;
  }
  window.editor = Backend().LastView();
  Windows()[&instance] = window;
  return true;
}

bool EditorHasView(const aaxhost::Instance& instance) {
  auto it = Windows().find(&instance);
  return it != Windows().end() && it->second.editor && it->second.editor != it->second.host &&
         Backend().ParentOf(it->second.editor) == it->second.host->NativeHandle();
}

void CloseEditor(aaxhost::Instance& instance) {
  instance.DestroyEditor();
  auto it = Windows().find(&instance);
  if (it == Windows().end())
    return;
  if (it->second.host && Backend().IsLive(it->second.host))
    it->second.host->Destroy();
  Windows().erase(it);
}

void ClickEditor(aaxhost::Instance& instance, int x, int y) {
  auto it = Windows().find(&instance);
  ASSERT_NE(it, Windows().end()) << "no editor open";
  // The window system's views count y upwards from the bottom.
  Backend().Click(it->second.editor, static_cast<float>(x) + 2.5f,
                  static_cast<float>(it->second.height - 3 - y) + 0.5f);
  instance.Idle();
}

} // namespace rel
