/*
 * Checks how a host's reported name becomes a numeric code, and how that code becomes the display
 * name kept by the plug-in. The static lookups are tested on their own first, then through
 * SetHost, which stores code, version and display name together. The API name is derived
 * separately, from mAPI.
 */
#include "TestPlug.h"

#include <gtest/gtest.h>

#include <string>

TEST(Host, NamesToCodesInTableOrder) {
  // The name is searched for known fragments and the first matching row decides. "LiveProfessor 2"
  // also contains "Live", so its row has to come before the one for code 9. Code 6 is recognised
  // but has no display name, hence "Unknown".
  const struct {
    const char* name;
    int code;
    const char* display;
  } cases[] = {
      {"ProTools", 2, "ProTools"},
      {"PRO TOOLS", 0, "Unknown"},
      {"Ableton Live 11", 9, "Live"},
      {"LiveProfessor 2", 45, "LiveProfessor"},
      {"GoldWave", 17, "Audition"},
      {"Nuendo with Cubase inside", 3, "Cubase"},
      {"", 0, "Unknown"},
      {"Sony Vegas Pro", 6, "Unknown"},
      {"Blue Cat's VST Host", 39, "Blue Cat's VST Host"},
      {"iZotope RX 10 Audio Editor", 37, "iZotope RX Audio Editor"},
      {"Fruity Loops", 7, "FLStudio"},
      {"Wavosaur", 44, "Wavosaur"},
  };
  for (const auto& c : cases) {
    const int code = IPlugBase::HostCodeFromName(c.name);
    EXPECT_EQ(code, c.code) << c.name;
    char out[IPlugBase::kMaxHostNameLen];
    IPlugBase::HostNameFromCode(code, out);
    EXPECT_STREQ(out, c.display) << c.name;
  }
  EXPECT_EQ(IPlugBase::HostCodeFromName(nullptr), 0);

  // Any length works: the match is found far beyond a fixed-size buffer.
  const std::string longName = std::string(5000, 'x') + "REAPER" + std::string(100, 'y');
  EXPECT_EQ(IPlugBase::HostCodeFromName(longName.c_str()), 1);
}

TEST(Host, DisplayNamesForCodesWithoutRows) {
  for (int code : {0, 6, 10, 11, 19, 46, -1, 1000})
    EXPECT_STREQ(IPlugBase::HostDisplayName(code), "Unknown") << code;
  EXPECT_STREQ(IPlugBase::HostDisplayName(23), "DigitalPerformer");
  EXPECT_STREQ(IPlugBase::HostDisplayName(33), "Bitwig");
}

TEST(Host, SetHostApiAndArchitecture) {
  TestPlug plug;
  plug.SetHost("ProTools", 0x10209);
  EXPECT_EQ(plug.HostCode(), 2);
  // The version is stored unchanged: 0x10209 is 65536 + 2 * 256 + 9 = 66057.
  EXPECT_EQ(plug.HostVersion(), 66057);
  EXPECT_STREQ(plug.HostNameString().Get(), "ProTools");
  EXPECT_STREQ(plug.ApiName(), "AAX");
  EXPECT_STREQ(IPlugBase::ArchName(), "x64");
  plug.SetHost("Some Recorder", 1);
  EXPECT_EQ(plug.HostCode(), 0);
  // The string holds the display name of the code, so an unrecognised host's own name is not kept
  // here.
  EXPECT_STREQ(plug.HostNameString().Get(), "Unknown");

  const struct {
    int api;
    const char* name;
  } apis[] = {{0, "VST2"}, {1, "VST3"}, {2, "AU"}, {3, "RTAS"}, {5, "App"}, {6, ""}, {-1, ""}};
  for (const auto& a : apis) {
    plug.mAPI = a.api;
    EXPECT_STREQ(plug.ApiName(), a.name) << a.api;
  }
}
