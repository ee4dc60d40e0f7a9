#include "plugin/Velomark.h"

#include "graphics/IControl.h"
#include "graphics/IGraphics.h"
#include "host/PlugFactory.h"
#include "plugin/EditorFactory.h"

#include <algorithm>

namespace {

constexpr int kPresetSlots = 1;
constexpr const char* kBundleID = plug_identity::kEffectID;

} // namespace

// ---------------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------------

Velomark::Velomark()
    : IPlugHost(kNumParams, plug_identity::kChannelIO, kPresetSlots, plug_identity::kEffectName,
                plug_identity::kProductName, plug_identity::kMfrName, plug_identity::kVersion,
                plug_identity::kUniqueID, plug_identity::kMfrID, plug_identity::kLatency, false,
                false, false, plug_identity::kSideChainChans) {
  // Rate, block size and latency as the base holds them now.
  mStoredSampleRate = SampleRate();
  mStoredBlockSize = BlockSize();
  mRequiredLatency = Latency();
  mInParameterChange = false;
  mOutGainPending.store(false);

  // Feedback periods.
  mMeterPeriodMs = kMeterPeriodMs;
  mAutomationPeriodMs = kAutomationPeriodMs;
  UpdatePeriods();

  // The mirrors hold the factory defaults from their initializers; the parameters take
  // their defaults from them.
  InitParameters();

  // The editor exists from here on, window or not.
  AttachEditor(MakeVelomarkEditor(this, kEditorWidth, kEditorHeight, kEditorFPS, kBundleID));

  // Folders, then the preset store.
  IPlugPathes::Init(this);
  IPlugPresetmanager::Init(this, IPlugPathes::mUserFolder, IPlugPathes::mApiFolder);
  ApplyPresetMembership(mParams);
  LoadDefault(true);

  MakeFactoryDefault(&mFactoryDefault);
  mFactoryPresetCount = MakePresets();

  // Rider state at the construction-time rate.
  mDsp.Init(mStoredSampleRate);
  ConfigureDsp();

  BuildEditor(GetGUI());

  // A loaded default file must reach the processing too, not only the controls: run every
  // reaction now that the controls they touch exist, applying the values as stored.
  mRestoringState = true;
  for (int i = 0; i < ParamCount(); ++i)
    OnParamChange(i);
  mRestoringState = false;
  RebuildSettings();

  RefreshParamControls();
  UpdateEditorState();
}

Velomark::~Velomark() {
  // The editor's background thread calls into this object; stop it while it is whole.
  if (IGraphics* g = GetGUI())
    g->StopBackgroundThread();
}

void Velomark::InitParameters() {
  ParameterDefaults d; // the initial values are the mirrors'
  d[OutGain] = mOutGainMirror.load();
  d[Power] = mPower;
  d[LinkAttackRelease] = mLinkAttackRelease;
  d[Attack] = mAttack;
  d[Release] = mRelease;
  d[AutoRelease] = mAutoRelease;
  d[TargetLevel] = mTargetLevel;
  d[OutputGain] = mOutputGain;
  d[VUMeterMode] = mVUMeterMode;
  d[NoiseLevel] = mNoiseLevel;
  d[LinkMinMax] = mLinkMinMax;
  d[MinGain] = mMinGain;
  d[MaxGain] = mMaxGain;
  d[IdleGain] = mIdleGain;
  d[PreDelay] = mPreDelay;
  d[PreFilterMode] = mPreFilterMode;
  d[LowCut] = mLowCut;
  d[HighCut] = mHighCut;
  d[FilterFocus] = mFilterFocus;
  d[GainAutomationMode] = mGainAutomationMode;
  d[SideChainMode] = mSideChainMode;
  DefineVelomarkParameters(mParams, d);
  BuildVuScale(mVuScale);
}

void Velomark::BuildEditor(IGraphics* g) {
  if (!g)
    return;
  const WDL_String resources = EditorResourceFolder(g);
  EditorSettings settings;
  settings.presetFolder = IPlugPathes::mUserFolder.Get();
  settings.factoryDefault = &mFactoryDefault;
  settings.vuMeterMode = mVUMeterMode;
  settings.resourceFolder = resources.Get();
  BuildVelomarkEditor(g, this, settings, &mControls);
}

Velomark::Mirrors Velomark::GetMirrors() const {
  WDL_MutexLock lock(const_cast<WDL_Mutex*>(&mMutex));
  return Mirrors{
      mOutGainMirror.load(), mPower,       mLinkAttackRelease, mAttack,      mRelease,
      mAutoRelease,          mTargetLevel, mOutputGain,        mVUMeterMode, mNoiseLevel,
      mLinkMinMax,           mMinGain,     mMaxGain,           mIdleGain,    mPreDelay,
      mPreFilterMode,        mLowCut,      mHighCut,           mFilterFocus, mGainAutomationMode,
      mSideChainMode};
}

// ---------------------------------------------------------------------------------------
// Parameter reactions
// ---------------------------------------------------------------------------------------

