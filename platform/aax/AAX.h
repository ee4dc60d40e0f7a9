// Basic types of our AAX SDK surface: result codes, identifiers, stem formats,
// notification codes, chunks, modifier flags.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

using AAX_Result = int32_t;
using AAX_CTypeID = uint32_t;
using AAX_CParamID = const char*;
using AAX_CFieldIndex = int32_t;
using AAX_CString = std::string;

constexpr AAX_Result AAX_SUCCESS = 0;
constexpr AAX_Result AAX_ERROR_INVALID_PARAMETER_ID = -20001;
constexpr AAX_Result AAX_ERROR_DUPLICATE_PARAMETER_ID = -20002;
constexpr AAX_Result AAX_ERROR_NULL_OBJECT = -20004;
constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_INDEX = -20006;
constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_ID = -20007;
constexpr AAX_Result AAX_ERROR_INVALID_ARGUMENT = -20010;
// Answer for anything not done, and what the entry points give when an exception escapes.
constexpr AAX_Result AAX_ERROR_UNIMPLEMENTED = static_cast<AAX_Result>(0x8000FFFFu);
constexpr AAX_Result AAX_ERROR_GENERIC = AAX_ERROR_UNIMPLEMENTED;
// Positive, not an error: "not now" (the bundle still has live objects).
constexpr AAX_Result AAX_RESULT_BUSY = 1;

// Four-character code, first character in the most significant byte.
constexpr AAX_CTypeID AAX_FourCC(const char (&code)[5]) {
  return (static_cast<AAX_CTypeID>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<AAX_CTypeID>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<AAX_CTypeID>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<AAX_CTypeID>(static_cast<unsigned char>(code[3]));
}

// Stem formats: a layout number in the high 16 bits, the channel count in the low 16 bits.
enum AAX_EStemFormat : uint32_t {
  AAX_eStemFormat_Mono = (0u << 16) | 1u,
  AAX_eStemFormat_Stereo = (1u << 16) | 2u,
  AAX_eStemFormat_LCR = (2u << 16) | 3u,
  AAX_eStemFormat_Quad = (3u << 16) | 4u,
  AAX_eStemFormat_5_0 = (4u << 16) | 5u,
  AAX_eStemFormat_5_1 = (5u << 16) | 6u,
  AAX_eStemFormat_6_1 = (6u << 16) | 7u,
  AAX_eStemFormat_7_1 = (7u << 16) | 8u,
  AAX_eStemFormat_None = (0xFFFFu << 16) | 0u,
};

constexpr int32_t AAX_STEM_FORMAT_CHANNEL_COUNT(uint32_t stemFormat) {
  return static_cast<int32_t>(stemFormat & 0xFFFFu);
}

// 1..8 channels give the format of that width; anything else gives the empty format.
constexpr AAX_EStemFormat AAX_StemFormatFromChannelCount(int32_t channels) {
  switch (channels) {
  case 1:
    return AAX_eStemFormat_Mono;
  case 2:
    return AAX_eStemFormat_Stereo;
  case 3:
    return AAX_eStemFormat_LCR;
  case 4:
    return AAX_eStemFormat_Quad;
  case 5:
    return AAX_eStemFormat_5_0;
  case 6:
    return AAX_eStemFormat_5_1;
  case 7:
    return AAX_eStemFormat_6_1;
  case 8:
    return AAX_eStemFormat_7_1;
  default:
    return AAX_eStemFormat_None;
  }
}

// Notification types the host sends through NotificationReceived.
constexpr AAX_CTypeID AAX_eNotificationEvent_EnteringOfflineMode = AAX_FourCC("AXof");
constexpr AAX_CTypeID AAX_eNotificationEvent_ExitingOfflineMode = AAX_FourCC("AXox");

// Modifier flags the view container receives with a parameter mouse-down.
enum AAX_EModifiers : uint32_t {
  AAX_eModifiers_None = 0,
  AAX_eModifiers_Shift = 1u << 0,
  AAX_eModifiers_Control = 1u << 1,
  AAX_eModifiers_Option = 1u << 2,
  AAX_eModifiers_Command = 1u << 3,
  AAX_eModifiers_SecondaryButton = 1u << 4,
};

// Plug-in categories (bit flags).
enum AAX_EPlugInCategory : uint32_t {
  AAX_ePlugInCategory_None = 0,
  AAX_ePlugInCategory_EQ = 1u << 0,
  AAX_ePlugInCategory_Dynamics = 1u << 1,
  AAX_ePlugInCategory_PitchShift = 1u << 2,
  AAX_ePlugInCategory_Reverb = 1u << 3,
  AAX_ePlugInCategory_Delay = 1u << 4,
};

enum AAX_EParameterType : int32_t {
  AAX_eParameterType_Discrete = 0,
  AAX_eParameterType_Continuous = 1,
};

// Who caused a parameter update.
enum AAX_EUpdateSource : int32_t {
  AAX_eUpdateSource_Unspecified = 0,
  AAX_eUpdateSource_Parameter = 1,
  AAX_eUpdateSource_Chunk = 2,
  AAX_eUpdateSource_Delay = 3,
};

struct AAX_Point {
  float vert = 0.0f;
  float horz = 0.0f;
};

// A state chunk. Whoever allocates fData sets fCapacity; a plug-in filling the chunk writes
// at most fCapacity bytes and stores the count in fSize (use AAX_StoreChunkData).
struct AAX_SPlugInChunk {
  AAX_CTypeID fChunkID = 0;
  int32_t fSize = 0;
  int32_t fCapacity = 0;
  char* fData = nullptr;
};

// Copies size bytes into the chunk; false (chunk untouched) when they do not fit.
inline bool AAX_StoreChunkData(AAX_SPlugInChunk* chunk, const void* data, int32_t size) {
  if (!chunk || size < 0 || size > chunk->fCapacity || (size > 0 && (!data || !chunk->fData))) {
    return false;
  }
  if (size > 0) {
    std::memcpy(chunk->fData, data, static_cast<size_t>(size));
  }
  chunk->fSize = size;
  return true;
}
