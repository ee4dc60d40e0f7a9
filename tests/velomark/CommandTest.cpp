// The velomark command end to end: small generated files through the product's bundle.
#include "tools/velomark/cli.h"

#include "tools/offline/limiter.h"
#include "tools/offline/loudness.h"
#include "tools/velomark/audio.h"
#include "tools/velomark/automation.h"
#include "tools/velomark/outputfile.h"
#include "tools/velomark/plugin.h"

#include "tests/support/ScopedEnv.h"
#include "tests/velomark/CliFixture.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Channels = std::vector<std::vector<float>>;

constexpr double kRate = 44100.0;

using clitest::Result;

// The command's scratch folder, private support folder and bundle (CliFixture.h), with the
// audio as channels.
class Command : public clitest::CliTest {
protected:
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
    EXPECT_FALSE(ec) << mDir << ": " << ec.message();
  }

  std::string Write(const std::string& name, const Channels& channels, double rate = kRate,
                    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels.size());
    info.format = format;
    const std::string path = Path(name);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr);
    std::vector<float> interleaved;
    for (size_t i = 0; i < channels[0].size(); ++i) {
      for (const auto& c : channels) {
        interleaved.push_back(c[i]);
      }
    }
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(channels[0].size()));
    sf_close(file);
    return path;
  }

  static Channels Read(const std::string& path, int* format = nullptr) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (!file) {
      return {};
    }
    if (format) {
      *format = info.format;
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Channels channels(static_cast<size_t>(info.channels),
                      std::vector<float>(static_cast<size_t>(info.frames)));
    for (size_t i = 0; i < static_cast<size_t>(info.frames); ++i) {
      for (size_t c = 0; c < channels.size(); ++c) {
        channels[c][i] = interleaved[i * channels.size() + c];
      }
    }
    return channels;
  }

  static bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
  }

  // Noise-like test signal (deterministic), so every sample differs from its neighbours and
  // an offset of one sample shows.
  static std::vector<float> Signal(size_t frames, double amplitude, unsigned seed = 1) {
    std::vector<float> s(frames);
    unsigned state = seed;
    for (auto& v : s) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<float>(amplitude * ((state >> 8) / double(1 << 24) * 2.0 - 1.0));
    }
    return s;
  }

  // Bursts at very different levels with pauses: something for the rider to do.
  static std::vector<float> Bursts(size_t frames) {
    std::vector<float> s(frames, 0.0f);
    const double levels[] = {0.5, 0.02, 0.25, 0.0, 0.08};
    for (size_t i = 0; i < frames; ++i) {
      const double level = levels[(i * 5) / frames];
      s[i] =
          static_cast<float>(level * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    }
    return s;
  }

  // Bursts over a steady noise floor at -60 dBFS, as a recording has one.
  static std::vector<float> BurstsOver(size_t frames) {
    std::vector<float> s = Bursts(frames);
    const std::vector<float> noise = Signal(frames, 0.0017, 5);
    for (size_t i = 0; i < frames; ++i) {
      s[i] += noise[i];
    }
    return s;
  }

  // The delay of out against in (0 to 1000 samples) with the highest correlation.
  static int BestLag(const std::vector<float>& out, const std::vector<float>& in) {
    int best = -1;
    double bestScore = -1e300;
    for (int lag = 0; lag <= 1000; ++lag) {
      double score = 0;
      for (size_t i = 5000; i < 15000; ++i) {
        score += double(out[i + static_cast<size_t>(lag)]) * in[i];
      }
      if (score > bestScore) {
        bestScore = score;
        best = lag;
      }
    }
    return best;
  }

  static double LevelDb(const std::vector<float>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
      sum += double(s[i]) * s[i];
    }
    return 10 * std::log10(sum / double(to - from) + 1e-30);
  }
};

// A report value from the JSON, as a number.
double JsonValue(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key << " missing from\n" << json;
  return at == std::string::npos ? NAN : std::atof(json.c_str() + at + key.size() + 4);
}

// ---- length and alignment ------------------------------------------------------------------

TEST_F(Command, OutputHasTheInputsLengthAndLinesUpWithAndWithoutLatencyCompensation) {
  const size_t frames = 20000; // not a multiple of the block size
  const std::vector<float> in = Signal(frames, 0.3);
  const std::string inPath = Write("in.wav", {in});
  // Power off: the plug-in passes the input through its look-ahead delay with a gain that
  // only drifts slowly, so the lag of best correlation is the alignment.
  const std::vector<std::string> common = {
      "--set", "Power Off/On=Off", "--set", "PreDelay Off/On=On", "--block", "300", "-q"};
  std::vector<std::string> args = {"render", inPath, Path("aligned.wav")};
  args.insert(args.end(), common.begin(), common.end());
  Result r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  const Channels aligned = Read(Path("aligned.wav"));
  ASSERT_EQ(aligned.size(), 1u);
  ASSERT_EQ(aligned[0].size(), frames);
  EXPECT_EQ(BestLag(aligned[0], in), 0);

  args = {"render", inPath,        Path("latent.wav"), "--no-latency-compensation",
          "--json", Path("r.json")};
  args.insert(args.end(), common.begin(), common.end());
  r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  std::ifstream json(Path("r.json"));
  const std::string report((std::istreambuf_iterator<char>(json)), {});
  ASSERT_NE(report.find("\"latency_samples\": 441"), std::string::npos) << report;
  EXPECT_NE(report.find("\"latency_compensated\": false"), std::string::npos);
  const Channels latent = Read(Path("latent.wav"));
  ASSERT_EQ(latent[0].size(), frames);
  for (size_t i = 0; i < 441; ++i) {
    ASSERT_EQ(latent[0][i], 0.0f) << "sample " << i;
  }
  EXPECT_EQ(BestLag(latent[0], in), 441);
}

