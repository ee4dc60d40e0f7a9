#include "tools/velomark/render.h"

#include "tools/velomark/analysis.h"
#include "tools/velomark/blocks.h"
#include "tools/velomark/plot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace velomark {

namespace {

constexpr double kAnalysisWindow = 0.05;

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

} // namespace

// IN is read and OUT written about a second at a time; the plug-in renders blocks of the
// size asked for out of them. The loudness and level curves of both are measured on a
// worker thread meanwhile, when the report is read at all. OUT sample j is the plug-in's
// output at j + compensation; the plug-in is fed silence after the end of IN. With the delay
// left in OUT, the gain is measured on the output at j + latency all the same (the same
// moment of the signal as IN's sample j), so the render goes on for the delay past OUT's end.
struct RenderJob::Pass {
  Pass(TemporaryFile& file, double sampleRate, int channels, SampleFormat format,
       size_t expectedFrames, size_t blockFrames, bool measure, bool alignedApart,
       bool showProgress, std::ostream& err)
      : channels(static_cast<size_t>(channels)), block(blockFrames),
        io(block * std::max<size_t>(1, static_cast<size_t>(
                                           std::lround(sampleRate / static_cast<double>(block))))),
        inInterleaved(io * this->channels), outInterleaved(io * this->channels),
        blocks(this->channels, block), writer(file, sampleRate, channels, format, expectedFrames),
        clock(sampleRate), progress(showProgress, err) {
    if (measure) {
      analysis.emplace(channels, sampleRate, kAnalysisWindow, 2);
      if (alignedApart) {
        alignedInterleaved.resize(block * this->channels);
        alignedLevels.emplace(channels, sampleRate, kAnalysisWindow);
      }
    }
  }

  // The frames rendered from `skip` on, up to `end`, interleaved into dest; how many.
  size_t Interleave(size_t skip, size_t end, float* dest) {
    const size_t from = pos >= skip ? 0 : std::min(n, skip - pos);
    const size_t to = inEnded ? std::min(n, end > pos ? end - pos : 0) : n;
    if (from >= to) {
      return 0;
    }
    blocks.Interleave(from, to, dest);
    return to - from;
  }

  // OUT's frames so far to the file (and the analysis).
  void FlushOutput() {
    if (outFill == 0) {
      return;
    }
    writer.Write(outInterleaved.data(), outFill);
    if (analysis) {
      analysis->Add(1, outInterleaved.data(), outFill);
    }
    outFill = 0;
  }

  const size_t channels;
  const size_t block; // the plug-in's block
  const size_t io;    // frames read and written at a time: whole blocks, about a second
  std::vector<float> inInterleaved, outInterleaved, alignedInterleaved;
  ChannelBlocks blocks;
  AudioWriter writer;
  std::optional<BackgroundAnalysis> analysis; // signal 0 IN, 1 OUT
  std::optional<LevelMeter> alignedLevels;
  EditorClock clock;
  Progress progress;

  size_t inFrames = 0;      // frames in inInterleaved
  size_t inAt = 0;          // of them handed to the plug-in
  bool inExhausted = false; // the last read reached IN's end
  size_t outFill = 0;       // frames of OUT in outInterleaved

  size_t pos = 0;            // the first frame of this block
  size_t n = 0;              // frames in this block
  const float* in = nullptr; // this block's frames of IN
  size_t got = 0;            // of them read from IN
  bool inEnded = false;      // IN's end is reached
  size_t frames = 0;         // IN's length, once its end is reached
  size_t total = 0;          // frames + latency, once IN's end is reached
  size_t outEnd = 0;         // frames + compensation, once IN's end is reached
};

RenderJob::RenderJob(const Options& options, std::ostream& out, std::ostream& err)
    : mOptions(options), mOut(out), mErr(err) {}

RenderJob::~RenderJob() = default;

void RenderJob::Run() {
  CheckInputs();
  OpenPlugin();
  Stream();
  if (ReportRead()) {
    BuildReport();
  }
  WriteOutputs();
}

