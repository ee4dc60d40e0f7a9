// A pipe (standard input as "-", /dev/stdin, a FIFO) can be read only once. What reads its
// input twice (--auto's first pass and the render, a loop) reads a copy of the stream in an
// unnamed scratch file instead, as the loudness stage reads its spool.
#pragma once

#include "tools/velomark/audio.h"
#include "tools/velomark/outputfile.h"

#include <optional>
#include <string>

namespace velomark {

// Whether `path` is read as a stream: "-", or anything that is not a regular file.
bool IsStream(const std::string& path);

class ReReadable {
public:
  // The rest of `source` (just opened) copied, at full precision. Throws CliError.
  explicit ReReadable(AudioReader& source);
  // A name to open it by, as often as needed.
  std::string Path() const { return mSpool.WrittenPath(); }

private:
  OutputFile mSpool;
};

// IN played over and over (the editor's window): read a block at a time, from its start
// again at its end.
class LoopingInput {
public:
  // Throws CliError for a file the command cannot read or that holds no samples.
  explicit LoopingInput(const std::string& path);
  int Channels() const { return mIn->Channels(); }
  double SampleRate() const { return mIn->SampleRate(); }
  // `frames` interleaved frames. Throws CliError.
  void Read(float* interleaved, size_t frames);
  // A name to read IN by again from its start: the copy of a stream, else IN itself.
  std::string Path() const { return mCopy ? mCopy->Path() : mName; }

private:
  std::string mName;
  std::optional<AudioReader> mIn;
  std::optional<ReReadable> mCopy;
  size_t mReadSinceStart = 0;
};

} // namespace velomark
