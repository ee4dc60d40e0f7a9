#pragma once

#include "common/WDL_Mutex.h"
#include "common/WDL_PtrList.h"
#include "common/WDL_String.h"
#include "common/WDL_TypedBuf.h"
#include "framework/IParam.h"

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <vector>

class IGraphics;

// ---------------------------------------------------------------------------------------
// Value records
// ---------------------------------------------------------------------------------------

// One supported channel configuration ("2-1": two inputs, one output).
struct IChannelIO {
  int mIn = 0;
  int mOut = 0;
};

// A growable byte buffer of serialized state, native (little-endian) byte order.
class IStateChunk {
public:
  int Size() const { return mBytes.GetSize(); }
  // Returns the new size (the old one when growing failed).
  int Resize(int n) {
    mBytes.Resize(n < 0 ? 0 : n);
    return Size();
  }
  void Clear() { mBytes.Resize(0); }
  unsigned char* GetBytes() const { return mBytes.Get(); }

  // Appends the bytes of value; returns the new size.
  template <class T> int Put(const T& value) { return PutBytes(&value, sizeof(T)); }
  // Reads a value at byte position pos; returns pos + sizeof(T), or -1 (target untouched)
  // when pos is negative or fewer bytes remain.
  template <class T> int Get(T* value, int pos) const { return GetBytes(value, sizeof(T), pos); }

  // Appends n bytes; returns the new size.
  int PutBytes(const void* data, int n) {
    const int size = Size();
    if (n <= 0)
      return size;
    unsigned char* dst = mBytes.Resize(size + n);
    if (!dst)
      return size;
    std::memcpy(dst + size, data, static_cast<size_t>(n));
    return Size();
  }
  // Reads n bytes at pos; returns pos + n or -1 as Get.
  int GetBytes(void* out, int n, int pos) const {
    if (pos < 0 || n < 0 || n > Size() - pos)
      return -1;
    if (n > 0)
      std::memcpy(out, mBytes.Get() + pos, static_cast<size_t>(n));
    return pos + n;
  }

private:
  WDL_TypedBuf<unsigned char> mBytes;
};

// One in-memory preset: a name and the raw state.
struct IPresetEntry {
  static constexpr int kNameLen = 256;

  IPresetEntry() = default;
  // An empty slot named "empty <index>".
  explicit IPresetEntry(int index);
  // Copies name (truncated to 255 characters; null gives "").
  void SetName(const char* name);

  bool mInitialized = false;
  char mName[kNameLen] = {};
  IStateChunk mChunk;
};

// Input channel record: mSrc points at this channel's slot in mInData. mConnected is
// written by the audio thread and read by the editor (the About box) without the mutex.
struct IInputChannel {
  std::atomic<bool> mConnected{false};
  double** mSrc = nullptr;
  WDL_TypedBuf<double> mScratch;
};

// Output channel record: mDest points at this channel's slot in mOutData.
struct IOutputChannel {
  std::atomic<bool> mConnected{false};
  double** mDest = nullptr;
  float* mFloatDest = nullptr;
  WDL_TypedBuf<double> mScratch;
};

// Latency delay line for the bypass path: channel c occupies
// mBuffer[c * mDelay .. (c + 1) * mDelay - 1].
class IChannelDelay {
public:
  IChannelDelay(int numIn, int numOut, int delay);
  // Sets the delay, resizes and zeroes the buffer, restarts at position 0. Allocates.
  void SetDelay(int delay);
  // Audio thread. Stores in[c] into the line for every channel below both counts; when
  // out is not null also writes the delayed samples into out[c]. Nothing happens with an
  // empty line.
  void Process(double* const* in, double* const* out, int nFrames) noexcept;

  WDL_TypedBuf<double> mBuffer;
  int mPos = 0;
  int mNumIn = 0;
  int mNumOut = 0;
  int mDelay = 0;
};

// A MIDI message (the product takes none; the operations exist for the host binding).
struct IMidiMsg {
  int mOffset = 0;
  unsigned char mStatus = 0;
  unsigned char mData1 = 0;
  unsigned char mData2 = 0;
};

// Transport state as the host reports it.
struct ITimeInfo {
  double mTempo = 120.0;
  double mSamplePos = -1.0;
  double mPPQPos = -1.0; // quarter notes
  bool mTransportIsRunning = false;
  int mNumerator = 4;
  int mDenominator = 4;
  bool mTransportLoopEnabled = false;
  double mCycleStart = -1.0; // quarter notes
  double mCycleEnd = -1.0;
};

