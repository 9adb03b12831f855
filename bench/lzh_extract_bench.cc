// Testing and extraction speed of the archiver on real data against the LZH readers a user
// would pick (bsdtar, 7-Zip, jlha, lhasa) and gzip -dc of the same data; and our decoder
// against liblhasa's inside one process; one 120 MB member (a tar of /usr/include) extracted
// against bsdtar. The corpora are made once from what the machine holds and kept under the
// build folder: man pages as text, shared libraries, and 200 MB of both with headers and more
// libraries; sizes against jlha, packing speed against gzip -6. LZH_BENCH_LHARC names another
// archiver to time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lzh/archive.h"
#include "lzh/lh_decoder.h"

namespace fs = std::filesystem;
using bench::Best;
using bench::Have;
using bench::Now;
using bench::Quote;
using bench::RunTimed;

namespace {

using Corpus = bench::LzhCorpus;

// Decodes every member of an archive in this process, discarding the bytes; MB/s.
double DecodeSpeed(const fs::path& archive, bool ours) {
  int fd = ::open(archive.c_str(), O_RDONLY);
  lzh::PositionalSource source = lzh::SourceOfFd(fd);
  lzh::ArchiveReader reader(source);
  lzh::LhDecoder decoder(lzh::Overlap::Never);  // the decoders alike, on one thread
  std::uint64_t bytes = 0;
  double start = Now();
  auto discard = [](std::span<const std::byte>) {};
  while (auto h = reader.next()) {
    lzh::DecodeResult r = ours ? decoder.decode(*h, source, discard, {})
                               : lzh::DecodeWithLiblhasa(*h, source, discard, {});
    if (r.crc != h->crc) std::fprintf(stderr, "CRC error in %s\n", h->path.c_str());
    bytes += r.length;
  }
  double seconds = Now() - start;
  ::close(fd);
  return static_cast<double>(bytes) / (1 << 20) / seconds;
}

}  // namespace

