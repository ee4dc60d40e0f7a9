// The control base class and the standard controls.
//
// Threads: the GUI thread runs the events, the drawing and the pushes to the plug-in. The
// audio thread (meters) and host threads (parameter updates, reactions) call
// SetValueFromPlug, Hide, GrayOut and ITextControl::SetTextFromPlug. Values and flags that
// cross threads are atomics, so the GUI thread reads them without a lock. Subclasses read
// mValue into a local before doing arithmetic with library templates (std::min etc.).
#pragma once

#include <atomic>
#include <climits>

#include "common/WDL_String.h"
#include "common/WDL_TypedBuf.h"
#include "graphics/IGraphicsStructs.h"
#include "graphics/TextHandOver.h"

class IGraphics;
class IParam;
class IPlugBase;

inline constexpr int DEFAULT_TEXT_ENTRY_LEN = 7;
inline constexpr double DEFAULT_GEARING = 4.0;
inline constexpr int DEFAULT_PARAM_IDX = -1; // control without a parameter

class IControl : public IResize {
public:
  struct AuxParam {
    double mValue = 0.0; // normalized
    int mParamIdx = -1;
    AuxParam() = default;
    explicit AuxParam(int idx) : mParamIdx(idx) {}
  };

  // paramIdx -1 means no parameter. With a parameter, mDefaultValue is the normalized
  // position of its default. Constructed on the thread that builds the editor.
  IControl(IPlugBase* plug, IRECT r, int paramIdx = DEFAULT_PARAM_IDX,
           IChannelBlend blend = IChannelBlend());
  // The placement form: mRECT = (x, y, x + width, y + height) of the record.
  IControl(IPlugBase* plug, const IRECTResize& placement, int paramIdx = DEFAULT_PARAM_IDX,
           IChannelBlend blend = IChannelBlend());

  // ---- virtual operations, in slot order ----

  // Stores the two scale factors; nothing in this system calls it.
  virtual void SetResizeScale(double x, double y);
  // Runs when the editor is deleted (GUI / plug-in teardown thread).
  virtual ~IControl();

  // Events, all on the GUI thread. Base: a right click opens value entry.
  virtual void OnMouseDown(int x, int y, IMouseMod* pMod);
  virtual void OnMouseUp(int x, int y, IMouseMod* pMod);
  virtual void OnMouseDrag(int x, int y, int dX, int dY, IMouseMod* pMod);
  // Base: restores the default value (when one is set) and pushes it.
  virtual void OnMouseDblClick(int x, int y, IMouseMod* pMod);
  virtual void OnMouseWheel(int x, int y, IMouseMod* pMod, int d);
  virtual bool OnKeyDown(int x, int y, int key);
  virtual void OnMouseOver(int x, int y, IMouseMod* pMod);
  virtual void OnMouseOut();
  virtual void OnDrop(const char* path);

  // GUI thread, during IGraphics::Draw, with the surface's clip set.
  virtual bool Draw(IGraphics* pGraphics) = 0;

  // Audio thread (meters) or host threads (parameters); never pushes back to the plug-in,
  // takes no lock and allocates nothing. The first value of a control without a default
  // also becomes its default.
  virtual void SetValueFromPlug(double value) noexcept;
  // Audio thread (meters) or one other thread at a time: a text label shows text (see
  // ITextControl); other controls ignore it. Never blocks or allocates.
  virtual void SetTextFromPlug(const char* text) noexcept;
  virtual double GetValue();
  // GUI thread (or a reaction holding the plug-in mutex): stores, redraws and pushes the
  // value when it differs from the current one.
  virtual void SetValueFromUserInput(double value);
  virtual void SetDefault(double value);
  virtual void SetRECTs(IRECT r);
  // GUI thread: text of a value entry opened without a parameter.
  virtual void TextFromTextEntry(const char* text);
  // Any thread holding the plug-in mutex (reactions) or the GUI thread.
  virtual void Hide(bool hide);
  virtual void SetDrawSuppressed(bool on);
  virtual void GrayOut(bool gray);
  virtual void SetGrayLook(bool gray);
  // GUI thread.
  virtual bool IsHit(int x, int y);
  // Clamps mValue into mClampLo..mClampHi and marks the control dirty; with
  // pushParamToPlug, sends the value to the plug-in (GUI thread only then).
  virtual void SetDirty(bool pushParamToPlug = true);
  // GUI thread, after Draw: dirty again only when a redraw was asked for meanwhile.
  virtual void SetClean();
  virtual bool IsDirty();
  // GUI thread, on the 21st consecutive clean redraw check.
  virtual void OnGUIIdle();
  // Any thread, as SetValueFromPlug.
  virtual void SetAuxParamValueFromPlug(int auxParamIdx, double value);

  // ---- other operations ----

  // GUI thread: open value entry for the bound parameter (nothing without a parameter or
  // with prompting disabled). Without a rectangle: a menu over mRECT for enumerations,
  // a 40 x 16 text field centred on the control otherwise.
  void PromptUserInput();
  void PromptUserInput(IRECT* r);

