/*
 * Analyses a recording and plans its gain ride in one read: the calling thread feeds the fit's
 * analysis while a second thread feeds the planner from the same pieces, passed on through a
 * queue. The file is read again when the analysis asks for its low-cut chain. Once both have
 * finished, and both found a result, the fitted settings are overwritten with those that play the
 * plan. The remaining functions set the plan's limits beforehand, turn its curve into automation
 * points, drive the output gain from such points and print the plan as text or JSON.
 */
#include "tools/velomark/autoride.h"

#include "tools/offline/numbers.h"
#include "tools/velomark/audio.h"
#include "tools/velomark/chunkqueue.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <thread>

namespace velomark {

namespace {
// Also the fallback inside a loudness stage when no true peak was asked for.
constexpr double kPlanPeakCeilingDb = -1.0;
// Added to the stage's true-peak ceiling, so phrases may be planned that far above it and left to
// the limiter.
constexpr double kLimiterTakesDb = 4.0;

// The fitted settings changed, or added, to play the plan.
void PlayPlan(Fit& fit) {
  const FitSetting playing[] = {{"Link A/R Off/On", "Off"},
                                {"Attack ms", "10"},
                                {"Release ms", "10"},
                                {"PreDelay Off/On", "Off"},
                                {"Gain Automation Mode", "Read"}};
  // A setting the fit already holds keeps its place and changes value; a missing one is appended.
  // Matching by name keeps this loop from adding a second entry for the same parameter.
  for (const FitSetting& s : playing) {
    const auto same = std::find_if(fit.settings.begin(), fit.settings.end(),
                                   [&](const FitSetting& f) { return f.name == s.name; });
    if (same != fit.settings.end()) {
      same->value = s.value;
    } else {
      fit.settings.push_back(s);
    }
  }
}
} // namespace

namespace {
// The planner beside the fit: a thread of its own takes each piece the fit has read.
class PlannerThread {
public:
  static constexpr size_t kPieceFrames = 65536;

  // The worker starts inside this initialiser list and uses the queue at once, so mThread has to
  // stay the last member declared: members are built in declaration order.
  PlannerThread(RidePlanner& planner, size_t channels)
      : mPlanner(planner), mQueue(4, kPieceFrames * channels), mThread([this] { Work(); }) {}
  // Covers leaving early, for instance when reading the file throws. Stop comes before the join
  // because the worker may be waiting for a piece that will not come. After Finish the thread is
  // no longer joinable and the join is skipped.
  ~PlannerThread() {
    mQueue.Stop();
    if (mThread.joinable()) {
      mThread.join();
    }
  }
  PlannerThread(const PlannerThread&) = delete;
  PlannerThread& operator=(const PlannerThread&) = delete;

  // The next piece to read into; throws what the planner failed with.
  ChunkQueue::Chunk& Fill() { return *mQueue.Fill(); }
  void Push() { mQueue.Push(); }
  // After the last piece: waits for the planner.
  void Finish() {
    // The piece marked last must have been pushed, or this join waits for good. The error is
    // looked at after the join, when the worker can no longer add one.
    mThread.join();
    if (const std::exception_ptr error = mQueue.ConsumerError()) {
      std::rethrow_exception(error);
    }
  }

private:
  // Runs on the worker thread until the piece marked last or a stop. An exception leaving a
  // thread's function would end the process, so it is stored in the queue and rethrown on the
  // calling thread.
  void Work() {
    try {
      for (bool last = false; !last;) {
        const ChunkQueue::Chunk* piece = mQueue.Front();
        if (!piece) {
          return; // stopped
        }
        mPlanner.Add(piece->samples.data(), piece->frames);
        // Copied before Pop, which gives the piece back to be filled again.
        last = piece->last;
        mQueue.Pop();
      }
    } catch (...) {
      mQueue.ConsumerFailed(std::current_exception());
    }
  }

