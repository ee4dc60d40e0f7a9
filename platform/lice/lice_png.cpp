// PNG reading and writing with libpng. libpng reports errors by longjmp, so each codec
// step runs in a function that keeps all its state in a record owned by the caller: no
// local object with a destructor lives across the setjmp.
#include "platform/lice/lice.h"

#include <png.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

void IgnoreWarning(png_structp, png_const_charp) {}

// libpng requires that an error handler does not return. The jump lands in the latest setjmp on
// this png struct, so the function that made it must still be running.
void RaiseError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}

// ---------------------------------------------------------------------------------------
// Reading

struct Reader {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<LICE_pixel> pixels;
  // Points into pixels, which must not be reallocated while libpng writes through these.
  std::vector<png_bytep> rows;
  int width = 0;
  int height = 0;

  // Copes with a record filled only in part, as the early returns in Open leave it to release
  // whatever was acquired.
  ~Reader() {
    if (png)
      png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file)
      fclose(file);
  }
};

// The header: the image's size, checked against the limits.
bool ReadInfo(Reader& rd) {
  if (setjmp(png_jmpbuf(rd.png)))
    return false;
  png_init_io(rd.png, rd.file);
  // Open has already consumed the 8 signature bytes; without this libpng would look for them again
  // in the data that follows.
  png_set_sig_bytes(rd.png, 8);
  // Makes png_read_info itself raise an error on an oversized side. The test below adds the limit
  // on total pixels, which two acceptable sides can still exceed together.
  png_set_user_limits(rd.png, LICE_MAX_PNG_SIDE, LICE_MAX_PNG_SIDE);
  png_read_info(rd.png, rd.info);
  const png_uint_32 w = png_get_image_width(rd.png, rd.info);
  const png_uint_32 h = png_get_image_height(rd.png, rd.info);
  if (w == 0 || h == 0 || w > LICE_MAX_PNG_SIDE || h > LICE_MAX_PNG_SIDE ||
      static_cast<long long>(w) * h > LICE_MAX_BITMAP_PIXELS)
    return false;
  rd.width = static_cast<int>(w);
  rd.height = static_cast<int>(h);
  return true;
}

// Opens path and reads its header; false when it is no PNG we read.
bool Open(Reader& rd, const char* path) {
  if (!path)
    return false;
  rd.file = fopen(path, "rb");
  if (!rd.file)
    return false;
  png_byte signature[8];
  // Rejects short files and other formats before any libpng state is allocated.
  if (fread(signature, 1, sizeof signature, rd.file) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0)
    return false;
  rd.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, RaiseError, IgnoreWarning);
  if (!rd.png)
    return false;
  rd.info = png_create_info_struct(rd.png);
  return rd.info && ReadInfo(rd);
}

// The pixels, after Open.
bool Decode(Reader& rd) {
  // A fresh jump target is needed, because the one set in ReadInfo died when that function
  // returned.
  if (setjmp(png_jmpbuf(rd.png)))
    return false;
  const png_uint_32 w = static_cast<png_uint_32>(rd.width);
  const png_uint_32 h = static_cast<png_uint_32>(rd.height);

  // Every colour type becomes 8-bit A, R, G, B.
  const int colorType = png_get_color_type(rd.png, rd.info);
  // Turns palette entries into RGB and widens grey of fewer than 8 bits to 8.
  png_set_expand(rd.png);
  if (png_get_valid(rd.png, rd.info, PNG_INFO_tRNS))
    png_set_tRNS_to_alpha(rd.png);
  png_set_scale_16(rd.png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(rd.png);
  // Alpha must be the first byte in memory. Images that have it get it moved from last place; the
  // others get 0xff put in front, which makes them opaque.
  if ((colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(rd.png, rd.info, PNG_INFO_tRNS))
    png_set_swap_alpha(rd.png);
  else
    png_set_filler(rd.png, 0xff, PNG_FILLER_BEFORE);
  png_set_interlace_handling(rd.png);
  png_read_update_info(rd.png, rd.info);
  // The row pointers below lie w pixels apart, so a longer row would run into the next and, on the
  // last, past the buffer. A 100 pixel wide image must give 400 bytes.
  if (png_get_rowbytes(rd.png, rd.info) != w * sizeof(LICE_pixel))
    return false;

  rd.pixels.assign(static_cast<size_t>(w) * h, 0);
  rd.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y)
    rd.rows[y] = reinterpret_cast<png_bytep>(&rd.pixels[static_cast<size_t>(y) * w]);
  png_read_image(rd.png, rd.rows.data());
  // Reads the chunks after the image; an error there still fails the whole decode.
  png_read_end(rd.png, nullptr);
  return true;
}

// ---------------------------------------------------------------------------------------
// Writing

struct Writer {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Borrowed pointers into the bitmap being written, which must outlive the encoding.
  std::vector<png_bytep> rows;

  ~Writer() {
    if (png)
      png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file)
      fclose(file);
  }
};

