/*
 * Checks how parameter values travel through an IStateChunk, as raw doubles or as XML text behind
 * a length, and how they come back into a plug-in. Reads and restores answer with the byte
 * position that follows the data, or -1 when it does not fit or cannot be parsed. A restore is
 * judged by mValue and by the paramChanges list that TestPlug fills, because a parameter can be
 * reported even though its value was kept.
 */
#include "TestPlug.h"
#include "common/Version.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

IStateChunk ChunkOf(std::initializer_list<double> values) {
  IStateChunk c;
  for (double v : values)
    c.Put(v);
  return c;
}

} // namespace

TEST(StateChunk, PutAndGet) {
  IStateChunk c;
  // Put answers with the new size: 8 bytes for the double, then 12 once the 4-byte integer
  // follows.
  EXPECT_EQ(c.Put(1.5), 8);
  EXPECT_EQ(c.Put(std::int32_t{7}), 12);
  double d = 0;
  std::int32_t i = 0;
  EXPECT_EQ(c.Get(&d, 0), 8);
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(c.Get(&i, 8), 12);
  EXPECT_EQ(i, 7);
  d = 9.0;
  EXPECT_EQ(c.Get(&d, 8), -1) << "only 4 bytes remain";
  EXPECT_EQ(d, 9.0) << "the target is left untouched";
  EXPECT_EQ(c.Get(&d, -3), -1);
  const unsigned char le[8] = {0, 0, 0, 0, 0, 0, 0xf8, 0x3f}; // 1.5, little-endian
  EXPECT_EQ(std::memcmp(c.GetBytes(), le, 8), 0);
}

TEST(State, RawRoundTripAndShortOrLongChunks) {
  TestPlug source;
  DefineSmallSet(source);
  source.Param(0)->mValue = -7.25;
  source.Param(1)->mValue = 2;
  source.Param(2)->mValue = 333.0;
  IStateChunk chunk;
  ASSERT_TRUE(source.SerializeState(&chunk));
  ASSERT_EQ(chunk.Size(), 24);

  const struct {
    const char* what;
    int bytes; // how much of the chunk to keep (-1: add 8 extra bytes)
    int expectPos;
    // Twenty bytes hold two doubles (16) and half of a third. The half is not used, so the third
    // parameter keeps 77 and the result is -1.
    double p0, p1, p2;
  } cases[] = {
      {"whole", 24, 24, -7.25, 2, 333.0},
      {"one value short", 16, -1, -7.25, 2, 77.0},
      {"half a value short", 20, -1, -7.25, 2, 77.0},
      {"empty", 0, -1, 4.0, 1, 77.0},
      {"longer", -1, 24, -7.25, 2, 333.0},
  };
  for (const auto& c : cases) {
    TestPlug target;
    DefineSmallSet(target);
    target.Param(0)->mValue = 4.0;
    target.Param(1)->mValue = 1.0;
    target.Param(2)->mValue = 77.0; // 0.0 clamped would read 1.0: an invented value
    IStateChunk part;
    // The row marked -1 takes all 24 bytes and gets 8 more below. The expected position stays 24,
    // as reading ends after the last parameter and not at the end of the chunk.
    part.PutBytes(chunk.GetBytes(), c.bytes < 0 ? 24 : c.bytes);
    if (c.bytes < 0)
      part.Put(99.0);
    EXPECT_EQ(target.UnserializeState(&part, 0), c.expectPos) << c.what;
    EXPECT_EQ(target.Param(0)->mValue, c.p0) << c.what;
    EXPECT_EQ(target.Param(1)->mValue, c.p1) << c.what;
    EXPECT_EQ(target.Param(2)->mValue, c.p2) << c.what;
    // All three reactions are expected even for the empty chunk, where no value changed.
    EXPECT_EQ(target.paramChanges, (std::vector<int>{0, 1, 2})) << c.what;
  }
}

TEST(State, RestoreClampsButDoesNotRound) {
  TestPlug plug;
  DefineSmallSet(plug);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 99 is limited to 24 and 1.5 lies inside Mode's range. A NaN compares false with both bounds,
  // so limiting alone need not catch it.
  IStateChunk chunk = ChunkOf({99.0, 1.5, nan});
  plug.Param(2)->mValue = 42.0;
  EXPECT_EQ(plug.UnserializeState(&chunk, 0), 24);
  EXPECT_EQ(plug.Param(0)->mValue, 24.0);
  EXPECT_EQ(plug.Param(1)->mValue, 1.5) << "between two steps: unrounded";
  EXPECT_EQ(plug.Param(2)->mValue, 42.0) << "not a number: kept";

  IStateChunk low = ChunkOf({-99.0, -1.0, 0.0});
  plug.UnserializeState(&low, 0);
  EXPECT_EQ(plug.Param(0)->mValue, -24.0);
  EXPECT_EQ(plug.Param(1)->mValue, 0.0);
  EXPECT_EQ(plug.Param(2)->mValue, 1.0);

  // Preset members only: others keep their values but still get OnParamChange.
  plug.paramChanges.clear();
  IStateChunk members = ChunkOf({3.0, 2.0, 777.0});
  // The 777 is passed over but still takes up its 8 bytes, hence 24 and not 16. Attack ms keeps
  // the 1.0 of the previous restore.
  EXPECT_EQ(plug.UnserializeState(&members, 0, true), 24);
  EXPECT_EQ(plug.Param(0)->mValue, 3.0);
  EXPECT_EQ(plug.Param(2)->mValue, 1.0);
  EXPECT_EQ(plug.paramChanges, (std::vector<int>{0, 1, 2}));

  // A position into the chunk.
  IStateChunk offset = ChunkOf({0.0, -1.0, 1.0, 900.0});
  // Starting at byte 8 skips the leading 0.0. The three values read are -1, 1 and 900, and the end
  // is 8 + 24 = 32.
  EXPECT_EQ(plug.UnserializeState(&offset, 8), 32);
  EXPECT_EQ(plug.Param(0)->mValue, -1.0);
  EXPECT_EQ(plug.Param(2)->mValue, 900.0);
}

