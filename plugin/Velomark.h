// The plug-in: wires the rider's processing to the plug-in base, the editor and the
// preset store. One object per host instance, built by the host binding's factory.
//
// Threads and the plug-in mutex (mMutex, recursive):
// - audio thread: ProcessDoubleReplacing, with mMutex held for the whole block; it also
//   writes meter values and texts into editor controls;
// - host main thread: OnParamChange (host automation, state restore), Reset;
// - GUI thread: OnParamChange (control gestures), OnEditorTimer (without mMutex).
// The mirrors are written only under mMutex, except the "Out:Gain" mirror, which the GUI
// thread's timer writes; it is atomic.
#pragma once

#include "dsp/RiderDsp.h"
#include "framework/IParam.h"
#include "host/PlugHost.h"
#include "plugin/editor/EditorLayout.h"
#include "plugin/params/Parameters.h"
#include "presets/IPlugPathes.h"
#include "presets/IPlugPresetmanager.h"

#include <atomic>

class IGraphics;

class Velomark : public IPlugHost, public IPlugPathes, public IPlugPresetmanager {
public:
  static constexpr int kNumFactoryPresets = 13;
  static constexpr double kMeterPeriodMs = 25.0;
  static constexpr double kAutomationPeriodMs = 50.0;
  static constexpr int kMeterTextLen = 20;

  // Host main thread, under the factory's lock: builds parameters, editor, folders,
  // presets and the rider state, in that order.
  Velomark();
  // Host main thread, after the host closed the editor window.
  ~Velomark() override;

  // Host main thread (sample rate set, block grown, offline notifications): re-derives
  // the rider for a new sample rate or block size. Takes mMutex; may allocate.
  void Reset() override;
  // The host activates the instance (LV2): the rider starts again from silence at unity
  // gain, as after construction, with the current parameters. mMutex held; allocates.
  void OnActivate() override;
  // Host main thread or GUI thread, mMutex held: keeps the mirrors, the rider and the
  // editor in step with parameter paramIdx; 24 stores the user default preset.
  void OnParamChange(int paramIdx) override;
  // Host main thread or GUI thread: a restored state or recalled preset is applied as it
  // was stored; the link reactions do not re-link what the state already holds.
  int UnserializeState(const IStateChunk* chunk, int pos) override;
  int UnserializeState(const IStateChunk* chunk, int pos, bool onlyPresetParams) override;
  // Audio thread, mMutex held: one block through the rider. No allocation, no lock, no
  // wait (a latency still unreported, which only happens before the host connected, is
  // reported first; that may allocate once).
  void ProcessDoubleReplacing(double** inputs, double** outputs, int nFrames) override;
  // The same on a host's float buffers, one per connected channel, converting inside the
  // rider's block path.
  bool ProcessFloatReplacing(const float* const* inputs, float* const* outputs, int nIn, int nOut,
                             int nFrames) noexcept override;
  // GUI thread, every editor timer tick while the window exists: reports a due
  // "Out:Gain" update to the host. Never waits for the audio thread.
  void OnEditorTimer() override;
  // mMutex held. The meter values stay up to date after every block but on demand; the
  // editor's meters get theirs at each hand-over either way.
  void SetMetersOnDemand(bool onDemand) override { mMetersOnDemand = onDemand; }
  void RefreshMeterValues() noexcept override;

  // Construction thread: entry 0 from the current values, then the factory presets.
  int MakePresets() override;
  // Construction thread: every parameter's default, named "Factory Default".
  void MakeFactoryDefault(IPresetEntry* entry) override;

  // ---- read access for the host side, tests and tools ----

  const RiderDsp& Dsp() const { return mDsp; }
  const EditorControlIndices& Controls() const { return mControls; }
  const ICustomShape& VuScale() const { return mVuScale; }
  int RequiredLatency() const { return mRequiredLatency; }
  int MeterPeriodSamples() const { return mMeterPeriodSamples; }
  int AutomationPeriodSamples() const { return mAutomationPeriodSamples; }
  bool OutGainPending() const { return mOutGainPending.load(); }
  double OutGainMirror() const { return mOutGainMirror.load(); }