// Expects wr.rows to hold one pointer for each bitmap row already. A libpng error comes back
// through the setjmp as false.
bool Encode(Writer& wr, LICE_IBitmap* bm, bool alpha) {
  if (setjmp(png_jmpbuf(wr.png)))
    return false;
  png_init_io(wr.png, wr.file);
  const int w = bm->getWidth();
  const int h = bm->getHeight();
  png_set_IHDR(wr.png, wr.info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The header describes the file, with three or four channels, while the transforms set after it
  // describe the rows in memory, which have four.
  png_write_info(wr.png, wr.info);
  // Rows are A, R, G, B: move alpha to the end, or drop it as a leading filler.
  if (alpha)
    png_set_swap_alpha(wr.png);
  else
    png_set_filler(wr.png, 0, PNG_FILLER_BEFORE);
  png_write_image(wr.png, wr.rows.data());
  png_write_end(wr.png, nullptr);
  return true;
}

// Opens a new file beside path, with the permissions a plain create would give.
int CreateTemporary(const std::string& path, std::string& tmpPath) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id separates processes and the atomic counter separates threads and calls,
    // giving names such as icon.png.tmp.4242.0.
    tmpPath = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
    const int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; any other error, such as a missing
    // directory, is returned as -1 at once.
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

} // namespace

// Returns reuse itself when that is a LICE_MemBitmap, otherwise a new bitmap that the caller owns.
// The file is decoded into rd first, so one that fails to decode leaves reuse untouched.
LICE_MemBitmap* LICE_LoadPNG(const char* path, LICE_IBitmap* reuse) {
  Reader rd;
  if (!Open(rd, path) || !Decode(rd))
    return nullptr;

  auto* target = dynamic_cast<LICE_MemBitmap*>(reuse);
  LICE_MemBitmap* fresh = target ? nullptr : new LICE_MemBitmap();
  LICE_MemBitmap* out = target ? target : fresh;
  if (!out->resize(rd.width, rd.height) || !out->getBits()) {
    delete fresh;
    return nullptr;
  }
  LICE_pixel* bits = out->getBits();
  const int span = out->getRowSpan();
  // Copied row by row because the bitmap's row span need not equal the image width.
  for (int y = 0; y < rd.height; ++y)
    std::memcpy(bits + static_cast<size_t>(y) * span, &rd.pixels[static_cast<size_t>(y) * rd.width],
                sizeof(LICE_pixel) * rd.width);
  return out;
}