// With -q and no --json or --plot nothing reads the report, so nothing is measured for it.
bool RenderJob::ReportRead() const {
  return !mOptions.quiet || !mOptions.json.empty() || !mOptions.plot.empty();
}

// ---- check inputs ----

// Everything that can be wrong with the input is found before OUT is touched; only a read
// error further into IN shows during the render (and leaves no OUT either).
void RenderJob::CheckInputs() {
  const Options& o = mOptions;
  if (o.positional.size() != 2) {
    Usage("render needs IN and OUT");
  }
  if (!o.writeAutomation.empty() && !o.readAutomation.empty()) {
    Usage("--write-automation and --read-automation exclude each other");
  }
  mInPath = o.positional[0];
  mOutPath = o.positional[1];
  CheckOutputs({{"OUT", mOutPath},
                {"--write-automation", o.writeAutomation},
                {"--plot", o.plot},
                {"--json", o.json}},
               {{"IN", mInPath},
                {"--sidechain", o.sidechain},
                {"--read-automation", o.readAutomation},
                {"--preset", o.preset}},
               true);

  mIn.emplace(mInPath, "input");
  mChannels = mIn->Channels();
  mSampleRate = mIn->SampleRate();
  if (mChannels != 1 && mChannels != 2) {
    throw CliError{"input " + mInPath + " has " + std::to_string(mChannels) +
                   " channels; only mono and stereo can be ridden"};
  }
  if (mIn->FramesHint() == 0) {
    throw CliError{"input " + mInPath + " holds no samples"};
  }
  ReadSideChain();
  if (!o.readAutomation.empty()) {
    mPlayback = ReadAutomation(o.readAutomation);
  }
  for (const std::string& path : {mOutPath, o.writeAutomation, o.plot, o.json}) {
    CheckWritable(path);
  }
}

// One channel, or two averaged; past its end silence, and cut at the input's end.
void RenderJob::ReadSideChain() {
  if (mOptions.sidechain.empty()) {
    return;
  }
  const std::string& path = mOptions.sidechain;
  const Audio sc = ReadAudio(path, "side chain");
  if (sc.sampleRate != mSampleRate) {
    char text[160];
    std::snprintf(text, sizeof text, " runs at %.0f Hz, the input at %.0f Hz", sc.sampleRate,
                  mSampleRate);
    throw CliError{"side chain " + path + text};
  }
  if (sc.channels.size() > 2) {
    throw CliError{"side chain " + path + " has " + std::to_string(sc.channels.size()) +
                   " channels; it must have one or two"};
  }
  mSideChain.assign(sc.Frames(), 0.0f);
  for (size_t i = 0; i < sc.Frames(); ++i) {
    float sum = 0.0f;
    for (const auto& channel : sc.channels) {
      sum += channel[i];
    }
    mSideChain[i] = sum / static_cast<float>(sc.channels.size());
  }
}

// ---- open the plug-in ----

