#include "tools/velomark/analysis.h"

#include <algorithm>

namespace velomark {

BackgroundAnalysis::BackgroundAnalysis(int channels, double sampleRate, double windowSeconds,
                                       int signals)
    : mChannels(static_cast<size_t>(channels)), mSignals(static_cast<size_t>(signals)),
      mLoudness(channels, sampleRate, signals),
      mLevels(mSignals, LevelMeter(channels, sampleRate, windowSeconds)),
      mPieces(kPieces * kPieceFrames * static_cast<size_t>(channels)) {
  mWorker = std::thread([this] { Work(); });
}

BackgroundAnalysis::~BackgroundAnalysis() {
  Stop();
}

void BackgroundAnalysis::Add(int signal, const float* interleaved, size_t frames) {
  while (frames > 0) {
    size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mFreed.wait(lock, [this] { return mHanded - mDone < kPieces; });
      slot = mHanded++ % kPieces;
    }
    const size_t take = std::min(frames, kPieceFrames);
    std::copy_n(interleaved, take * mChannels,
                mPieces.begin() + static_cast<long>(slot * kPieceFrames * mChannels));
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mPieceFrames[slot] = take;
      mPieceSignal[slot] = signal;
      mPieceReady[slot] = true;
    }
    mQueued.notify_one();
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

void BackgroundAnalysis::Stop() {
  if (!mWorker.joinable()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mClosed = true;
  }
  mQueued.notify_one();
  mWorker.join();
}

void BackgroundAnalysis::Work() {
  for (;;) {
    size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      slot = mDone % kPieces;
      mQueued.wait(lock, [&] { return mPieceReady[slot] || (mClosed && mDone == mHanded); });
      if (!mPieceReady[slot]) {
        return; // closed and drained
      }
    }
    const float* piece = mPieces.data() + slot * kPieceFrames * mChannels;
    const int signal = mPieceSignal[slot];
    mLoudness.Add(signal, piece, mPieceFrames[slot]);
    mLevels[static_cast<size_t>(signal)].Add(piece, mPieceFrames[slot]);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mPieceReady[slot] = false;
      ++mDone;
    }
    mFreed.notify_all(); // both signals' threads may wait
  }
}

} // namespace velomark
