/*
 * Edits text held in a byte buffer whose size includes the terminator, or is 0 for an empty
 * string. Setting, appending and inserting all end in Splice, which copies its source before
 * touching the buffer. The formatting methods first print into a temporary buffer under the "C"
 * locale and then append the result. When an allocation fails, an edit stops quietly, so callers
 * get no error.
 */
#include "common/WDL_String.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale.h>

namespace {

// The "C" locale, made once and kept for the life of the process.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// The text is measured with strlen before the limit applies, so s must be NUL-terminated even when
// maxLen is given.
int Limited(const char* s, int maxLen) {
  const size_t n = std::strlen(s);
  if (maxLen > 0 && n > static_cast<size_t>(maxLen))
    return maxLen;
  return n > 0x7ffffffe ? 0x7ffffffe : static_cast<int>(n);
}

// vsnprintf under the "C" locale, for this thread only.
int FormatC(char* out, size_t n, const char* fmt, va_list args) {
  const locale_t c = CLocale();
  locale_t previous = c ? uselocale(c) : static_cast<locale_t>(0);
  const int r = std::vsnprintf(out, n, fmt, args);
  if (c)
    uselocale(previous);
  return r;
}

} // namespace

WDL_String::WDL_String(const char* s) : mHeap(128) {
  Set(s);
}

WDL_String::WDL_String(const WDL_String& other) : mHeap(other.mHeap) {}

WDL_String& WDL_String::operator=(const WDL_String& other) {
  if (this != &other)
    Set(other.Get());
  return *this;
}

const char* WDL_String::Get() const {
  const char* p = static_cast<const char*>(mHeap.Get());
  return p ? p : "";
}

int WDL_String::GetLength() const {
  const char* p = static_cast<const char*>(mHeap.Get());
  return p ? static_cast<int>(std::strlen(p)) : 0;
}

void WDL_String::Set(const char* s, int maxLen) {
  if (s == Get() && GetLength() > 0) {
    // Setting from our own contents: only a truncation can change anything.
    if (maxLen > 0)
      SetLen(maxLen);
    return;
  }
  // This keeps the allocation and its bytes, so s may still point into the middle of the old text
  // until Splice has copied it.
  mHeap.Resize(0);
  Splice(0, s, maxLen);
}

void WDL_String::Append(const char* s, int maxLen) {
  Splice(GetLength(), s, maxLen);
}

void WDL_String::Insert(const char* s, int position, int maxLen) {
  Splice(position, s, maxLen);
}

void WDL_String::Splice(int position, const char* s, int maxLen) {
  if (!s)
    s = "";
  const int len = GetLength();
  if (position < 0)
    position = 0;
  if (position > len)
    position = len;
  const int add = Limited(s, maxLen);
  if (add == 0)
    return;
  // s may point into our own buffer, which the resize can move: copy it first.
  WDL_HeapBuf copy(128);
  char* tmp = static_cast<char*>(copy.Resize(add));
  if (!tmp)
    return;
  std::memcpy(tmp, s, static_cast<size_t>(add));
  char* p = static_cast<char*>(mHeap.Resize(len + add + 1));
  if (!p)
    return;
  // A string of size 0 has no terminator stored, and the move below always carries one along.
  if (len == 0)
    p[0] = '\0';
  // Inserting "XY" at 1 in "abcd" moves four bytes, "bcd" and the NUL, from 1 to 3, giving
  // "aXYbcd".
  std::memmove(p + position + add, p + position, static_cast<size_t>(len - position) + 1);
  std::memcpy(p + position, tmp, static_cast<size_t>(add));
}

void WDL_String::SetLen(int n) {
  if (n < 0)
    n = 0;
  if (n >= GetLength())
    return;
  if (n == 0) {
    mHeap.Resize(0);
    return;
  }
  char* p = static_cast<char*>(mHeap.Resize(n + 1));
  if (p)
    p[n] = '\0';
}

namespace {

void AppendFormattedV(WDL_String& s, int maxLen, const char* fmt, va_list args) {
  char small[512];
  va_list again;
  // The first formatting pass consumes args, so a second pass for long text needs its own copy.
  va_copy(again, args);
  const int needed = FormatC(small, sizeof small, fmt, args);
  if (needed < 0) {
    va_end(again);
    return;
  }
  // Up to 511 characters fit beside the NUL; longer text is formatted again at its exact size.
  if (static_cast<size_t>(needed) < sizeof small) {
    s.Append(small, maxLen);
  } else {
    WDL_HeapBuf big(128);
    char* p = static_cast<char*>(big.Resize(needed + 1));
    if (p) {
      FormatC(p, static_cast<size_t>(needed) + 1, fmt, again);
      s.Append(p, maxLen);
    }
  }
  va_end(again);
}

} // namespace

void WDL_String::SetFormatted(int maxLen, const char* fmt, ...) {
  // Formatting into a separate string lets the arguments point at this string's own text.
  WDL_String result;
  va_list args;
  va_start(args, fmt);
  AppendFormattedV(result, maxLen, fmt, args);
  va_end(args);
  Set(result.Get());
}

void WDL_String::AppendFormatted(int maxLen, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  AppendFormattedV(*this, maxLen, fmt, args);
  va_end(args);
}
