// Velomark's LV2 face: its URIs and its port layout, built from the parameter and meter
// tables. The entry point, the description generator and the tests read it from here.
#pragma once

#include "host/lv2/LV2Ports.h"
#include "plugin/params/Parameters.h"

#include <array>
#include <cstdint>

namespace velomark_lv2 {

inline constexpr const char* kBaseURI = "http://kelvarsoft.com/plugins/velomark";
inline constexpr const char* kMonoURI = "http://kelvarsoft.com/plugins/velomark#mono";
inline constexpr const char* kStereoURI = "http://kelvarsoft.com/plugins/velomark#stereo";
inline constexpr const char* kUiURI = "http://kelvarsoft.com/plugins/velomark#ui";
inline constexpr const char* kStateKeyURI = "http://kelvarsoft.com/plugins/velomark#state";
inline constexpr const char* kStateTypeURI = "http://kelvarsoft.com/plugins/velomark#chunk";
inline constexpr const char* kBinary = "velomark_lv2.so";

// What plug-in browsers show of the project.
inline constexpr const char* kHomepage = "http://kelvarsoft.com/plugins/velomark";
inline constexpr const char* kMakerHomepage = "http://kelvarsoft.com/";
inline constexpr const char* kLicenseURI = "http://kelvarsoft.com/plugins/velomark/license";
inline constexpr const char* kComment =
    "Rides the level of a voice or an instrument towards a target, as an engineer's hand on "
    "the fader would, with gain limits, an idle gain for pauses and a side chain.";

inline constexpr uint32_t kParams = kNumParams;

inline constexpr auto kMeterPorts = [] {
  std::array<lv2ports::MeterPort, std::size(kMeterTable)> ports{};
  for (size_t i = 0; i < ports.size(); ++i) {
    const MeterRow& m = kMeterTable[i];
    ports[i] = {m.symbol, m.name, m.min, m.max, m.unit, m.value, m.toggled, m.comment};
  }
  return ports;
}();

inline constexpr lv2ports::PortLayout kLayout{
    kParams,
    kMeterPorts,
    kMeterValueCount,
    ParamWithRole(ParamRole::kAutomationTarget),
    ParamWithRole(ParamRole::kAutomationMode),
    kAutomationWriteMode,
};

inline constexpr uint32_t kEnabled = kLayout.Enabled();
inline constexpr uint32_t kLatency = kLayout.Latency();
inline constexpr uint32_t kControlPorts = kLayout.ControlPorts();

// The port of a meter by its symbol ("gain"), or kControlPorts.
constexpr uint32_t MeterPort(const char* symbol) {
  for (size_t i = 0; i < kMeterPorts.size(); ++i)
    if (std::string_view(kMeterPorts[i].symbol) == symbol)
      return kLayout.Meter(i);
  return kControlPorts;
}

constexpr lv2ports::AudioLayout Audio(int channels) {
  return {channels, kControlPorts};
}

} // namespace velomark_lv2
