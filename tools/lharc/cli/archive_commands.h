// The command words over an open archive (list, extract, test), shared by LHARC and the
// self-extracting stub, and the words that write archives (add, move, self-extract).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "dosfs/unique_fd.h"
#include "host_paths.h"
#include "lharc.h"
#include "lzh/archive.h"

namespace lharc::cli {

// A fatal error with its one-line message (exit status 2).
struct FatalError {
  std::string message;
};

// An archive opened for reading: the descriptor, where the archive starts in it, and its
// name as messages show it.
struct ArchiveSource {
  int fd = -1;
  std::uint64_t offset = 0;
  std::string shown;
  lzh::NameEncoding names = lzh::NameEncoding::Auto;  // how member names are read
  unsigned threads = 1;  // how many threads t, e, x and p decode its members on
  // Where the first member header is when the archive's own first header is damaged past
  // reading: the walk begins there, the bytes before it reported as passed over.
  std::optional<std::uint64_t> firstHeader = std::nullopt;
};

// Member-name patterns of l, e and t; the ones that matched nothing are reported at the end.
struct MemberFilter {
  std::vector<std::string> patterns;
  std::vector<bool> used;
  bool hintsFolder = false;  // e and x: an unmatched plain word may have been meant as the folder
  explicit MemberFilter(std::vector<std::string> given);
  bool matches(const std::string& joined_name);
  // Prints each pattern that matched nothing; true when there was one.
  bool reportUnused(const Streams& streams) const;
};

// Raises "'NAME' : not an LZH archive" unless the archive at `offset` in `fd` is the empty
// archive (one zero byte) or begins with a member header: a file that merely starts with a
// zero byte is no archive to list, extract or replace.
void RequireLzhArchive(int fd, std::uint64_t offset, const std::string& shown);
// The archive the reading commands read in `fd`: at 0 for an LZH archive, else behind the
// stub of a self-extracting program (ours, or another tool's: the first valid member header in
// the file's first megabyte). A file that begins like no program but like a damaged header
// (a method field two bytes in, or the name of an LZH archive) is an archive at 0 whose first
// header is damaged: its first valid one is where the walk begins. "not an LZH archive" when
// there is none.
ArchiveSource ArchiveStart(int fd, const std::string& shown, lzh::NameEncoding names);

// l, or with `verbose` v: also the stored path, permissions, OS id and header level.
int ListArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams,
                bool verbose = false);
int TestArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams);
// What t finds, printing nothing: every header sound and every member it can decode of its
// length and CRC (a member of a method it cannot decode is not tested).
bool IsSoundArchive(const ArchiveSource& source);
// Extracts into the open folder `target_fd` by the rules of "e".
int ExtractArchive(const ArchiveSource& source, MemberFilter& filter, int target_fd,
                   const std::string& target_shown, const Switches& switches,
                   const Streams& streams);

// p: the members' bytes alone to `console.out`; every message to `console.err`.
int PrintArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams);

// The host path of the existing archive `word` names; "archive not found" (status 2) if none.
std::string ExistingArchive(const HostPaths& paths, const std::string& word,
                            const std::string& shown);

// The archive at `host_path` opened for reading, without blocking on a FIFO: "archive not
// found" when there is none, "not an LZH archive" for anything but a plain file (status 2).
dosfs::UniqueFd OpenArchive(const std::string& host_path, const std::string& shown);

// What a command's body is handed: the command line, its arguments' host paths, the streams,
// and what its row's Needs had the dispatch prepare (null, -1 and empty where it needs less).
struct CommandRun {
  CommandRun(const CommandLine& given, const HostPaths& host_paths, const Streams& to)
      : line(given), paths(host_paths), streams(to) {}
  const CommandLine& line;
  const HostPaths& paths;
  const Streams& streams;
  const ArchiveSource* archive = nullptr;  // Needs::Archive and Needs::ArchiveAndFolder
  MemberFilter* members = nullptr;         // the same: the patterns of the file words
  int targetFd = -1;                       // Needs::ArchiveAndFolder: the folder, open
  std::string targetShown;                 // and as messages name it
};

// The bodies of the words that change an archive (add_command.cc), each holding it locked
// for its whole run. a: files added, replacing members of the same name; m: as a, then each
// original deleted once the archive holding it is in place; u: as a, only files newer than
// their member or new; f: only files newer than their member.
int AddFiles(const CommandRun& run);
int MoveFiles(const CommandRun& run);
// c: as a into a new archive, replacing an old LZH archive of the name (never another file).
int CreateFiles(const CommandRun& run);
int UpdateFiles(const CommandRun& run);
int FreshenFiles(const CommandRun& run);
// d: the members named leave the archive; an archive left empty is removed.
int DeleteMembers(const CommandRun& run);
// s: the extracting stub in front of a sound archive, as NAME.EXE.
int MakeSelfExtractor(const CommandRun& run);

// Prints one line on the error stream, prefixed with the program's name.
void Complain(const Streams& streams, const std::string& message);

}  // namespace lharc::cli
