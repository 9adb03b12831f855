// Our -lh5- decoder's speed on one core against libdeflate's whole-buffer decompressor on the
// same bytes gzip'd: megabytes of output a second, each with its check (CRC-16 for ours, the
// gzip CRC-32 for libdeflate), both from memory. The corpora are made once from what the
// machine holds and kept under the build folder: a tar of /usr/include, and a mix of the files
// under /usr/share. Without libdeflate (its headers absent at build time) its rows are left out.
// `e` of the tar's one member is timed by the extraction benchmark.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "lzh/archive.h"
#include "lzh/lh_decoder.h"
#include "support/temp_folder.h"

#ifdef CORVANDELIX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace fs = std::filesystem;
using bench::Now;
using bench::Quote;
using bench::RunTimed;
using testing_support::ReadFile;

namespace {

// Enough runs that one undisturbed by the other engineers' builds is among them.
constexpr int kDecodeRuns = 5;

// The best of kDecodeRuns decodings of the archive's one member, in this process, the output
// discarded; MB/s of output, or 0 when it does not decode to its CRC.
double OurSpeed(const std::string& archive) {
  const lzh::PositionalSource source =
      lzh::SourceOfBytes(std::as_bytes(std::span(archive.data(), archive.size())));
  lzh::ArchiveReader reader(source);
  const lzh::MemberHeader h = *reader.next();
  lzh::LhDecoder decoder(lzh::Overlap::Never);
  double best = 1e9;
  for (int run = 0; run < kDecodeRuns; ++run) {
    const double start = Now();
    const lzh::DecodeResult r = decoder.decode(h, source, [](std::span<const std::byte>) {}, {});
    best = std::min(best, Now() - start);
    if (r.crc != h.crc || r.length != h.originalSize) return 0;
  }
  return static_cast<double>(h.originalSize) / (1 << 20) / best;
}

#ifdef CORVANDELIX_HAVE_LIBDEFLATE
// The same for libdeflate's gzip decompressor over the whole buffer: into a buffer of the
// data's size made for the run, as a whole-buffer decompressor is used (its pages are touched
// for the first time as it writes), or into a warm one, written before.
double LibdeflateSpeed(const std::string& gz, std::size_t size, bool fresh) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::unique_ptr<char[]> out(new char[size]);
  std::memset(out.get(), 0, size);
  double best = 1e9;
  for (int run = 0; run < kDecodeRuns; ++run) {
    if (fresh) out.reset(new char[size]);
    std::size_t produced = 0;
    const double start = Now();
    const libdeflate_result r =
        libdeflate_gzip_decompress(d, gz.data(), gz.size(), out.get(), size, &produced);
    best = std::min(best, Now() - start);
    if (r != LIBDEFLATE_SUCCESS || produced != size) {
      best = 1e9;
      break;
    }
  }
  libdeflate_free_decompressor(d);
  return best < 1e9 ? static_cast<double>(size) / (1 << 20) / best : 0;
}
#endif

}  // namespace

int main() {
  const auto [cache, lharc] = bench::LzhPlaces(CORVANDELIX_BUILD_DIR);
  const bench::LzhCorpus corpora[] = {
      bench::kIncludeTar,
      {"share-mix",
       "find /usr/share -type f -size -2M | sort | xargs cat 2>/dev/null | head -c 100663296"},
  };
  std::printf("Decoding on one core from memory (MB/s of output, best of %d)\n", kDecodeRuns);
  std::printf("figure  value  target\n");
  for (const bench::LzhCorpus& c : corpora) {
    const fs::path data = bench::CachedCorpus(cache, c);
    const fs::path archive = cache / (std::string(c.name) + ".lh5.lzh");
    const fs::path gz = cache / (std::string(c.name) + ".gz");
    if (!fs::exists(archive))
      RunTimed("cd " + Quote(cache) + " && " + Quote(lharc) + " a /o5 " + Quote(archive) + " " +
               c.name + " > /dev/null");
    const double mb = static_cast<double>(fs::file_size(data)) / (1 << 20);
    const double ours = OurSpeed(ReadFile(archive));
    std::printf("decoding %s %.0f MB -lh5-, ours (MB/s)  %.0f\n", c.name, mb, ours);
#ifdef CORVANDELIX_HAVE_LIBDEFLATE
    if (!fs::exists(gz)) RunTimed("gzip -6 -c " + Quote(data) + " > " + Quote(gz));
    const std::string packed = ReadFile(gz);
    const auto size = static_cast<std::size_t>(fs::file_size(data));
    for (bool fresh : {true, false}) {
      const double theirs = LibdeflateSpeed(packed, size, fresh);
      const char* into = fresh ? "new buffer" : "warm buffer";
      std::printf("decoding %s, libdeflate, %s (MB/s)  %.0f\n", c.name, into, theirs);
      std::printf("decoding %s, ours / libdeflate, %s  %.2f%s\n", c.name, into,
                  theirs > 0 ? ours / theirs : 0.0, fresh ? "  >= 0.90" : "");
    }
#else
    std::printf("decoding %s, ours / libdeflate: libdeflate not built in\n", c.name);
#endif
  }

  return 0;
}
