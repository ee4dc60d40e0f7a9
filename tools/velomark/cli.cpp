#include "tools/velomark/cli.h"

#include "tools/velomark/analysis.h"
#include "tools/velomark/audio.h"
#include "tools/velomark/plugin.h"
#include "tools/velomark/presetfile.h"
#include "tools/velomark/report.h"

#include "platform/appkit/x11.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace velomark {

namespace {

constexpr const char* kUsage =
    "usage: velomark render IN.wav OUT.wav [--sidechain FILE] [--preset NAME|FILE]\n"
    "                       [--set \"NAME=VALUE\"]... [--block N] [--format float|pcm16|pcm24]\n"
    "                       [--write-automation FILE.csv | --read-automation FILE.csv]\n"
    "                       [--no-latency-compensation] [--plot FILE.png] [--json FILE] [-q]\n"
    "       velomark snapshot OUT.png [--preset ...] [--set ...] [--input IN.wav --at SECONDS]\n"
    "                       [--hover NAME]\n"
    "       velomark presets list | velomark presets show FILE.tps\n"
    "       velomark ui [IN.wav]\n"
    "       velomark info\n"
    "every command takes --bundle PATH (default: $VELOMARK_BUNDLE, else the build's\n"
    "Velomark.aaxplugin)\n";

constexpr double kEditorTicksPerSecond = 60.0;
constexpr double kAnalysisWindow = 0.05;

[[noreturn]] void Usage(const std::string& message) {
  throw CliError{message, 2};
}

// Options shared by the commands; each command says which it accepts.
struct Options {
  std::vector<std::string> positional;
  std::string bundle;
  std::string sidechain;
  std::string preset;
  std::vector<std::string> sets;
  int block = 512;
  std::optional<SampleFormat> format;
  std::string writeAutomation, readAutomation;
  bool latencyCompensation = true;
  std::string plot, json;
  bool quiet = false;
  std::string input;
  std::optional<double> at;
  std::string hover;
};

double ParseNumberOption(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value)) {
    Usage(option + " \"" + text + "\": not a number");
  }
  return value;
}

Options Parse(const std::vector<std::string>& args, size_t first,
              const std::vector<std::string>& allowed) {
  Options o;
  auto allowedOption = [&](const std::string& name) {
    return name == "--bundle" || std::find(allowed.begin(), allowed.end(), name) != allowed.end();
  };
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') {
      o.positional.push_back(a);
      continue;
    }
    if (!allowedOption(a)) {
      Usage("unknown option " + a);
    }
    if (a == "-q" || a == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (a == "--no-latency-compensation") {
      o.latencyCompensation = false;
      continue;
    }
    if (i + 1 >= args.size()) {
      Usage(a + " needs a value");
    }
    const std::string& v = args[++i];
    if (a == "--bundle") {
      o.bundle = v;
    } else if (a == "--sidechain") {
      o.sidechain = v;
    } else if (a == "--preset") {
      o.preset = v;
    } else if (a == "--set") {
      o.sets.push_back(v);
    } else if (a == "--block") {
      const double n = ParseNumberOption(a, v);
      if (n < 1 || n > 65536 || n != std::floor(n)) {
        Usage("--block " + v + ": expected a whole number of samples from 1 to 65536");
      }
      o.block = static_cast<int>(n);
    } else if (a == "--format") {
      if (v == "float") {
        o.format = SampleFormat::Float;
      } else if (v == "pcm16") {
        o.format = SampleFormat::Pcm16;
      } else if (v == "pcm24") {
        o.format = SampleFormat::Pcm24;
      } else {
        Usage("--format " + v + ": expected float, pcm16 or pcm24");
      }
    } else if (a == "--write-automation") {
      o.writeAutomation = v;
    } else if (a == "--read-automation") {
      o.readAutomation = v;
    } else if (a == "--plot") {
      o.plot = v;
    } else if (a == "--json") {
      o.json = v;
    } else if (a == "--input") {
      o.input = v;
    } else if (a == "--at") {
      o.at = ParseNumberOption(a, v);
      if (*o.at < 0) {
        Usage("--at " + v + ": expected seconds from 0 on");
      }
    } else if (a == "--hover") {
      o.hover = v;
    }
  }
  return o;
}

// Every output goes to a temporary file first; this finds an unwritable place before the work.
void CheckWritable(const std::string& path) {
  if (!path.empty()) {
    TemporaryFile probe(path); // throws with the reason, removes itself
  }
}

// The directory entry that writing `path` through a temporary file replaces.
std::string EntryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  char resolved[PATH_MAX];
  if (!realpath(folder.c_str(), resolved)) {
    return path; // no such folder: writing there fails anyway
  }
  const std::string real = resolved;
  return (real == "/" ? "" : real) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// A file named on the command line, with the option that names it.