void RenderJob::OpenPlugin() {
  const Options& o = mOptions;
  mPlugin.emplace(ResolveBundlePath(o.bundle), mChannels, mSampleRate);
  Plugin& plugin = *mPlugin;
  ApplySettings(plugin, o);
  mKnown = {plugin.Find("Out:Gain"),        plugin.Find("Gain Automation Mode"),
            plugin.Find("Target Level dB"), plugin.Find("Noise Level dB"),
            plugin.Find("Power Off/On"),    plugin.Find("Side Chain Mode")};
  if ((!o.writeAutomation.empty() || !o.readAutomation.empty()) &&
      (!mKnown.automationMode || !mKnown.outGain)) {
    throw CliError{"the plug-in has no \"Gain Automation Mode\" and \"Out:Gain\" parameters"};
  }
  if (!o.writeAutomation.empty()) {
    plugin.SetValue(*mKnown.automationMode, "Write");
  } else if (!o.readAutomation.empty()) {
    plugin.SetValue(*mKnown.automationMode, "Read");
  }
  mMode = mKnown.automationMode ? plugin.Text(*mKnown.automationMode) : "n/a";
  // With its window open the editor's timer reports the applied gain in "Write" mode; in
  // "Read" mode it would report it back into the automation, so the window stays closed.
  mReportsGain = mMode == "Write" && mKnown.outGain;
  if (mReportsGain) {
    plugin.OpenEditor();
  } else {
    plugin.CloseEditor();
  }

  const bool withSideChain = !o.sidechain.empty();
  mSideChainBlock.assign(static_cast<size_t>(o.block), 0.0f);
  // A block of no frames lets the plug-in report its latency before any audio.
  plugin.Host().Render(nullptr, nullptr, 0, withSideChain ? mSideChainBlock.data() : nullptr);
  plugin.Host().GetController().GetSignalLatency(&mLatency);
  mLatency = std::max(mLatency, 0);
  mCompensation = o.latencyCompensation ? static_cast<size_t>(mLatency) : 0;
  mAlignedApart = mCompensation != static_cast<size_t>(mLatency);
}

// ---- stream ----

void RenderJob::Stream() {
  mOutFile.emplace(mOutPath);
  Pass pass(*mOutFile, mSampleRate, mChannels, mOptions.format.value_or(mIn->Format()),
            mIn->FramesHint(), static_cast<size_t>(mOptions.block), ReportRead(), mAlignedApart,
            mOptions.progress && !mOptions.quiet && isatty(2), mErr);
  mPlugin->Host().GetController().ClearParameterTraffic();
  const double expectedTotal = static_cast<double>(mIn->FramesHint() + mCompensation);
  const auto started = std::chrono::steady_clock::now();
  for (; NextBlock(pass); pass.pos += pass.n) {
    FeedBlock(pass);
    TakeOutput(pass);
    if (mReportsGain && (!pass.inEnded || pass.pos < pass.outEnd)) {
      CollectReportedGain(pass);
    }
    pass.progress.Update(std::min(1.0, static_cast<double>(pass.pos + pass.n) / expectedTotal));
  }
  if (pass.frames == 0) {
    throw CliError{"input " + mInPath + " holds no samples"};
  }
  pass.FlushOutput();
  pass.writer.Close();
  if (pass.analysis) {
    pass.analysis->Finish();
  }
  mWallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  pass.progress.Done();
  FinishStream(pass);
}

// Reads the next block of IN; false once the render is complete.
bool RenderJob::NextBlock(Pass& p) {
  p.got = 0;
  if (!p.inEnded) {
    if (p.inAt == p.inFrames && !p.inExhausted) {
      p.inFrames = mIn->Read(p.inInterleaved.data(), p.io);
      p.inAt = 0;
      p.inExhausted = p.inFrames < p.io;
      if (p.analysis) {
        p.analysis->Add(0, p.inInterleaved.data(), p.inFrames);
      }
    }
    p.in = p.inInterleaved.data() + p.inAt * p.channels;
    p.got = std::min(p.block, p.inFrames - p.inAt);
    p.inAt += p.got;
    if (p.got < p.block) {
      p.inEnded = true;
      p.frames = p.pos + p.got;
      p.outEnd = p.frames + mCompensation;
      p.total = mAlignedApart ? p.frames + static_cast<size_t>(mLatency) : p.outEnd;
    }
  }
  if (p.inEnded && p.pos >= p.total) {
    return false;
  }
  // No block runs over OUT's end, so OUT is rendered as it would be without the extra.
  p.n = !p.inEnded ? p.block : std::min(p.block, (p.pos < p.outEnd ? p.outEnd : p.total) - p.pos);
  return true;
}

