// The editing rules of the one-line text field, shared by every backend: the text with a
// caret and a selection, edited key by key through the field's filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ak {

class TextEdit {
public:
  enum class Outcome { kEdited, kRefused, kIgnored, kApply, kCancel };

  // The field opens with its whole text selected, so typing replaces it.
  TextEdit(std::string text, std::function<bool(const std::string&)> filter);

  // One key press (key codes of appkit.h). Characters are inserted unless Control or
  // Command is held; Return, Enter and Tab apply, Escape cancels.
  Outcome Key(int keyCode, const std::string& characters, uint32_t mods);
  // Replaces the selection with utf8 when the filter accepts the result.
  Outcome Insert(const std::string& utf8);

  const std::string& Text() const { return mText; }
  size_t Caret() const { return mCaret; }
  size_t SelectionStart() const { return mCaret < mAnchor ? mCaret : mAnchor; }
  size_t SelectionEnd() const { return mCaret < mAnchor ? mAnchor : mCaret; }
  bool HasSelection() const { return mCaret != mAnchor; }

private:
  Outcome Propose(std::string text, size_t caret);
  Outcome Move(size_t to, bool extend);
  size_t Prev(size_t pos) const;
  size_t Next(size_t pos) const;

  std::string mText;
  std::function<bool(const std::string&)> mFilter;
  size_t mCaret = 0;
  size_t mAnchor = 0;
};

// Splits utf8 into its code points' byte sequences (a malformed byte stands alone).
std::vector<std::string> SplitCodePoints(const std::string& utf8);

} // namespace ak
