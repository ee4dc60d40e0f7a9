/*
 * Drives the plug-in as a host would, for the reliability checks, and gives them test signals,
 * rendering helpers and output checks. MakePlugin wraps an AAX or LV2 instance in the Plugin
 * interface, and the parameter, state and render helpers work through that interface alone. The
 * bundle, the window backend and the parameter table are built on first use and then shared.
 * Editor functions work on AAX instances only and share one map of open windows, so OpenEditor has
 * to succeed before ClickEditor and be paired with CloseEditor.
 */
#include "tests/reliability/Harness.h"
#include "tests/support/ScopedEnv.h"
#ifdef RELIABILITY_LV2
#include "tests/lv2/LV2Host.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <unistd.h>

namespace rel {

// Real values, not positions, in parameter index order. SetEnum and SetReal turn values into
// positions with these rows, and OutOfRange tests saved states against them, so a row out of place
// affects all three.
const ParamRange kRanges[kNumParams] = {
    {-24, 24, 0}, {0, 1, 2},    {0, 1, 2}, {1, 5000, 0}, {1, 5000, 0},   {0, 1, 2},
    {-72, 0, 0},  {-24, 24, 0}, {0, 1, 2}, {-72, 0, 0},  {0, 1, 2},      {-24, 24, 0},
    {-24, 24, 0}, {-24, 24, 0}, {0, 1, 2}, {0, 9, 10},   {10, 22000, 0}, {10, 22000, 0},
    {0, 1, 2},    {0, 2, 3},    {0, 2, 3}};

namespace {

// The plug-in reads and writes its user folder below XDG_DATA_HOME: keep it away from the
// user's own presets for the whole program.
std::string NewDataHome() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array. The
  // returned pointer points into it, and the conversion to std::string copies the text before the
  // array goes away.
  char pattern[] = "/tmp/velomark-reliability-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}
// Set up during static initialisation, while the bundle is loaded only when a test first asks for
// it, so the plug-in starts with the private folder in place.
const testsupport::ScopedEnv gPrivateDataHome("XDG_DATA_HOME", NewDataHome().c_str());

ak::HostViewDelegate gHostDelegate;

// What OpenEditor remembers about one editor: the view it was opened in, the view it made, and the
// height that ClickEditor needs to flip y.
struct OpenWindow {
  ak::View* host = nullptr;
  ak::View* editor = nullptr;
  int height = 0;
};
// Keyed by the instance's address, so an editor should be closed before its instance is destroyed;
// otherwise a later instance at the same address would find the old entry.
std::map<const aaxhost::Instance*, OpenWindow>& Windows() {
  static std::map<const aaxhost::Instance*, OpenWindow> windows;
  return windows;
}

} // namespace

// Just the exact text "1" switches deep runs on; "true", "01" or an unset variable leave them off.
bool Deep() {
  const char* deep = std::getenv("VELOMARK_RELIABILITY_DEEP");
  return deep && std::strcmp(deep, "1") == 0;
}

// The stream's default of six significant digits applies: 1234567 is reported as 1.23457e+06.
void Figure(const std::string& name, double value) {
  std::ostringstream text;
  text << value;
  Figure(name, text.str());
}

void Figure(const std::string& name, const std::string& value) {
  testing::Test::RecordProperty(name, value);
  std::printf("[figure] %s: %s\n", name.c_str(), value.c_str());
  // Flushed at once so that the figure is not lost in the buffer if a later check crashes the
  // process.
  std::fflush(stdout);
}

const std::string& BundlePath() {
  static const std::string path = [] {
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist, and the error code form
    // reports trouble without throwing; the configured text is then used as it stands.
    const auto canonical = std::filesystem::weakly_canonical(RELIABILITY_BUNDLE, ec);
    return ec ? std::string(RELIABILITY_BUNDLE) : canonical.string();
  }();
  return path;
}

ak::HeadlessBackend& Backend() {
  static ak::HeadlessBackend* backend = [] {
    auto owned = std::make_unique<ak::HeadlessBackend>();
    // The plain pointer has to be taken before the move, which leaves owned empty. Later calls
    // return the same backend through it.
    ak::HeadlessBackend* raw = owned.get();
    ak::Install(std::move(owned));
    return raw;
  }();
  return *backend;
}

// Loading is tried once. A failed load is kept as null and recorded as a failure just in the test
// that triggered it, so later callers get null without a new message and must check for it.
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

namespace {

// ---- The AAX entry: the bundle in our AAX host ----

class AaxPlugin final : public Plugin {
public:
  explicit AaxPlugin(std::unique_ptr<aaxhost::Instance> instance)
      : mInstance(std::move(instance)) {}
  Entry Kind() const override { return Entry::AAX; }
  int Channels() const override { return mInstance->Type().InputChannels(); }
  // A refused value marks the test as failed but does not stop it.
  void SetParameter(int idx, double normalized) override {
    const std::string id = ParamID(idx);
    EXPECT_EQ(mInstance->SetParameter(id.c_str(), normalized), AAX_SUCCESS) << "parameter " << id;
  }
  void Idle() override { mInstance->Idle(); }
  void SetBypass(bool on) override {
    AAX_CString id;
    // The identifier comes from the plug-in itself. If that query fails, ASSERT_EQ returns from
    // this method, so no parameter is set with an unfilled identifier.
    ASSERT_EQ(mInstance->Effect()->GetMasterBypassParameter(&id), AAX_SUCCESS);
    EXPECT_EQ(mInstance->SetParameter(id.c_str(), on ? 1.0 : 0.0), AAX_SUCCESS);
  }
  int Latency() override {
    // The call's result is not examined: -1 comes back when the controller writes no latency.
    int32_t samples = -1;
    mInstance->GetController().GetSignalLatency(&samples);
    return samples;
  }
  void Render(const float* const* in, float* const* out, int frames,
              const float* sideChain) override {
    mInstance->Render(in, out, frames, sideChain);
  }
  std::vector<char> SaveState() override {
    std::vector<char> data;
    EXPECT_EQ(mInstance->GetChunk(kChunkID, &data), AAX_SUCCESS);
    return data;
  }
  // A refusal is returned, not recorded as a failure, so a check can offer a damaged state and
  // judge the answer itself.
  bool RestoreState(const void* data, size_t size) override {
    return mInstance->SetChunk(kChunkID, data, size) == AAX_SUCCESS;
  }
  bool RestoresBesideRender() const override { return true; }
  aaxhost::Instance* Aax() override { return mInstance.get(); }

private:
  std::unique_ptr<aaxhost::Instance> mInstance;
};

} // namespace

// Returns null after any failure, so an AaxPlugin always starts with a real instance and its
// methods need no null check.
std::unique_ptr<Plugin> MakeInstance(const aaxhost::InstanceOptions& options) {
  auto bundle = SharedBundle();
  if (!bundle)
    return nullptr;
  std::string error;
  auto instance = bundle->CreateInstance(options, &error);
  if (!instance) {
    ADD_FAILURE() << "cannot create an instance: " << error;
    return nullptr;
  }
  return std::make_unique<AaxPlugin>(std::move(instance));
}

std::unique_ptr<Plugin> MakeInstance(const Layout& layout) {
  aaxhost::InstanceOptions options;
  // Type 0 is the mono one and type 1 the stereo one; the options not set here keep their
  // defaults.
  options.typeIndex = layout.stereo ? 1 : 0;
  options.sampleRate = layout.sampleRate;
  return MakeInstance(options);
}

#ifdef RELIABILITY_LV2
namespace {

// ---- The LV2 entry: velomark.lv2 through liblilv ----

// The parameter table, for the port value a normalized position stands for.
const WDL_PtrList<IParam>& ParamTable() {
  // The table is never deleted, so it stays usable during static destruction at exit.
  static const WDL_PtrList<IParam>* table = [] {
    auto* params = new WDL_PtrList<IParam>;
    for (int i = 0; i < kNumParams; ++i)
      params->Add(new IParam());
    DefineVelomarkParameters(*params, ParameterDefaults{});
    return params;
  }();
  return *table;
}

// A host's control ports: automation from any thread lands in atomics that the audio
// thread copies into the connected ports before each block, as hosts hand values over.
class Lv2Plugin final : public Plugin {
public:
  // The input ports run from 0 up to and including kEnabled, hence the plus one.
  static constexpr uint32_t kInputs = velomark_lv2::kEnabled + 1;

