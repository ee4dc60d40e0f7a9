// Shared pieces of the benchmark programs that drive whole plug-in instances.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

// CPU time of the calling thread, for counters taken around part of a benchmark's loop.
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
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
