// Interfaces the host implements and hands to the plug-in.
#pragma once

#include "platform/aax/AAX.h"

// One per effect instance, from AAX_IEffectParameters::Initialize on.
class AAX_IController {
public:
  virtual ~AAX_IController() = default;

  // Any thread, the audio thread included; no allocation, no lock.
  virtual AAX_Result GetSampleRate(double* sampleRate) const = 0;
  virtual AAX_Result GetInputStemFormat(AAX_EStemFormat* format) const = 0;
  virtual AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const = 0;
  // Any thread, the audio thread included (latency is reported from the render callback);
  // one caller at a time. No allocation, no lock.
  virtual AAX_Result SetSignalLatency(int32_t samples) = 0;
  virtual AAX_Result GetSignalLatency(int32_t* samples) const = 0;

  // Parameter requests from the plug-in: host main thread. A set-value request does not
  // change the parameter at once; the host answers it later through
  // AAX_IEffectParameters::UpdateParameterNormalizedValue.
  virtual AAX_Result TouchParameter(AAX_CParamID identifier) = 0;
  virtual AAX_Result ReleaseParameter(AAX_CParamID identifier) = 0;
  virtual AAX_Result SetParameterNormalizedValue(AAX_CParamID identifier, double normalized) = 0;
};

// Read by the plug-in from the render callback (audio thread): no allocation, no lock.
// Positions in ticks have 960000 ticks per quarter note.
class AAX_ITransport {
public:
  virtual ~AAX_ITransport() = default;
  virtual AAX_Result GetCurrentNativeSampleLocation(int64_t* sampleLocation) const = 0;
  virtual AAX_Result GetCurrentTempo(double* beatsPerMinute) const = 0;
  virtual AAX_Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const = 0;
  virtual AAX_Result GetCurrentTickPosition(int64_t* tickPosition) const = 0;
  virtual AAX_Result IsTransportPlaying(bool* isPlaying) const = 0;
  virtual AAX_Result GetCurrentLoopPosition(bool* looping, int64_t* loopStartTick,
                                            int64_t* loopEndTick) const = 0;
};

enum AAX_EViewContainer_Type : int32_t {
  AAX_eViewContainer_Type_NULL = 0,
  AAX_eViewContainer_Type_NSView = 1,
  AAX_eViewContainer_Type_HWND = 2,
};

// The host's window for the editor. Host main thread only.
class AAX_IViewContainer {
public:
  virtual ~AAX_IViewContainer() = default;
  virtual int32_t GetType() = 0;
  // The native parent view, or null.
  virtual void* GetPtr() = 0;
  // The editor asks the host to resize the window.
  virtual AAX_Result SetViewSize(AAX_Point& size) = 0;
  // The editor offers a mouse-down on a parameter's control to the host first (modifiers:
  // AAX_EModifiers bits). AAX_SUCCESS: the host took the click and the editor does nothing.
  virtual AAX_Result HandleParameterMouseDown(AAX_CParamID identifier, uint32_t modifiers) = 0;
};