  // Starts from the instance's own port values. Left at zero, the first TakePorts would overwrite
  // every control with 0, and a 0 in kEnabled means bypass.
  explicit Lv2Plugin(std::unique_ptr<lv2test::Instance> instance) : mInstance(std::move(instance)) {
    for (uint32_t i = 0; i < kInputs; ++i)
      mPorts[i].store(mInstance->Control(i));
  }
  Entry Kind() const override { return Entry::LV2; }
  int Channels() const override { return mInstance->Channels(); }
  // LV2 ports carry real values, so the position is converted first: 0.75 on a linear range of -24
  // to 24 stores 12. Nothing reaches the plug-in until Render or Idle calls TakePorts.
  void SetParameter(int idx, double normalized) override {
    const double v = ParamTable().Get(idx)->ValueFromNormalized(normalized);
    mPorts[static_cast<size_t>(idx)].store(static_cast<float>(v));
  }
  void Idle() override {
    TakePorts();
    // Keeps the side chain as it was in the latest block, so that the empty run does not look like
    // a connection change to the plug-in.
    mInstance->ConnectSideChain(mSideChain);
    mInstance->Run(0);
  }
  // The port says enabled, the opposite of bypass, so the value is inverted.
  void SetBypass(bool on) override { mPorts[velomark_lv2::kEnabled].store(on ? 0.0f : 1.0f); }
  int Latency() override { return static_cast<int>(mInstance->Latency()); }
  void Render(const float* const* in, float* const* out, int frames,
              const float* sideChain) override {
    TakePorts();
    mSideChain = sideChain != nullptr;
    mInstance->RunOn(in, out, sideChain, static_cast<uint32_t>(frames));
  }
  std::vector<char> SaveState() override {
    const lv2test::Bytes bytes = mInstance->Save();
    return std::vector<char>(bytes.begin(), bytes.end());
  }
  // A host restores the port values it saved beside the state (lilv keeps both). They are
  // the state's own values, as floats: so a damaged state reaches the ports too.
  bool RestoreState(const void* data, size_t size) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Null data counts as an empty state whatever size says, which keeps the pointer arithmetic
    // below valid.
    const size_t n = data ? size : 0;
    // When the plug-in refuses the state, the ports keep the values they had.
    if (!mInstance->Restore(lv2test::Bytes(bytes, bytes + n)))
      return false;
    // Whole doubles only: 20 bytes give values 0 and 1, and the last 4 bytes are ignored. A short
    // state leaves the remaining ports unchanged.
    for (size_t i = 0; i < velomark_lv2::kParams && (i + 1) * sizeof(double) <= n; ++i) {
      double v = 0.0;
      // Copied bytewise because the caller's buffer need not be aligned for double.
      std::memcpy(&v, bytes + i * sizeof v, sizeof v);
      const double limit = std::numeric_limits<float>::max();
      // Converting a double beyond float's range is undefined, so 1e300 and infinity are first
      // limited to the largest float. NaN has no place in clamp's ordering and is passed on as
      // NaN.
      mPorts[i].store(static_cast<float>(std::isnan(v) ? v : std::clamp(v, -limit, limit)));
    }
    return true;
  }
  bool RestoresBesideRender() const override { return false; }

private:
  // Relaxed order is enough because each port stands alone and guards no other data. Several
  // parameters set during a block's start may therefore arrive split over two blocks.
  void TakePorts() noexcept {
    for (uint32_t i = 0; i < kInputs; ++i)
      mInstance->Control(i) = mPorts[i].load(std::memory_order_relaxed);
  }

