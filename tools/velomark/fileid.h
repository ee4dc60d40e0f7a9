// Which file a name on the command line stands for, by device and inode: two names (a link,
// "-" for standard input, /dev/stdin, a path with "..") that reach one file are one file.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace velomark {

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file an input names: "-" is whatever standard input is open on. Nothing when there
// is no such file.
std::optional<FileId> InputId(const std::string& path);

// The file that writing `path` would replace (a link's target); standard output's own for
// "-" and its other names. Nothing when it does not exist yet.
std::optional<FileId> OutputId(const std::string& path);

} // namespace velomark