struct NamedFile {
  std::string role;
  std::string path;
};

// Refuses an output that would replace an input or another output: one of them would be lost.
// Only OUT over IN may be (a render in place): IN is read to its end before OUT replaces it.
void CheckOutputs(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                  bool inPlaceAllowed) {
  std::vector<std::string> written;
  for (size_t i = 0; i < outputs.size(); ++i) {
    written.push_back(outputs[i].path.empty() ? "" : EntryOf(outputs[i].path));
    if (written[i].empty()) {
      continue;
    }
    for (size_t j = 0; j < i; ++j) {
      if (written[j] == written[i]) {
        Usage(outputs[j].role + " and " + outputs[i].role + " name the same file " +
              outputs[i].path);
      }
    }
    for (size_t j = 0; j < inputs.size(); ++j) {
      char resolved[PATH_MAX];
      if (inputs[j].path.empty() || !realpath(inputs[j].path.c_str(), resolved) ||
          written[i] != resolved || (inPlaceAllowed && i == 0 && j == 0)) {
        continue;
      }
      Usage(outputs[i].role + " " + outputs[i].path + " would overwrite the input " +
            inputs[j].path + " (" + inputs[j].role + ")");
    }
  }
}

std::string FourCC(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xFF);
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

std::string FormatDb(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// ---- the parameters a render needs to know by name ----

struct Known {
  const ParamInfo* outGain = nullptr;
  const ParamInfo* automationMode = nullptr;
  const ParamInfo* target = nullptr;
  const ParamInfo* noise = nullptr;
  const ParamInfo* power = nullptr;
  const ParamInfo* sideChainMode = nullptr;

  explicit Known(const Plugin& plugin)
      : outGain(plugin.Find("Out:Gain")), automationMode(plugin.Find("Gain Automation Mode")),
        target(plugin.Find("Target Level dB")), noise(plugin.Find("Noise Level dB")),
        power(plugin.Find("Power Off/On")), sideChainMode(plugin.Find("Side Chain Mode")) {}
};

void ApplySettings(Plugin& plugin, const Options& o) {
  if (!o.preset.empty()) {
    plugin.ApplyPreset(o.preset);
  }
  for (const std::string& set : o.sets) {
    plugin.Set(set);
  }
}

// ---- render ----

class Progress {
public:
  explicit Progress(bool show, std::ostream& err) : mShow(show), mErr(err) {}
  void Update(double fraction) {
    if (!mShow) {
      return;
    }
    const int percent = static_cast<int>(fraction * 100.0);
    if (percent == mLast) {
      return;
    }
    mLast = percent;
    const int filled = percent * 40 / 100;
    mErr << "\rrendering [" << std::string(static_cast<size_t>(filled), '#')
         << std::string(static_cast<size_t>(40 - filled), '.') << "] " << percent << "%"
         << std::flush;
  }
  void Done() {
    if (mShow && mLast >= 0) {
      mErr << "\r" << std::string(60, ' ') << "\r" << std::flush;
    }
  }

private:
  bool mShow;
  std::ostream& mErr;
  int mLast = -1;
};

int Render(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Options o = Parse(args, 1,
                          {"--sidechain", "--preset", "--set", "--block", "--format",
                           "--write-automation", "--read-automation", "--no-latency-compensation",
                           "--plot", "--json", "-q", "--quiet"});
  if (o.positional.size() != 2) {
    Usage("render needs IN and OUT");
  }
  if (!o.writeAutomation.empty() && !o.readAutomation.empty()) {
    Usage("--write-automation and --read-automation exclude each other");
  }
  const std::string& inPath = o.positional[0];
  const std::string& outPath = o.positional[1];
  CheckOutputs({{"OUT", outPath},
                {"--write-automation", o.writeAutomation},
                {"--plot", o.plot},
                {"--json", o.json}},
               {{"IN", inPath},
                {"--sidechain", o.sidechain},
                {"--read-automation", o.readAutomation},
                {"--preset", o.preset}},
               true);

  // Everything that can be wrong with the input is found before OUT is touched; only a
  // read error further into IN shows during the render (and leaves no OUT either).
  AudioReader in(inPath, "input");
  const int channels = in.Channels();
  if (channels != 1 && channels != 2) {
    throw CliError{"input " + inPath + " has " + std::to_string(channels) +
                   " channels; only mono and stereo can be ridden"};
  }
  if (in.FramesHint() == 0) {
    throw CliError{"input " + inPath + " holds no samples"};
  }
  // One channel, or two averaged; past its end silence, and cut at the input's end.
  std::vector<float> sideChain;
  if (!o.sidechain.empty()) {
    const Audio sc = ReadAudio(o.sidechain, "side chain");
    if (sc.sampleRate != in.SampleRate()) {
      char text[160];
      std::snprintf(text, sizeof text, " runs at %.0f Hz, the input at %.0f Hz", sc.sampleRate,
                    in.SampleRate());
      throw CliError{"side chain " + o.sidechain + text};
    }
    if (sc.channels.size() > 2) {
      throw CliError{"side chain " + o.sidechain + " has " + std::to_string(sc.channels.size()) +
                     " channels; it must have one or two"};
    }
    sideChain.assign(sc.Frames(), 0.0f);
    for (size_t i = 0; i < sc.Frames(); ++i) {
      float sum = 0.0f;
      for (const auto& channel : sc.channels) {
        sum += channel[i];
      }
      sideChain[i] = sum / static_cast<float>(sc.channels.size());
    }
  }
  std::vector<GainPoint> playback;
  if (!o.readAutomation.empty()) {
    playback = ReadAutomation(o.readAutomation);
  }
  for (const std::string& path : {outPath, o.writeAutomation, o.plot, o.json}) {
    CheckWritable(path);
  }

  Plugin plugin(ResolveBundlePath(o.bundle), channels, in.SampleRate());
  ApplySettings(plugin, o);
  const Known known(plugin);
  if ((!o.writeAutomation.empty() || !o.readAutomation.empty()) &&
      (!known.automationMode || !known.outGain)) {
    throw CliError{"the plug-in has no \"Gain Automation Mode\" and \"Out:Gain\" parameters"};
  }
  if (!o.writeAutomation.empty()) {
    plugin.SetValue(*known.automationMode, "Write");
  } else if (!o.readAutomation.empty()) {
    plugin.SetValue(*known.automationMode, "Read");
  }
  const std::string mode = known.automationMode ? plugin.Text(*known.automationMode) : "n/a";
  // With its window open the editor's timer reports the applied gain in "Write" mode; in
  // "Read" mode it would report it back into the automation, so the window stays closed.
  const bool reportsGain = mode == "Write" && known.outGain;
  if (reportsGain) {
    plugin.OpenEditor();
  } else {
    plugin.CloseEditor();
  }

  aaxhost::Instance& host = plugin.Host();
  const bool withSideChain = !o.sidechain.empty();
  std::vector<float> scBuf(static_cast<size_t>(o.block));
  // A block of no frames lets the plug-in report its latency before any audio.
  host.Render(nullptr, nullptr, 0, withSideChain ? scBuf.data() : nullptr);
  int32_t latency = 0;
  host.GetController().GetSignalLatency(&latency);
  latency = std::max(latency, 0);
  const size_t compensation = o.latencyCompensation ? static_cast<size_t>(latency) : 0;

  // IN is read and OUT written a block at a time; the loudness and level curves of both
  // are measured on worker threads meanwhile. OUT sample j is the plug-in's output at
  // j + compensation; the plug-in is fed silence after the end of IN. With the delay left
  // in OUT, the gain is measured on the output at j + latency all the same (the same moment
  // of the signal as IN's sample j), so the render goes on for the delay past OUT's end.
  const bool alignedApart = compensation != static_cast<size_t>(latency);
  const double sr = in.SampleRate();
  const size_t block = static_cast<size_t>(o.block);
  const size_t ch = static_cast<size_t>(channels);
  std::vector<float> inInterleaved(block * ch);
  std::vector<float> outInterleaved(block * ch);
  std::vector<std::vector<float>> inBuf(ch, std::vector<float>(block));
  std::vector<std::vector<float>> outBuf(ch, std::vector<float>(block));
  std::vector<const float*> inPtrs;
  std::vector<float*> outPtrs;
  for (size_t c = 0; c < ch; ++c) {
    inPtrs.push_back(inBuf[c].data());
    outPtrs.push_back(outBuf[c].data());
  }
  TemporaryFile outFile(outPath);
  AudioWriter writer(outFile, sr, channels, o.format.value_or(in.Format()), in.FramesHint());
  BackgroundAnalysis inAnalysis(channels, sr, kAnalysisWindow);
  BackgroundAnalysis outAnalysis(channels, sr, kAnalysisWindow);
  LevelMeter alignedLevels(channels, sr, kAnalysisWindow);

  std::vector<GainPoint> reported;
  long long ticksDone = 0;
  host.GetController().ClearParameterTraffic();
  Progress progress(!o.quiet && isatty(2), err);
  const double expectedTotal = static_cast<double>(in.FramesHint() + compensation);
  const auto started = std::chrono::steady_clock::now();
  bool inEnded = false;
  size_t frames = 0; // IN's length, once its end is reached
  size_t total = 0;  // frames + latency, once IN's end is reached
  size_t outEnd = 0; // frames + compensation, once IN's end is reached
  size_t n = 0;
  for (size_t pos = 0;; pos += n) {
    size_t got = 0;
    if (!inEnded) {
      got = in.Read(inInterleaved.data(), block);
      if (got < block) {
        inEnded = true;
        frames = pos + got;
        outEnd = frames + compensation;
        total = alignedApart ? frames + static_cast<size_t>(latency) : outEnd;
      }
      inAnalysis.Add(inInterleaved.data(), got);
    }
    if (inEnded && pos >= total) {
      break;
    }
    // No block runs over OUT's end, so OUT is rendered as it would be without the extra.
    n = !inEnded ? block : std::min(block, (pos < outEnd ? outEnd : total) - pos);
    for (size_t c = 0; c < ch; ++c) {
      float* buf = inBuf[c].data();
      for (size_t i = 0; i < got; ++i) {
        buf[i] = inInterleaved[i * ch + c];
      }
      std::fill(buf + got, buf + n, 0.0f);
    }
    if (withSideChain) {
      for (size_t i = 0; i < n; ++i) {
        const size_t at = pos + i;
        scBuf[i] = i < got && at < sideChain.size() ? sideChain[at] : 0.0f;
      }
    }
    if (!playback.empty()) {
      // The host plays the ride back on the output's time line.
      const double t = (static_cast<double>(pos) - static_cast<double>(compensation)) / sr;
      const double gain =
          std::clamp(GainAt(playback, t), known.outGain->minValue, known.outGain->maxValue);
      host.SetParameter(known.outGain->id.c_str(), plugin.NormalizedFromReal(*known.outGain, gain));
      host.Idle();
    }
    host.Render(inPtrs.data(), outPtrs.data(), static_cast<int32_t>(n),
                withSideChain ? scBuf.data() : nullptr);
    // The frames rendered from `skip` on, up to `end`, interleaved; how many there are.
    auto interleave = [&](size_t skip, size_t end) -> size_t {
      const size_t from = pos >= skip ? 0 : std::min(n, skip - pos);
      const size_t to = inEnded ? std::min(n, end > pos ? end - pos : 0) : n;
      for (size_t c = 0; c < ch && from < to; ++c) {
        const float* buf = outBuf[c].data();
        for (size_t i = from; i < to; ++i) {
          outInterleaved[(i - from) * ch + c] = buf[i];
        }
      }
      return from < to ? to - from : 0;
    };
    // Every frame rendered from `compensation` on, up to OUT's end, belongs to OUT.
    if (const size_t count = interleave(compensation, outEnd)) {
      writer.Write(outInterleaved.data(), count);
      outAnalysis.Add(outInterleaved.data(), count);
    }
    if (alignedApart) {
      if (const size_t count = interleave(static_cast<size_t>(latency), total)) {
        alignedLevels.Add(outInterleaved.data(), count);
      }
    }
    if (reportsGain && (!inEnded || pos < outEnd)) {
      const long long due =
          static_cast<long long>(std::floor((pos + n) * kEditorTicksPerSecond / sr));
      for (; ticksDone < due; ++ticksDone) {
        plugin.Tick(1);
        const double t = (static_cast<double>(pos + n) - static_cast<double>(compensation)) / sr;
        for (const aaxhost::ParameterEvent& e : host.GetController().ParameterTraffic()) {
          if (e.kind == aaxhost::ParameterEvent::Kind::SetValue && e.id == known.outGain->id &&
              t >= 0) {
            reported.push_back({t, plugin.RealFromNormalized(*known.outGain, e.value)});
          }
        }
        host.GetController().ClearParameterTraffic();
      }
    }
    progress.Update(std::min(1.0, static_cast<double>(pos + n) / expectedTotal));
  }
  if (frames == 0) {
    throw CliError{"input " + inPath + " holds no samples"};
  }
  writer.Close();
  inAnalysis.Finish();
  outAnalysis.Finish();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.Done();
  sideChain.resize(withSideChain ? frames : 0, 0.0f);

  // ---- what happened ----
  Report report;
  report.input = inPath;
  report.output = outPath;
  report.sampleRate = sr;
  report.channels = channels;
  report.seconds = static_cast<double>(frames) / sr;
  report.automationMode = mode;
  report.in = inAnalysis.LoudnessResult();
  report.out = outAnalysis.LoudnessResult();
  report.latency = latency;
  report.latencyCompensated = o.latencyCompensation;
  report.wallSeconds = wall;

  const Curve& inCurve = inAnalysis.Levels();
  const Curve& outCurve = outAnalysis.Levels();
  const Curve alignedCurve = alignedApart ? alignedLevels.Finish() : Curve{};
  const Curve& outAligned = alignedApart ? alignedCurve : outCurve;
  std::vector<GainPoint> gain;
  std::string gainLabel;
  if (reportsGain) {
    gain = reported;
    report.gainSource = "the \"Out:Gain\" values the plug-in reported, " +
                        std::to_string(reported.size()) + " of them";
    gainLabel = "applied gain: the \"Out:Gain\" values the plug-in reported";
  } else {
    // Only in "Write" mode are the plug-in's reports the ride; measure it from the signals.
    for (size_t i = 0; i < inCurve.db.size() && i < outAligned.db.size(); ++i) {
      if (std::isfinite(inCurve.db[i]) && inCurve.db[i] > -60.0 &&
          std::isfinite(outAligned.db[i])) {
        gain.push_back({(i + 0.5) * inCurve.windowSeconds, outAligned.db[i] - inCurve.db[i]});
      }
    }
    report.gainSource = "measured as output/input level per 50 ms window where the input is "
                        "above -60 dBFS, Output Gain included; the plug-in's reports are taken "
                        "only in \"Write\" mode";
    gainLabel = "applied gain: output/input level per 50 ms (measured, not reported)";
  }
  if (!gain.empty()) {
    std::vector<double> values;
    for (const GainPoint& p : gain) {
      values.push_back(p.gainDb);
    }
    std::sort(values.begin(), values.end());
    report.haveGain = true;
    report.gainMin = values.front();
    report.gainMax = values.back();
    const size_t mid = values.size() / 2;
    report.gainMedian = values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
  } else if (reportsGain) {
    report.gainSource = "the plug-in reported no \"Out:Gain\" values";
  } else {
    report.gainSource = "the input is silent";
  }

  if (mode == "Read") {
    report.haveActivity = true;
    report.ridingSeconds = report.seconds;
    report.activitySource = "in \"Read\" mode the plug-in applies the automation throughout";
  } else if (known.target && known.noise) {
    const double threshold = plugin.Value(*known.target) + plugin.Value(*known.noise);
    const bool powered = !known.power || plugin.Text(*known.power) != "Off";
    const bool onSideChain =
        known.sideChainMode && plugin.Text(*known.sideChainMode) != "Off" && !sideChain.empty();
    Audio detection;
    if (onSideChain) {
      detection.sampleRate = sr;
      detection.channels = {sideChain};
    }
    const Curve curve = onSideChain ? LevelCurve(detection, kAnalysisWindow) : inCurve;
    double riding = 0.0;
    const double window = curve.windowSeconds;
    for (size_t i = 0; i < curve.db.size(); ++i) {
      const double length = std::clamp(report.seconds - i * window, 0.0, window);
      if (powered && curve.db[i] > threshold) {
        riding += length;
      }
    }
    report.haveActivity = true;
    report.ridingSeconds = riding;
    report.idleSeconds = std::max(0.0, report.seconds - riding);
    char text[200];
    std::snprintf(text, sizeof text,
                  "estimated from the %s level per 50 ms against Target Level + Noise Level = "
                  "%.1f dB%s",
                  onSideChain ? "side-chain" : "input", threshold, powered ? "" : "; power is off");
    report.activitySource = text;
  } else {
    report.activitySource = "the plug-in has no \"Target Level dB\" and \"Noise Level dB\"";
  }

  // ---- outputs: the extras first, OUT last, so a failure leaves no OUT ----
  if (!o.writeAutomation.empty()) {
    WriteTextFile(o.writeAutomation, FormatAutomation(reported));
  }
  if (!o.plot.empty()) {
    PlotData plot;
    plot.input = inCurve;
    plot.output = outCurve;
    plot.gain = gain;
    plot.gainLabel = gainLabel;
    if (known.target) {
      plot.haveTarget = true;
      plot.targetDb = plugin.Value(*known.target);
    }
    const size_t slash = inPath.rfind('/');
    plot.title =
        "Velomark ride of " + (slash == std::string::npos ? inPath : inPath.substr(slash + 1));
    WritePlot(o.plot, plot);
  }
  if (!o.json.empty()) {
    WriteTextFile(o.json, FormatReportJson(report));
  }
  outFile.Commit();
  if (!o.quiet) {
    out << FormatReport(report);
  }
  return 0;
}

// ---- snapshot ----

int Snapshot(const std::vector<std::string>& args, std::ostream&, std::ostream&) {
  const Options o = Parse(args, 1, {"--preset", "--set", "--input", "--at", "--hover"});
  if (o.positional.size() != 1) {
    Usage("snapshot needs OUT.png");
  }
  if (o.at && o.input.empty()) {
    Usage("--at needs --input");
  }
  const std::string& outPath = o.positional[0];
  CheckOutputs({{"OUT.png", outPath}}, {{"--input", o.input}, {"--preset", o.preset}}, false);
  std::optional<Audio> in;
  if (!o.input.empty()) {
    in = ReadAudio(o.input, "input");
    if (in->channels.size() != 1 && in->channels.size() != 2) {
      throw CliError{"input " + o.input + " has " + std::to_string(in->channels.size()) +
                     " channels; only mono and stereo can be ridden"};
    }
    if (o.at && *o.at > in->Seconds()) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f", in->Seconds());
      throw CliError{"--at is beyond the end of " + o.input + " (" + text + " s)"};
    }
  }
  CheckWritable(outPath);
  Plugin plugin(ResolveBundlePath(o.bundle), in ? static_cast<int>(in->channels.size()) : 1,
                in ? in->sampleRate : 44100.0);
  ApplySettings(plugin, o);
  plugin.OpenEditor();
  if (in) {
    const size_t until = o.at ? static_cast<size_t>(*o.at * in->sampleRate) : in->Frames();
    const size_t block = 512;
    std::vector<std::vector<float>> inBuf(in->channels.size(), std::vector<float>(block));
    std::vector<std::vector<float>> outBuf(in->channels.size(), std::vector<float>(block));
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    for (size_t c = 0; c < in->channels.size(); ++c) {
      inPtrs.push_back(inBuf[c].data());
      outPtrs.push_back(outBuf[c].data());
    }
    long long ticks = 0;
    for (size_t pos = 0; pos < until; pos += block) {
      const size_t n = std::min(block, until - pos);
      for (size_t c = 0; c < in->channels.size(); ++c) {
        std::copy_n(in->channels[c].begin() + static_cast<long>(pos), n, inBuf[c].begin());
      }
      plugin.Host().Render(inPtrs.data(), outPtrs.data(), static_cast<int32_t>(n));
      const long long due =
          static_cast<long long>(std::floor((pos + n) * kEditorTicksPerSecond / in->sampleRate));
      if (due > ticks) {
        plugin.Tick(static_cast<int>(due - ticks));
        ticks = due;
      }
    }
  }
  if (!o.hover.empty()) {
    const ParamInfo* param = plugin.Find(o.hover);
    const auto point = ControlPoint(o.hover);
    if (!param || !point) {
      throw CliError{"--hover \"" + o.hover + "\": no control of that name in the editor"};
    }
    plugin.HoverEditor(point->first, point->second);
  }
  plugin.Tick(1);
  ak::View* view = plugin.EditorView();
  view->SetNeedsDisplayInRect(0, 0, static_cast<float>(view->Width()),
                              static_cast<float>(view->Height()));
  plugin.Backend().Display();
  const ak::HeadlessBackend::Frame* frame = nullptr;
  for (const auto& f : plugin.Backend().Frames()) {
    if (f.view == view) {
      frame = &f;
    }
  }
  if (!frame) {
    throw CliError{"the plug-in's editor presented no picture"};
  }
  WriteFramePng(outPath, frame->pixels.data(), frame->width, frame->height);
  return 0;
}

