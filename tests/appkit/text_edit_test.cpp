/*
 * Feeds key codes and characters straight into ak::TextEdit, without a window, and checks the
 * text, outcome, caret and selection that result. A new editor starts with its whole text
 * selected, so the first character typed replaces everything unless a movement key comes first.
 * The editing table builds a new editor for each case, while the other tests send several keys to
 * one editor and depend on their order.
 */
#include <gtest/gtest.h>

#include "platform/appkit/appkit.h"
#include "platform/appkit/text_edit.h"

namespace {

using ak::TextEdit;
using Outcome = TextEdit::Outcome;

struct Step {
  int key;
  const char* chars;
  uint32_t mods;
};

// Runs the steps on a new editor with an empty filter, which refuses nothing. Outcomes are
// ignored; only the final text counts.
std::string Apply(const std::string& start, std::initializer_list<Step> steps) {
  TextEdit edit(start, {});
  for (const Step& s : steps)
    edit.Key(s.key, s.chars, s.mods);
  return edit.Text();
}

// Stands for a key known only by its characters, so chars alone decides what is inserted.
constexpr int kChar = ak::kKeyUnknown;

TEST(TextEdit, Editing) {
  struct Case {
    const char* name;
    std::string start;
    // The lists live as long as the table they are written in. A Case copied to somewhere
    // longer-lived would refer to steps that are gone.
    std::initializer_list<Step> steps;
    std::string expected;
  };
  // Movement first drops the initial selection, which is why many cases begin with End or Home. In
  // "caret moves and deletes", End and Left put the caret between b and c, so backspace removes b
  // and leaves "ac".
  const Case cases[] = {
      {"typing replaces the selected text", "0.00 dB", {{kChar, "5", 0}}, "5"},
      {"then appends", "abc", {{kChar, "x", 0}, {kChar, "y", 0}}, "xy"},
      {"backspace removes the selection", "abc", {{ak::kKeyBackspace, "\x7f", 0}}, ""},
      {"right arrow keeps the text", "abc", {{ak::kKeyRightArrow, "", 0}, {kChar, "d", 0}}, "abcd"},
      {"left arrow goes to the start",
       "abc",
       {{ak::kKeyLeftArrow, "", 0}, {kChar, "_", 0}},
       "_abc"},
      {"caret moves and deletes",
       "abc",
       {{ak::kKeyEnd, "", 0}, {ak::kKeyLeftArrow, "", 0}, {ak::kKeyBackspace, "", 0}},
       "ac"},
      {"forward delete", "abc", {{ak::kKeyHome, "", 0}, {ak::kKeyForwardDelete, "", 0}}, "bc"},
      {"shift extends the selection",
       "abcd",
       {{ak::kKeyEnd, "", 0},
        {ak::kKeyLeftArrow, "", ak::kModShift},
        {ak::kKeyLeftArrow, "", ak::kModShift},
        {kChar, "X", 0}},
       "abX"},
      {"backspace removes a whole code point",
       "h\xc3\xa9",
       {{ak::kKeyEnd, "", 0}, {ak::kKeyBackspace, "", 0}},
       "h"},
      {"control keys insert nothing",
       "ab",
       {{ak::kKeyEnd, "", 0}, {0, "a", ak::kModControl}},
       "ab"},
      {"control characters are dropped", "ab", {{ak::kKeyEnd, "", 0}, {kChar, "\x01", 0}}, "ab"},
      {"space is typed", "ab", {{ak::kKeyEnd, "", 0}, {ak::kKeySpace, " ", 0}}, "ab "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Apply(c.start, c.steps), c.expected) << c.name;
}

TEST(TextEdit, EndingKeys) {
  // These keys carry characters such as "\r", yet none may reach the text. An ending key only
  // reports its outcome, and the editor still answers the next one.
  TextEdit edit("1", {});
  EXPECT_EQ(edit.Key(ak::kKeyReturn, "\r", 0), Outcome::kApply);
  EXPECT_EQ(edit.Key(ak::kKeyKeypadEnter, "\x03", 0), Outcome::kApply);
  EXPECT_EQ(edit.Key(ak::kKeyTab, "\t", 0), Outcome::kApply);
  EXPECT_EQ(edit.Key(ak::kKeyEscape, "\x1b", 0), Outcome::kCancel);
  EXPECT_EQ(edit.Text(), "1");
}

TEST(TextEdit, TheFilterSeesTheWholeProposedText) {
  std::vector<std::string> asked;
  auto filter = [&](const std::string& s) {
    asked.push_back(s);
    return s.size() <= 3 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  // "dB" is selected, so typing 1 proposes "1" rather than "dB1". Then "1x" fails on the letter,
  // "123" passes, and "1234" fails on length. Each refusal leaves the text as the base for the
  // next proposal.
  TextEdit edit("dB", filter);
  EXPECT_EQ(edit.Key(kChar, "1", 0), Outcome::kEdited);
  EXPECT_EQ(edit.Key(kChar, "x", 0), Outcome::kRefused);
  EXPECT_EQ(edit.Insert("23"), Outcome::kEdited);
  EXPECT_EQ(edit.Key(kChar, "4", 0), Outcome::kRefused);
  EXPECT_EQ(edit.Text(), "123");
  EXPECT_EQ(edit.Caret(), 3u);
  EXPECT_EQ(asked, (std::vector<std::string>{"1", "1x", "123", "1234"}));
  // A refused deletion leaves text and selection alone.
  TextEdit fixed("abc", [](const std::string& s) { return s.size() == 3; });
  // Deletions are filtered too: removing the selection proposes an empty text, whose size is not
  // 3.
  EXPECT_EQ(fixed.Key(ak::kKeyBackspace, "", 0), Outcome::kRefused);
  EXPECT_EQ(fixed.Text(), "abc");
  EXPECT_TRUE(fixed.HasSelection());
}

TEST(TextEdit, SplitCodePoints) {
  // Sequences of one, two and three bytes each stay whole. The byte \xff can't begin a UTF-8
  // sequence and becomes an element of its own, so no input is lost.
  EXPECT_EQ(ak::SplitCodePoints("a\xc3\xa9\xe2\x82\xac\xff"),
            (std::vector<std::string>{"a", "\xc3\xa9", "\xe2\x82\xac", "\xff"}));
  EXPECT_TRUE(ak::SplitCodePoints("").empty());
}

} // namespace