// ---------------------------------------------------------------------------------------
// IPlugBase
// ---------------------------------------------------------------------------------------

// Base of every plug-in: identity, parameters, in-memory presets, the recursive plug-in
// mutex, the attached editor, channel plumbing and state serialization.
//
// Threads: the host's audio thread (render, with mMutex held), the host's main thread
// (host parameter updates, chunks, notifications; the editor and its timer run there
// too) and the editor's background thread (OnEditorThreadTick).
class IPlugBase {
public:
  static constexpr int kNameLen = 128;
  static constexpr int kMaxHostNameLen = 32; // holds every display name of the host table
  static constexpr int kApiAAX = 4;

  // Builds nParams blank parameters, nPresets empty presets and the channel records of
  // channelIOStr ("2-1 3-2"; null gives none). flagB and flagC are stored, without effect.
  IPlugBase(int nParams, const char* channelIOStr, int nPresets, const char* effectName,
            const char* productName, const char* mfrName, int vendorVersion, int uniqueID,
            int mfrID, int latency, bool doesMidi, bool flagB, bool flagC, int api);
  IPlugBase(const IPlugBase&) = delete;
  IPlugBase& operator=(const IPlugBase&) = delete;

  // Deletes the editor, the parameters, the presets, the channel records and the delay.
  virtual ~IPlugBase();

  // ----- virtual operations, in slot order ------------------------------------------

  // Host main thread (sample rate, block growth, offline notifications); takes mMutex.
  virtual void Reset();
  // Any thread that changed a parameter, always with mMutex held; takes it again.
  virtual void OnParamChange(int idx);
  virtual void Hook1() {}
  virtual void Hook2() {}
  // Audio thread, mMutex held. Must not allocate. The base copies input i to output i
  // where an input exists and zero-fills the other outputs. out may be null.
  virtual void ProcessDoubleReplacing(double** in, double** out, int nFrames);
  // Audio thread, mMutex held, from ProcessFloatBlock: the block on the host's own float
  // buffers, one per connected channel (nIn, nOut >= 1, nFrames <= BlockSize(), no channel
  // delay), instead of the double path's conversions. False: not taken, the double path
  // runs.
  virtual bool ProcessFloatReplacing(const float* const* /*in*/, float* const* /*out*/, int /*nIn*/,
                                     int /*nOut*/, int /*nFrames*/) noexcept {
    return false;
  }
  // Host main thread, after the editor window opened / before it closes.
  virtual void OnEditorOpened() {}
  virtual void OnEditorClosed() {}
  virtual void Hook3() {}
  // GUI thread, every editor timer tick, without mMutex.
  virtual void OnEditorTimer() {}
  // Editor background thread, every 10 ms.
  virtual void OnEditorThreadTick() {}
  // Any thread: takes and releases mMutex.
  virtual void LockProbe();
  // Audio thread; forwards to SendMidiMsg.
  virtual void ProcessMidiMsg(IMidiMsg* msg);
  virtual void Hook4() {}
  // GUI thread. Writes "" and returns false.
  virtual bool MidiNoteName(int note, char* out);

  // XML text form inside a chunk: a 32-bit length, then the document without its
  // terminating zero. Host main thread; take mMutex. Return success.
  virtual bool SerializePresetParam2XMLString(IStateChunk* chunk); // preset members only
  virtual bool SerializeParams2XMLString(IStateChunk* chunk);      // every parameter
  // Returns the position after the document, or -1. Calls OnParamChange for every
  // parameter after a document was applied.
  virtual int UnSerializeXMLString2Params(const IStateChunk* chunk, int pos);

  // Raw state: one double per parameter. Host main thread or GUI thread; take mMutex.
  virtual bool SerializeState(IStateChunk* chunk);
  virtual int UnserializeState(const IStateChunk* chunk, int pos);
  virtual int UnserializeState(const IStateChunk* chunk, int pos, bool onlyPresetParams);
  // Host main thread: whether the doubles at data (pos doubles in) match the current
  // values to 1e-5 as 32-bit floats. data holds at least ParamCount() doubles past pos.
  virtual bool CompareState(const unsigned char* data, int pos);

  virtual int IntQuery1() { return 0; }
  // Host main thread, from ResizeEditorFromHost.
  virtual void OnWindowResize(bool /*flag*/) {}
  // GUI thread, after the editor rebuilt its controls.
  virtual void OnControlsRebuilt() {}
  virtual int IntQuery2() { return 0; }
  virtual void Hook5() {}
  virtual void Hook6() {}
  virtual double DoubleQuery1() { return 0.0; }

