// Starting helper programs (dialog tools, the desktop's address opener) directly with an
// argument vector, never through a shell, and reading their answers. Internal.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/appkit/appkit.h"

namespace ak::detail {

// The absolute path of an executable found on $PATH (or name itself when it holds a '/'
// and is executable); empty when there is none.
std::string FindProgram(const std::string& name);

struct ProcessResult {
  bool started = false; // false: the program could not be run
  int exitCode = -1;    // -1 when it was killed by a signal
  std::string output;   // its standard output
};
// Runs argv[0] (looked up on $PATH) with the argument vector and waits for it, calling
// idle about every 20 ms meanwhile.
ProcessResult RunAndRead(const std::vector<std::string>& argv,
                         const std::function<void()>& idle = {});
// Starts argv[0] without waiting for it (it is not left as a zombie); true when the
// program was started.
bool StartDetached(const std::vector<std::string>& argv);

// An argument that is a path cannot be taken for an option.
std::string PathArgument(const std::string& path);

// Argument vectors and answers of the desktop dialog tools.
std::vector<std::string> ZenityFileArgs(bool save, const FilePanelRequest& request);
std::vector<std::string> KdialogFileArgs(bool save, const FilePanelRequest& request);
std::vector<std::string> ZenityAlertArgs(const std::string& caption, const std::string& text,
                                         const std::vector<std::string>& buttons);
std::vector<std::string> KdialogAlertArgs(const std::string& caption, const std::string& text,
                                          const std::vector<std::string>& buttons);
// The pressed button's index from a tool's result, or -1.
int ZenityAlertAnswer(const ProcessResult& result, const std::vector<std::string>& buttons);
int KdialogAlertAnswer(const ProcessResult& result, const std::vector<std::string>& buttons);
// The chosen path from a file dialog's result, or empty when it was cancelled.
std::string FileAnswer(const ProcessResult& result);

} // namespace ak::detail
