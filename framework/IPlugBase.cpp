/*
 * Carries parameter edits from the editor to the host and keeps the in-memory presets. An edit
 * enters through SetParameterFromGUI, which under the recursive mMutex stores the value, tells the
 * host and then runs OnParamChange, whose reaction may set further parameters the same way.
 * mOpenEdits lists the touched parameters in order, so that ending one gesture also releases the
 * partners it moved. The preset builders write one double per parameter, in index order, into an
 * entry's chunk; RecallPreset later applies that chunk or captures the current values into an
 * empty slot.
 */
#include "framework/IPlugBase.h"

#include "common/Trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

void CopyName(char* dst, const char* src, size_t size) {
  if (!src)
    src = "";
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
  // A cut inside a UTF-8 character would leave bytes that no text system can show.
  const size_t len = std::strlen(dst);
  // A full buffer whose next source byte is a continuation byte was cut inside a character.
  // Copying 61 61 C3 A9 with size 4 keeps 61 61 C3; A9 triggers the repair, which steps back over
  // the lead byte C3 and leaves 61 61.
  if (len == size - 1 && (static_cast<unsigned char>(src[len]) & 0xC0) == 0x80) {
    size_t start = len;
    while (start > 0 && (static_cast<unsigned char>(dst[start - 1]) & 0xC0) == 0x80)
      --start;
    if (start > 0 && (static_cast<unsigned char>(dst[start - 1]) & 0xC0) == 0xC0)
      --start; // the lead byte of the cut character
    dst[start] = '\0';
  }
}

// Marks a builder slot that no named value filled.
constexpr double kUnsetMarker = 9.999e-8;

} // namespace

// ----- records -----------------------------------------------------------------------

IPresetEntry::IPresetEntry(int index) {
  std::snprintf(mName, sizeof mName, "%s %d", "empty", index);
}

void IPresetEntry::SetName(const char* name) {
  CopyName(mName, name, sizeof mName);
}

// ----- construction ------------------------------------------------------------------

IPlugBase::IPlugBase(int nParams, const char* channelIOStr, int nPresets, const char* effectName,
                     const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
                     int mfrID, int latency, bool doesMidi, bool flagB, bool flagC, int api)
    : mUniqueID(uniqueID), mMfrID(mfrID), mVersion(vendorVersion), mAPI(api), mDoesMidi(doesMidi),
      mFlagB(flagB), mFlagC(flagC), mLatency(latency) {
  TRACE_POINT("IPlugBase", "%s:%s", effectName ? effectName : "", TraceTimestampText().text);

  for (int i = 0; i < nParams; ++i)
    mParams.Add(new IParam);
  for (int i = 0; i < nPresets; ++i)
    mPresets.Add(new IPresetEntry(i));

  CopyName(mEffectName, effectName, sizeof mEffectName);
  CopyName(mProductName, productName, sizeof mProductName);
  CopyName(mMfrName, mfrName, sizeof mMfrName);

  BuildChannels(channelIOStr);
}

IPlugBase::~IPlugBase() {
  // The editor goes first, while the parameters it draws still exist.
  DeleteEditor();
  mParams.Empty(true);
  mPresets.Empty(true);
  mChannelIO.Empty(true);
  mInChannels.Empty(true);
  mOutChannels.Empty(true);
  delete mDelay;
  mDelay = nullptr;
}

// ----- default virtual operations ----------------------------------------------------

void IPlugBase::Reset() {
  WDL_MutexLock lock(&mMutex);
}

void IPlugBase::OnParamChange(int /*idx*/) {
  WDL_MutexLock lock(&mMutex);
}

void IPlugBase::LockProbe() {
  // Returns once no other thread holds the mutex; a thread that already holds it passes straight
  // through, since the mutex is recursive.
  WDL_MutexLock lock(&mMutex);
}