  // GUI thread: a control pushes a value. Takes mMutex, sets the parameter, tells the
  // host the position as received, calls OnParamChange; outside a gesture on idx the
  // host's touch and release bracket it (see BeginUserEdit). Invalid indices are ignored.
  virtual void SetParameterFromGUI(int idx, double normalized);
  // GUI thread: as above for a real or normalized value, without OnParamChange.
  virtual void SetParameterFromGUI1(int idx, bool isNormalized, double value);

  // Host binding. GUI thread: the edit gesture around a control drag.
  virtual void HostParamEditBegin(int idx) = 0;
  // Any thread that changed a parameter (GUI, host main): tell the host.
  virtual void HostParamValue(int idx, double normalized) = 0;
  virtual void HostParamEditEnd(int idx) = 0;
  virtual void HostPresetChanged() = 0;
  // Host binding: the offline-render flag. Any thread.
  virtual bool GetHostStateFlag() { return false; }
  // Transport queries, audio thread (answers from the latest render call).
  virtual int GetSamplePos() = 0;
  virtual double GetTempo() = 0;
  virtual void GetTimeSig(int* numerator, int* denominator) = 0;
  virtual void GetTime(ITimeInfo* info) = 0;

  virtual int HostCode() { return mHost; }
  virtual int ApiCode() { return mAPI; }
  // Host main thread: the host resizes the editor. Returns whether an editor took it.
  virtual bool ResizeEditorFromHost(int width, int height, bool flag) = 0;

  // Preset files (".tps"): the path is exactly folder + file + ext. GUI thread or
  // construction; they write mValue without the mutex and call no OnParamChange.
  // An empty presetName becomes the current preset's name and is written back.
  virtual bool SavePresetFile(const WDL_String& vendor, const WDL_String& name,
                              const WDL_String& version, const WDL_String& folder,
                              const WDL_String& file, const WDL_String& ext, WDL_String& presetName,
                              bool onlyPresetParams, bool withData, const WDL_String& data);
  virtual bool PresetFileReadable(const WDL_String& vendor, const WDL_String& name,
                                  const WDL_String& version, const WDL_String& folder,
                                  const WDL_String& file, const WDL_String& ext);
  virtual bool LoadPresetFile(const WDL_String& vendor, const WDL_String& name,
                              const WDL_String& version, const WDL_String& folder,
                              const WDL_String& file, const WDL_String& ext,
                              WDL_String& presetNameOut, bool onlyPresetParams, bool withData,
                              WDL_String& dataOut);
  virtual bool LoadPresetFileToEntry(const WDL_String& vendor, const WDL_String& name,
                                     const WDL_String& version, IPresetEntry* entry,
                                     const WDL_String& folder, const WDL_String& file,
                                     const WDL_String& ext, bool onlyPresetParams);

  virtual void Hook7() {}
  // Construction: prepares the editor, pushes every normalized value into it, stores it
  // (owned from now on). Takes mMutex.
  virtual void AttachEditor(IGraphics* g);
  // Host main thread (construction, chunk restore): stores n; resets the delay line to n
  // samples (allocates). The host binding extends it to tell the host.
  virtual void SetLatency(int n);
  // Audio thread; the host binding returns false (no MIDI is sent).
  virtual bool SendMidiMsg(IMidiMsg* msg) = 0;
  virtual int IntQuery3() { return 0; }

  // Preset builders, construction time, without the mutex. Named values come as
  // (int index, value) pairs; the value is read as int for types 1..3 and as double
  // otherwise. Parameters not named keep their current value. Return whether a preset
  // was filled.
  virtual bool MakePresetFromValues(const char* name, ...); // one value per parameter
  virtual bool FillFreePreset(const char* name, int nNamed, ...);
  virtual bool FillFreePresetWithDefaults(const char* name);
  virtual bool FillPresetAt(int idx, const char* name, int nNamed, ...);
  virtual bool FillPreset(IPresetEntry* entry, const char* name, int nNamed, ...);
  virtual bool FillPresetWithDefaults(IPresetEntry* entry, const char* name);
  virtual bool AppendPreset(const char* name, int nNamed, ...);

  // Any thread that restored values (GUI, host main): pushes every mValue into the
  // editor as a real value, under mMutex.
  virtual void RefreshParamControls();
  // The host binding counts a plug-in change. Host main or GUI thread.
  virtual void NotifyStateChanged() {}
  // GUI thread, after RecallPreset succeeded.
  virtual void OnPresetRecalled() {}
  // Audio thread (before a larger block) or construction: resizes and zeroes every
  // scratch buffer when n differs from the current size. Allocates.
  virtual void SetBlockSize(int n);

