// The binding between IPlugBase and the AAX host: publishes the parameters, renders the
// host's blocks through the channel plumbing, carries parameter traffic both ways, stores
// and restores the state chunk, reports latency and answers transport queries.
//
// Threads: the host's audio thread calls RenderAudio (the plug-in mutex is held for the
// whole block); everything else the host calls runs on the host's main thread, which is
// also the editor's thread.
#pragma once

#include "common/WDL_PtrList.h"
#include "common/WDL_String.h"
#include "framework/IPlugBase.h"
#include "host/ParamEchoes.h"
#include "platform/aax/AAX.h"
#include "platform/aax/AAX_CEffectParameters.h"
#include "platform/aax/AAX_CParameter.h"
#include "platform/aax/AAX_Context.h"
#include "platform/aax/AAX_HostInterfaces.h"

#include <atomic>

// The SDK's effect-parameters base, under the name the binding knows it by.
using AAX_CIPlugParameters = AAX_CEffectParameters;

class IPlugAAX : public IPlugBase, public AAX_CIPlugParameters {
public:
  // IPlugBase's arguments (the API code is always AAX's) plus the side-chain channel
  // count. Marks every channel connected, creates the bypass delay line, sizes the scratch
  // buffers for 1024 frames and identifies the host. Construction only (the factory).
  IPlugAAX(int nParams, const char* channelIOStr, int nPresets, const char* effectName,
           const char* productName, const char* mfrName, int vendorVersion, int uniqueID, int mfrID,
           int latency, bool doesMidi, bool flagB, bool flagC, int sideChainChans);
  ~IPlugAAX() override;

  // ----- the binding's own virtual operations, in slot order -------------------------

  // Host main thread: a parameter value from the host. -20001 for an identifier that was
  // never published; otherwise the parameter, the editor and OnParamChange follow (under
  // the plug-in mutex) and the packet dispatcher's result is returned. The host's late
  // answer to an older report of the plug-in's changes nothing (see ParamEchoes).
  virtual AAX_Result UpdateParameterNormalizedValue(AAX_CParamID identifier, double value,
                                                    AAX_EUpdateSource source) override;
  // Host main thread, once after Initialize: publishes "Master Bypass" and "1".."N", reads
  // the sample rate, then Reset; the host then holds this object's latency.
  virtual AAX_Result EffectInit() override;
  // Audio thread: one block. Takes the plug-in mutex; allocates only when the host
  // delivers a block larger than any before (the scratch buffers grow, then Reset).
  virtual void RenderAudio(AAX_SRenderContext* context) noexcept;
  // Host main thread. Index 0 is the one chunk, identified by the plug-in code.
  virtual AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* chunkID) override;
  virtual AAX_Result GetChunkSize(AAX_CTypeID chunkID, uint32_t* size) override;
  virtual AAX_Result GetChunk(AAX_CTypeID chunkID, AAX_SPlugInChunk* chunk) override;
  virtual AAX_Result SetChunk(AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override;
  virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* isEqual) override;

  // ----- SDK side ------------------------------------------------------------------

  // Host main thread: AXof / AXox switch the offline flag and Reset; every notification
  // then goes on to the SDK base.
  AAX_Result NotificationReceived(AAX_CTypeID type, const void* data, uint32_t size) override;
  // Host main thread, before the first render: the private-data field gets this object.
  AAX_Result ResetFieldData(AAX_CFieldIndex index, void* data, uint32_t size) override;

  // ----- IPlugBase's host operations -----------------------------------------------

  // GUI thread: touch and release around a control gesture.
  void HostParamEditBegin(int idx) override;
  // GUI or host main thread: a new position for the host, without touch or release;
  // remembered until the host answers it.
  void HostParamValue(int idx, double normalized) override;
  void HostParamEditEnd(int idx) override;
  void HostPresetChanged() override {}
  // Any thread: the host announced offline rendering.
  bool GetHostStateFlag() override { return mOfflineRender.load(std::memory_order_relaxed); }
  // Audio thread: from the transport of the latest render call. Before the first one:
  // position 0, 120 BPM, 4/4, stopped, no loop.
  int GetSamplePos() override;
  double GetTempo() override;
  void GetTimeSig(int* numerator, int* denominator) override;
  void GetTime(ITimeInfo* info) override;
  // Host main thread: asks the host's window for the size, then OnWindowResize. False
  // without an editor.
  bool ResizeEditorFromHost(int width, int height, bool flag) override;
  // Host main or audio thread: the base's delay line, then the host is told.
  void SetLatency(int n) override;
  // No MIDI is ever sent.
  bool SendMidiMsg(IMidiMsg*) override { return false; }
  // Host main or GUI thread: counts one plug-in change.
  void NotifyStateChanged() override { IncrementChangeCount(); }

  // ----- for the description and the GUI object -----------------------------------

  // The host identifier of parameter idx ("1" for 0), or null outside the published list.
  const char* ParamID(int idx) const;
  // Whether the host has connected to the plug-in (after Initialize): before that, a
  // latency change waits for the first block.
  bool HostConnected() const { return Controller() != nullptr; }
  // Whether the side chain was connected in the latest render call.
  bool SideChainConnected() const { return mSideChainConnected; }
  // The SDK's master-bypass parameter, null before EffectInit.
  AAX_CParameter<bool>* BypassParameter() const { return mBypassParameter; }

protected:
  AAX_CParameter<bool>* mBypassParameter = nullptr; // owned by the parameter manager
  // Set by the audio thread, read by the transport queries.
  std::atomic<AAX_ITransport*> mTransport{nullptr};
  WDL_PtrList<WDL_String> mParamIDs; // owned; "1".."N"
  bool mSideChainConnected = false;  // audio thread only
  int mSideChainChans = 0;
  int mHostParamCount = 0;
  std::atomic<bool> mOfflineRender{false};
  ParamEchoes mEchoes;

private:
  void PublishParameter(int idx);
};

// The taper of a continuous parameter: the host sees the parameter's own curve (shape
// exponent or custom points). Any thread; holds the IParam, which outlives it.
class AAX_CIPlugTaperDelegate : public AAX_ITaperDelegate<double> {
public:
  explicit AAX_CIPlugTaperDelegate(const IParam* param) : mParam(param) {}

  AAX_CIPlugTaperDelegate* Clone() const override { return new AAX_CIPlugTaperDelegate(*this); }
  double GetMinimumValue() const override { return mParam->mMin; }
  double GetMaximumValue() const override { return mParam->mMax; }
  // mMin below the range (and for NaN), mMax above it.
  double ConstrainRealValue(double value) const override;
  double NormalizedToReal(double normalized) const override;
  double RealToNormalized(double real) const override;

private:
  const IParam* mParam;
};
