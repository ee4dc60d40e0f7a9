// The render context the host passes to the native render callback, one per instance.
// Its fields sit in a fixed order; descriptions address them by index.
#pragma once

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_HostInterfaces.h"

enum AAX_EContextField : AAX_CFieldIndex {
  AAX_eField_GlobalMIDI = 0,
  AAX_eField_InputMIDI = 1,
  AAX_eField_Transport = 2,
  AAX_eField_AudioInputs = 3,
  AAX_eField_AudioOutputs = 4,
  AAX_eField_SideChainIndex = 5,
  AAX_eField_BufferLength = 6,
  AAX_eField_Meters = 7,
  AAX_eField_PrivateData = 8,
  AAX_eField_Count = 9,
};

struct AAX_SRenderContext {
  void* mGlobalMIDI = nullptr;          // 0: declared empty by our plug-ins
  void* mInputMIDI = nullptr;           // 1: declared empty by our plug-ins
  AAX_ITransport* mTransport = nullptr; // 2
  // 3: the main inputs, then, when a side chain is connected, the side-chain buffer.
  // Inputs are read only.
  float* const* mInputs = nullptr;
  float* const* mOutputs = nullptr; // 4
  // 5: non-zero when a side chain is connected: the index of its buffer in mInputs.
  int32_t* mSideChainIndex = nullptr;
  int32_t* mNumSamples = nullptr;  // 6: frames in this block, 0 included
  float* const* mMeters = nullptr; // 7: unused
  // 8: a host-owned block of the declared size, filled by the plug-in's ResetFieldData
  // (our plug-ins keep the pointer to the effect object there).
  void* mPrivateData = nullptr;
};

// Audio thread. The host passes an array of context pointers, one per instance of a batch,
// and the end of that array.
using AAX_CProcessProc = void (*)(AAX_SRenderContext* const instancesBegin[],
                                  const void* instancesEnd);
