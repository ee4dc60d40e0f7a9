#include "platform/lice/lice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::vector<LICE_pixel> Draw(LICE_IFont& font, const char* text) {
  LICE_MemBitmap bm(160, 40);
  LICE_RECT r{0, 0, 160, 40};
  font.DrawText(&bm, text, -1, &r, DT_CENTER | DT_VCENTER);
  return {bm.getBits(), bm.getBits() + 160 * 40};
}

// Fonts are shared by every editor in the process; drawing and creating them from several
// threads at once must neither corrupt the glyph cache nor change what is drawn.
TEST(LiceFontThreads, ConcurrentDrawingMatchesSerialDrawing) {
  const char* texts[] = {"-12.5 dB", "Ride 0.0", "\xC3\xA9t\xC3\xA9 42", "Bass Mode"};
  auto shared = std::make_unique<LICE_CachedFont>();
  shared->SetFromNative(LICE_CreateNativeFont(15, 400, false, 0, 0, 0, "Verdana"));
  ASSERT_GT(shared->GetLineHeight(), 0);

  // Reference drawings from a separate font, so the shared one starts with an empty cache.
  LICE_CachedFont reference;
  reference.SetFromNative(LICE_CreateNativeFont(15, 400, false, 0, 0, 0, "Verdana"));
  std::vector<std::vector<LICE_pixel>> expected;
  for (const char* t : texts)
    expected.push_back(Draw(reference, t));

  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Each thread also creates and draws with fonts of its own.
      LICE_CachedFont own;
      own.SetFromNative(
          LICE_CreateNativeFont(10 + t, t % 2 ? 700 : 400, t % 3 == 0, 0, 0, 0, "Verdana"));
      for (int i = 0; i < 40; ++i) {
        const int which = (t + i) % 4;
        if (Draw(*shared, texts[which]) != expected[which])
          ++mismatches[t];
        Draw(own, texts[which]);
      }
    });
  for (auto& th : threads)
    th.join();
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