// ---- presets ----

int Presets(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  if (args.size() < 2) {
    Usage("presets needs list or show FILE.tps");
  }
  const Options o = Parse(args, 2, {});
  if (args[1] == "list") {
    if (!o.positional.empty()) {
      Usage("presets list takes no file");
    }
    Plugin plugin(ResolveBundlePath(o.bundle), 1, 44100.0);
    for (const std::string& name : plugin.FactoryPresets()) {
      out << name << "\n";
    }
    return 0;
  }
  if (args[1] != "show" || o.positional.size() != 1) {
    Usage("presets needs list or show FILE.tps");
  }
  const std::string& path = o.positional[0];
  const PresetFile file = ReadPresetFile(path);
  Plugin plugin(ResolveBundlePath(o.bundle), 1, 44100.0);
  const std::string vendor = plugin.Bundle().Description().manufacturerName;
  const auto& names = plugin.Bundle().Description().effects[0].names;
  const std::string name = names.empty() ? "" : names[0];
  if (!file.Matches(vendor, name)) {
    throw CliError{"preset file " + path + " is refused: it is for " + file.vendor + " " +
                   file.pluginName + ", not " + vendor + " " + name};
  }
  // A saved file holds every parameter, but loading one changes only the preset members.
  // The plug-in tells which they are: move each named parameter away from its default, and
  // "Reset to Default" brings back the members and leaves the others where they were moved.
  std::vector<std::pair<const ParamInfo*, double>> moved;
  for (const auto& entry : file.values) {
    const ParamInfo* param = plugin.Find(entry.first);
    if (!param ||
        std::any_of(moved.begin(), moved.end(), [&](const auto& m) { return m.first == param; })) {
      continue;
    }
    const double def = plugin.Value(*param);
    const double lo = std::min(param->minValue, param->maxValue);
    const double hi = std::max(param->minValue, param->maxValue);
    char away[40];
    std::snprintf(away, sizeof away, "%.17g", def - lo > hi - def ? lo : hi);
    plugin.SetValue(*param, away);
    moved.emplace_back(param, def);
  }
  std::vector<const ParamInfo*> kept;
  std::vector<double> afterMove;
  for (const auto& [param, def] : moved) {
    afterMove.push_back(plugin.Value(*param));
  }
  plugin.ResetToDefault();
  for (size_t i = 0; i < moved.size(); ++i) {
    const auto& [param, def] = moved[i];
    if (afterMove[i] != def && plugin.Value(*param) == afterMove[i]) {
      kept.push_back(param);
    }
  }

  out << "accepted: " << path << "\n";
  out << "preset name: " << file.presetName << "\n";
  out << "written by: " << file.vendor << " " << file.pluginName << " " << file.version << "\n";
  out << "values it holds:\n";
  for (const auto& [paramName, value] : file.values) {
    const ParamInfo* param = plugin.Find(paramName);
    if (!param) {
      out << "  " << paramName << " = " << value << "  (no such parameter; ignored)\n";
      continue;
    }
    if (std::find(kept.begin(), kept.end(), param) != kept.end()) {
      out << "  " << paramName << " = " << value
          << "  (kept: loading a preset leaves this parameter as it is)\n";
      continue;
    }
    const double lo = std::min(param->minValue, param->maxValue);
    const double hi = std::max(param->minValue, param->maxValue);
    const double clamped = std::clamp(value, lo, hi);
    std::string text;
    if (param->discrete) {
      const double span = param->maxValue - param->minValue;
      const double normalized = span > 0 ? (clamped - param->minValue) / span : 0.0;
      // Between two entries the plug-in keeps the value unrounded; its text is the lower one.
      text = plugin.TextAt(*param, std::floor(normalized * (param->steps - 1) + 1e-9) /
                                       std::max<uint32_t>(1, param->steps - 1));
    } else {
      text = plugin.TextAt(*param, plugin.NormalizedFromReal(*param, clamped));
    }
    char line[256];
    std::snprintf(line, sizeof line, "  %s = %g  (%s)%s\n", paramName.c_str(), value, text.c_str(),
                  clamped != value ? "  clamped into its range" : "");
    out << line;
  }
  return 0;
}

