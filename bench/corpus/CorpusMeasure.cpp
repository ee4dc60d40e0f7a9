// Measures how well a recording of known phrases is leveled: the spread of the phrases'
// loudness, the loudness range, the loudness of the pauses and the speech-to-pause ratio,
// the integrated loudness and the true peak; for the input and each rendering of it. And how
// it sounds against the input, as a listener hears a fader ride or a fast compressor:
//   dyn     the phrases' own dynamics kept: the standard deviation of the 20 ms K-weighted
//           levels inside a phrase (frames over the noise + 10 dB), output over input;
//           the median over the phrases;
//   p95     gain movement inside speech: the 95th percentile of the change of the
//           least-squares gain of output on input from one 10 ms frame to the next (dB);
//   clicks  gain steps on a syllable: 10 ms frames of speech where the output's first
//           difference departs from the gain-scaled input's by more than half its RMS;
//   onsets  the phrases whose first 100 ms get at most 3 dB more gain than the next 2 s (%);
//   pump    the noise between a phrase's words raised more than its words: the gain on its
//           20 ms frames near the noise floor minus the gain on its frames over the
//           noise + 10 dB (dB, the largest over the phrases).
// The noise is the input's pause loudness.
//
// usage: corpus_measure [-v] NAME.phrases IN.wav [OUT.wav]...
//   prints one line per file, in the order given; -v also each phrase's loudness.
#include "tools/offline/limiter.h"
#include "tools/offline/loudness.h"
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

// ---- how it sounds against the input ----

// Each channel K-weighted.
std::vector<std::vector<double>> KWeighted(const Audio& a) {
  const velomark::KWeighting k = velomark::KWeightingAt(a.sampleRate);
  std::vector<std::vector<double>> out;
  for (const auto& c : a.channels) {
    std::vector<double> y(c.size());
    double s1[4] = {}, s2[4] = {};
    for (size_t i = 0; i < c.size(); ++i) {
      auto run = [](const velomark::KWeighting::Biquad& q, double* st, double x) {
        const double v = q.b0 * x + q.b1 * st[0] + q.b2 * st[1] - q.a1 * st[2] - q.a2 * st[3];
        st[1] = st[0];
        st[0] = x;
        st[3] = st[2];
        st[2] = v;
        return v;
      };
      y[i] = run(k.highPass, s2, run(k.shelf, s1, c[i]));
    }
    out.push_back(std::move(y));
  }
  return out;
}

// A frame's K-weighted level (LUFS).
double FrameLevel(const std::vector<std::vector<double>>& kw, size_t from, size_t to) {
  double sum = 0.0;
  for (const auto& c : kw) {
    for (size_t i = from; i < to; ++i) {
      sum += c[i] * c[i];
    }
  }
  return -0.691 + 10.0 * std::log10(std::max(sum / static_cast<double>(to - from), 1e-30));
}

// Sums over a frame of both signals, all channels.
struct Products {
  double xx = 0.0, yy = 0.0, xy = 0.0;
};
Products Sums(const Audio& in, const Audio& out, size_t from, size_t to) {
  Products p;
  for (size_t c = 0; c < in.channels.size() && c < out.channels.size(); ++c) {
    for (size_t i = from; i < to; ++i) {
      const double x = in.channels[c][i], y = out.channels[c][i];
      p.xx += x * x;
      p.yy += y * y;
      p.xy += x * y;
    }
  }
  return p;
}

double PowerGainDb(const Products& p) {
  return 10.0 * std::log10(std::max(p.yy, 1e-30) / std::max(p.xx, 1e-30));
}