void IPlugBase::ProcessDoubleReplacing(double** in, double** out, int nFrames) {
  if (!out || nFrames <= 0)
    return;
  const int nIn = NInChannels();
  for (int c = 0; c < NOutChannels(); ++c) {
    if (!out[c])
      continue;
    // With one input and two outputs, output 0 gets the copy and output 1 silence; surplus inputs
    // are ignored.
    if (in && c < nIn && in[c])
      std::memcpy(out[c], in[c], sizeof(double) * static_cast<size_t>(nFrames));
    else
      std::memset(out[c], 0, sizeof(double) * static_cast<size_t>(nFrames));
  }
}

void IPlugBase::ProcessMidiMsg(IMidiMsg* msg) {
  SendMidiMsg(msg);
}

bool IPlugBase::MidiNoteName(int /*note*/, char* out) {
  if (out)
    out[0] = '\0';
  return false;
}

// ----- parameter traffic -------------------------------------------------------------

void IPlugBase::SetParameterFromGUI(int idx, double normalized) {
  TRACE_POINT("SetParameterFromGUI", "%d:%f", idx, normalized);
  WDL_MutexLock lock(&mMutex);
  IParam* p = Param(idx);
  if (!p)
    return;
  // A host records automation between touch and release only. A linked partner that a
  // gesture moves stays touched until that gesture ends; a lone value is bracketed here.
  const bool bracket = mHostChangeDepth == 0 && !UserEditOpen(idx);
  // Only a value set while nothing is touched closes its own bracket. If 3 is being dragged and
  // its reaction sets 5, the list grows from {3} to {3, 5}, and 5 stays open until EndUserEdit(3)
  // releases both.
  const bool lone = bracket && mOpenEdits.empty();
  if (bracket)
    BeginUserEdit(idx);
  // The value is stored before the host and OnParamChange hear of it, so both find the new one.
  // The touch above has to precede the host's value.
  p->SetFromNormalized(normalized);
  HostParamValue(idx, normalized);
  OnParamChange(idx);
  if (lone)
    EndUserEdit(idx);
}

bool IPlugBase::UserEditOpen(int idx) const {
  return std::find(mOpenEdits.begin(), mOpenEdits.end(), idx) != mOpenEdits.end();
}

void IPlugBase::BeginUserEdit(int idx, bool touchHost) {
  WDL_MutexLock lock(&mMutex);
  if (!Param(idx) || UserEditOpen(idx))
    return;
  // Recorded before the host is told, so a nested call for the same index finds it open and does
  // not touch it twice.
  mOpenEdits.push_back(idx);
  if (touchHost)
    HostParamEditBegin(idx);
}

// Releases idx and everything touched after it: with {3, 5, 7}, ending 5 also ends 7 and leaves 3
// open. An index that is not open is ignored, so a repeated call sends no second release.
void IPlugBase::EndUserEdit(int idx) {
  WDL_MutexLock lock(&mMutex);
  const auto first = std::find(mOpenEdits.begin(), mOpenEdits.end(), idx);
  if (first == mOpenEdits.end())
    return;
  // Released before the host hears of them, so that a host calling back finds them closed.
  const std::vector<int> released(first, mOpenEdits.end());
  mOpenEdits.erase(first, mOpenEdits.end());
  for (int i : released)
    HostParamEditEnd(i);
}

void IPlugBase::EndAllUserEdits() {
  WDL_MutexLock lock(&mMutex);
  // Ending the oldest entry releases the whole list, as all others come after it.
  if (!mOpenEdits.empty())
    EndUserEdit(mOpenEdits.front());
}

void IPlugBase::SetParameterFromGUI1(int idx, bool isNormalized, double value) {
  IParam* p = Param(idx);
  if (!p)
    return;
  const double normalized = isNormalized ? value : p->NormalizedFromValue(value);
  TRACE_POINT("SetParameterFromGUI1", "%d:%f", idx, normalized);
  WDL_MutexLock lock(&mMutex);
  p->SetFromNormalized(normalized);
  HostParamValue(idx, normalized);
}

