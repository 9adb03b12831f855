// What a damaged archive still gives up: 200 real files (from /usr/include, copied once under
// the build folder) packed by our own archiver, then 1, 10 and 100 bytes of it overwritten with
// random ones (fixed seeds, five archives each); the members that come out whole from ours
// against 7-Zip, lhasa and bsdtar. And the time t takes to pass over a megabyte of junk, random
// and made of header-like pieces. LZH_BENCH_LHARC names another archiver to time.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;
using bench::Have;
using bench::MakeOnce;
using bench::Quote;
using bench::RunTimed;

namespace {

constexpr int kFiles = 200;
constexpr int kArchivesPerLevel = 5;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below root by its path from there.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink())
      files[fs::relative(entry.path(), root).lexically_normal().string()] = ReadAll(entry.path());
  }
  return files;
}

// How many of the original files came out byte for byte.
int Whole(const std::map<std::string, std::string>& originals, const fs::path& out) {
  int whole = 0;
  for (const auto& [name, bytes] : FilesBelow(out)) {
    const auto it = originals.find(name);
    if (it != originals.end() && it->second == bytes) ++whole;
  }
  return whole;
}

// The archive with `count` of its bytes, at places and values of the seed, changed.
std::string Damaged(std::string archive, int count, unsigned seed) {
  std::mt19937_64 random(seed);
  for (int i = 0; i < count; ++i) {
    const std::size_t at = random() % archive.size();
    archive[at] = static_cast<char>(archive[at] ^ static_cast<char>(1 + random() % 255));
  }
  return archive;
}

struct Extractor {
  const char* name;
  const char* program;  // must be installed; nullptr: ours
  std::string command;  // {A} the archive, {O} the folder to extract into
};

std::string Filled(std::string command, const fs::path& archive, const fs::path& out) {
  for (const auto& [key, value] : {std::pair{"{A}", Quote(archive)}, {"{O}", Quote(out)}}) {
    for (std::size_t at; (at = command.find(key)) != std::string::npos;)
      command.replace(at, 3, value);
  }
  return command;
}

// The first bytes of a header of `level` (2 or 3) that claims to be as large as a header may
// be, over and over: each one a header to read whole and check, failing its check.
std::string HeaderLike(int level) {
  std::string h = level == 2 ? std::string("\xff\xff-lh5-", 7) : std::string("\x04\0-lh5-", 7);
  h += std::string(4, '\x10') + std::string(4, '\x10');    // packed and original sizes
  h += std::string(4, '\0');                               // time
  h += std::string("\x20", 1) + static_cast<char>(level);  // attribute, level
  h += std::string("\0\0U", 3);                            // data CRC, OS id
  // Level 3: the header's size (1 MiB less a byte), then the first extended header's.
  if (level == 3) h += std::string("\xff\xff\x0f\0\x05\0\0\0", 8);
  if (level == 2) h += std::string("\x05\0", 2);
  return h;
}

}  // namespace

int main() {
  const auto [cache, lharc] = bench::LzhPlaces(CORVANDELIX_BUILD_DIR);
  const std::string ours = Quote(lharc);
  const fs::path source = cache / "salvage-source";
  MakeOnce(source, "mkdir -p " + Quote(source.string() + ".part") +
                       " && cd /usr/include && find . -type f -size -64k | sort | head -n " +
                       std::to_string(kFiles) + " | tar -cf - -T - | tar -xf - -C " +
                       Quote(source.string() + ".part"));
  const fs::path archive = cache / "salvage.lzh";
  MakeOnce(archive, "cd " + Quote(source) + " && " + ours + " a /r " +
                        Quote(archive.string() + ".part") + " . > /dev/null");
  const auto originals = FilesBelow(source);
  const std::string whole = ReadAll(archive);
  const fs::path scratch = cache / "scratch-salvage";
  const fs::path damaged = scratch / "damaged.lzh";
  const fs::path out = scratch / "out";

  const std::vector<Extractor> extractors = {
      {"ours", nullptr, ours + " x /m {A} {O}/ > /dev/null 2>&1"},
      {"7-Zip", "7z", "7z x -y -o{O} {A} > /dev/null 2>&1"},
      {"lhasa", "lhasa", "lhasa xqw={O} {A} > /dev/null 2>&1"},
      {"bsdtar", "bsdtar", "mkdir -p {O} && bsdtar -xf {A} -C {O} > /dev/null 2>&1"},
  };
  std::printf("Members of %zu that come out whole from %d archives of each damage\n",
              originals.size(), kArchivesPerLevel);
  std::printf("figure  value  target\n");
  for (const int bytes : {1, 10, 100}) {
    std::map<std::string, int> recovered;
    for (int n = 0; n < kArchivesPerLevel; ++n) {
      fs::remove_all(scratch);
      fs::create_directories(scratch);
      WriteAll(damaged, Damaged(whole, bytes, static_cast<unsigned>(1000 * bytes + n)));
      for (const Extractor& e : extractors) {
        if (e.program != nullptr && !Have(e.program)) continue;
        fs::remove_all(out);
        std::system(Filled(e.command, damaged, out).c_str());
        recovered[e.name] += Whole(originals, out);
      }
    }
    int best_peer = 0;
    for (const auto& [name, count] : recovered) {
      if (name != "ours") best_peer = std::max(best_peer, count);
      if (name != "ours")
        std::printf("%d damaged bytes, members whole, %s  %d\n", bytes, name.c_str(), count);
    }
    std::printf("%d damaged bytes, members whole, ours  %d  >= %d\n", bytes, recovered["ours"],
                best_peer);
  }

  // t over an archive of two members with a megabyte of junk between them.
  std::printf("Passing over a megabyte of junk between two members (seconds, best of %d)\n",
              bench::kRuns);
  std::printf("figure  value  target\n");
  fs::remove_all(scratch);
  fs::create_directories(scratch / "pair");
  WriteAll(scratch / "pair/one.txt", "first\n");
  WriteAll(scratch / "pair/two.txt", "second\n");
  RunTimed("cd " + Quote(scratch / "pair") + " && " + ours + " a one one.txt > /dev/null && " +
           ours + " a two two.txt > /dev/null");
  std::string one = ReadAll(scratch / "pair/one.LZH"), two = ReadAll(scratch / "pair/two.LZH");
  one.pop_back();  // the end mark
  std::mt19937_64 random(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(1 + random() % 255);
  std::string level2, level3;
  while (level2.size() < noise.size()) level2 += HeaderLike(2);
  while (level3.size() < noise.size()) level3 += HeaderLike(3);
  for (const auto& [what, junk] : {std::pair{"random", noise},
                                   {"level 2 header-like", level2},
                                   {"level 3 header-like", level3}}) {
    WriteAll(damaged, one + junk + two);
    double best = 1e9;
    for (int run = 0; run < bench::kRuns; ++run)
      best = std::min(best, RunTimed(ours + " t " + Quote(damaged) + " > /dev/null 2>&1 || true"));
    std::printf("t passing over 1 MiB of %s junk (s)  %.3f  < 0.25\n", what, best);
  }
  fs::remove_all(scratch);
  return 0;
}
