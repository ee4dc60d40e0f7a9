// Preloaded into jalv.gtk3: logs every control value and touch a plug-in UI sends to the
// host through suil (the host's own port-write and touch callbacks), one line each, to
// the file named by VELOMARK_SUIL_LOG:
//   write PORT VALUE
//   touch PORT 1|0
// suil's types are declared here, so the tests need no suil headers.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using Controller = void*;
using WriteFunc = void (*)(Controller, uint32_t port, uint32_t size, uint32_t protocol,
                           const void* buffer);
using IndexFunc = uint32_t (*)(Controller, const char*);
using SubscribeFunc = uint32_t (*)(Controller, uint32_t, uint32_t, const void* const*);
using TouchFunc = void (*)(Controller, uint32_t port, bool grabbed);
struct SuilHost;

WriteFunc gWrite = nullptr;
TouchFunc gTouch = nullptr;
std::mutex gLogLock;

void Log(const char* kind, uint32_t port, double value) {
  const char* path = std::getenv("VELOMARK_SUIL_LOG");
  if (!path)
    return;
  std::lock_guard<std::mutex> lock(gLogLock);
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %u %.9g\n", kind, port, value);
    std::fclose(f);
  }
}

void LoggedWrite(Controller c, uint32_t port, uint32_t size, uint32_t protocol,
                 const void* buffer) {
  // Protocol 0 is a plain float for a control port.
  if (protocol == 0 && size == sizeof(float))
    Log("write", port, *static_cast<const float*>(buffer));
  if (gWrite)
    gWrite(c, port, size, protocol, buffer);
}

void LoggedTouch(Controller c, uint32_t port, bool grabbed) {
  Log("touch", port, grabbed ? 1 : 0);
  if (gTouch)
    gTouch(c, port, grabbed);
}

template <typename F> F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) SuilHost* suil_host_new(WriteFunc write, IndexFunc index,
                                                               SubscribeFunc subscribe,
                                                               SubscribeFunc unsubscribe) {
  using HostNew = SuilHost* (*)(WriteFunc, IndexFunc, SubscribeFunc, SubscribeFunc);
  static const HostNew real = Next<HostNew>("suil_host_new");
  gWrite = write;
  return real ? real(write ? LoggedWrite : nullptr, index, subscribe, unsubscribe) : nullptr;
}

__attribute__((visibility("default"))) void suil_host_set_touch_func(SuilHost* host,
                                                                     TouchFunc touch) {
  using SetTouch = void (*)(SuilHost*, TouchFunc);
  static const SetTouch real = Next<SetTouch>("suil_host_set_touch_func");
  gTouch = touch;
  if (real)
    real(host, touch ? LoggedTouch : nullptr);
}

} // extern "C"
