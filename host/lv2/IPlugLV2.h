// The binding between IPlugBase and an LV2 host: ports in, the engine's block, ports out;
// state; and the link to the editor's UI. The engine reaches it only through IPlugBase's
// host operations, as with the AAX binding.
//
// Threads (LV2's classes):
// - instantiation (host main thread): construction, Prepare, Restore, destruction;
// - audio (the host's run thread): ConnectPort, Activate, Run. Run holds the plug-in
//   mutex for the block, as the AAX render does; parameter ports are applied there, so
//   OnParamChange runs on the audio thread. It allocates nothing: buffers are sized in
//   Prepare and a host block larger than them is processed in parts;
// - any thread, concurrently with Run: Save (reads a lock-free snapshot, never the mutex);
// - UI thread: AttachUi, DetachUi, FlushToUi, and the editor (SetParameterFromGUI and the
//   editor timer call HostParamValue there).
#pragma once

#include "common/WDL_String.h"
#include "framework/IPlugBase.h"
#include "host/lv2/LV2Ports.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>

// What the binding asks of the UI that is showing the editor. UI thread only.
class IPlugLV2UiLink {
public:
  virtual ~IPlugLV2UiLink() = default;
  // A new value for the host's input port (the host records and shows it).
  virtual void WritePort(uint32_t port, float value) = 0;
  // Touch (grabbed) and release around a gesture; nothing when the host offers no touch.
  virtual void TouchPort(uint32_t port, bool grabbed) = 0;
};

class IPlugLV2 : public IPlugBase {
public:
  // One bit each in the mask of values the UI is to send to the host.
  static constexpr int kMaxParams = std::numeric_limits<uint64_t>::digits;
  static constexpr size_t kMaxMeters = 16;
  // Scratch buffers hold this many frames; longer host blocks run in parts.
  static constexpr int kMaxBlock = 16384;

  // The same identity arguments as the AAX binding.
  IPlugLV2(int nParams, const char* channelIOStr, int nPresets, const char* effectName,
           const char* productName, const char* mfrName, int vendorVersion, int uniqueID, int mfrID,
           int latency, bool doesMidi, bool flagB, bool flagC, int sideChainChans);
  ~IPlugLV2() override;

  // ----- instantiation -------------------------------------------------------------

  // The plug-in's ports (the description must outlive the instance; parameters beyond
  // kMaxParams and meters beyond kMaxMeters get no port), the type (1 or 2 main
  // channels), the host's rate (Reset follows) and where the engine keeps its meter values
  // (layout.meterValueCount of them).
  void Prepare(const lv2ports::PortLayout& layout, int mainChannels, double sampleRate,
               const double* meterValues);
  // The bypass delay line is sized for the longest latency the engine can ask for, so that
  // a look-ahead switched on from a port allocates nothing on the audio thread.
  void ReserveLatency(int maxLatency);
  int MainChannels() const { return mAudio.channels; }
  const lv2ports::PortLayout& Ports() const { return mPorts; }
  // The format the binding serves, for the About box.
  const char* ApiName() override { return "LV2"; }

  // The editor's help documents live in the LV2 bundle. A plug-in class that asks for
  // EditorResourceFolder(g) from inside itself finds this member before the editor
  // library's function of the same name, which knows only the AAX bundle. The LV2
  // bundle's resource folder, from the window binding's bundle path (set by the entry point
  // before construction); empty for another editor.
  WDL_String EditorResourceFolder(IGraphics* g) const;

  // ----- audio class -----------------------------------------------------------------

  void ConnectPort(uint32_t port, void* data) noexcept;
  // LV2's activate (instantiation class, never during Run): the instance starts again as
  // a new one would, with the values it holds: the bypass line and the plug-in's audio
  // state are cleared (IPlugBase::OnActivate).
  void Activate();
  void Run(uint32_t nFrames) noexcept;

  // ----- state -----------------------------------------------------------------------

  // Any thread, also during Run: the raw state (the same bytes as SerializeState) from
  // the values the latest block or edit published. Allocates (the chunk).
  void Save(IStateChunk* chunk) const;
  // Instantiation class (never during Run): applies a saved state. The ports stay the
  // authority: the next block applies them again, so a host that restores the ports
  // after the state, or before it, ends with the same values.
  void Restore(const void* data, int size);

  // ----- the UI ------------------------------------------------------------------------

  void AttachUi(IPlugLV2UiLink* ui);
  void DetachUi(IPlugLV2UiLink* ui);
  // UI thread, every idle call: sends the host the parameter values the plug-in changed
  // by itself (linked parameters, clamped values), and ends the automation target's touch
  // when the write mode is left.
  void FlushToUi();

  // ----- IPlugBase's host operations -----------------------------------------------