  int AuxParamIdx(int paramIdx) const; // position of that auxiliary parameter, or -1
  void AddAuxParam(int paramIdx);
  AuxParam* GetAuxParam(int k);
  int NAuxParams() const;

  IRECT* GetRECT() { return &mRECT; }
  IRECT* GetTargetRECT() { return &mTargetRECT; }
  void SetTargetRECT(IRECT r) { mTargetRECT = r; }
  int ParamIdx() const { return mParamIdx; }
  IParam* GetParam() const; // null without a parameter
  IPlugBase* GetPlug() const { return mPlug; }
  IGraphics* GetGUI() const; // the plug-in's editor, or null
  IText* GetText() { return &mText; }
  void SetText(const IText* text) { mText = *text; }
  const IChannelBlend* GetBlend() const { return &mBlend; }
  float GetBlendWeight() const;
  double GetDefaultValue() const { return mDefaultValue.load(std::memory_order_relaxed); }

  bool IsHidden() const { return mHide.load(std::memory_order_relaxed); }
  bool IsGrayed() const { return mGrayed.load(std::memory_order_relaxed); }
  bool IsDrawSuppressed() const { return mDrawSuppressed.load(std::memory_order_relaxed); }
  bool GetMOWhenGrayed() const { return mMOWhenGrayed; }
  bool GetDblAsSingleClick() const { return mDblAsSingleClick; }
  bool GetPromptDisabled() const { return mDisablePrompt; }
  int GetTextEntryLength() const { return mTextEntryLength; }

  void SetTextEntryLength(int len) { mTextEntryLength = len; }
  void DisablePrompt(bool disable) { mDisablePrompt = disable; }
  void SetDblAsSingleClick(bool single) { mDblAsSingleClick = single; }
  void SetMOWhenGrayed(bool allow) { mMOWhenGrayed = allow; }
  void Clamp(double lo, double hi) {
    mClampLo = lo;
    mClampHi = hi;
  }
  void SetTooltip(const char* tip) { mTooltip.Set(tip ? tip : ""); }
  const char* GetTooltip() const { return mTooltip.Get(); }
  // Display controls are ITextControls (others are ignored); not owned.
  void SetValDisplayControl(IControl* c) { mValDisplayControl = c; }
  void SetNameDisplayControl(IControl* c) { mNameDisplayControl = c; }

  // GUI thread, called by the core right before Draw: remembers which changes from other
  // threads the drawing will see, so that SetClean keeps the control dirty when another
  // thread changed it while it was being drawn.
  void BeginDraw() {
    mDrawnChange = mPlugChange.load();
    mBeginState = DrawnState(); // read before Draw reads the value: see NoteDrawn
    mBeginWeight = GetBlendWeight();
  }
  // GUI thread: whether the control's last drawing is still on the surface, so that the
  // core repaints its area once after the control is hidden or draw-suppressed.
  bool IsOnSurface() const { return mOnSurface; }
  void SetOnSurface(bool on) { mOnSurface = on; }

  // What Draw shows, where that has fewer states than the value (a strip's frame), so that
  // a redraw that would paint the same pixels can be left out; kNoDrawnState when the
  // control cannot tell.
  static constexpr int kNoDrawnState = INT_MIN;
  virtual int DrawnState() const { return kNoDrawnState; }
  // GUI thread, by the core after Draw and SetClean: whether that drawing covered the whole
  // control.
  void NoteDrawn(bool whole);
  // GUI thread, for a dirty control: when the surface already shows what Draw would draw
  // now (drawn whole in this state and weight, and on the surface since), cleans it as a
  // drawing would and returns true.
  bool CleanIfDrawnAsNow();

protected:
  // Frame (1-based) of an n-frame strip for value v: the rounding rule shared by the
  // bitmap controls.
  static int FrameForValue(int n, double v);
  void SetBlendWeight(float w);
  // Paths that other threads call (values, texts, hide and grey flags) count their
  // changes here; see BeginDraw and SetClean.
  void MarkChangedFromPlug() noexcept { mPlugChange.fetch_add(1); }