int main() {
  // Named references rather than a structured binding: the lambdas below capture them, which
  // clang 14 does not allow for structured bindings.
  const bench::LzhBenchPlaces places = bench::LzhPlaces(CORVANDELIX_BUILD_DIR);
  const fs::path& cache = places.cache;
  const fs::path& lharc = places.lharc;
  const fs::path scratch = cache / "scratch";
  const fs::path peers = cache / bench::kPeerArchives;
  const std::string& jlha = bench::Jlha();

  const Corpus corpora[] = {
      {"man",
       "find /usr/share/man -name '*.gz' -type f | sort | xargs zcat 2>/dev/null"
       " | head -c 67108864"},
      {"libs",
       "find /usr/lib/x86_64-linux-gnu -name '*.so*' -type f | sort | xargs cat"
       " 2>/dev/null | head -c 67108864"},
      {"big",
       "{ find /usr/share/man -name '*.gz' -type f | sort | xargs zcat;"
       " find /usr/include /usr/lib/x86_64-linux-gnu -type f | sort | xargs cat; }"
       " 2>/dev/null | head -c 209715200"},
  };
  struct Peer {
    bool present;
    std::string test;     // {A} the archive
    std::string extract;  // {A} the archive, {D} the folder
  };
  const std::string bsdtarExtract = "bsdtar -xf {A} -C {D}";
  const std::vector<Peer> readers = {
      {Have("bsdtar"), "bsdtar -xOf {A} > /dev/null", bsdtarExtract},
      {Have("7z"), "7z t {A} > /dev/null", "7z x -y -o{D} {A} > /dev/null"},
      {!jlha.empty(), jlha + " -pq {A} > /dev/null", jlha + " -xqw={D} {A} > /dev/null"},
      {Have("lhasa"), "lhasa t {A} > /dev/null", "lhasa -xqw={D} {A} > /dev/null"},
  };
  // Our archive of a corpus, made once; `e` of it into the scratch folder.
  auto packOnce = [&](const fs::path& archive, const std::string& switches, const char* corpus) {
    if (!fs::exists(archive))
      RunTimed("cd " + Quote(cache) + " && " + Quote(lharc) + " a " + switches + " " +
               Quote(archive) + " " + corpus + " > /dev/null");
  };
  auto extractOurs = [&](const fs::path& archive) {
    return Quote(lharc) + " e /m " + Quote(archive) + " " + Quote(scratch.string() + "/") +
           " > /dev/null";
  };
  auto fill = [](std::string command, const fs::path& a, const fs::path& d) {
    for (auto [key, value] : {std::pair{"{A}", Quote(a)}, std::pair{"{D}", Quote(d)}})
      for (std::size_t at; (at = command.find(key)) != std::string::npos;)
        command.replace(at, 3, value);
    return command;
  };

  std::printf(
      "LZH testing and extraction on real data (seconds, best of %d; ratio: ours over the"
      " fastest LZH peer)\n",
      bench::kRuns);
  std::printf("measure  ours  bsdtar  7z  jlha  lhasa  gzip  ratio  target\n");
  for (const Corpus& c : corpora) {
    const fs::path data = bench::CachedCorpus(cache, c);
    const fs::path archive = cache / (std::string(c.name) + ".lzh");
    const fs::path gz = cache / (std::string(c.name) + ".gz");
    packOnce(archive, "", c.name);
    if (!fs::exists(gz)) RunTimed("gzip -6 -c " + Quote(data) + " > " + Quote(gz));
    const double mb = static_cast<double>(fs::file_size(data)) / (1 << 20);

    for (bool extract : {false, true}) {
      double ours = extract ? Best(extractOurs(archive), scratch)
                            : Best(Quote(lharc) + " t " + Quote(archive) + " > /dev/null", scratch);
      std::vector<std::optional<double>> times;
      double best = 1e9;
      for (const Peer& p : readers) {
        if (!p.present) {
          times.push_back(std::nullopt);
          continue;
        }
        double t = Best(fill(extract ? p.extract : p.test, archive, scratch), scratch);
        times.push_back(t);
        best = std::min(best, t);
      }
      double gzip = Best(extract ? "gzip -dc " + Quote(gz) + " > " + Quote(scratch / c.name)
                                 : "gzip -t " + Quote(gz),
                         scratch);
      std::printf("%s %s %.0f MB", extract ? "extraction (e)" : "test (t)", c.name, mb);
      std::printf("  %.3f", ours);
      for (const auto& t : times) t ? std::printf("  %.3f", *t) : std::printf("  -");
      // With no peer to compare with there is no ratio: NaN, a target missed, not 0, one met.
      std::printf("  %.3f  %.2f  <= 1.00\n", gzip,
                  best < 1e9 ? ours / best : std::numeric_limits<double>::quiet_NaN());
    }
  }

  // The decoder alone, in this process: before (liblhasa's) and after (ours).
  std::printf("figure  value  target\n");
  for (const Corpus& c : corpora) {
    const fs::path archive = cache / (std::string(c.name) + ".lzh");
    double theirs = DecodeSpeed(archive, false);
    double ours = DecodeSpeed(archive, true);
    std::printf("decoding %s, liblhasa (MB/s)  %.1f\n", c.name, theirs);
    std::printf("decoding %s, ours (MB/s)  %.1f\n", c.name, ours);
    std::printf("decoding %s, ours / liblhasa  %.2f  >= 2.0\n", c.name, ours / theirs);
  }

  // Sizes on the same real data against jlha, the peer that packs smallest, at -lh5- and
  // -lh7-; and packing on one core against gzip -6. The archives are made once and cached.
  for (const Corpus& c : corpora) {
    if (std::string(c.name) == "big") continue;
    for (const char* method : {"5", "7"}) {
      const fs::path ours = cache / (std::string(c.name) + "-o" + method + ".lzh");
      const fs::path theirs = peers / (std::string(c.name) + "-jlha-o" + method + ".lzh");
      packOnce(ours, std::string("/o") + method, c.name);
      if (!jlha.empty() && !fs::exists(theirs))
        RunTimed("cd " + Quote(cache) + " && " + jlha + " a" + (method[0] == '7' ? "o7" : "") +
                 " " + Quote(theirs) + " " + c.name + " > /dev/null 2>&1");
      if (!fs::exists(theirs)) continue;
      std::printf(
          "size ours / jlha, -lh%s- %s  %.3f  <= 0.97\n", method, c.name,
          static_cast<double>(fs::file_size(ours)) / static_cast<double>(fs::file_size(theirs)));
    }
    const fs::path data = cache / c.name;
    const double ours = Best("cd " + Quote(cache) + " && " + Quote(lharc) + " a /j:1 " +
                                 Quote(scratch / "one-core.lzh") + " " + c.name + " > /dev/null",
                             scratch);
    const double gzip =
        Best("gzip -6 -c " + Quote(data) + " > " + Quote(scratch / "one-core.gz"), scratch);
    std::printf("packing speed %s, ours on one core / gzip -6  %.2f  >= 1.00\n", c.name,
                gzip / ours);
    // On four cores against gzip -6 on one: the default method, and for reference -lh7-, the
    // method chosen for size, which searches far harder.
    auto fourCores = [&](const char* method) {
      return Best("cd " + Quote(cache) + " && " + Quote(lharc) + " a " + method + " /j:4 " +
                      Quote(scratch / "four-cores.lzh") + " " + c.name + " > /dev/null",
                  scratch);
    };
    std::printf("packing speed %s, ours on 4 cores / gzip -6  %.2f  >= 3.00\n", c.name,
                gzip / fourCores("/o5"));
    std::printf("packing speed %s, -lh7- on 4 cores / gzip -6  %.2f\n", c.name,
                gzip / fourCores("/o7"));
  }

  // One large member: `e` of the include tar packed -lh5- against bsdtar -xf, the fastest
  // reader of the peers, of the same archive (the one the decoding benchmark times).
  const fs::path tar = bench::CachedCorpus(cache, bench::kIncludeTar);
  const fs::path tarLzh = cache / (std::string(bench::kIncludeTar.name) + ".lh5.lzh");
  packOnce(tarLzh, "/o5", bench::kIncludeTar.name);
  const std::string member = std::string(bench::kIncludeTar.name) + " " +
                             std::to_string(fs::file_size(tar) >> 20) + " MB, one -lh5- member";
  // Its decoding overlapped with its CRC and write, and all on one thread (LHARC_THREADS=1).
  const double oursOne = Best(extractOurs(tarLzh), scratch);
  const double oneThread = Best("LHARC_THREADS=1 " + extractOurs(tarLzh), scratch);
  std::printf("extraction (e) of %s, ours (s)  %.3f\n", member.c_str(), oursOne);
  std::printf("extraction (e) of %s, ours on one thread (s)  %.3f\n", member.c_str(), oneThread);
  if (Have("bsdtar")) {
    const double bsdtar = Best(fill(bsdtarExtract, tarLzh, scratch), scratch);
    std::printf("extraction of %s, bsdtar -xf (s)  %.3f\n", member.c_str(), bsdtar);
    std::printf("extraction (e) of %s, ours / bsdtar -xf  %.2f  <= 0.45\n", member.c_str(),
                oursOne / bsdtar);
    std::printf("extraction (e) of %s, ours on one thread / bsdtar -xf  %.2f\n", member.c_str(),
                oneThread / bsdtar);
  }
  return 0;
}
