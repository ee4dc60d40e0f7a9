/*
 * Tracks each channel's largest magnitude and its frame while blocks pass by, then writes them
 * over the PEAK entries of a finished WAV file. Add takes the blocks in file order and counts
 * frames, as a position is the frames before the block plus the place in it. It scans mono and
 * stereo with SSE2 and falls back to the sample-by-sample rule for other layouts and for blocks
 * with a NaN. Patch comes last: it gets the encoded values from EncodedValues and adds the
 * positions itself.
 */
#include "tools/velomark/floatpeaks.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <sndfile.h>
#include <unistd.h>

namespace velomark {

FloatPeaks::FloatPeaks(size_t channels)
    : mChannels(channels), mValue(channels, 0.0), mPosition(channels, 0) {}

// libsndfile's own rule, sample by sample: each channel starts at its first sample's
// magnitude and moves on only to a strictly larger one.
void FloatPeaks::AddExactly(const float* interleaved, size_t frames) {
  for (size_t c = 0; c < mChannels; ++c) {
    // Reads a first frame without a check, which holds because Add returns early on 0 frames. A
    // NaN here stays the largest, since every comparison with it is false, and the block then
    // leaves the channel's peak alone; a later NaN is passed over.
    float largest = std::fabs(interleaved[c]);
    size_t at = 0;
    for (size_t f = 0; f < frames; ++f) {
      const float magnitude = std::fabs(interleaved[f * mChannels + c]);
      if (largest < magnitude) {
        largest = magnitude;
        at = f;
      }
    }
    // Strictly larger, so of two equal peaks in different blocks the earlier position stays.
    if (largest > mValue[c]) {
      mValue[c] = largest;
      mPosition[c] = mFrames + static_cast<int64_t>(at);
    }
  }
}

// Without a NaN the rule gives the largest magnitude at its first frame.
void FloatPeaks::Raise(const float* interleaved, size_t channel, float largest) {
  if (!(largest > mValue[channel])) {
    return;
  }
  size_t at = 0;
  // The search has no bound: it ends because largest came from this channel of this block.
  // Equality is exact, as both the mask in Add and fabs only clear the sign bit.
  while (std::fabs(interleaved[at * mChannels + channel]) != largest) {
    ++at;
  }
  mValue[channel] = largest;
  mPosition[channel] = mFrames + static_cast<int64_t>(at);
}

void FloatPeaks::Add(const float* interleaved, size_t frames) {
  if (frames == 0) {
    return;
  }
  if (mChannels != 1 && mChannels != 2) {
    AddExactly(interleaved, frames);
    mFrames += static_cast<int64_t>(frames);
    return;
  }
  // Eight samples at a time, in two registers of four: lane j holds channel j % channels.
  const size_t n = frames * mChannels;
  // Clears the sign bit of each float, which gives its magnitude.
  const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 largest = _mm_setzero_ps(), largest2 = _mm_setzero_ps();
  __m128 nan = _mm_setzero_ps(), nan2 = _mm_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 x = _mm_loadu_ps(interleaved + i), y = _mm_loadu_ps(interleaved + i + 4);
    // NaNs are noted apart because the maximum loses them: _mm_max_ps gives its second operand
    // when either is a NaN, so a lane seeing 0.9, NaN, 0.2 ends at 0.2. Such a block is scanned
    // again by AddExactly.
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(x, x));
    nan2 = _mm_or_ps(nan2, _mm_cmpunord_ps(y, y));
    largest = _mm_max_ps(largest, _mm_and_ps(x, magnitudeMask));
    largest2 = _mm_max_ps(largest2, _mm_and_ps(y, magnitudeMask));
  }
  // Both registers can be folded lane by lane, as 4 is a multiple of 1 and of 2 channels.
  largest = _mm_max_ps(largest, largest2);
  nan = _mm_or_ps(nan, nan2);
  float lanes[4];
  _mm_storeu_ps(lanes, largest);
  bool anyNan = _mm_movemask_ps(nan) != 0;
  float most[2] = {0.0f, 0.0f};
  for (size_t lane = 0; lane < 4; ++lane) {
    most[lane % mChannels] = std::fmax(most[lane % mChannels], lanes[lane]);
  }
  // The rest of fewer than 8 samples. As i is a multiple of 8 at first, i % mChannels is still the
  // channel: 5 stereo frames are 10 samples, and 8 and 9 belong to channels 0 and 1.
  for (; i < n; ++i) {
    anyNan = anyNan || std::isnan(interleaved[i]);
    most[i % mChannels] = std::fmax(most[i % mChannels], std::fabs(interleaved[i]));
  }
  if (anyNan) {
    AddExactly(interleaved, frames);
  } else {
    for (size_t c = 0; c < mChannels; ++c) {
      Raise(interleaved, c, most[c]);
    }
  }
  // Moved on only now, since the positions above need the count of frames before this block.
  mFrames += static_cast<int64_t>(frames);
}

