// A progress line on standard error for long work: shown only when asked (a terminal, no
// -q); each pass of a render names itself on the line.
#pragma once

#include <ostream>
#include <string>
#include <utility>

namespace velomark {

class Progress {
public:
  Progress(bool show, std::ostream& err, std::string label = "rendering")
      : mShow(show), mErr(err), mLabel(std::move(label)) {}
  ~Progress() { Done(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(double fraction);
  // A new pass over the same work: the line starts again under this label.
  void Restart(std::string label);
  // Clears the line; the next Update starts it again.
  void Done();

private:
  bool mShow;
  std::ostream& mErr;
  std::string mLabel;
  int mLast = -1;
};

// Whether a progress line belongs on standard error: a terminal, and not quiet.
bool ShowProgress(bool quiet);

} // namespace velomark