  RidePlanner& mPlanner;
  ChunkQueue mQueue;
  std::thread mThread;
};
} // namespace

namespace {
// The fit's LowCut chain, where the unfiltered one chose it: IN once more.
void ReadLowCut(const std::string& path, RecordingAnalysis& analysis, Progress& progress) {
  // A fresh reader, since the first pass has used up its own. This loop ends on an empty read,
  // with no need to mark a last piece.
  AudioReader in(path, "input");
  progress.Restart("analysing, the low cut");
  // At least 1, so an absent or zero frame hint cannot make the progress a division by zero.
  const double expected = static_cast<double>(std::max<size_t>(1, in.FramesHint().value_or(0)));
  std::vector<float> piece(PlannerThread::kPieceFrames * static_cast<size_t>(in.Channels()));
  size_t done = 0;
  for (size_t got; (got = in.Read(piece.data(), PlannerThread::kPieceFrames)) > 0;) {
    analysis.AddLowCut(piece.data(), got);
    done += got;
    progress.Update(static_cast<double>(done) / expected);
  }
  progress.Done();
}
} // namespace

AutoAnalysis AnalyzeAndPlan(const std::string& path, const RidePlanLimits& limits,
                            Progress& progress) {
  AudioReader in(path, "input");
  RecordingAnalysis analysis(in.Channels(), in.SampleRate(),
                             RecordingAnalysis::Chains::UnfilteredFirst);
  RidePlanner planner(in.Channels(), in.SampleRate());
  const double expected = static_cast<double>(std::max<size_t>(1, in.FramesHint().value_or(0)));
  size_t done = 0;
  {
    // The inner scope ends the worker before planner.Finish is called below, so the planner is not
    // used by two threads at once.
    PlannerThread beside(planner, static_cast<size_t>(in.Channels()));
    for (bool last = false; !last;) {
      ChunkQueue::Chunk& piece = beside.Fill();
      piece.frames = in.Read(piece.samples.data(), PlannerThread::kPieceFrames);
      // A short read marks the end. A file of exactly 131072 frames gives two full pieces and then
      // an empty one marked last, which is still pushed so that the worker's loop ends.
      piece.last = last = piece.frames < PlannerThread::kPieceFrames;
      // The fit takes the samples before Push hands the piece to the planner's thread.
      analysis.Add(piece.samples.data(), piece.frames);
      beside.Push();
      done += piece.frames;
      progress.Update(static_cast<double>(done) / expected);
    }
    beside.Finish();
  }
  progress.Done();
  if (analysis.NeedsLowCut()) {
    ReadLowCut(path, analysis, progress);
  }
  AutoAnalysis result{analysis.Finish(), planner.Finish(limits)};
  // Without a plan the fitted settings stay as they are, since "Read" mode needs a ride to play.
  if (result.fit.found && result.plan.found) {
    PlayPlan(result.fit);
  }
  return result;
}

RidePlanLimits PlanLimits(bool stage, std::optional<double> truePeak,
                          std::optional<double> loudness) {
  RidePlanLimits limits;
  limits.peakCeilingDb = kPlanPeakCeilingDb;
  // With a stage and a true peak of -2 dB the plan may reach -2 + 4 = 2 dB; with none given, -1 +
  // 4 = 3 dB. Without a stage the ceiling is -1 dB and `loudness` is ignored.
  if (stage) {
    // The stage's ceiling is a true peak, which passes the samples' peak by a little.
    limits.peakCeilingDb = truePeak.value_or(kPlanPeakCeilingDb) + kLimiterTakesDb;
    limits.loudnessGoalLufs = loudness;
  }
  return limits;
}

void PlayGainAt(Plugin& plugin, const ParamInfo& outGain, const std::vector<GainPoint>& ride,
                double seconds) {
  // The clamp is done in dB, before the conversion to the host's normalised value, so a ride read
  // from a file cannot ask for more than the parameter's range.
  const double gain = std::clamp(GainAt(ride, seconds), outGain.minValue, outGain.maxValue);
  aaxhost::Instance& host = plugin.Host();
  host.SetParameter(outGain.id.c_str(), plugin.NormalizedFromReal(outGain, gain));
  host.Idle();
}

std::vector<GainPoint> PlanAutomation(const RidePlan& plan) {
  std::vector<GainPoint> points;
  for (const PlanPoint& p : plan.curve) {
    points.push_back({p.seconds, p.gainDb});
  }
  return points;
}

namespace {
struct GainRange {
  double low = 0.0, high = 0.0;
  size_t peakHeld = 0, gainHeld = 0;
};
GainRange Range(const RidePlan& plan) {
  // Starting from opposite infinities lets the first phrase set both ends; starting from 0 would
  // put 0 dB into a range that may not hold it.
  GainRange r{HUGE_VAL, -HUGE_VAL};
  for (const RidePhrase& p : plan.phrases) {
    r.low = std::min(r.low, p.gainDb);
    r.high = std::max(r.high, p.gainDb);
    r.peakHeld += p.peakHeld ? 1 : 0;
    r.gainHeld += p.gainHeld ? 1 : 0;
  }
  return r;
}
constexpr double kLufsOffset = -0.691; // K-weighted power in dB to LUFS
} // namespace

std::string FormatRidePlan(const RidePlan& plan) {
  const GainRange r = Range(plan);
  char line[400];
  std::snprintf(line, sizeof line,
                "  ride plan      %zu phrases over %s floor of %.1f LUFS (speech above %.1f), "
                "brought to %.1f LUFS\n"
                "                 phrase gains %.1f to %.1f dB, pauses 0 dB; %zu held under "
                "the peak ceiling, %zu at the largest gain\n",
                plan.phrases.size(), plan.steadyNoise ? "a steady" : "an unsteady",
                plan.floorDb + kLufsOffset, plan.speechAtDb + kLufsOffset,
                plan.targetDb + kLufsOffset, Unsigned0(r.low, 1), Unsigned0(r.high, 1), r.peakHeld,
                r.gainHeld);
  return line;
}

std::string RidePlanJson(const RidePlan& plan) {
  const GainRange r = Range(plan);
  std::ostringstream out;
  char numbers[300];
  // The object is left open here; the phrase list and the closing brackets follow below.
  std::snprintf(
      numbers, sizeof numbers,
      "{\"phrases\": %zu, \"floor_lufs\": %.2f, \"floor_steady\": %s, \"speech_above_lufs\": %.2f, "
      "\"target_lufs\": %.2f, \"gain_min_db\": %.2f, \"gain_max_db\": %.2f, "
      "\"peak_held\": %zu, \"gain_held\": %zu",
      plan.phrases.size(), plan.floorDb + kLufsOffset, plan.steadyNoise ? "true" : "false",
      plan.speechAtDb + kLufsOffset, plan.targetDb + kLufsOffset, Unsigned0(r.low, 2),
      Unsigned0(r.high, 2), r.peakHeld, r.gainHeld);
  out << numbers << ", \"phrase_list\": [";
  for (size_t i = 0; i < plan.phrases.size(); ++i) {
    const RidePhrase& p = plan.phrases[i];
    // The buffer is free for reuse because its text was already copied to the stream. The
    // separator goes before every phrase but the first, so no comma trails the list.
    std::snprintf(numbers, sizeof numbers,
                  "%s{\"start\": %.3f, \"end\": %.3f, \"loudness_lufs\": %.2f, "
                  "\"gain_db\": %.2f}",
                  i ? ", " : "", p.start, p.end, p.loudnessDb + kLufsOffset,
                  Unsigned0(p.gainDb, 2));
    out << numbers;
  }
  out << "]}";
  return out.str();
}

} // namespace velomark
