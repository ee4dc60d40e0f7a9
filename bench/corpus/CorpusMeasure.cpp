// Measures how well a recording of known phrases is leveled: the spread of the phrases'
// loudness, the loudness range, the loudness of the pauses and the speech-to-pause ratio,
// the integrated loudness and the true peak; for the input and each rendering of it.
//
// usage: corpus_measure [-v] NAME.phrases IN.wav [OUT.wav]...
//   prints one line per file, in the order given; -v also each phrase's loudness.
#include "tools/offline/limiter.h"
#include "tools/velomark/audio.h"
#include "tools/velomark/plugin.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using velomark::Audio;

struct Span {
  double start, end; // seconds
};

// Pauses lose this much at each end, so a phrase's first and last sound stays out of them.
constexpr double kPauseGuard = 0.15;
constexpr double kMomentary = 0.4, kStep = 0.1;

bool gVerbose = false; // -v: each phrase's loudness on standard error

ebur128_state* NewMeter(const Audio& a, int mode) {
  ebur128_state* st = ebur128_init(static_cast<unsigned>(a.channels.size()),
                                   static_cast<unsigned long>(a.sampleRate), mode);
  if (a.channels.size() == 1) {
    ebur128_set_channel(st, 0, EBUR128_CENTER);
  }
  return st;
}

void Feed(ebur128_state* st, const Audio& a, size_t from, size_t to) {
  std::vector<float> frames;
  for (size_t i = from; i < to; ++i) {
    for (const auto& c : a.channels) {
      frames.push_back(c[i]);
    }
  }
  ebur128_add_frames_float(st, frames.data(), to - from);
}

size_t Frame(const Audio& a, double t) {
  return std::min(a.Frames(), static_cast<size_t>(std::max(0.0, t) * a.sampleRate));
}

// Gated loudness of one span (BS.1770 integrated over it alone).
double SpanLoudness(const Audio& a, Span s) {
  ebur128_state* st = NewMeter(a, EBUR128_MODE_I);
  Feed(st, a, Frame(a, s.start), Frame(a, s.end));
  double lufs = -HUGE_VAL;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}

// Ungated: the mean energy of the 400 ms windows that lie inside the spans. Quiet noise
// would fall under the absolute gate of the integrated measure.
double UngatedLoudness(const Audio& a, const std::vector<Span>& spans) {
  double energy = 0.0;
  size_t windows = 0;
  for (const Span& s : spans) {
    if (s.end - s.start < kMomentary) {
      continue;
    }
    ebur128_state* st = NewMeter(a, EBUR128_MODE_M);
    const size_t step = Frame(a, kStep), first = Frame(a, s.start), last = Frame(a, s.end);
    size_t fed = first;
    for (size_t at = first + Frame(a, kMomentary); at <= last; at += step) {
      Feed(st, a, fed, at);
      fed = at;
      double lufs = -HUGE_VAL;
      ebur128_loudness_momentary(st, &lufs);
      energy += std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10.0) : 0.0;
      ++windows;
    }
    ebur128_destroy(&st);
  }
  return windows && energy > 0 ? -0.691 + 10.0 * std::log10(energy / static_cast<double>(windows))
                               : -HUGE_VAL;
}

struct Figures {
  double spread = 0.0, meanPhrase = 0.0, lra = 0.0, pause = 0.0, integrated = 0.0;
  double truePeakDb = 0.0;
};

Figures Measure(const Audio& a, const std::vector<Span>& phrases) {
  Figures f;
  std::vector<double> loudness;
  for (const Span& p : phrases) {
    const double l = SpanLoudness(a, p);
    if (std::isfinite(l)) {
      loudness.push_back(l);
    }
    if (gVerbose) {
      std::fprintf(stderr, "  phrase %.2f-%.2f s: %.2f LUFS\n", p.start, p.end, l);
    }
  }
  double sum = 0.0, squares = 0.0;
  for (double l : loudness) {
    sum += l;
  }
  f.meanPhrase = sum / static_cast<double>(loudness.size());
  for (double l : loudness) {
    squares += (l - f.meanPhrase) * (l - f.meanPhrase);
  }
  f.spread = std::sqrt(squares / static_cast<double>(loudness.size()));

  std::vector<Span> pauses;
  double from = 0.0;
  for (const Span& p : phrases) {
    pauses.push_back({from + kPauseGuard, p.start - kPauseGuard});
    from = p.end;
  }
  pauses.push_back({from + kPauseGuard, a.Seconds() - kPauseGuard});
  f.pause = UngatedLoudness(a, pauses);

  ebur128_state* st = NewMeter(a, EBUR128_MODE_I | EBUR128_MODE_LRA);
  Feed(st, a, 0, a.Frames());
  ebur128_loudness_global(st, &f.integrated);
  ebur128_loudness_range(st, &f.lra);
  ebur128_destroy(&st);

  velomark::TruePeakMeter peak(static_cast<int>(a.channels.size()));
  std::vector<float> frame(a.channels.size());
  for (size_t i = 0; i < a.Frames(); ++i) {
    for (size_t c = 0; c < a.channels.size(); ++c) {
      frame[c] = a.channels[c][i];
    }
    peak.Push(frame.data());
  }
  f.truePeakDb = 20.0 * std::log10(std::max(peak.Peak(), 1e-12));
  return f;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
    gVerbose = true;
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: corpus_measure [-v] NAME.phrases IN.wav [OUT.wav]...\n");
    return 2;
  }
  std::vector<Span> phrases;
  std::ifstream list(argv[1]);
  for (Span s{}; list >> s.start >> s.end;) {
    phrases.push_back(s);
  }
  if (phrases.empty()) {
    std::fprintf(stderr, "corpus_measure: no phrases in %s\n", argv[1]);
    return 1;
  }
  try {
    std::printf("%-28s %7s %7s %8s %8s %8s %8s %7s\n", "file", "spread", "LRA", "phrases", "pauses",
                "sp/pause", "I", "TP");
    for (int i = 2; i < argc; ++i) {
      const Audio a = velomark::ReadAudio(argv[i], "file");
      const Figures f = Measure(a, phrases);
      std::string name = argv[i];
      name = name.substr(name.rfind('/') + 1);
      std::printf("%-28s %7.2f %7.2f %8.2f %8.2f %8.2f %8.2f %7.2f\n", name.c_str(), f.spread,
                  f.lra, f.meanPhrase, f.pause, f.meanPhrase - f.pause, f.integrated, f.truePeakDb);
    }
  } catch (const velomark::CliError& e) {
    std::fprintf(stderr, "corpus_measure: %s\n", e.message.c_str());
    return 1;
  }
  return 0;
}
