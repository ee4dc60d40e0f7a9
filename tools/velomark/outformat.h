// The file format OUT's name asks for: WAV, AIFF, FLAC, Ogg Vorbis, Opus or MP3, all written
// through libsndfile. A name without an extension (a pipe, "-") is a WAV.
#pragma once

#include "tools/velomark/audio.h"

#include <optional>
#include <string>

namespace velomark {

enum class Container { Wav, Aiff, Flac, Vorbis, Opus, Mp3 };

// By the extension of the file name, in any case. Throws a usage error for an extension
// velomark cannot write (.m4a, .xyz), naming those it can.
Container ContainerOf(const std::string& path);
const char* ContainerName(Container container);
bool Lossy(Container container);

// The libsndfile format of OUT (major and subtype) for the ride's sample format: FLAC holds
// integers, so float becomes 24-bit there; the lossy formats have their codec.
int SndfileFormat(Container container, SampleFormat format);

// What the command line asks of OUT, checked before any work: the sample format fits the
// container, --quality goes with a lossy one, Opus's rates, and that this libsndfile writes
// it at all. `rate` is OUT's sample rate. Throws CliError (2 for a usage error).
void CheckDelivery(const std::string& path, std::optional<SampleFormat> format,
                   std::optional<double> quality, double rate, int channels);

// --quality from 0 (smallest file) to 10 (best sound) as libsndfile's compression level
// (1 to 0). For an open lossy file, before any samples; false when libsndfile refuses.
bool SetQuality(SNDFILE* file, double quality);

} // namespace velomark
