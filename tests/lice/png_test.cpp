/*
 * Checks the PNG writer, the loader that decodes at once and the lazy one that decodes on first
 * use, by putting files in a folder per test and comparing what loads with known pixels. The files
 * come from three sources: random bitmaps saved with LICE_WritePNG, fixtures encoded by libpng so
 * that the reader is not judged by its own writer alone, and damaged or hand-built byte strings.
 * In the lazy tests the order of steps matters, since what is on disk at opening and at the first
 * getBits decides the result.
 */
#include "platform/lice/lice.h"
#include "tests/lice/lice_test_util.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class LicePng : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time apart; the remove_all
    // clears what an earlier process with the same id may have left.
    mDir = fs::temp_directory_path() /
           ("lice_png_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(mDir);
    fs::create_directories(mDir);
  }
  void TearDown() override { fs::remove_all(mDir); }

  std::string Path(const char* name) const { return (mDir / name).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mDir))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Bytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void Store(const std::string& path, const std::string& bytes) const {
    // The unnamed stream is destroyed at the end of the statement, so the file is written out and
    // closed before the caller loads it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  fs::path mDir;
};

// Takes ownership of what the loader returns. A reused bitmap is itself returned on success, so
// one that the caller owns must not go through here: it would be deleted twice. The LICE_SysBitmap
// below can, because the loader does not hand it back.
std::unique_ptr<LICE_MemBitmap> Load(const std::string& path, LICE_IBitmap* reuse = nullptr) {
  return std::unique_ptr<LICE_MemBitmap>(LICE_LoadPNG(path.c_str(), reuse));
}

LICE_MemBitmap RandomBitmap(int w, int h) {
  LICE_MemBitmap bm(w, h);
  // Reseeded on every call, so two bitmaps of one size hold the same pixels. Each draw gives 32
  // random bits, which fill all four channels, alpha included.
  std::mt19937 rng(1234);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bm.getBits()[y * bm.getRowSpan() + x] = static_cast<LICE_pixel>(rng());
  // Include fully transparent pixels that still carry a colour.
  bm.getBits()[0] = LICE_RGBA(200, 100, 50, 0);
  return bm;
}

TEST_F(LicePng, RoundTripKeepsEveryPixel) {
  LICE_MemBitmap original = RandomBitmap(13, 7);
  const std::string path = Path("out.png");
  // Pixel 0 has a colour under alpha 0, so this also shows that the writer neither drops nor
  // premultiplies hidden colours.
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &original, true));
  auto loaded = Load(path);
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->getWidth(), 13);
  ASSERT_EQ(loaded->getHeight(), 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x)
      ASSERT_EQ(PixelAt(*loaded, x, y), PixelAt(original, x, y)) << x << "," << y;

  // Without alpha the colour survives and the image reads back opaque.
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &original, false));
  loaded = Load(path);
  ASSERT_NE(loaded, nullptr);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) {
      const LICE_pixel p = PixelAt(original, x, y);
      ASSERT_EQ(PixelAt(*loaded, x, y), LICE_RGBA(LICE_GETR(p), LICE_GETG(p), LICE_GETB(p), 255));
    }
  EXPECT_EQ(Files(), std::vector<std::string>{"out.png"}); // no temporary left behind
}

TEST_F(LicePng, WritingReplacesAtomicallyOrFailsCleanly) {
  LICE_MemBitmap small = RandomBitmap(2, 2), big = RandomBitmap(40, 30);
  const std::string path = Path("image.png");
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &small, true));
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &big, true));
  auto loaded = Load(path);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->getWidth(), 40);

  // Four refusals: a bitmap without pixels, a null bitmap, a missing parent folder and a path held
  // by a directory. The listing below then shows that none left a partial or temporary file.
  LICE_MemBitmap empty;
  EXPECT_FALSE(LICE_WritePNG(Path("empty.png").c_str(), &empty, true));
  EXPECT_FALSE(LICE_WritePNG(Path("none.png").c_str(), nullptr, true));
  EXPECT_FALSE(LICE_WritePNG(Path("missing/dir/x.png").c_str(), &small, true));
  fs::create_directory(mDir / "taken");
  EXPECT_FALSE(LICE_WritePNG(Path("taken").c_str(), &small, true));
  EXPECT_EQ(Files(), (std::vector<std::string>{"image.png", "taken"}));
  EXPECT_TRUE(fs::is_directory(mDir / "taken"));
}

// ---------------------------------------------------------------------------------------
// Decoding every kind of PNG, from fixtures written with libpng itself.

