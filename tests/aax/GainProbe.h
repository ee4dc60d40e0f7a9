// Shared between the gain test plug-in and the tests: the native "view" the tests hand to the
// editor, and custom notifications that make the plug-in talk to its host.
#pragma once

#include "platform/aax/AAX.h"

struct FakeNativeView {
  int open = 0;
  bool contentsCreated = false;
  AAX_Result mouseDownAnswer = 0;
  double updatedValue = -1.0;
};

// data: one double. The plug-in touches "1", asks the host to set it, releases it.
constexpr AAX_CTypeID kGainNotifyGesture = AAX_FourCC("GSET");
// The plug-in asks the host to set "99", which it never published.
constexpr AAX_CTypeID kGainNotifyUnknownID = AAX_FourCC("GBAD");
constexpr AAX_CTypeID kGainChunkID = AAX_FourCC("GTST");
constexpr AAX_CTypeID kGainManufacturer = AAX_FourCC("TEST");
constexpr AAX_CTypeID kGainProduct = AAX_FourCC("GAIN");

// Exported by the plug-in for the tests' eyes only: a named value of an effect object.
using GainProbeProc = double (*)(void* effect, const char* what);