  std::unique_ptr<lv2test::Instance> mInstance;
  std::array<std::atomic<float>, kInputs> mPorts{};
  bool mSideChain = false; // audio thread: connected in the latest block
};

std::unique_ptr<Plugin> MakeLv2(const Layout& layout) {
  // liblilv loads the library for every instance and unloads it with the last one; held
  // here, it stays loaded for the program, as the AAX bundle does (and as a host with one
  // instance on a track keeps it), instead of starting from cold a few hundred times.
  static void* const held =
      dlopen((std::string(VELOMARK_LV2_BUNDLE) + "/" + velomark_lv2::kBinary).c_str(), RTLD_NOW);
  if (!held)
    ADD_FAILURE() << "cannot load the LV2 library: " << dlerror();
  auto instance = std::make_unique<lv2test::Instance>(layout.stereo, layout.sampleRate);
  // The constructor has no return value to report failure with, so the instance is asked before it
  // is wrapped.
  if (!instance->Ok()) {
    ADD_FAILURE() << "cannot instantiate " << (layout.stereo ? "stereo" : "mono") << " from "
                  << VELOMARK_LV2_BUNDLE;
    return nullptr;
  }
  return std::make_unique<Lv2Plugin>(std::move(instance));
}

} // namespace
#endif

const std::vector<Entry>& Entries() {
#ifdef RELIABILITY_LV2
  static const std::vector<Entry> entries = {Entry::AAX, Entry::LV2};
#else
  static const std::vector<Entry> entries = {Entry::AAX};
#endif
  return entries;
}

