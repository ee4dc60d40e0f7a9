// The render command: IN through the plug-in into OUT a block at a time, as a host plays a
// file, with the report and the extras it asks for (automation, plot, JSON).
#pragma once

#include "tools/velomark/audio.h"
#include "tools/velomark/autoride.h"
#include "tools/velomark/fitreport.h"
#include "tools/velomark/normalize.h"
#include "tools/velomark/options.h"
#include "tools/velomark/plot.h"
#include "tools/velomark/plugin.h"
#include "tools/velomark/report.h"
#include "tools/velomark/rereadable.h"
#include "tools/velomark/sidechain.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velomark {

// One render, in steps: check inputs, open the plug-in, stream, build the report, write the
// outputs. Everything that can be wrong with the inputs is found before OUT is touched, and
// OUT is written last, so a failure leaves no OUT.
class RenderJob {
public:
  // options.positional holds IN and OUT.
  RenderJob(const Options& options, std::ostream& out, std::ostream& err);
  ~RenderJob();
  RenderJob(const RenderJob&) = delete;
  RenderJob& operator=(const RenderJob&) = delete;

  // The steps in order. Throws CliError.
  void Run();
  // IN's length, once rendered.
  double RenderedSeconds() const {
    return mSampleRate > 0 ? static_cast<double>(mFrames) / mSampleRate : 0.0;
  }

private:
  // The parameters a render needs to know by name (null where the plug-in has none).
  struct Known {
    const ParamInfo* outGain = nullptr;
    const ParamInfo* automationMode = nullptr;
    const ParamInfo* target = nullptr;
    const ParamInfo* noise = nullptr;
    const ParamInfo* power = nullptr;
    const ParamInfo* sideChainMode = nullptr;
  };
  struct Pass; // the stream, the block cursor and the render thread's buffers

  bool ReportRead() const;
  bool Measured() const;
  void CheckInputs();
  void ReadSideChain();
  void FitSettings();
  void DryRun();
  void OpenPlugin();
  std::string DefaultFileRefusal(const std::string& file) const;
  void DescribeDefaults(const std::string& file, bool exists,
                        const std::vector<char>& factoryState);
  // On standard error now, and in the report.
  void Warn(const std::string& warning);
  void KeepThreshold();
  void Stream();
  // --rate: the spooled ride at OUT's rate, into the stage's spool or OUT (resamplestage.cpp).
  void Resample();
  bool Spooled() const { return mStage || mOptions.rate.has_value(); }
  double OutRate() const { return mOptions.rate.value_or(mSampleRate); }
  void PrepareOutput(AudioWriter& writer) const;
  size_t RateFrames() const;
  void Normalize();
  void WarnOfClipping();
  void BuildReport();
  void WriteOutputs();
  PlotData PlotOfRide() const;

  // Stream, block by block.
  void FeedBlock(Pass& pass);
  void PlayAutomation(size_t pos);
  void TakeOutput(Pass& pass);
  void CollectReportedGain(Pass& pass);
  void FinishStream(Pass& pass);

  // Report.
  void SummarizeGain();
  void MeasureGain();
  void EstimateActivity();

  const Options& mOptions;
  std::ostream& mOut;
  std::ostream& mErr;

  // From CheckInputs.
  std::string mInPath, mOutPath;
  std::optional<AudioReader> mIn;
  SampleFormat mInFormat = SampleFormat::Float; // IN's own, as OUT keeps it
  Metadata mInMetadata;                         // carried to OUT
  std::optional<size_t> mInDeclaredFrames;      // IN's length by its header
  std::string mDefaultRefusal;       // why the plug-in refuses the user's default.tps, if it does
  std::optional<ReReadable> mInCopy; // of a piped IN that is read twice
  int mChannels = 0;
  double mSampleRate = 0.0;
  std::optional<SideChainFeed> mSideChain;
  Curve mSideChainCurve; // its level within IN's length, once rendered
  std::vector<GainPoint> mPlayback;
  bool mStage = false; // --loudness or --true-peak: the ride goes through the loudness stage

  // From FitSettings (--auto).
  std::optional<velomark::Fit> mFit;
  std::optional<RidePlan> mPlan;        // played as the "Out:Gain" automation
  std::vector<std::string> mOverridden; // the fitted settings a --set replaced

  // From OpenPlugin.
  std::optional<Plugin> mPlugin;
  Known mKnown;
  std::string mMode;
  bool mReportsGain = false;
  std::vector<float> mSideChainBlock;
  int32_t mLatency = 0;
  size_t mCompensation = 0;
  bool mAlignedApart = false;

  // From Stream.
  std::optional<OutputFile> mOutFile;
  size_t mFrames = 0;
  double mWallSeconds = 0.0;
  Loudness mInLoudness, mOutLoudness;
  Curve mInCurve, mOutCurve, mAlignedCurve;
  std::vector<GainPoint> mReported;
  std::optional<OutputFile> mSpool;     // the ride, before the loudness stage; never committed
  std::optional<OutputFile> mRateSpool; // the ride at --rate, before the loudness stage

  // From Normalize.
  std::optional<NormalizeResult> mNormalized;
  size_t mClipped = 0; // samples of OUT clipped at full scale
  Curve mFinalCurve;   // OUT's level, after the stage

  // From BuildReport.
  Report mReport;
  std::vector<GainPoint> mGain;
  std::string mGainLabel;
};

} // namespace velomark