struct Fixture {
  const char* name;
  int width, height, colorType, bitDepth;
  bool interlaced;
  // Holds the whole image without filter bytes. Its size must be a multiple of the height, as
  // WriteFixture divides the two to get the row length.
  std::vector<uint8_t> data; // packed rows as the format stores them
  std::vector<png_color> palette;
  // May be shorter than the palette: entries past its end are opaque.
  std::vector<uint8_t> trans; // palette alpha
  std::vector<LICE_pixel> expected;
};

void WriteFixture(const std::string& path, const Fixture& f) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's default error handler jumps back here. FAIL and ASSERT return without a value, which
  // is why this function is void.
  if (setjmp(png_jmpbuf(png)))
    FAIL() << "libpng failed writing " << f.name;
  png_init_io(png, file);
  png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colorType,
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!f.palette.empty())
    png_set_PLTE(png, info, f.palette.data(), static_cast<int>(f.palette.size()));
  if (!f.trans.empty())
    png_set_tRNS(png, info, f.trans.data(), static_cast<int>(f.trans.size()), nullptr);
  // The palette and its alpha must be set by now, because this call writes the chunks that precede
  // the image data.
  png_write_info(png, info);
  const size_t rowBytes = f.data.size() / f.height;
  std::vector<png_bytep> rows;
  for (int y = 0; y < f.height; ++y)
    rows.push_back(const_cast<png_bytep>(f.data.data() + y * rowBytes));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(file);
}

std::vector<Fixture> Fixtures() {
  std::vector<Fixture> list;
  list.push_back({"grey 8",
                  2,
                  1,
                  PNG_COLOR_TYPE_GRAY,
                  8,
                  false,
                  {0, 200},
                  {},
                  {},
                  {LICE_RGBA(0, 0, 0, 255), LICE_RGBA(200, 200, 200, 255)}});
  // 0xa0 is 1010 0000 in binary; with one bit a pixel, highest bit first, the three pixels are 1,
  // 0, 1: white, black, white. The other five bits are padding.
  list.push_back(
      {"grey 1",
       3,
       1,
       PNG_COLOR_TYPE_GRAY,
       1,
       false,
       {0xa0},
       {},
       {},
       {LICE_RGBA(255, 255, 255, 255), LICE_RGBA(0, 0, 0, 255), LICE_RGBA(255, 255, 255, 255)}});
  list.push_back({"grey alpha 8",
                  1,
                  1,
                  PNG_COLOR_TYPE_GRAY_ALPHA,
                  8,
                  false,
                  {50, 100},
                  {},
                  {},
                  {LICE_RGBA(50, 50, 50, 100)}});
  // Samples are two bytes, high byte first, and the expected value is the high byte: 0x1234
  // becomes 0x12 and 0x8000 becomes 0x80.
  list.push_back({"rgba 16",
                  1,
                  1,
                  PNG_COLOR_TYPE_RGB_ALPHA,
                  16,
                  false,
                  {0x12, 0x34, 0xab, 0xcd, 0xff, 0xff, 0x80, 0x00},
                  {},
                  {},
                  {LICE_RGBA(0x12, 0xab, 0xff, 0x80)}});
  list.push_back({"rgb 16",
                  1,
                  1,
                  PNG_COLOR_TYPE_RGB,
                  16,
                  false,
                  {0x00, 0x00, 0x7f, 0xff, 0xff, 0xff},
                  {},
                  {},
                  {LICE_RGBA(0, 127, 255, 255)}});
  // Two indices a byte, high half first: 0x01 0x20 gives 0, 1, 2 and one padding half. Index 1 is
  // transparent yet must keep its green; index 2 has no alpha entry and so is opaque.
  list.push_back({"palette 4 with alpha",
                  3,
                  1,
                  PNG_COLOR_TYPE_PALETTE,
                  4,
                  false,
                  {0x01, 0x20},
                  {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                  {255, 0},
                  {LICE_RGBA(255, 0, 0, 255), LICE_RGBA(0, 255, 0, 0), LICE_RGBA(0, 0, 255, 255)}});
  list.push_back({"palette 8",
                  2,
                  1,
                  PNG_COLOR_TYPE_PALETTE,
                  8,
                  false,
                  {1, 0},
                  {{10, 20, 30}, {40, 50, 60}},
                  {},
                  {LICE_RGBA(40, 50, 60, 255), LICE_RGBA(10, 20, 30, 255)}});
  // Interlaced RGBA, large enough that every Adam7 pass has pixels.
  Fixture inter{"rgba 8 interlaced", 11, 9, PNG_COLOR_TYPE_RGB_ALPHA, 8, true, {}, {}, {}, {}};
  // The channels vary with position, so a pixel put in the wrong place shows. All values fit a
  // byte: the last pixel, x 10 and y 8, is 200, 200, 80 with alpha 237.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      const uint8_t r = static_cast<uint8_t>(x * 20), g = static_cast<uint8_t>(y * 25),
                    b = static_cast<uint8_t>(x * y), a = static_cast<uint8_t>(255 - x - y);
      inter.data.insert(inter.data.end(), {r, g, b, a});
      inter.expected.push_back(LICE_RGBA(r, g, b, a));
    }
  list.push_back(inter);
  return list;
}

