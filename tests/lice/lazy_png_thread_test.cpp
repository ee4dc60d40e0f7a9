// An image decoded at its first use, asked for by several drawing threads at once: it is
// decoded once and every thread draws the same pixels.
#include "platform/lice/lice.h"
#include "tests/lice/lice_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(LicePngThreads, ALazyImageDecodesOnceForThreadsDrawingAtOnce) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("lice_lazy_" + std::to_string(getpid()) + ".png"))
          .string();
  LICE_MemBitmap image(31, 17);
  // The multipliers make the channels differ: pixel 300 gets 44, 52 and 60, so swapped channels or
  // shifted pixels would show.
  for (int i = 0; i < 31 * 17; ++i)
    image.getBits()[i] = LICE_RGBA(i % 256, (i * 7) % 256, (i * 13) % 256, 255);
  ASSERT_TRUE(LICE_WritePNG(path.c_str(), &image, true));
  std::unique_ptr<LICE_LazyPNGBitmap> lazy(LICE_LoadPNGLazy(path.c_str()));
  ASSERT_NE(lazy, nullptr);

  constexpr int kThreads = 6;
  // Both vectors get their full size before the threads start, and each thread writes only its own
  // slot, so no lock is needed.
  std::vector<LICE_MemBitmap> drawn(kThreads, LICE_MemBitmap(31, 17));
  std::vector<LICE_pixel*> bits(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      LICE_Blit(&drawn[t], lazy.get(), 0, 0, 0, 0, 31, 17, 1.0f, LICE_BLIT_MODE_COPY);
      bits[t] = lazy->getBits();
    });
  for (std::thread& t : threads)
    t.join();
  // The file must outlive the joins, since decoding waits for the first use.
  std::filesystem::remove(path);
  for (int t = 0; t < kThreads; ++t) {
    // Equal pointers show that the threads share one decoded buffer.
    EXPECT_EQ(bits[t], bits[0]);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 31; ++x)
        ASSERT_EQ(PixelAt(drawn[t], x, y), PixelAt(image, x, y)) << t << ": " << x << "," << y;
  }
}

} // namespace
