#include "host/ParamEchoes.h"

#include <algorithm>
#include <cmath>

namespace {

// A host may carry a position in less precision than ours; far finer than any step.
constexpr double kSamePosition = 1e-9;

} // namespace

ParamEchoes::ParamEchoes(int nParams) : mParams(static_cast<size_t>(std::max(0, nParams))) {}

void ParamEchoes::Reported(int idx, double normalized) {
  std::lock_guard lock(mMutex);
  if (idx < 0 || idx >= static_cast<int>(mParams.size()))
    return;
  Pending& p = mParams[static_cast<size_t>(idx)];
  if (p.reports.size() >= kMaxUnanswered)
    p.reports.pop_front();
  p.reports.push_back(normalized);
  // The plug-in's own value is the newest now.
  p.hostEdit.reset();
}

ParamEchoes::Answer ParamEchoes::Received(int idx, double normalized, double* resend) {
  std::lock_guard lock(mMutex);
  if (idx < 0 || idx >= static_cast<int>(mParams.size()))
    return Answer::kApply;
  Pending& p = mParams[static_cast<size_t>(idx)];
  const auto answered = std::find_if(p.reports.begin(), p.reports.end(), [&](double r) {
    return std::fabs(r - normalized) <= kSamePosition;
  });
  if (answered == p.reports.end()) {
    // The host's own edit. Should answers to earlier reports follow, they are stale.
    if (!p.reports.empty())
      p.hostEdit = normalized;
    return Answer::kApply;
  }
  // Answers come in order: reports before this one were answered or dropped by the host.
  p.reports.erase(p.reports.begin(), answered + 1);
  if (!p.reports.empty())
    return Answer::kIgnore;
  if (p.hostEdit) {
    if (resend)
      *resend = *p.hostEdit;
    p.hostEdit.reset();
    return Answer::kResend;
  }
  return Answer::kApply;
}
