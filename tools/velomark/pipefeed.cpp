#include "tools/velomark/pipefeed.h"

#include "tools/velomark/plugin.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace velomark {

namespace {

constexpr size_t kPiece = 1 << 16;
constexpr int kPipeSize = 1 << 20; // about a second of audio waits in our pipe

void CloseFd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

} // namespace

PipeFeed::PipeFeed(int source) : mSource(source) {
  int ends[2];
  mWake = eventfd(0, EFD_CLOEXEC);
  if (mWake < 0 || pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    CloseFd(mWake);
    CloseFd(mSource);
    throw CliError{std::string("cannot read from a pipe: ") + std::strerror(error)};
  }
  mRead = ends[0];
  mWrite = ends[1];
  (void)fcntl(mWrite, F_SETPIPE_SZ, kPipeSize); // a larger pipe only saves wake-ups
  // Our end is written only as far as it has room, so Cancel() is never kept waiting.
  fcntl(mWrite, F_SETFL, fcntl(mWrite, F_GETFL) | O_NONBLOCK);
  ReadHeader();
  mThread = std::thread([this] { Run(); });
}

// A WAV stream's header, read before libsndfile sees the stream (which waits for it all the
// same): with placeholder sizes, only its samples go on, read as raw data to the end.
void PipeFeed::ReadHeader() {
  std::vector<char> piece(kPiece);
  WavHeader verdict = WavHeader::NeedMore;
  while (verdict == WavHeader::NeedMore) {
    const ssize_t n = read(mSource, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break; // the end or an error: the thread meets it again
    }
    mPending.insert(mPending.end(), piece.begin(), piece.begin() + n);
    verdict = JudgeWavHeader(mPending, &mStreamed);
  }
  if (verdict == WavHeader::Streamed) {
    mPending.erase(mPending.begin(), mPending.begin() + static_cast<long>(mStreamed.dataOffset));
    mRaw = true;
  }
}

PipeFeed::~PipeFeed() {
  Cancel();
  mThread.join();
  // Our write end is closed by the thread; the read end only now, so no write ever meets a
  // pipe without a reader (which would raise SIGPIPE).
  CloseFd(mRead);
  CloseFd(mWake);
  CloseFd(mSource);
}

void PipeFeed::Cancel() {
  const uint64_t one = 1;
  (void)!write(mWake, &one, sizeof one);
}

void PipeFeed::Run() {
  if (!WriteAll(mPending.data(), mPending.size())) {
    CloseFd(mWrite);
    return;
  }
  mPending = {};
  std::vector<char> piece(kPiece);
  for (;;) {
    pollfd fds[2] = {{mSource, POLLIN, 0}, {mWake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      mError.store(errno);
      break;
    }
    if (fds[1].revents != 0) {
      break; // cancelled
    }
    const ssize_t n = read(mSource, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      mError.store(errno);
      break;
    }
    if (n == 0 || !WriteAll(piece.data(), static_cast<size_t>(n))) {
      break; // the end, or cancelled
    }
  }
  CloseFd(mWrite); // the reader sees the end
}

bool PipeFeed::WriteAll(const char* data, size_t size) {
  while (size > 0) {
    pollfd fds[2] = {{mWrite, POLLOUT, 0}, {mWake, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
      return false;
    }
    const ssize_t n = write(mWrite, data, size);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

} // namespace velomark
