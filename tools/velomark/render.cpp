#include "tools/velomark/render.h"

#include "tools/offline/pairmeter.h"
#include "tools/velomark/analysis.h"
#include "tools/velomark/blocks.h"
#include "tools/velomark/chunkqueue.h"
#include "tools/velomark/detectorcurve.h"
#include "tools/velomark/outformat.h"
#include "tools/velomark/plot.h"
#include "tools/velomark/presetfile.h"
#include "tools/velomark/progress.h"
#include "tools/velomark/rereadable.h"
#include "tools/velomark/resample.h"
#include "tools/velomark/stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velomark {

namespace {

constexpr double kAnalysisWindow = 0.05;

// The folder of the spool of the ride before the loudness stage: OUT's (the same file
// system), or the temporary folder when OUT is written through (a pipe, a device). The spool
// never has a name, so it goes with the job however the job ends.
std::string SpoolFolder(const std::string& out) {
  const std::filesystem::path folder =
      WritesThrough(out) ? std::filesystem::temp_directory_path()
                         : std::filesystem::absolute(OutputTarget(out)).parent_path();
  return folder.string();
}

// Where the render is: the chunk of IN and the frame in it the next block starts from, the
// block, and where OUT and the render end once IN's end is known.
struct BlockCursor {
  BlockCursor(size_t channelCount, size_t blockFrames, size_t outDelay, size_t renderTail)
      : channels(channelCount), block(blockFrames), compensation(outDelay), tail(renderTail) {}

  // Takes the next block of IN from the stream; false once the render is complete.
  bool Next(RenderStream& stream) {
    got = 0;
    if (!inEnded) {
      if (inAt == inFrames && !inExhausted) {
        ChunkQueue::Chunk& chunk = stream.NextIn();
        inChunk = &chunk;
        inFrames = chunk.frames;
        inAt = 0;
        inExhausted = chunk.last;
      }
      in = inChunk->samples.data() + inAt * channels;
      got = std::min(block, inFrames - inAt);
      inAt += got;
      if (got < block) {
        inEnded = true;
        frames = pos + got;
        outEnd = frames + compensation;
        total = frames + tail;
      }
    }
    if (inEnded && pos >= total) {
      return false;
    }
    // No block runs over OUT's end, so OUT is rendered as it would be without the extra.
    n = !inEnded ? block : std::min(block, (pos < outEnd ? outEnd : total) - pos);
    return true;
  }

  const size_t channels;
  const size_t block;        // the plug-in's block
  const size_t compensation; // OUT sample j is the plug-in's output at j + compensation
  const size_t tail;         // rendered past IN's end: compensation, or the latency

  ChunkQueue::Chunk* inChunk = nullptr; // the chunk of IN being rendered
  size_t inFrames = 0;                  // frames in inChunk
  size_t inAt = 0;                      // of them handed to the plug-in
  bool inExhausted = false;             // inChunk is IN's last

  size_t pos = 0;            // the first frame of this block
  size_t n = 0;              // frames in this block
  const float* in = nullptr; // this block's frames of IN
  size_t got = 0;            // of them read from IN
  bool inEnded = false;      // IN's end is reached
  size_t frames = 0;         // IN's length, once its end is reached
  size_t total = 0;          // frames + tail, once IN's end is reached
  size_t outEnd = 0;         // frames + compensation, once IN's end is reached
};

} // namespace

