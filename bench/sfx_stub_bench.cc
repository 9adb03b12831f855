// The size of the self-extracting stub, which every self-extracting archive carries, against
// its target of 128 KiB; and its members per second on an archive of many small files, beside
// "LHARC e" on the same archive.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"

int main() {
  const std::string dos = std::string(CORVANDELIX_BUILD_DIR) + "/dos/";
  const std::string stub = dos + "LHARCSFX.BIN";
  struct stat info {};
  if (::stat(stub.c_str(), &info) != 0) {
    std::fprintf(stderr, "sfx_stub_bench: %s not found; build it first\n", stub.c_str());
    return 1;
  }
  std::printf("self-extracting stub, %s\n", stub.c_str());
  std::printf("  stub size (bytes):            %lld   (target <= 131072)\n",
              static_cast<long long>(info.st_size));

  // 2,000 small files packed once, then extracted by the stub and by the archiver.
  std::string pattern = (std::filesystem::temp_directory_path() / "sfx-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string work = pattern;
  const std::string lharc = dos + "LHARC";
  bench::RunTimed("cd '" + work + "' && mkdir src && for i in $(seq 1 2000); do " +
                  "seq $i $((i + 300)) > src/f$i.txt; done");
  bench::RunTimed("cd '" + work + "' && '" + lharc + "' a /r small 'src/*' >/dev/null && '" +
                  lharc + "' s small >/dev/null");
  const double by_stub = bench::RunTimed("cd '" + work + "' && ./small.EXE /m out1 >/dev/null");
  const double by_e =
      bench::RunTimed("cd '" + work + "' && '" + lharc + "' e /m small out2/ >/dev/null");
  std::printf("  2,000 small files, stub (s):  %.3f\n", by_stub);
  std::printf("  2,000 small files, e (s):     %.3f\n", by_e);
  std::printf("  stub / e:                     %.2f\n", by_stub / by_e);
  bench::RunTimed("rm -rf '" + work + "'");
  return 0;
}
