#include "tools/velomark/stream.h"

#include "tools/velomark/plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>

namespace velomark {

size_t CountNonFinite(const float* samples, size_t n) {
  size_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits = 0;
    std::memcpy(&bits, samples + i, sizeof bits);
    bad += (bits & 0x7F800000u) == 0x7F800000u ? 1 : 0;
  }
  return bad;
}

const float* AsRiderSees(const float* samples, size_t n, std::vector<float>& scratch,
                         size_t* count) {
  const size_t bad = CountNonFinite(samples, n);
  if (bad == 0) {
    return samples;
  }
  *count += bad;
  scratch.assign(samples, samples + n);
  std::replace_if(
      scratch.begin(), scratch.end(), [](float x) { return !std::isfinite(x); }, 0.0f);
  return scratch.data();
}

RenderStream::RenderStream(OutputFile& file, const Setup& s)
    : mChannels(static_cast<size_t>(s.channels)), mChunkFrames(s.chunkFrames),
      mWriter(file, s.sampleRate, s.channels, s.format, s.expectedFrames) {}

void RenderStream::Read(AudioReader& reader, ChunkQueue::Chunk& chunk) {
  chunk.frames = reader.Read(chunk.samples.data(), mChunkFrames);
  chunk.last = chunk.frames < mChunkFrames;
}

void RenderStream::Write(const ChunkQueue::Chunk& chunk) {
  if (chunk.frames > 0) {
    mWriter.Write(chunk.samples.data(), chunk.frames);
  }
  if (mMeter) {
    // OUT unclipped: the meter clips as a fixed-point format does.
    mMeter->AddInterleaved(chunk.carried.data(), chunk.carried.size() / mChannels,
                           chunk.samples.data(), chunk.frames);
  }
}

float* RenderStream::OutFrames() {
  if (!mOutChunk) {
    mOutChunk = &TakeOut();
    mOutChunk->carried.clear();
  }
  return mOutChunk->samples.data() + mOutFill * mChannels;
}

void RenderStream::Carry(const float* interleaved, size_t frames) {
  OutFrames();
  mOutChunk->carried.insert(mOutChunk->carried.end(), interleaved,
                            interleaved + frames * mChannels);
}

void RenderStream::FlushOutput(bool last) {
  if (mOutFill == 0 && !last) {
    return;
  }
  OutFrames();
  ChunkQueue::Chunk& done = *mOutChunk;
  done.frames = mOutFill;
  done.last = last;
  mOutChunk = nullptr;
  mOutFill = 0;
  HandOut(done);
}

namespace {

// All on the render thread: one chunk each way, read and written when the render needs it.
class InlineStream final : public RenderStream {
public:
  InlineStream(OutputFile& file, const Setup& setup) : RenderStream(file, setup) {
    mIn.samples.resize(mChunkFrames * mChannels);
    mOut.samples.resize(mChunkFrames * mChannels);
  }

  void Start(AudioReader& reader) override { mReader = &reader; }
  ChunkQueue::Chunk& NextIn() override {
    Read(*mReader, mIn);
    return mIn;
  }
  void Finish() override { FlushOutput(true); }
  void Abandon() override {} // the failure is the render thread's own
  bool HandsOver() const override { return false; }

private:
  ChunkQueue::Chunk& TakeOut() override { return mOut; }
  void HandOut(ChunkQueue::Chunk& chunk) override { Write(chunk); }

  AudioReader* mReader = nullptr;
  ChunkQueue::Chunk mIn, mOut;
};

// IN read ahead on a reader thread and OUT written behind on a writer thread.
class ThreadedStream final : public RenderStream {
public:
  // Chunks each way: one in use on either side, the rest to run ahead or behind with.
  static constexpr size_t kChunks = 4;

  ThreadedStream(OutputFile& file, const Setup& setup)
      : RenderStream(file, setup), mInQueue(kChunks, mChunkFrames * mChannels),
        mOutQueue(kChunks, mChunkFrames * mChannels) {}
  ~ThreadedStream() override {
    mInQueue.Stop();
    mOutQueue.Stop();
    if (mReader) {
      mReader->Cancel();
    }
    Join();
  }
  ThreadedStream(const ThreadedStream&) = delete;
  ThreadedStream& operator=(const ThreadedStream&) = delete;

  void Start(AudioReader& reader) override {
    mReader = &reader;
    mReaderThread = std::thread([this] { ReadAhead(); });
    mWriterThread = std::thread([this] { WriteBehind(); });
  }

  ChunkQueue::Chunk& NextIn() override {
    if (mHoldingIn) {
      mInQueue.Pop();
      mHoldingIn = false;
    }
    if (ChunkQueue::Chunk* chunk = mInQueue.Front()) {
      mHoldingIn = true;
      return *chunk;
    }
    // Only the writer's failure stops the queue meanwhile.
    if (const std::exception_ptr error = mOutQueue.ConsumerError()) {
      std::rethrow_exception(error);
    }
    throw CliError{"the render was stopped"};
  }

  void Finish() override {
    FlushOutput(true);
    Join();
    RethrowWriterFailure();
  }

  void Abandon() override {
    mInQueue.Stop();
    mReader->Cancel();
    try {
      FlushOutput(true);
    } catch (...) {
      // the writer's failure, thrown below
    }
    Join();
    RethrowWriterFailure();
  }

  bool HandsOver() const override { return true; }

private:
  ChunkQueue::Chunk& TakeOut() override {
    if (ChunkQueue::Chunk* chunk = mOutQueue.Fill()) {
      return *chunk;
    }
    throw CliError{"the render was stopped"};
  }
  void HandOut(ChunkQueue::Chunk&) override { mOutQueue.Push(); }

  // Reader thread: IN a chunk at a time, until its end or a failure.
  void ReadAhead() {
    try {
      for (bool last = false; !last;) {
        ChunkQueue::Chunk* chunk = mInQueue.Fill();
        if (!chunk) {
          return; // stopped
        }
        Read(*mReader, *chunk);
        last = chunk->last;
        mInQueue.Push();
      }
    } catch (...) {
      mInQueue.ProducerFailed(std::current_exception());
    }
  }

  // Writer thread: OUT a chunk at a time, up to the last or a failure.
  void WriteBehind() {
    try {
      for (bool last = false; !last;) {
        ChunkQueue::Chunk* chunk = mOutQueue.Front();
        if (!chunk) {
          return; // stopped
        }
        Write(*chunk);
        last = chunk->last;
        mOutQueue.Pop();
      }
    } catch (...) {
      mOutQueue.ConsumerFailed(std::current_exception());
      // The render thread may be waiting for IN, and the reader for a quiet pipe: both end.
      mInQueue.Stop();
      mReader->Cancel();
    }
  }

  void Join() {
    for (std::thread* thread : {&mReaderThread, &mWriterThread}) {
      if (thread->joinable()) {
        thread->join();
      }
    }
  }

  void RethrowWriterFailure() {
    if (const std::exception_ptr error = mOutQueue.ConsumerError()) {
      std::rethrow_exception(error);
    }
  }

  ChunkQueue mInQueue, mOutQueue;
  AudioReader* mReader = nullptr; // IN, read on the reader thread
  bool mHoldingIn = false;        // the render thread renders from the front chunk of IN
  std::thread mReaderThread, mWriterThread;
};

} // namespace

std::unique_ptr<RenderStream> RenderStream::Make(bool threaded, OutputFile& file,
                                                 const Setup& setup) {
  if (threaded) {
    return std::make_unique<ThreadedStream>(file, setup);
  }
  return std::make_unique<InlineStream>(file, setup);
}

} // namespace velomark
