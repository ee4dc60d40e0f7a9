// Shared pieces of the benchmark programs that drive whole plug-in instances.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

// CPU time of the calling thread, for counters taken around part of a benchmark's loop.
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Times renderBlock (one block of `block` frames at `rate`, into outL and outR) after a
// second of audio to settle, and sets the "x_realtime" and "per_frame" counters.
template <typename Render>
void TimeBlockRendering(benchmark::State& state, Render&& renderBlock, double rate, int block,
                        std::vector<float>& outL, std::vector<float>& outR) {
  for (int i = 0; i < static_cast<int>(rate) / block; ++i)
    renderBlock();
  const double cpuStart = ThreadCpuSeconds();
  for (auto _ : state) {
    renderBlock();
    benchmark::DoNotOptimize(outL.data());
    benchmark::DoNotOptimize(outR.data());
    benchmark::ClobberMemory();
  }
  const double cpuSeconds = ThreadCpuSeconds() - cpuStart;
  const double frames = static_cast<double>(state.iterations()) * block;
  state.counters["x_realtime"] = frames / rate / cpuSeconds;
  state.counters["per_frame"] =
      benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A benchmark program's main: every plug-in instance reads the user default preset from the
// application-support folder, so each run gets an empty one of its own, removed at the end.
inline int RunBenchmarksInFreshDataHome(int argc, char** argv) {
  std::string home = (std::filesystem::temp_directory_path() / "velomark-bench-XXXXXX").string();
  if (!mkdtemp(home.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("XDG_DATA_HOME", home.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  int rc = 0;
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    rc = 1;
  else
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}

// Dialog-like programme: noise-coloured syllables at 4 Hz in phrases of 2 s at very
// different levels, with near-silent pauses, so the rider rides, idles and releases.
inline std::vector<float> BenchProgramme(uint64_t seed, double levelOffsetDb, double rate,
                                         int seconds) {
  const int n = seconds * static_cast<int>(rate);
  std::vector<float> x(static_cast<size_t>(n));
  const double phraseDb[] = {-30.0, -12.0, -22.0, -70.0, -16.0};
  uint64_t s = seed;
  double coloured = 0.0;
  for (int i = 0; i < n; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const double white = static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    coloured = 0.9 * coloured + 0.1 * white;
    const double t = i / rate;
    const double tone = std::sin(2.0 * M_PI * 180.0 * t) + 0.5 * std::sin(2.0 * M_PI * 540.0 * t);
    const double syllable = 0.5 - 0.5 * std::cos(2.0 * M_PI * 4.0 * t);
    const double db = phraseDb[(i / (2 * static_cast<int>(rate))) % 5] + levelOffsetDb;
    x[static_cast<size_t>(i)] = static_cast<float>(std::exp(db * 0.11512925464970228) * syllable *
                                                   (0.6 * tone + 2.0 * coloured));
  }
  return x;
}