void IPlugBase::PushAllParamsToHost() {
  WDL_MutexLock lock(&mMutex);
  for (int i = 0; i < ParamCount(); ++i) {
    // A parameter already in a gesture is sent without a bracket, since closing it here would end
    // the user's gesture early.
    const bool bracket = !UserEditOpen(i);
    if (bracket)
      BeginUserEdit(i);
    HostParamValue(i, Param(i)->NormalizedValue());
    if (bracket)
      EndUserEdit(i);
  }
}

WDL_String IPlugBase::VersionString() const {
  WDL_String s;
  // The version is packed as 16, 8 and 8 bits: 0x00010203 gives "1.2.3".
  s.SetFormatted(32, "%d.%d.%d", (mVersion >> 16) & 0xffff, (mVersion >> 8) & 0xff,
                 mVersion & 0xff);
  return s;
}

// ----- presets in memory -------------------------------------------------------------

const char* IPlugBase::PresetName(int idx) const {
  const IPresetEntry* entry = Preset(idx);
  return entry ? entry->mName : "";
}

void IPlugBase::RenamePreset(int idx, const char* name) {
  if (IPresetEntry* entry = Preset(idx))
    entry->SetName(name);
}

bool IPlugBase::RecallPreset(int idx, bool onlyPresetParams) {
  IPresetEntry* entry = Preset(idx);
  if (!entry)
    return false;

  bool ok;
  if (entry->mInitialized) {
    const int pos = onlyPresetParams ? UnserializeState(&entry->mChunk, 0, true)
                                     : UnserializeState(&entry->mChunk, 0);
    ok = pos > 0;
  } else {
    // An empty slot captures the current values as a new user preset.
    entry->mInitialized = true;
    // Counted before this slot is renamed: with two names containing "user preset", the new one
    // becomes "user preset 3". Renamed presets drop out of the count, so numbers can repeat.
    int count = 0;
    for (int i = 0; i < PresetCount(); ++i)
      if (std::strstr(Preset(i)->mName, "user preset"))
        ++count;
    std::snprintf(entry->mName, sizeof entry->mName, "%s %d", "user preset", count + 1);
    ok = SerializeState(&entry->mChunk);
  }

  if (ok) {
    // Set before the callbacks, so they see the new index; a failed recall keeps the old one.
    mCurrentPresetIdx = idx;
    OnPresetRecalled();
    RefreshParamControls();
  }
  return ok;
}

void IPlugBase::ModifyCurrentPreset(const char* name) {
  IPresetEntry* entry = Preset(mCurrentPresetIdx);
  if (!entry)
    return;
  // Writes to a chunk append, so without this the old state would stay in front and be the part
  // read back from position 0.
  entry->mChunk.Clear();
  TRACE_POINT("ModifyCurrentPreset", "%d %s", mCurrentPresetIdx, entry->mName);
  SerializeState(&entry->mChunk);
  if (name && name[0])
    entry->SetName(name);
}

// ----- preset builders ---------------------------------------------------------------

void IPlugBase::FillPresetFromValues(IPresetEntry* entry, const char* name, const double* values) {
  entry->mInitialized = true;
  entry->SetName(name);
  // A refilled entry holds only the new values: appending to old ones would recall them.
  entry->mChunk.Clear();
  for (int i = 0; i < ParamCount(); ++i)
    entry->mChunk.Put(values[i]);
}

bool IPlugBase::FillPresetFromArgs(IPresetEntry* entry, const char* name, int nNamed,
                                   va_list args) {
  const int n = ParamCount();
  std::unique_ptr<double[]> values(new double[static_cast<size_t>(n > 0 ? n : 1)]);
  for (int i = 0; i < n; ++i)
    values[i] = kUnsetMarker;

  for (int k = 0; k < nNamed; ++k) {
    // The parameter's own type decides how its value is read, so a double parameter needs 1.5 or
    // 1.0, not 1; a mismatch is undefined behaviour. An unknown index still consumes a double, to
    // reach the next pair. If an index is named twice, the last value wins.
    const int idx = va_arg(args, int);
    const IParam* p = Param(idx);
    const int type = p ? p->ParamType() : IParam::kParamTypeNone;
    double v;
    if (type == IParam::kParamTypeBool || type == IParam::kParamTypeInt ||
        type == IParam::kParamTypeEnum)
      v = va_arg(args, int);
    else
      v = va_arg(args, double);
    if (p)
      values[idx] = v;
  }
  // Exact comparison works because the marker is stored and compared unchanged. The fallback is
  // the current value, not mDefault.
  for (int i = 0; i < n; ++i)
    if (values[i] == kUnsetMarker)
      values[i] = Param(i)->mValue;

  if (!entry)
    return false;
  FillPresetFromValues(entry, name, values.get());
  return true;
}

