#include "tools/velomark/normalize.h"

#include "tools/offline/limiter.h"
#include "tools/velomark/chunkqueue.h"
#include "tools/velomark/plugin.h"
#include "tools/velomark/report.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <sstream>
#include <thread>

namespace velomark {

namespace {

constexpr double kAimLu = 0.03;      // passes go on until this close ...
constexpr double kToleranceLu = 0.1; // ... and OUT must be this close
constexpr int kMaxPasses = 8;
constexpr double kMaxExtraGainDb = 12.0;
// The limiter aims under the ceiling by what the meters deliveries are checked with read
// above a BS.1770 meter on material with peaks between its samples (libebur128 up to 0.15
// dB, ffmpeg's ebur128 filter up to 0.25 dB), and OUT's samples in their own format stay
// under too.
constexpr double kCeilingMarginDb = 0.3;
constexpr double kPeakSlack = 1.0 + 1e-6; // far inside the margin

// Zero has no logarithm, so silence becomes minus infinity, which the JSON output later shows as
// null.
double DbOrInf(double linear) {
  return linear > 0 ? dsp::DbFromLinear(linear) : -HUGE_VAL;
}

// Two fields depend on the kind of pass: a trial leaves inPeak at 0, and the writing pass leaves
// lufs at 0 because the analysis measures the loudness then.
struct PassResult {
  double lufs = 0.0;
  double inPeak = 0.0, outPeak = 0.0; // true peaks, linear
  double maxReductionDb = 0.0, limitedSeconds = 0.0, heavySeconds = 0.0;
  double seconds = 0.0;
};

// The frames a pass hands from thread to thread at a time.
constexpr size_t kChunkFrames = 32768;
constexpr size_t kChunks = 4;

// A pass on three threads: the spool read ahead, the gain and the limiter on the calling
// thread, and behind them OUT written and measured (in the search, only measured). A
// failure on any of them ends the others, and the first in the stream is thrown.
class PassThreads {
public:
  PassThreads(AudioReader& spool, size_t channels, size_t limiterDelay)
      : mSpool(spool), mRead(kChunks, kChunkFrames * channels),
        mLimited(kChunks, (kChunkFrames + limiterDelay) * channels) {}
  ~PassThreads() {
    mRead.Stop();
    mSpool.Cancel();
    mLimited.Stop();
    Join();
  }
  PassThreads(const PassThreads&) = delete;
  PassThreads& operator=(const PassThreads&) = delete;

  // `ahead` sees each chunk as it is read, `behind` each limited one, on their threads.
  void Start(const std::function<void(const float*, size_t)>& ahead,
             const std::function<void(const float*, size_t)>& behind) {
    mReader = std::thread([this, ahead] { ReadAhead(ahead); });
    mBehind = std::thread([this, behind] { Behind(behind); });
  }
  // The next chunk of the spool; throws the reader's failure after the chunks before it,
  // and the writer's at once.
  const ChunkQueue::Chunk& NextIn() {
    if (const ChunkQueue::Chunk* chunk = mRead.Front()) {
      return *chunk;
    }
    RethrowBehind();
    throw CliError{"the leveling pass was stopped"};
  }
  void DoneIn() { mRead.Pop(); }
  ChunkQueue::Chunk& NextOut() {
    if (ChunkQueue::Chunk* chunk = mLimited.Fill()) {
      return *chunk;
    }
    throw CliError{"the leveling pass was stopped"};
  }
  void DoneOut() { mLimited.Push(); }
  // After the last chunk: waits for the threads; throws what the writer failed with.
  void Finish() {
    Join();
    RethrowBehind();
  }

private:
  void ReadAhead(const std::function<void(const float*, size_t)>& take) {
    try {
      for (bool last = false; !last;) {
        ChunkQueue::Chunk* chunk = mRead.Fill();
        if (!chunk) {
          return; // stopped
        }
        chunk->frames = mSpool.Read(chunk->samples.data(), kChunkFrames);
        chunk->last = last = chunk->frames < kChunkFrames;
        take(chunk->samples.data(), chunk->frames);
        mRead.Push();
      }
    } catch (...) {
      mRead.ProducerFailed(std::current_exception());
    }
  }
  void Behind(const std::function<void(const float*, size_t)>& take) {
    try {
      for (bool last = false; !last;) {
        const ChunkQueue::Chunk* chunk = mLimited.Front();
        if (!chunk) {
          return; // stopped
        }
        take(chunk->samples.data(), chunk->frames);
        last = chunk->last;
        mLimited.Pop();
      }
    } catch (...) {
      mLimited.ConsumerFailed(std::current_exception());
      mRead.Stop(); // the limiter's thread may be waiting for the spool
      mSpool.Cancel();
    }
  }
  void Join() {
    for (std::thread* thread : {&mReader, &mBehind}) {
      if (thread->joinable()) {
        thread->join();
      }
    }
  }
  void RethrowBehind() {
    if (const std::exception_ptr error = mLimited.ConsumerError()) {
      std::rethrow_exception(error);
    }
  }

