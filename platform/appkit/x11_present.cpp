#include "platform/appkit/x11_present.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/appkit/x11_internal.h"

namespace ak::x11 {

namespace {
// Small enough that a meter's needle sends little around it, large enough that the
// comparison runs in long strides and a change costs few requests.
constexpr int kTileW = 32;
constexpr int kTileH = 16;
// Below this many changed pixels an image goes in the request itself: sending it costs
// less than the round trip that must follow a shared-memory image before its memory is
// written again.
constexpr uint64_t kSharedFromPixels = 1u << 16;

bool SharedMemoryWanted() {
  const char* off = std::getenv("VELOMARK_X11_NO_MITSHM");
  return !(off && *off && std::strcmp(off, "0") != 0);
}
} // namespace

Presenter::Presenter(Backend& backend) : mBackend(backend), mDisplay(backend.Dpy()) {}

Presenter::~Presenter() {
  ReleaseImage();
  if (mGc)
    XFreeGC(mDisplay, mGc);
}

void Presenter::ReleaseImage() {
  if (mShared) {
    // Over a broken connection no extension request goes out (libXext cannot take one).
    if (!mBackend.ConnectionBroke()) {
      XShmDetach(mDisplay, &mShm);
      mBackend.SyncError();
    }
    shmdt(mShm.shmaddr);
    mShared = false;
  }
  if (mImage) {
    mImage->data = nullptr; // ours: the segment or mPlain
    XDestroyImage(mImage);
    mImage = nullptr;
  }
  mPlain.clear();
}

bool Presenter::AttachShared(int w, int h) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!SharedMemoryWanted() || !XShmQueryVersion(mDisplay, &major, &minor, &pixmaps))
    return false;
  XImage* image = XShmCreateImage(mDisplay, mBackend.VisualOf(), unsigned(mBackend.Depth()),
                                  ZPixmap, nullptr, &mShm, unsigned(w), unsigned(h));
  if (!image)
    return false;
  mShm.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
  if (mShm.shmid < 0) {
    XDestroyImage(image);
    return false;
  }
  void* address = shmat(mShm.shmid, nullptr, 0);
  // Removed now, freed when the server and we have both detached.
  shmctl(mShm.shmid, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) {
    XDestroyImage(image);
    return false;
  }
  mShm.shmaddr = image->data = static_cast<char*>(address);
  mShm.readOnly = False;
  mBackend.SyncError(); // earlier errors are not this one's
  // A server on another machine, or in another container, cannot attach.
  if (!XShmAttach(mDisplay, &mShm) || mBackend.SyncError()) {
    shmdt(address);
    image->data = nullptr;
    XDestroyImage(image);
    return false;
  }
  mImage = image;
  mShared = true;
  return true;
}

void Presenter::Resize(int w, int h) {
  ReleaseImage();
  mW = w;
  mH = h;
  mKnown = false;
  mShown.assign(size_t(w) * size_t(h), 0);
  if (!AttachShared(w, h)) {
    mPlain.assign(size_t(w) * size_t(h), 0);
    mImage =
        XCreateImage(mDisplay, mBackend.VisualOf(), unsigned(mBackend.Depth()), ZPixmap, 0,
                     reinterpret_cast<char*>(mPlain.data()), unsigned(w), unsigned(h), 32, w * 4);
  }
  if (mImage) {
    mImage->byte_order = LSBFirst; // our pixels are host (little-endian) words
    mImage->bitmap_bit_order = LSBFirst;
  }
}

