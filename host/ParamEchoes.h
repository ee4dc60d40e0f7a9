// The values the plug-in reported to the host and has not yet seen answered, per parameter.
//
// A host answers every report by sending the value back through its update path, later and
// in order. An answer older than the plug-in's newest report must not undo that report
// (with a link switch on, every undone value moves the partner and is reported again, and
// the two sides trade stale values for ever). A host edit that arrives while reports are
// still unanswered is the newest value: the late answers must not undo it either, and the
// host, which applies them after it, is told the edit again once the last one is in.
//
// Any thread (reports come from the GUI thread, the host's main thread and the editor's
// timer); one small lock of its own, never held while calling out. Not for the audio thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

class ParamEchoes {
public:
  enum class Answer {
    kApply,  // a host value, or the answer to the newest report: apply it
    kIgnore, // the answer to an older report: a newer one is on its way
    kResend, // the last answer overtook a host edit: report *resend again
  };

  // More unanswered reports than any idle of a host collects; beyond it the oldest go (a
  // host that never answers costs no more than this).
  static constexpr size_t kMaxUnanswered = 256;

  explicit ParamEchoes(int nParams = 0);

  // The plug-in reports `normalized` for parameter idx (before the host can answer it).
  void Reported(int idx, double normalized);
  // The host sends `normalized` for parameter idx; resend is set for kResend. Indices
  // outside the list are always applied.
  Answer Received(int idx, double normalized, double* resend);

private:
  struct Pending {
    std::deque<double> reports; // oldest first
    std::optional<double> hostEdit;
  };

  std::mutex mMutex;
  std::vector<Pending> mParams;
};
