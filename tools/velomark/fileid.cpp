/*
 * Asks the system which file a name reaches: fstat on the open descriptor for the standard
 * streams, stat for the rest, which follows links to their target.
 */
#include "tools/velomark/fileid.h"

#include "tools/velomark/outputfile.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velomark {

namespace {

std::optional<FileId> IdOf(int result, const struct stat& info) {
  // Every failure gives nothing, a path that may not be searched as well as a missing file.
  if (result != 0) {
    return std::nullopt;
  }
  return FileId{info.st_dev, info.st_ino};
}

} // namespace

std::optional<FileId> InputId(const std::string& path) {
  struct stat info {};
  if (path == "-") {
    return IdOf(fstat(STDIN_FILENO, &info), info);
  }
  return IdOf(stat(path.c_str(), &info), info);
}

std::optional<FileId> OutputId(const std::string& path) {
  struct stat info {};
  if (IsStandardOutput(path)) {
    return IdOf(fstat(STDOUT_FILENO, &info), info);
  }
  return IdOf(stat(path.c_str(), &info), info);
}

} // namespace velomark
