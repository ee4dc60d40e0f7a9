// Lock-free hand-over of a short text from one writer to the GUI thread: a triple buffer
// of fixed-size slots. The writer never blocks or allocates; the reader always gets a
// complete text, the latest one published. Texts longer than kCapacity - 1 bytes are cut.
//
// Writes must not overlap each other (the meter writer runs under the plug-in mutex);
// reads must not overlap each other (the GUI thread is the only reader).
#pragma once

#include <atomic>
#include <cstring>

class TextHandOver {
public:
  static constexpr int kCapacity = 64;

  explicit TextHandOver(const char* initial = "") {
    for (auto& s : mSlots)
      Copy(s, initial);
    Copy(mLast, initial);
  }

  // Writer side. Returns false (and publishes nothing) when text equals the last text
  // published; a null text counts as empty.
  bool Publish(const char* text) noexcept {
    if (!text)
      text = "";
    if (SameAsLast(text))
      return false;
    Copy(mLast, text);
    Copy(mSlots[mBack], text);
    mBack = mMiddle.exchange(mBack | kFresh, std::memory_order_acq_rel) & kIndexMask;
    return true;
  }

  // Writer side: the last text published (or the initial one).
  const char* LastPublished() const noexcept { return mLast; }

  // Reader side. Returns true when a newer text was taken; Current() then holds it.
  bool Take() noexcept {
    if (!(mMiddle.load(std::memory_order_relaxed) & kFresh))
      return false;
    mFront = mMiddle.exchange(mFront, std::memory_order_acq_rel) & kIndexMask;
    return true;
  }
  const char* Current() const noexcept { return mSlots[mFront]; }

private:
  static constexpr int kFresh = 4;
  static constexpr int kIndexMask = 3;

  static void Copy(char* dst, const char* src) noexcept {
    if (!src)
      src = "";
    const size_t n = strnlen(src, kCapacity - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  bool SameAsLast(const char* text) const noexcept {
    return std::strncmp(mLast, text, kCapacity - 1) == 0;
  }

  char mSlots[3][kCapacity];
  char mLast[kCapacity];       // writer only
  int mBack = 1;               // writer only
  int mFront = 0;              // reader only
  std::atomic<int> mMiddle{2}; // slot index, plus kFresh when the reader has not taken it
};