// The rectangles of tiles that differ from what was sent (all of them when the window's
// contents are not known): runs of tiles in a band, a run extended downwards while the
// band below has a run over the same columns.
void Presenter::CollectChanges(const uint32_t* pixels, int rowSpan, const Area& changed) {
  mAreas.clear();
  const int tiles = (mW + kTileW - 1) / kTileW;
  // The tiles the changed area touches; every tile while the window's contents are unknown.
  const int tx0 = mKnown ? std::clamp(changed.x, 0, mW) / kTileW : 0;
  const int tx1 = mKnown ? (std::clamp(changed.x + changed.w, 0, mW) + kTileW - 1) / kTileW : tiles;
  const int ty0 = mKnown ? std::clamp(changed.y, 0, mH) / kTileH * kTileH : 0;
  const int ty1 = mKnown ? std::clamp(changed.y + changed.h, 0, mH) : mH;
  for (int y0 = ty0; y0 < ty1; y0 += kTileH) {
    const int bandH = std::min(kTileH, mH - y0);
    mTileDirty.assign(size_t(tiles), mKnown ? 0 : 1);
    for (int y = y0; mKnown && y < y0 + bandH; ++y) {
      const uint32_t* now = pixels + size_t(y) * size_t(rowSpan);
      const uint32_t* shown = mShown.data() + size_t(y) * size_t(mW);
      for (int t = tx0; t < tx1; ++t) {
        const int x = t * kTileW, n = std::min(kTileW, mW - x);
        if (!mTileDirty[size_t(t)] && std::memcmp(now + x, shown + x, size_t(n) * 4) != 0)
          mTileDirty[size_t(t)] = 1;
      }
    }
    for (int t = 0; t < tiles;) {
      if (!mTileDirty[size_t(t)]) {
        ++t;
        continue;
      }
      const int first = t;
      while (t < tiles && mTileDirty[size_t(t)])
        ++t;
      const int x = first * kTileW, w = std::min(t * kTileW, mW) - x;
      auto above = std::find_if(mAreas.begin(), mAreas.end(), [&](const Area& a) {
        return a.y + a.h == y0 && a.x == x && a.w == w;
      });
      if (above != mAreas.end())
        above->h += bandH;
      else
        mAreas.push_back({x, y0, w, bandH});
    }
  }
}

void Presenter::Send(Window window, const uint32_t* pixels, int rowSpan, const Area& a,
                     bool shared) {
  const PixelFormat& format = mBackend.Format();
  const uint32_t opaque = mBackend.OpaqueBits();
  const int stride = mImage->bytes_per_line / 4;
  auto* out = reinterpret_cast<uint32_t*>(mImage->data);
  for (int y = a.y; y < a.y + a.h; ++y) {
    const uint32_t* src = pixels + size_t(y) * size_t(rowSpan) + size_t(a.x);
    std::memcpy(mShown.data() + size_t(y) * size_t(mW) + size_t(a.x), src, size_t(a.w) * 4);
    uint32_t* dst = out + size_t(y) * size_t(stride) + size_t(a.x);
    if (format.IsArgb8888()) {
      // A, R, G, B bytes in memory are 0x00RRGGBB once the word's bytes are reversed.
      for (int x = 0; x < a.w; ++x)
        dst[x] = (__builtin_bswap32(src[x]) & 0xffffffu) | opaque;
    } else {
      for (int x = 0; x < a.w; ++x)
        dst[x] = format.FromSurface(src[x]) | opaque;
    }
  }
  mBackend.CountPresented(uint64_t(a.w) * uint64_t(a.h));
  if (shared)
    XShmPutImage(mDisplay, window, mGc, mImage, a.x, a.y, a.x, a.y, unsigned(a.w), unsigned(a.h),
                 False);
  else
    XPutImage(mDisplay, window, mGc, mImage, a.x, a.y, a.x, a.y, unsigned(a.w), unsigned(a.h));
}

void Presenter::Present(Window window, const uint32_t* pixels, int w, int h, int rowSpan,
                        Area changed) {
  if (mBackend.ConnectionBroke())
    return;
  if (w != mW || h != mH)
    Resize(w, h);
  if (!mImage)
    return;
  if (!mGc)
    mGc = XCreateGC(mDisplay, window, 0, nullptr);
  CollectChanges(pixels, rowSpan, changed);
  uint64_t total = 0;
  for (const Area& a : mAreas)
    total += uint64_t(a.w) * uint64_t(a.h);
  const bool shared = mShared && total >= kSharedFromPixels;
  for (const Area& a : mAreas)
    Send(window, pixels, rowSpan, a, shared);
  mKnown = true;
  // The server reads a shared image when it gets to the request: wait until it has, before
  // the next image is written into the segment.
  if (shared)
    mBackend.SyncError();
}

} // namespace ak::x11
