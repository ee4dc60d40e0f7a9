// The loudness and level curves of a render's signals (its input and its output) measured
// on one worker thread while the render goes on: the render's threads copy their frames
// into the pieces of a ChunkQueue and go on; the worker measures each piece in order, both
// signals in one loudness pass, so the results are those of measuring each whole signal
// afterwards.
#pragma once

#include "tools/offline/levels.h"
#include "tools/offline/loudness.h"
#include "tools/velomark/chunkqueue.h"

#include <array>
#include <mutex>
#include <thread>
#include <vector>

namespace velomark {

class BackgroundAnalysis {
public:
  // `signals` (1 or 2) of `channels` each. Starts the worker. Throws CliError when the rate
  // cannot be measured.
  BackgroundAnalysis(int channels, double sampleRate, double windowSeconds, int signals = 1);
  // Stops and joins the worker (after the pieces already handed over).
  ~BackgroundAnalysis();
  BackgroundAnalysis(const BackgroundAnalysis&) = delete;
  BackgroundAnalysis& operator=(const BackgroundAnalysis&) = delete;

  // Interleaved frames of one signal, any count. Waits only when every piece of the ring is
  // still queued. Allocates nothing. One thread at a time per signal (the signals' threads
  // may differ: the render reads IN on one and writes OUT on another).
  void Add(const float* interleaved, size_t frames) { Add(0, interleaved, frames); }
  void Add(int signal, const float* interleaved, size_t frames);
  // Once, after every Add has returned: waits for the worker and keeps the results.
  void Finish();

  // After Finish().
  const Loudness& LoudnessResult(int signal = 0) const {
    return mLoudnessResult[static_cast<size_t>(signal)];
  }
  const Curve& Levels(int signal = 0) const { return mCurve[static_cast<size_t>(signal)]; }

  // About a second or more: the worker is woken once a piece.
  static constexpr size_t kPieceFrames = 65536;

private:
  static constexpr size_t kPieces = 8;

  void Work();
  void Stop();

  const size_t mChannels;
  const size_t mSignals;
  LoudnessMeter mLoudness;         // worker only, until joined
  std::vector<LevelMeter> mLevels; // worker only, until joined
  ChunkQueue mQueue;
  std::mutex mProducer; // the signals' threads fill pieces one at a time, in order
  std::thread mWorker;

  std::array<Loudness, 2> mLoudnessResult;
  std::array<Curve, 2> mCurve;
};

} // namespace velomark
