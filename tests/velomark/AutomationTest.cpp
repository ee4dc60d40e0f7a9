// Reading a gain automation CSV: what files from other tools look like, and what is refused.
#include "tools/velomark/plugin.h"
#include "tools/velomark/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(ReadAutomation, TakesTheFilesOfOtherToolsAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<double, double>> points; // expected, when error is empty
    std::string error;
  };
  const std::vector<Case> cases = {
      {"header and CRLF", "seconds,gain_db\r\n0,-3\r\n1.5,2\r\n", {{0, -3}, {1.5, 2}}, ""},
      {"no header, no final line end", "0,-3\n1.5,2", {{0, -3}, {1.5, 2}}, ""},
      {"byte order mark, no header",
       "\xEF\xBB\xBF"
       "0,-20\n2,0\n",
       {{0, -20}, {2, 0}},
       ""},
      {"byte order mark and header", "\xEF\xBB\xBFseconds,gain_db\n0,-20\n", {{0, -20}}, ""},
      {"spaces and blank lines", " 0 , -3 \n\n1,\t2\n", {{0, -3}, {1, 2}}, ""},
      {"equal times", "0,1\n1,2\n1,5\n", {{0, 1}, {1, 2}, {1, 5}}, ""},
      {"header only", "seconds,gain_db\n", {}, "holds no values"},
      {"unsorted", "0,1\n2,2\n1,3\n", {}, "line 3: time goes backwards"},
      {"out of double range", "0,1\n1,1e999\n", {}, "line 2"},
      {"second header", "a,b\nc,d\n", {}, "line 2"},
      {"a line without end", "0,1\n" + std::string(5000, '0'), {}, "line 2 is longer than"},
  };
  const std::filesystem::path path = std::filesystem::path(testing::TempDir()) /
                                     ("velomark-automation-" + std::to_string(getpid()) + ".csv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary) << c.text;
    try {
      const std::vector<velomark::GainPoint> points = velomark::ReadAutomation(path);
      EXPECT_TRUE(c.error.empty()) << "accepted";
      ASSERT_EQ(points.size(), c.points.size());
      for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].seconds, c.points[i].first) << "point " << i;
        EXPECT_EQ(points[i].gainDb, c.points[i].second) << "point " << i;
      }
    } catch (const velomark::CliError& e) {
      EXPECT_FALSE(c.error.empty()) << e.message;
      EXPECT_NE(e.message.find(c.error), std::string::npos) << e.message;
    }
  }
  std::filesystem::remove(path);

  // A stream with no line end (no file size to go by) is refused, not read into memory.
  try {
    velomark::ReadAutomation("/dev/zero");
    ADD_FAILURE() << "/dev/zero accepted";
  } catch (const velomark::CliError& e) {
    EXPECT_NE(e.message.find("line 1 is longer than 4096 bytes"), std::string::npos) << e.message;
  }
}

// File names go into the JSON report as they are on disk, in any encoding.
TEST(JsonString, EscapesAndKeepsTheTextValidUtf8) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"plain.wav", "\"plain.wav\""},
      {"a\"b\\c\n", "\"a\\\"b\\\\c\\u000a\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\""},
      {"caf\xE9.wav", "\"caf\\ufffd.wav\""},                    // Latin-1
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                       // overlong '/'
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},            // a surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // past U+10FFFF
      {"end\xE2\x82", "\"end\\ufffd\\ufffd\""},                 // cut short
  };
  for (const auto& c : cases)
    EXPECT_EQ(velomark::JsonString(c.text), c.json) << c.text;
}

// A gain that rounds to zero is written as 0, not as "-0.0000".
TEST(FormatAutomation, WritesRoundedZeroWithoutASign) {
  EXPECT_EQ(velomark::FormatAutomation({{0.0, -0.00004}, {0.5, -0.00005}, {1.0, -1.5}}),
            "seconds,gain_db\n0.000000,0.0000\n0.500000,-0.0001\n1.000000,-1.5000\n");
}

} // namespace