// These names become part of GoogleTest test names, so they must stay distinct and use only
// letters, digits and underscores.
std::string EntryName(Entry entry) {
  return entry == Entry::AAX ? "AAX" : "LV2";
}

void PrintTo(Entry entry, std::ostream* os) {
  *os << EntryName(entry);
}

std::string EntryTestName(const testing::TestParamInfo<Entry>& info) {
  return EntryName(info.param);
}

std::unique_ptr<Plugin> MakePlugin(Entry entry, const Layout& layout) {
#ifdef RELIABILITY_LV2
  if (entry == Entry::LV2)
    return MakeLv2(layout);
#endif
  // This expectation is not fatal: asking for LV2 in a build without it fails the test, yet still
  // returns an AAX instance.
  EXPECT_EQ(entry, Entry::AAX) << "this build has no LV2 entry";
  return MakeInstance(layout);
}

// Identifiers count from 1 while indexes count from 0: index 0 is "1" and index 20 is "21".
std::string ParamID(int idx) {
  return std::to_string(idx + 1);
}

void SetNormalized(Plugin& plugin, int idx, double normalized) {
  plugin.SetParameter(idx, normalized);
  plugin.Idle();
}

// Spreads the choices evenly over 0 to 1: with 10 choices, value 4 becomes 4/9, about 0.444. Valid
// just for rows with an enumCount of at least 2; a continuous row has 0 there.
void SetEnum(Plugin& plugin, int idx, int value) {
  const ParamRange& r = kRanges[idx];
  SetNormalized(plugin, idx, static_cast<double>(value) / (r.enumCount - 1));
}

// Undoes the parameter's curve to find the position. For a square curve from 1 to 5000, value 10
// gives 9/4999 = 0.0018, whose root is about 0.0424. For exponent 0.5 from -72 to 0, value -36
// gives 0.5, squared to 0.25. The value must lie within the range, as the root of a negative
// fraction is NaN.
void SetReal(Plugin& plugin, int idx, double value) {
  const ParamRange& r = kRanges[idx];
  double x = (value - r.min) / (r.max - r.min);
  if (idx == Attack || idx == Release || idx == LowCut || idx == HighCut)
    x = std::sqrt(x);
  else if (idx == NoiseLevel)
    x = x * x;
  EXPECT_FALSE(idx == TargetLevel || idx == OutputGain) << "point curves are set by position";
  SetNormalized(plugin, idx, x);
}

void RandomizeAll(Plugin& plugin, std::mt19937& rng, bool keepPowerOn) {
  std::uniform_real_distribution<double> position(0.0, 1.0);
  for (int i = 0; i < kNumParams; ++i) {
    // Drawn even when Power then overrides it, so the other parameters get the same positions for
    // a given seed with either setting of keepPowerOn.
    double x = position(rng);
    if (i == Power && keepPowerOn)
      x = 1.0;
    SetNormalized(plugin, i, x);
  }
}

std::vector<char> Chunk(Plugin& plugin) {
  return plugin.SaveState();
}

std::vector<double> Values(Plugin& plugin) {
  const std::vector<char> data = Chunk(plugin);
  // The state is read as packed doubles. An incomplete last one is dropped: 170 bytes give 21
  // values.
  std::vector<double> values(data.size() / sizeof(double));
  if (!values.empty())
    std::memcpy(values.data(), data.data(), values.size() * sizeof(double));
  return values;
}

std::string Describe(const std::vector<double>& values) {
  std::ostringstream text;
  // 17 significant digits identify a double exactly, so a failing setting can be reproduced from
  // the message.
  text.precision(17);
  for (size_t i = 0; i < values.size(); ++i)
    text << (i ? " " : "") << i << "=" << values[i];
  return text.str();
}

