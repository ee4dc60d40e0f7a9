// The host binding the plug-in class derives from. One set of engine sources serves every
// plug-in format: the AAX bundle builds them against IPlugAAX, the LV2 bundle (compiled
// with VELOMARK_HOST_LV2) against IPlugLV2. Both bindings take the same constructor
// arguments and reach the engine only through IPlugBase.
#pragma once

#if defined(VELOMARK_HOST_LV2) && VELOMARK_HOST_LV2
#include "host/lv2/IPlugLV2.h"
using IPlugHost = IPlugLV2;
#else
#include "host/IPlugAAX.h"
using IPlugHost = IPlugAAX;
#endif
