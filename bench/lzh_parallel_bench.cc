// Extraction on every core: x of the /usr/share/locale tree (a locale-like tree where it is
// missing), packed by ours, against bsdtar -xf of its tar.gz; x of 10,000 small real files
// against the best peer (lhasa, bsdtar and 7-Zip on our archive, bsdtar on a tar.gz of them).
// Ours on one thread (LHARC_THREADS=1) beside, for what the threads bring. LZH_BENCH_LHARC
// names another archiver to time.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_support.h"

namespace fs = std::filesystem;
using bench::Best;
using bench::Have;
using bench::Quote;

namespace {

// A tree's tar, its tar.gz and our archive of it, each made once from the one before.
struct Packed {
  fs::path tarGz;
  fs::path lzh;
};
Packed PackedTree(const fs::path& cache, const std::string& name, const std::string& make_tar,
                  const std::string& ours) {
  const std::string tar_name = name + ".tar", gz_name = name + ".tar.gz", lzh_name = name + ".lzh";
  const fs::path tar = bench::CachedCorpus(cache, {tar_name.c_str(), make_tar.c_str()});
  const std::string gzip = "gzip -6 -c " + Quote(tar);
  const std::string pack = "d=$(mktemp -d) && mkdir \"$d/tree\" && tar -xf " + Quote(tar) +
                           " -C \"$d/tree\" && (cd \"$d/tree\" && " + ours +
                           " a /r \"$d/packed.lzh\" . > /dev/null) && cat \"$d/packed.lzh\"; " +
                           "s=$?; rm -rf \"$d\"; exit $s";
  return {bench::CachedCorpus(cache, {gz_name.c_str(), gzip.c_str()}),
          bench::CachedCorpus(cache, {lzh_name.c_str(), pack.c_str()})};
}

// The locale tree (its links to outside as the files they lead to), or where it is missing one
// of its shape: 200 languages, 16 catalogues each.
const char* const kLocaleTar =
    "if [ -d /usr/share/locale ]; then tar -chf - -C /usr/share locale; else "
    "d=$(mktemp -d) && for l in $(seq 1 200); do mkdir -p \"$d/locale/l$l/LC_MESSAGES\"; "
    "for m in $(seq 1 16); do seq $l $((l * m * 40 + 500)) > \"$d/locale/l$l/LC_MESSAGES/m$m.mo\"; "
    "done; done; tar -cf - -C \"$d\" locale; rm -rf \"$d\"; fi";

constexpr int kSmallFiles = 10000;

}  // namespace

int main() {
  const auto [cache, lharc] = bench::LzhPlaces(CORVANDELIX_BUILD_DIR);
  const std::string ours = Quote(lharc);
  const fs::path scratch = cache / "scratch-parallel";
  const std::string into = Quote(scratch.string() + "/");

  std::printf("Extraction on every core (seconds, best of %d; %u cores)\n", bench::kRuns,
              std::thread::hardware_concurrency());
  std::printf("figure  value  target\n");

  const Packed locale = PackedTree(cache, "locale", kLocaleTar, ours);
  const double locale_ours =
      Best(ours + " x /m " + Quote(locale.lzh) + " " + into + " > /dev/null", scratch);
  const double locale_one =
      Best("LHARC_THREADS=1 " + ours + " x /m " + Quote(locale.lzh) + " " + into + " > /dev/null",
           scratch);
  std::printf("x of the locale tree, ours (s)  %.3f\n", locale_ours);
  std::printf("x of the locale tree, ours on one thread (s)  %.3f\n", locale_one);
  if (Have("bsdtar")) {
    const double tar = Best("bsdtar -xf " + Quote(locale.tarGz) + " -C " + Quote(scratch), scratch);
    std::printf("x of the locale tree, bsdtar -xf of its tar.gz (s)  %.3f\n", tar);
    std::printf("x of the locale tree, ours / bsdtar -xf of its tar.gz  %.2f  <= 0.40\n",
                locale_ours / tar);
  }

  const Packed small =
      PackedTree(cache, "parallel-small",
                 "find /usr/include /usr/share/doc -type f -size -64k | sort | head -n " +
                     std::to_string(kSmallFiles) + " | tar -cf - -T - 2>/dev/null",
                 ours);
  const double small_ours =
      Best(ours + " x /m " + Quote(small.lzh) + " " + into + " > /dev/null", scratch);
  const double small_one =
      Best("LHARC_THREADS=1 " + ours + " x /m " + Quote(small.lzh) + " " + into + " > /dev/null",
           scratch);
  std::printf("x of %d small files, ours (s)  %.3f\n", kSmallFiles, small_ours);
  std::printf("x of %d small files, ours on one thread (s)  %.3f\n", kSmallFiles, small_one);
  const struct {
    const char* name;
    const char* program;
    std::string command;
  } peers[] = {
      {"lhasa", "lhasa", "lhasa -xqw=" + Quote(scratch) + " " + Quote(small.lzh) + " > /dev/null"},
      {"bsdtar", "bsdtar", "bsdtar -xf " + Quote(small.lzh) + " -C " + Quote(scratch)},
      {"7-Zip", "7z", "7z x -y -o" + Quote(scratch) + " " + Quote(small.lzh) + " > /dev/null"},
      {"bsdtar of a tar.gz", "bsdtar",
       "bsdtar -xf " + Quote(small.tarGz) + " -C " + Quote(scratch)},
  };
  double best_peer = 0;
  for (const auto& peer : peers) {
    if (!Have(peer.program)) continue;
    const double seconds = Best(peer.command, scratch);
    std::printf("x of %d small files, %s (s)  %.3f\n", kSmallFiles, peer.name, seconds);
    best_peer = best_peer == 0 ? seconds : std::min(best_peer, seconds);
  }
  if (best_peer > 0) {
    std::printf("x of %d small files, ours / the best peer  %.2f  <= 0.40\n", kSmallFiles,
                small_ours / best_peer);
  }
  return 0;
}
