// A small AAX host: loads a bundle, reads what it declares, creates and drives instances and
// their editors the way a host does, and records what the plug-in sends back.
//
// Threads: everything runs on one "main" thread by default. Instance::Render may run on an
// "audio" thread at the same time as the main-thread calls SetParameter, Idle, the chunk
// calls, Notify and the editor's calls (the plug-in serializes them with its own mutex; the
// recorded lists here are safe to read meanwhile). Creating and destroying instances and
// editors, Initialize and SetSampleRate must not overlap a render.
#pragma once

#include "platform/aax/AAX.h"
#include "platform/aax/AAX_CEffectGUI.h"
#include "platform/aax/AAX_CEffectParameters.h"
#include "platform/aax/AAX_Context.h"
#include "platform/aax/AAX_Description.h"
#include "platform/aax/AAX_Exports.h"
#include "platform/aax/AAX_HostInterfaces.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace aaxhost {

// ---- What a bundle declares --------------------------------------------------------------

enum class FieldKind {
  Empty,
  MIDINode,
  AudioIn,
  AudioOut,
  SideChainIn,
  BufferLength,
  Meters,
  PrivateData
};

struct FieldDeclaration {
  AAX_CFieldIndex index = 0;
  FieldKind kind = FieldKind::Empty;
  AAX_EMIDINodeType midiNodeType = AAX_eMIDINodeType_LocalInput; // MIDINode only
  std::string name;                                              // MIDINode only
  uint32_t channelMask = 0;                                      // MIDINode only
  uint32_t meterCount = 0;                                       // Meters only
  int32_t privateDataSize = 0;                                   // PrivateData only
};

// One plug-in type: one native render callback with its properties and its component's fields.
struct TypeDescription {
  AAX_EStemFormat inputStemFormat = AAX_eStemFormat_None;
  AAX_EStemFormat outputStemFormat = AAX_eStemFormat_None;
  AAX_CTypeID nativeID = 0;
  AAX_CTypeID audioSuiteID = 0;
  AAX_CTypeID manufacturerID = 0;
  AAX_CTypeID productID = 0;
  bool sideChain = false;
  bool canBypass = false;
  int32_t latency = 0;
  std::vector<FieldDeclaration> fields; // in the order declared
  AAX_CProcessProc renderCallback = nullptr;

  int32_t InputChannels() const { return AAX_STEM_FORMAT_CHANNEL_COUNT(inputStemFormat); }
  int32_t OutputChannels() const { return AAX_STEM_FORMAT_CHANNEL_COUNT(outputStemFormat); }
  // Null when the field is not declared.
  const FieldDeclaration* Field(AAX_CFieldIndex index) const;
};

struct EffectDescription {
  std::string effectID;
  std::vector<std::string> names;
  uint32_t categories = 0; // AAX_EPlugInCategory bits
  std::vector<TypeDescription> types;
  AAX_CreateEffectParametersProc createEffectParameters = nullptr; // procedure 0
  AAX_CreateEffectGUIProc createGUI = nullptr;                     // procedure 1
};

struct PluginDescription {
  std::string manufacturerName; // the last one set
  std::vector<std::string> packageNames;
  uint32_t packageVersion = 0;
  std::vector<EffectDescription> effects;
};

// ---- What the host hands to an instance --------------------------------------------------

struct ParameterEvent {
  enum class Kind { Touch, SetValue, Release };
  Kind kind = Kind::Touch;
  std::string id;
  double value = 0.0; // SetValue only
};

// A set-value request echoed back by Idle that the plug-in did not accept.
struct EchoFailure {
  std::string id;
  double value = 0.0;
  AAX_Result result = AAX_SUCCESS;
};

class Controller final : public AAX_IController {
public:
  static constexpr int32_t kLatencyLogCapacity = 4096;

  Controller(double sampleRate, AAX_EStemFormat input, AAX_EStemFormat output);

