/*
 * Checks the string class through a table of edits and through tests for empty text, copies, long
 * formatted text and locale. Each table row runs on a fresh string and compares both the text and
 * the stored length. The locale test switches the calling thread to a decimal-comma locale and
 * back.
 */
#include "common/WDL_String.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

// glibc keeps the LOCPATH search list of newlocale for the life of the process; the leak
// checker would report it once per program.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

TEST(WDLString, EmptyReadsAsEmptyTextNeverNull) {
  WDL_String s;
  ASSERT_NE(s.Get(), nullptr);
  EXPECT_STREQ(s.Get(), "");
  WDL_String n(nullptr);
  EXPECT_STREQ(n.Get(), "");
  s.Set("abc");
  s.SetLen(0);
  EXPECT_STREQ(s.Get(), "");
  EXPECT_EQ(s.GetLength(), 0);
}

TEST(WDLString, EditOperations) {
  struct Case {
    const char* what;
    void (*op)(WDL_String&);
    const char* expected;
  };
  // Insert positions are clamped: 99 means the end and -4 the front. 2.25 is exact in binary, so
  // the tie rounds to the even digit and prints 2.2.
  const Case cases[] = {
      {"set", [](WDL_String& s) { s.Set("hello"); }, "hello"},
      {"set limited", [](WDL_String& s) { s.Set("hello", 3); }, "hel"},
      {"append", [](WDL_String& s) { s.Set("ab"), s.Append("cd"); }, "abcd"},
      {"append limited", [](WDL_String& s) { s.Set("ab"), s.Append("cdef", 1); }, "abc"},
      {"insert middle", [](WDL_String& s) { s.Set("ad"), s.Insert("bc", 1); }, "abcd"},
      {"insert past end", [](WDL_String& s) { s.Set("ab"), s.Insert("c", 99); }, "abc"},
      {"insert front", [](WDL_String& s) { s.Set("b"), s.Insert("a", -4); }, "ab"},
      {"self append", [](WDL_String& s) { s.Set("xy"), s.Append(s.Get()); }, "xyxy"},
      {"self suffix", [](WDL_String& s) { s.Set("abcdef"), s.Set(s.Get() + 3); }, "def"},
      {"truncate", [](WDL_String& s) { s.Set("abcdef"), s.SetLen(2); }, "ab"},
      {"truncate longer", [](WDL_String& s) { s.Set("ab"), s.SetLen(9); }, "ab"},
      {"formatted", [](WDL_String& s) { s.SetFormatted(64, "%s %d", "empty", 3); }, "empty 3"},
      {"formatted cut", [](WDL_String& s) { s.SetFormatted(4, "%d", 1234567); }, "1234"},
      {"append formatted", [](WDL_String& s) { s.Set("v"), s.AppendFormatted(8, "%.1f", 2.25); },
       "v2.2"},
  };
  for (const Case& c : cases) {
    // The old text must leave no trace, as each operation begins by setting new text.
    WDL_String s("old");
    c.op(s);
    EXPECT_STREQ(s.Get(), c.expected) << c.what;
    EXPECT_EQ(s.GetLength(), static_cast<int>(std::string(c.expected).size())) << c.what;
  }
}

TEST(WDLString, LongFormattedTextAndCopies) {
  const std::string big(3000, 'x');
  WDL_String s;
  // A limit of 0 cuts nothing here: 3000 letters and two brackets make 3002.
  s.SetFormatted(0, "<%s>", big.c_str());
  EXPECT_EQ(s.GetLength(), 3002);
  WDL_String copy(s);
  s.Set("changed");
  EXPECT_EQ(copy.GetLength(), 3002);
  copy = s;
  EXPECT_STREQ(copy.Get(), "changed");
}

TEST(WDLString, FormattingIgnoresDecimalCommaLocale) {
  // Must be in place before newlocale(), which reads LOCPATH.
  const testsupport::ScopedEnv locales("LOCPATH", VELOMARK_TEST_LOCPATH);
  locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (!de)
    GTEST_SKIP() << "no decimal-comma locale available";
  const locale_t previous = uselocale(de);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  WDL_String s;
  s.SetFormatted(32, "%.1lf", -18.5);
  // Restored before the assertions, because a failed ASSERT leaves the test at once, and before
  // freelocale(), because a locale in use must not be freed.
  uselocale(previous);
  freelocale(de);
  ASSERT_STREQ(probe, "1,5") << "the locale must really use a decimal comma";
  EXPECT_STREQ(s.Get(), "-18.5");
}
