// The archiver on many small files and small updates: 10,000 small real files (from
// /usr/include and /usr/share/doc, copied once under the build folder) packed against
// `tar | gzip -6` and extracted against 7-Zip and lhasa; one 1 KB file added to a 1 GB
// archive; 2,000 files added one call each (as the menu's Freeze does) against one call with
// all of them. LZH_BENCH_LHARC names another archiver to time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"

namespace fs = std::filesystem;
using bench::Best;
using bench::Have;
using bench::MakeOnce;
using bench::Quote;
using bench::RunTimed;

namespace {

constexpr int kSmallFiles = 10000;
constexpr int kAddedFiles = 2000;
constexpr int kBigCopies = 16;  // of a 64 MiB member: 1 GiB

// The 1 GiB archive back as it was made: its members, then the end mark.
void RestoreBig(const fs::path& big, std::uintmax_t length) {
  fs::resize_file(big, length);
  int fd = ::open(big.c_str(), O_WRONLY);
  const char end = 0;
  if (fd < 0 || ::pwrite(fd, &end, 1, static_cast<off_t>(length - 1)) != 1) {
    std::fprintf(stderr, "cannot restore %s\n", big.c_str());
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main() {
  const auto [cache, lharc] = bench::LzhPlaces(CORVANDELIX_BUILD_DIR);
  const std::string ours = Quote(lharc);
  const fs::path scratch = cache / "scratch-small";

  // Small real files, their folders kept.
  const fs::path small = cache / "small";
  MakeOnce(small, "mkdir -p " + Quote(small.string() + ".part") +
                      " && find /usr/include /usr/share/doc -type f -size -64k | sort | head -n " +
                      std::to_string(kSmallFiles) +
                      " | tar -cf - -T - 2>/dev/null | tar -xf - -C " +
                      Quote(small.string() + ".part"));
  const fs::path small_lzh = cache / "small.lzh";
  MakeOnce(small_lzh, "cd " + Quote(small) + " && " + ours + " a /r " +
                          Quote(small_lzh.string() + ".part") + " . > /dev/null");

  std::printf("The archiver on many small files and small updates (seconds, best of %d)\n",
              bench::kRuns);
  std::printf("figure  value  target\n");
  const double pack = Best("cd " + Quote(small) + " && " + ours + " a /r " +
                               Quote(scratch / "small.lzh") + " . > /dev/null",
                           scratch);
  const double tar_gzip =
      Best("cd " + Quote(small) + " && tar -cf - . | gzip -6 > " + Quote(scratch / "small.tgz"),
           scratch);
  std::printf("packing %d small files, ours (s)  %.3f\n", kSmallFiles, pack);
  std::printf("packing %d small files, tar | gzip -6 (s)  %.3f\n", kSmallFiles, tar_gzip);
  std::printf("packing %d small files, ours / tar | gzip -6  %.2f  <= 1.00\n", kSmallFiles,
              pack / tar_gzip);

  const double extract = Best(
      ours + " x /m " + Quote(small_lzh) + " " + Quote(scratch.string() + "/") + " > /dev/null",
      scratch);
  std::printf("extraction of %d small files, ours (s)  %.3f\n", kSmallFiles, extract);
  if (Have("lhasa")) {
    const double lhasa =
        Best("lhasa -xqw=" + Quote(scratch) + " " + Quote(small_lzh) + " > /dev/null", scratch);
    std::printf("extraction of %d small files, lhasa (s)  %.3f\n", kSmallFiles, lhasa);
  }
  if (Have("7z")) {
    const double seven =
        Best("7z x -y -o" + Quote(scratch) + " " + Quote(small_lzh) + " > /dev/null", scratch);
    std::printf("extraction of %d small files, 7-Zip (s)  %.3f\n", kSmallFiles, seven);
    std::printf("extraction of %d small files, 7-Zip / ours  %.2f  >= 1.20\n", kSmallFiles,
                seven / extract);
  }

  // One 1 KB file added to a 1 GiB archive: 16 copies of a member of 64 MiB of random bytes.
  const fs::path random = cache / "random64";
  MakeOnce(random, "head -c 67108864 /dev/urandom > " + Quote(random.string() + ".part"));
  const fs::path random_lzh = cache / "random64.lzh";
  MakeOnce(random_lzh, "cd " + Quote(cache) + " && " + ours + " a " +
                           Quote(random_lzh.string() + ".part") + " random64 > /dev/null");
  const std::uintmax_t member = fs::file_size(random_lzh) - 1;
  const std::uintmax_t big_length = member * kBigCopies + 1;
  const fs::path big = cache / "big1g.lzh";
  // Made under another name and renamed when whole: a run cut short while writing it left a
  // shorter archive that every later run took for the real one.
  if (!fs::exists(big) || fs::file_size(big) != big_length) {
    const fs::path part = big.string() + ".part";
    {
      std::ifstream in(random_lzh, std::ios::binary);
      std::string bytes(member, '\0');
      in.read(bytes.data(), static_cast<std::streamsize>(member));
      std::ofstream out(part, std::ios::binary);
      for (int i = 0; i < kBigCopies; ++i)
        out.write(bytes.data(), static_cast<std::streamsize>(member));
      out.put('\0');
    }
    fs::rename(part, big);
  }
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  std::ofstream(scratch / "one.txt") << std::string(1024, 'x');
  double add_one = 1e9;
  for (int run = 0; run < 3; ++run) {
    RestoreBig(big, big_length);
    add_one = std::min(add_one, RunTimed("cd " + Quote(scratch) + " && " + ours + " a " +
                                         Quote(big) + " one.txt > /dev/null"));
  }
  RestoreBig(big, big_length);
  std::printf("one 1 KB file added to a 1 GiB archive (ms)  %.1f  < 50\n", add_one * 1000);

  // 2,000 files added one call each, against one call with all of them.
  const fs::path added = cache / "added";
  MakeOnce(added, "mkdir -p " + Quote(added.string() + ".part") + " && cd " + Quote(small) +
                      " && find . -type f | sort | head -n " + std::to_string(kAddedFiles) +
                      " | { i=0; while read -r f; do cp \"$f\" " + Quote(added.string() + ".part") +
                      "/$(printf 'f%04d.txt' $i); i=$((i+1)); done; }");
  const double all = Best("cd " + Quote(added) + " && " + ours + " a " +
                              Quote(scratch / "all.lzh") + " '*.txt' > /dev/null",
                          scratch);
  fs::create_directories(scratch);
  const double each = RunTimed("cd " + Quote(added) + " && for f in *.txt; do " + ours + " a " +
                               Quote(scratch / "each.lzh") + " \"$f\" > /dev/null || exit 1; done");
  fs::remove_all(scratch);
  std::printf("%d files added in one call (s)  %.3f\n", kAddedFiles, all);
  std::printf("%d files added one call each (s)  %.3f\n", kAddedFiles, each);
  std::printf("%d files added one call each / in one call  %.2f  <= 3.00\n", kAddedFiles,
              each / all);
  return 0;
}