  // The mirrors as the processing sees them (take mMutex to read them from another
  // thread than the audio thread).
  struct Mirrors {
    double outGain;
    int power, linkAttackRelease;
    double attack, release;
    int autoRelease;
    double targetLevel, outputGain;
    int vuMeterMode;
    double noiseLevel;
    int linkMinMax;
    double minGain, maxGain, idleGain;
    int preDelay, preFilterMode;
    double lowCut, highCut;
    int filterFocus, gainAutomationMode, sideChainMode;
  };
  Mirrors GetMirrors() const;

  // Audio thread, mMutex held: runs the meter and automation counters over n samples that
  // end at or before the next tick of each (n = 1 is always safe), updating the meters and
  // flagging "Out:Gain" at the ticks. The block entry calls it after each sub-block;
  // reference loops in tests that drive the rider themselves call it after every sample.
  void CountFeedbackSamples(int n) noexcept;

private:
  // Construction steps.
  void InitParameters();
  void BuildEditor(IGraphics* g);

  // Reactions.
  void ReactToParamChange(int paramIdx);
  void RebuildSettings() noexcept;
  void SetLinked(int paramIdx, double value);
  void UpdateCoefficients();
  void DesignFilters();
  void ConfigureDsp();
  void ReportLatency();
  void UpdateEditorState();
  double ParamValue(int paramIdx) const;
  int ParamEnumValue(int paramIdx) const;

  // Feedback (audio thread).
  // Samples until the next tick of a counter with that period (at least 1).
  static int SamplesToTick(int counter, int period) noexcept;
  template <class T>
  void Ride(const T* const* inputs, T* const* outputs, int nIn, int nOut, int nFrames) noexcept;
  void UpdateMeters() noexcept;
  void SetControlText(int controlIdx, double value) noexcept;
  void UpdatePeriods();

  // ---- parameter mirrors, starting at the factory defaults ----
  std::atomic<double> mOutGainMirror{ParamDefault(OutGain)}; // written by the GUI timer too
  int mPower = ParamDefaultIndex(Power);
  int mLinkAttackRelease = ParamDefaultIndex(LinkAttackRelease);
  double mAttack = ParamDefault(Attack);
  double mRelease = ParamDefault(Release);
  int mAutoRelease = ParamDefaultIndex(AutoRelease);
  double mTargetLevel = ParamDefault(TargetLevel);
  double mOutputGain = ParamDefault(OutputGain);
  int mVUMeterMode = ParamDefaultIndex(VUMeterMode);
  double mNoiseLevel = ParamDefault(NoiseLevel);
  int mLinkMinMax = ParamDefaultIndex(LinkMinMax);
  double mMinGain = ParamDefault(MinGain);
  double mMaxGain = ParamDefault(MaxGain);
  double mIdleGain = ParamDefault(IdleGain);
  int mPreDelay = ParamDefaultIndex(PreDelay);
  int mPreFilterMode = ParamDefaultIndex(PreFilterMode);
  double mLowCut = ParamDefault(LowCut);
  double mHighCut = ParamDefault(HighCut);
  int mFilterFocus = ParamDefaultIndex(FilterFocus);
  int mGainAutomationMode = ParamDefaultIndex(GainAutomationMode);
  int mSideChainMode = ParamDefaultIndex(SideChainMode);

  EditorControlIndices mControls;
  ICustomShape mVuScale;
  RiderDsp mDsp;
  std::atomic<bool> mOutGainPending{false};
  double mStoredSampleRate = 0.0;
  int mStoredBlockSize = 0;
  int mRequiredLatency = 0;
  double mMeterPeriodMs = kMeterPeriodMs;
  int mMeterPeriodSamples = 0;
  int mMeterCounter = 0;
  double mAutomationPeriodMs = kAutomationPeriodMs;
  int mAutomationPeriodSamples = 0;
  int mAutomationCounter = 0;
  bool mInParameterChange = false;
  bool mRestoringState = false; // guarded by mMutex
  bool mMetersOnDemand = false; // guarded by mMutex
  bool mMetersStale = false;    // a block since the last meter values; guarded by mMutex
  // The rider's settings from the mirrors, rebuilt after every reaction (the block reads
  // them on every call; "Out:Gain" is read per sub-block).
  RiderDsp::Settings mSettings;
};