  // ----- parameters and identity ---------------------------------------------------

  int ParamCount() const { return mParams.GetSize(); }
  IParam* Param(int idx) const { return mParams.Get(idx); } // null outside
  int PresetCount() const { return mPresets.GetSize(); }
  IPresetEntry* Preset(int idx) const { return mPresets.Get(idx); } // null outside
  const char* EffectName() const { return mEffectName; }
  const char* ProductName() const { return mProductName; }
  const char* MakerName() const { return mMfrName; }
  int UniqueID() const { return mUniqueID; }
  int MfrID() const { return mMfrID; }
  int Version() const { return mVersion; }
  // "major.minor.patch" of mVersion.
  WDL_String VersionString() const;
  int HostVersion() const { return mHostVersion; }
  double SampleRate() const { return mSampleRate; }
  int BlockSize() const { return mBlockSize; }
  int Latency() const { return mLatency.load(std::memory_order_relaxed); }
  int CurrentPresetIdx() const { return mCurrentPresetIdx; }
  IGraphics* GetGUI() const { return mGraphics; }
  bool DoesMIDI() const { return mDoesMidi; }

  // Host main thread: stores the rate (Reset follows from the host binding).
  void SetSampleRate(double sampleRate) { mSampleRate = sampleRate; }

  // GUI thread: the user's edits. A gesture on parameter idx begins with the host's touch
  // (skipped when the host took the click and runs the gesture itself); values the
  // user sets outside a gesture (wheel, double click, typed text, a menu) and the linked
  // partners an edit moves are bracketed by SetParameterFromGUI, the partners inside the
  // gesture that moved them. EndUserEdit releases idx and every partner it opened, once;
  // EndAllUserEdits releases whatever is still touched (the window went mid-gesture).
  // Take mMutex.
  void BeginUserEdit(int idx, bool touchHost = true);
  void EndUserEdit(int idx);
  void EndAllUserEdits();

  // Host main thread: the host path of a parameter change. Takes mMutex, sets the
  // parameter, updates the editor (normalized), calls OnParamChange; a position that
  // leaves the value where it is changes nothing. Returns false (and does nothing) for an
  // invalid index.
  bool SetParameterFromHost(int idx, double normalized);
  // Any thread, with mMutex held: OnParamChange for a change the host made (automation, a
  // port); what the reaction moves in turn carries no touch and allocates nothing.
  void OnParamChangeFromHost(int idx);
  // GUI thread after the user applied a preset: HostParamValue for every parameter, each
  // bracketed by touch and release, under mMutex.
  void PushAllParamsToHost();

  // ----- presets in memory ---------------------------------------------------------

  const char* PresetName(int idx) const; // "" outside the list
  void RenamePreset(int idx, const char* name);
  // Applies an initialized entry, or captures the current values into an empty one
  // ("user preset N"). On success becomes the current preset, then OnPresetRecalled and
  // RefreshParamControls. GUI thread; the serialization step takes mMutex.
  bool RecallPreset(int idx, bool onlyPresetParams);
  // Stores the current values into the current entry; renames it when name is not empty.
  void ModifyCurrentPreset(const char* name = nullptr);

  // ----- host identification -------------------------------------------------------

  // Construction (host binding).
  void SetHost(const char* name, int version);
  // Case-insensitive substring match against the ordered host table; 0 when none.
  static int HostCodeFromName(const char* name);
  // Display name of a code ("Unknown" when it has none); out holds kMaxHostNameLen.
  static void HostNameFromCode(int code, char* out);
  static const char* HostDisplayName(int code);
  WDL_String HostNameString();
  // "" for codes outside the table; a binding for a format outside it names its own.
  virtual const char* ApiName();
  // A host's activation of the instance, mMutex held and no block running: the plug-in
  // lets go of every sound it holds (delay lines, detector and follower states) so that
  // nothing from before comes out after it; its parameters stay. May allocate.
  virtual void OnActivate() {}
  // A binding whose host reads the meter values only now and then (mMutex held): with
  // onDemand a block may leave them as they were, and RefreshMeterValues (audio thread,
  // mMutex held) brings them up to date when the host is due to read them.
  virtual void SetMetersOnDemand(bool /*onDemand*/) {}
  virtual void RefreshMeterValues() noexcept {}
  static const char* ArchName() { return "x64"; }

  // ----- channel plumbing (audio thread with mMutex held, unless noted) --------------