  int mTextEntryLength = DEFAULT_TEXT_ENTRY_LEN;
  IText mText;
  IPlugBase* mPlug = nullptr;
  IRECT mRECT;
  IRECT mTargetRECT;
  int mParamIdx = DEFAULT_PARAM_IDX;
  WDL_TypedBuf<AuxParam> mAuxParams;
  std::atomic<double> mValue{0.0};
  std::atomic<double> mDefaultValue{-1.0}; // negative: unset
  double mClampLo = 0.0;
  double mClampHi = 1.0;
  std::atomic<bool> mDirty{true};
  std::atomic<bool> mHide{false};
  std::atomic<bool> mDrawSuppressed{false};
  std::atomic<bool> mGrayed{false};
  std::atomic<bool> mRedraw{false};
  bool mDisablePrompt = true;
  bool mDblAsSingleClick = false;
  bool mMOWhenGrayed = false;
  // mWeight is read and written atomically (GrayOut runs on host threads while the GUI
  // draws); pass &mBlend to the drawing primitives, do not copy it on other threads.
  IChannelBlend mBlend;
  IControl* mValDisplayControl = nullptr;
  IControl* mNameDisplayControl = nullptr;
  WDL_String mTooltip;

private:
  std::atomic<unsigned> mPlugChange{0};
  unsigned mDrawnChange = 0;       // GUI thread
  bool mOnSurface = false;         // GUI thread
  int mDrawnState = kNoDrawnState; // GUI thread: DrawnState() of the last whole drawing
  float mDrawnWeight = 0.0f;       // GUI thread: its blend weight
  int mBeginState = kNoDrawnState; // GUI thread: DrawnState() at BeginDraw
  float mBeginWeight = 0.0f;       // GUI thread: the blend weight at BeginDraw
};

// A filled rectangle.
class IPanelControl : public IControl {
public:
  IPanelControl(IPlugBase* plug, IRECT r, const IColor* color);
  ~IPanelControl() override = default;
  bool Draw(IGraphics* pGraphics) override;

protected:
  IColor mColor;
};

// One frame of a bitmap strip, chosen by the value. The rectangle is one frame at (x, y).
// A bitmap that failed to load (null pixels) draws nothing.
class IBitmapControl : public IControl {
public:
  IBitmapControl(IPlugBase* plug, int x, int y, IBitmap* bitmap, int blendMethod = kBlendNone);
  IBitmapControl(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                 int blendMethod = kBlendNone);
  ~IBitmapControl() override = default;
  bool Draw(IGraphics* pGraphics) override;

  int CurrentFrame() const; // the frame Draw shows for the current value
  // The frame; a subclass that draws more than the frame must override this.
  int DrawnState() const override { return CurrentFrame(); }
  const IBitmap* GetBitmap() const { return &mBitmap; }

protected:
  IBitmap mBitmap;
};

// A bitmap that steps through its frames on each click (and on each double click).
class ISwitchControl : public IBitmapControl {
public:
  ISwitchControl(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                 int blendMethod = kBlendNone);
  ~ISwitchControl() override = default;
  void OnMouseDown(int x, int y, IMouseMod* pMod) override;
  void OnMouseDblClick(int x, int y, IMouseMod* pMod) override;
};

enum EDirection { kVertical = 0, kHorizontal = 1 };

// Turned by dragging (gearing: a full sweep takes mGearing control heights of travel)
// and by the wheel; Shift or Control give fine adjustment. Never created by itself.
class IKnobControl : public IControl {
public:
  IKnobControl(IPlugBase* plug, IRECT r, int paramIdx, int direction = kVertical,
               double gearing = DEFAULT_GEARING);
  ~IKnobControl() override = default;
  void OnMouseDrag(int x, int y, int dX, int dY, IMouseMod* pMod) override;
  void OnMouseWheel(int x, int y, IMouseMod* pMod, int d) override;

protected:
  int mDirection = kVertical;
  double mGearing = DEFAULT_GEARING;
};

// A film-strip knob.
class IKnobMultiControl : public IKnobControl {
public:
  IKnobMultiControl(IPlugBase* plug, int x, int y, int paramIdx, IBitmap* bitmap,
                    int direction = kVertical, double gearing = DEFAULT_GEARING);
  ~IKnobMultiControl() override = default;
  bool Draw(IGraphics* pGraphics) override;

  int CurrentFrame() const;
  const IBitmap* GetBitmap() const { return &mBitmap; }

protected:
  IBitmap mBitmap;
};

// A text label. SetTextFromPlug may be called from the audio thread: it publishes the
// text through a lock-free hand-over (at most TextHandOver::kCapacity - 1 bytes) that the
// GUI thread takes up when it draws. Calls of SetTextFromPlug must not overlap each other
// (the meters call it under the plug-in mutex).
class ITextControl : public IControl {
public:
  ITextControl(IPlugBase* plug, IRECT r, IText* text, const char* str = "");
  ~ITextControl() override = default;
  // GUI thread: takes up the latest text, then draws it (nothing when empty).
  bool Draw(IGraphics* pGraphics) override;

  // Audio thread (meters) or one other thread at a time; never blocks or allocates. Marks
  // the control dirty only when the text differs from the last one set (an absent text
  // counts as empty).
  void SetTextFromPlug(const char* text) noexcept override;
  // GUI thread: the text as the GUI sees it, after taking up any newer published text.
  const char* GetTextForGUI();
  // Writer side: the last text set through SetTextFromPlug (or the constructor's).
  const char* GetLastSetText() const noexcept { return mHandOver.LastPublished(); }

protected:
  WDL_String mStr; // GUI thread
  TextHandOver mHandOver;
};
