/*
 * A small LV2 host for the tests, built on lilv: it loads one bundle into a world shared by the
 * process, creates the mono or stereo type from it and runs audio through it. Control values live
 * in an array the ports are connected to, so setting one is a plain write that the next run sees.
 * Process copies a signal block by block through the instance's own buffers, while RunOn connects
 * the caller's buffers for a single run; both reconnect the own buffers before they return. Save
 * and Restore exchange state with the plug-in through an in-memory store keyed by the instance's
 * URID map.
 */
#include "tests/lv2/LV2Host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace lv2test {

namespace {

// Every instance reads the user default preset and makes the product's folders: the test
// program (and the hosts it starts) get an empty application-support folder of their own.
struct FreshDataHome {
  FreshDataHome() {
    path = (std::filesystem::temp_directory_path() / "velomark-lv2-XXXXXX").string();
    // mkdtemp writes the chosen name over the XXXXXX in path itself, so path names the real folder
    // afterwards. The 1 replaces a value already in the environment, and programs started later
    // inherit it.
    if (mkdtemp(path.data()))
      setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~FreshDataHome() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};
// A namespace-scope object, so the variable is set during static initialisation, ahead of the
// tests, and the folder is removed at exit.
const FreshDataHome gDataHome;

} // namespace

// Loaded on the first call and then kept for the rest of the process, so plug-in pointers taken
// from it stay valid. Only this bundle is loaded; plug-ins installed on the system are not
// searched.
LilvWorld* World() {
  static LilvWorld* world = [] {
    LilvWorld* w = lilv_world_new();
    // The trailing slash is required: lilv expects a bundle URI to name a directory that way.
    LilvNode* bundle = lilv_new_file_uri(w, nullptr, VELOMARK_LV2_BUNDLE "/");
    lilv_world_load_bundle(w, bundle);
    lilv_node_free(bundle);
    return w;
  }();
  return world;
}

const LilvPlugin* Plugin(bool stereo) {
  LilvNode* uri = lilv_new_uri(World(), stereo ? velomark_lv2::kStereoURI : velomark_lv2::kMonoURI);
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), uri);
  lilv_node_free(uri);
  return plugin;
}

// Finds only the ports a test may set: the parameters, whose port number is their table index, and
// "enabled". Any other symbol gives -1, which Set turns into an exception.
int PortIndex(const std::string& symbol) {
  for (uint32_t i = 0; i < velomark_lv2::kParams; ++i)
    if (symbol == kParamTable[i].symbol)
      return static_cast<int>(i);
  if (symbol == "enabled")
    return velomark_lv2::kEnabled;
  return -1;
}

UridMap::UridMap() {
  // The handle points back at this object, so it must stay at the same address for as long as a
  // plug-in uses the map.
  mMap.handle = this;
  mMap.map = &MapCallback;
}

LV2_URID UridMap::Map(const std::string& uri) {
  // The first URI gets 1 and the second 2; LV2 reserves 0 for failure, so it is not given out. For
  // a known URI emplace changes nothing and the earlier number is returned.
  auto [it, added] = mIds.emplace(uri, static_cast<LV2_URID>(mIds.size() + 1));
  return it->second;
}

LV2_URID UridMap::MapCallback(LV2_URID_Map_Handle handle, const char* uri) {
  return static_cast<UridMap*>(handle)->Map(uri);
}