double Velomark::ParamValue(int paramIdx) const {
  const IParam* p = Param(paramIdx);
  return p ? p->mValue.Get() : 0.0;
}

int Velomark::ParamEnumValue(int paramIdx) const {
  return static_cast<int>(ParamValue(paramIdx));
}

void Velomark::OnParamChange(int paramIdx) {
  WDL_MutexLock lock(&mMutex);
  // A reaction may clear the rider's detectors: meter values left stale by the last block
  // are taken first, so they stay what its last sample left.
  RefreshMeterValues();
  // A linked set re-enters through the editor; the outer reaction reads the result back.
  if (mInParameterChange)
    return;
  mInParameterChange = true;
  ReactToParamChange(paramIdx);
  mInParameterChange = false;
}

int Velomark::UnserializeState(const IStateChunk* chunk, int pos) {
  return UnserializeState(chunk, pos, false);
}

// Without this a state whose gain limits crossed under Link Min/Max (min +6, max -6 after
// a minimum of +8) came back with them swapped, and a session did not reload as saved.
int Velomark::UnserializeState(const IStateChunk* chunk, int pos, bool onlyPresetParams) {
  WDL_MutexLock lock(&mMutex);
  const bool outer = !mRestoringState;
  mRestoringState = true;
  const int result = IPlugHost::UnserializeState(chunk, pos, onlyPresetParams);
  if (outer)
    mRestoringState = false;
  return result;
}

void Velomark::SetLinked(int paramIdx, double value) {
  if (mRestoringState)
    return;
  IParam* p = Param(paramIdx);
  IGraphics* g = GetGUI();
  if (!p || !g)
    return;
  g->SetControlValueFromUserInput(paramIdx, p->NormalizedFromValue(value), true);
}

void Velomark::UpdateCoefficients() {
  mDsp.UpdateCoefficients(mAttack, mRelease, mPreFilterMode, mStoredSampleRate);
}

void Velomark::DesignFilters() {
  mDsp.DesignFilters(mPreFilterMode, mLowCut, mHighCut, mStoredSampleRate);
}

void Velomark::ConfigureDsp() {
  mDsp.Configure(mPreFilterMode, mPreDelay, mLowCut, mHighCut, mAttack, mRelease,
                 mStoredSampleRate);
  mRequiredLatency = mDsp.PreDelayLength();
  ReportLatency();
}

// The look-ahead takes effect at once, so the host hears of it at once: resizing the
// bypass delay allocates, which belongs here and not on the audio thread. Before the host
// connected (construction) the next block reports it instead.
void Velomark::ReportLatency() {
  if (HostConnected() && Latency() != mRequiredLatency)
    SetLatency(mRequiredLatency);
}

void Velomark::ReactToParamChange(int paramIdx) {
  switch (paramIdx) {
  case OutGain:
    mOutGainMirror.store(ParamValue(OutGain));
    break;
  case Power:
    mPower = ParamEnumValue(Power);
    UpdateEditorState();
    break;
  case LinkAttackRelease:
    mLinkAttackRelease = ParamEnumValue(LinkAttackRelease);
    break;
  case Attack:
    mAttack = ParamValue(Attack);
    if (mLinkAttackRelease == 1) {
      SetLinked(Release, mAttack);
      mRelease = ParamValue(Release);
    }
    UpdateCoefficients();
    break;
  case Release:
    mRelease = ParamValue(Release);
    if (mLinkAttackRelease == 1) {
      SetLinked(Attack, mRelease);
      mAttack = ParamValue(Attack);
    }
    UpdateCoefficients();
    break;
  case AutoRelease:
    mAutoRelease = ParamEnumValue(AutoRelease);
    UpdateCoefficients();
    break;
  case TargetLevel:
    mTargetLevel = ParamValue(TargetLevel);
    break;
  case OutputGain:
    mOutputGain = ParamValue(OutputGain);
    break;
  case VUMeterMode:
    mVUMeterMode = ParamEnumValue(VUMeterMode);
    if (IGraphics* g = GetGUI())
      if (IControl* c = g->GetControl(mControls.vuModeIndicator))
        c->SetValueFromPlug(mVUMeterMode);
    UpdateEditorState();
    break;
  case NoiseLevel:
    mNoiseLevel = ParamValue(NoiseLevel);
    break;
  case LinkMinMax:
    mLinkMinMax = ParamEnumValue(LinkMinMax);
    break;
  case MinGain:
    // The minimum cannot pass the maximum.
    mMinGain = ParamValue(MinGain);
    SetLinked(MinGain, std::min(ParamValue(MinGain), ParamValue(MaxGain)));
    mMinGain = ParamValue(MinGain);
    if (mLinkMinMax == 1) {
      SetLinked(MaxGain, -mMinGain);
      mMaxGain = ParamValue(MaxGain);
    }
    break;
  case MaxGain:
    mMaxGain = ParamValue(MaxGain);
    SetLinked(MaxGain, std::max(ParamValue(MaxGain), ParamValue(MinGain)));
    mMaxGain = ParamValue(MaxGain);
    if (mLinkMinMax == 1) {
      SetLinked(MinGain, -mMaxGain);
      mMinGain = ParamValue(MinGain);
    }
    break;
  case IdleGain:
    mIdleGain = ParamValue(IdleGain);
    break;
  case PreDelay:
    // Reconfiguring clears the detectors, so only a real switch does it.
    if (ParamEnumValue(PreDelay) != mPreDelay) {
      mPreDelay = ParamEnumValue(PreDelay);
      ConfigureDsp();
    }
    break;
  case PreFilterMode:
    mPreFilterMode = ParamEnumValue(PreFilterMode);
    DesignFilters();
    UpdateCoefficients();
    UpdateEditorState();
    break;
  case LowCut:
    mLowCut = ParamValue(LowCut);
    DesignFilters();
    break;
  case HighCut:
    mHighCut = ParamValue(HighCut);
    DesignFilters();
    break;
  case FilterFocus:
    mFilterFocus = ParamEnumValue(FilterFocus);
    break;
  case GainAutomationMode:
    // The parameter keeps its value; the ride starts from 0 dB until the next update.
    mOutGainMirror.store(0.0);
    mGainAutomationMode = ParamEnumValue(GainAutomationMode);
    mSideChainMode = ParamEnumValue(SideChainMode);
    break;
  case SideChainMode:
    mSideChainMode = ParamEnumValue(SideChainMode);
    break;
  case kSaveAsDefaultIdx:
    SaveAsDefault(IPlugPresetmanager::mApiFolder);
    break;
  default:
    break;
  }
  RebuildSettings();
}

