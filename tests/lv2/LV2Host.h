// A small LV2 host on liblilv for the tests: the build's velomark.lv2 bundle alone, a URID
// map, instances with every port connected to buffers of ours, and the state interface.
#pragma once

#include "plugin/lv2/VelomarkPorts.h"

#include <lilv/lilv.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2test {

// The world holding only the bundle under test, for the whole program.
LilvWorld* World();
const LilvPlugin* Plugin(bool stereo);

class UridMap {
public:
  UridMap();
  LV2_URID Map(const std::string& uri);
  LV2_URID_Map* Feature() { return &mMap; }

private:
  static LV2_URID MapCallback(LV2_URID_Map_Handle handle, const char* uri);
  std::map<std::string, LV2_URID> mIds;
  LV2_URID_Map mMap;
};

using Bytes = std::vector<uint8_t>;

class Instance {
public:
  static constexpr int kMaxFrames = 65536;

  // withMap false passes no features at all (as lv2apply does).
  Instance(bool stereo, double rate, bool withMap = true);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool Ok() const { return mInstance != nullptr; }
  int Channels() const { return mLayout.channels; }
  LilvInstance* Lilv() const { return mInstance; }

  float& Control(uint32_t port) { return mControls[port]; }
  void Set(const std::string& symbol, float value);
  float Latency() const { return mControls[velomark_lv2::kLatency]; }

  // Runs main (one vector per channel) and the side chain (empty: not connected) through
  // the plug-in in blocks of the given sizes (repeated until the input is used up).
  std::vector<std::vector<float>> Process(const std::vector<std::vector<float>>& main,
                                          const std::vector<float>& sideChain,
                                          const std::vector<int>& blocks);
  void Run(uint32_t frames); // with the buffers as they are connected now
  // One block on the caller's buffers (one per channel; sideChain null: not connected); the
  // instance's own buffers are connected again afterwards. Allocates nothing.
  void RunOn(const float* const* in, float* const* out, const float* sideChain,
             uint32_t frames) noexcept;
  // The connected buffers (kMaxFrames each): fill them, never replace them.
  std::vector<float>& InBuffer(int c) { return mIn[static_cast<size_t>(c)]; }
  std::vector<float>& SideChainBuffer() { return mSideChain; }
  void ConnectSideChain(bool connected);

  Bytes Save();
  bool Restore(const Bytes& bytes);

private:
  const LV2_State_Interface* State() const;

  lv2ports::AudioLayout mLayout;
  LilvInstance* mInstance = nullptr;
  UridMap mMap;
  std::vector<float> mControls;
  std::vector<std::vector<float>> mIn, mOut;
  std::vector<float> mSideChain;
};

// The port index of a control symbol, or -1.
int PortIndex(const std::string& symbol);

} // namespace lv2test
