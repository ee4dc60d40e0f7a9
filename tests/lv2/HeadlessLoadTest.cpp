// A host without windows (lv2apply, PipeWire, a render farm) loads the plug-in and runs
// it without the X11 window system being loaded into its process: Xlib and xkbcommon come
// in only with the X11 backend, which the UI loads when it opens a window.
#include "tests/lv2/LV2Host.h"

#include <gtest/gtest.h>
#include <link.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &names);
  return names;
}

bool AnyContains(const std::vector<std::string>& names, const std::string& part) {
  for (const std::string& name : names)
    if (name.find(part) != std::string::npos)
      return true;
  return false;
}

TEST(Lv2HeadlessLoad, RunningBothTypesLoadsNeitherXlibNorXkbcommon) {
  // Both alive while the process is looked at: the host unloads the library with the last.
  lv2test::Instance mono(false, 48000), stereo(true, 48000);
  for (lv2test::Instance* plug : {&mono, &stereo}) {
    ASSERT_TRUE(plug->Ok());
    std::vector<std::vector<float>> in(static_cast<size_t>(plug->Channels()),
                                       std::vector<float>(4800, 0.25f));
    plug->Process(in, {}, {256});
  }
  const std::vector<std::string> loaded = LoadedObjects();
  // The plug-in and the window system's core (its editor lives from construction on).
  ASSERT_TRUE(AnyContains(loaded, "/velomark_lv2.so"));
  ASSERT_TRUE(AnyContains(loaded, "/libvelomark_appkit.so"));
  for (const char* part : {"libX11", "libxkbcommon", "libxcb", "libvelomark_appkit_x11"})
    EXPECT_FALSE(AnyContains(loaded, part)) << part << " was loaded";
}

} // namespace
