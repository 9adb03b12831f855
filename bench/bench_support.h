// What the benchmark programs share: a monotonic clock, timed shell commands, the best of three
// runs, the few shell helpers around them, one core for a one-core figure, and the LZH
// benchmarks' cached corpora and archives.
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>

#include "dosfs/short_names.h"
#include "support/lzh_peers.h"
#include "support/temp_folder.h"

namespace bench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a shell command; its wall time in seconds, or NaN when it fails (said on standard error
// too): a failed command's time is no figure, and every ratio made with a NaN is NaN, which the
// run script counts as a target missed.
inline double RunTimed(const std::string& command) {
  double start = Now();
  int status = std::system(command.c_str());
  double seconds = Now() - start;
  if (status == 0) return seconds;
  std::fprintf(stderr, "failed: %s\n", command.c_str());
  return std::numeric_limits<double>::quiet_NaN();
}

// The shorter of two times, NaN when either is: one failed run spoils the best of them.
inline double Faster(double a, double b) {
  return std::isnan(a) || std::isnan(b) ? std::numeric_limits<double>::quiet_NaN() : std::min(a, b);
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
    best = Faster(best, RunTimed(command));
  }
  std::filesystem::remove_all(scratch);
  return best;
}

// jlha under either name (support/lzh_peers.h), looked for once.
using testing_support::FindJlha;
inline const std::string& Jlha() {
  static const std::string command = FindJlha();
  return command;
}

// This process, and so every child it starts, kept to one core (the first it may use) while
// this lives: a peer's helper threads (jlha's compiler and collector) share that core too.
class OneCore {
 public:
  OneCore() {
    pinned_ = sched_getaffinity(0, sizeof allowed_, &allowed_) == 0;
    int core = 0;
    while (pinned_ && core < CPU_SETSIZE && !CPU_ISSET(core, &allowed_)) ++core;
    if (pinned_) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(core, &one);
      pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
  }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;
  ~OneCore() {
    if (pinned_) sched_setaffinity(0, sizeof allowed_, &allowed_);
  }
  bool pinned() const { return pinned_; }

 private:
  cpu_set_t allowed_{};
  bool pinned_ = false;
};

// Where the LZH benchmarks keep their real-data corpora (made once, under the build folder),
// and the archiver they time: the build's, or the one LZH_BENCH_LHARC names.
struct LzhBenchPlaces {
  std::filesystem::path cache;
  std::filesystem::path lharc;
};

// The archives our archiver makes are kept at the top of the cache as NAME.lzh; what a peer
// makes is kept in this folder of the cache, since it does not change with ours.
inline constexpr const char* kPeerArchives = "peers";

// The cached archives are those of one archiver, the one whose bytes hash to what the file
// "archiver" of the cache holds. Timing another (a rebuilt encoder, or the one LZH_BENCH_LHARC
// names) removes them first, so that each is made anew by it rather than timed as the old
// encoder made it; the corpora and the peers' archives stay.
inline void KeepArchivesOf(const std::filesystem::path& cache, const std::filesystem::path& lharc) {
  const std::string program = testing_support::ReadFile(lharc);
  if (program.empty()) throw std::runtime_error("cannot read the archiver " + lharc.string());
  const std::string identity = std::to_string(dosfs::Fnv1a64(program)) + "\n";
  const std::filesystem::path stamp = cache / "archiver";
  if (testing_support::ReadFile(stamp) == identity) return;
  for (const auto& entry : std::filesystem::directory_iterator(cache))
    if (entry.path().extension() == ".lzh") std::filesystem::remove(entry.path());
  // Written once the old archives are gone: an interrupted run removes them again next time.
  testing_support::WriteFile(stamp.string() + ".part", identity);
  std::filesystem::rename(stamp.string() + ".part", stamp);
}

inline LzhBenchPlaces LzhPlaces(const std::filesystem::path& build) {
  const char* other = std::getenv("LZH_BENCH_LHARC");
  // Absolute: the benchmarks run it from the cache.
  LzhBenchPlaces places{build / "bench-corpus",
                        other ? std::filesystem::absolute(other) : build / "dos" / "LHARC"};
  std::filesystem::create_directories(places.cache / kPeerArchives);
  KeepArchivesOf(places.cache, places.lharc);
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

// Corpora named once for every benchmark that packs them, so that they share one cached copy:
// a tar of /usr/include (about 120 MB of text); 48 MB of man pages as text followed by 48 MB of
// static libraries.
inline constexpr LzhCorpus kIncludeTar{"include.tar", "tar -cf - -C /usr include 2>/dev/null"};
inline constexpr LzhCorpus kManAndStaticLibs{
    "man-static",
    "{ find /usr/share/man -name '*.gz' -type f | sort | xargs zcat | head -c 50331648;"
    " find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.a' -type f | sort | xargs cat"
    " | head -c 50331648; } 2>/dev/null"};

// Made by `command` once, which makes it as what + ".part": a folder or file is complete when
// it exists under its final name.
inline void MakeOnce(const std::filesystem::path& what, const std::string& command) {
  if (std::filesystem::exists(what)) return;
  const std::filesystem::path part = what.string() + ".part";
  std::filesystem::remove_all(part);
  RunTimed(command + " && mv " + Quote(part) + " " + Quote(what));
}

}  // namespace bench
