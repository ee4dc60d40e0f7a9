/*
 * Converts a file's sample rate by pulling chunks from a reader, pushing them through one soxr
 * converter and handing the results to the sink. The converter keeps state between chunks, so they
 * must go in file order, with a single flush after the last.
 */
#include "tools/velomark/resample.h"

#include "tools/velomark/plugin.h"

#include <memory>
#include <soxr.h>
#include <vector>

namespace velomark {

unsigned long ResampleQualityRecipe() {
  return SOXR_VHQ;
}

size_t Resample(const std::string& path, double rate,
                const std::function<void(const float*, size_t)>& sink, Progress& progress) {
  AudioReader reader(path, "ride");
  const auto channels = static_cast<unsigned>(reader.Channels());
  const double ratio = rate / reader.SampleRate();
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(ResampleQualityRecipe(), 0);
  const std::unique_ptr<soxr, decltype(&soxr_delete)> soxr(
      soxr_create(reader.SampleRate(), rate, channels, &error, &io, &quality, nullptr),
      &soxr_delete);
  if (!soxr || error) {
    throw CliError{std::string("cannot convert to ") + std::to_string(static_cast<long>(rate)) +
                   " Hz: " + (error ? error : "libsoxr failed")};
  }
  constexpr size_t kChunk = 16384;
  std::vector<float> in(kChunk * channels);
  // Room for a full chunk at the new rate and a little over: 44100 to 48000 Hz gives 17832 + 64 =
  // 17896 frames.
  std::vector<float> out((static_cast<size_t>(kChunk * ratio) + 64) * channels);
  const size_t outFrames = out.size() / channels;
  const double expected = static_cast<double>(reader.FramesHint().value_or(0)) * ratio;
  size_t handed = 0;
  // Feeds `n` frames (null: the end) and hands on everything the converter gives back.
  auto run = [&](const float* frames, size_t n) {
    size_t used = 0;
    // Taking all the input is not enough to stop, as output may still be waiting; the loop ends on
    // a call that gives nothing.
    do {
      size_t took = 0, gave = 0;
      error = soxr_process(soxr.get(), frames ? frames + used * channels : nullptr, n - used, &took,
                           out.data(), outFrames, &gave);
      if (error) {
        throw CliError{std::string("cannot convert the sample rate: ") + error};
      }
      used += took;
      if (gave > 0) {
        sink(out.data(), gave);
        handed += gave;
      } else if (used == n) {
        return;
      }
    } while (true);
  };
  // A short read marks the end of the file.
  for (size_t n = kChunk; n == kChunk;) {
    n = reader.Read(in.data(), kChunk);
    run(in.data(), n);
    progress.Update(expected > 0 ? static_cast<double>(handed) / expected : 0.0);
  }
  // Without this flush, the frames still held in the filter would be missing from the end.
  run(nullptr, 0);
  progress.Done();
  return handed;
}

} // namespace velomark
