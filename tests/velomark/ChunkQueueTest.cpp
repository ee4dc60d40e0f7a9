// The render's hand-over between its threads: chunks in order, a failure on either side
// reaching the other, and a stop that lets every waiting side go.
#include "tools/velomark/chunkqueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

using velomark::ChunkQueue;

TEST(ChunkQueue, HandsChunksOverInOrderAndTheProducersFailureAfterThem) {
  ChunkQueue queue(4, 2);
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      ChunkQueue::Chunk* chunk = queue.Fill();
      chunk->samples[0] = static_cast<float>(i);
      chunk->frames = 1;
      queue.Push();
    }
    queue.ProducerFailed(std::make_exception_ptr(std::runtime_error("read failed")));
  });
  for (int i = 0; i < 100; ++i) {
    ChunkQueue::Chunk* chunk = queue.Front();
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->samples[0], static_cast<float>(i));
    queue.Pop();
  }
  EXPECT_THROW(
      {
        try {
          queue.Front();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "read failed");
          throw;
        }
      },
      std::runtime_error);
  producer.join();
}

TEST(ChunkQueue, TheConsumersFailureReachesTheProducerWaitingForRoom) {
  ChunkQueue queue(2, 1);
  std::thread consumer([&] {
    queue.Front();
    queue.Pop();
    queue.ConsumerFailed(std::make_exception_ptr(std::runtime_error("write failed")));
  });
  // Fills until it waits for room; the failure wakes it with the consumer's error.
  EXPECT_THROW(
      for (;;) {
        queue.Fill();
        queue.Push();
      },
      std::runtime_error);
  consumer.join();
  EXPECT_NE(queue.ConsumerError(), nullptr);
}

TEST(ChunkQueue, StopLetsAWaitingConsumerAndProducerGo) {
  ChunkQueue full(2, 1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(full.Fill(), nullptr);
    full.Push();
  }
  ChunkQueue empty(2, 1);
  std::thread consumer([&] { EXPECT_EQ(empty.Front(), nullptr); });
  std::thread producer([&] { EXPECT_EQ(full.Fill(), nullptr); });
  empty.Stop();
  full.Stop();
  consumer.join();
  producer.join();
}

} // namespace
