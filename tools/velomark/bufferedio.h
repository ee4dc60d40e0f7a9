// libsndfile reads and writes a file in pieces of 8 KiB whatever it is asked for; through
// these it reaches the kernel a mebibyte (about a second of audio) at a time. One thread at
// a time.
#pragma once

#include <cerrno>
#include <sndfile.h>
#include <sys/types.h>
#include <vector>

namespace velomark {

// Repeats a read or write call, step(bytes done so far), until `count` bytes have moved, the
// end or an error; the bytes moved. Short of `count`, errno is 0 at the end of a file and
// the error otherwise.
template <class Step> size_t TransferAll(size_t count, Step step) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n == 0) {
      errno = 0;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// A regular file's descriptor (owned by the caller, kept open past this object) behind a
// buffer of our own, as libsndfile's virtual I/O. Reading and writing each keep the file's
// bytes exactly as libsndfile alone would.
class BufferedFile {
public:
  // earlyWriteback: the kernel starts writing the bytes to the disk as they come, so that
  // the fsync committing the file waits for little more than the last of them; for a file
  // that is never synced (a spool) that is needless work.
  explicit BufferedFile(int fd, bool earlyWriteback = false);
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  // sf_open_virtual on this file; null as sf_open_fd would be.
  SNDFILE* Open(int mode, SF_INFO* info);
  // Writes what is still buffered (after sf_close). False when the file could not take it.
  bool Flush();
  // The error of the read or write that failed (0: none). A failed read looks like the end
  // of the file to libsndfile, so a reader asks.
  int Error() const { return mError; }

  static constexpr size_t kCapacity = 1 << 20;
  // Transfers this large go to the file directly, not through the buffer.
  static constexpr size_t kDirect = 1 << 16;
  // Bytes written before the kernel is asked to start writing them out (earlyWriteback).
  static constexpr size_t kWritebackBatch = 8 << 20;

private:
  static sf_count_t GetLength(void* self);
  static sf_count_t Seek(sf_count_t offset, int whence, void* self);
  static sf_count_t Read(void* ptr, sf_count_t count, void* self);
  static sf_count_t Write(const void* ptr, sf_count_t count, void* self);
  static sf_count_t Tell(void* self);

  bool FlushPending();
  bool PwriteAll(const char* data, size_t count, off_t at);

  int mFd;
  bool mEarlyWriteback;
  off_t mWrittenBack = 0; // the kernel was asked to write out the bytes before this
  off_t mPos = 0;
  std::vector<char> mBuffer;
  off_t mBufferStart = 0; // the file offset of mBuffer[0]
  size_t mBuffered = 0;   // bytes read ahead, or bytes waiting to be written
  bool mWriting = false;  // the buffer holds bytes to write
  bool mFailed = false;
  int mError = 0;
};

} // namespace velomark