// IN is read and OUT written about a second at a time; the plug-in renders blocks of the
// size asked for out of them. Three threads share the work, so that the plug-in's thread
// does little else: a reader reads and decodes IN ahead into a few chunks, the render thread
// runs the plug-in on them and interleaves its output into chunks of OUT, and a writer
// converts and writes those behind. A quiet render that measures nothing (-q), and each
// render of a batch, runs on the render thread alone: handing a second of audio from core to
// core costs more processor time than it saves in wall time, and a batch keeps every core
// busy with renders side by side already. The loudness and level curves of both are
// measured when the report is read at all, in one pass where OUT is written: the render
// thread hands each block's IN on with its output. OUT sample j is the plug-in's output
// at j + compensation; the plug-in is fed silence after the end of IN. With the delay left in OUT,
// the gain is measured on the output at j + latency all the same (the same moment of the signal as
// IN's sample j), so the render goes on for the delay past OUT's end.
struct RenderJob::Pass : BlockCursor {
  Pass(OutputFile& file, const RenderStream::Setup& setup, bool threaded, size_t blockFrames,
       size_t outDelay, size_t renderTail, bool alignedApart, bool measure, bool exactLoudness,
       bool showProgress, std::ostream& err)
      : BlockCursor(static_cast<size_t>(setup.channels), blockFrames, outDelay, renderTail),
        io(setup.chunkFrames), stream(RenderStream::Make(threaded, file, setup)),
        blocks(channels, block), clock(setup.sampleRate), progress(showProgress, err) {
    if (measure) {
      // OUT as it is written: clipped at full scale in a fixed-point format.
      // The exact K-weighting where OUT's gain is set from the ride's loudness.
      meter.emplace(setup.channels, setup.sampleRate, kAnalysisWindow,
                    setup.format != SampleFormat::Float,
                    exactLoudness ? PairMeter::KChain::Exact : PairMeter::KChain::Fast);
    }
    if (measure && alignedApart) {
      alignedInterleaved.resize(block * channels);
      alignedLevels.emplace(setup.channels, setup.sampleRate, kAnalysisWindow);
    }
  }

  // Of this block, the frames rendered from `skip` on, up to `end`: [first, second).
  std::pair<size_t, size_t> Span(size_t skip, size_t end) const {
    const size_t from = pos >= skip ? 0 : std::min(n, skip - pos);
    const size_t to = inEnded ? std::min(n, end > pos ? end - pos : 0) : n;
    return {from, std::max(from, to)};
  }

  // The frames rendered from `skip` on, up to `end`, interleaved into dest; how many.
  size_t Interleave(size_t skip, size_t end, float* dest, bool handOver = false) {
    const auto [from, to] = Span(skip, end);
    if (from < to) {
      blocks.Interleave(from, to, dest, handOver);
    }
    return to - from;
  }

  const size_t io; // frames read and written at a time: whole blocks, about a second
  // IN and OUT, when the report is read; before the stream, whose writer uses it.
  std::optional<PairMeter> meter;
  std::unique_ptr<RenderStream> stream;
  ChannelBlocks blocks;
  std::vector<float> alignedInterleaved;
  std::vector<float> finite; // the aligned frames with non-finite samples zeroed
  std::optional<LevelMeter> alignedLevels;
  EditorClock clock;
  Progress progress;
};

RenderJob::RenderJob(const Options& options, std::ostream& out, std::ostream& err)
    : mOptions(options), mOut(out), mErr(err) {}

RenderJob::~RenderJob() = default;

void RenderJob::Run() {
  CheckInputs();
  FitSettings();
  if (mOptions.dryRun) {
    DryRun();
    return;
  }
  OpenPlugin();
  Stream();
  Resample();
  Normalize();
  WarnOfClipping();
  if (ReportRead()) {
    BuildReport();
  }
  WriteOutputs();
}

// With -q and no --json or --plot nothing reads the report, so nothing is measured for it.
bool RenderJob::ReportRead() const {
  return !mOptions.quiet || !mOptions.json.empty() || !mOptions.plot.empty();
}

// What the stream measures: what the report reads, and the ride's loudness that --loudness
// starts from.
bool RenderJob::Measured() const {
  return ReportRead() || mOptions.loudness.has_value();
}

// ---- check inputs ----

