// A pipe (standard input, a FIFO) read on a thread of its own into a pipe of ours, which
// libsndfile reads as it would the original. A read of the original waits for as long as
// its writer is quiet; ours can be let go: Cancel() ends our pipe at once, so a render that
// failed elsewhere never waits on an input that sends nothing more.
#pragma once

#include "tools/velomark/wavstream.h"

#include <atomic>
#include <thread>
#include <vector>

namespace velomark {

class PipeFeed {
public:
  // Takes `source` (closed by the destructor). Throws CliError when no pipe can be made.
  explicit PipeFeed(int source);
  // Cancels, joins the thread, closes both pipes.
  ~PipeFeed();
  PipeFeed(const PipeFeed&) = delete;
  PipeFeed& operator=(const PipeFeed&) = delete;

  // Our pipe's read end.
  int Fd() const { return mRead; }
  // Any thread: our pipe ends now, as if the source had; what is still in it can be read.
  void Cancel();
  // The error of a failed read of the source (0: none, or not yet). Our pipe ends after it,
  // so a reader that sees the end asks.
  int Error() const { return mError.load(); }
  // A WAV stream with placeholder sizes: our pipe holds only its samples, laid out so.
  const StreamedWav* Raw() const { return mRaw ? &mStreamed : nullptr; }

private:
  void ReadHeader();
  void Run();
  bool WriteAll(const char* data, size_t size);

  int mSource;
  int mRead = -1, mWrite = -1; // our pipe
  int mWake = -1;              // an eventfd that Cancel() signals
  std::atomic<int> mError{0};
  std::vector<char> mPending; // read from the source, not yet written to our pipe
  StreamedWav mStreamed;
  bool mRaw = false;
  std::thread mThread;
};

} // namespace velomark
