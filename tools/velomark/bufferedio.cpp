/*
 * Lets libsndfile read and write a file descriptor through one buffer, by way of its virtual I/O
 * callbacks. The buffer holds either bytes read ahead or bytes waiting to be written, and mWriting
 * tells which; a change of direction flushes or discards it first. The position is kept in mPos,
 * and transfers name their offset, so the descriptor's own offset plays no part. Small writes may
 * still be in the buffer until Flush, whose result also covers write errors met earlier.
 */
#include "tools/velomark/bufferedio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velomark {

namespace {

BufferedFile& Self(void* self) {
  return *static_cast<BufferedFile*>(self);
}

// Whole transfers, short only at the end of the file (reading) or on an error, which goes
// into `error`.
size_t PreadAll(int fd, char* data, size_t count, off_t at, int& error) {
  const size_t got = TransferAll(count, [&](size_t done) {
    return pread(fd, data + done, count - done, at + static_cast<off_t>(done));
  });
  // A short count with errno at 0 is the end of the file, not an error.
  if (got < count && errno != 0) {
    error = errno;
  }
  return got;
}

} // namespace

bool BufferedFile::PwriteAll(const char* data, size_t count, off_t at) {
  const bool written =
      TransferAll(count, [&](size_t done) {
        return pwrite(mFd, data + done, count - done, at + static_cast<off_t>(done));
      }) == count;
  // The kernel starts writing what came since the last request once there is a batch of it:
  // fewer, larger requests cost less of the process's own time than one a mebibyte.
  const off_t end = at + static_cast<off_t>(count);
  // A rewrite near the start, such as a header, makes the difference negative and asks for
  // nothing. The request starts the writing without waiting for it, and its result is ignored
  // because the data is already with the kernel.
  if (written && mEarlyWriteback && end - mWrittenBack >= static_cast<off_t>(kWritebackBatch)) {
    sync_file_range(mFd, mWrittenBack, end - mWrittenBack, SYNC_FILE_RANGE_WRITE);
    mWrittenBack = end;
  }
  return written;
}

BufferedFile::BufferedFile(int fd, bool earlyWriteback)
    : mFd(fd), mEarlyWriteback(earlyWriteback), mBuffer(kCapacity) {}

// `this` goes along as the callbacks' user data, so the object must stay at its address for as
// long as the SNDFILE is in use.
SNDFILE* BufferedFile::Open(int mode, SF_INFO* info) {
  static SF_VIRTUAL_IO io = {&GetLength, &Seek, &Read, &Write, &Tell};
  return sf_open_virtual(&io, mode, info, this);
}

sf_count_t BufferedFile::GetLength(void* self) {
  BufferedFile& f = Self(self);
  struct stat info {};
  const off_t onDisk = fstat(f.mFd, &info) == 0 ? info.st_size : 0;
  // Pending bytes may reach past the end on disk: 1000 bytes there and 500 waiting from offset
  // 1000 make 1500. The larger value is taken since they may also lie inside the file.
  const off_t pending = f.mWriting ? f.mBufferStart + static_cast<off_t>(f.mBuffered) : 0;
  return std::max(onDisk, pending);
}

sf_count_t BufferedFile::Seek(sf_count_t offset, int whence, void* self) {
  BufferedFile& f = Self(self);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.mPos : GetLength(self);
  if (base + offset < 0) {
    return -1;
  }
  // Moves the position alone; Read and Write find out for themselves whether the buffer still fits
  // it.
  f.mPos = static_cast<off_t>(base + offset);
  return f.mPos;
}

sf_count_t BufferedFile::Tell(void* self) {
  return Self(self).mPos;
}

sf_count_t BufferedFile::Read(void* ptr, sf_count_t count, void* self) {
  BufferedFile& f = Self(self);
  // Pending writes go out first, so that the read sees them in the file.
  if (count <= 0 || !f.FlushPending()) {
    return 0;
  }
  char* out = static_cast<char*>(ptr);
  const size_t wanted = static_cast<size_t>(count);
  const bool inBuffer =
      f.mPos >= f.mBufferStart && f.mPos < f.mBufferStart + static_cast<off_t>(f.mBuffered);
  if (!inBuffer) {
    // Large reads go straight to the caller's memory, sparing a copy, and leave the buffer as it
    // was.
    if (wanted >= kDirect) {
      const size_t got = PreadAll(f.mFd, out, wanted, f.mPos, f.mError);
      f.mPos += static_cast<off_t>(got);
      return static_cast<sf_count_t>(got);
    }
    f.mBufferStart = f.mPos;
    f.mBuffered = PreadAll(f.mFd, f.mBuffer.data(), kCapacity, f.mPos, f.mError);
  }
  const size_t offset = static_cast<size_t>(f.mPos - f.mBufferStart);
  const size_t take = std::min(wanted, f.mBuffered - std::min(offset, f.mBuffered));
  std::memcpy(out, f.mBuffer.data() + offset, take);
  f.mPos += static_cast<off_t>(take);
  // A read across the end of the buffer goes on from the file.
  if (take < wanted && take > 0) {
    return static_cast<sf_count_t>(take) +
           Read(out + take, count - static_cast<sf_count_t>(take), self);
  }
  return static_cast<sf_count_t>(take);
}

sf_count_t BufferedFile::Write(const void* ptr, sf_count_t count, void* self) {
  BufferedFile& f = Self(self);
  if (count <= 0) {
    return 0;
  }
  const char* data = static_cast<const char*>(ptr);
  const size_t n = static_cast<size_t>(count);
  if (!f.mWriting) {
    f.mBuffered = 0; // bytes read ahead are stale now
    f.mWriting = true;
  }
  // The buffer stands for one unbroken range, so a write elsewhere, after a seek, sends out what
  // is pending and starts a new range at mPos.
  const bool follows = f.mPos == f.mBufferStart + static_cast<off_t>(f.mBuffered);
  if (n >= kDirect || !follows || f.mBuffered + n > kCapacity) {
    if (!f.FlushPending()) {
      return 0;
    }
    // FlushPending has cleared the flag.
    f.mWriting = true;
    f.mBufferStart = f.mPos;
  }
  if (n >= kDirect) {
    if (!f.PwriteAll(data, n, f.mPos)) {
      f.mFailed = true;
      f.mError = errno != 0 ? errno : EIO;
      return 0;
    }
    f.mPos += static_cast<off_t>(n);
    // The emptied buffer now starts where the direct write ended, so a small write that follows on
    // can be gathered without another flush.
    f.mBufferStart = f.mPos;
    return count;
  }
  std::memcpy(f.mBuffer.data() + f.mBuffered, data, n);
  f.mBuffered += n;
  f.mPos += static_cast<off_t>(n);
  return count;
}

bool BufferedFile::FlushPending() {
  if (!mWriting) {
    return true;
  }
  // The state is reset before the write, so bytes that fail are dropped, not tried again; mFailed
  // keeps the failure.
  mWriting = false;
  const size_t n = mBuffered;
  mBuffered = 0;
  if (n > 0 && !PwriteAll(mBuffer.data(), n, mBufferStart)) {
    mFailed = true;
    mError = errno != 0 ? errno : EIO;
  }
  return !mFailed;
}

bool BufferedFile::Flush() {
  // FlushPending returns true when nothing is pending, even after an earlier failure, hence the
  // second test.
  return FlushPending() && !mFailed;
}

} // namespace velomark