Instance::Instance(bool stereo, double rate, bool withMap)
    : mLayout(velomark_lv2::Audio(stereo ? 2 : 1)) {
  const LilvPlugin* plugin = Plugin(stereo);
  if (!plugin)
    return;
  LV2_Feature mapFeature{LV2_URID__map, mMap.Feature()};
  const LV2_Feature* withFeatures[] = {&mapFeature, nullptr};
  const LV2_Feature* none[] = {nullptr};
  // Without the map the feature list holds just its null terminator, which shows how the plug-in
  // behaves in a host that offers no features. On failure mInstance stays null and no buffers are
  // set up.
  mInstance = lilv_plugin_instantiate(plugin, rate, withMap ? withFeatures : none);
  if (!mInstance)
    return;

  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> defaults(ports, 0.0f);
  lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
  // Sized once before the addresses of its elements are handed to the plug-in; resizing it later
  // would leave the ports pointing at freed memory.
  mControls.assign(velomark_lv2::kControlPorts, 0.0f);
  for (uint32_t i = 0; i < velomark_lv2::kControlPorts; ++i) {
    // lilv reports NaN for a port without a default, and such a port starts at 0.
    mControls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
    lilv_instance_connect_port(mInstance, i, &mControls[i]);
  }
  mIn.assign(static_cast<size_t>(mLayout.channels), std::vector<float>(kMaxFrames));
  mOut.assign(static_cast<size_t>(mLayout.channels), std::vector<float>(kMaxFrames));
  mSideChain.assign(kMaxFrames, 0.0f);
  for (int c = 0; c < mLayout.channels; ++c) {
    lilv_instance_connect_port(mInstance, mLayout.Input(c), mIn[static_cast<size_t>(c)].data());
    lilv_instance_connect_port(mInstance, mLayout.Output(c), mOut[static_cast<size_t>(c)].data());
  }
  lilv_instance_connect_port(mInstance, mLayout.SideChain(), mSideChain.data());
  lilv_instance_activate(mInstance);
}

Instance::~Instance() {
  if (mInstance) {
    lilv_instance_deactivate(mInstance);
    lilv_instance_free(mInstance);
  }
}

void Instance::Set(const std::string& symbol, float value) {
  const int port = PortIndex(symbol);
  if (port < 0)
    throw std::invalid_argument("no port " + symbol);
  mControls[static_cast<size_t>(port)] = value;
}

// A null pointer is how LV2 marks an optional port as unconnected. The choice lasts until Process
// or RunOn is called, since both end with the side-chain buffer connected.
void Instance::ConnectSideChain(bool connected) {
  lilv_instance_connect_port(mInstance, mLayout.SideChain(),
                             connected ? mSideChain.data() : nullptr);
}

void Instance::Run(uint32_t frames) {
  lilv_instance_run(mInstance, frames);
}

// Lets the plug-in work directly on the caller's memory, with one pointer per channel in both in
// and out. A null sideChain runs with that port unconnected. The ports are set back afterwards so
// that none still points at memory the caller may free.
void Instance::RunOn(const float* const* in, float* const* out, const float* sideChain,
                     uint32_t frames) noexcept {
  for (int c = 0; c < mLayout.channels; ++c) {
    lilv_instance_connect_port(mInstance, mLayout.Input(c), const_cast<float*>(in[c]));
    lilv_instance_connect_port(mInstance, mLayout.Output(c), out[c]);
  }
  lilv_instance_connect_port(mInstance, mLayout.SideChain(), const_cast<float*>(sideChain));
  Run(frames);
  for (int c = 0; c < mLayout.channels; ++c) {
    lilv_instance_connect_port(mInstance, mLayout.Input(c), mIn[static_cast<size_t>(c)].data());
    lilv_instance_connect_port(mInstance, mLayout.Output(c), mOut[static_cast<size_t>(c)].data());
  }
  lilv_instance_connect_port(mInstance, mLayout.SideChain(), mSideChain.data());
}

