/*
 * Makes input that can be read only once readable again, by draining it into a scratch file.
 * LoopingInput relies on this: its constructor settles whether to read the path or a copy, and
 * Read reopens that source at each end.
 */
#include "tools/velomark/rereadable.h"

#include "tools/offline/error.h"

#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace velomark {

bool IsStream(const std::string& path) {
  struct stat info {};
  return path == "-" || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode);
}

ReReadable::ReReadable(AudioReader& source)
    : mSpool(std::filesystem::temp_directory_path().string(), OutputFile::Kind::Scratch) {
  AudioWriter writer(mSpool, source.SampleRate(), source.Channels(), SampleFormat::Float,
                     std::nullopt);
  constexpr size_t kFrames = 16384;
  std::vector<float> buffer(kFrames * static_cast<size_t>(source.Channels()));
  for (size_t got; (got = source.Read(buffer.data(), kFrames)) > 0;) {
    writer.Write(buffer.data(), got);
  }
  writer.Close();
}

LoopingInput::LoopingInput(const std::string& path) : mName(path) {
  mIn.emplace(path, "input");
  // The copy drains the reader just opened, so that reader is then replaced by one at the copy's
  // start.
  if (IsStream(path)) {
    mCopy.emplace(*mIn);
    mIn.emplace(mCopy->Path(), "input");
  }
}

void LoopingInput::Read(float* interleaved, size_t frames) {
  const auto channels = static_cast<size_t>(mIn->Channels());
  while (frames > 0) {
    const size_t got = mIn->Read(interleaved, frames);
    mReadSinceStart += got;
    interleaved += got * channels;
    frames -= got;
    if (frames > 0) {
      // Nothing read since the last opening means the source is empty; without this throw,
      // reopening would loop forever.
      if (mReadSinceStart == 0) {
        throw CliError{"input " + mName + " holds no samples"};
      }
      mIn.emplace(mCopy ? mCopy->Path() : mName, "input");
      mReadSinceStart = 0;
    }
  }
}

} // namespace velomark
