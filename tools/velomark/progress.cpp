/*
 * Draws a 40-cell bar that rewrites itself on one terminal line, once per whole percent, until
 * Done wipes it.
 */
#include "tools/velomark/progress.h"

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace velomark {

void Progress::Update(double fraction) {
  if (!mShow) {
    return;
  }
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
  if (percent == mLast) {
    return;
  }
  mLast = percent;
  const int filled = percent * 40 / 100;
  mErr << "\r" << mLabel << " [" << std::string(static_cast<size_t>(filled), '#')
       << std::string(static_cast<size_t>(40 - filled), '.') << "] " << percent << "%"
       << std::flush;
}

void Progress::Restart(std::string label) {
  // Must come before the label changes: the wipe is sized by the old one.
  Done();
  mLabel = std::move(label);
}

void Progress::Done() {
  if (mShow && mLast >= 0) {
    // The text after the label is at most 48 characters, so 50 blanks cover it.
    mErr << "\r" << std::string(mLabel.size() + 50, ' ') << "\r" << std::flush;
  }
  mLast = -1;
}

bool ShowProgress(bool quiet) {
  return !quiet && isatty(2);
}

} // namespace velomark