// ---- ui ----

int Ui(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const Options o = Parse(args, 1, {});
  if (o.positional.size() > 1) {
    Usage("ui takes at most one IN.wav");
  }
  std::optional<Audio> in;
  if (!o.positional.empty()) {
    in = ReadAudio(o.positional[0], "input");
    if (in->channels.size() != 1 && in->channels.size() != 2) {
      throw CliError{"input " + o.positional[0] + " has " + std::to_string(in->channels.size()) +
                     " channels; only mono and stereo can be ridden"};
    }
  }
  std::unique_ptr<ak::X11Backend> x11 = ak::X11Backend::Open(nullptr);
  if (!x11) {
    throw CliError{"cannot open the X display (is DISPLAY set?)"};
  }
  const int channels = in ? static_cast<int>(in->channels.size()) : 1;
  aaxhost::InstanceOptions options;
  std::string error;
  std::shared_ptr<aaxhost::Bundle> bundle =
      aaxhost::Bundle::Load(ResolveBundlePath(o.bundle), &error);
  if (!bundle || bundle->Description().effects.empty()) {
    throw CliError{"cannot load the plug-in: " + (error.empty() ? "no effect" : error)};
  }
  const auto& types = bundle->Description().effects[0].types;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].InputChannels() == channels) {
      options.typeIndex = i;
    }
  }
  options.sampleRate = in ? in->sampleRate : 44100.0;
  ak::X11Backend* backend = x11.get();
  ak::Install(std::move(x11));
  std::unique_ptr<aaxhost::Instance> instance = bundle->CreateInstance(options, &error);
  if (!instance) {
    throw CliError{"cannot create a plug-in instance: " + error};
  }
  aaxhost::Editor* editor = instance->CreateEditor(&error);
  if (!editor) {
    throw CliError{"cannot open the editor: " + error};
  }
  // The editor opens inside a window of ours, as in a host; closing that window quits.
  HostViewDelegate hostDelegate;
  ak::View* hostView = OpenEditorInWindow(*backend, *editor, hostDelegate);
  out << "velomark: the editor is open; close its window to quit\n" << std::flush;
  const size_t block = 512;
  std::vector<std::vector<float>> inBuf(static_cast<size_t>(channels), std::vector<float>(block));
  std::vector<std::vector<float>> outBuf(static_cast<size_t>(channels), std::vector<float>(block));
  std::vector<const float*> inPtrs;
  std::vector<float*> outPtrs;
  for (int c = 0; c < channels; ++c) {
    inPtrs.push_back(inBuf[static_cast<size_t>(c)].data());
    outPtrs.push_back(outBuf[static_cast<size_t>(c)].data());
  }
  size_t pos = 0;
  const auto start = std::chrono::steady_clock::now();
  size_t played = 0;
  while (!hostDelegate.Removed() && backend->PumpEvents(0.005) > 0) {
    instance->Idle();
    if (!in) {
      continue;
    }
    // Real time: render as many blocks as the clock says are due, looping the file.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t due = static_cast<size_t>(elapsed * in->sampleRate);
    while (played + block <= due) {
      for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < block; ++i) {
          inBuf[static_cast<size_t>(c)][i] =
              in->channels[static_cast<size_t>(c)][(pos + i) % in->Frames()];
        }
      }
      instance->Render(inPtrs.data(), outPtrs.data(), static_cast<int32_t>(block));
      pos = (pos + block) % in->Frames();
      played += block;
    }
  }
  instance->DestroyEditor();
  hostView->Destroy();
  instance.reset();
  ak::Install(nullptr);
  return 0;
}

