/*
 * Runs a ring of chunks on two growing counters: pushes minus pops is the number queued, and each
 * counter modulo the ring's size is its side's next slot. Fill and Front lend a slot without
 * moving a counter, so Push or Pop must follow; the samples are used outside the mutex.
 */
#include "tools/velomark/chunkqueue.h"

#include <algorithm>

namespace velomark {

ChunkQueue::ChunkQueue(size_t chunks, size_t floatsPerChunk)
    : mChunks(chunks), mBatch(std::max<size_t>(1, chunks / 2)) {
  for (Chunk& chunk : mChunks) {
    chunk.samples.resize(floatsPerChunk);
  }
}

ChunkQueue::Chunk* ChunkQueue::Fill() {
  std::unique_lock<std::mutex> lock(mMutex);
  mPopped.wait(lock,
               [this] { return mStopped || mConsumerError || mPushes - mPops < mChunks.size(); });
  if (mStopped) {
    return nullptr;
  }
  if (mConsumerError) {
    std::rethrow_exception(mConsumerError);
  }
  return &mChunks[mPushes % mChunks.size()];
}

void ChunkQueue::Push() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Read before mPushes moves on, while the index still names the chunk handed over.
    mLastPushed = mChunks[mPushes % mChunks.size()].last;
    ++mPushes;
    wake = mPushes - mPops >= mBatch || mLastPushed;
  }
  if (wake) {
    mPushed.notify_one();
  }
}

void ChunkQueue::ProducerFailed(std::exception_ptr error) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mProducerError = std::move(error);
  }
  mPushed.notify_one();
}

ChunkQueue::Chunk* ChunkQueue::Front() {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mPops == mPushes) {
    // Empty: sleep until a batch is queued (or the last chunk), not for every chunk.
    mPushed.wait(lock, [this] {
      return mStopped || mProducerError || mPushes - mPops >= mBatch ||
             (mLastPushed && mPops < mPushes);
    });
  }
  if (mStopped) {
    return nullptr;
  }
  // Queued chunks go out before a producer's error; with none left, only that error can have ended
  // the wait.
  if (mPops < mPushes) {
    return &mChunks[mPops % mChunks.size()];
  }
  std::rethrow_exception(mProducerError);
}

void ChunkQueue::Pop() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mPops;
    // Fill would accept a single free slot; the batching is here: with 8 chunks and a batch of 4,
    // the producer is notified once 4 or fewer stay queued.
    wake = mPushes - mPops <= mChunks.size() - mBatch;
  }
  if (wake) {
    mPopped.notify_one();
  }
}

void ChunkQueue::ConsumerFailed(std::exception_ptr error) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mConsumerError = std::move(error);
  }
  mPopped.notify_one();
}

std::exception_ptr ChunkQueue::ConsumerError() {
  std::lock_guard<std::mutex> lock(mMutex);
  return mConsumerError;
}

void ChunkQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mStopped = true;
  }
  mPushed.notify_all();
  mPopped.notify_all();
}

} // namespace velomark
