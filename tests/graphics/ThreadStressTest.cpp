// The audio thread writes meter values and texts, a host thread parameter values, while
// the GUI thread runs the redraw cycle. Run under ThreadSanitizer (label threads).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "GraphicsFixture.h"

namespace graphics_test {
namespace {

using ThreadStressTest = EditorFixture;

// Texts of the form "n|n": a torn read would show two different halves.
bool Consistent(const char* text) {
  int a = -1, b = -2;
  return std::strcmp(text, "init") == 0 || (std::sscanf(text, "%d|%d", &a, &b) == 2 && a == b);
}

TEST_F(ThreadStressTest, MeterWritesAndRedrawsDoNotRace) {
  IBitmap strip = LoadStrip(4);
  const IColor white(255, 255, 255, 255);
  IText style(12, &white);
  const int needle = mG->AttachControl(new IBitmapControl(mPlug.get(), 0, 0, &strip));
  const int led = mG->AttachControl(new IBitmapControl(mPlug.get(), 10, 0, &strip));
  auto* text = new ITextControl(mPlug.get(), IRECT(0, 40, 100, 60), &style, "init");
  const int label = mG->AttachControl(text);
  auto* knob = new IKnobMultiControl(mPlug.get(), 20, 0, kLevel, &strip);
  mG->AttachControl(knob);

  // The writers run until the GUI has done enough redraw passes alongside them.
  constexpr int kWrites = 20000;
  constexpr int kMinTicks = 300;
  std::atomic<bool> audioDone{false}, hostDone{false};
  std::atomic<int> guiTicks{0}, lastText{0};
  std::thread audio([&] {
    char buf[32];
    for (int i = 1; i <= kWrites || guiTicks < kMinTicks; ++i) {
      WDL_MutexLock lock(&mPlug->mMutex); // the render callback holds the plug-in mutex
      mG->SetControlFromPlug(needle, (i % 100) / 100.0);
      mG->SetControlFromPlug(led, (i % 2) ? 1.0 : 0.0);
      std::snprintf(buf, sizeof(buf), "%d|%d", i, i);
      static_cast<ITextControl*>(mG->GetControl(label))->SetTextFromPlug(buf);
      lastText = i;
    }
    audioDone = true;
  });
  std::thread host([&] {
    for (int i = 0; i <= kWrites / 10; ++i) {
      WDL_MutexLock lock(&mPlug->mMutex);
      mG->SetParameterFromPlug(kLevel, (i % 11) / 10.0, true);
      mG->GetControl(led)->GrayOut(i % 2 == 1); // reactions grey controls on host threads
    }
    hostDone = true;
  });

  int torn = 0;
  while (!audioDone || !hostDone) {
    mG->RunTick();
    ++guiTicks;
    if (!Consistent(text->GetTextForGUI()))
      ++torn;
  }
  audio.join();
  host.join();
  // The last values must reach the screen: nothing may stay stale after the writers stop.
  for (int i = 0; i < 4 && mG->RunTick(); ++i) {
  }
  EXPECT_FALSE(mG->RunTick());
  EXPECT_EQ(torn, 0);
  const std::string last = std::to_string(lastText) + "|" + std::to_string(lastText);
  EXPECT_EQ(std::string(text->GetTextForGUI()), last);
  EXPECT_DOUBLE_EQ(mG->GetControl(needle)->GetValue(), (lastText % 100) / 100.0);
  EXPECT_DOUBLE_EQ(knob->GetValue(), ((kWrites / 10) % 11) / 10.0);
  const int frame = static_cast<IBitmapControl*>(mG->GetControl(needle))->CurrentFrame();
  EXPECT_EQ(mG->Pixel(4, 5), FrameColor(frame - 1)) << "the needle shows its last value";
  EXPECT_FALSE(knob->IsDirty());
}

} // namespace
} // namespace graphics_test