// Everything that can be wrong with the input is found before OUT is touched; only a read
// error further into IN shows during the render (and leaves no OUT either).
void RenderJob::CheckInputs() {
  const Options& o = mOptions;
  if (o.dryRun && !o.autoFit) {
    Usage("--dry-run shows what --auto chooses; it needs --auto");
  }
  if (o.positional.size() > 2) {
    Usage("render takes one IN and one OUT, not " + std::to_string(o.positional.size()) +
          " files (several inputs go with --output-dir DIR)");
  }
  if (o.positional.size() != 2 && !(o.dryRun && o.positional.size() == 1)) {
    Usage("render needs IN and OUT");
  }
  mStage = o.loudness || o.truePeak;
  if (!o.writeAutomation.empty() && !o.readAutomation.empty()) {
    Usage("--write-automation and --read-automation exclude each other");
  }
  if (o.autoFit && !o.readAutomation.empty()) {
    Usage("--auto plans the ride itself; --read-automation plays one given");
  }
  mInPath = o.positional[0];
  mOutPath = o.positional.size() > 1 ? o.positional[1] : "";
  if (mInPath == "-" && o.sidechain == "-") {
    Usage("IN and --sidechain cannot both be standard input");
  }
  const std::vector<NamedFile> outputs = {{"OUT", mOutPath},
                                          {"--write-automation", o.writeAutomation},
                                          {"--plot", o.plot},
                                          {"--json", o.json}};
  CheckOutputs(outputs,
               {{"IN", mInPath},
                {"--sidechain", o.sidechain},
                {"--read-automation", o.readAutomation},
                {"--preset", o.preset}},
               o.inPlace ? InPlace::Asked : InPlace::NotAsked);
  if (o.noOverwrite) {
    CheckNoOverwrite(outputs);
  }

  mIn.emplace(mInPath, "input");
  mChannels = mIn->Channels();
  mSampleRate = mIn->SampleRate();
  if (mChannels != 1 && mChannels != 2) {
    throw CliError{"input " + mInPath + " has " + std::to_string(mChannels) +
                   " channels; only mono and stereo can be ridden"};
  }
  mInFormat = mIn->Format();
  mInMetadata = mIn->FileMetadata();
  mInDeclaredFrames = mIn->DeclaredFrames();
  if (o.autoFit && IsStream(mInPath)) {
    // --auto reads IN twice, a pipe only once: its copy is read instead.
    mInCopy.emplace(*mIn);
    mIn.emplace(mInCopy->Path(), "input");
  }
  if (mIn->FramesHint() == size_t{0}) {
    throw CliError{"input " + mInPath + " holds no samples"};
  }
  ReadSideChain();
  CheckPresetOption(o);
  if (!o.readAutomation.empty()) {
    mPlayback = ReadAutomation(o.readAutomation);
  }
  if (o.dryRun) {
    return;
  }
  CheckDelivery(mOutPath, o.format, o.quality, OutRate(), mChannels);
  for (const std::string& path : {mOutPath, o.writeAutomation, o.plot, o.json}) {
    CheckWritable(path);
  }
}

// Opened now, read as the render goes.
void RenderJob::ReadSideChain() {
  if (!mOptions.sidechain.empty()) {
    mSideChain.emplace(mOptions.sidechain, mSampleRate, ReportRead(), kAnalysisWindow);
  }
}

// ---- fit the settings (--auto) ----

// A first pass over the whole of IN; the render then reads IN again from its start.
void RenderJob::FitSettings() {
  if (!mOptions.autoFit) {
    return;
  }
  Progress progress(ShowProgress(mOptions.quiet || !mOptions.progress), mErr, "analysing");
  const RidePlanLimits limits = PlanLimits(mStage, mOptions.truePeak, mOptions.loudness);
  AutoAnalysis analysis = AnalyzeAndPlan(mInCopy ? mInCopy->Path() : mInPath, limits, progress);
  mFit = std::move(analysis.fit);
  mPlan = std::move(analysis.plan);
  mPlayback = PlanAutomation(*mPlan);
  if (!mFit->found || !mPlan->found) {
    throw CliError{"--auto: nothing in " + mInPath +
                   " rises above its noise floor; there is nothing to fit settings to"};
  }
  const std::vector<std::string> userSet = SetNames(mOptions);
  for (const FitSetting& s : mFit->settings) {
    if (std::find(userSet.begin(), userSet.end(), s.name) != userSet.end()) {
      mOverridden.push_back(s.name);
    }
  }
}

