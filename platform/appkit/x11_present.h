// What a view's window shows, and the sending of only what changed in it. Internal.
//
// Each presented image is compared with the last one sent, in tiles; the tiles that
// differ are converted to the server's pixel layout and sent, as rectangles merged across
// neighbouring tiles: a large change through MIT-SHM where the server shares memory with
// us (a local server), a small one (a meter's tick) and any without it as a plain image. After the
// window lost its contents (an Expose) the next image is sent whole. VELOMARK_X11_NO_MITSHM=1 turns
// shared memory off.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <vector>

#include "platform/appkit/x11_input.h"

namespace ak::x11 {

class Backend;

class Presenter {
public:
  explicit Presenter(Backend& backend);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  struct Area {
    int x, y, w, h;
  };
  // pixels: rows from the top, bytes A, R, G, B; rowSpan >= w. Only pixels inside
  // `changed` may differ from the last image (all of them are looked at after Forget).
  void Present(Window window, const uint32_t* pixels, int w, int h, int rowSpan, Area changed);
  // The window's contents are gone: the next Present sends everything.
  void Forget() { mKnown = false; }

private:
  void Resize(int w, int h);
  bool AttachShared(int w, int h);
  void ReleaseImage();
  void CollectChanges(const uint32_t* pixels, int rowSpan, const Area& changed);
  void Send(Window window, const uint32_t* pixels, int rowSpan, const Area& a, bool shared);

  Backend& mBackend;
  Display* mDisplay;
  GC mGc = nullptr;
  int mW = 0, mH = 0;
  bool mKnown = false;          // mShown is what the window shows
  std::vector<uint32_t> mShown; // the last image sent, mW x mH, surface layout
  XImage* mImage = nullptr;     // mW x mH in the server's layout
  std::vector<uint32_t> mPlain; // the image's pixels without shared memory
  XShmSegmentInfo mShm{};       // valid while mShared
  bool mShared = false;
  std::vector<Area> mAreas;        // this image's changed rectangles
  std::vector<uint8_t> mTileDirty; // one band's tiles
};

} // namespace ak::x11