TEST(State, CompareStateAtFloatPrecision) {
  TestPlug plug;
  DefineSmallSet(plug);
  plug.Param(0)->mValue = 1.0;
  plug.Param(2)->mValue = 250.0;
  const struct {
    double p0;
    bool equal;
  } cases[] = {{1.0, true}, {1.0 + 4e-6, true}, {1.0 + 2e-5, false}, {-1.0, false}};
  // The tolerance near 1.0 lies between 4e-6 and 2e-5. A float step there is about 1.2e-7, so
  // casting both sides to float and testing for equality would fail the second row.
  for (const auto& c : cases) {
    IStateChunk chunk = ChunkOf({c.p0, 0.0, 250.0});
    EXPECT_EQ(plug.CompareState(chunk.GetBytes(), 0), c.equal) << c.p0;
  }
  IStateChunk shifted = ChunkOf({5.0, 1.0, 0.0, 250.0});
  // The start counts values here, not bytes as in UnserializeState: 1 skips the 5.0.
  EXPECT_TRUE(plug.CompareState(shifted.GetBytes(), 1));
}

TEST(State, XmlTextInChunk) {
  TestPlug source;
  DefineSmallSet(source);
  source.Param(0)->mValue = 6.5;
  source.Param(1)->mValue = 2;
  source.Param(2)->mValue = 12.0;
  IStateChunk chunk;
  chunk.Put(1.0); // the document may follow other data
  ASSERT_TRUE(source.SerializeParams2XMLString(&chunk));
  std::int32_t len = 0;
  // The leading double fills bytes 0 to 7, the length sits at 8 and the text starts at 12. The
  // size check below rules out a terminator or padding after the text.
  ASSERT_EQ(chunk.Get(&len, 8), 12);
  ASSERT_EQ(chunk.Size(), 12 + len);
  const std::string text(reinterpret_cast<const char*>(chunk.GetBytes() + 12),
                         static_cast<size_t>(len));
  EXPECT_NE(text.find("<PluginVendor>Kelvarsoft</PluginVendor>"), std::string::npos);
  EXPECT_NE(text.find(std::string("<PluginVersion>") + kVelomarkVersionText + "</PluginVersion>"),
            std::string::npos);
  EXPECT_NE(text.find("name=\"Attack ms\" val=\"12.000000\""), std::string::npos);

  TestPlug target;
  DefineSmallSet(target);
  EXPECT_EQ(target.UnSerializeXMLString2Params(&chunk, 8), chunk.Size());
  EXPECT_EQ(target.Param(0)->mValue, 6.5);
  EXPECT_EQ(target.Param(1)->mValue, 2.0);
  EXPECT_EQ(target.Param(2)->mValue, 12.0);
  EXPECT_EQ(target.paramChanges, (std::vector<int>{0, 1, 2}));

  IStateChunk members;
  ASSERT_TRUE(source.SerializePresetParam2XMLString(&members));
  // No other data precedes this document, so its text starts right after the 4-byte length.
  const std::string memberText(reinterpret_cast<const char*>(members.GetBytes() + 4),
                               static_cast<size_t>(members.Size() - 4));
  EXPECT_EQ(memberText.find("Attack ms"), std::string::npos);

  // A length that runs past the chunk, or text that is not XML, is refused untouched.
  IStateChunk bad;
  bad.Put(std::int32_t{1000});
  bad.PutBytes("<x/>", 4);
  EXPECT_EQ(target.UnSerializeXMLString2Params(&bad, 0), -1);
  IStateChunk garbage;
  // The length is right this time, so the refusal has to come from the parser.
  garbage.Put(std::int32_t{5});
  garbage.PutBytes("<<<<<", 5);
  // The successful restore above left 0, 1, 2 in the list; without the clear, the check for no
  // reactions would fail.
  target.paramChanges.clear();
  EXPECT_EQ(target.UnSerializeXMLString2Params(&garbage, 0), -1);
  EXPECT_TRUE(target.paramChanges.empty());
}