  // AAX_IController. Sample rate, stem formats and latency: any thread, lock-free.
  AAX_Result GetSampleRate(double* sampleRate) const override;
  AAX_Result GetInputStemFormat(AAX_EStemFormat* format) const override;
  AAX_Result GetOutputStemFormat(AAX_EStemFormat* format) const override;
  AAX_Result SetSignalLatency(int32_t samples) override;
  AAX_Result GetSignalLatency(int32_t* samples) const override;
  // Recorded in order; a set-value request is also queued for Instance::Idle when echo is on.
  AAX_Result TouchParameter(AAX_CParamID identifier) override;
  AAX_Result ReleaseParameter(AAX_CParamID identifier) override;
  AAX_Result SetParameterNormalizedValue(AAX_CParamID identifier, double normalized) override;

  // Host side, any thread.
  void SetHostSampleRate(double sampleRate);
  void SetEcho(bool echo);
  bool Echo() const;
  std::vector<ParameterEvent> ParameterTraffic() const;
  void ClearParameterTraffic();
  // Every SetSignalLatency value in order (the first kLatencyLogCapacity of them).
  std::vector<int32_t> LatencyChanges() const;
  int32_t DroppedLatencyChanges() const { return mLatencyDropped.load(); }
  std::vector<EchoFailure> EchoFailures() const;

  // Used by Instance (main thread).
  struct PendingValue {
    std::string id;
    double value;
  };
  std::vector<PendingValue> TakePendingValues();
  void RecordEchoFailure(EchoFailure failure);

private:
  std::atomic<double> mSampleRate;
  std::atomic<uint32_t> mInputStemFormat;
  std::atomic<uint32_t> mOutputStemFormat;
  std::atomic<int32_t> mLatency{0};
  // Written by one thread at a time (the plug-in reports under its mutex), read by any.
  std::array<std::atomic<int32_t>, kLatencyLogCapacity> mLatencyLog{};
  std::atomic<int32_t> mLatencyCount{0};
  std::atomic<int32_t> mLatencyDropped{0};

  mutable std::mutex mMutex;
  bool mEcho = true;
  std::vector<ParameterEvent> mTraffic;
  std::vector<PendingValue> mPending;
  std::vector<EchoFailure> mEchoFailures;
};

struct TransportState {
  int64_t sampleLocation = 0;
  double tempo = 120.0;
  int32_t meterNumerator = 4;
  int32_t meterDenominator = 4;
  int64_t tickPosition = 0; // 960000 ticks per quarter note
  bool playing = false;
  bool looping = false;
  int64_t loopStartTick = 0;
  int64_t loopEndTick = 0;
};

// Each field is atomic; set the state between blocks for a view that is consistent as a whole.
// While playing, every rendered block moves the sample location and the tick position on.
class Transport final : public AAX_ITransport {
public:
  void Set(const TransportState& state);
  TransportState Get() const;
  // Audio thread, from Instance::Render.
  void Advance(int32_t frames, double sampleRate) noexcept;

  AAX_Result GetCurrentNativeSampleLocation(int64_t* sampleLocation) const override;
  AAX_Result GetCurrentTempo(double* beatsPerMinute) const override;
  AAX_Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const override;
  AAX_Result GetCurrentTickPosition(int64_t* tickPosition) const override;
  AAX_Result IsTransportPlaying(bool* isPlaying) const override;
  AAX_Result GetCurrentLoopPosition(bool* looping, int64_t* loopStartTick,
                                    int64_t* loopEndTick) const override;

private:
  std::atomic<int64_t> mSampleLocation{0};
  std::atomic<double> mTempo{120.0};
  std::atomic<int32_t> mNumerator{4};
  std::atomic<int32_t> mDenominator{4};
  std::atomic<int64_t> mTickPosition{0};
  std::atomic<bool> mPlaying{false};
  std::atomic<bool> mLooping{false};
  std::atomic<int64_t> mLoopStart{0};
  std::atomic<int64_t> mLoopEnd{0};
};