TEST_F(LicePng, DecodesEveryColourType) {
  for (const Fixture& f : Fixtures()) {
    const std::string path = Path("fixture.png");
    WriteFixture(path, f);
    auto bm = Load(path);
    ASSERT_NE(bm, nullptr) << f.name;
    ASSERT_EQ(bm->getWidth(), f.width) << f.name;
    ASSERT_EQ(bm->getHeight(), f.height) << f.name;
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        EXPECT_EQ(PixelAt(*bm, x, y), f.expected[y * f.width + x])
            << f.name << " " << x << "," << y;
  }
}

TEST_F(LicePng, LoadsIntoAReusedBitmap) {
  LICE_MemBitmap image = RandomBitmap(5, 4);
  ASSERT_TRUE(LICE_WritePNG(Path("a.png").c_str(), &image, true));
  LICE_MemBitmap reuse(50, 50);
  EXPECT_EQ(LICE_LoadPNG(Path("a.png").c_str(), &reuse), &reuse);
  EXPECT_EQ(reuse.getWidth(), 5);
  EXPECT_EQ(PixelAt(reuse, 4, 3), PixelAt(image, 4, 3));

  // A failed load leaves the bitmap as it was.
  Store(Path("bad.png"), "not an image");
  EXPECT_EQ(LICE_LoadPNG(Path("bad.png").c_str(), &reuse), nullptr);
  EXPECT_EQ(reuse.getWidth(), 5);
  EXPECT_EQ(PixelAt(reuse, 4, 3), PixelAt(image, 4, 3));

  // A bitmap that cannot hold a loaded image is not reused.
  LICE_SysBitmap surface(3, 3);
  auto fresh = Load(Path("a.png"), &surface);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(static_cast<LICE_IBitmap*>(fresh.get()), &surface);
  EXPECT_EQ(surface.getWidth(), 3);
}

// A PNG made of a signature and chunks given here, with correct CRCs.
std::string Chunk(const char* type, const std::string& body) {
  // A chunk is the body's length, a four-letter type, the body and a CRC, 12 bytes more than the
  // body. The length counts the body alone, while the CRC covers type and body.
  std::string out;
  const auto be32 = [&out](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      out.push_back(static_cast<char>(v >> s));
  };
  be32(static_cast<uint32_t>(body.size()));
  const std::string typed = std::string(type, 4) + body;
  out += typed;
  be32(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  return out;
}

std::string Header(uint32_t w, uint32_t h) {
  std::string body;
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8)
      body.push_back(static_cast<char>(v >> s));
  // Eight bits a channel, colour type 6 (RGBA), then the standard compression and filter and no
  // interlacing. The length 5 is given because the literal holds zero bytes, at which a plain
  // conversion would stop.
  body += std::string("\x08\x06\x00\x00\x00", 5);
  // The signature is 8 bytes and the chunk 25: 33 in all, which is where "header only" cuts the
  // good file below.
  return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", body);
}