namespace {

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(unsigned char* p, uint32_t v) {
  for (int b = 0; b < 4; ++b) {
    p[b] = static_cast<unsigned char>(v >> (8 * b));
  }
}

// Where the chunk of that id begins in a WAV or RF64 header (before the samples), or null.
const unsigned char* FindChunk(const unsigned char* head, size_t size, const char* id) {
  if (size < 12 || (std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0)) {
    return nullptr;
  }
  // The first chunk follows the 12 bytes of the file header.
  for (size_t at = 12; at + 8 <= size;) {
    const size_t length = Le32(head + at + 4);
    if (std::memcmp(head + at, "data", 4) == 0) {
      return nullptr;
    }
    if (std::memcmp(head + at, id, 4) == 0) {
      return head + at;
    }
    // An 8-byte chunk header, the body and a pad byte after an odd length: a 16-byte chunk at 12
    // leads to 36, a body of 5 bytes takes 14 in all.
    at += 8 + length + (length & 1);
  }
  return nullptr;
}

// A WAV in memory, as libsndfile's virtual file.
struct MemoryFile {
  std::vector<unsigned char> bytes;
  sf_count_t pos = 0;

  static sf_count_t Length(void* self) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(self)->bytes.size());
  }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    MemoryFile& f = *static_cast<MemoryFile*>(self);
    f.pos = whence == SEEK_SET   ? offset
            : whence == SEEK_CUR ? f.pos + offset
                                 : static_cast<sf_count_t>(f.bytes.size()) + offset;
    return f.pos;
  }
  static sf_count_t Read(void*, sf_count_t, void*) { return 0; }
  // Writes at the current place and grows the buffer only past its end, so a header written again
  // at 0 replaces the old one and keeps what follows.
  static sf_count_t Write(const void* data, sf_count_t count, void* self) {
    MemoryFile& f = *static_cast<MemoryFile*>(self);
    const auto end = static_cast<size_t>(f.pos + count);
    if (f.bytes.size() < end) {
      f.bytes.resize(end);
    }
    std::memcpy(f.bytes.data() + f.pos, data, static_cast<size_t>(count));
    f.pos += count;
    return count;
  }
  static sf_count_t Tell(void* self) { return static_cast<MemoryFile*>(self)->pos; }
};

} // namespace

// The values as libsndfile stores them (its own encoding, which it applies to infinities and
// the tiniest values too): one frame of them through libsndfile into a file in memory.
bool FloatPeaks::EncodedValues(std::vector<unsigned char>& values) const {
  MemoryFile memory;
  SF_VIRTUAL_IO io{&MemoryFile::Length, &MemoryFile::Seek, &MemoryFile::Read, &MemoryFile::Write,
                   &MemoryFile::Tell};
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = static_cast<int>(mChannels);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
  if (!f) {
    return false;
  }
  // With a single frame, each channel's peak is the very value put in.
  std::vector<float> frame(mValue.begin(), mValue.end());
  const bool written = sf_writef_float(f, frame.data(), 1) == 1;
  // The file is closed before the search below, because libsndfile brings the header up to date on
  // closing. It is closed after a failed write too.
  if (sf_close(f) != 0 || !written) {
    return false;
  }
  const unsigned char* peak = FindChunk(memory.bytes.data(), memory.bytes.size(), "PEAK");
  if (!peak || Le32(peak + 4) < 8 + 8 * mChannels) {
    return false;
  }
  values.resize(4 * mChannels);
  // Values lie 8 bytes apart behind 8 bytes of chunk header and 8 of version and time: for stereo
  // at 16 and 24, with the positions between them at 20 and 28.
  for (size_t c = 0; c < mChannels; ++c) {
    std::memcpy(values.data() + 4 * c, peak + 16 + 8 * c, 4);
  }
  return true;
}

// Needs a descriptor open for reading and writing, and a file whose header libsndfile will not
// write again, or the patch would be lost. pread and pwrite leave the descriptor's offset alone.
// On failure errno tells the reason.
bool FloatPeaks::Patch(int fd) const {
  // The chunks before the samples: libsndfile's header is far shorter than this.
  constexpr size_t kHeader = 1 << 16;
  std::vector<unsigned char> head(kHeader);
  ssize_t got = 0;
  do {
    got = pread(fd, head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    return false;
  }
  const size_t size = static_cast<size_t>(got);
  const unsigned char* peak = FindChunk(head.data(), size, "PEAK");
  const size_t entries = 8 + 8 * mChannels; // version, time, then value and position each
  // A file without a PEAK chunk, or with one too small for the channels or not wholly in the bytes
  // read, is left as it is and counts as success.
  if (!peak || Le32(peak + 4) < entries ||
      static_cast<size_t>(peak - head.data()) + 8 + entries > size) {
    return true;
  }
  std::vector<unsigned char> values;
  if (!EncodedValues(values)) {
    // Set by hand, as a failure in the in-memory file need not leave a useful errno.
    errno = EIO;
    return false;
  }
  std::vector<unsigned char> peaks(8 * mChannels);
  for (size_t c = 0; c < mChannels; ++c) {
    std::memcpy(peaks.data() + 8 * c, values.data() + 4 * c, 4);
    PutLe32(peaks.data() + 8 * c + 4, static_cast<uint32_t>(mPosition[c]));
  }
  const auto where = static_cast<off_t>(peak - head.data() + 16);
  ssize_t put = 0;
  do {
    put = pwrite(fd, peaks.data(), peaks.size(), where);
  } while (put < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as EIO.
  if (put != static_cast<ssize_t>(peaks.size())) {
    errno = put < 0 ? errno : EIO;
    return false;
  }
  return true;
}

} // namespace velomark
