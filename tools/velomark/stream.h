// The render's audio on its way in and out: IN read a chunk at a time, OUT written, on
// threads of their own (a reader ahead and a writer behind, handed
// chunks through two ChunkQueues) or on the render thread itself. Either way the render
// thread sees the same calls, and a failure on any side ends the others.
#pragma once

#include "tools/offline/pairmeter.h"
#include "tools/velomark/audio.h"
#include "tools/velomark/chunkqueue.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace velomark {

class RenderStream {
public:
  struct Setup {
    double sampleRate = 0.0;
    int channels = 0;
    SampleFormat format = SampleFormat::Float;
    std::optional<size_t> expectedFrames; // IN's length, if its header gives one
    size_t chunkFrames = 0;               // frames read and written at a time
  };

  // threaded: a reader and a writer thread; else all on the calling thread.
  static std::unique_ptr<RenderStream> Make(bool threaded, OutputFile& file, const Setup& setup);
  // On any way out: nothing is left running.
  virtual ~RenderStream() = default;
  RenderStream(const RenderStream&) = delete;
  RenderStream& operator=(const RenderStream&) = delete;

  // The report's measures of IN and OUT, taken where OUT is written (on the writer thread
  // until Finish or Abandon): IN's frames travel with OUT's. Before Start.
  void MeasureWith(PairMeter* meter) { mMeter = meter; }
  virtual void Start(AudioReader& reader) = 0;
  // The render thread's next chunk of IN (the one before it is given back). Throws the
  // reader's failure once the chunks before it are rendered, and the writer's at once.
  virtual ChunkQueue::Chunk& NextIn() = 0;
  // Where the render thread interleaves OUT's next frames (room for a chunk less the
  // frames already there). Throws the writer's failure.
  float* OutFrames();
  size_t OutFill() const { return mOutFill; }
  void Filled(size_t frames) { mOutFill += frames; }
  // IN's frames of the blocks whose output goes into OUT's open chunk, to be measured.
  void Carry(const float* interleaved, size_t frames);
  // OUT's frames so far to the writer; `last` for the end of OUT.
  void FlushOutput(bool last = false);
  // The end of the stream: the writer writes what it was handed and stops; the reader has
  // stopped at IN's end. Throws what the writer failed with.
  virtual void Finish() = 0;
  // The render thread failed (or met the reader's failure): the reader stops, the writer
  // writes what it was handed. A failure of the writer's came earlier in the stream than
  // the render thread's and is thrown instead; else nothing is.
  virtual void Abandon() = 0;
  // Another thread reads what the render thread interleaves.
  virtual bool HandsOver() const = 0;

  AudioWriter& Writer() { return mWriter; }

protected:
  RenderStream(OutputFile& file, const Setup& setup);
  // One chunk of IN read, on the thread that calls it.
  void Read(AudioReader& reader, ChunkQueue::Chunk& chunk);
  // One chunk of OUT written, on the thread that calls it.
  void Write(const ChunkQueue::Chunk& chunk);
  // An empty chunk of OUT to fill, and the full one to the writer.
  virtual ChunkQueue::Chunk& TakeOut() = 0;
  virtual void HandOut(ChunkQueue::Chunk& chunk) = 0;

  const size_t mChannels;
  const size_t mChunkFrames;

private:
  AudioWriter mWriter;                    // writer thread until joined
  PairMeter* mMeter = nullptr;            // writer thread until joined
  ChunkQueue::Chunk* mOutChunk = nullptr; // render thread: the chunk of OUT being filled
  size_t mOutFill = 0;                    // frames of OUT in it
};

// Non-finite samples, from the exponent bits alone (all ones: an infinity or a NaN).
size_t CountNonFinite(const float* samples, size_t n);

// The samples as the rider takes them: a NaN or an infinity counts as silence. Returns
// `samples` itself when all are finite, else a copy in `scratch` with those zeroed, and
// adds how many there were to *count.
const float* AsRiderSees(const float* samples, size_t n, std::vector<float>& scratch,
                         size_t* count);

} // namespace velomark