TEST_F(LicePng, BrokenFilesGiveNull) {
  LICE_MemBitmap image = RandomBitmap(64, 64);
  ASSERT_TRUE(LICE_WritePNG(Path("good.png").c_str(), &image, true));
  const std::string good = Bytes(Path("good.png"));
  ASSERT_GT(good.size(), 200u);
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55; // inside the image data: its CRC no longer matches

  // The 12 bytes missing from "no end chunk" are exactly the empty IEND chunk. The hand-built
  // files have correct CRCs, so a checksum cannot be what rejects them: "huge" claims a million
  // million pixels, "too wide" is one past the side limit, and "too many pixels" has both sides at
  // the limit.
  const std::pair<const char*, std::string> broken[] = {
      {"empty", ""},
      {"text", "This is a text file, not a picture.\n"},
      {"signature only", good.substr(0, 8)},
      {"header only", good.substr(0, 33)},
      {"truncated", good.substr(0, good.size() / 2)},
      {"no end chunk", good.substr(0, good.size() - 12)},
      {"corrupted data", flipped},
      {"huge", Header(1000000, 1000000) + Chunk("IEND", "")},
      {"too wide", Header(LICE_MAX_PNG_SIDE + 1, 1) + Chunk("IEND", "")},
      {"too many pixels", Header(LICE_MAX_PNG_SIDE, LICE_MAX_PNG_SIDE) + Chunk("IEND", "")},
      {"zero size", Header(0, 10) + Chunk("IEND", "")},
      {"no data", Header(4, 4) + Chunk("IEND", "")},
  };
  for (const auto& [name, bytes] : broken) {
    const std::string path = Path("broken.png");
    Store(path, bytes);
    EXPECT_EQ(Load(path), nullptr) << name;
  }
  EXPECT_EQ(Load(Path("does-not-exist.png")), nullptr);
  EXPECT_EQ(Load(mDir.string()), nullptr); // a directory
  EXPECT_EQ(LICE_LoadPNG(nullptr), nullptr);
  // The intact file still loads, so the nulls above come from the damage and not from the image.
  EXPECT_NE(Load(Path("good.png")), nullptr);
}

// The size is read at once and the pixels at their first use: an image replaced on disk in
// between shows the replacement, and once decoded it no longer changes.
TEST_F(LicePng, LazyLoadingReadsTheSizeNowAndThePixelsAtFirstUse) {
  const std::string path = Path("image.png");
  LICE_MemBitmap first = RandomBitmap(13, 7);
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &first, true));
  std::unique_ptr<LICE_LazyPNGBitmap> lazy(LICE_LoadPNGLazy(path.c_str()));
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(lazy->getWidth(), 13);
  EXPECT_EQ(lazy->getHeight(), 7);

  LICE_MemBitmap second = RandomBitmap(13, 7);
  // The two bitmaps are otherwise identical, so the pixel at x 3, y 0 tells which file was
  // decoded.
  second.getBits()[3] = LICE_RGBA(1, 2, 3, 4);
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &second, true));
  ASSERT_NE(lazy->getBits(), nullptr);
  EXPECT_EQ(lazy->getRowSpan(), 13);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x)
      ASSERT_EQ(PixelAt(*lazy, x, y), PixelAt(second, x, y)) << x << "," << y;

  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &first, true));
  EXPECT_EQ(PixelAt(*lazy, 3, 0), PixelAt(second, 3, 0));

  // Replaced by an image of another size before its first use: it reads as empty.
  std::unique_ptr<LICE_LazyPNGBitmap> resized(LICE_LoadPNGLazy(path.c_str()));
  LICE_MemBitmap wider = RandomBitmap(14, 7);
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &wider, true));
  // The file now holds 14 by 7 pixels where 13 by 7 were announced at loading. No pixels are
  // given, and the width stays the announced one.
  EXPECT_EQ(resized->getBits(), nullptr);
  EXPECT_EQ(resized->getWidth(), 13);
}

