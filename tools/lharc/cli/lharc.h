// The archiver as a callable program: the LHARC command line and the self-extracting stub's,
// each returning the exit status (0 success, 1 a CRC error or a name that matched nothing,
// 2 a fatal error, 3 the archive could not be put in place).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace lharc::cli {

// Where the program talks: messages, errors, and the replies to the overwrite question.
struct Streams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::FILE* in = stdin;
  bool quiet = false;  // q: no progress lines
  // Where a and c write the archive "-": standard output, with messages moved to `err`.
  std::FILE* archiveOut = nullptr;
  // Where progress lines go: nowhere when quiet (the line of a question still goes to `out`).
  std::FILE* progress() const { return quiet ? nullptr : out; }
};

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusWarning = 1;
inline constexpr int kStatusFatal = 2;
inline constexpr int kStatusNotPlaced = 3;

// `args` are the words after the program name.
int RunLharc(const std::vector<std::string>& args, const Streams& streams = {});

// The archiver's own extracting stub, for builds without the small one (tools/lharc/sfx): it
// extracts into the current folder or the one given (made when missing); "-l" lists, "-t"
// tests; "/m" and "/c" as for "e". `program` is the name it was run as.
int RunSelfExtractor(const std::string& program, const std::vector<std::string>& args,
                     const Streams& streams = {});

}  // namespace lharc::cli