  // UI thread: touch and release around a control gesture.
  void HostParamEditBegin(int idx) override;
  // On the UI thread the value goes to the host at once; from any other thread (a
  // reaction inside Run, a restore) it waits for the UI's next idle call.
  void HostParamValue(int idx, double normalized) override;
  void HostParamEditEnd(int idx) override;
  void HostPresetChanged() override {}
  // LV2 has no offline notification and this binding asks for no transport.
  int GetSamplePos() override { return 0; }
  double GetTempo() override { return 120.0; }
  void GetTimeSig(int* numerator, int* denominator) override;
  void GetTime(ITimeInfo* info) override;
  // A reaction to a parameter port (a link, the minimum held below the maximum) moves
  // another parameter only while a UI is there to send the host the new value: the DSP
  // cannot write its input ports, so without one the host would go on showing, saving and
  // reloading its own value while the plug-in rides with another.
  void SetParameterFromGUI(int idx, double normalized) override;
  // The editor has a fixed size (ui:noUserResize).
  bool ResizeEditorFromHost(int, int, bool) override { return false; }
  bool SendMidiMsg(IMidiMsg*) override { return false; }
  // The host is there from construction: a latency change is reported at once.
  bool HostConnected() const { return true; }

private:
  // Audio thread, mutex held: applies the parameter ports that changed since the last
  // block. One change runs that parameter's reaction (a linked value follows only with a
  // UI, which sends it to the host); several at once (a preset, a restore) are applied
  // together as a state, so that a link does not rewrite a value the host also sets.
  // Whether any value changed.
  bool ApplyParameterPorts() noexcept;
  bool AnyParameterPortMoved() const noexcept;
  double PortValue(int idx, float port) const noexcept;
  // Takes the automation target's port at once (a new mode, a state).
  void TakeAutomationTarget() noexcept;
  // Whether a port value is the parameter's value as a float.
  bool AgreesWithValue(int idx, float port) const noexcept;
  void WriteLatencyPort() noexcept;
  // The meter ports, from meter values brought up to date first.
  void WriteMeterPorts() noexcept;
  // Mutex held: the values Save reads.
  void PublishSnapshot() noexcept;
  void MarkPendingToUi(int idx) noexcept;
  bool OnUiThread() const;
  // Any thread, without waiting for a block: the values the latest block or edit published.
  void ReadSnapshot(std::array<double, kMaxParams>* values) const;
  bool WriteModeOn() const; // the automation mode is the write value, as published

  int ParamPorts() const noexcept { return static_cast<int>(mPorts.params); }
  bool IsParamPort(int idx) const noexcept { return idx >= 0 && idx < ParamPorts(); }

  lv2ports::PortLayout mPorts;
  lv2ports::AudioLayout mAudio{1, 0};
  const double* mMeterValues = nullptr;
  int mSideChainChans = 0;
  bool mSideChainConnected = false; // audio thread

  // Port buffers, connected by the host (audio class).
  std::array<float*, kMaxParams + 2 + kMaxMeters> mControls{};
  std::array<float*, 2> mAudioIn{};
  float* mSideChainIn = nullptr;
  std::array<float*, 2> mAudioOut{};
  // The parameter port values the engine last took (the defaults at first, so that a user
  // default preset is not overwritten by ports the host left at their defaults); NaN
  // forces a port to be applied.
  std::array<float, kMaxParams> mSeenPorts{};
  // Where each parameter port is read: the host's buffer, or for an unconnected port its
  // seen value, so that the quick pass compares without a branch.
  std::array<const float*, kMaxParams> mParamReads{};
  IStateChunk mPortState;      // audio thread; its capacity is reserved in Prepare
  bool mApplyingPorts = false; // mutex held
  bool mRestored = false;      // a state came since the last run; mutex held

  // The snapshot Save reads: a sequence counter (odd while being written) and the values.
  std::atomic<uint32_t> mSnapshotSeq{0};
  std::array<std::atomic<double>, kMaxParams> mSnapshot{};
  std::atomic<bool> mPublishDue{false}; // an edit came while a block held the mutex
  uint32_t mFramesSincePublish = 0;     // audio thread
  uint32_t mPublishPeriod = 1;          // 25 ms of frames
  // The meter ports are written every 25 ms, as the editor's meters, and at once after a
  // port change, a new output buffer or an activation. Audio class.
  uint32_t mFramesSinceMeters = 0;
  bool mMetersDue = true;

  std::atomic<std::thread::id> mRunThread{};
  std::atomic<std::thread::id> mUiThread{};
  std::atomic<IPlugLV2UiLink*> mUi{nullptr}; // set and used on the UI thread
  std::atomic<uint64_t> mPendingToUi{0};     // parameters the UI is to send to the host
  uint64_t mRunPending = 0;                  // audio thread: marks of the block in progress
  bool mTargetTouched = false;               // UI thread
  int mTouchedParam = -1;                    // UI thread: the gesture in progress
};