std::string OutOfRange(const std::vector<double>& values) {
  // Checked first because the loop below indexes kNumParams values.
  if (values.size() != static_cast<size_t>(kNumParams))
    return "the chunk holds " + std::to_string(values.size()) + " values";
  std::string bad;
  for (int i = 0; i < kNumParams; ++i) {
    const double v = values[static_cast<size_t>(i)];
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // reported too.
    if (!(v >= kRanges[i].min && v <= kRanges[i].max))
      bad += " [" + std::to_string(i) + "]=" + std::to_string(v);
  }
  return bad;
}

// All buffers start as zeros, so an input that a check never fills is silence.
Io::Io(int channels, int maxFrames)
    : mIn(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(maxFrames))),
      mOut(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(maxFrames))),
      mSideChain(static_cast<size_t>(maxFrames)) {
  for (auto& c : mIn)
    mInPtr.push_back(c.data());
  for (auto& c : mOut)
    mOutPtr.push_back(c.data());
}

void Io::Render(Plugin& plugin, int frames, bool sideChain) {
  // The buffers may have been replaced since the last block.
  for (size_t c = 0; c < mIn.size(); ++c) {
    mInPtr[c] = mIn[c].data();
    mOutPtr[c] = mOut[c].data();
  }
  // Just the first frames samples are marked; later ones keep what an earlier block left. frames
  // must not exceed the length of any buffer.
  for (auto& c : mOut)
    std::fill(c.begin(), c.begin() + frames, std::numeric_limits<float>::signaling_NaN());
  plugin.Render(mInPtr.data(), mOutPtr.data(), frames, sideChain ? mSideChain.data() : nullptr);
}

std::vector<std::vector<float>> RenderSignal(Plugin& plugin,
                                             const std::vector<std::vector<float>>& in,
                                             const std::vector<float>& sideChain,
                                             const std::vector<int>& blocks) {
  // The first channel sets the length. The other channels, and the side chain unless empty, must
  // be at least as long, since they are read at the same positions.
  const size_t length = in.at(0).size();
  std::vector<std::vector<float>> out(in.size(), std::vector<float>(length));
  std::vector<const float*> inPtr(in.size());
  std::vector<float*> outPtr(in.size());
  size_t pos = 0;
  // The last block is cut to what remains: length 1000 with sizes 512 and 100 renders 512, 100 and
  // 388. The list must not be empty, and it needs a positive size or pos would never advance.
  for (size_t b = 0; pos < length; ++b) {
    const size_t frames =
        std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), length - pos);
    for (size_t c = 0; c < in.size(); ++c) {
      inPtr[c] = in[c].data() + pos;
      outPtr[c] = out[c].data() + pos;
    }
    plugin.Render(inPtr.data(), outPtr.data(), static_cast<int>(frames),
                  sideChain.empty() ? nullptr : sideChain.data() + pos);
    pos += frames;
  }
  return out;
}

// The same seed, length and peak repeat the same noise with a given standard library; the
// distribution's algorithm may differ between libraries.
std::vector<float> Noise(size_t n, float peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-peak, peak);
  std::vector<float> v(n);
  for (float& x : v)
    x = d(rng);
  return v;
}

// Relies on Io::Render's NaN marking to catch unwritten samples, which it cannot tell from NaN
// that the plug-in produced. An empty string means nothing was found.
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
  // The editor is created before its host view because the view takes its size from the editor.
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
  // Read straight after Open, before another view can be created. If the editor made none, this is
  // no view of its own, which EditorHasView detects.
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
  // The editor goes first, while the view it was opened in still exists.
  instance.DestroyEditor();
  auto it = Windows().find(&instance);
  if (it == Windows().end())
    return;
  // The host view may already be gone, so it is destroyed only if the backend still knows it as
  // live.
  if (it->second.host && Backend().IsLive(it->second.host))
    it->second.host->Destroy();
  Windows().erase(it);
}

// The click lands 2.5 units right of and below the given point. In a window 300 high, the point
// (10, 10) becomes x 12.5 and y 300 - 3 - 10 + 0.5 = 287.5 from the bottom, which is 12.5 from the
// top.
void ClickEditor(aaxhost::Instance& instance, int x, int y) {
  auto it = Windows().find(&instance);
  ASSERT_NE(it, Windows().end()) << "no editor open";
  // The window system's views count y upwards from the bottom.
  Backend().Click(it->second.editor, static_cast<float>(x) + 2.5f,
                  static_cast<float>(it->second.height - 3 - y) + 0.5f);
  // Lets the host and the plug-in settle what the click changed before the caller looks at the
  // result.
  instance.Idle();
}

} // namespace rel
