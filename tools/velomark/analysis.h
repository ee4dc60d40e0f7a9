// The loudness and level curve of a signal measured on a worker thread while the render
// goes on: the render thread copies its frames into a small ring of pieces and goes on; the
// worker feeds each piece to the meters in order, so the results are those of measuring
// the whole signal afterwards.
#pragma once

#include "tools/velomark/audio.h"
#include "tools/velomark/levels.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velomark {

class BackgroundAnalysis {
public:
  // Starts the worker. Throws CliError when the rate cannot be measured.
  BackgroundAnalysis(int channels, double sampleRate, double windowSeconds);
  // Stops and joins the worker (after the pieces already handed over).
  ~BackgroundAnalysis();
  BackgroundAnalysis(const BackgroundAnalysis&) = delete;
  BackgroundAnalysis& operator=(const BackgroundAnalysis&) = delete;

  // Render thread: interleaved frames, any count. Waits only when every piece of the ring
  // is still queued. Allocates nothing.
  void Add(const float* interleaved, size_t frames);
  // Render thread, once: hands over the rest, waits for the worker and keeps the results.
  void Finish();

  // After Finish().
  const Loudness& LoudnessResult() const { return mLoudnessResult; }
  const Curve& Levels() const { return mCurve; }

  // Frames per piece: the piece size the whole-signal measurement feeds the loudness
  // meter with, so it sees the same calls.
  static constexpr size_t kPieceFrames = 4096;

private:
  static constexpr size_t kPieces = 8;

  void Work();
  void HandOver();
  void Stop();

  const size_t mChannels;
  LoudnessMeter mLoudness; // worker only, until joined
  LevelMeter mLevels;      // worker only, until joined
  std::vector<float> mPieces;
  std::array<size_t, kPieces> mPieceFrames{};
  size_t mFill = 0; // frames in the piece being filled; render thread only

  std::mutex mMutex;
  std::condition_variable mQueued, mFreed;
  size_t mHanded = 0;   // pieces handed over (under mMutex)
  size_t mDone = 0;     // pieces measured (under mMutex)
  bool mClosed = false; // no more pieces come (under mMutex)
  std::thread mWorker;

  Loudness mLoudnessResult;
  Curve mCurve;
};

} // namespace velomark