  AudioReader& mSpool;
  ChunkQueue mRead, mLimited;
  std::thread mReader, mBehind;
};

// The spooled ride through gain and limiter; into OUT (begun anew) and its measurement
// when `out` is given.
PassResult RunPass(const std::string& spoolPath, double gainDb, double ceiling, StageOutput* out,
                   Progress& progress) {
  AudioReader spool(spoolPath, "ridden audio");
  const auto channels = static_cast<size_t>(spool.Channels());
  const double gain = dsp::LinearFromDb(gainDb);
  TruePeakLimiter limiter(spool.Channels(), spool.SampleRate(), ceiling, gain);
  TruePeakMeter inPeak(spool.Channels()), outPeak(spool.Channels());
  std::optional<LoudnessMeter> loudness;
  std::optional<BackgroundAnalysis> measured;
  AudioWriter* writer = nullptr;
  BackgroundAnalysis* analysis = nullptr;
  if (out) {
    writer = &out->begin();
    analysis = &measured.emplace(spool.Channels(), spool.SampleRate(), out->windowSeconds);
  } else {
    loudness.emplace(spool.Channels(), spool.SampleRate());
  }
  std::vector<float> scaled(writer ? kChunkFrames * channels : 0);
  const double expected = static_cast<double>(std::max<size_t>(1, spool.FramesHint().value_or(0)));
  size_t done = 0;
  {
    PassThreads threads(spool, channels, limiter.Delay());
    threads.Start(
        [&](const float* frames, size_t count) {
          if (writer) { // the report's figure; the search needs only the output's peak
            for (size_t i = 0; i < count * channels; ++i) {
              scaled[i] = static_cast<float>(frames[i] * gain);
            }
            inPeak.Add(scaled.data(), count);
          }
        },
        [&](const float* frames, size_t count) {
          outPeak.Add(frames, count);
          if (loudness) {
            loudness->Add(frames, count);
          }
          if (writer) {
            analysis->Add(writer->Write(frames, count), count);
          }
        });
    for (bool last = false; !last;) {
      const ChunkQueue::Chunk& in = threads.NextIn();
      ChunkQueue::Chunk& limited = threads.NextOut();
      float* to = limited.samples.data();
      size_t frames = limiter.Process(in.samples.data(), in.frames, to);
      last = in.last;
      if (last) {
        frames += limiter.Finish(to + frames * channels);
      }
      limited.frames = frames;
      limited.last = last;
      done += in.frames;
      threads.DoneIn();
      threads.DoneOut();
      progress.Update(static_cast<double>(done) / expected);
    }
    threads.Finish();
  }
  PassResult r;
  if (analysis) {
    analysis->Finish();
    out->loudness = analysis->LoudnessResult();
    out->levels = analysis->Levels();
  }
  r.lufs = loudness ? loudness->Result().integrated : out->loudness.integrated;
  r.inPeak = inPeak.Peak();
  r.outPeak = outPeak.Peak();
  r.maxReductionDb = limiter.MaxReductionDb();
  r.limitedSeconds = limiter.LimitedSeconds();
  r.heavySeconds = limiter.HeavySeconds();
  r.seconds = static_cast<double>(done) / spool.SampleRate();
  return r;
}

// The pattern may use one or two doubles; a surplus argument is ignored. Text beyond 199
// characters is cut off.
std::string Format(const char* pattern, double a, double b = 0.0) {
  char text[200];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

} // namespace

NormalizeResult Normalize(const std::string& spoolPath, const LoudnessGoal& goal, double rideLufs,
                          StageOutput& out, Progress& progress) {
  NormalizeResult result;
  result.goal = goal;
  result.rideLufs = rideLufs;
  const double ceiling = dsp::LinearFromDb(goal.ceilingDbtp);
  if (goal.lufs && !std::isfinite(rideLufs)) {
    throw CliError{"the ridden audio is silent: no gain brings it to " +
                   Format("%.1f LUFS", *goal.lufs)};
  }

  // Find the gain: the limiter takes loudness off as the gain rises, so each pass corrects
  // by what the last one missed, scaled by how much the last step actually moved it.
  double gainDb = goal.lufs ? *goal.lufs - rideLufs : 0.0;
  // Past this much more than the plain gain, limiting only squares the waveform off.
  const double maxGainDb = gainDb + kMaxExtraGainDb;
  double aim = ceiling * dsp::LinearFromDb(-kCeilingMarginDb);
  double lastGain = 0.0, lastLufs = 0.0;
  bool haveLast = false;
  bool written = false; // OUT holds the last pass, at the gain and aim that stand
  PassResult pass;
  for (int i = 0; i < kMaxPasses; ++i) {
    // Each pass reads the whole ride again: say which one the line is.
    progress.Restart("leveling, pass " + std::to_string(i + 1));
    pass = RunPass(spoolPath, gainDb, aim, out.retakeable ? &out : nullptr, progress);
    ++result.passes;
    written = out.retakeable;
    // The gain moved between a peak's samples (or float rounding lifted it): aim lower.
    if (pass.outPeak > aim * kPeakSlack) {
      aim *= aim / pass.outPeak / kPeakSlack;
      written = false;
      continue;
    }
    if (!goal.lufs || std::fabs(pass.lufs - *goal.lufs) <= kAimLu) {
      break;
    }
    double slope = 1.0;
    if (haveLast && std::fabs(gainDb - lastGain) > 1e-6) {
      slope = std::clamp((pass.lufs - lastLufs) / (gainDb - lastGain), 0.05, 1.0);
    }
    lastGain = gainDb;
    lastLufs = pass.lufs;
    haveLast = true;
    if (gainDb >= maxGainDb) {
      break;
    }
    gainDb =
        std::min(maxGainDb, gainDb + std::clamp((*goal.lufs - pass.lufs) / slope, -40.0, 40.0));
    written = false;
  }
  progress.Done();

  // Else the pass that writes OUT repeats the last one exactly.
  if (!written) {
    progress.Restart("leveling, pass " + std::to_string(result.passes + 1) + ": writing OUT");
    pass = RunPass(spoolPath, gainDb, aim, &out, progress);
    progress.Done();
    ++result.passes;
  }
  result.gainDb = gainDb;
  result.outLufs = out.loudness.integrated;
  result.rideTruePeakDb = DbOrInf(pass.inPeak);
  result.outTruePeakDb = DbOrInf(pass.outPeak);
  result.maxReductionDb = pass.maxReductionDb;
  result.limitedSeconds = pass.limitedSeconds;
  result.heavySeconds = pass.heavySeconds;
  if (pass.outPeak > ceiling) {
    throw CliError{"the true-peak limiter could not keep OUT under " +
                   Format("%.1f dBTP (%.2f dBTP)", goal.ceilingDbtp, result.outTruePeakDb)};
  }
  // Louder than asked: no ceiling stops a gain going down, but the measure's absolute gate
  // leaves out the blocks that fall under -70 LUFS, so what remains reads louder.
  if (goal.lufs && result.outLufs > *goal.lufs + kToleranceLu) {
    throw CliError{Format("%.1f LUFS cannot be measured: at that level the audio falls under the "
                          "-70 LUFS absolute gate of the loudness measure (the closest is %.1f "
                          "LUFS); a higher target avoids it",
                          *goal.lufs, result.outLufs)};
  }
  if (goal.lufs && !(std::fabs(result.outLufs - *goal.lufs) <= kToleranceLu)) {
    throw CliError{
        Format("%.1f LUFS cannot be reached under the ceiling", *goal.lufs) +
        Format(" of %.1f dBTP: the closest is %.1f LUFS", goal.ceilingDbtp, result.outLufs)};
  }
  if (result.maxReductionDb > kSaneReductionDb ||
      result.heavySeconds > kSaneHeavyShare * pass.seconds) {
    result.warning =
        Format("the target needs heavy limiting (up to %.1f dB", result.maxReductionDb) +
        Format(", %.1f s above 3 dB): expect audible distortion; a lower target or "
               "a higher ceiling avoids it",
               result.heavySeconds);
  }
  return result;
}

// Levels of minus infinity, as from a silent ride with only a ceiling, are printed as such here,
// unlike in the JSON.
std::string FormatNormalize(const NormalizeResult& r) {
  std::ostringstream out;
  out << "  loudness stage ";
  if (r.goal.lufs) {
    out << Format("target %.1f LUFS, ", *r.goal.lufs);
  }
  out << Format("ceiling %.1f dBTP; gain %+.2f dB", r.goal.ceilingDbtp, Unsigned0(r.gainDb, 2))
      << Format(" (ride %.1f LUFS)\n", r.rideLufs);
  out << Format("                 true peak %.2f dBTP before the limiter", r.rideTruePeakDb)
      << Format(", %.2f dBTP after\n", r.outTruePeakDb);
  if (r.maxReductionDb > 0.0) {
    out << Format("                 limited by up to %.1f dB, %.1f s above 0.5 dB",
                  r.maxReductionDb, r.limitedSeconds)
        << Format(", %.1f s above 3 dB\n", r.heavySeconds);
  } else {
    out << "                 not limited\n";
  }
  if (!r.warning.empty()) {
    out << "  warning        " << r.warning << "\n";
  }
  return out.str();
}

std::string NormalizeJson(const NormalizeResult& r) {
  // JSON has no notation for infinity or NaN, so such values become a bare null.
  auto number = [](double v, int decimals) {
    if (!std::isfinite(v)) {
      return std::string("null");
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, Unsigned0(v, decimals));
    return std::string(text);
  };
  std::ostringstream out;
  out << "{\"target_lufs\": " << (r.goal.lufs ? number(*r.goal.lufs, 2) : "null")
      << ", \"ceiling_dbtp\": " << number(r.goal.ceilingDbtp, 2)
      << ", \"gain_db\": " << number(r.gainDb, 3) << ", \"ride_lufs\": " << number(r.rideLufs, 2)
      << ", \"out_lufs\": " << number(r.outLufs, 2)
      << ", \"true_peak_before_limiter_dbtp\": " << number(r.rideTruePeakDb, 2)
      << ", \"true_peak_out_dbtp\": " << number(r.outTruePeakDb, 2)
      << ", \"max_reduction_db\": " << number(r.maxReductionDb, 2)
      << ", \"limited_seconds\": " << number(r.limitedSeconds, 2)
      << ", \"heavily_limited_seconds\": " << number(r.heavySeconds, 2)
      << ", \"passes\": " << r.passes
      << ", \"warning\": " << (r.warning.empty() ? "null" : JsonString(r.warning)) << "}";
  return out.str();
}

} // namespace velomark
