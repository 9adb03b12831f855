// What the benchmark programs share: a monotonic clock, timed shell commands, the best of two
// runs, the few shell helpers around them, and the LZH benchmarks' cached corpora.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a shell command; its wall time in seconds. A failure is reported on standard error.
inline double RunTimed(const std::string& command) {
  double start = Now();
  int status = std::system(command.c_str());
  double seconds = Now() - start;
  if (status != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
  return seconds;
}

// A path quoted for the shell (the benchmarks' own scratch paths hold no quote).
inline std::string Quote(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// Whether a peer program is installed.
inline bool Have(const char* program) {
  return std::system(("command -v " + std::string(program) + " > /dev/null 2>&1").c_str()) == 0;
}

// The best of kRuns runs, each into a fresh scratch folder when the command writes one. Three:
// on a shared machine two runs still left ratios a tenth apart from one run of the benchmark to
// the next.
constexpr int kRuns = 3;
inline double Best(const std::string& command, const std::filesystem::path& scratch) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    best = std::min(best, RunTimed(command));
  }
  std::filesystem::remove_all(scratch);
  return best;
}

// Where the LZH benchmarks keep their real-data corpora (made once, under the build folder),
// and the archiver they time: the build's, or the one LZH_BENCH_LHARC names.
struct LzhBenchPlaces {
  std::filesystem::path cache;
  std::filesystem::path lharc;
};
inline LzhBenchPlaces LzhPlaces(const std::filesystem::path& build) {
  const char* other = std::getenv("LZH_BENCH_LHARC");
  LzhBenchPlaces places{build / "bench-corpus",
                        other ? std::filesystem::path(other) : build / "dos" / "LHARC"};
  std::filesystem::create_directories(places.cache);
  return places;
}

// A real-data corpus of the LZH benchmarks: its file's name in the cache and the shell command
// writing it to standard output. Made once, through a partial file so that an interrupted run
// leaves nothing that looks complete.
struct LzhCorpus {
  const char* name;
  const char* make;
};
inline std::filesystem::path CachedCorpus(const std::filesystem::path& cache, const LzhCorpus& c) {
  const std::filesystem::path data = cache / c.name;
  const std::filesystem::path part = data.string() + ".part";
  if (!std::filesystem::exists(data))
    RunTimed(std::string("(") + c.make + ") > " + Quote(part) + " && mv " + Quote(part) + " " +
             Quote(data));
  return data;
}

// Made by `command` once, which makes it as what + ".part": a folder or file is complete when
// it exists under its final name.
inline void MakeOnce(const std::filesystem::path& what, const std::string& command) {
  if (std::filesystem::exists(what)) return;
  const std::filesystem::path part = what.string() + ".part";
  std::filesystem::remove_all(part);
  RunTimed(command + " && mv " + Quote(part) + " " + Quote(what));
}

}  // namespace bench
