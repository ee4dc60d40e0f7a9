// Audio files (libsndfile) and loudness (libebur128) for the command.
#pragma once

#include <string>
#include <vector>

namespace velomark {

enum class SampleFormat { Float, Pcm16, Pcm24 };

struct Audio {
  double sampleRate = 0.0;
  std::vector<std::vector<float>> channels;  // one vector per channel, equal lengths
  SampleFormat format = SampleFormat::Float; // the nearest of ours to the file's own

  size_t Frames() const { return channels.empty() ? 0 : channels[0].size(); }
  double Seconds() const { return sampleRate > 0 ? Frames() / sampleRate : 0.0; }
};

// Any file libsndfile reads. Throws CliError for a missing, unreadable, non-audio or empty
// file; `role` names the file in the message ("input", "side chain").
Audio ReadAudio(const std::string& path, const std::string& role);

// Writes a WAV file to a temporary name beside path; Commit() renames it over path, and
// destruction without Commit() removes it. Throws CliError when it cannot be created.
class TemporaryFile {
public:
  explicit TemporaryFile(const std::string& path);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return mTemp; }
  int Fd() const { return mFd; }
  void Commit();

private:
  std::string mTarget;
  std::string mTemp;
  int mFd = -1;
  bool mCommitted = false;
};

void WriteWav(TemporaryFile& file, const Audio& audio, SampleFormat format);
// Writes bytes through a temporary file and renames it over path.
void WriteTextFile(const std::string& path, const std::string& text);

struct Loudness {
  double integrated = 0.0; // LUFS; -inf for silence
  double range = 0.0;      // LU
};
Loudness MeasureLoudness(const Audio& audio);

} // namespace velomark