// The block sizes are used in turn and start over when they run out: 1000 frames with {256, 100}
// run as 256, 100, 256, 100, 256 and a last 32. For a non-empty signal, blocks needs a positive
// size, none above kMaxFrames, and a side chain that is given must be at least as long as main.
std::vector<std::vector<float>> Instance::Process(const std::vector<std::vector<float>>& main,
                                                  const std::vector<float>& sideChain,
                                                  const std::vector<int>& blocks) {
  const size_t total = main.empty() ? 0 : main[0].size();
  std::vector<std::vector<float>> out(static_cast<size_t>(mLayout.channels),
                                      std::vector<float>(total));
  lilv_instance_connect_port(mInstance, mLayout.SideChain(),
                             sideChain.empty() ? nullptr : mSideChain.data());
  size_t pos = 0;
  for (size_t b = 0; pos < total; ++b) {
    const size_t n = std::min<size_t>(total - pos, static_cast<size_t>(blocks[b % blocks.size()]));
    // If main has fewer channels than the plug-in, its last one is repeated: one channel into the
    // stereo type feeds both inputs.
    for (int c = 0; c < mLayout.channels; ++c)
      std::copy_n(main[std::min<size_t>(static_cast<size_t>(c), main.size() - 1)].begin() +
                      static_cast<long>(pos),
                  n, mIn[static_cast<size_t>(c)].begin());
    if (!sideChain.empty())
      std::copy_n(sideChain.begin() + static_cast<long>(pos), n, mSideChain.begin());
    Run(static_cast<uint32_t>(n));
    for (int c = 0; c < mLayout.channels; ++c)
      std::copy_n(mOut[static_cast<size_t>(c)].begin(), n,
                  out[static_cast<size_t>(c)].begin() + static_cast<long>(pos));
    pos += n;
  }
  lilv_instance_connect_port(mInstance, mLayout.SideChain(), mSideChain.data());
  return out;
}

const LV2_State_Interface* Instance::State() const {
  return static_cast<const LV2_State_Interface*>(
      lilv_instance_get_extension_data(mInstance, LV2_STATE__interface));
}

namespace {

struct Store {
  UridMap* map;
  std::map<LV2_URID, std::pair<Bytes, LV2_URID>> values;
};

// Copies the bytes, as the plug-in's pointer need only be valid during this call. Storing a key
// again replaces its value.
LV2_State_Status StoreValue(LV2_State_Handle handle, uint32_t key, const void* value, size_t size,
                            uint32_t type, uint32_t) {
  auto* store = static_cast<Store*>(handle);
  const auto* bytes = static_cast<const uint8_t*>(value);
  store->values[key] = {Bytes(bytes, bytes + size), type};
  return LV2_STATE_SUCCESS;
}

// The returned pointer leads into the store, which outlives the restore call it serves. An unknown
// key gives null, LV2's sign for no value.
const void* RetrieveValue(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type,
                          uint32_t* flags) {
  auto* store = static_cast<Store*>(handle);
  auto it = store->values.find(key);
  if (it == store->values.end())
    return nullptr;
  *size = it->second.first.size();
  *type = it->second.second;
  *flags = LV2_STATE_IS_POD;
  return it->second.first.data();
}

} // namespace

// Returns the bytes stored under the state key, or none if the plug-in has no state interface,
// reports an error or did not store that key. The key goes through the instance's own map, because
// a URID has meaning only within the map that issued it.
Bytes Instance::Save() {
  Store store{&mMap, {}};
  const LV2_State_Interface* state = State();
  if (!state || state->save(lilv_instance_get_handle(mInstance), StoreValue, &store, 0, nullptr) !=
                    LV2_STATE_SUCCESS)
    return {};
  auto it = store.values.find(mMap.Map(velomark_lv2::kStateKeyURI));
  return it == store.values.end() ? Bytes{} : it->second.first;
}

// Offers the bytes under the same key and with the type the plug-in expects, unchecked, so a test
// can pass damaged data and see it refused. False also means that there is no state interface.
bool Instance::Restore(const Bytes& bytes) {
  Store store{&mMap, {}};
  store.values[mMap.Map(velomark_lv2::kStateKeyURI)] = {bytes,
                                                        mMap.Map(velomark_lv2::kStateTypeURI)};
  const LV2_State_Interface* state = State();
  return state && state->restore(lilv_instance_get_handle(mInstance), RetrieveValue, &store, 0,
                                 nullptr) == LV2_STATE_SUCCESS;
}

} // namespace lv2test