// Writes to a temporary file in the same directory and renames it over path, so a reader finds
// either the old file or the complete new one. On failure the temporary is removed and path keeps
// its contents.
bool LICE_WritePNG(const char* path, LICE_IBitmap* bm, bool alpha) {
  if (!path || !*path || !bm || bm->getWidth() <= 0 || bm->getHeight() <= 0 || !bm->getBits())
    return false;

  std::string tmpPath;
  const int fd = CreateTemporary(path, tmpPath);
  if (fd < 0)
    return false;

  bool ok = false;
  {
    Writer wr;
    wr.file = fdopen(fd, "wb");
    // When fdopen fails the descriptor still belongs to this function; once it succeeds, fclose
    // closes both.
    if (!wr.file)
      close(fd);
    else {
      wr.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, RaiseError, IgnoreWarning);
      if (wr.png)
        wr.info = png_create_info_struct(wr.png);
      if (wr.info) {
        LICE_pixel* bits = bm->getBits();
        const int span = bm->getRowSpan();
        wr.rows.resize(static_cast<size_t>(bm->getHeight()));
        for (int y = 0; y < bm->getHeight(); ++y)
          wr.rows[y] = reinterpret_cast<png_bytep>(bits + static_cast<size_t>(y) * span);
        ok = Encode(wr, bm, alpha);
      }
      // The data must be on disk before the rename makes it visible.
      if (ok)
        ok = fflush(wr.file) == 0 && fsync(fileno(wr.file)) == 0;
      // Closing can report a late write error, so its result counts. Clearing wr.file keeps the
      // Writer destructor from closing it a second time.
      const int closed = fclose(wr.file);
      wr.file = nullptr;
      ok = ok && closed == 0;
    }
  }
  if (ok)
    ok = rename(tmpPath.c_str(), path) == 0;
  if (!ok)
    unlink(tmpPath.c_str());
  return ok;
}

// ---------------------------------------------------------------------------------------
// Decoding at first use

LICE_LazyPNGBitmap::LICE_LazyPNGBitmap(std::string path, int w, int h)
    : mPath(std::move(path)), mWidth(w), mHeight(h) {}

namespace {
// Finds for each row the half-open range from the first to the last pixel that is not fully
// transparent. Alphas 0, 0, 9, 0, 7, 0 give 2..5, gaps inside included; a fully transparent row
// gives an empty range at the bitmap's width.
std::vector<LICE_RowExtent> RowExtents(LICE_IBitmap& bm) {
  std::vector<LICE_RowExtent> extents(size_t(bm.getHeight()), LICE_RowExtent{0, 0});
  const LICE_pixel* bits = bm.getBits();
  for (int y = 0; bits && y < bm.getHeight(); ++y) {
    const LICE_pixel* row = bits + size_t(y) * size_t(bm.getRowSpan());
    int begin = 0, end = bm.getWidth();
    while (begin < end && LICE_GETA(row[begin]) == 0)
      ++begin;
    while (end > begin && LICE_GETA(row[end - 1]) == 0)
      --end;
    extents[size_t(y)] = {begin, end};
  }
  return extents;
}
} // namespace

// The first call decodes and concurrent callers wait for it. A failed load also uses up mDecoded,
// so it is not tried again, and mWidth and mHeight keep the size from the header although mPixels
// was never filled.
LICE_pixel* LICE_LazyPNGBitmap::getBits() {
  std::call_once(mDecoded, [this] {
    // A file that changed size since its header was read is no longer the image we sized.
    LICE_MemBitmap decoded;
    if (LICE_LoadPNG(mPath.c_str(), &decoded) && decoded.getWidth() == mWidth &&
        decoded.getHeight() == mHeight) {
      mPixels = std::move(decoded);
      mExtents = RowExtents(mPixels);
    }
  });
  return mPixels.getBits();
}

const LICE_RowExtent* LICE_LazyPNGBitmap::getRowExtents() {
  // The extents are built during decoding, so that has to happen first. Null tells LICE_Blit to
  // composite full rows.
  getBits();
  return mExtents.empty() ? nullptr : mExtents.data();
}

bool LICE_LazyPNGBitmap::resize(int w, int h) {
  std::call_once(mDecoded, [] {}); // the contents are replaced: nothing to decode
  // These describe the old pixels, and LICE_Blit would index them by rows of the new size.
  mExtents.clear();
  if (!mPixels.resize(w, h))
    return false;
  // Read back from mPixels, so that both agree on whatever size its resize settled on.
  mWidth = mPixels.getWidth();
  mHeight = mPixels.getHeight();
  return true;
}

// Reads only the header, and the file is closed again on return. Damage further in shows up at the
// first getBits, which opens the path anew. The caller owns the result.
LICE_LazyPNGBitmap* LICE_LoadPNGLazy(const char* path) {
  Reader rd;
  if (!Open(rd, path))
    return nullptr;
  return new LICE_LazyPNGBitmap(path, rd.width, rd.height);
}
