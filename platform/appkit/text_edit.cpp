/*
 * Keeps the text, caret and selection of a single-line edit field and turns key presses into
 * changes to them. Positions are byte offsets into UTF-8 text, and Prev and Next step over whole
 * code points so that edits do not split one. Typing and deleting both build the complete new text
 * and pass it to Propose, where the filter can refuse it; caret keys go through Move.
 */
#include "platform/appkit/text_edit.h"

#include "platform/appkit/appkit.h"

namespace ak {

namespace {
bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}
} // namespace

// A lead byte takes the continuation bytes after it, so "a\xC3\xA9" gives two pieces. A stray
// continuation byte becomes a piece of its own, so no input is lost and no piece is empty.
std::vector<std::string> SplitCodePoints(const std::string& utf8) {
  std::vector<std::string> out;
  for (size_t i = 0; i < utf8.size();) {
    size_t j = i + 1;
    if (static_cast<unsigned char>(utf8[i]) >= 0xC0)
      while (j < utf8.size() && IsContinuation(static_cast<unsigned char>(utf8[j])))
        ++j;
    out.push_back(utf8.substr(i, j - i));
    i = j;
  }
  return out;
}

// Caret at the end and anchor at 0 select the whole initial text, so the first typed character
// replaces it.
TextEdit::TextEdit(std::string text, std::function<bool(const std::string&)> filter)
    : mText(std::move(text)), mFilter(std::move(filter)), mCaret(mText.size()), mAnchor(0) {}

size_t TextEdit::Prev(size_t pos) const {
  if (pos == 0)
    return 0;
  --pos;
  while (pos > 0 && IsContinuation(static_cast<unsigned char>(mText[pos])))
    --pos;
  return pos;
}

size_t TextEdit::Next(size_t pos) const {
  if (pos >= mText.size())
    return mText.size();
  ++pos;
  while (pos < mText.size() && IsContinuation(static_cast<unsigned char>(mText[pos])))
    ++pos;
  return pos;
}

// The filter judges the whole resulting text, not the inserted part. On refusal the text, caret
// and selection stay as they were.
TextEdit::Outcome TextEdit::Propose(std::string text, size_t caret) {
  if (mFilter && !mFilter(text))
    return Outcome::kRefused;
  mText = std::move(text);
  mCaret = mAnchor = caret;
  return Outcome::kEdited;
}

// Leaving the anchor in place is what extends the selection; otherwise it collapses onto the
// caret.
TextEdit::Outcome TextEdit::Move(size_t to, bool extend) {
  mCaret = to;
  if (!extend)
    mAnchor = to;
  return Outcome::kEdited;
}

TextEdit::Outcome TextEdit::Insert(const std::string& utf8) {
  if (utf8.empty())
    return Outcome::kIgnored;
  const size_t from = SelectionStart();
  const size_t to = SelectionEnd();
  // With "abcd", bytes 1 to 3 selected and "X" inserted, the result is "aXd" with the caret at 2.
  return Propose(mText.substr(0, from) + utf8 + mText.substr(to), from + utf8.size());
}

TextEdit::Outcome TextEdit::Key(int keyCode, const std::string& characters, uint32_t mods) {
  const bool extend = (mods & kModShift) != 0;
  switch (keyCode) {
  case kKeyReturn:
  case kKeyKeypadEnter:
  case kKeyTab:
    return Outcome::kApply;
  case kKeyEscape:
    return Outcome::kCancel;
  case kKeyBackspace:
  case kKeyForwardDelete: {
    size_t from = SelectionStart();
    size_t to = SelectionEnd();
    // Without a selection the range grows by one code point in the key's direction. At the edge of
    // the text it stays empty and the key is ignored.
    if (from == to) {
      if (keyCode == kKeyBackspace)
        from = Prev(from);
      else
        to = Next(to);
    }
    if (from == to)
      return Outcome::kIgnored;
    return Propose(mText.substr(0, from) + mText.substr(to), from);
  }
  case kKeyLeftArrow:
    // A plain arrow with a selection only collapses it to that side, without moving a further
    // step.
    return Move(HasSelection() && !extend ? SelectionStart() : Prev(mCaret), extend);
  case kKeyRightArrow:
    return Move(HasSelection() && !extend ? SelectionEnd() : Next(mCaret), extend);
  case kKeyHome:
  case kKeyUpArrow:
    return Move(0, extend);
  case kKeyEnd:
  case kKeyDownArrow:
    return Move(mText.size(), extend);
  default:
    break;
  }
  if (mods & (kModControl | kModCommand))
    return Outcome::kIgnored;
  // Control characters and DEL are dropped. The unsigned cast matters because bytes from 0x80 up
  // would be negative in a signed char and fail the test.
  std::string printable;
  for (const std::string& cp : SplitCodePoints(characters))
    if (static_cast<unsigned char>(cp[0]) >= 0x20 && cp != "\x7f")
      printable += cp;
  return printable.empty() ? Outcome::kIgnored : Insert(printable);
}

} // namespace ak
