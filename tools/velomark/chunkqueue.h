// The render's hand-over between two of its threads: a few reusable chunks of interleaved
// frames, passed from one producer to one consumer in order. Nothing is allocated once the
// queue is made; a side that has to wait sleeps on a condition variable until half the
// chunks are there for it, so that the threads wake once for several chunks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

namespace velomark {

class ChunkQueue {
public:
  struct Chunk {
    std::vector<float> samples; // room for the queue's floats per chunk
    size_t frames = 0;
    bool last = false; // nothing follows it
    int signal = 0;    // which of the producer's signals the frames are (where there are two)
    std::vector<float> carried; // interleaved frames of another signal that travel with these
  };

  ChunkQueue(size_t chunks, size_t floatsPerChunk);
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  // Producer: the chunk to fill next, waiting while every chunk is queued. Throws what the
  // consumer failed with; null once the queue is stopped.
  Chunk* Fill();
  // Producer: the chunk Fill() gave goes to the consumer.
  void Push();
  // Producer: nothing more comes; the consumer's Front() throws `error` once it has taken
  // the chunks pushed before.
  void ProducerFailed(std::exception_ptr error);

  // Consumer: the oldest chunk pushed, waiting while there is none. Throws what the producer
  // failed with; null once the queue is stopped.
  Chunk* Front();
  // Consumer: done with Front()'s chunk; the producer may fill it again.
  void Pop();
  // Consumer: takes nothing more; the producer's Fill() throws `error`.
  void ConsumerFailed(std::exception_ptr error);
  // What ConsumerFailed was given, or null.
  std::exception_ptr ConsumerError();

  // Either side, or a third: every wait returns null from now on.
  void Stop();

private:
  std::vector<Chunk> mChunks;
  const size_t mBatch; // chunks a sleeping side waits for
  std::mutex mMutex;
  std::condition_variable mPushed, mPopped;
  size_t mPushes = 0, mPops = 0; // under mMutex
  bool mLastPushed = false;      // under mMutex
  bool mStopped = false;         // under mMutex
  std::exception_ptr mProducerError, mConsumerError;
};

} // namespace velomark