  int NInChannels() const { return mInChannels.GetSize(); }
  int NOutChannels() const { return mOutChannels.GetSize(); }
  // Inline: the plug-in asks for every channel on every block.
  bool InputConnected(int i) const {
    const IInputChannel* ch = mInChannels.Get(i);
    return ch && ch->mConnected.load(std::memory_order_relaxed);
  }
  bool OutputConnected(int i) const {
    const IOutputChannel* ch = mOutChannels.Get(i);
    return ch && ch->mConnected.load(std::memory_order_relaxed);
  }
  // How many are connected, kept by every connection change (any thread).
  int ConnectedInputs() const { return mInputsConnected.load(std::memory_order_relaxed); }
  int ConnectedOutputs() const { return mOutputsConnected.load(std::memory_order_relaxed); }
  void ConnectInputs(int start, int n, bool connected) noexcept;
  void ConnectOutputs(int start, int n, bool connected) noexcept;
  // The first nIn inputs and nOut outputs connected, the others not. A host layer calls it
  // on every block, so it does nothing while the counts stay what it last set.
  void ConnectChannels(int nIn, int nOut) noexcept;
  // data holds one float buffer per connected channel in start..start+n-1, in order.
  // Frames beyond BlockSize() are not converted: grow the block size first.
  void FeedInputs(int start, int n, float** data, int nFrames) noexcept;
  void RouteOutputs(int start, int n, float** data) noexcept;
  // Frames beyond BlockSize() are written to the host as silence.
  void ProcessBlock(int nFrames) noexcept;
  // A host's float block in one pass, what ConnectChannels(nIn, nOut), FeedInputs,
  // RouteOutputs and ProcessBlock (or BypassBlock) do one after the other: inputs and
  // outputs hold one buffer per connected channel (null: silence in, nothing out).
  void ProcessFloatBlock(const float* const* inputs, int nIn, float* const* outputs, int nOut,
                         int nFrames, bool bypass) noexcept;
  void BypassBlock(int nFrames) noexcept;
  void ClearScratch() noexcept;
  // Construction (host binding): creates the bypass delay line when there are inputs.
  void CreateChannelDelay();

  // ----- fields (public: the host binding, the plug-in and the preset store read them)

  WDL_PtrList<IChannelIO> mChannelIO;
  WDL_Mutex mMutex;
  char mEffectName[kNameLen] = {};
  char mProductName[kNameLen] = {};
  char mMfrName[kNameLen] = {};
  int mUniqueID = 0;
  int mMfrID = 0;
  int mVersion = 0;
  int mAPI = 0;
  int mHost = -1;
  int mHostVersion = 0;
  bool mDoesMidi = false;
  bool mFlagB = false;
  bool mFlagC = false;
  int mCurrentPresetIdx = 0;
  double mSampleRate = 44100.0;
  int mBlockSize = 0;
  // Written by the host's thread or the audio thread, read by the editor without the mutex.
  std::atomic<int> mLatency{0};
  IGraphics* mGraphics = nullptr;
  WDL_PtrList<IParam> mParams;
  WDL_PtrList<IPresetEntry> mPresets;

  WDL_TypedBuf<double*> mInData;
  WDL_TypedBuf<double*> mOutData;
  WDL_PtrList<IInputChannel> mInChannels;
  WDL_PtrList<IOutputChannel> mOutChannels;
  IChannelDelay* mDelay = nullptr;

private:
  // What ConnectChannels last set; -1 after any other connection change.
  int mConnectedIn = -1, mConnectedOut = -1;
  std::atomic<int> mInputsConnected{0}, mOutputsConnected{0};
  bool UserEditOpen(int idx) const;

  // Touched parameters in the order of their touch, and how deep host changes nest (their
  // linked sets are no user edits). Both under mMutex.
  std::vector<int> mOpenEdits;
  int mHostChangeDepth = 0;

  int UnserializeParams(const IStateChunk* chunk, int pos, bool onlyPresetParams);
  bool SerializeXmlToChunk(IStateChunk* chunk, bool onlyPresetParams);
  bool FillPresetFromArgs(IPresetEntry* entry, const char* name, int nNamed, va_list args);
  void FillPresetFromValues(IPresetEntry* entry, const char* name, const double* values);
  void BuildChannels(const char* channelIOStr);
  void ConvertOutputs(int nFrames) noexcept;
  // Whether ProcessFloatBlock may hand the block to ProcessFloatReplacing.
  bool FloatBuffersOnly(const float* const* inputs, int nIn, float* const* outputs, int nOut,
                        int nFrames) const noexcept;
  void DeleteEditor(); // the editor's only deleter
};
