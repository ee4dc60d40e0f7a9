#include "tools/velomark/analysis.h"

#include <algorithm>

namespace velomark {

BackgroundAnalysis::BackgroundAnalysis(int channels, double sampleRate, double windowSeconds)
    : mChannels(static_cast<size_t>(channels)), mLoudness(channels, sampleRate),
      mLevels(channels, sampleRate, windowSeconds),
      mPieces(kPieces * kPieceFrames * static_cast<size_t>(channels)) {
  mWorker = std::thread([this] { Work(); });
}

BackgroundAnalysis::~BackgroundAnalysis() {
  Stop();
}

void BackgroundAnalysis::Add(const float* interleaved, size_t frames) {
  while (frames > 0) {
    if (mFill == 0) {
      // Starting a piece: its slot must be free of the worker.
      std::unique_lock<std::mutex> lock(mMutex);
      mFreed.wait(lock, [this] { return mHanded - mDone < kPieces; });
    }
    const size_t slot = mHanded % kPieces;
    const size_t take = std::min(frames, kPieceFrames - mFill);
    std::copy_n(interleaved, take * mChannels,
                mPieces.begin() + static_cast<long>((slot * kPieceFrames + mFill) * mChannels));
    mFill += take;
    interleaved += take * mChannels;
    frames -= take;
    if (mFill == kPieceFrames) {
      HandOver();
    }
  }
}

void BackgroundAnalysis::HandOver() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mPieceFrames[mHanded % kPieces] = mFill;
    ++mHanded;
  }
  mQueued.notify_one();
  mFill = 0;
}

void BackgroundAnalysis::Finish() {
  if (mFill > 0) {
    HandOver();
  }
  Stop();
  mLoudnessResult = mLoudness.Result();
  mCurve = mLevels.Finish();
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
    size_t frames = 0;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mQueued.wait(lock, [this] { return mDone < mHanded || mClosed; });
      if (mDone == mHanded) {
        return; // closed and drained
      }
      slot = mDone % kPieces;
      frames = mPieceFrames[slot];
    }
    const float* piece = mPieces.data() + slot * kPieceFrames * mChannels;
    mLoudness.Add(piece, frames);
    mLevels.Add(piece, frames);
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mDone;
    }
    mFreed.notify_one();
  }
}

} // namespace velomark