void Velomark::RebuildSettings() noexcept {
  mSettings =
      RiderDsp::Settings::FromIndices(mPreFilterMode, mAutoRelease, mPower, mFilterFocus, mIdleGain,
                                      mOutputGain, mGainAutomationMode, 0.0, mSideChainMode,
                                      mTargetLevel + mNoiseLevel, mTargetLevel, mMinGain, mMaxGain);
}

// ---------------------------------------------------------------------------------------
// Reset and editor state
// ---------------------------------------------------------------------------------------

void Velomark::Reset() {
  WDL_MutexLock lock(&mMutex);
  RefreshMeterValues(); // before a new rate clears the detectors
  const double sr = SampleRate();
  const int blockSize = BlockSize();
  if (sr == mStoredSampleRate && blockSize == mStoredBlockSize) {
    // The host connects before its first reset: a look-ahead from the default file
    // reaches it here.
    ReportLatency();
    return;
  }
  // The look-ahead and the onset detector follow the rate, so the delay lines are sized
  // again (this allocates; the host never calls Reset during a block).
  if (sr != mStoredSampleRate)
    mDsp.SetSampleRate(sr);
  mStoredSampleRate = sr;
  mStoredBlockSize = blockSize;
  ConfigureDsp();
  UpdatePeriods();
}

void Velomark::OnActivate() {
  WDL_MutexLock lock(&mMutex);
  mDsp.Init(mStoredSampleRate);
  mMetersStale = false;
  ConfigureDsp();
  UpdatePeriods();
  mOutGainPending.store(false);
}

void Velomark::UpdatePeriods() {
  mMeterPeriodSamples = static_cast<int>(mMeterPeriodMs * 0.001 * mStoredSampleRate);
  mAutomationPeriodSamples = static_cast<int>(0.001 * mAutomationPeriodMs * mStoredSampleRate);
  mMeterCounter = 0;
  mAutomationCounter = 0;
}

void Velomark::UpdateEditorState() {
  IGraphics* g = GetGUI();
  if (!g)
    return;
  auto hide = [g](int idx, bool hidden) {
    if (IControl* c = g->GetControl(idx))
      c->Hide(hidden);
  };
  auto grayOut = [g](int idx, bool gray) {
    if (IControl* c = g->GetControl(idx))
      c->GrayOut(gray);
  };

  // The gain meter looks switched off while the rider is.
  const bool powered = mPower == 1;
  hide(mControls.rightGlass, !powered);
  hide(mControls.rightGlassInactive, powered);

  grayOut(mControls.lowCut, true);
  grayOut(mControls.highCut, true);
  grayOut(mControls.release, false);
  grayOut(mControls.autoRelease, false);
  switch (mPreFilterMode) {
  case 1:
    grayOut(mControls.lowCut, false);
    break;
  case 2:
    grayOut(mControls.highCut, false);
    break;
  case 3:
    grayOut(mControls.lowCut, false);
    grayOut(mControls.highCut, false);
    break;
  case RiderDsp::kBassMode:
    // "Bass" fixes the release and turns auto-release off.
    grayOut(mControls.release, true);
    grayOut(mControls.autoRelease, true);
    break;
  default:
    break;
  }

  // The noise-threshold needle only means something on the input meter.
  hide(mControls.vuLevelNeedle, mVUMeterMode != 0);
}

// ---------------------------------------------------------------------------------------
// The host binding's factory
// ---------------------------------------------------------------------------------------

IPlugHost* MakePlug() {
  return new Velomark();
}