// ---- info ----

int Info(const std::vector<std::string>& args, std::ostream& out, std::ostream&) {
  const Options o = Parse(args, 1, {});
  if (!o.positional.empty()) {
    Usage("info takes no file");
  }
  Plugin plugin(ResolveBundlePath(o.bundle), 1, 44100.0);
  const aaxhost::PluginDescription& d = plugin.Bundle().Description();
  out << "bundle: " << plugin.Bundle().LibraryPath() << "\n";
  out << "manufacturer: " << d.manufacturerName << "\n";
  char version[32];
  std::snprintf(version, sizeof version, "%u.%u.%u (0x%X)", (d.packageVersion >> 16) & 0xFFFF,
                (d.packageVersion >> 8) & 0xFF, d.packageVersion & 0xFF, d.packageVersion);
  out << "package version: " << version << "\n";
  for (const aaxhost::EffectDescription& e : d.effects) {
    out << "effect: " << e.effectID << "\n";
    for (const std::string& name : e.names) {
      out << "  name: " << name << "\n";
    }
    out << "  categories: 0x" << std::hex << e.categories << std::dec
        << ((e.categories & AAX_ePlugInCategory_Dynamics) ? " (Dynamics)" : "") << "\n";
    for (const aaxhost::TypeDescription& t : e.types) {
      out << "  type: " << t.InputChannels() << " in, " << t.OutputChannels() << " out"
          << (t.sideChain ? ", side chain" : "") << (t.canBypass ? ", can bypass" : "")
          << "; native " << FourCC(t.nativeID) << ", AudioSuite " << FourCC(t.audioSuiteID)
          << ", manufacturer " << FourCC(t.manufacturerID) << ", product " << FourCC(t.productID)
          << ", latency " << t.latency << "\n";
    }
  }
  out << "parameters:\n";
  for (const ParamInfo& p : plugin.Params()) {
    out << "  " << p.id << " \"" << p.name << "\": ";
    if (p.discrete) {
      out << "one of ";
      for (size_t i = 0; i < p.texts.size(); ++i) {
        out << (i ? ", " : "") << p.texts[i];
      }
    } else {
      out << FormatDb(p.minValue) << " to " << FormatDb(p.maxValue) << ", " << p.steps << " steps";
    }
    out << "; default " << p.defaultText << "\n";
  }
  std::string about;
  try {
    about = plugin.AboutText();
  } catch (const CliError& e) {
    about = "(not available: " + e.message + ")\n";
  }
  out << "about:\n";
  std::istringstream lines(about);
  for (std::string line; std::getline(lines, line);) {
    out << "  " << line << "\n";
  }
  return 0;
}

} // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // A listing or report that could not be written (a full disk) is no success.
  auto written = [&](int code) {
    if (code == 0 && !out.flush()) {
      err << "velomark: cannot write to standard output\n";
      return 1;
    }
    return code;
  };
  try {
    if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
      (args.empty() ? err : out) << kUsage;
      return args.empty() ? 2 : written(0);
    }
    const std::string& command = args[0];
    if (command == "render") {
      return written(Render(args, out, err));
    }
    if (command == "snapshot") {
      return written(Snapshot(args, out, err));
    }
    if (command == "presets") {
      return written(Presets(args, out, err));
    }
    if (command == "ui") {
      return written(Ui(args, out, err));
    }
    if (command == "info") {
      return written(Info(args, out, err));
    }
    Usage("unknown command \"" + command + "\"");
  } catch (const CliError& e) {
    err << "velomark: " << e.message << "\n";
    return e.exitCode;
  } catch (const std::exception& e) {
    err << "velomark: " << e.what() << "\n";
    return 1;
  }
}

} // namespace velomark