// The host's window for an editor. Main thread only.
class ViewContainer final : public AAX_IViewContainer {
public:
  struct MouseDown {
    std::string id;
    uint32_t modifiers = 0;
  };

  int32_t GetType() override { return mType; }
  void* GetPtr() override { return mNativeView; }
  AAX_Result SetViewSize(AAX_Point& size) override;
  // Recorded; answers SetMouseDownAnswer's result (default: not handled).
  AAX_Result HandleParameterMouseDown(AAX_CParamID identifier, uint32_t modifiers) override;

  void SetNativeView(void* nativeView, int32_t type);
  // AAX_SUCCESS means the host takes parameter clicks.
  void SetMouseDownAnswer(AAX_Result answer) { mMouseDownAnswer = answer; }
  const std::vector<MouseDown>& MouseDowns() const { return mMouseDowns; }
  const std::vector<AAX_Point>& ViewSizeRequests() const { return mViewSizes; }

private:
  void* mNativeView = nullptr;
  int32_t mType = AAX_eViewContainer_Type_NULL;
  AAX_Result mMouseDownAnswer = AAX_ERROR_UNIMPLEMENTED;
  std::vector<MouseDown> mMouseDowns;
  std::vector<AAX_Point> mViewSizes;
};

// ---- Bundle, instance, editor ------------------------------------------------------------

class Bundle;
class Instance;

// A GUI object (procedure 1) connected to its instance's effect. Main thread only.
class Editor {
public:
  ~Editor(); // closes the view, uninitializes and deletes the GUI object
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  // Opens the view in nativeView (may be null) through the view container.
  AAX_Result Open(void* nativeView, int32_t viewType = AAX_eViewContainer_Type_NSView);
  AAX_Result Close();
  bool IsOpen() const { return mOpen; }
  AAX_Result GetViewSize(AAX_Point* size);
  AAX_Result ParameterUpdated(AAX_CParamID identifier);
  ViewContainer& Container() { return mContainer; }
  AAX_IEffectGUI* GUI() const { return mGUI; }

private:
  friend class Instance;
  explicit Editor(AAX_IEffectGUI* gui) : mGUI(gui) {}

  AAX_IEffectGUI* mGUI;
  ViewContainer mContainer;
  bool mOpen = false;
};

struct InstanceOptions {
  size_t effectIndex = 0;
  size_t typeIndex = 0;
  double sampleRate = 44100.0;
  // Answer the plug-in's set-value requests through UpdateParameterNormalizedValue at Idle.
  bool echoParameterChanges = true;
  // Call Initialize (and so EffectInit) at creation; otherwise call Instance::Initialize.
  bool initialize = true;
};

class Instance {
public:
  ~Instance(); // destroys the editor, uninitializes and deletes the effect
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // ---- Set-up (main thread, no render running) ----
  // Connects the effect to the controller (EffectInit runs); once only.
  AAX_Result Initialize();
  bool Initialized() const { return mInitialized; }
  // Before Initialize the rate is simply what EffectInit will read. Afterwards the host
  // builds a fresh effect object at the new rate and hands it the old one's chunks and
  // parameter values, as a host does when a session's rate changes; the editor must be
  // destroyed first. False with a message when the rate is not positive or the new object
  // cannot be made (the old one then stays).
  bool SetSampleRate(double sampleRate, std::string* error);

  AAX_IEffectParameters* Effect() const { return mEffect; }
  const TypeDescription& Type() const { return mType; }
  Controller& GetController() { return *mController; }
  const Controller& GetController() const { return *mController; }
  Transport& GetTransport() { return mTransport; }

  // ---- Audio thread ----
  // One block through the render callback. inputs and outputs hold the type's main input and
  // output channel counts of buffers of `frames` floats (they may be null when frames is 0);
  // a non-null sideChain connects the side chain for this block (when the type declares one).
  // Allocates nothing and takes no lock of the host's.
  void Render(const float* const* inputs, float* const* outputs, int32_t frames,
              const float* sideChain = nullptr) noexcept;

