// Hostile preset files, through the file every new instance reads: the user default in
// <XDG_DATA_HOME>/Velomark/AAX/default.tps.
#include "tests/reliability/Harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Rebuilt from the environment on each call, for writing and for removal alike. XDG_DATA_HOME must
// be set: getenv returns null otherwise, and a path cannot be built from null.
fs::path DefaultFile() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "Velomark" / "AAX" / "default.tps";
}

// Both arguments go in unescaped, so a case can place raw markup or broken bytes inside an
// otherwise valid file. The XML declaration and its newline take exactly 22 characters; the cases
// below that use substr(22) depend on that.
std::string Document(const std::string& params, const std::string& presetName = "Mine") {
  return "<?xml version=\"1.0\"?>\n<PresetXMLTree version=\"1\">\n"
         "<PluginVendor>Kelvarsoft</PluginVendor>\n<PluginName>Velomark</PluginName>\n"
         "<PluginVersion>1.2.9</PluginVersion>\n<Preset name=\"" +
         presetName + "\">\n<Parameter>\n" + params + "</Parameter>\n</Preset>\n</PresetXMLTree>\n";
}

// Nothing is escaped: an entity written in the name or value reaches the file as an entity.
std::string Param(const std::string& name, const std::string& value) {
  return "<Param name=\"" + name + "\" val=\"" + value + "\"/>\n";
}

// Creates an instance with `content` as the user default; returns its values.
std::vector<double> LoadAsDefault(const std::string& content) {
  fs::create_directories(DefaultFile().parent_path());
  {
    // The inner scope closes the stream, so the whole content is on disk before the instance is
    // made.
    std::ofstream out(DefaultFile(), std::ios::binary | std::ios::trunc);
    // Written by length, so embedded NUL bytes reach the file too.
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  auto instance = rel::MakeInstance(rel::Layout{});
  std::vector<double> values;
  // If no instance could be made, the returned vector stays empty.
  if (instance)
    values = rel::Values(*instance);
  // Removed so that instances made later in the same process do not start from this content.
  fs::remove(DefaultFile());
  return values;
}

std::string AllParams(const std::string& value) {
  std::string params;
  // Every parameter name, so that hostile values reach all of them.
  for (const ParamRow& row : kParamTable)
    params += Param(row.name, value);
  return params;
}

TEST(ReliabilityPresetFiles, AValidDefaultIsRead) {
  // Without this the hostile cases below would prove nothing.
  const auto values = LoadAsDefault(Document(Param("Attack ms", "123.000000")));
  // Must stop the test on a mismatch, because the next line indexes the vector.
  ASSERT_EQ(values.size(), static_cast<size_t>(rel::kNumParams));
  EXPECT_EQ(values[rel::Attack], 123.0);
}

TEST(ReliabilityPresetFiles, HostileFilesLeaveEveryParameterInRange) {
  const std::string valid = Document(AllParams("1.500000"));
  std::vector<std::pair<std::string, std::string>> cases;

  // Starts at 0, so the empty file is among the cases.
  for (size_t n = 0; n < valid.size(); n += 5)
    cases.emplace_back("truncated to " + std::to_string(n) + " bytes", valid.substr(0, n));
  for (const char* value : {"nan", "NaN", "inf", "-inf", "1e999", "-1e999", "1e-320", "0x1p4",
                            "  12", "", "1,5", "--1", "12abc", "+"})
    cases.emplace_back(std::string("every value \"") + value + "\"", Document(AllParams(value)));

  {
    std::string huge = Document(AllParams("3.000000"));
    huge += std::string(2 << 20, ' ');
    cases.emplace_back("2 MiB with trailing blanks", huge);
    std::string many;
    // Names repeat every kNumParams entries, with values from -5000 up to about 15548.
    for (int i = 0; i < 15000; ++i)
      many += Param(ParamName(i % rel::kNumParams), std::to_string(i * 1.37 - 5000));
    cases.emplace_back("15000 parameters", Document(many));
    cases.emplace_back("a 500 KiB preset name", Document(AllParams("2"), std::string(500000, 'x')));
  }
  {
    std::string open, close;
    for (int i = 0; i < 100000; ++i) {
      open += "<a>";
      close += "</a>";
    }
    // A parser that recurses per element would go 100000 calls deep here.
    cases.emplace_back("100000 nested elements in Parameter", Document(open + close));
    cases.emplace_back("100000 nested elements at the top", open + close);
    cases.emplace_back("100000 unclosed elements", open);
  }
  {
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    // Each entity is ten references to the one before: lol1 expands to 10 copies of "lol", lol2 to
    // 100, and lol9 to 10^9, about 3 GB if fully expanded.
    for (int i = 1; i < 10; ++i) {
      laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
      for (int k = 0; k < 10; ++k)
        laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
      laughs += "\">";
    }
    laughs += "]>\n";
    // substr(22) drops the second XML declaration, since laughs already begins with one.
    cases.emplace_back("nested entity declarations",
                       laughs + Document(Param("Attack ms", "&lol9;")).substr(22));
    std::string entities;
    for (int i = 0; i < 20000; ++i)
      entities += "&amp;&#x10FFFF;&#0;&#xD800;&lt;&unknown;";
    cases.emplace_back(
        "character and unknown entities",
        Document(Param("Attack ms" + entities, entities) + Param(entities, "&#49;&#50;")));
  }
  {
    // The fixed seed gives the same bytes on every run, so a failing number can be reproduced.
    std::mt19937 rng(9);
    for (int r = 0; r < 20; ++r) {
      std::string bytes(static_cast<size_t>(rng() % 5000), '\0');
      for (char& c : bytes)
        c = static_cast<char>(rng());
      cases.emplace_back("random bytes #" + std::to_string(r), bytes);
    }
    std::string nul = valid;
    nul[nul.size() / 2] = '\0';
    cases.emplace_back("a NUL byte in the middle", nul);
  }
  {
    std::string utf16 = "\xFF\xFE";
    // Little-endian, as the mark says: each ASCII byte is followed by a zero high byte.
    for (char c : valid) {
      utf16 += c;
      utf16 += '\0';
    }
    cases.emplace_back("UTF-16 with a byte-order mark", utf16);
    cases.emplace_back("Latin-1 names",
                       Document(Param("Attack \xB5s", "5") + Param("Release ms", "7\xE9")));
    // The declaration is contradicted by the content, which stays one byte per character.
    cases.emplace_back("an encoding declared as UTF-16",
                       "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + valid.substr(22));
    // C0 AF is a two-byte form of "/", which UTF-8 allows only as the single byte 2F.
    cases.emplace_back("overlong UTF-8", Document(Param("Attack\xC0\xAFms", "5")));
  }

  for (const auto& [what, content] : cases) {
    const std::vector<double> values = LoadAsDefault(content);
    const std::string bad = rel::OutOfRange(values);
    EXPECT_TRUE(bad.empty()) << what << ":" << bad;
    // Stops at the first failing file, so the log names just that one.
    if (HasFailure())
      break;
  }
  rel::Figure("files", static_cast<double>(cases.size()));
}

} // namespace
