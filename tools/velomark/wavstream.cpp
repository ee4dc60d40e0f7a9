/*
 * Walks the chunks of a RIFF/WAVE header held in memory until the data chunk's size settles the
 * verdict. Nothing is kept between calls, so a longer head after NeedMore is walked again from the
 * first chunk. *wav is complete only on Streamed; other verdicts can leave it partly filled.
 */
#include "tools/velomark/wavstream.h"

#include <cstdint>
#include <cstring>
#include <sndfile.h>

namespace velomark {

namespace {

// A size at or above this is a streaming writer's "unknown".
constexpr uint32_t kPlaceholderSize = 0x7FFF0000u;

// Starts at the last byte, the most significant: 00 F0 FF 7F gives 0x7FFFF000. The cast keeps
// bytes from 0x80 up from sign-extending over the rest.
uint32_t Le(const char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    v = (v << 8) | static_cast<unsigned char>(p[i]);
  }
  return v;
}

// The libsndfile subformat of a fmt chunk's little-endian PCM or float samples; 0 for others.
int Subformat(const char* fmt, uint32_t size) {
  if (size < 16) {
    return 0;
  }
  uint32_t tag = Le(fmt, 2);
  const uint32_t bits = Le(fmt + 14, 2);
  if (tag == 0xFFFE && size >= 26) {
    tag = Le(fmt + 24, 2); // the extensible form's subformat starts with the tag
  }
  if (tag == 1) {
    return bits == 8    ? SF_FORMAT_PCM_U8
           : bits == 16 ? SF_FORMAT_PCM_16
           : bits == 24 ? SF_FORMAT_PCM_24
           : bits == 32 ? SF_FORMAT_PCM_32
                        : 0;
  }
  if (tag == 3) {
    return bits == 32 ? SF_FORMAT_FLOAT : bits == 64 ? SF_FORMAT_DOUBLE : 0;
  }
  return 0;
}

} // namespace

WavHeader JudgeWavHeader(const std::vector<char>& head, StreamedWav* wav) {
  const size_t n = head.size() < kMostWavHeader ? head.size() : kMostWavHeader;
  if (n < 12) {
    return WavHeader::NeedMore;
  }
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
    return WavHeader::PassThrough;
  }
  int subformat = 0;
  for (size_t at = 12; at + 8 <= n;) {
    const uint32_t size = Le(head.data() + at + 4, 4);
    if (std::memcmp(head.data() + at, "data", 4) == 0) {
      // Without a usable fmt chunk ahead of the data, even a placeholder size passes through.
      if (size < kPlaceholderSize || subformat == 0) {
        return WavHeader::PassThrough;
      }
      wav->subformat = subformat;
      wav->dataOffset = at + 8;
      return WavHeader::Streamed;
    }
    if (std::memcmp(head.data() + at, "fmt ", 4) == 0) {
      // The fmt body has not all arrived, so nothing is read from it yet.
      if (at + 8 + size > n) {
        break;
      }
      const char* fmt = head.data() + at + 8;
      subformat = Subformat(fmt, size);
      wav->channels = static_cast<int>(Le(fmt + 2, 2));
      wav->sampleRate = static_cast<int>(Le(fmt + 4, 4));
    }
    // Odd-sized chunks carry a pad byte: size 5 at 12 leads to 26.
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  // At the limit further bytes would go unread, so asking for more would never end.
  return n >= kMostWavHeader ? WavHeader::PassThrough : WavHeader::NeedMore;
}

} // namespace velomark
