// What a bundle's plug-in provides to the host binding: its identity, which the
// description declares before any plug-in object exists, and the function that builds one.
#pragma once

#include "common/Version.h"
#include "platform/aax/AAX.h"

namespace plug_identity {
inline constexpr const char* kEffectName = "Velomark"; // one host name per line
inline constexpr const char* kProductName = "";
inline constexpr const char* kMfrName = "Kelvarsoft"; // one maker name per line
inline constexpr const char* kChannelIO = "2-1 3-2";
inline constexpr int kVersion = kVelomarkVersion;
inline constexpr int kUniqueID = static_cast<int>(AAX_FourCC("VMRK"));
inline constexpr int kMfrID = static_cast<int>(AAX_FourCC("KLVF"));
inline constexpr int kLatency = 0;
inline constexpr int kSideChainChans = 1;
inline constexpr const char* kEffectID = "com.Kelvarsoft.aax.Velomark";
} // namespace plug_identity

// Defined by the plug-in class's code: a new plug-in object built with the identity above,
// on the binding of the format being built (host/PlugHost.h). Host main thread, called
// under the factory's process-wide lock; may throw (the creation procedure answers null
// then).
#if defined(VELOMARK_HOST_LV2) && VELOMARK_HOST_LV2
class IPlugLV2;
IPlugLV2* MakePlug();
#else
class IPlugAAX;
IPlugAAX* MakePlug();
#endif
