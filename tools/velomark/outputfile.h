// Where the command's outputs go: OUT, --json, --plot, --write-automation and snapshots.
//
// A regular file (or a name that does not exist yet) is written to a temporary beside it,
// unnamed where the file system allows, and put in its place by Commit(), so a failure, an
// interrupt or a kill leaves the old file as it was, and nothing beside it. The replacement keeps
// the old file's mode and, where the process may, its owner; a file the user could not write is
// refused. A symbolic link is followed: its target is replaced and the link stays. Anything else (a
// device, a FIFO, standard output as "-" or /dev/stdout) is written through directly.
//
// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every named temporary still open, then end the
// process as the signal would have; SIGXFSZ is ignored, so that a file size limit is a write
// error like a full disk.
#pragma once

#include <string>
#include <sys/types.h>

namespace velomark {

class OutputFile {
public:
  // A scratch file is never committed (a spool the command reads back): its bytes need not
  // reach the disk, and it never has a name.
  enum class Kind { Output, Scratch };

  // Opens the output; for a scratch file, `path` is the folder it goes in. Throws CliError
  // with the reason.
  explicit OutputFile(const std::string& path, Kind kind = Kind::Output);
  // Without Commit(), a temporary is removed; a direct output is only closed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The checks the constructor makes, without opening a direct output (opening a FIFO
  // would tell its reader that the data has ended). Throws CliError.
  static void Check(const std::string& path);

  int Fd() const { return mFd; }
  // Written through: no temporary, no rename, nothing removed on failure.
  bool Direct() const { return mDirect; }
  // Whether the writer may seek back (a WAV header is completed at the end).
  bool Seekable() const { return mSeekable; }
  bool Scratch() const { return mKind == Kind::Scratch; }
  const std::string& Path() const { return mPath; }
  // What the file is, for a message: its path, "standard output", or the spool's folder.
  std::string Describe() const;
  // Where the bytes go until Commit(), to be read again: the temporary (for an unnamed one,
  // its descriptor's name under /proc), or the output itself when direct.
  std::string WrittenPath() const;
  // Writes all of `size` bytes. Throws CliError.
  void Write(const void* data, size_t size);
  // Flushes and puts the file in place. Throws CliError.
  void Commit();

private:
  void OpenTemporary(const std::string& folder);
  void NameTemporary();

  std::string mPath; // as given
  Kind mKind;
  std::string mTarget; // the file that is replaced (a link's target)
  std::string mTemp;   // the temporary's name, while it has one
  bool mDirect = false;
  bool mUnnamed = false; // the temporary has no name (yet)
  int mFd = -1;
  int mSlot = -1; // in the table the signal handler clears
  bool mSeekable = false;
  bool mCommitted = false;
};

// Removes the temporaries in `folder` (once a process) that processes of this user left
// when they were killed, and that stayed untouched since.
void RemoveStaleTemporaries(const std::string& folder);

// How the names of the temporaries of `process` begin (six random characters follow), so
// that the batch can remove those of a render that was killed.
std::string TemporaryPrefix(pid_t process);

// `text` into `path` as an OutputFile, committed. Throws CliError.
void WriteTextFile(const std::string& path, const std::string& text);

// Whether `path` names the command's standard output ("-", /dev/stdout).
bool IsStandardOutput(const std::string& path);

// Whether `path` is written through rather than replaced (standard output, a device, a
// FIFO).
bool WritesThrough(const std::string& path);

// The file that writing `path` replaces: the end of its chain of symbolic links, or path.
// Throws CliError for a loop of links.
std::string OutputTarget(const std::string& path);

} // namespace velomark