void RenderJob::FeedBlock(Pass& p) {
  p.blocks.Deinterleave(p.in, p.got, p.n);
  const bool withSideChain = !mOptions.sidechain.empty();
  if (withSideChain) {
    for (size_t i = 0; i < p.n; ++i) {
      const size_t at = p.pos + i;
      mSideChainBlock[i] = i < p.got && at < mSideChain.size() ? mSideChain[at] : 0.0f;
    }
  }
  if (!mPlayback.empty()) {
    PlayAutomation(p.pos);
  }
  p.blocks.Render(mPlugin->Host(), p.n, withSideChain ? mSideChainBlock.data() : nullptr);
}

// The host plays the ride back on the output's time line.
void RenderJob::PlayAutomation(size_t pos) {
  const ParamInfo& outGain = *mKnown.outGain;
  const double t = (static_cast<double>(pos) - static_cast<double>(mCompensation)) / mSampleRate;
  const double gain = std::clamp(GainAt(mPlayback, t), outGain.minValue, outGain.maxValue);
  aaxhost::Instance& host = mPlugin->Host();
  host.SetParameter(outGain.id.c_str(), mPlugin->NormalizedFromReal(outGain, gain));
  host.Idle();
}

void RenderJob::TakeOutput(Pass& p) {
  // Every frame rendered from `compensation` on, up to OUT's end, belongs to OUT.
  p.outFill +=
      p.Interleave(mCompensation, p.outEnd, p.outInterleaved.data() + p.outFill * p.channels);
  if (p.outFill + p.block > p.io) {
    p.FlushOutput();
  }
  if (p.alignedLevels) {
    if (const size_t count =
            p.Interleave(static_cast<size_t>(mLatency), p.total, p.alignedInterleaved.data())) {
      p.alignedLevels->Add(p.alignedInterleaved.data(), count);
    }
  }
}

// The editor's timer ticks that fall due; the "Out:Gain" values it reports are the ride.
void RenderJob::CollectReportedGain(Pass& p) {
  aaxhost::Controller& controller = mPlugin->Host().GetController();
  const ParamInfo& outGain = *mKnown.outGain;
  const size_t rendered = p.pos + p.n;
  for (int due = p.clock.Advance(rendered); due > 0; --due) {
    mPlugin->Tick(1);
    const double t =
        (static_cast<double>(rendered) - static_cast<double>(mCompensation)) / mSampleRate;
    for (const aaxhost::ParameterEvent& e : controller.ParameterTraffic()) {
      if (e.kind == aaxhost::ParameterEvent::Kind::SetValue && e.id == outGain.id && t >= 0) {
        mReported.push_back({t, mPlugin->RealFromNormalized(outGain, e.value)});
      }
    }
    controller.ClearParameterTraffic();
  }
}

void RenderJob::FinishStream(Pass& p) {
  mFrames = p.frames;
  mSideChain.resize(!mOptions.sidechain.empty() ? mFrames : 0, 0.0f);
  if (p.analysis) {
    mInLoudness = p.analysis->LoudnessResult(0);
    mOutLoudness = p.analysis->LoudnessResult(1);
    mInCurve = p.analysis->Levels(0);
    mOutCurve = p.analysis->Levels(1);
  }
  if (p.alignedLevels) {
    mAlignedCurve = p.alignedLevels->Finish();
  }
}

// ---- build the report ----

void RenderJob::BuildReport() {
  Report& report = mReport;
  report.input = mInPath;
  report.output = mOutPath;
  report.sampleRate = mSampleRate;
  report.channels = mChannels;
  report.seconds = static_cast<double>(mFrames) / mSampleRate;
  report.automationMode = mMode;
  report.in = mInLoudness;
  report.out = mOutLoudness;
  report.latency = mLatency;
  report.latencyCompensated = mOptions.latencyCompensation;
  report.wallSeconds = mWallSeconds;

  if (mReportsGain) {
    mGain = mReported;
    report.gainSource = "the \"Out:Gain\" values the plug-in reported, " +
                        std::to_string(mReported.size()) + " of them";
    mGainLabel = "applied gain: the \"Out:Gain\" values the plug-in reported";
  } else {
    MeasureGain();
  }
  SummarizeGain();
  EstimateActivity();
}