double Median(std::vector<double> v) {
  if (v.empty()) {
    return NAN;
  }
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

double StdDev(const std::vector<double>& v) {
  double mean = 0.0, squares = 0.0;
  for (double x : v) {
    mean += x;
  }
  mean /= static_cast<double>(v.size());
  for (double x : v) {
    squares += (x - mean) * (x - mean);
  }
  return std::sqrt(squares / static_cast<double>(v.size()));
}

struct Sound {
  double dynamics = NAN, p95 = NAN, pump = NAN, onsetsWithin = NAN;
  size_t clicks = 0;
};

// The frames of a phrase, `length` frames long, with the input's level of each.
struct PhraseFrames {
  std::vector<size_t> starts;
  std::vector<double> inLevel;
};
PhraseFrames FramesOf(const Audio& a, const std::vector<std::vector<double>>& kw, Span s,
                      size_t length) {
  PhraseFrames f;
  const size_t last = Frame(a, s.end);
  for (size_t at = Frame(a, s.start); at + length <= last; at += length) {
    f.starts.push_back(at);
    f.inLevel.push_back(FrameLevel(kw, at, at + length));
  }
  return f;
}

constexpr double kSpeechOverNoiseDb = 10.0, kNearNoiseDb = 3.0;

// The 20 ms measures of one phrase: its dynamics ratio, and its pumping.
void TwentyMs(const Audio& in, const Audio& out, const std::vector<std::vector<double>>& inKw,
              const std::vector<std::vector<double>>& outKw, Span s, double noise,
              std::vector<double>* ratios, double* pump) {
  const size_t length = Frame(in, 0.02);
  const PhraseFrames f = FramesOf(in, inKw, s, length);
  std::vector<double> a, b;
  Products near, speech;
  size_t nearCount = 0;
  for (size_t k = 0; k < f.starts.size(); ++k) {
    const Products p = Sums(in, out, f.starts[k], f.starts[k] + length);
    if (f.inLevel[k] > noise + kSpeechOverNoiseDb) {
      a.push_back(f.inLevel[k]);
      b.push_back(FrameLevel(outKw, f.starts[k], f.starts[k] + length));
      speech.xx += p.xx;
      speech.yy += p.yy;
    } else if (f.inLevel[k] < noise + kNearNoiseDb) {
      near.xx += p.xx;
      near.yy += p.yy;
      ++nearCount;
    }
  }
  if (a.size() >= 5 && StdDev(a) > 0) {
    ratios->push_back(StdDev(b) / StdDev(a));
  }
  if (nearCount >= 3 && speech.xx > 0) {
    const double raised = PowerGainDb(near) - PowerGainDb(speech);
    *pump = std::isfinite(*pump) ? std::max(*pump, raised) : raised;
  }
}

// The 10 ms measures of one phrase: the gain's moves and the clicks.
void TenMs(const Audio& in, const Audio& out, const std::vector<std::vector<double>>& inKw, Span s,
           double noise, std::vector<double>* moves, size_t* clicks) {
  const size_t length = Frame(in, 0.01);
  const PhraseFrames f = FramesOf(in, inKw, s, length);
  double previous = NAN;
  bool inClick = false;
  for (size_t k = 0; k < f.starts.size(); ++k) {
    if (f.inLevel[k] <= noise + kSpeechOverNoiseDb) {
      previous = NAN;
      inClick = false;
      continue;
    }
    const size_t from = std::max<size_t>(f.starts[k], 1), to = f.starts[k] + length;
    const Products p = Sums(in, out, from, to);
    const double g = p.xy / p.xx;
    const double gDb = 20.0 * std::log10(std::max(std::fabs(g), 1e-15));
    if (std::isfinite(previous)) {
      moves->push_back(std::fabs(gDb - previous));
    }
    previous = gDb;
    double worst = 0.0, dyy = 0.0;
    for (size_t c = 0; c < in.channels.size() && c < out.channels.size(); ++c) {
      const auto &x = in.channels[c], &y = out.channels[c];
      for (size_t i = from; i < to; ++i) {
        const double dy = y[i] - y[i - 1];
        worst = std::max(worst, std::fabs(dy - g * (x[i] - x[i - 1])));
        dyy += dy * dy;
      }
    }
    const double rms = std::sqrt(dyy / static_cast<double>((to - from) * in.channels.size()));
    const bool click = worst > 0.5 * rms;
    *clicks += click && !inClick ? 1 : 0;
    inClick = click;
  }
}

Sound Listen(const Audio& in, const Audio& out, const std::vector<Span>& phrases, double noise) {
  Sound sound;
  if (out.Frames() < in.Frames() || out.channels.size() != in.channels.size()) {
    return sound;
  }
  const auto inKw = KWeighted(in), outKw = KWeighted(out);
  std::vector<double> ratios, moves;
  size_t onsets = 0, within = 0;
  for (const Span& s : phrases) {
    TwentyMs(in, out, inKw, outKw, s, noise, &ratios, &sound.pump);
    TenMs(in, out, inKw, s, noise, &moves, &sound.clicks);
    const size_t start = Frame(in, s.start), split = Frame(in, s.start + 0.1),
                 end = Frame(in, std::min(s.end, s.start + 2.1));
    if (end > split) {
      ++onsets;
      within +=
          PowerGainDb(Sums(in, out, start, split)) - PowerGainDb(Sums(in, out, split, end)) <= 3.0
              ? 1
              : 0;
    }
  }
  sound.dynamics = Median(ratios);
  if (!moves.empty()) {
    std::sort(moves.begin(), moves.end());
    sound.p95 = moves[static_cast<size_t>(0.95 * static_cast<double>(moves.size() - 1))];
  }
  sound.onsetsWithin =
      onsets ? 100.0 * static_cast<double>(within) / static_cast<double>(onsets) : NAN;
  return sound;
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
    std::printf("%-28s %7s %7s %8s %8s %8s %8s %7s %6s %6s %6s %7s %6s\n", "file", "spread", "LRA",
                "phrases", "pauses", "sp/pause", "I", "TP", "dyn", "p95", "clicks", "onsets",
                "pump");
    const Audio input = velomark::ReadAudio(argv[2], "file");
    double noise = 0.0;
    for (int i = 2; i < argc; ++i) {
      const Audio a = i == 2 ? input : velomark::ReadAudio(argv[i], "file");
      const Figures f = Measure(a, phrases);
      if (i == 2) {
        noise = f.pause;
      }
      const Sound sound = Listen(input, a, phrases, noise);
      std::string name = argv[i];
      name = name.substr(name.rfind('/') + 1);
      std::printf("%-28s %7.2f %7.2f %8.2f %8.2f %8.2f %8.2f %7.2f %6.2f %6.2f %6zu %7.1f %6.1f\n",
                  name.c_str(), f.spread, f.lra, f.meanPhrase, f.pause, f.meanPhrase - f.pause,
                  f.integrated, f.truePeakDb, sound.dynamics, sound.p95, sound.clicks,
                  sound.onsetsWithin, sound.pump);
    }
  } catch (const velomark::CliError& e) {
    std::fprintf(stderr, "corpus_measure: %s\n", e.message.c_str());
    return 1;
  }
  return 0;
}
