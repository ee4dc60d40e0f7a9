/*
 * Picks the container for an output from its file name, refuses options that container cannot
 * take, and opens the libsndfile encoder that writes it. CheckDelivery and
 * AudioWriter::OpenEncoded both get the container from ContainerOf and the libsndfile format from
 * SndfileFormat, so the check and the writing agree on what a path means. AudioWriter::SetQuality
 * works on the file OpenEncoded opened, and so comes after it.
 */
#include "tools/velomark/outformat.h"

#include "tools/velomark/options.h"
#include "tools/velomark/plugin.h"

#include <cstring>

#include <algorithm>
#include <cctype>

namespace velomark {

namespace {

struct Extension {
  const char* name;
  Container container;
};

// Lower case and without the dot, since ContainerOf compares them with ExtensionOf's result. The
// message in ContainerOf spells out its own list, so a new container has to be added there too.
constexpr Extension kExtensions[] = {
    {"wav", Container::Wav},    {"wave", Container::Wav},   {"rf64", Container::Wav},
    {"aif", Container::Aiff},   {"aiff", Container::Aiff},  {"flac", Container::Flac},
    {"ogg", Container::Vorbis}, {"oga", Container::Vorbis}, {"opus", Container::Opus},
    {"mp3", Container::Mp3},
};

// The extension of the file's name, lower case; empty for none (".name" is a name).
std::string ExtensionOf(const std::string& path) {
  // The folder goes first, so a dot in it does not count: "mix.d/take" has no extension, while
  // "mix.d/Take.MP3" gives "mp3".
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return "";
  }
  std::string ext = base.substr(dot + 1);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

std::string SampleFormatName(SampleFormat format) {
  return format == SampleFormat::Float   ? "float"
         : format == SampleFormat::Pcm16 ? "pcm16"
                                         : "pcm24";
}

} // namespace

Container ContainerOf(const std::string& path) {
  const std::string ext = ExtensionOf(path);
  // A name that ends in a dot ("take.") lands here too, as does ".mp3", whose only dot comes
  // first.
  if (ext.empty()) {
    return Container::Wav;
  }
  for (const Extension& e : kExtensions) {
    if (ext == e.name) {
      return e.container;
    }
  }
  const bool aac = ext == "m4a" || ext == "aac" || ext == "mp4";
  // Usage does not return, so no container is needed after it.
  Usage("OUT " + path + ": velomark cannot write ." + ext +
        " files; it writes .wav, .aiff, .flac, .ogg (Vorbis), .opus and .mp3" +
        (aac ? " (libsndfile has no AAC encoder)" : ""));
}

const char* ContainerName(Container container) {
  switch (container) {
  case Container::Wav:
    return "WAV";
  case Container::Aiff:
    return "AIFF";
  case Container::Flac:
    return "FLAC";
  case Container::Vorbis:
    return "Ogg Vorbis";
  case Container::Opus:
    return "Opus";
  case Container::Mp3:
    return "MP3";
  }
  return "WAV";
}

bool Lossy(Container container) {
  return container == Container::Vorbis || container == Container::Opus ||
         container == Container::Mp3;
}

int SndfileFormat(Container container, SampleFormat format) {
  // Everything but Pcm16 counts as 24-bit here, Float included; WAV and AIFF test for Float
  // themselves before they use this value.
  const int pcm = format == SampleFormat::Pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
  switch (container) {
  case Container::Wav:
    return SF_FORMAT_WAV | (format == SampleFormat::Float ? SF_FORMAT_FLOAT : pcm);
  case Container::Aiff:
    return SF_FORMAT_AIFF | (format == SampleFormat::Float ? SF_FORMAT_FLOAT : pcm);
  case Container::Flac:
    return SF_FORMAT_FLAC | pcm;
  case Container::Vorbis:
    return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  case Container::Opus:
    return SF_FORMAT_OGG | SF_FORMAT_OPUS;
  case Container::Mp3:
    return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  }
  return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
}

void CheckDelivery(const std::string& path, std::optional<SampleFormat> format,
                   std::optional<double> quality, double rate, int channels) {
  const Container container = ContainerOf(path);
  const std::string name = ContainerName(container);
  // Only a format that was asked for is refused; an empty one passes for every container.
  if (format && Lossy(container)) {
    Usage("--format " + SampleFormatName(*format) + " does not apply to " + name +
          " (lossy: --quality sets its size)");
  }
  if (format == SampleFormat::Float && container == Container::Flac) {
    Usage("--format float does not apply to FLAC, which holds pcm16 or pcm24");
  }
  if (quality && !Lossy(container)) {
    Usage("--quality applies to MP3, Ogg Vorbis and Opus, not to " + name);
  }
  // The rate must match exactly: 44100 is refused, 48000 passes.
  if (container == Container::Opus && rate != 8000 && rate != 12000 && rate != 16000 &&
      rate != 24000 && rate != 48000) {
    Usage("Opus carries 8, 12, 16, 24 or 48 kHz, not " + std::to_string(static_cast<long>(rate)) +
          " Hz: add --rate 48000");
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  // Without a requested format the check is made with 24-bit; for the lossy containers
  // SndfileFormat ignores it.
  info.format = SndfileFormat(container, format.value_or(SampleFormat::Pcm24));
  // Comes last because libsndfile answers only yes or no, while the checks above can name the
  // option at fault.
  if (!sf_format_check(&info)) {
    throw CliError{"this libsndfile cannot write " + name + " at " +
                   std::to_string(static_cast<long>(rate)) + " Hz"};
  }
}

bool SetQuality(SNDFILE* file, double quality) {
  // The scale is turned round: quality 10 gives level 0.0, 7.5 gives 0.25 and 0 gives 1.0. Values
  // outside the range are clamped, so 12 acts as 10.
  double level = 1.0 - std::clamp(quality, 0.0, 10.0) / 10.0;
  return sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) == SF_TRUE;
}

// ---- the writer's side ----

void AudioWriter::OpenEncoded(OutputFile& file, double sampleRate, int channels,
                              SampleFormat format) {
  const Container container = ContainerOf(file.Path());
  if (!file.Seekable()) {
    throw CliError{std::string("cannot write ") + ContainerName(container) + " into " +
                   file.Path() + ", which cannot seek: name a file, or write a WAV"};
  }
  mChannels = static_cast<size_t>(std::max(channels, 1));
  mBytesPerFrame = 4ull * mChannels;
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = SndfileFormat(container, format);
  mIo = std::make_unique<BufferedFile>(file.Fd(), !file.Direct());
  mFile = mIo->Open(SFM_WRITE, &info);
  if (!mFile) {
    throw CliError{std::string("cannot write the output as ") + ContainerName(container) + ": " +
                   sf_strerror(nullptr)};
  }
  // Integers from floats past full scale are clipped, not wrapped.
  sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void AudioWriter::SetQuality(double quality) {
  // The namespace is spelled out because the member of the same name would hide the free function.
  if (!mFile || !velomark::SetQuality(mFile, quality)) {
    throw CliError{"cannot set --quality: " + std::string(sf_strerror(mFile))};
  }
}

} // namespace velomark
