// Instances created and destroyed in numbers, alive in numbers, and an editor opened before
// the plug-in was ever prepared.
#include "tests/reliability/Harness.h"
#include "tests/reliability/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using rel::Io;
using rel::Layout;
namespace fs = std::filesystem;

// Bytes the bundle's images take once decoded (4 bytes a pixel), from their PNG headers.
long DecodedImageBytes() {
  long bytes = 0;
  const fs::path resources = fs::path(rel::BundlePath()) / "Contents" / "Resources";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(resources, ec)) {
    if (entry.path().extension() != ".png")
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    unsigned char header[24] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    auto be32 = [&](int at) {
      return (long{header[at]} << 24) | (long{header[at + 1]} << 16) | (long{header[at + 2]} << 8) |
             long{header[at + 3]};
    };
    bytes += be32(16) * be32(20) * 4;
  }
  return bytes;
}

// Through every entry; the AAX entry also opens its editor now and then (the LV2 editor is
// an X11 UI, run by the LV2 suite) and answers whether the bundle may unload.
class ReliabilityInstances : public rel::EntryTest {};

TEST_P(ReliabilityInstances, HundredInstancesComeAndGo) {
  const int count = rel::Deep() ? 1000 : 100;
  for (int i = 0; i < count; ++i) {
    auto instance = Make(Layout{i % 2 == 0, i % 3 == 0 ? 44100.0 : 96000.0});
    ASSERT_TRUE(instance);
    Io io(instance->Channels(), 128);
    io.Render(*instance, 128, i % 4 == 0);
    ASSERT_TRUE(rel::BadSamples(io.Out(0), 128).empty()) << "instance " << i;
    if (i % 10 == 0 && instance->Aax()) {
      std::string error;
      ASSERT_TRUE(rel::OpenEditor(*instance->Aax(), &error)) << error;
      rel::Backend().Tick(2);
      rel::CloseEditor(*instance->Aax());
    }
  }
  if (GetParam() == rel::Entry::AAX) {
    EXPECT_TRUE(rel::SharedBundle()->CanUnloadNow());
  }
  rel::Figure("instances", count);
}

RELIABILITY_ENTRIES(ReliabilityInstances);

// A hundred at once, each with its editor drawn and rendering; the editor images are
// decoded once for all of them.
TEST(ReliabilityLifecycle, HundredInstancesAliveShareTheirImages) {
  const long imageBytes = DecodedImageBytes();
  std::vector<std::unique_ptr<rel::Plugin>> instances;
  long firstBytes = 0, laterBytes = 0;
  for (int i = 0; i < 100; ++i) {
    std::string error;
    rel::rt::Begin(nullptr);
    instances.push_back(rel::MakeInstance(Layout{}));
    const bool opened = instances.back() && rel::OpenEditor(*instances.back()->Aax(), &error);
    rel::Backend().Tick(1);
    rel::Backend().Display();
    const rel::rt::Counts counts = rel::rt::End();
    ASSERT_TRUE(opened) << error;
    (i == 0 ? firstBytes : laterBytes) += counts.bytes;
  }
  Io io(2, 256);
  for (auto& instance : instances) {
    io.Render(*instance, 256, false);
    ASSERT_TRUE(rel::BadSamples(io.Out(0), 256).empty());
  }
  for (auto& instance : instances)
    rel::CloseEditor(*instance->Aax());
  rel::Figure("instances_alive", static_cast<double>(instances.size()));
  rel::Figure("decoded_image_bytes", static_cast<double>(imageBytes));
  if (!rel::rt::Available()) {
    std::printf("[figure] allocation sizes are counted in the plain build only\n");
    return;
  }
  const long perLater = laterBytes / 99;
  rel::Figure("bytes_allocated_by_first_instance", static_cast<double>(firstBytes));
  rel::Figure("bytes_allocated_per_later_instance", static_cast<double>(perLater));
  ASSERT_GT(imageBytes, 0) << "no images in the bundle";
  EXPECT_LT(perLater, imageBytes / 4) << "later instances decode the images again";
}

// The editor opened before any render, and with the sample rate and block size never set
// (the host has not even initialized the effect yet); then the instance is set up and runs.
TEST(ReliabilityLifecycle, EditorBeforeAnythingWasSet) {
  aaxhost::InstanceOptions options;
  options.typeIndex = 1;
  options.initialize = false;
  auto plugin = rel::MakeInstance(options);
  ASSERT_TRUE(plugin);
  aaxhost::Instance* instance = plugin->Aax();
  std::string error;
  ASSERT_TRUE(rel::OpenEditor(*instance, &error)) << error;
  rel::Backend().Tick(5);
  rel::CloseEditor(*instance);
  ASSERT_EQ(instance->Initialize(), AAX_SUCCESS);

  ASSERT_TRUE(rel::OpenEditor(*instance, &error)) << error;
  rel::Backend().Tick(5); // before the first render
  Io io(2, 512);
  io.In(0) = rel::Noise(512, 0.5f, 1);
  io.In(1) = rel::Noise(512, 0.5f, 2);
  for (int b = 0; b < 20; ++b) {
    io.Render(*plugin, 512, false);
    rel::Backend().Tick(1);
    instance->Idle();
    ASSERT_TRUE(rel::BadSamples(io.Out(0), 512).empty());
  }
  rel::CloseEditor(*instance);
}

} // namespace
