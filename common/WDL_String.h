#pragma once

#include "common/WDL_HeapBuf.h"

// A NUL-terminated byte string in a WDL_HeapBuf of granularity 128. Get() never returns
// null: an empty string reads as "". A maxLen below 1 means "no limit" everywhere.
// Formatting always uses the "C" locale, so "%f" gives a decimal point whatever locale
// the host process runs in.
class WDL_String {
public:
  WDL_String(const char* s = "");
  WDL_String(const WDL_String& other);
  WDL_String& operator=(const WDL_String& other);

  const char* Get() const;
  int GetLength() const;

  void Set(const char* s, int maxLen = 0);
  void Append(const char* s, int maxLen = 0);
  // Inserts at position (clamped into 0..length).
  void Insert(const char* s, int position, int maxLen = 0);
  // printf-style; the result is truncated to maxLen characters.
  void SetFormatted(int maxLen, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void AppendFormatted(int maxLen, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // Truncates to n characters (no effect when n is not below the length).
  void SetLen(int n);

private:
  // Inserts up to maxLen characters of s at position.
  void Splice(int position, const char* s, int maxLen);
  WDL_HeapBuf mHeap;
};