TEST_F(Command, FormatFollowsTheInputUnlessAskedAndTheReportNamesLoudnessAndLatency) {
  const std::string inPath =
      Write("in16.wav", {Bursts(44100)}, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Result r = Run({"render", inPath, Path("same.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  int format = 0;
  Read(Path("same.wav"), &format);
  EXPECT_EQ(format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
  for (const char* word :
       {"LUFS", "LRA", "applied gain", "riding", "idle", "latency", "real time"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word << " missing from\n" << r.out;
  }
  r = Run({"render", inPath, Path("f.wav"), "--format", "pcm24", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  Read(Path("f.wav"), &format);
  EXPECT_EQ(format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
}

// A fixed-point OUT that the gain drives past full scale is clipped: counted, said, and the
// report measures the file as written. A float OUT keeps every sample and says nothing.
TEST_F(Command, ClippingOfAFixedPointOutputIsCountedAndMeasuredAsWritten) {
  const std::string in = Write("in.wav", {Bursts(44100)});
  for (const char* format : {"pcm16", "pcm24", "float"}) {
    SCOPED_TRACE(format);
    const std::string out = Path(std::string(format) + ".wav");
    const std::string json = Path("report.json");
    const Result r = Run({"render", in, out, "--format", format, "--set", "Power Off/On=Off",
                          "--set", "Output Gain dB=12", "--json", json});
    ASSERT_EQ(r.code, 0) << r.err;
    const velomark::Audio written = velomark::ReadAudio(out, "out");
    const bool fixed = std::string(format) != "float";
    size_t atFullScale = 0, past = 0;
    for (const float x : written.channels[0]) {
      atFullScale += std::fabs(x) >= 32767.0f / 32768.0f ? 1 : 0;
      past += std::fabs(x) > 1.0f ? 1 : 0;
    }
    EXPECT_GT(fixed ? atFullScale : past, 1000u);
    const std::string report = Contents(json);
    EXPECT_EQ(JsonValue(report, "clipped_output_samples"), fixed ? atFullScale : 0) << report;
    EXPECT_EQ(r.err.find("clipped; --format float") != std::string::npos, fixed) << r.err;
    const size_t at = report.find("\"loudness_out\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(JsonValue(report.substr(at), "integrated_lufs"),
                velomark::MeasureLoudness(written).integrated, 0.01);
  }
}

// A recording's broadcast extension (its time reference) and string metadata reach OUT,
// converted or ridden in place; at another rate the time reference counts OUT's samples.
TEST_F(Command, OutputKeepsTheRecordingsMetadata) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  const std::string in = Path("take.wav");
  SNDFILE* file = sf_open(in.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  SF_BROADCAST_INFO bext{};
  std::snprintf(bext.description, sizeof bext.description, "interview, take 3");
  std::snprintf(bext.originator, sizeof bext.originator, "field recorder");
  bext.time_reference_low = 3000000000u; // past 2^31: the whole 32 bits count
  bext.time_reference_high = 1;
  ASSERT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
  sf_set_string(file, SF_STR_TITLE, "Interview");
  sf_set_string(file, SF_STR_ARTIST, "A. Guest");
  const std::vector<float> samples = Bursts(48000);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  const uint64_t reference = (uint64_t{1} << 32) + 3000000000u;

  struct Case {
    std::vector<std::string> args;
    std::string out;
    uint64_t reference;
  };
  const Case cases[] = {
      {{"render", in, Path("out.wav"), "-q"}, Path("out.wav"), reference},
      {{"render", in, Path("float.wav"), "--format", "float", "--loudness", "-20", "-q"},
       Path("float.wav"),
       reference},
      {{"render", in, Path("44k.wav"), "--rate", "44100", "-q"},
       Path("44k.wav"),
       reference * 44100 / 48000},
      {{"render", in, in, "--in-place", "-q"}, in, reference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    const Result r = Run(c.args);
    ASSERT_EQ(r.code, 0) << r.err;
    SF_INFO outInfo{};
    SNDFILE* out = sf_open(c.out.c_str(), SFM_READ, &outInfo);
    ASSERT_NE(out, nullptr);
    SF_BROADCAST_INFO kept{};
    EXPECT_EQ(sf_command(out, SFC_GET_BROADCAST_INFO, &kept, sizeof kept), SF_TRUE);
    EXPECT_STREQ(kept.description, "interview, take 3");
    EXPECT_STREQ(kept.originator, "field recorder");
    EXPECT_EQ((uint64_t{kept.time_reference_high} << 32) + kept.time_reference_low, c.reference);
    const char* title = sf_get_string(out, SF_STR_TITLE);
    const char* artist = sf_get_string(out, SF_STR_ARTIST);
    EXPECT_STREQ(title ? title : "", "Interview");
    EXPECT_STREQ(artist ? artist : "", "A. Guest");
    sf_close(out);
  }
}

// ---- channels and side chain ---------------------------------------------------------------

TEST_F(Command, StereoWithSideChainDrivesTheRide) {
  const size_t frames = 44100;
  const std::vector<float> main = Signal(frames, 0.05, 3);
  const std::string inPath = Write("stereo.wav", {main, Signal(frames, 0.05, 4)});
  // A two-channel side chain, half as long as the input (padded with silence).
  const std::string scPath =
      Write("sc.wav", {Signal(frames / 2, 0.5, 5), Signal(frames / 2, 0.5, 6)});
  const std::vector<std::string> common = {"--set", "Side Chain Mode=Fix", "-q"};
  std::vector<std::string> args = {"render", inPath, Path("with.wav"), "--sidechain", scPath};
  args.insert(args.end(), common.begin(), common.end());
  Result r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  args = {"render", inPath, Path("without.wav")};
  args.insert(args.end(), common.begin(), common.end());
  r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  const Channels with = Read(Path("with.wav"));
  const Channels without = Read(Path("without.wav"));
  ASSERT_EQ(with.size(), 2u);
  ASSERT_EQ(with[0].size(), frames);
  // The loud side chain pulls the gain down while it lasts.
  EXPECT_LT(LevelDb(with[0], frames / 4, frames / 2),
            LevelDb(without[0], frames / 4, frames / 2) - 3);
}

TEST_F(Command, MonoSideChainIsAccepted) {
  const std::string inPath = Write("mono.wav", {Signal(10000, 0.1)});
  const std::string scPath = Write("sc.wav", {Signal(30000, 0.1, 9)}); // longer: cut
  const Result r = Run({"render", inPath, Path("o.wav"), "--sidechain", scPath, "--set",
                        "Side Chain Mode=Follow", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Read(Path("o.wav"))[0].size(), 10000u);
}

// Without a side chain the side-chain modes detect on the main signal: the ride is that of
// "Off", and the warning says so.
TEST_F(Command, SideChainModesWithoutASideChainDetectTheMainSignal) {
  const std::string inPath = Write("in.wav", {Bursts(44100)});
  Channels audio[2];
  const char* modes[] = {"Off", "Fix"};
  for (int i = 0; i < 2; ++i) {
    const std::string out = Path(std::string(modes[i]) + ".wav");
    const Result r =
        Run({"render", inPath, out, "--set", std::string("Side Chain Mode=") + modes[i]});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("silent"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("detection runs on the main signal") != std::string::npos, i == 1)
        << r.err;
    audio[i] = Read(out);
  }
  EXPECT_EQ(audio[0], audio[1]);
}

// The whole file rendered in one go through the plug-in, latency dropped: what the streamed
// render must reproduce sample for sample.
Channels DirectRender(const Channels& in, const std::vector<float>& sideChain,
                      const std::vector<std::string>& sets, size_t block, bool compensate) {
  velomark::Plugin plugin(VELOMARK_TEST_BUNDLE, static_cast<int>(in.size()), kRate);
  for (const std::string& set : sets) {
    plugin.Set(set);
  }
  plugin.CloseEditor();
  const size_t frames = in[0].size();
  std::vector<float> sc = sideChain;
  sc.resize(sideChain.empty() ? 0 : 1, 0.0f);
  plugin.Host().Render(nullptr, nullptr, 0, sc.empty() ? nullptr : sc.data());
  int32_t latency = 0;
  plugin.Host().GetController().GetSignalLatency(&latency);
  const size_t skip = compensate ? static_cast<size_t>(std::max(latency, 0)) : 0;
  // Silence past its end, up to the end of the last block.
  sc = sideChain;
  sc.resize(sideChain.empty() ? 0 : frames + skip + block, 0.0f);
  Channels padded = in, out(in.size(), std::vector<float>(frames + skip + block));
  for (auto& c : padded) {
    c.resize(frames + skip + block, 0.0f);
  }
  std::vector<const float*> inPtrs(in.size());
  std::vector<float*> outPtrs(in.size());
  for (size_t pos = 0; pos < frames + skip; pos += block) {
    const size_t n = std::min(block, frames + skip - pos);
    for (size_t c = 0; c < in.size(); ++c) {
      inPtrs[c] = padded[c].data() + pos;
      outPtrs[c] = out[c].data() + pos;
    }
    plugin.Host().Render(inPtrs.data(), outPtrs.data(), static_cast<int32_t>(n),
                         sc.empty() ? nullptr : sc.data() + pos);
  }
  for (auto& c : out) {
    c.erase(c.begin(), c.begin() + static_cast<long>(skip));
    c.resize(frames);
  }
  return out;
}

TEST_F(Command, StreamedRenderEqualsTheWholeFileRenderAndItsMeasurements) {
  struct Case {
    const char* name;
    size_t channels;
    bool sideChain;
    size_t block;
    bool compensate;
    std::vector<std::string> sets;
  };
  const Case cases[] = {
      {"stereo, side chain, latency compensated",
       2,
       true,
       300,
       true,
       {"PreDelay Off/On=On", "Side Chain Mode=Follow"}},
      {"mono, latency left in, block larger than a piece",
       1,
       false,
       5000,
       false,
       {"PreDelay Off/On=On"}},
      {"stereo, no latency", 2, false, 512, true, {}},
  };
  const size_t frames = 3 * 44100 + 77; // no whole number of blocks, pieces or windows
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channels in;
    for (size_t ch = 0; ch < c.channels; ++ch) {
      std::vector<float> s = Bursts(frames);
      const std::vector<float> noise = Signal(frames, 0.01, 11 + static_cast<unsigned>(ch));
      for (size_t i = 0; i < frames; ++i) {
        s[i] += noise[i];
      }
      in.push_back(s);
    }
    const std::string inPath = Write("in.wav", in);
    const std::vector<float> sideChain =
        c.sideChain ? Signal(frames / 2, 0.4, 21) : std::vector<float>{};
    std::vector<std::string> args = {
        "render",       inPath, Path("out.wav"), "--block", std::to_string(c.block), "--json",
        Path("r.json"), "-q"};
    if (c.sideChain) {
      args.push_back("--sidechain");
      args.push_back(Write("sc.wav", {sideChain}));
    }
    if (!c.compensate) {
      args.push_back("--no-latency-compensation");
    }
    for (const std::string& set : c.sets) {
      args.push_back("--set");
      args.push_back(set);
    }
    const Channels expected = DirectRender(in, sideChain, c.sets, c.block, c.compensate);
    // Measured, the render reads and writes on threads of its own; quiet, on one.
    for (const bool measured : {false, true}) {
      SCOPED_TRACE(measured ? "reader and writer threads" : "one thread");
      std::vector<std::string> used = args;
      if (!measured) {
        used.erase(used.begin() + 5, used.begin() + 7); // --json r.json
      }
      const Result r = Run(used);
      ASSERT_EQ(r.code, 0) << r.err;
      const Channels out = Read(Path("out.wav"));
      ASSERT_EQ(out.size(), c.channels);
      for (size_t ch = 0; ch < c.channels; ++ch) {
        ASSERT_EQ(out[ch].size(), frames);
        for (size_t i = 0; i < frames; ++i) {
          ASSERT_EQ(out[ch][i], expected[ch][i]) << "channel " << ch << " sample " << i;
        }
      }
    }

    std::ifstream json(Path("r.json"));
    const std::string report((std::istreambuf_iterator<char>(json)), {});
    auto loudnessLine = [](const char* key, const Channels& channels) {
      velomark::Audio audio;
      audio.sampleRate = kRate;
      audio.channels = channels;
      const velomark::Loudness l = velomark::MeasureLoudness(audio);
      char text[160];
      std::snprintf(text, sizeof text, "\"%s\": {\"integrated_lufs\": %.2f, \"range_lu\": %.2f}",
                    key, l.integrated, l.range);
      return std::string(text);
    };
    EXPECT_NE(report.find(loudnessLine("loudness_in", in)), std::string::npos) << report;
    EXPECT_NE(report.find(loudnessLine("loudness_out", expected)), std::string::npos) << report;
    EXPECT_NE(report.find("\"seconds\": 3.001746,"), std::string::npos) << report;
  }
}

// ---- parameters ----------------------------------------------------------------------------

TEST_F(Command, SetTakesUnitsAndDisplayTextsInOrder) {
  const std::vector<float> in = Signal(8000, 0.2);
  const std::string inPath = Write("in.wav", {in});
  // Power off: the output is the input times the output gain; the later --set wins.
  const Result r = Run({"render", inPath, Path("o.wav"), "--set", "Power Off/On=Off", "--set",
                        "Output Gain dB=12", "--set", "Output Gain dB=-6 db", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Channels out = Read(Path("o.wav"));
  EXPECT_NEAR(LevelDb(out[0], 4000, 8000) - LevelDb(in, 4000, 8000), -6.0, 0.05);
}

// ---- presets -------------------------------------------------------------------------------

TEST_F(Command, PresetsByNameAndByFile) {
  Result list = Run({"presets", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  std::istringstream names(list.out);
  std::vector<std::string> presets;
  for (std::string line; std::getline(names, line);) {
    presets.push_back(line);
  }
  ASSERT_EQ(presets.size(), 13u) << list.out;

  const std::string inPath = Write("in.wav", {Bursts(44100)});
  Result r = Run({"render", inPath, Path("named.wav"), "--preset", presets[0], "-q"});
  ASSERT_EQ(r.code, 0) << r.err;

  // A file that sets a long attack: the ride differs from the default one.
  const std::string tps = Path("slow.tps");
  std::ofstream(tps) << "<?xml version=\"1.0\"?>\n<PresetXMLTree version=\"1\">\n"
                        "<PluginVendor>Kelvarsoft</PluginVendor><PluginName>Velomark</PluginName>"
                        "<PluginVersion>1.2.9</PluginVersion><Preset name=\"slow\"><Parameter>"
                        "<Param name=\"Attack ms\" val=\"5000.000000\"/>"
                        "<Param name=\"Release ms\" val=\"5000.000000\"/>"
                        "<Param name=\"Not A Parameter\" val=\"1\"/>  <!-- kept -->"
                        "</Parameter></Preset></PresetXMLTree>\n";
  // Only read: neither the render nor show changes a byte of it.
  auto bytes = [&] {
    std::ifstream file(tps, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
  };
  const std::string written = bytes();
  r = Run({"render", inPath, Path("file.wav"), "--preset", tps, "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  r = Run({"render", inPath, Path("plain.wav"), "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Read(Path("file.wav"))[0], Read(Path("plain.wav"))[0]);

  r = Run({"presets", "show", tps});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("slow"), std::string::npos);
  EXPECT_NE(r.out.find("Attack ms = 5000"), std::string::npos) << r.out;
  EXPECT_EQ(bytes(), written);

  r = Run({"render", inPath, Path("x.wav"), "--preset", "No Such Preset", "-q"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("unknown preset"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(Path("x.wav")));
}

TEST_F(Command, PresetsShowRefusesAForeignFile) {
  const std::string tps = Path("other.tps");
  std::ofstream(tps)
      << "<?xml version=\"1.0\"?><PresetXMLTree version=\"1\">"
         "<PluginVendor>kelvarsoft</PluginVendor><PluginName>Velomark</PluginName>"
         "<PluginVersion>1.2.9</PluginVersion><Preset name=\"x\"><Parameter>"
         "<Param name=\"Attack ms\" val=\"5\"/></Parameter></Preset></PresetXMLTree>";
  const Result r = Run({"presets", "show", tps});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

// "Save Preset..." writes every parameter, but loading a file leaves the level, mode and
// power settings alone: show must not claim that the file sets them.
TEST_F(Command, PresetsShowTellsWhichValuesLoadingKeeps) {
  const std::string tps = Path("saved.tps");
  std::ofstream(tps) << "<?xml version=\"1.0\"?>\n<PresetXMLTree version=\"1\">\n"
                        "<PluginVendor>Kelvarsoft</PluginVendor><PluginName>Velomark</PluginName>"
                        "<PluginVersion>1.2.9</PluginVersion><Preset name=\"saved\"><Parameter>"
                        "<Param name=\"Power Off/On\" val=\"0.000000\"/>"
                        "<Param name=\"Attack ms\" val=\"50.000000\"/>"
                        "<Param name=\"Target Level dB\" val=\"-40.000000\"/>"
                        "<Param name=\"Noise Level dB\" val=\"-20.000000\"/>"
                        "<Param name=\"Side Chain Mode\" val=\"1.000000\"/>"
                        "</Parameter></Preset></PresetXMLTree>\n";
  const Result shown = Run({"presets", "show", tps});
  ASSERT_EQ(shown.code, 0) << shown.err;
  auto lineOf = [&](const std::string& name) {
    const size_t at = shown.out.find("  " + name + " = ");
    EXPECT_NE(at, std::string::npos) << name << " missing from\n" << shown.out;
    return at == std::string::npos ? std::string()
                                   : shown.out.substr(at, shown.out.find('\n', at) - at);
  };
  struct Case {
    const char* name;
    bool kept;
  };
  for (const Case& c :
       {Case{"Power Off/On", true}, Case{"Attack ms", false}, Case{"Target Level dB", true},
        Case{"Noise Level dB", false}, Case{"Side Chain Mode", true}}) {
    const std::string line = lineOf(c.name);
    EXPECT_EQ(line.find("kept") != std::string::npos, c.kept) << line;
  }

  // What show says is what a render with the file does: the rider stays on.
  const std::string inPath = Write("in.wav", {Bursts(44100)});
  const Result r = Run({"render", inPath, Path("out.wav"), "--preset", tps});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("power is off"), std::string::npos) << r.out;
}

// ---- gain automation -----------------------------------------------------------------------

TEST_F(Command, WriteAutomationFollowsTheGainAndReadReproducesTheRide) {
  const size_t frames = 3 * 44100;
  const std::vector<float> in = Bursts(frames);
  const std::string inPath = Write("in.wav", {in});
  Result r = Run({"render", inPath, Path("written.wav"), "--write-automation", Path("ride.csv"),
                  "--set", "Attack ms=20", "--set", "Release ms=20", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Channels written = Read(Path("written.wav"));
  std::ifstream csv(Path("ride.csv"));
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "seconds,gain_db");
  int checked = 0;
  double last = -1;
  while (std::getline(csv, line)) {
    double t = 0, g = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &t, &g), 2) << line;
    EXPECT_GT(t, last);
    last = t;
    // Where the signal is steady, the reported gain is what the output shows.
    const size_t at = static_cast<size_t>(t * kRate);
    const size_t segment = frames / 5;
    if (at % segment > segment / 2 && at % segment < segment - 2205 && in[at - 1000] != 0) {
      const double measured = LevelDb(written[0], at - 1000, at) - LevelDb(in, at - 1000, at);
      EXPECT_NEAR(g, measured, 1.0) << "at " << t << " s";
      ++checked;
    }
  }
  EXPECT_GT(checked, 10);

  // The replay keeps the settings of the pass that wrote it, as a session does: in "Read"
  // mode the rider smooths the automated gain with the same attack and release.
  r = Run({"render", inPath, Path("read.wav"), "--read-automation", Path("ride.csv"), "--set",
           "Attack ms=20", "--set", "Release ms=20", "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Channels read = Read(Path("read.wav"));
  ASSERT_EQ(read[0].size(), frames);
  // "Out:Gain" carries a value every 50 ms, seen at the next editor tick and played back per
  // block, so right after a step the replay may trail by up to about 80 ms; once settled
  // it gives the same output.
  const size_t segment = frames / 5;
  const size_t settle = static_cast<size_t>(0.1 * kRate);
  int compared = 0;
  for (size_t at = 4410; at + 4410 < frames; at += 4410) {
    if (LevelDb(in, at, at + 2205) > -60 && at % segment >= settle) {
      EXPECT_NEAR(LevelDb(read[0], at, at + 2205), LevelDb(written[0], at, at + 2205), 1.0)
          << "at sample " << at;
      ++compared;
    }
  }
  EXPECT_GT(compared, 15);
  // The steps themselves line up: the gain crosses half way at about the same moment.
  auto halfway = [&](const std::vector<float>& out, size_t step) {
    const size_t window = 441;
    auto gainAt = [&](size_t from) {
      return LevelDb(out, from, from + window) - LevelDb(in, from, from + window);
    };
    const double before = gainAt(step - 4 * window), after = gainAt(step + segment / 2);
    for (size_t from = step; from + window < step + segment / 2; from += window / 4) {
      if ((gainAt(from) - before) * (after - before) > 0.5 * (after - before) * (after - before)) {
        return static_cast<double>(from) / kRate;
      }
    }
    return -1.0;
  };
  for (size_t step : {segment, 2 * segment}) {
    const double w = halfway(written[0], step), r2 = halfway(read[0], step);
    ASSERT_GE(w, 0.0) << "no step at sample " << step;
    EXPECT_NEAR(r2, w, 0.1) << "step at sample " << step;
  }
}

// ---- the editor: snapshot and info -----------------------------------------------------------

// The pixels of a PNG (ARGB words), with its size.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

Picture LoadPng(const std::string& path) {
  Picture p;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < p.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      p.pixels.insert(p.pixels.end(), row, row + p.width);
    }
  }
  cairo_surface_destroy(s);
  return p;
}

// Pixels that differ inside the rectangle [x0, x1) x [y0, y1).
int Differing(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t i = static_cast<size_t>(y * a.width + x);
      n += a.pixels[i] != b.pixels[i];
    }
  }
  return n;
}

TEST_F(Command, SnapshotDrawsTheEditorInItsState) {
  const Result plain = Run({"snapshot", Path("plain.png")});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const Picture a = LoadPng(Path("plain.png"));
  ASSERT_EQ(a.width, 626);
  ASSERT_EQ(a.height, 504);

  // Each state changes the picture where its control is, and only a little elsewhere.
  struct Case {
    std::vector<std::string> options;
    int x0, y0, x1, y1; // where the change must show
  };
  const std::vector<Case> cases = {
      {{"--set", "Power Off/On=Off"}, 385, 170, 425, 205},
      {{"--preset", "Vocal Focus Steady"}, 170, 340, 290, 365}, // the filter mode's text
      {{"--hover", "Attack ms"}, 128, 310, 192, 335},           // the knob's value strip
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"snapshot", Path("state.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << c.options[1] << ": " << r.err;
    const Picture b = LoadPng(Path("state.png"));
    ASSERT_EQ(b.pixels.size(), a.pixels.size());
    EXPECT_GT(Differing(a, b, c.x0, c.y0, c.x1, c.y1), 20) << c.options[1];
  }

  // Meters after a loud second of audio: the needles have moved from their rest.
  const std::string inPath = Write("loud.wav", {Bursts(5 * 44100)});
  Result r = Run({"snapshot", Path("meters.png"), "--input", inPath, "--at", "0.5"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_GT(Differing(a, LoadPng(Path("meters.png")), 115, 55, 500, 150), 100);

  r = Run({"snapshot", Path("x.png"), "--hover", "No Knob"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("no control of that name"), std::string::npos) << r.err;
  r = Run({"snapshot", Path("x.png"), "--input", inPath, "--at", "60"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("beyond the end"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(Path("x.png")));
}

TEST_F(Command, InfoDescribesTheBundleAndShowsTheAboutText) {
  const Result r = Run({"info"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* text :
       {"manufacturer: Kelvarsoft", "1 in, 1 out, side chain", "2 in, 2 out, side chain",
        "\"Attack ms\"", "about:\n", "Plugin name: Velomark", "Version: ",
        "\"Master Bypass\": off (processing; shown as \"bypass\")", "default off (processing)"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << " missing from\n" << r.out;
  }
  EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
}

// ---- bad input -----------------------------------------------------------------------------

TEST_F(Command, BadInputGivesOneLineAndNoOutput) {
  const std::string good = Write("good.wav", {Signal(4000, 0.1)});
  const std::string three =
      Write("three.wav", {Signal(100, 0.1), Signal(100, 0.1), Signal(100, 0.1)});
  const std::string otherRate = Write("sc48.wav", {Signal(4000, 0.1)}, 48000.0);
  std::ofstream(Path("text.wav")) << "this is not audio\n";
  std::ofstream(Path("empty.wav")).close();
  std::ofstream(Path("bad.csv")) << "seconds,gain_db\n0,1\nnot a line\n";
  std::ofstream(Path("foreign.tps")) << "<?xml version=\"1.0\"?><Other/>";
  const std::string out = Path("out.wav");
  // A header that claims 2^31 - 1 Hz: refused before anything is sized by it.
  std::string fast = Contents(Write("fast.wav", {Signal(100, 0.1)}));
  fast.replace(24, 4, std::string("\xff\xff\xff\x7f", 4));
  std::ofstream(Path("fast.wav"), std::ios::binary) << fast;

  struct Case {
    std::vector<std::string> args;
    const char* message;
    int code = 1; // 2: a usage error
  };
  const std::vector<Case> cases = {
      {{"render", Path("missing.wav"), out}, "cannot open input"},
      {{"render", Path("text.wav"), out}, "not an audio file"},
      {{"render", Path("empty.wav"), out}, "is empty"},
      {{"render", three, out}, "has 3 channels"},
      {{"render", good, out, "--sidechain", otherRate}, "runs at 48000 Hz"},
      {{"render", good, out, "--sidechain", Path("missing.wav")}, "cannot open side chain"},
      {{"render", good, out, "--preset", Path("missing.tps")}, "cannot read preset file"},
      {{"render", good, out, "--preset", Path("foreign.tps")}, "refused"},
      {{"render", good, out, "--set", "Attack=10"}, "unknown parameter \"Attack\"", 2},
      {{"render", good, out, "--set", "PreFilter Mode=Vocals"}, "is not a value of", 2},
      {{"render", good, out, "--set", "Attack ms=fast"}, "is not a number", 2},
      {{"render", good, out, "--set", "Attack ms=99999"}, "outside", 2},
      {{"render", good, out, "--set", "Attack ms=-1 ms"}, "outside", 2}, // as without the unit
      {{"render", good, out, "--read-automation", Path("bad.csv")}, "line 3"},
      {{"render", good, out, "--block", "many"}, "not a number", 2},
      {{"render", good, Path("no/such/folder/out.wav")}, "cannot write"},
      {{"render", good, out, "--frobnicate"}, "unknown option", 2},
      {{"render", Path("fast.wav"), out}, "fast.wav runs at 2147483647 Hz"},
      {{"render", good, out, "--sidechain", Path("fast.wav")}, "fast.wav runs at 2147483647 Hz"},
      {{"render", Path("\x1b[2Jgone.wav"), out}, "\\x1b[2Jgone.wav"}, // escaped, not run
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    std::string joined;
    for (const auto& a : c.args) {
      joined += a + " ";
    }
    EXPECT_EQ(r.code, c.code) << joined;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << "\n" << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a terminal escape printed as is";
    EXPECT_FALSE(Exists(out)) << joined;
  }

  // An existing OUT stays as it was, and no temporary file is left beside it.
  std::ofstream(out) << "keep me";
  const Result r = Run({"render", three, out});
  EXPECT_NE(r.code, 0);
  std::ifstream kept(out);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep me");
  const std::string listing =
      "ls -A '" + mDir + "' | grep -c '^\\.out.wav' > '" + Path("count") + "'";
  std::system(listing.c_str());
  std::ifstream count(Path("count"));
  int leftovers = -1;
  count >> leftovers;
  EXPECT_EQ(leftovers, 0);
}

// Standard input open on `path` while it lives.
class StdinFrom {
public:
  explicit StdinFrom(const std::string& path) : mSaved(dup(STDIN_FILENO)) {
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  ~StdinFrom() {
    dup2(mSaved, STDIN_FILENO);
    close(mSaved);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

private:
  int mSaved;
};

TEST_F(Command, OutputsNeverReplaceAnInputOrOneAnother) {
  const std::string in = Write("in.wav", {Signal(4000, 0.1)});
  const std::string sc = Write("sc.wav", {Signal(4000, 0.1, 2)});
  std::ofstream(Path("ride.csv")) << "seconds,gain_db\n0,-3\n";
  const std::string ride = Path("ride.csv");
  mkdir(Path("sub").c_str(), 0777);
  ASSERT_EQ(symlink(in.c_str(), Path("link.wav").c_str()), 0);
  const std::string out = Path("out.wav");
  const std::vector<std::string> inputs = {in, sc, ride};
  std::vector<std::string> before;
  for (const std::string& path : inputs) {
    before.push_back(Contents(path));
  }
  struct Case {
    std::vector<std::string> args;
    const char* message;
    std::string stdinFile = ""; // what "-" reads
  };
  const std::vector<Case> cases = {
      {{"render", in, out, "--plot", in}, "would overwrite the input"},
      {{"render", in, out, "--json", Path("sub/../in.wav")}, "would overwrite the input"},
      {{"render", in, out, "--sidechain", sc, "--write-automation", sc},
       "would overwrite the input"},
      {{"render", in, ride, "--read-automation", ride}, "would overwrite the input"},
      {{"render", in, out, "--json", out}, "name the same file"},
      {{"render", in, out, "--plot", Path("p.png"), "--json", Path("sub/../p.png")},
       "name the same file"},
      {{"snapshot", in, "--input", in}, "would overwrite the input"},
      // "-" is the file standard input is open on.
      {{"render", "-", out, "--json", in}, "would overwrite the input", in},
      {{"render", in, out, "--sidechain", "-", "--plot", sc}, "would overwrite the input", sc},
      // Riding in place is asked for, by any name of IN.
      {{"render", in, in}, "add --in-place"},
      {{"render", in, Path("link.wav")}, "add --in-place"},
      {{"render", "-", in}, "add --in-place", in},
      // One stream holds one file.
      {{"render", in, "-", "--json", "-"}, "both name standard output"},
      {{"render", in, out, "--json", "/dev/stdout", "--plot", "-"}, "both name standard output"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) {
      joined += a + " ";
    }
    std::optional<StdinFrom> redirected;
    if (!c.stdinFile.empty()) {
      redirected.emplace(c.stdinFile);
    }
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 2) << joined;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << "\n" << r.err;
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_TRUE(Contents(inputs[i]) == before[i]) << inputs[i] << " changed by " << joined;
    }
    EXPECT_FALSE(Exists(out)) << joined;
    EXPECT_FALSE(Exists(Path("p.png"))) << joined;
  }

  // Asked for, a render in place is fine: IN is read to its end before OUT replaces it.
  Result r = Run({"render", in, in, "--set", "Output Gain dB=-6", "-q", "--in-place"});
  ASSERT_EQ(r.code, 0) << r.err;
  const Channels rendered = Read(in);
  ASSERT_EQ(rendered.size(), 1u);
  ASSERT_EQ(rendered[0].size(), 4000u);
  EXPECT_NE(Contents(in), before[0]);

  // -n replaces nothing that exists, OUT or an extra, and writes what does not.
  const std::string kept = Contents(sc);
  r = Run({"render", in, sc, "-n", "-q", "--sidechain", in});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("exists, and -n"), std::string::npos) << r.err;
  r = Run({"render", in, out, "-n", "-q", "--json", ride});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(Contents(sc), kept);
  EXPECT_EQ(Contents(ride), before[2]);
  EXPECT_FALSE(Exists(out));
  r = Run({"render", in, out, "-n", "-q"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Exists(out));
}

// Riding and idle time add up to the file at any rate, also where 50 ms is no whole number
// of samples (at 22050 Hz too, but there the drift takes a long file to show).
TEST_F(Command, RidingAndIdleTimeMatchTheSignalAtAnyRate) {
  for (const double rate : {44100.0, 1990.0}) {
    SCOPED_TRACE(rate);
    const size_t frames = static_cast<size_t>(60 * rate);
    std::vector<float> s(frames, 0.0f); // silent first half, loud second half
    for (size_t i = frames / 2; i < frames; ++i) {
      s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 100.0 * static_cast<double>(i) / rate));
    }
    const std::string inPath = Write("in.wav", {s}, rate);
    const Result r = Run({"render", inPath, Path("out.wav"), "--json", Path("r.json"), "-q"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string json = Contents(Path("r.json"));
    EXPECT_NEAR(JsonValue(json, "riding_seconds"), 30.0, 0.06) << json;
    EXPECT_NEAR(JsonValue(json, "idle_seconds"), 30.0, 0.06) << json;
  }
}

// With the rider off the gain is 0 dB throughout; the measured gain must say so whether or
// not OUT keeps the look-ahead's delay.
TEST_F(Command, MeasuredGainComparesTheSameMomentsWithTheDelayLeftIn) {
  std::vector<float> steps(6 * 44100);
  for (size_t i = 0; i < steps.size(); ++i) {
    const double level = (i / 44667) % 2 ? 0.005 : 0.5; // steps inside the 50 ms windows
    steps[i] =
        static_cast<float>(level * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / kRate));
  }
  const std::string inPath = Write("steps.wav", {steps});
  for (const bool compensate : {true, false}) {
    SCOPED_TRACE(compensate ? "compensated" : "delay left in");
    std::vector<std::string> args = {"render",           inPath,  Path("out.wav"),      "--set",
                                     "Power Off/On=Off", "--set", "PreDelay Off/On=On", "--json",
                                     Path("r.json"),     "-q"};
    if (!compensate) {
      args.push_back("--no-latency-compensation");
    }
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string json = Contents(Path("r.json"));
    EXPECT_NEAR(JsonValue(json, "min"), 0.0, 0.2) << json;
    EXPECT_NEAR(JsonValue(json, "max"), 0.0, 0.2) << json;
  }
}

// Standard output on a full disk: what could not be written makes the command fail, and a
// failed render leaves no new output.
TEST_F(Command, OutputThatCannotBeWrittenIsAFailure) {
  struct Full : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
  };
  const std::string inPath = Write("in.wav", {Signal(4000, 0.1)});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info"},
        {"render", inPath, Path("out.wav"), "--json", Path("r.json")},
        {"--help"}}) {
    SCOPED_TRACE(args[0]);
    Full full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(velomark::Run(args, out, err), 1);
    EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos) << err.str();
  }
  // The failed render left no output at all.
  EXPECT_FALSE(Exists(Path("out.wav")));
  EXPECT_FALSE(Exists(Path("r.json")));
}

// ---- settings fitted to the recording, and a loudness target ---------------------------

// The --set arguments of the "chosen" line, as a shell would split them.
std::vector<std::string> ChosenSets(const std::string& report) {
  const size_t line = report.find("chosen");
  const std::string text = report.substr(line, report.find('\n', line) - line);
  std::vector<std::string> args;
  for (size_t at = text.find("--set \""); at != std::string::npos;
       at = text.find("--set \"", at + 1)) {
    const size_t from = at + 7;
    args.push_back("--set");
    args.push_back(text.substr(from, text.find('"', from) - from));
  }
  return args;
}

TEST_F(Command, AutoChoosesSettingsThatPastedBackGiveTheSameRide) {
  const std::string inPath = Write("in.wav", {BurstsOver(static_cast<size_t>(4 * kRate))});
  const Result analyzed = Run({"analyze", inPath});
  ASSERT_EQ(analyzed.code, 0) << analyzed.err;
  const std::vector<std::string> sets = ChosenSets(analyzed.out);
  ASSERT_GE(sets.size(), 20u) << analyzed.out;

  // A dry run says the same and writes nothing.
  const Result dry = Run({"render", inPath, Path("dry.wav"), "--auto", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(ChosenSets(dry.out), sets);
  EXPECT_FALSE(Exists(Path("dry.wav")));

  // The settings play the planned ride, which the automation file holds: both pasted back
  // give the same ride, but for the file's rounding.
  const Result fitted =
      Run({"render", inPath, Path("auto.wav"), "--auto", "--write-automation", Path("ride.csv")});
  ASSERT_EQ(fitted.code, 0) << fitted.err;
  EXPECT_EQ(ChosenSets(fitted.out), sets);
  std::vector<std::string> pasted = {
      "render", inPath, Path("pasted.wav"), "-q", "--read-automation", Path("ride.csv")};
  pasted.insert(pasted.end(), sets.begin(), sets.end());
  ASSERT_EQ(Run(pasted).code, 0);
  const auto a = Read(Path("auto.wav"))[0], b = Read(Path("pasted.wav"))[0];
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_NEAR(a[i], b[i], 1e-4 * std::fabs(a[i]) + 1e-7) << "frame " << i;
  }
  // And the fitted ride narrows the loudness range a good deal.
  const velomark::Loudness in = velomark::MeasureLoudness(velomark::ReadAudio(inPath, "in"));
  const velomark::Loudness out =
      velomark::MeasureLoudness(velomark::ReadAudio(Path("auto.wav"), "out"));
  EXPECT_LT(out.range, in.range / 2) << in.range << " -> " << out.range;
}

TEST_F(Command, WhatTheUserSetsWinsOverTheFit) {
  const std::string inPath = Write("in.wav", {BurstsOver(static_cast<size_t>(4 * kRate))});
  ASSERT_EQ(Run({"render", inPath, Path("a.wav"), "--auto", "-q", "--json", Path("a.json")}).code,
            0);
  const std::string planned = Contents(Path("a.json"));
  EXPECT_NE(planned.find("\"latency_samples\": 0"), std::string::npos) << planned;
  // The rider itself, with the fitted settings, instead of the planned ride.
  const std::vector<std::string> riderOn = {"--set", "Gain Automation Mode=Off", "--set",
                                            "PreDelay Off/On=On"};
  std::vector<std::string> args = {"render", inPath,   Path("a.wav"), "--auto",
                                   "-q",     "--json", Path("a.json")};
  args.insert(args.end(), riderOn.begin(), riderOn.end());
  ASSERT_EQ(Run(args).code, 0);
  const std::string fitted = Contents(Path("a.json"));
  args = {"render", inPath,        Path("b.wav"), "--auto", "--set", "Target Level dB=-10",
          "--json", Path("b.json")};
  args.insert(args.end(), riderOn.begin(), riderOn.end());
  const Result r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string mine = Contents(Path("b.json"));
  EXPECT_NE(mine.find("\"latency_samples\": 441"), std::string::npos) << mine;
  EXPECT_NE(mine.find("\"overridden\": [\"Target Level dB\", \"PreDelay Off/On\", "
                      "\"Gain Automation Mode\"]"),
            std::string::npos)
      << mine;
  EXPECT_NE(r.out.find("--set replaced Target Level dB, PreDelay Off/On, Gain Automation Mode"),
            std::string::npos);
  // A target moved by hand keeps the fitted threshold: the noise level follows it.
  const auto threshold = [](const std::string& json) {
    const size_t at = json.find("Target Level + Noise Level = ");
    return json.substr(at, json.find(" dB", at) - at);
  };
  EXPECT_EQ(threshold(mine), threshold(fitted));
}

// --auto rides phrase by phrase: a quiet phrase comes up to the loud one, each phrase keeps
// one gain from its first syllable to its last (its own dynamics untouched), the pauses stay
// as they were, and the ride is the automation it writes.
// Syllables of a 200 Hz voice: 1.2 s at 0.3, then 1.2 s at 0.02, 1 s pauses of noise.
const std::vector<std::pair<double, double>> kLoudThenQuiet = {{1.0, 0.3}, {3.2, 0.02}};

// Over `s`, 5.4 s of quiet noise.
std::vector<float> LoudThenQuietPhrase(std::vector<float> s) {
  for (const auto& [start, amplitude] : kLoudThenQuiet) {
    const auto first = static_cast<size_t>(start * kRate);
    for (size_t i = 0; i < static_cast<size_t>(1.2 * kRate); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double syllable = std::pow(std::sin(M_PI * std::fmod(t, 0.3) / 0.3), 2.0);
      s[first + i] += static_cast<float>(amplitude * syllable * std::sin(2 * M_PI * 200 * t));
    }
  }
  return s;
}

TEST_F(Command, AutoLevelsPhrasesAndLeavesSyllablesAndPausesAlone) {
  const std::vector<std::pair<double, double>>& phrases = kLoudThenQuiet;
  const std::vector<float> s =
      LoudThenQuietPhrase(Signal(static_cast<size_t>(5.4 * kRate), 0.001, 7));
  const std::string inPath = Write("in.wav", {s});
  const Result r =
      Run({"render", inPath, Path("out.wav"), "--auto", "--write-automation", Path("ride.csv")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("ride plan      2 phrases"), std::string::npos) << r.out;
  const std::vector<float> out = Read(Path("out.wav"))[0];
  auto at = [](double seconds) { return static_cast<size_t>(seconds * kRate); };
  // Brought to one level.
  EXPECT_NEAR(LevelDb(out, at(3.2), at(4.4)), LevelDb(out, at(1.0), at(2.2)), 1.0);
  // The pauses as they were.
  for (const double pause : {0.2, 2.6, 4.8}) {
    EXPECT_NEAR(LevelDb(out, at(pause), at(pause + 0.3)), LevelDb(s, at(pause), at(pause + 0.3)),
                0.5)
        << pause;
  }
  // One gain over each phrase: the least-squares gain of every 10 ms stays within 0.05 dB.
  for (const auto& [start, amplitude] : phrases) {
    double low = HUGE_VAL, high = -HUGE_VAL;
    for (size_t f = at(start); f + at(0.01) <= at(start + 1.2); f += at(0.01)) {
      double xy = 0, xx = 0;
      for (size_t i = f; i < f + at(0.01); ++i) {
        xy += double(out[i]) * s[i];
        xx += double(s[i]) * s[i];
      }
      const double g = 20 * std::log10(xy / xx);
      low = std::min(low, g);
      high = std::max(high, g);
    }
    EXPECT_LT(high - low, 0.05) << start;
  }
  // The automation written is the plan: the quiet phrase raised, the pauses at 0 dB.
  const std::vector<velomark::GainPoint> ride = velomark::ReadAutomation(Path("ride.csv"));
  EXPECT_GT(velomark::GainAt(ride, 3.8), 20.0);
  EXPECT_EQ(velomark::GainAt(ride, 2.6), 0.0);
}

// The editor under --auto is in the state the render's settings and ride reach: the quiet
// phrase raised on the Output fader, in Read mode.
TEST_F(Command, SnapshotAutoShowsTheRideTheRenderPlays) {
  const std::string inPath =
      Write("in.wav", {LoudThenQuietPhrase(Signal(static_cast<size_t>(5.4 * kRate), 0.001, 7))});
  const Result analyzed = Run({"analyze", inPath});
  ASSERT_EQ(analyzed.code, 0) << analyzed.err;
  const std::vector<std::string> sets = ChosenSets(analyzed.out);
  ASSERT_NE(std::find(sets.begin(), sets.end(), "Gain Automation Mode=Read"), sets.end());
  ASSERT_EQ(
      Run({"render", inPath, Path("out.wav"), "--auto", "--write-automation", Path("ride.csv")})
          .code,
      0);
  auto snapshot = [&](const std::string& png, std::vector<std::string> more) {
    std::vector<std::string> args = {"snapshot", Path(png), "--input", inPath, "--at", "4.0"};
    args.insert(args.end(), more.begin(), more.end());
    const Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return LoadPng(Path(png));
  };
  const Picture automatic = snapshot("auto.png", {"--auto"});
  std::vector<std::string> replayed = sets;
  replayed.insert(replayed.end(), {"--read-automation", Path("ride.csv")});
  const Picture pasted = snapshot("pasted.png", replayed);
  const Picture unridden = snapshot("unridden.png", sets);
  ASSERT_EQ(automatic.pixels.size(), pasted.pixels.size());
  ASSERT_EQ(automatic.pixels.size(), unridden.pixels.size());
  EXPECT_EQ(Differing(automatic, pasted, 0, 0, automatic.width, automatic.height), 0);
  // Without the ride the fader rests at 0 dB and the quiet phrase stays low on the meters.
  EXPECT_GT(Differing(automatic, unridden, 0, 0, automatic.width, automatic.height), 100);

  const Result both = Run({"snapshot", Path("x.png"), "--input", inPath, "--auto",
                           "--read-automation", Path("ride.csv")});
  EXPECT_EQ(both.code, 2);
  EXPECT_NE(both.err.find("--auto plays its own ride"), std::string::npos) << both.err;
}

TEST_F(Command, LoudnessTargetIsMetUnderTheTruePeakCeiling) {
  const size_t frames = static_cast<size_t>(4 * kRate);
  const std::string inPath = Write("in.wav", {BurstsOver(frames), Signal(frames, 0.05, 9)});
  struct Case {
    std::vector<std::string> options;
    double lufs, ceilingDb;
  };
  const Case cases[] = {
      {{"--auto", "--loudness", "-16"}, -16.0, -1.0},
      {{"--loudness", "-20", "--true-peak", "-3", "--format", "pcm16"}, -20.0, -3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    std::vector<std::string> args = {"render", inPath, Path("out.wav"), "--json", Path("r.json")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const velomark::Audio out = velomark::ReadAudio(Path("out.wav"), "out");
    ASSERT_EQ(out.Frames(), frames);
    EXPECT_NEAR(velomark::MeasureLoudness(out).integrated, c.lufs, 0.1);
    velomark::TruePeakMeter peak(2);
    std::vector<float> interleaved;
    for (size_t i = 0; i < frames; ++i) {
      interleaved.push_back(out.channels[0][i]);
      interleaved.push_back(out.channels[1][i]);
    }
    peak.Add(interleaved.data(), frames);
    EXPECT_LE(20 * std::log10(peak.Peak()), c.ceilingDb);
    EXPECT_NE(r.out.find("loudness stage"), std::string::npos) << r.out;
    const std::string json = Contents(Path("r.json"));
    EXPECT_NE(json.find("\"loudness_stage\": {\"target_lufs\": " +
                        c.options[c.options[0] == "--auto" ? 2 : 1]),
              std::string::npos)
        << json;
  }
}

// Clicks far above quiet noise, twice a second: the target is met, but only by limiting
// every click by some 20 dB, which the report and standard error call out.
TEST_F(Command, HeavyLimitingIsSaid) {
  std::vector<float> s = Signal(static_cast<size_t>(3 * kRate), 0.01);
  for (size_t i = 0; i < s.size(); i += 22050) {
    s[i] = 0.9f;
  }
  const std::string inPath = Write("in.wav", {s});
  const Result r =
      Run({"render", inPath, Path("out.wav"), "--loudness", "-16", "--json", Path("r.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the target needs heavy limiting"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("warning        the target needs heavy limiting"), std::string::npos);
  EXPECT_NE(Contents(Path("r.json")).find("\"warning\": \"the target needs heavy"),
            std::string::npos);
  EXPECT_NEAR(velomark::MeasureLoudness(velomark::ReadAudio(Path("out.wav"), "out")).integrated,
              -16.0, 0.1);
}

TEST_F(Command, AutoAndLoudnessRefuseWhatTheyCannotDo) {
  const std::string inPath = Write("in.wav", {BurstsOver(static_cast<size_t>(2 * kRate))});
  const std::string silent = Write("silent.wav", {std::vector<float>(44100, 0.0f)});
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{"render", inPath, Path("out.wav"), "--dry-run"}, 2, "needs --auto"},
      {{"render", inPath, Path("out.wav"), "--loudness", "loud"}, 2, "not a number"},
      {{"render", inPath, Path("out.wav"), "--loudness", "-80"}, 2, "from -70 to 0"},
      {{"render", inPath, Path("out.wav"), "--true-peak", "2"}, 2, "from -30 to 0"},
      {{"analyze"}, 2, "analyze needs IN"},
      {{"render", silent, Path("out.wav"), "--auto"}, 1, "nothing in"},
      {{"render", inPath, Path("out.wav"), "--auto", "--sidechain", inPath, "--set",
        "Side Chain Mode=Fix"},
       1,
       "the side chain drives the ride"},
      {{"snapshot", Path("out.wav"), "--auto"}, 2, "--auto needs --input"},
      {{"render", silent, Path("out.wav"), "--loudness", "-16"}, 1, "silent"},
      {{"render", inPath, Path("out.wav"), "--loudness", "-1"}, 1, "cannot be reached"},
      {{"render", inPath, Path("out.wav"), "--loudness", "-70"}, 1, "absolute gate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(Path("out.wav")));
  }
  // Nothing left behind beside OUT either (the ride's spool).
  for (const auto& entry : std::filesystem::directory_iterator(mDir)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".out.wav", 0), std::string::npos)
        << entry.path();
  }
}

} // namespace

// ---- what an output replaces -----------------------------------------------------------------

namespace {
struct stat StatOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}
} // namespace

// A regular output is replaced as its owner left it (mode, owner, the link to it); a FIFO
// is written through to its reader; a protected file and a FIFO nobody reads are refused.
TEST_F(Command, OutputsKeepWhatTheyAreAndWhoseTheyAre) {
  const std::string in = Write("in.wav", {Signal(4000, 0.1)});
  auto render = [&](const std::string& out, const std::string& json) {
    return Run({"render", in, out, "--json", json, "-q"});
  };

  // Mode, owner (where the process may give a file away) and a symlink's target.
  std::ofstream(Path("private.wav")) << "old";
  chmod(Path("private.wav").c_str(), 0600);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("private.wav").c_str(), 65534, 65534), 0);
  }
  std::ofstream(Path("target.json")) << "old";
  ASSERT_EQ(symlink("target.json", Path("link.json").c_str()), 0);
  Result r = render(Path("private.wav"), Path("link.json"));
  ASSERT_EQ(r.code, 0) << r.err;
  const struct stat kept = StatOf(Path("private.wav"));
  EXPECT_EQ(kept.st_mode & 07777, 0600u);
  if (root) {
    EXPECT_EQ(kept.st_uid, 65534u);
  }
  EXPECT_EQ(Read(Path("private.wav"))[0].size(), 4000u);
  EXPECT_TRUE(S_ISLNK(StatOf(Path("link.json")).st_mode));
  EXPECT_NE(Contents(Path("target.json")).find("\"latency_samples\""), std::string::npos);

  // A name of 255 bytes, the most a folder takes, still fits with the temporary's.
  const std::string longName = Path(std::string(251, 'n') + ".wav");
  r = Run({"render", in, longName, "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Exists(longName));

  // A FIFO gets the report through, and stays a FIFO. The read end is open before the
  // command runs (the report fits the pipe's buffer), so nothing waits on anything.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const int readEnd = open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  r = render(Path("fifo.wav"), Path("fifo"));
  ASSERT_EQ(r.code, 0) << r.err;
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = read(readEnd, buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<size_t>(n));
  }
  close(readEnd);
  EXPECT_NE(received.find("\"latency_samples\""), std::string::npos) << received;
  EXPECT_TRUE(S_ISFIFO(StatOf(Path("fifo")).st_mode));

  // Refused, with the old file as it was: no write permission at all (even for root), and
  // a FIFO that nobody reads (waiting on it would hang).
  std::ofstream(Path("locked.wav")) << "old";
  chmod(Path("locked.wav").c_str(), 0444);
  struct Case {
    std::string out, json;
    const char* message;
  };
  for (const Case& c : {Case{Path("locked.wav"), Path("r.json"), "write-protected"},
                        Case{Path("o.wav"), Path("fifo"), "nothing reads from it"}}) {
    r = render(c.out, c.json);
    EXPECT_EQ(r.code, 1) << c.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Contents(Path("locked.wav")), "old");
  EXPECT_FALSE(Exists(Path("o.wav")));
}

// ---- presets judged by the plug-in -----------------------------------------------------------

namespace {
std::string PresetDocument(const std::string& name, const std::string& params) {
  return "<?xml version=\"1.0\"?>\n<PresetXMLTree version=\"1\">"
         "<PluginVendor>Kelvarsoft</PluginVendor><PluginName>Velomark</PluginName>"
         "<PluginVersion>1.2.9</PluginVersion><Preset name=\"" +
         name + "\"><Parameter>" + params + "</Parameter></Preset></PresetXMLTree>\n";
}
const std::string kSlowAttack = "<Param name=\"Attack ms\" val=\"4000.000000\"/>";
} // namespace

// `presets show` and `render --preset` give every file the verdict of the plug-in's own
// menu; an accepted file changes the render, a refused one fails it, and nothing hangs.
TEST_F(Command, PresetFilesGetThePluginsVerdictEverywhere) {
  const std::string inPath = Write("in.wav", {Bursts(44100)});
  Result plain = Run({"render", inPath, Path("plain.wav"), "-q"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const Result list = Run({"presets", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  const std::string valid = PresetDocument("slow", kSlowAttack);
  std::ofstream(Path("nul.tps"), std::ios::binary) << valid << std::string(1, '\0') << "x";
  std::ofstream(Path("big.tps")) << valid << "<!--" << std::string(1100000, ' ') << "-->";
  std::ofstream(Path(".tps")) << valid;
  std::ofstream(Path("real.xml")) << valid;
  ASSERT_EQ(symlink("real.xml", Path("link.tps").c_str()), 0);
  std::ofstream(Path("nan.tps")) << PresetDocument("nan",
                                                   "<Param name=\"Attack ms\" val=\"nan\"/>");
  std::ofstream(Path("foreign.tps")) << "<?xml version=\"1.0\"?><Other/>";
  std::ofstream(Path("esc.tps")) << PresetDocument("\x1b[2Jred", kSlowAttack);
  ASSERT_EQ(mkfifo(Path("fifo.tps").c_str(), 0600), 0); // no writer: must not be waited on
  struct Case {
    const char* file;
    bool accepted;
  };
  for (const Case& c : {Case{"nul.tps", false}, Case{"big.tps", false}, Case{".tps", false},
                        Case{"foreign.tps", false}, Case{"fifo.tps", false}, Case{"link.tps", true},
                        Case{"nan.tps", true}}) {
    SCOPED_TRACE(c.file);
    const Result shown = Run({"presets", "show", Path(c.file)});
    const Result rendered =
        Run({"render", inPath, Path("out.wav"), "--preset", Path(c.file), "-q"});
    EXPECT_EQ(shown.code, c.accepted ? 0 : 1) << shown.err;
    EXPECT_EQ(rendered.code, c.accepted ? 0 : 1) << rendered.err;
    EXPECT_EQ(Exists(Path("out.wav")), c.accepted);
    if (!c.accepted) {
      EXPECT_NE(rendered.err.find("refused by the plug-in"), std::string::npos) << rendered.err;
      continue;
    }
    // Attack ms=4000, or "nan" read as 0 and clamped to 1 ms: the ride is not the plain one.
    EXPECT_NE(Read(Path("out.wav"))[0], Read(Path("plain.wav"))[0]);
    EXPECT_NE(shown.out.find("Attack ms = "), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << "a terminal escape printed as is";
    std::remove(Path("out.wav").c_str());
  }
}

// Factory names are never taken for files in the working folder, and empty values are
// errors rather than ignored.
TEST_F(Command, FactoryNamesAndPathsAreToldApartAndEmptyValuesRefused) {
  const std::string inPath = Write("in.wav", {Bursts(44100)});
  Result list = Run({"presets", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  const std::string factory = list.out.substr(0, list.out.find('\n'));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(mDir.c_str()), 0);
  mkdir(factory.c_str(), 0700); // a folder named like the preset
  const Result byName = Run({"render", inPath, Path("named.wav"), "--preset", factory, "-q"});
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_EQ(byName.code, 0) << byName.err;
  const Result direct = Run({"render", inPath, Path("direct.wav"), "--preset", factory, "-q"});
  ASSERT_EQ(direct.code, 0) << direct.err;
  EXPECT_EQ(Read(Path("named.wav")), Read(Path("direct.wav"))); // (the header holds a time)

  for (const char* option : {"--preset", "--sidechain", "--read-automation", "--json"}) {
    const Result r = Run({"render", inPath, Path("o.wav"), option, ""});
    EXPECT_EQ(r.code, 2) << option;
    EXPECT_NE(r.err.find("needs a value"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(Exists(Path("o.wav")));
}

// ---- what the report tells ---------------------------------------------------------------------

// A user's default preset, a side-chain mode with no side chain and samples that are not
// numbers all change what a render does; the report says so, and measures as the rider does.
TEST_F(Command, TheReportSaysWhatShapedTheRender) {
  std::vector<float> signal = Bursts(3 * 44100);
  const std::string inPath = Write("in.wav", {signal});
  const std::string json = Path("r.json");
  auto render = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"render", inPath, Path("out.wav"), "--json", json, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  };

  // A default.tps in the user's folder, and the option that leaves it out.
  const std::string folder = Path("xdg/Velomark/AAX");
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  std::ofstream(folder + "/default.tps")
      << PresetDocument("loud", "<Param name=\"Output Gain dB\" val=\"12.000000\"/>");
  Result r = render({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Contents(json).find("\"default_preset_file\": \"" + folder + "/default.tps\""),
            std::string::npos)
      << Contents(json);
  const Channels withDefault = Read(Path("out.wav"));
  r = render({"--factory-defaults"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Contents(json).find("\"default_preset_file\": null"), std::string::npos);
  EXPECT_NE(Read(Path("out.wav")), withDefault);
  // One the plug-in refuses is said to be left out, not to change nothing.
  std::ofstream(folder + "/default.tps") << "<?xml version=\"1.0\"?><Other/>";
  r = render({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: the user's default preset " + folder +
                       "/default.tps is left out: preset file"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Contents(json).find("changes none of them"), std::string::npos) << Contents(json);
  std::remove((folder + "/default.tps").c_str());

  // A side-chain mode without a side chain detects on the main signal, and says so.
  r = render({"--set", "Side Chain Mode=Follow"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: \"Side Chain Mode\" is Follow but no --sidechain is given: "
                       "detection runs on the main signal"),
            std::string::npos)
      << r.err;
  EXPECT_NE(Contents(json).find("no --sidechain is given"), std::string::npos);
  EXPECT_GT(JsonValue(Contents(json), "riding_seconds"), 0.0);

  // One NaN or infinity a second: measured as silence, and counted.
  for (size_t i = 0; i < signal.size(); i += 44100) {
    signal[i] = i % 88200 ? INFINITY : NAN;
  }
  Write("in.wav", {signal});
  r = render({});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string report = Contents(json);
  EXPECT_EQ(JsonValue(report, "non_finite_input_samples"), 3.0) << report;
  EXPECT_GT(JsonValue(report, "riding_seconds"), 1.0) << report;
  EXPECT_NE(report.find("\"integrated_lufs\": -"), std::string::npos) << report;
  EXPECT_NE(report.find("\"applied_gain_db\": {"), std::string::npos) << report;
}

// ---- pipes and signals -------------------------------------------------------------------------

namespace {
// Sends `bytes` into the FIFO at `path` from a thread; join to wait for the end.
std::thread Feed(const std::string& path, std::string bytes) {
  return std::thread([path, bytes = std::move(bytes)] {
    const int fd = open(path.c_str(), O_WRONLY);
    for (size_t done = 0; fd >= 0 && done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
}
} // namespace

// IN and the side chain from pipes (standard input as "-", a FIFO) ride as the same files do.
// What reads IN twice (--auto's first pass and the ride, analyze, --dry-run, snapshot --auto)
// reads a pipe as it reads the file.
TEST_F(Command, AutoReadsAPipeAsTheFile) {
  const std::string in = Write("in.wav", {BurstsOver(3 * 44100)});
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args; // "IN" for the input, then the outputs to compare
    std::string output;
  };
  const Case cases[] = {
      {{"analyze", "IN"}, ""},
      {{"render", "IN", Path("o.wav"), "--auto", "--dry-run"}, ""},
      {{"render", "IN", Path("o.wav"), "--auto", "-q"}, Path("o.wav")},
      {{"snapshot", Path("s.png"), "--input", "IN", "--auto"}, Path("s.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::string results[2];
    for (const bool piped : {false, true}) {
      std::vector<std::string> args = c.args;
      std::replace(args.begin(), args.end(), std::string("IN"), piped ? Path("in.fifo") : in);
      std::thread feed;
      if (piped) {
        feed = Feed(Path("in.fifo"), Contents(in));
      }
      Result r = Run(args);
      if (feed.joinable()) {
        feed.join();
      }
      ASSERT_EQ(r.code, 0) << r.err;
      std::string shown = c.output.empty() ? r.out : Unclocked(c.output);
      for (const std::string& name : {in, Path("in.fifo")}) {
        for (size_t at; (at = shown.find(name)) != std::string::npos;) {
          shown.replace(at, name.size(), "IN");
        }
      }
      results[piped] = shown;
    }
    EXPECT_FALSE(results[0].empty());
    EXPECT_EQ(results[1], results[0]);
  }
}

// The side chain and snapshot's input are read as far as they are needed, a block at a time:
// a long one adds nothing to the memory a render or a picture takes.
TEST_F(Command, ALongSideChainOrSnapshotInputIsStreamed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer holds freed memory back: resident size tells nothing";
#endif
  const std::string in = Write("in.wav", {Signal(44100, 0.2)});
  const std::string brief = Write("brief.wav", {Signal(44100, 0.2, 2), Signal(44100, 0.2, 3)});
  // 60 s of stereo float: 21 MB on disk, more than twice that read whole.
  const std::string longer =
      Write("long.wav", {Signal(60 * 44100, 0.2, 4), Signal(60 * 44100, 0.2, 5)});
  // The peak resident memory of a run in a child process, in KiB.
  auto peakKib = [&](const std::vector<std::string>& args) {
    const pid_t child = fork();
    if (child == 0) {
      std::ostringstream out, err;
      _exit(velomark::Run(args, out, err));
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return usage.ru_maxrss;
  };
  for (const bool snapshot : {false, true}) {
    SCOPED_TRACE(snapshot ? "snapshot" : "side chain");
    auto args = [&](const std::string& other) {
      return snapshot
                 ? std::vector<std::string>{"snapshot", Path("s.png"), "--input",
                                            other,      "--at",        "0.5"}
                 : std::vector<std::string>{"render", in,      Path("o.wav"),         "--sidechain",
                                            other,    "--set", "Side Chain Mode=Fix", "-q"};
    };
    EXPECT_LT(peakKib(args(longer)) - peakKib(args(brief)), 10 * 1024);
  }
}

// A streaming writer's WAV on a pipe gives placeholder sizes (sox 0x7ffff000, ffmpeg all
// ones), past which a reader of the sizes would cut the stream: such a stream is read to its
// end, the same as the file; an honest size is kept.
TEST_F(Command, APipedWavWithPlaceholderSizesIsReadToItsEnd) {
  const std::string in = Write("in.wav", {Signal(20000, 0.2), Signal(20000, 0.1, 3)}, kRate,
                               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(Run({"render", in, Path("file.wav"), "-q"}).code, 0);
  const std::string bytes = Contents(in);
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  struct Case {
    const char* writer;
    uint32_t riff, data;
    size_t frames; // OUT's
  };
  for (const Case& c :
       {Case{"sox", 0x7ffff024u, 0x7ffff000u, 20000},
        Case{"ffmpeg", 0xffffffffu, 0xffffffffu, 20000}, Case{"an honest size", 0, 4000, 1000}}) {
    SCOPED_TRACE(c.writer);
    std::string stream = bytes;
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) {
        stream[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
      }
    };
    if (c.riff) {
      put(4, c.riff);
    }
    put(data + 4, c.data);
    std::thread feed = Feed(Path("in.fifo"), stream);
    const Result r = Run({"render", Path("in.fifo"), Path("piped.wav"), "-q"});
    feed.join();
    ASSERT_EQ(r.code, 0) << r.err;
    int format = 0;
    const Channels piped = Read(Path("piped.wav"), &format);
    EXPECT_EQ(format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    ASSERT_EQ(piped.size(), 2u);
    ASSERT_EQ(piped[0].size(), c.frames);
    if (c.frames == 20000) {
      EXPECT_EQ(piped, Read(Path("file.wav")));
    }
  }
}

// A file or a stream that ends before the length its header gives was cut short: the render
// says so, and rides what there is.
TEST_F(Command, ATruncatedInputIsSaidToBe) {
  const std::string whole =
      Contents(Write("whole.wav", {Signal(8000, 0.2)}, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
  std::ofstream(Path("cut.wav"), std::ios::binary) << whole.substr(0, 44 + 2 * 5000);
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string stream; // for the FIFO, else the file is read
    std::string in;
    bool cut;
  };
  const Case cases[] = {
      {"a whole file", "", Path("whole.wav"), false},
      {"a cut file", "", Path("cut.wav"), true},
      {"a whole stream", whole, Path("in.fifo"), false},
      {"a cut stream", whole.substr(0, 44 + 2 * 5000), Path("in.fifo"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread feed;
    if (!c.stream.empty()) {
      feed = Feed(c.in, c.stream);
    }
    const Result r = Run({"render", c.in, Path("out.wav"), "-q"});
    if (feed.joinable()) {
      feed.join();
    }
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("ends after 0.11 s, before the 0.18 s its header gives") !=
                  std::string::npos,
              c.cut)
        << r.err;
    EXPECT_EQ(Read(Path("out.wav"))[0].size(), c.cut ? 5000u : 8000u);
  }
}

TEST_F(Command, PipedInputRidesAsTheFileDoes) {
  const std::string in = Write("in.wav", {Signal(30000, 0.2)});
  const std::string sc = Write("sc.wav", {Signal(30000, 0.3, 7)});
  const std::vector<std::string> common = {"--set", "Side Chain Mode=Fix", "-q"};
  std::vector<std::string> args = {"render", in, Path("files.wav"), "--sidechain", sc};
  args.insert(args.end(), common.begin(), common.end());
  Result r = Run(args);
  ASSERT_EQ(r.code, 0) << r.err;

  ASSERT_EQ(mkfifo(Path("sc.fifo").c_str(), 0600), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int savedIn = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  std::thread stdinFeed([fd = fds[1], bytes = Contents(in)] {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::thread scFeed = Feed(Path("sc.fifo"), Contents(sc));
  args = {"render", "-", Path("piped.wav"), "--sidechain", Path("sc.fifo")};
  args.insert(args.end(), common.begin(), common.end());
  r = Run(args);
  stdinFeed.join();
  scFeed.join();
  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  ASSERT_EQ(r.code, 0) << r.err;
  // The same samples; with no length known up front the WAV keeps RF64's header layout.
  EXPECT_EQ(Read(Path("piped.wav")), Read(Path("files.wav")));
  EXPECT_EQ(Contents(Path("piped.wav")).substr(0, 4), "RIFF");

  // What the command writes to standard output (fd 1, where "-" goes) while it runs.
  auto runCapturingStdout = [&](const std::vector<std::string>& command, std::string& streamed) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const int savedOut = dup(STDOUT_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[1]);
    std::thread drain([fd = out[0], &streamed] {
      char buffer[65536];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        streamed.append(buffer, static_cast<size_t>(n));
      }
      close(fd);
    });
    Result result = Run(command);
    fflush(stdout);
    dup2(savedOut, STDOUT_FILENO); // the drain sees the end of the stream
    close(savedOut);
    drain.join();
    return result;
  };

  // OUT "-": the WAV streams to standard output, the report beside it on standard error.
  std::string streamed;
  r = runCapturingStdout({"render", in, "-", "--sidechain", sc, "--set", "Side Chain Mode=Fix"},
                         streamed);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("LUFS"), std::string::npos) << r.err;
  std::ofstream(Path("streamed.wav"), std::ios::binary) << streamed;
  EXPECT_EQ(Read(Path("streamed.wav")), Read(Path("files.wav")));

  // --json "-": standard output holds the JSON alone, the report goes to standard error.
  std::string json;
  r = runCapturingStdout({"render", in, Path("j.wav"), "--json", "-"}, json);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.front(), '{') << json;
  EXPECT_EQ(json.find("loudness in "), std::string::npos) << json;
  EXPECT_NE(r.err.find("loudness in "), std::string::npos) << r.err;
}

// An interrupted render removes its temporary and leaves the old OUT as it was. The input
// is a FIFO that the test holds open, so the render is surely still going when it is
// interrupted.
namespace {
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
        names.push_back(e->d_name);
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}
} // namespace

// However the render ends, a signal it handles or one it cannot (SIGKILL), nothing is left
// beside OUT, with or without the loudness stage's spool, and OUT is as it was.
TEST_F(Command, AnInterruptedRenderLeavesNoTemporaryBehind) {
  const std::string in = Write("in.wav", {Signal(600000, 0.2)});
  const std::string bytes = Contents(in);
  std::ofstream(Path("out.wav")) << "keep me";
  // OUT reaches its temporary a mebibyte at a time: more than that goes in before the signal.
  constexpr size_t kSent = 2'000'000;
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  mkdir(Path("xdg").c_str(), 0700); // the plug-in's support folder
  const std::vector<std::string> before = Listing(mDir);
  // The bytes the render has written to a file in mDir that has no name.
  auto unnamedBytes = [&](pid_t child) {
    off_t most = 0;
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
      char target[PATH_MAX];
      const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
      struct stat info {};
      if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(mDir + "/", 0) == 0 &&
          std::string(target, static_cast<size_t>(n)).find("(deleted)") != std::string::npos &&
          stat(entry.path().c_str(), &info) == 0) {
        most = std::max(most, info.st_size);
      }
    }
    return most;
  };
  for (const bool stage : {false, true}) {
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
      SCOPED_TRACE(std::to_string(signal) + (stage ? " with the loudness stage" : ""));
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::vector<std::string> args = {"render", Path("in.fifo"), Path("out.wav"), "-q"};
        if (stage) {
          args.insert(args.end(), {"--loudness", "-20"});
        }
        std::ostringstream out, err;
        _exit(velomark::Run(args, out, err));
      }
      const int fd = open(Path("in.fifo").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, bytes.data(), kSent), static_cast<ssize_t>(kSent));
      while (unnamedBytes(child) == 0) {
        std::this_thread::yield();
      }
      kill(child, signal);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      close(fd);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
      EXPECT_EQ(Listing(mDir), before);
      EXPECT_EQ(Contents(Path("out.wav")), "keep me");
    }
  }
}

// The loudness stage's spool for an OUT written through goes to the temporary folder under
// no name: what another user placed at the old fixed name (a FIFO, a link) is never opened.
TEST_F(Command, TheSpoolInTheTemporaryFolderHasNoName) {
  const std::string in = Write("in.wav", {Bursts(44100)});
  mkdir(Path("tmp").c_str(), 0777);
  ASSERT_EQ(mkfifo(Path("tmp/.velomark-spool").c_str(), 0600), 0);
  ASSERT_EQ(symlink(in.c_str(), Path("tmp/.vm-spool").c_str()), 0);
  const testsupport::ScopedEnv tmpdir("TMPDIR", Path("tmp").c_str());
  const std::vector<std::string> before = Listing(Path("tmp"));
  ASSERT_EQ(mkfifo(Path("out-fifo.wav").c_str(), 0600), 0);
  // Read from before the render opens it, to the end of what it wrote.
  const int fd = open(Path("out-fifo.wav").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string received;
  std::atomic<bool> ended{false};
  std::thread drain([&] {
    char buffer[65536];
    for (;;) {
      const bool last = ended.load();
      ssize_t n = 0;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        received.append(buffer, static_cast<size_t>(n));
      }
      if (last) {
        return;
      }
      pollfd ready{fd, POLLIN, 0};
      poll(&ready, 1, 20);
    }
  });
  const Result r = Run({"render", in, Path("out-fifo.wav"), "--loudness", "-20", "-q"});
  ended = true;
  drain.join();
  close(fd);
  ASSERT_EQ(r.code, 0) << r.err;
  std::ofstream(Path("received.wav"), std::ios::binary) << received;
  EXPECT_EQ(Read(Path("received.wav"))[0].size(), 44100u);
  EXPECT_EQ(Listing(Path("tmp")), before);
}

// A temporary that a killed process left where the file system takes no unnamed files is
// removed (by the next output into its folder) once it has been untouched for a while; a
// live process's, a fresh one and a file of another name stay.
TEST_F(Command, AStaleTemporaryOfAKilledRenderIsRemoved) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) {
    _exit(0);
  }
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string stale = Path(".vm" + std::to_string(gone) + "-abc123");
  const std::string fresh = Path(".vm" + std::to_string(gone) + "-def456");
  const std::string live = Path(".vm" + std::to_string(getpid()) + "-abc123");
  const std::string other = Path(".vm" + std::to_string(gone) + "-abc1234");
  for (const std::string& path : {stale, fresh, live, other}) {
    std::ofstream(path) << "audio";
    if (path != fresh) {
      const timespec old[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    }
  }
  velomark::RemoveStaleTemporaries(mDir);
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(fresh));
  EXPECT_TRUE(Exists(live));
  EXPECT_TRUE(Exists(other));
}

// A failure on the reader or the writer thread ends the render with its one line and exit
// code, keeps the old OUT and leaves no temporary, and the render never waits on an input
// pipe that went quiet: IN from a socket whose sender resets it, OUT past the process's file
// size limit while IN is a FIFO held open with nothing more in it, and OUT "-" into a pipe
// nobody reads (SIGPIPE ignored). Each render runs in a child process set up for its case.
TEST_F(Command, AFailureOnTheReaderOrWriterThreadEndsTheRender) {
  const std::string in = Write("in.wav", {Signal(5 * 44100, 0.2), Signal(5 * 44100, 0.1, 3)});
  const std::string bytes = Contents(in);
  const std::string out = Path("out.wav");
  std::ofstream(out) << "keep me";
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(mDir)) {
      if (entry.path().filename().string().rfind(".vm", 0) == 0) {
        names.push_back(entry.path().filename());
      }
    }
    return names;
  };
  // The test's own writes into a pipe the render gave up on fail instead of ending it.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);

  // With a report to measure the render reads and writes on threads of its own; quiet, on one.
  for (const bool threads : {true, false}) {
    SCOPED_TRACE(threads ? "reader and writer threads" : "one thread");
    std::filesystem::remove(Path("in.fifo"));
    const std::vector<std::string> measured = {"--json", Path("report.json")};
    // A socket its sender closes with bytes it never read: the render's reads fail with
    // ECONNRESET once half of IN is through.
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ(send(sockets[1], "x", 1, 0), 1);
    // A FIFO that stays open once 2.5 seconds of IN are in it (the render takes them all).
    ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
    int fifo = -1;
    int toStdout[2];
    ASSERT_EQ(pipe(toStdout), 0);

    struct Case {
      const char* name;
      std::vector<std::string> args;
      std::function<void()> setUpChild, feed;
      const char* message;
    };
    const std::vector<Case> cases = {
        {"read error",
         {"render", "-", out, "-q"},
         [&] {
           dup2(sockets[1], STDIN_FILENO);
           close(sockets[0]);
         },
         [&] {
           close(sockets[1]);
           (void)!send(sockets[0], bytes.data(), bytes.size() / 2, MSG_NOSIGNAL);
           close(sockets[0]);
         },
         "cannot read input -: Connection reset by peer"},
        {"write error, input quiet",
         {"render", Path("in.fifo"), out, "-q"},
         [] {
           signal(SIGXFSZ, SIG_IGN);
           const rlimit limit{1 << 16, 1 << 16};
           setrlimit(RLIMIT_FSIZE, &limit);
         },
         [&] {
           fifo = open(Path("in.fifo").c_str(), O_WRONLY);
           (void)!write(fifo, bytes.data(),
                        std::min(bytes.size(), size_t{44 + 25 * 44100 / 10 * 8}));
         },
         "File too large"},
        // The loudness stage's spool fills first: the message names it, not OUT.
        {"the spool's write error",
         {"render", in, out, "-q", "--loudness", "-20"},
         [] {
           signal(SIGXFSZ, SIG_IGN);
           const rlimit limit{1 << 16, 1 << 16};
           setrlimit(RLIMIT_FSIZE, &limit);
         },
         [] {},
         "cannot write the spool of the ridden audio in "},
        {"broken pipe",
         {"render", in, "-", "-q"},
         [&] {
           signal(SIGPIPE, SIG_IGN);
           dup2(toStdout[1], STDOUT_FILENO);
           close(toStdout[0]);
         },
         [&] {
           close(toStdout[0]);
           close(toStdout[1]);
         },
         "cannot write standard output: Broken pipe"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        c.setUpChild();
        std::ostringstream o, e;
        std::vector<std::string> args = c.args;
        if (threads) {
          args.insert(args.end(), measured.begin(), measured.end());
        }
        const int code = velomark::Run(args, o, e);
        std::ofstream(Path("err.txt")) << e.str();
        _exit(code);
      }
      c.feed();
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1);
      const std::string err = Contents(Path("err.txt"));
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_EQ(Contents(out), "keep me");
      EXPECT_TRUE(temporaries().empty());
    }
    close(fifo);
  }
  sigaction(SIGPIPE, &saved, nullptr);
}

// A FLAC whose header gives no length (as a streaming encoder leaves it) is a short file:
// OUT is a plain WAV, not RF64.
TEST_F(Command, AStreamedFlacOfTwoSecondsBecomesAWav) {
  const std::vector<float> signal = Signal(2 * 44100, 0.2);
  Write("in.wav", {signal});
  std::string flac = Contents(Write("in.flac", {signal}, kRate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
  // STREAMINFO's 36-bit count of samples, from bit 4 of byte 21 on: 0 means "not known".
  flac[21] = static_cast<char>(flac[21] & 0xF0);
  std::fill(flac.begin() + 22, flac.begin() + 26, '\0');
  std::ofstream(Path("streamed.flac"), std::ios::binary) << flac;
  const Result r = Run({"render", Path("streamed.flac"), Path("out.wav"), "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Contents(Path("out.wav")).substr(0, 4), "RIFF");
  EXPECT_EQ(Read(Path("out.wav"))[0].size(), signal.size());
}

// The plot draws its text through cairo and fontconfig; under the address sanitizer this
// also checks that only fontconfig's own leak is suppressed (scripts/lsan.supp).
TEST_F(Command, PlotIsAPngPicture) {
  const std::string in = Write("in.wav", {Bursts(44100)});
  const Result r = Run({"render", in, Path("out.wav"), "--plot", Path("ride.png"), "-q"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Contents(Path("ride.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// ---- many files at once --------------------------------------------------------------------

TEST_F(Command, BatchRendersEachFileAsASingleRenderAndKeepsFailuresApart) {
  const std::string mono = Write("mono.wav", {Bursts(30000)});
  const std::string stereo = Write("stereo.flac", {Bursts(20000), Signal(20000, 0.2)}, kRate,
                                   SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::ofstream(Path("text.wav")) << "this is not audio\n";
  // PCM: a float WAV's peak chunk holds the second it was written in.
  const std::vector<std::string> settings = {"--set", "PreDelay Off/On=On", "--block",
                                             "300",   "--format",           "pcm24"};
  std::vector<std::string> args = {"render",
                                   mono,
                                   Path("miss\ning.wav"),
                                   stereo,
                                   Path("text.wav"),
                                   "--output-dir",
                                   Path("ridden"),
                                   "-j",
                                   "2",
                                   "--json"};
  args.insert(args.end(), settings.begin(), settings.end());
  const Result r = Run(args);
  EXPECT_EQ(r.code, 1);

  // One line for each failed file, naming it; the others rendered and reported.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
  EXPECT_NE(r.err.find("velomark: " + Path("miss\\ning.wav") + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("velomark: " + Path("text.wav") + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(mono + " -> " + Path("ridden/mono.wav")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(stereo + " -> " + Path("ridden/stereo.wav")), std::string::npos);
  EXPECT_NE(r.out.find("rendered 2 of 4 files"), std::string::npos) << r.out;
  EXPECT_EQ(Listing(Path("ridden")),
            (std::vector<std::string>{"mono.json", "mono.wav", "stereo.json", "stereo.wav"}));

  // Each OUT is the file a single render with the same options writes.
  for (const auto& [in, name] : {std::pair{mono, "mono"}, std::pair{stereo, "stereo"}}) {
    std::vector<std::string> single = {"render", in, Path(std::string(name) + "-single.wav"), "-q"};
    single.insert(single.end(), settings.begin(), settings.end());
    ASSERT_EQ(Run(single).code, 0);
    EXPECT_EQ(Unclocked(Path("ridden/" + std::string(name) + ".wav")),
              Unclocked(Path(std::string(name) + "-single.wav")))
        << name;
    EXPECT_NE(Contents(Path("ridden/" + std::string(name) + ".json")).find("\"input\": "),
              std::string::npos);
  }

  // A dry run renders nothing and says so.
  const Result dry = Run({"render", mono, "--output-dir", Path("dry"), "--auto", "--dry-run"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_NE(dry.out.find("analysed 1 of 1 files (--dry-run: nothing rendered)"), std::string::npos)
      << dry.out;
  EXPECT_EQ(dry.out.find("real time"), std::string::npos) << dry.out;
}

TEST_F(Command, BatchRefusesWhatCannotWorkBeforeRenderingAnything) {
  const std::string a = Write("a.wav", {Signal(4000, 0.1)});
  mkdir(Path("sub").c_str(), 0777);
  const std::string sameName =
      Write("sub/a.flac", {Signal(4000, 0.1)}, kRate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string b = Write("b.wav", {Signal(4000, 0.2)});
  const std::string bBefore = Contents(b);
  const Case cases[] = {
      {{"render", a, sameName, "--output-dir", Path("out")}, "would both be rendered to"},
      // out/a.wav is a link to b.wav: rendering a there would destroy b.
      {{"render", a, b, "--output-dir", Path("out")}, "would overwrite the input"},
      // Into the inputs' own folder only when asked.
      {{"render", b, "--output-dir", mDir}, "add --in-place"},
      {{"render", a, "--output-dir", Path("out"), "--sidechain", a}, "cannot go with"},
      {{"render", "--output-dir", Path("out")}, "at least one IN"},
      {{"render", a, Path("x.wav"), "-j", "2"}, "-j goes with --output-dir"},
      {{"render", a, "--output-dir", Path("out"), "-j", "0"}, "from 1 to 1024"},
      {{"render", a, "--output-dir", Path("a.wav/out")}, "cannot create the output folder"},
  };
  for (const Case& c : cases) {
    const bool linked = c.args[2] == b && c.args[3] == "--output-dir";
    if (linked) {
      mkdir(Path("out").c_str(), 0777);
      ASSERT_EQ(symlink("../b.wav", Path("out/a.wav").c_str()), 0);
    }
    const Result r = Run(c.args);
    EXPECT_NE(r.code, 0) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Contents(b), bBefore) << c.message;
    EXPECT_EQ(Exists(Path("out")), linked) << c.message;
    if (linked) {
      std::filesystem::remove_all(Path("out"));
    }
  }
  Result r = Run({"render", b, "--output-dir", mDir, "--in-place", "-q"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(Contents(b), bBefore);

  // With -n a file whose OUT exists fails alone; the others are rendered.
  ASSERT_EQ(Run({"render", a, "--output-dir", Path("again"), "-q"}).code, 0);
  const std::string kept = Contents(Path("again/a.wav"));
  r = Run({"render", a, b, "--output-dir", Path("again"), "-n", "-q"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("a.wav exists, and -n says never to replace a file"), std::string::npos)
      << r.err;
  EXPECT_EQ(Contents(Path("again/a.wav")), kept);
  EXPECT_TRUE(Exists(Path("again/b.wav")));
}

// A batch killed as a script's terminate kills it (SIGTERM to its process) takes its renders
// with it: none goes on to put its OUT in place after the failure.
TEST_F(Command, ABatchsRendersEndWithIt) {
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  const pid_t batch = fork();
  ASSERT_GE(batch, 0);
  if (batch == 0) {
    std::ostringstream out, err;
    _exit(velomark::Run({"render", Path("in.fifo"), "--output-dir", Path("out"), "-q"}, out, err));
  }
  // The render has IN open once the FIFO opens for writing; a WAV header and a little audio
  // start it.
  const int fd = open(Path("in.fifo").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string head = Contents(Write("head.wav", {Signal(44100, 0.1)}));
  ASSERT_EQ(write(fd, head.data(), 4096), 4096);
  kill(batch, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(batch, &status, 0), batch);
  // The render's end closes the FIFO's last reader.
  pollfd gone{fd, 0, 0};
  ASSERT_EQ(poll(&gone, 1, 60000), 1) << "the render outlived its batch";
  EXPECT_TRUE(gone.revents & POLLERR);
  close(fd);
  EXPECT_FALSE(Exists(Path("out/in.wav")));
}

// ---- the editor's images ---------------------------------------------------------------

namespace {

// The editor of `plugin` drawn once, as its view presents it.
std::vector<uint32_t> DrawnEditor(velomark::Plugin& plugin) {
  plugin.OpenEditor();
  return plugin.DrawEditor().pixels;
}

} // namespace

// A render makes an instance but never draws its editor: the images are read when the editor
// first draws, not before. A copy of the bundle loses its images once the instance exists;
// the editor then draws without them, which it could not if they had been decoded already.
TEST_F(Command, AnInstanceDecodesNoImageUntilItsEditorDraws) {
  namespace fs = std::filesystem;
  try {
    const fs::path copy = Path("copy/Velomark.aaxplugin");
    fs::create_directories(copy);
    fs::copy(VELOMARK_TEST_BUNDLE, copy, fs::copy_options::recursive);
    std::vector<uint32_t> withImages;
    {
      velomark::Plugin plugin(VELOMARK_TEST_BUNDLE, 2, 48000.0);
      withImages = DrawnEditor(plugin);
    }
    velomark::Plugin plugin(copy.string(), 2, 48000.0);
    size_t removed = 0;
    for (const auto& entry : fs::directory_iterator(copy / "Contents" / "Resources")) {
      if (entry.path().extension() == ".png") {
        removed += fs::remove(entry.path()) ? 1 : 0;
      }
    }
    ASSERT_GT(removed, 20u);
    const std::vector<uint32_t> withoutImages = DrawnEditor(plugin);
    ASSERT_EQ(withoutImages.size(), withImages.size());
    size_t differing = 0;
    for (size_t i = 0; i < withImages.size(); ++i) {
      differing += withImages[i] != withoutImages[i] ? 1 : 0;
    }
    EXPECT_GT(differing, withImages.size() / 2) << "the images were drawn after all";
  } catch (const velomark::CliError& e) {
    FAIL() << e.message;
  }
}
