// Fuzz target: any bytes as an archive listed by l and v and tested by t, as the archiver runs
// them: whatever the names hold, nothing a terminal would obey reaches the output (no C0 but the
// line end, no C1, no bidirectional control), and nothing crashes or hangs.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "archive_commands.h"
#include "dosfs/cp437_table.h"

namespace {

// Every character of the output, decoded as a terminal would; a byte that is not UTF-8 is one
// a terminal shows as a replacement, so it is passed over.
void RequireNothingObeyed(const char* bytes, std::size_t size) {
  const std::string_view text(bytes, size);
  for (std::size_t pos = 0; pos < text.size();) {
    const auto cp = dosfs::DecodeUtf8(text, pos);
    if (!cp) {
      ++pos;
      continue;
    }
    const bool control = (*cp < 0x20 && *cp != '\n') || (*cp >= 0x7F && *cp < 0xA0);
    const bool bidi = (*cp >= 0x202A && *cp <= 0x202E) || (*cp >= 0x2066 && *cp <= 0x2069);
    if (control || bidi) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  for (int command = 0; command < 3; ++command) {
    char* out_bytes = nullptr;
    char* err_bytes = nullptr;
    std::size_t out_size = 0, err_size = 0;
    std::FILE* out = ::open_memstream(&out_bytes, &out_size);
    std::FILE* err = ::open_memstream(&err_bytes, &err_size);
    const lharc::cli::Streams streams{out, err, stdin};
    const lharc::cli::ArchiveSource source{fd, 0, "FUZZ.LZH", lzh::NameEncoding::Auto};
    lharc::cli::MemberFilter filter({});
    try {
      if (command == 2) {
        lharc::cli::TestArchive(source, filter, streams);
      } else {
        lharc::cli::ListArchive(source, filter, streams, command == 1);
      }
    } catch (const lzh::Error&) {
      // A damaged archive ends the command with a message of its own, shown through ShowName.
    }
    std::fclose(out);
    std::fclose(err);
    RequireNothingObeyed(out_bytes, out_size);
    RequireNothingObeyed(err_bytes, err_size);
    std::free(out_bytes);
    std::free(err_bytes);
  }
  ::close(fd);
  return 0;
}
