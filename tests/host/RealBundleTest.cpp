// The product's own bundle through the same host: it registers as the test bundle does,
// publishes the real plug-in's parameters, renders and keeps its state.
#include "platform/aax/host/AAXHost.h"
#include "plugin/params/Parameters.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr AAX_CTypeID kProductCode = AAX_FourCC("VMRK");

class RealBundleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The plug-in keeps its user folders below the data home; keep them out of the user's.
    mHome =
        std::filesystem::temp_directory_path() / ("velomark-host-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(mHome);
    // Set before the bundle loads, so that plug-in code run from here on sees the temporary data
    // home.
    mDataHome.emplace("XDG_DATA_HOME", mHome.c_str());
    std::string error;
    mBundle = aaxhost::Bundle::Load(REAL_BUNDLE, &error);
    // A fatal failure here keeps the test body from running, so the body may use mBundle without a
    // null check; TearDown still runs.
    ASSERT_TRUE(mBundle) << error;
  }
  void TearDown() override {
    // Instances are locals of the test body and are gone by now; this drops the fixture's hold on
    // the bundle before its data folder is deleted.
    mBundle.reset();
    if (!mHome.empty())
      std::filesystem::remove_all(mHome);
  }

  std::filesystem::path mHome;
  std::optional<testsupport::ScopedEnv> mDataHome;
  std::shared_ptr<aaxhost::Bundle> mBundle;
};

TEST_F(RealBundleTest, RegistersPublishesRendersAndRestores) {
  const aaxhost::PluginDescription& d = mBundle->Description();
  ASSERT_EQ(d.effects.size(), 1u);
  EXPECT_EQ(d.effects[0].effectID, "com.Kelvarsoft.aax.Velomark");
  ASSERT_EQ(d.effects[0].types.size(), 2u);
  EXPECT_EQ(d.effects[0].types[0].nativeID, AAX_FourCC("EFN1"));
  EXPECT_EQ(d.effects[0].types[1].nativeID, AAX_FourCC("EFN2"));

  aaxhost::InstanceOptions options;
  options.typeIndex = 1;
  std::string error;
  auto instance = mBundle->CreateInstance(options, &error);
  ASSERT_TRUE(instance) << error;
  // One ID more than the plug-in's own parameters. IDs are text counted from 1, so "20" is
  // parameter index 19 and "4" is index 3.
  EXPECT_EQ(instance->ParameterIDs().size(), static_cast<size_t>(kNumParams + 1));
  AAX_IParameter* mode = instance->Effect()->GetParameter("20");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->Name(), "Gain Automation Mode");
  EXPECT_EQ(mode->GetNumberOfSteps(), 3u);
  EXPECT_EQ(instance->Effect()->GetParameter("4")->GetNumberOfSteps(), 128u);

  // The outputs start as NaN, so a sample that Render never writes fails the finite check below.
  std::vector<float> l(512), r(512), side(512, 0.0f), outL(512, NAN), outR(512, NAN);
  for (size_t s = 0; s < l.size(); ++s) {
    l[s] = 0.1f * std::sin(0.05f * static_cast<float>(s));
    r[s] = l[s];
  }
  const float* in[] = {l.data(), r.data()};
  float* out[] = {outL.data(), outR.data()};
  // Blocks 0 and 2 run without a side-chain buffer, 1 and 3 with a silent one.
  for (int block = 0; block < 4; ++block)
    instance->Render(in, out, 512, block % 2 ? side.data() : nullptr);
  for (size_t s = 0; s < outL.size(); ++s)
    ASSERT_TRUE(std::isfinite(outL[s]) && std::isfinite(outR[s])) << "sample " << s;

  ASSERT_EQ(instance->SetParameter("4", 0.3), AAX_SUCCESS);
  std::vector<char> chunk;
  ASSERT_EQ(instance->GetChunk(kProductCode, &chunk), AAX_SUCCESS);
  // Only the plug-in's own parameters are in the chunk, one double each; the extra published ID
  // has no place in it.
  EXPECT_EQ(chunk.size(), kNumParams * sizeof(double));
  auto other = mBundle->CreateInstance(options, &error);
  ASSERT_TRUE(other) << error;
  ASSERT_EQ(other->SetChunk(kProductCode, chunk.data(), chunk.size()), AAX_SUCCESS);
  // Starts false, so a comparison that reports success without filling it in fails the test.
  bool equal = false;
  ASSERT_EQ(other->CompareActiveChunk(kProductCode, chunk.data(), chunk.size(), &equal),
            AAX_SUCCESS);
  EXPECT_TRUE(equal);
}

} // namespace