  // ---- Main thread ----
  AAX_Result SetParameter(AAX_CParamID identifier, double normalized,
                          AAX_EUpdateSource source = AAX_eUpdateSource_Parameter);
  AAX_Result GetParameter(AAX_CParamID identifier, double* normalized) const;
  std::vector<std::string> ParameterIDs() const;
  // Echoes the queued set-value requests back to the plug-in in order; rejections go to
  // Controller::EchoFailures. Requests the plug-in makes meanwhile wait for the next Idle.
  // Returns how many were delivered.
  int32_t Idle();
  std::vector<AAX_CTypeID> ChunkIDs();
  AAX_Result GetChunk(AAX_CTypeID chunkID, std::vector<char>* data);
  AAX_Result SetChunk(AAX_CTypeID chunkID, const void* data, size_t size);
  AAX_Result CompareActiveChunk(AAX_CTypeID chunkID, const void* data, size_t size, bool* isEqual);
  AAX_Result Notify(AAX_CTypeID type, const void* data = nullptr, uint32_t size = 0);
  int32_t NumberOfChanges() const;

  // The editor, owned by the instance; creating one replaces the previous one.
  // Null with a message when the effect declares no GUI or the GUI object fails.
  Editor* CreateEditor(std::string* error);
  Editor* GetEditor() const { return mEditor.get(); }
  void DestroyEditor();

private:
  friend class Bundle;
  Instance(std::shared_ptr<Bundle> bundle, const EffectDescription& effect,
           const TypeDescription& type, const InstanceOptions& options);
  // Makes an effect object and writes its private-data field; null with a message.
  AAX_IEffectParameters* MakeEffect(std::string* error);

  std::shared_ptr<Bundle> mBundle; // keeps the library loaded
  const EffectDescription& mEffectDescription;
  TypeDescription mType;
  std::unique_ptr<Controller> mController;
  Transport mTransport;
  AAX_IEffectParameters* mEffect = nullptr;
  bool mInitialized = false;
  std::unique_ptr<Editor> mEditor;

  // Render state, preallocated.
  std::unique_ptr<std::max_align_t[]> mPrivateData;
  AAX_SRenderContext mContext;
  std::array<float*, 9> mInputs{};
  std::array<float*, 8> mOutputs{};
  int32_t mSideChainIndex = 0;
  int32_t mNumSamples = 0;
};

class Bundle : public std::enable_shared_from_this<Bundle> {
public:
  // Loads <bundlePath>/Contents/x86_64-linux/<name>.so, where <name> is the bundle folder's
  // name without ".aaxplugin", starts it and registers it. Null with a message when the
  // bundle or its library is missing, the file is not a library, an entry point is missing,
  // or start-up or registration fails.
  static std::shared_ptr<Bundle> Load(const std::string& bundlePath, std::string* error);
  ~Bundle(); // ACFShutdown, then unloads the library
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  const PluginDescription& Description() const { return mDescription; }
  const std::string& LibraryPath() const { return mLibraryPath; }
  uint64_t SDKVersion() const { return mSDKVersion; }
  // The bundle's answer: no effect or GUI object of it is alive.
  bool CanUnloadNow() const;

  // Null with a message for an index out of range, a missing creation procedure or a
  // failing Initialize.
  std::unique_ptr<Instance> CreateInstance(const InstanceOptions& options, std::string* error);

private:
  Bundle() = default;

  void* mHandle = nullptr;
  std::string mLibraryPath;
  PluginDescription mDescription;
  uint64_t mSDKVersion = 0;
  AAX_ACFShutdownProc mShutdown = nullptr;
  AAX_ACFCanUnloadNowProc mCanUnloadNow = nullptr;
};

} // namespace aaxhost