namespace {

IPresetEntry* FirstFree(const WDL_PtrList<IPresetEntry>& presets) {
  for (int i = 0; i < presets.GetSize(); ++i)
    if (!presets.Get(i)->mInitialized)
      return presets.Get(i);
  return nullptr;
}

} // namespace

bool IPlugBase::MakePresetFromValues(const char* name, ...) {
  IPresetEntry* entry = FirstFree(mPresets);
  if (!entry)
    return false;
  const int n = ParamCount();
  std::unique_ptr<double[]> values(new double[static_cast<size_t>(n > 0 ? n : 1)]);
  va_list args;
  va_start(args, name);
  // Expects exactly ParamCount() values in index order, without indices. The parameters must
  // already be defined, because their types select int or double here.
  for (int i = 0; i < n; ++i) {
    const int type = Param(i)->ParamType();
    if (type == IParam::kParamTypeBool || type == IParam::kParamTypeInt ||
        type == IParam::kParamTypeEnum)
      values[i] = va_arg(args, int);
    else
      values[i] = va_arg(args, double);
  }
  va_end(args);
  FillPresetFromValues(entry, name, values.get());
  return true;
}

bool IPlugBase::FillFreePreset(const char* name, int nNamed, ...) {
  IPresetEntry* entry = FirstFree(mPresets);
  if (!entry)
    return false;
  va_list args;
  va_start(args, nNamed);
  const bool ok = FillPresetFromArgs(entry, name, nNamed, args);
  va_end(args);
  return ok;
}

bool IPlugBase::FillFreePresetWithDefaults(const char* name) {
  // With no free slot FirstFree yields null, which the callee turns into false.
  return FillPresetWithDefaults(FirstFree(mPresets), name);
}

bool IPlugBase::FillPresetAt(int idx, const char* name, int nNamed, ...) {
  // Unlike FillFreePreset, this overwrites the slot even if it is already initialized.
  IPresetEntry* entry = Preset(idx);
  if (!entry)
    return false;
  va_list args;
  va_start(args, nNamed);
  const bool ok = FillPresetFromArgs(entry, name, nNamed, args);
  va_end(args);
  return ok;
}

bool IPlugBase::FillPreset(IPresetEntry* entry, const char* name, int nNamed, ...) {
  if (!entry)
    return false;
  va_list args;
  va_start(args, nNamed);
  const bool ok = FillPresetFromArgs(entry, name, nNamed, args);
  va_end(args);
  return ok;
}

bool IPlugBase::FillPresetWithDefaults(IPresetEntry* entry, const char* name) {
  if (!entry)
    return false;
  const int n = ParamCount();
  std::unique_ptr<double[]> values(new double[static_cast<size_t>(n > 0 ? n : 1)]);
  for (int i = 0; i < n; ++i)
    values[i] = Param(i)->mDefault;
  FillPresetFromValues(entry, name, values.get());
  return true;
}

bool IPlugBase::AppendPreset(const char* name, int nNamed, ...) {
  IPresetEntry* entry = new IPresetEntry(PresetCount());
  // The list owns the entry once Add succeeds; until then it must be deleted here. The entry is
  // already in the list while it is being filled.
  if (!mPresets.Add(entry)) {
    delete entry;
    return false;
  }
  va_list args;
  va_start(args, nNamed);
  const bool ok = FillPresetFromArgs(entry, name, nNamed, args);
  va_end(args);
  return ok;
}