// A loaded image's blits skip the transparent ends of its rows: they must draw exactly what
// the same pixels in a plain bitmap draw, in every mode, clipped on either side; without
// alpha the transparent pixels are copied too. A resized image is drawn in full again.
TEST_F(LicePng, LazyImageBlitsAsThePlainBitmapDoes) {
  constexpr int kW = 40, kH = 12;
  LICE_MemBitmap image(kW, kH);
  std::mt19937 rng(5);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Rows 0 and 5 empty; the others inked between columns that move with the row.
      const bool ink = y % 5 != 0 && x >= 2 * y - 4 && x < 2 * y + 9 && rng() % 4 != 0;
      // The ink window is at most 13 columns wide: columns 2 to 14 in row 3, 18 to 30 in row 11,
      // and none in rows 0, 5 and 10. Transparent pixels keep a random colour, which a copy
      // without alpha must carry over; inked ones get alpha 1 to 255.
      const LICE_pixel colour = static_cast<LICE_pixel>(rng()) & ~0xffu;
      image.getBits()[y * kW + x] = colour | (ink ? static_cast<LICE_pixel>(1 + rng() % 255) : 0u);
    }
  const std::string path = Path("needle.png");
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &image, true));
  std::unique_ptr<LICE_LazyPNGBitmap> lazy(LICE_LoadPNGLazy(path.c_str()));
  ASSERT_NE(lazy, nullptr);

  const int modes[] = {LICE_BLIT_MODE_COPY | LICE_BLIT_USE_ALPHA, LICE_BLIT_MODE_COPY,
                       LICE_BLIT_MODE_ADD | LICE_BLIT_USE_ALPHA,
                       LICE_BLIT_MODE_DODGE | LICE_BLIT_USE_ALPHA};
  struct Placing {
    int dx, dy, sx, sy, w, h;
  };
  // The targets are 32 by 16. The first placing loses 8 columns on the right; the second loses 6
  // on the left, so target column 0 shows source column 11; the third loses 28 on the right and 3
  // rows at the top.
  const Placing placings[] = {{0, 0, 0, 0, kW, kH}, {-6, 2, 5, 1, 30, 9}, {20, -3, 0, 0, kW, kH}};
  auto background = [](LICE_MemBitmap& bm) {
    for (int i = 0; i < 32 * 16; ++i)
      bm.getBits()[i] = LICE_RGBA(i % 200, 90, i % 70, i % 3 ? 255 : 128);
  };
  // Draws the same 24 cases (4 modes, 2 opacities, 3 placings) from both sources onto equal
  // backgrounds. A mismatch returns from the lambda only, and the test goes on.
  auto expectSame = [&](LICE_IBitmap& src, LICE_IBitmap& reference, const char* what) {
    for (int mode : modes)
      for (float opacity : {1.0f, 0.5f})
        for (const Placing& p : placings) {
          LICE_MemBitmap got(32, 16), want(32, 16);
          background(got);
          background(want);
          LICE_Blit(&got, &src, p.dx, p.dy, p.sx, p.sy, p.w, p.h, opacity, mode);
          LICE_Blit(&want, &reference, p.dx, p.dy, p.sx, p.sy, p.w, p.h, opacity, mode);
          for (int i = 0; i < 32 * 16; ++i)
            ASSERT_EQ(got.getBits()[i], want.getBits()[i])
                << what << " mode " << mode << " opacity " << opacity << " at " << p.dx << ","
                << p.dy << " pixel " << i;
        }
  };
  expectSame(*lazy, image, "loaded");

  // The size stays the same, but the row ends found for the old pixels no longer apply. Row 0 was
  // wholly transparent and is opaque after the fill, so a blit that still skipped by the old ends
  // would leave it out.
  ASSERT_TRUE(lazy->resize(kW, kH));
  LICE_MemBitmap blank(kW, kH);
  LICE_FillRect(lazy.get(), 0, 0, kW, kH, LICE_RGBA(10, 20, 30, 255), 1.0f, LICE_BLIT_MODE_COPY);
  LICE_FillRect(&blank, 0, 0, kW, kH, LICE_RGBA(10, 20, 30, 255), 1.0f, LICE_BLIT_MODE_COPY);
  expectSame(*lazy, blank, "resized");
}

TEST_F(LicePng, LazyLoadingOfBrokenFilesGivesNullOrNoPixels) {
  LICE_MemBitmap image = RandomBitmap(64, 64);
  ASSERT_TRUE(LICE_WritePNG(Path("good.png").c_str(), &image, true));
  const std::string good = Bytes(Path("good.png"));
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string bytes;
    bool headerReads;
  };
  // In "truncated" and "corrupted data" the damage lies at the middle of the file, past the
  // header, so these two give a bitmap with a size and fail only when decoded.
  const Case cases[] = {
      {"text", "This is a text file, not a picture.\n", false},
      {"signature only", good.substr(0, 8), false},
      {"too wide", Header(LICE_MAX_PNG_SIDE + 1, 1) + Chunk("IEND", ""), false},
      {"truncated", good.substr(0, good.size() / 2), true},
      {"corrupted data", flipped, true},
      {"no data", Header(4, 4) + Chunk("IEND", ""), false}, // the header ends at IDAT
  };
  for (const Case& c : cases) {
    const std::string path = Path("broken.png");
    Store(path, c.bytes);
    std::unique_ptr<LICE_LazyPNGBitmap> lazy(LICE_LoadPNGLazy(path.c_str()));
    EXPECT_EQ(lazy != nullptr, c.headerReads) << c.name;
    if (lazy) {
      EXPECT_EQ(lazy->getBits(), nullptr) << c.name;
    }
  }
  EXPECT_EQ(LICE_LoadPNGLazy(Path("does-not-exist.png").c_str()), nullptr);
  EXPECT_EQ(LICE_LoadPNGLazy(nullptr), nullptr);
}

} // namespace
