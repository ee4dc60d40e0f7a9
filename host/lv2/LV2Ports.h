// The LV2 face of the plug-in: URIs and the port layout. The binding, the description
// generator and the tests all read it from here, so the ports cannot drift apart.
//
// Control ports come first, so that a port's index is the same in both types and a
// parameter's port index is its parameter index:
//   0..20  the 21 parameters (control inputs)
//   21     "enabled" (lv2:enabled: 0 is the host's bypass)
//   22     latency (control output, lv2:reportsLatency)
//   23..27 applied gain, input level, output level, idle, clip (control outputs)
//   then the audio ports: main inputs, the side chain, the outputs.
#pragma once

#include <cstdint>

namespace lv2ports {

inline constexpr const char* kBaseURI = "http://kelvarsoft.com/plugins/velomark";
inline constexpr const char* kMonoURI = "http://kelvarsoft.com/plugins/velomark#mono";
inline constexpr const char* kStereoURI = "http://kelvarsoft.com/plugins/velomark#stereo";
inline constexpr const char* kUiURI = "http://kelvarsoft.com/plugins/velomark#ui";
inline constexpr const char* kStateKeyURI = "http://kelvarsoft.com/plugins/velomark#state";
inline constexpr const char* kStateTypeURI = "http://kelvarsoft.com/plugins/velomark#chunk";
inline constexpr const char* kBinary = "velomark_lv2.so";

inline constexpr uint32_t kParams = 21;

// Port symbols of the parameters, by parameter index.
inline constexpr const char* kParamSymbols[kParams] = {
    "out_gain",       "power",        "link_attack_release", "attack",
    "release",        "auto_release", "target_level",        "output_gain",
    "vu_meter_mode",  "noise_level",  "link_min_max",        "min_gain",
    "max_gain",       "idle_gain",    "pre_delay",           "pre_filter_mode",
    "low_cut",        "high_cut",     "filter_focus",        "gain_automation_mode",
    "side_chain_mode"};

// "Out:Gain" and "Gain Automation Mode" by parameter index, and the mode value "Write".
inline constexpr int kOutGainParam = 0;
inline constexpr int kGainAutomationModeParam = 19;
inline constexpr int kWriteMode = 1;

enum ControlPort : uint32_t {
  kEnabled = kParams,
  kLatency,
  kGain,
  kInputLevel,
  kOutputLevel,
  kIdle,
  kClip,
  kControlPorts
};

// The control outputs that show a meter value: port, symbol, name, range, unit ("" none),
// index into the rider's meter values, and whether it is a 0/1 light.
struct MeterPort {
  uint32_t port;
  const char* symbol;
  const char* name;
  double min, max;
  const char* unit;
  int meterIndex;
};
inline constexpr MeterPort kMeterPorts[] = {
    {kGain, "gain", "Applied Gain", -24.0, 24.0, "db", 4},
    {kInputLevel, "input_level", "Input Level", -96.0, 12.0, "db", 0},
    {kOutputLevel, "output_level", "Output Level", -96.0, 12.0, "db", 2},
    {kIdle, "idle", "Idle", 0.0, 1.0, "", 5},
    {kClip, "clip", "Clip", 0.0, 1.0, "", 6},
};
inline constexpr int kMeterValueCount = 7; // the rider's meter values

// Audio ports of a type with `channels` main channels (1 mono, 2 stereo).
struct AudioLayout {
  int channels;
  constexpr uint32_t Input(int c) const { return kControlPorts + static_cast<uint32_t>(c); }
  constexpr uint32_t SideChain() const { return kControlPorts + static_cast<uint32_t>(channels); }
  constexpr uint32_t Output(int c) const { return SideChain() + 1 + static_cast<uint32_t>(c); }
  constexpr uint32_t PortCount() const { return Output(channels); }
};

} // namespace lv2ports
