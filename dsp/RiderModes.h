#pragma once

// The rider's modes by name. The parameters hold them as integers; these turn an integer into
// the behaviour it stands for, so that values outside a parameter's range behave as the
// nearest meaningful mode instead of being tested for bare numbers all over the rider.

namespace rider {

enum class PreFilterMode : int {
  kOff = 0,
  kLowCut = 1,
  kHighCut = 2,
  kLowCutHighCut = 3,
  kSpeech = 4,
  kVocal = 5,
  kBass = 6,
};

// "Unused" (7 to 9) and anything out of range filter nothing, like "Off".
constexpr PreFilterMode PreFilterModeFromIndex(int index) noexcept {
  return index >= 1 && index <= 6 ? static_cast<PreFilterMode>(index) : PreFilterMode::kOff;
}

// The biquad pairs a pre-filter mode runs, high-pass first.
struct PreFilterStages {
  bool highPass = false;
  bool lowPass = false;
  constexpr bool Any() const noexcept { return highPass || lowPass; }
};

constexpr PreFilterStages StagesOf(PreFilterMode mode) noexcept {
  switch (mode) {
  case PreFilterMode::kLowCut:
    return {true, false};
  case PreFilterMode::kHighCut:
    return {false, true};
  case PreFilterMode::kLowCutHighCut:
  case PreFilterMode::kSpeech:
  case PreFilterMode::kVocal:
  case PreFilterMode::kBass:
    return {true, true};
  case PreFilterMode::kOff:
    break;
  }
  return {};
}

enum class GainAutomationMode : int {
  kOff = 0,
  kWrite = 1, // the applied gain is reported for recording
  kRead = 2,  // the gain comes from the automated "Out:Gain"
};

// Every value above "Write" reads.
constexpr GainAutomationMode GainAutomationModeFromIndex(int index) noexcept {
  return index > 1 ? GainAutomationMode::kRead
                   : (index == 1 ? GainAutomationMode::kWrite : GainAutomationMode::kOff);
}

enum class SideChainMode : int {
  kOff = 0,    // detect on the main input
  kFollow = 1, // the main input follows the side chain's level
  kFix = 2,    // the side chain's level drives the ride towards the target
};

constexpr SideChainMode SideChainModeFromIndex(int index) noexcept {
  return index == 1 || index == 2 ? static_cast<SideChainMode>(index) : SideChainMode::kOff;
}

// Detection runs on the side chain in both side-chain modes.
constexpr bool DetectsOnSideChain(SideChainMode mode) noexcept {
  return mode != SideChainMode::kOff;
}

} // namespace rider
