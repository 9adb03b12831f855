// What the archiver and the small self-extracting stub check and say alike beyond extracting a
// member: where an archive starts, the summary line of t and e, and the self-extractor's usage.
// Header-only and string-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "lzh/header_core.h"
#include "lzh/name_core.h"

namespace lharc::cli {

// The bytes IsArchiveStart looks at: a header's size and checksum, then its method field.
inline constexpr std::size_t kArchiveStartSize = 7;

// Whether the first `got` bytes of `head` start an LZH archive: the empty archive (one zero
// byte), or a member header whose method field is one the header parser takes for one (the
// rest of the header is checked as it is read).
inline bool IsArchiveStart(const unsigned char (&head)[kArchiveStartSize], std::size_t got) {
  if (got == 1 && head[0] == 0) return true;
  return got == kArchiveStartSize && head[0] != 0 &&
         lzh::hdr::PlausibleMethod(reinterpret_cast<const std::byte*>(head) + 2);
}

// After "'NAME' : " for a file that is none.
inline constexpr const char* kNotAnArchive = "not an LZH archive";

// The self-extractor's --help, for printf with the name it was run as.
inline constexpr const char* kSelfExtractorUsage =
    "Usage: %s [-l | -t] [/m] [/c] [folder]\n"
    "Without -l or -t the files are extracted into the folder given (made when\n"
    "missing), else into the current folder.\n"
    "  -l  list   -t  test   /m  no questions   /c  do not compare ages\n";

// The closing line of t and e: what was done, then the members that failed with why (the first
// ten named), so a failure that scrolled away is still on the last line:
// "200 files tested, 1 failed: dma-buf.h (CRC err)". The named members' text goes to a sink
// the caller keeps, and comes back to print(), with what is `after` the names at the end.
class FailureSummary {
 public:
  static constexpr std::uint64_t kNamed = 10;

  void add(lzh::NameSink& entries, std::string_view shown, std::string_view why) {
    ++count_;
    if (named_ == kNamed) return;
    entries.add(named_ == 0 ? ": " : ", ", 2);
    entries.add(shown.data(), shown.size());
    entries.add(" (", 2);
    entries.add(why.data(), why.size());
    entries.add(")", 1);
    ++named_;
  }

  void print(std::FILE* out, std::string_view done, std::string_view entries,
             std::string_view after = {}) const {
    std::fprintf(out, "%.*s, %llu failed%.*s", static_cast<int>(done.size()), done.data(),
                 static_cast<unsigned long long>(count_), static_cast<int>(entries.size()),
                 entries.data());
    if (count_ > named_) {
      std::fprintf(out, ", and %llu more", static_cast<unsigned long long>(count_ - named_));
    }
    if (!after.empty()) std::fwrite(after.data(), 1, after.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }

 private:
  std::uint64_t count_ = 0;
  std::uint64_t named_ = 0;
};

// The listing of l, v and the small stub's -l: its column heads over a name column of
// kListingNameColumn and the rule under them, 75 columns with the four-digit year of
// kListingDate (strftime). v leaves out the name column, each name on a line of its own.
inline constexpr int kListingNameColumn = 20;
inline constexpr const char* kListingHeads =
    "Name                  Original    Packed  Ratio    Date    Time  Method CRC";
inline constexpr const char* kListingRule =
    "-------------------- --------- --------- ------ ---------- ----- ----- ----";
inline constexpr const char* kListingDate = "%Y-%m-%d";

}  // namespace lharc::cli
