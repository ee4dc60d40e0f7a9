// The audio of the real-host tests:
//   hosts_audio make OUT.wav FRAMES RATE IMPULSE [LEVEL_DB]
//     a 1 kHz tone at LEVEL_DB RMS (default -40) with one impulse of 0.5 at frame IMPULSE
//     (none when it is negative), 32-bit float;
//   hosts_audio check IN.wav OUT.wav IMPULSE GAIN_DB TOLERANCE_DB FROM_SECONDS
//     OUT's loudest sample (first channel) is frame IMPULSE, and from FROM_SECONDS to the
//     end of IN the level of OUT is GAIN_DB above IN's, within TOLERANCE_DB;
//   hosts_audio same REF.wav REC.wav
//     REC, recorded from a live graph, is REF after some leading silence: aligned on their
//     first sounding samples, every sample of REF is in REC within 1e-6.
// It says what it found; the exit code tells the test whether it holds.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Audio {
  std::vector<float> first; // the first channel
  int rate = 0;
};

bool Read(const char* path, Audio* audio) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path, SFM_READ, &info);
  if (!f) {
    std::fprintf(stderr, "hosts_audio: cannot read %s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  audio->rate = info.samplerate;
  audio->first.resize(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i)
    audio->first[static_cast<size_t>(i)] = frames[static_cast<size_t>(i * info.channels)];
  return true;
}

int Make(const char* path, long frames, int rate, long impulse, double levelDb) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path, SFM_WRITE, &info);
  if (!f) {
    std::fprintf(stderr, "hosts_audio: cannot write %s: %s\n", path, sf_strerror(nullptr));
    return 1;
  }
  const double amplitude = std::sqrt(2.0) * std::pow(10.0, levelDb / 20.0);
  std::vector<float> samples(static_cast<size_t>(frames));
  for (long i = 0; i < frames; ++i)
    samples[static_cast<size_t>(i)] = static_cast<float>(
        amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / rate));
  if (impulse >= 0 && impulse < frames)
    samples[static_cast<size_t>(impulse)] = 0.5f;
  const bool ok = sf_writef_float(f, samples.data(), frames) == frames;
  return sf_close(f) == 0 && ok ? 0 : 1;
}

double Rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to > from ? to - from : 1));
}

int Check(const char* inPath, const char* outPath, long impulse, double gainDb, double toleranceDb,
          double fromSeconds) {
  Audio in, out;
  if (!Read(inPath, &in) || !Read(outPath, &out))
    return 1;
  size_t loudest = 0;
  for (size_t i = 0; i < out.first.size(); ++i)
    if (std::fabs(out.first[i]) > std::fabs(out.first[loudest]))
      loudest = i;
  const size_t from = static_cast<size_t>(fromSeconds * in.rate);
  const size_t to = std::min(in.first.size(), out.first.size());
  if (from >= to) {
    std::fprintf(stderr, "hosts_audio: %s is too short (%zu frames)\n", outPath, to);
    return 1;
  }
  const double gain = 20.0 * std::log10(Rms(out.first, from, to) / Rms(in.first, from, to));
  std::printf("loudest frame %zu (impulse at %ld); gain from %.2f s: %.2f dB (expected %.2f)\n",
              loudest, impulse, fromSeconds, gain, gainDb);
  const bool ok = static_cast<long>(loudest) == impulse && std::fabs(gain - gainDb) <= toleranceDb;
  return ok ? 0 : 1;
}

long FirstSounding(const std::vector<float>& x) {
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0.0f)
      return static_cast<long>(i);
  return -1;
}

int Same(const char* refPath, const char* recPath) {
  Audio ref, rec;
  if (!Read(refPath, &ref) || !Read(recPath, &rec))
    return 1;
  const long refStart = FirstSounding(ref.first), recStart = FirstSounding(rec.first);
  if (refStart < 0 || recStart < refStart) {
    std::fprintf(stderr, "hosts_audio: nothing to align (first sounding samples %ld and %ld)\n",
                 refStart, recStart);
    return 1;
  }
  const size_t offset = static_cast<size_t>(recStart - refStart);
  if (rec.first.size() < offset + ref.first.size()) {
    std::fprintf(stderr, "hosts_audio: %s ends %zu frames early\n", recPath,
                 offset + ref.first.size() - rec.first.size());
    return 1;
  }
  size_t differ = 0, firstDiffer = 0;
  double worst = 0.0;
  for (size_t i = 0; i < ref.first.size(); ++i) {
    const double d = std::fabs(static_cast<double>(rec.first[offset + i]) - ref.first[i]);
    if (d > 1e-6 && differ++ == 0)
      firstDiffer = i;
    worst = std::max(worst, d);
  }
  std::printf("recording %zu frames late; %zu of %zu frames differ (the first at %zu), by up "
              "to %.3g\n",
              offset, differ, ref.first.size(), firstDiffer, worst);
  return differ == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "make" && (argc == 6 || argc == 7))
    return Make(argv[2], std::atol(argv[3]), std::atoi(argv[4]), std::atol(argv[5]),
                argc == 7 ? std::atof(argv[6]) : -40.0);
  if (command == "check" && argc == 8)
    return Check(argv[2], argv[3], std::atol(argv[4]), std::atof(argv[5]), std::atof(argv[6]),
                 std::atof(argv[7]));
  if (command == "same" && argc == 4)
    return Same(argv[2], argv[3]);
  std::fprintf(stderr, "usage: hosts_audio make OUT.wav FRAMES RATE IMPULSE [LEVEL_DB]\n"
                       "       hosts_audio check IN.wav OUT.wav IMPULSE GAIN_DB TOLERANCE_DB "
                       "FROM_SECONDS\n"
                       "       hosts_audio same REF.wav REC.wav\n");
  return 2;
}