// Only in "Write" mode are the plug-in's reports the ride; measure it from the signals.
void RenderJob::MeasureGain() {
  const Curve& outAligned = mAlignedApart ? mAlignedCurve : mOutCurve;
  for (size_t i = 0; i < mInCurve.db.size() && i < outAligned.db.size(); ++i) {
    if (std::isfinite(mInCurve.db[i]) && mInCurve.db[i] > -60.0 &&
        std::isfinite(outAligned.db[i])) {
      mGain.push_back({(static_cast<double>(i) + 0.5) * mInCurve.windowSeconds,
                       outAligned.db[i] - mInCurve.db[i]});
    }
  }
  mReport.gainSource = "measured as output/input level per 50 ms window where the input is "
                       "above -60 dBFS, Output Gain included; the plug-in's reports are taken "
                       "only in \"Write\" mode";
  mGainLabel = "applied gain: output/input level per 50 ms (measured, not reported)";
}

void RenderJob::SummarizeGain() {
  if (mGain.empty()) {
    mReport.gainSource =
        mReportsGain ? "the plug-in reported no \"Out:Gain\" values" : "the input is silent";
    return;
  }
  std::vector<double> values;
  for (const GainPoint& p : mGain) {
    values.push_back(p.gainDb);
  }
  std::sort(values.begin(), values.end());
  mReport.haveGain = true;
  mReport.gainMin = values.front();
  mReport.gainMax = values.back();
  const size_t mid = values.size() / 2;
  mReport.gainMedian = values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}

void RenderJob::EstimateActivity() {
  Report& report = mReport;
  const Plugin& plugin = *mPlugin;
  if (mMode == "Read") {
    report.haveActivity = true;
    report.ridingSeconds = report.seconds;
    report.activitySource = "in \"Read\" mode the plug-in applies the automation throughout";
    return;
  }
  if (!mKnown.target || !mKnown.noise) {
    report.activitySource = "the plug-in has no \"Target Level dB\" and \"Noise Level dB\"";
    return;
  }
  const double threshold = plugin.Value(*mKnown.target) + plugin.Value(*mKnown.noise);
  const bool powered = !mKnown.power || plugin.Text(*mKnown.power) != "Off";
  const bool onSideChain =
      mKnown.sideChainMode && plugin.Text(*mKnown.sideChainMode) != "Off" && !mSideChain.empty();
  Audio detection;
  if (onSideChain) {
    detection.sampleRate = mSampleRate;
    detection.channels = {mSideChain};
  }
  const Curve curve = onSideChain ? LevelCurve(detection, kAnalysisWindow) : mInCurve;
  double riding = 0.0;
  const double window = curve.windowSeconds;
  for (size_t i = 0; i < curve.db.size(); ++i) {
    const double length = std::clamp(report.seconds - static_cast<double>(i) * window, 0.0, window);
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
}

// ---- write the outputs: the extras first, OUT last, so a failure leaves no OUT ----

void RenderJob::WriteOutputs() {
  const Options& o = mOptions;
  if (!o.writeAutomation.empty()) {
    WriteTextFile(o.writeAutomation, FormatAutomation(mReported));
  }
  if (!o.plot.empty()) {
    PlotData plot;
    plot.input = mInCurve;
    plot.output = mOutCurve;
    plot.gain = mGain;
    plot.gainLabel = mGainLabel;
    if (mKnown.target) {
      plot.haveTarget = true;
      plot.targetDb = mPlugin->Value(*mKnown.target);
    }
    const size_t slash = mInPath.rfind('/');
    plot.title =
        "Velomark ride of " + (slash == std::string::npos ? mInPath : mInPath.substr(slash + 1));
    WritePlot(o.plot, plot);
  }
  if (!o.json.empty()) {
    WriteTextFile(o.json, FormatReportJson(mReport));
  }
  mOutFile->Commit();
  if (!o.quiet) {
    mOut << FormatReport(mReport);
  }
}

} // namespace velomark
