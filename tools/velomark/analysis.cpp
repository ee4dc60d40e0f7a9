/*
 * Measures loudness and windowed levels on a worker thread while callers go on. Add copies frames
 * into a bounded queue, Work feeds each piece to both meters, and Finish joins the worker before
 * reading the results, so the meters need no lock. Add belongs before Finish, since nothing
 * empties the queue afterwards.
 */
#include "tools/velomark/analysis.h"

#include <algorithm>

namespace velomark {

BackgroundAnalysis::BackgroundAnalysis(int channels, double sampleRate, double windowSeconds,
                                       int signals)
    : mChannels(static_cast<size_t>(channels)), mSignals(static_cast<size_t>(signals)),
      mLoudness(channels, sampleRate, signals),
      mLevels(mSignals, LevelMeter(channels, sampleRate, windowSeconds)),
      mQueue(kPieces, kPieceFrames * static_cast<size_t>(channels)) {
  // Started in the body, once the meters and the queue it uses are built.
  mWorker = std::thread([this] { Work(); });
}

BackgroundAnalysis::~BackgroundAnalysis() {
  // Destroying a std::thread that is still joinable would terminate the program.
  Stop();
}

void BackgroundAnalysis::Add(int signal, const float* interleaved, size_t frames) {
  std::lock_guard<std::mutex> lock(mProducer);
  while (frames > 0) {
    ChunkQueue::Chunk& piece = *mQueue.Fill(); // the worker neither fails nor stops the queue
    // A call of 2.5 times kPieceFrames goes in as three pieces, the last half full.
    const size_t take = std::min(frames, kPieceFrames);
    std::copy_n(interleaved, take * mChannels, piece.samples.begin());
    piece.frames = take;
    piece.signal = signal;
    piece.last = false;
    mQueue.Push();
    interleaved += take * mChannels;
    frames -= take;
  }
}

void BackgroundAnalysis::Finish() {
  Stop();
  for (size_t s = 0; s < mSignals; ++s) {
    mLoudnessResult[s] = mLoudness.Result(static_cast<int>(s));
    mCurve[s] = mLevels[s].Finish();
  }
}

// The worker measures what was handed over, then meets the last piece and ends.
void BackgroundAnalysis::Stop() {
  // Already joined, as when the destructor runs after Finish.
  if (!mWorker.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mProducer);
    ChunkQueue::Chunk& end = *mQueue.Fill();
    end.frames = 0;
    end.last = true;
    mQueue.Push();
  }
  mWorker.join();
}

void BackgroundAnalysis::Work() {
  for (;;) {
    const ChunkQueue::Chunk& piece = *mQueue.Front();
    if (piece.last) {
      return;
    }
    mLoudness.Add(piece.signal, piece.samples.data(), piece.frames);
    mLevels[static_cast<size_t>(piece.signal)].Add(piece.samples.data(), piece.frames);
    // Popped only after both meters have read it, as piece refers to the queue's own chunk.
    mQueue.Pop();
  }
}

} // namespace velomark