void RenderJob::DryRun() {
  mOut << mInPath << "\n" << FormatFit(*mFit, mOverridden) << FormatRidePlan(*mPlan);
  if (!mOptions.json.empty()) {
    WriteTextFile(mOptions.json, FitJson(*mFit, mOverridden) + "\n");
  }
}

// ---- open the plug-in ----

void RenderJob::OpenPlugin() {
  const Options& o = mOptions;
  const std::string bundle = ResolveBundlePath(o.bundle);
  // An instance that starts from the factory defaults, to tell whether the user's default
  // file changes anything (one instance at a time: they share the window system).
  std::vector<char> factoryState;
  const std::string defaultFile = UserDefaultFile();
  struct stat info {};
  const bool haveDefaultFile = !defaultFile.empty() && stat(defaultFile.c_str(), &info) == 0;
  if (haveDefaultFile && !o.factoryDefaults) {
    factoryState = Plugin(bundle, mChannels, mSampleRate, SupportFolder{true, ""}).State();
    mDefaultRefusal = DefaultFileRefusal(defaultFile);
  }
  mPlugin.emplace(bundle, mChannels, mSampleRate, SupportFolder{o.factoryDefaults, ""});
  Plugin& plugin = *mPlugin;
  DescribeDefaults(defaultFile, haveDefaultFile, factoryState);
  mReport.preset =
      ApplySettings(plugin, o, mFit ? FitAssignments(*mFit) : std::vector<std::string>{});
  mKnown = {plugin.Find("Out:Gain"),        plugin.Find("Gain Automation Mode"),
            plugin.Find("Target Level dB"), plugin.Find("Noise Level dB"),
            plugin.Find("Power Off/On"),    plugin.Find("Side Chain Mode")};
  if (mFit && mKnown.sideChainMode && plugin.Text(*mKnown.sideChainMode) != "Off") {
    throw CliError{"--auto fits the settings to the level of IN; with \"Side Chain Mode\" " +
                   plugin.Text(*mKnown.sideChainMode) + " the side chain drives the ride"};
  }
  KeepThreshold();
  if ((!o.writeAutomation.empty() || !mPlayback.empty()) &&
      (!mKnown.automationMode || !mKnown.outGain)) {
    throw CliError{"the plug-in has no \"Gain Automation Mode\" and \"Out:Gain\" parameters"};
  }
  if (!o.writeAutomation.empty() && !mPlan) {
    plugin.SetValue(*mKnown.automationMode, "Write");
  } else if (!o.readAutomation.empty()) {
    plugin.SetValue(*mKnown.automationMode, "Read");
  }
  mMode = mKnown.automationMode ? plugin.Text(*mKnown.automationMode) : "n/a";
  if (mKnown.sideChainMode && o.sidechain.empty() && plugin.Text(*mKnown.sideChainMode) != "Off") {
    Warn("\"Side Chain Mode\" is " + plugin.Text(*mKnown.sideChainMode) +
         " but no --sidechain is given: detection runs on the main signal, as with \"Off\"");
  }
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

void RenderJob::Warn(const std::string& warning) {
  mReport.warnings.push_back(warning);
  mErr << "velomark: warning: " << Printable(warning) << "\n";
}

// Why the plug-in refuses the user's default file, or nothing when it loads it. Before any
// other instance is made (instances share the window system one at a time).
std::string RenderJob::DefaultFileRefusal(const std::string& file) const {
  try {
    CheckPresetFile(ResolveBundlePath(mOptions.bundle), file);
  } catch (const CliError& e) {
    return e.message;
  }
  return "";
}

// Where the render starts from: a user's default.tps changes every render, so say so.
void RenderJob::DescribeDefaults(const std::string& file, bool exists,
                                 const std::vector<char>& factoryState) {
  if (mOptions.factoryDefaults) {
    mReport.defaults = "the factory defaults (--factory-defaults)";
  } else if (!exists) {
    mReport.defaults =
        "the factory defaults (there is no " + (file.empty() ? "default.tps" : file) + ")";
  } else if (mPlugin->State() != factoryState) {
    mReport.defaultFile = file;
    mReport.defaults = "the user's default preset " + file + " (--factory-defaults leaves it out)";
  } else if (!mDefaultRefusal.empty()) {
    // A file the plug-in cannot load changes nothing either, but not because it says so.
    mReport.defaults = "the factory defaults (" + file + " is left out: " + mDefaultRefusal + ")";
    Warn("the user's default preset " + file + " is left out: " + mDefaultRefusal);
  } else {
    mReport.defaults = "the factory defaults (" + file + " changes none of them)";
  }
}

// The fitted threshold is a level of the recording, the noise level only its distance from
// the target: a target the user moves keeps the threshold where the noise put it.
void RenderJob::KeepThreshold() {
  if (!mFit || !mKnown.target || !mKnown.noise) {
    return;
  }
  const std::vector<std::string> userSet = SetNames(mOptions);
  auto userSets = [&](const std::string& name) {
    return std::find(userSet.begin(), userSet.end(), name) != userSet.end();
  };
  if (userSets(mKnown.target->name) && !userSets(mKnown.noise->name)) {
    const double noise =
        std::clamp(mFit->m.thresholdDb - mPlugin->Value(*mKnown.target), -72.0, 0.0);
    char value[32];
    std::snprintf(value, sizeof value, "%.1f", noise);
    mPlugin->SetValue(*mKnown.noise, value);
  }
}

// ---- stream ----

void RenderJob::Stream() {
  // With a loudness stage the ride goes to a spool at full precision; the stage writes OUT.
  OutputFile& file = Spooled() ? mSpool.emplace(SpoolFolder(mOutPath), OutputFile::Kind::Scratch)
                               : mOutFile.emplace(mOutPath);
  const std::optional<size_t> framesHint = mIn->FramesHint();
  const auto block = static_cast<size_t>(mOptions.block);
  RenderStream::Setup setup;
  setup.sampleRate = mSampleRate;
  setup.channels = mChannels;
  setup.format = Spooled() ? SampleFormat::Float : mOptions.format.value_or(mInFormat);
  setup.expectedFrames = framesHint;
  setup.chunkFrames =
      block * std::max<size_t>(
                  1, static_cast<size_t>(std::lround(mSampleRate / static_cast<double>(block))));
  Pass pass(file, setup, mOptions.ioThreads && (!mOptions.quiet || Measured()), block,
            mCompensation, mAlignedApart ? static_cast<size_t>(mLatency) : mCompensation,
            mAlignedApart, Measured(), mStage,
            ShowProgress(mOptions.quiet || !mOptions.progress) && framesHint.has_value(), mErr);
  RenderStream& stream = *pass.stream;
  if (!Spooled()) {
    PrepareOutput(stream.Writer());
  }
  stream.MeasureWith(pass.meter ? &*pass.meter : nullptr);
  mPlugin->Host().GetController().ClearParameterTraffic();
  const double expectedTotal = static_cast<double>(framesHint.value_or(0) + mCompensation);
  const auto started = std::chrono::steady_clock::now();
  stream.Start(*mIn);
  try {
    for (; pass.Next(stream); pass.pos += pass.n) {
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
  } catch (...) {
    stream.Abandon();
    throw;
  }
  stream.Finish();
  stream.Writer().Close();
  if (!Spooled()) {
    mClipped = stream.Writer().Clipped();
  }
  if (pass.meter) {
    pass.meter->Finish();
  }
  mWallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  pass.progress.Done();
  FinishStream(pass);
}

void RenderJob::FeedBlock(Pass& p) {
  p.blocks.Deinterleave(p.in, p.got, p.n);
  const bool withSideChain = !mOptions.sidechain.empty();
  if (withSideChain) {
    mSideChain->Next(mSideChainBlock.data(), p.got, p.n);
  }
  if (!mPlayback.empty()) {
    PlayAutomation(p.pos);
  }
  p.blocks.Render(mPlugin->Host(), p.n, withSideChain ? mSideChainBlock.data() : nullptr);
}

// The host plays the ride back on the output's time line.
void RenderJob::PlayAutomation(size_t pos) {
  const double t = (static_cast<double>(pos) - static_cast<double>(mCompensation)) / mSampleRate;
  PlayGainAt(*mPlugin, *mKnown.outGain, mPlayback, t);
}

void RenderJob::TakeOutput(Pass& p) {
  // Every frame rendered from `compensation` on, up to OUT's end, belongs to OUT.
  RenderStream& stream = *p.stream;
  if (p.meter) {
    stream.Carry(p.in, p.got);
  }
  stream.Filled(p.Interleave(mCompensation, p.outEnd, stream.OutFrames(), stream.HandsOver()));
  if (stream.OutFill() + p.block > p.io) {
    stream.FlushOutput();
  }
  if (p.alignedLevels) {
    if (const size_t count =
            p.Interleave(static_cast<size_t>(mLatency), p.total, p.alignedInterleaved.data())) {
      size_t ignored = 0;
      p.alignedLevels->Add(
          AsRiderSees(p.alignedInterleaved.data(), count * p.channels, p.finite, &ignored), count);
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
  if (mInDeclaredFrames && mFrames < *mInDeclaredFrames) {
    char text[160];
    std::snprintf(text, sizeof text, " ends after %.2f s, before the %.2f s its header gives",
                  static_cast<double>(mFrames) / mSampleRate,
                  static_cast<double>(*mInDeclaredFrames) / mSampleRate);
    Warn("input " + mInPath + text + ": it was cut short, and OUT is as short");
  }
  if (mSideChain) {
    mSideChainCurve = mSideChain->Levels();
  }
  if (p.meter) {
    mReport.nonFiniteSamples = p.meter->NonFinite(0);
    mInLoudness = p.meter->LoudnessResult(0);
    mOutLoudness = p.meter->LoudnessResult(1);
    mInCurve = p.meter->Levels(0);
    mOutCurve = p.meter->Levels(1);
  }
  if (p.alignedLevels) {
    mAlignedCurve = p.alignedLevels->Finish();
  }
}

// ---- the sample rate (--rate) ----

// After the ride, before the loudness stage, so the stage measures and limits the file that
// is delivered; without a stage the converted ride is OUT.
void RenderJob::Resample() {
  if (!mOptions.rate) {
    return;
  }
  const bool stage = mStage;
  OutputFile& file = stage ? mRateSpool.emplace(SpoolFolder(mOutPath), OutputFile::Kind::Scratch)
                           : mOutFile.emplace(mOutPath);
  AudioWriter writer(file, OutRate(), mChannels,
                     stage ? SampleFormat::Float : mOptions.format.value_or(mInFormat),
                     RateFrames());
  if (!stage) {
    PrepareOutput(writer);
  }
  std::optional<BackgroundAnalysis> analysis;
  if (!stage && Measured()) {
    analysis.emplace(mChannels, OutRate(), kAnalysisWindow);
  }
  Progress progress(ShowProgress(mOptions.quiet || !mOptions.progress), mErr,
                    "converting to " + std::to_string(static_cast<long>(OutRate())) + " Hz");
  velomark::Resample(
      mSpool->WrittenPath(), OutRate(),
      [&](const float* frames, size_t n) {
        const float* written = writer.Write(frames, n);
        if (analysis) {
          analysis->Add(0, written, n);
        }
      },
      progress);
  writer.Close();
  if (!stage) {
    mClipped = writer.Clipped();
  }
  if (analysis) {
    analysis->Finish();
    mOutLoudness = analysis->LoudnessResult();
    mFinalCurve = analysis->Levels();
  }
  if (!stage) {
    mSpool.reset();
  }
}

// OUT's length at its rate, near enough to choose between WAV and RF64.
size_t RenderJob::RateFrames() const {
  return static_cast<size_t>(
      std::ceil(static_cast<double>(mFrames) * OutRate() / mSampleRate + (mOptions.rate ? 16 : 0)));
}

// OUT's writer, before its first samples: the quality asked for, and IN's metadata (its
// time reference counted at OUT's rate).
void RenderJob::PrepareOutput(AudioWriter& writer) const {
  if (mOptions.quality) {
    writer.SetQuality(*mOptions.quality);
  }
  Metadata metadata = mInMetadata;
  if (metadata.broadcast && OutRate() != mSampleRate) {
    const auto reference =
        static_cast<double>(metadata.broadcast->time_reference_high) * 4294967296.0 +
        metadata.broadcast->time_reference_low;
    const auto scaled = static_cast<uint64_t>(std::llround(reference * OutRate() / mSampleRate));
    metadata.broadcast->time_reference_low = static_cast<uint32_t>(scaled & 0xFFFFFFFFu);
    metadata.broadcast->time_reference_high = static_cast<uint32_t>(scaled >> 32);
  }
  writer.SetMetadata(metadata);
}

// ---- the loudness stage (--loudness, --true-peak) ----

void RenderJob::Normalize() {
  if (!mStage) {
    return;
  }
  // Each pass that may be the last writes OUT. A WAV is as long after every pass, so a pass
  // writes over the last one's temporary in place, which spares the file system new pages;
  // another format's length varies, so it starts a temporary anew.
  std::optional<AudioWriter> writer;
  StageOutput out;
  bool begun = false;
  out.begin = [&]() -> AudioWriter& {
    writer.reset();
    if (!begun || ContainerOf(mOutPath) != Container::Wav) {
      mOutFile.reset();
      mOutFile.emplace(mOutPath);
    }
    begun = true;
    PrepareOutput(writer.emplace(*mOutFile, OutRate(), mChannels,
                                 mOptions.format.value_or(mInFormat), RateFrames()));
    return *writer;
  };
  out.retakeable = !WritesThrough(mOutPath);
  out.windowSeconds = kAnalysisWindow;
  Progress progress(ShowProgress(mOptions.quiet || !mOptions.progress), mErr, "leveling");
  LoudnessGoal goal;
  goal.lufs = mOptions.loudness;
  goal.ceilingDbtp = mOptions.truePeak.value_or(-1.0);
  mNormalized = velomark::Normalize((mRateSpool ? mRateSpool : mSpool)->WrittenPath(), goal,
                                    mOutLoudness.integrated, out, progress);
  writer->Close();
  mClipped = writer->Clipped();
  mSpool.reset();
  mRateSpool.reset();
  if (!mNormalized->warning.empty() && !mOptions.quiet) {
    mErr << "velomark: warning: " << mNormalized->warning << "\n";
  }
  mOutLoudness = out.loudness;
  mFinalCurve = out.levels;
}

// A fixed-point OUT holds nothing past full scale: what went past is clipped, and said.
void RenderJob::WarnOfClipping() {
  mReport.clippedSamples = mClipped;
  if (mClipped > 0) {
    Warn(std::to_string(mClipped) + " sample" + (mClipped == 1 ? "" : "s") + " of " + mOutPath +
         " went past full scale and " + (mClipped == 1 ? "was" : "were") +
         " clipped; --format float keeps them, --true-peak keeps OUT under a ceiling");
  }
}

// ---- build the report ----

void RenderJob::BuildReport() {
  Report& report = mReport;
  report.input = mInPath;
  report.output = mOutPath;
  report.sampleRate = mSampleRate;
  report.outputFormat = ContainerName(ContainerOf(mOutPath));
  report.outputRate = OutRate();
  report.channels = mChannels;
  report.seconds = static_cast<double>(mFrames) / mSampleRate;
  report.automationMode = mMode;
  report.in = mInLoudness;
  report.out = mOutLoudness;
  report.latency = mLatency;
  report.latencyCompensated = mOptions.latencyCompensation;
  report.wallSeconds = mWallSeconds;
  report.fit = mFit;
  report.fitOverridden = mOverridden;
  report.plan = mPlan;
  report.normalized = mNormalized;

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
  // In the side-chain modes the side chain is detected; without --sidechain the main signal.
  const bool onSideChain = mKnown.sideChainMode && plugin.Text(*mKnown.sideChainMode) != "Off" &&
                           !mOptions.sidechain.empty();
  const Curve& curve = onSideChain ? mSideChainCurve : mInCurve;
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

// ---- write the outputs: every file complete before any is put in place ----

// The extras are written to their temporaries and the report printed before anything is
// committed, so a failure anywhere (standard output included) leaves no new output.
void RenderJob::WriteOutputs() {
  const Options& o = mOptions;
  std::vector<std::unique_ptr<OutputFile>> extras;
  auto extra = [&](const std::string& path) -> OutputFile& {
    return *extras.emplace_back(std::make_unique<OutputFile>(path));
  };
  if (!o.writeAutomation.empty()) {
    // With --auto the ride is the plan the plug-in played.
    const std::string text = FormatAutomation(mPlan ? mPlayback : mReported);
    extra(o.writeAutomation).Write(text.data(), text.size());
  }
  if (!o.plot.empty()) {
    WritePlot(extra(o.plot), PlotOfRide());
  }
  if (!o.json.empty()) {
    const std::string text = FormatReportJson(mReport);
    extra(o.json).Write(text.data(), text.size());
  }
  if (!o.quiet) {
    // With a file on standard output (the audio, the JSON, the plot), the report goes beside
    // it to standard error.
    const bool stdoutTaken = IsStandardOutput(mOutPath) || IsStandardOutput(o.json) ||
                             IsStandardOutput(o.plot) || IsStandardOutput(o.writeAutomation);
    std::ostream& report = stdoutTaken ? mErr : mOut;
    if (!(report << FormatReport(mReport) << std::flush)) {
      throw CliError{"cannot write to standard output"};
    }
  }
  for (auto& file : extras) {
    file->Commit();
  }
  mOutFile->Commit();
}

PlotData RenderJob::PlotOfRide() const {
  PlotData plot;
  plot.input = mInCurve;
  plot.output = mFinalCurve.db.empty() ? mOutCurve : mFinalCurve;
  plot.gain = mGain;
  plot.gainLabel = mGainLabel;
  // The rider holds its detector's level at the target: both files read again through that
  // detector put the levels and the target on one scale. A pipe cannot be read again; its
  // plot keeps the RMS and says how that sits against the target.
  struct stat in {};
  if (stat(mInPath.c_str(), &in) == 0 && S_ISREG(in.st_mode) && mOutFile && !mOutFile->Direct()) {
    plot.input = DetectorCurve(mInPath, kAnalysisWindow);
    plot.output = DetectorCurve(mOutFile->WrittenPath(), kAnalysisWindow);
    plot.levelKind = "rider's detector, 50 ms mean";
    plot.levelNote = "levels as the rider's detector reads them: a steady tone reads its peak";
  } else {
    plot.levelNote = "levels as 50 ms RMS: a steady tone reads 3 dB under the target's measure";
  }
  // After the loudness stage OUT carries the stage's gain too: the target it was ridden to
  // and the gain it got move by as much.
  const double stageDb = mNormalized ? mNormalized->gainDb : 0.0;
  if (mNormalized) {
    for (GainPoint& p : plot.gain) {
      p.gainDb += stageDb; // the ride's gain, measured or reported, is before the stage
    }
    char text[96];
    std::snprintf(text, sizeof text, " + loudness stage %+.1f dB (limiter not shown)", stageDb);
    plot.gainLabel += text;
  }
  if (mKnown.target) {
    plot.haveTarget = true;
    const double target = mPlugin->Value(*mKnown.target);
    plot.targetDb = target + stageDb;
    char text[96];
    std::snprintf(text, sizeof text,
                  mNormalized ? "target %.1f dB %+.1f dB stage" : "target %.1f dB", target,
                  stageDb);
    plot.targetLabel = text;
  }
  const size_t slash = mInPath.rfind('/');
  plot.title =
      "Velomark ride of " + (slash == std::string::npos ? mInPath : mInPath.substr(slash + 1));
  return plot;
}

} // namespace velomark
