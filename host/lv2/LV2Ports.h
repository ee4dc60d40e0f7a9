// The port layout of a plug-in on the LV2 binding, as the plug-in describes it. The
// binding, a description generator and tests read the same description, so the ports
// cannot drift apart.
//
// Control ports come first, so that a port's index is the same in both types and a
// parameter's port index is its parameter index:
//   0..P-1     the P parameters (control inputs)
//   P          "enabled" (lv2:enabled: 0 is the host's bypass)
//   P+1        latency (control output, lv2:reportsLatency)
//   P+2..      the meters (control outputs), in the order described
//   then the audio ports: main inputs, the side chain, the outputs.
#pragma once

#include <cstdint>
#include <span>

namespace lv2ports {

// A control output that shows one of the plug-in's meter values.
struct MeterPort {
  const char* symbol;
  const char* name;
  double min, max;
  const char* unit; // a units: name ("db"), "" none
  int meterIndex;   // into the plug-in's meter values
  bool toggled;     // a 0/1 light
  const char* comment;
};

struct PortLayout {
  uint32_t params = 0;
  std::span<const MeterPort> meters;
  int meterValueCount = 0;
  // The parameter a host records while "write" automation is on, held touched as long as
  // the mode parameter has the write value; -1 where the plug-in has none.
  int automationTarget = -1;
  int automationMode = -1;
  int automationWriteValue = -1;

  constexpr uint32_t Enabled() const { return params; }
  constexpr uint32_t Latency() const { return params + 1; }
  constexpr uint32_t Meter(size_t i) const { return params + 2 + static_cast<uint32_t>(i); }
  constexpr uint32_t ControlPorts() const { return Meter(meters.size()); }
};

// Audio ports of a type with `channels` main channels (1 mono, 2 stereo).
struct AudioLayout {
  int channels;
  uint32_t controlPorts;
  constexpr uint32_t Input(int c) const { return controlPorts + static_cast<uint32_t>(c); }
  constexpr uint32_t SideChain() const { return controlPorts + static_cast<uint32_t>(channels); }
  constexpr uint32_t Output(int c) const { return SideChain() + 1 + static_cast<uint32_t>(c); }
  constexpr uint32_t PortCount() const { return Output(channels); }
};

} // namespace lv2ports
