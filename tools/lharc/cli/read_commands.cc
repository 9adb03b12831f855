// The command words that read an archive: l and v list, t tests, e and x extract, p prints.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "archive_commands.h"
#include "console_text.h"
#include "dosfs/errno_codes.h"
#include "dosfs/short_names.h"
#include "dosfs/wildcard.h"
#include "lzh/archive.h"
#include "member_name.h"
#include "name_rules.h"
#include "overwrite_rule.h"
#include "ports/failure.h"
#include "safe_files.h"
#include "sfx_layout.h"

namespace lharc::cli {
namespace {

constexpr int kNameColumn = 20;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::toupper(c));
  }
  return text;
}

std::string LastComponent(const std::string& path) {
  std::string trimmed = path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.find_last_of('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// A pattern with a folder matches the whole stored path; one without matches the last
// component, by the DOS rules when that is a valid 8.3 name (so "*.*" and "A?" mean what they
// mean in a listing), else as a host pattern without regard to case.
bool MatchesPattern(std::string pattern, const std::string& stored) {
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  if (pattern.find('/') != std::string::npos) {
    return ::fnmatch(pattern.c_str(), stored.c_str(), FNM_CASEFOLD) == 0;
  }
  std::string last = LastComponent(stored);
  std::string upper = Upper(last);
  if (dosfs::IsValidShortName(upper)) return dosfs::WildcardMatch(pattern, upper);
  return pattern == "*.*" || ::fnmatch(pattern.c_str(), last.c_str(), FNM_CASEFOLD) == 0;
}

std::string FormatTime(std::time_t when, const char* format) {
  std::tm parts{};
  if (::localtime_r(&when, &parts) == nullptr) return "--";
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

void PrintRule(std::FILE* out) {
  std::fputs("-------------------- --------- --------- ------ -------- ----- ----- ----\n", out);
}

// Bytes of a member being tested go nowhere.
void Discard(std::span<const std::byte>) {}

struct Outcome {
  int status = kStatusOk;
  void warn() {
    if (status < kStatusWarning) status = kStatusWarning;
  }
};

std::string Files(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The closing line of t and e: what was done, and every member that failed with why, so a
// failure that scrolled away is still on the last line.
struct Failures {
  static constexpr std::size_t kNamed = 10;
  std::vector<std::string> named;
  std::uint64_t count = 0;

  void add(const std::string& shown, const std::string& why) {
    ++count;
    if (named.size() < kNamed) named.push_back(shown + " (" + why + ")");
  }
  void print(std::FILE* out, const std::string& done) const {
    std::string text = done + ", " + std::to_string(count) + " failed";
    for (std::size_t i = 0; i < named.size(); ++i) text += (i == 0 ? ": " : ", ") + named[i];
    if (count > named.size()) text += ", and " + std::to_string(count - named.size()) + " more";
    std::fprintf(out, "%s\n", text.c_str());
    std::fflush(out);
  }
};

// What an append that was killed leaves behind the end mark (the zero byte after the last
// member at `end`): every reader stops at the mark, so only this says the disk holds them. Only
// a plain archive's: one inside a self-extracting file may be followed by what is not ours.
void ReportDeadTail(const ArchiveSource& source, std::uint64_t end, const Streams& streams) {
  struct stat info {};
  if (source.offset != 0 || ::fstat(source.fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const auto length = static_cast<std::uint64_t>(info.st_size);
  unsigned char mark = 1;
  if (length <= end + 1 || ::pread(source.fd, &mark, 1, static_cast<off_t>(end)) != 1 || mark != 0)
    return;
  const std::uint64_t tail = length - end - 1;
  Complain(streams, "'" + source.shown + "' : " + std::to_string(tail) +
                        (tail == 1 ? " byte" : " bytes") + " after the end of the archive");
}

lzh::ArchiveReader ReaderOf(const ArchiveSource& source) {
  lzh::ArchiveReader reader(source.fd, source.offset);
  reader.setNameEncoding(source.names);
  return reader;
}

// A member of a method this archiver cannot decode is passed over with a message; the other
// members are still read. True when it was.
bool SkippedUnsupported(const lzh::MemberHeader& header, const std::string& shown,
                        const Streams& streams, Failures* failures, Outcome& outcome) {
  if (lzh::CanDecode(header.method)) return false;
  Complain(streams,
           "'" + shown + "' : unsupported method " + ShowName(header.method) + "; skipped");
  if (failures != nullptr) failures->add(shown, "unsupported method");
  outcome.warn();
  return true;
}

// "rwxr-xr-x" of the stored Unix mode, or the DOS attributes' place holder.
std::string Permissions(const lzh::MemberHeader& header) {
  if (!header.unixMode) return "---------";
  std::string text = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    if ((*header.unixMode & (0400 >> bit)) == 0) text[static_cast<std::size_t>(bit)] = '-';
  }
  return text;
}

std::string OsIdText(std::uint8_t id) {
  if (id >= 0x21 && id < 0x7F) return std::string(1, static_cast<char>(id));
  char text[8];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(id));
  return text;
}

// Permission bits a restored file is created with: the stored ones (or rw for everyone), never
// setuid, setgid or sticky; the umask masks them.
mode_t RestoredMode(const lzh::MemberHeader& header) {
  return header.unixMode ? static_cast<mode_t>(*header.unixMode & 0777) : 0666;
}

// The folder members are extracted into, opened once for a run of members in the same one.
class FolderCache {
 public:
  explicit FolderCache(int target_fd) : targetFd_(target_fd) {}
  // The folder below the target, made when missing; -1 with `why` set when it is refused.
  int open(const std::vector<std::string>& folders, std::string& why) {
    if (current_ >= 0 && folders == folders_) return current_;
    fd_ = UniqueFd();
    current_ = -1;
    space.forget();
    if (!folders.empty()) {
      fd_ = OpenBelow(targetFd_, folders, true, why);
      if (!fd_) return -1;
    }
    folders_ = folders;
    current_ = folders.empty() ? targetFd_ : fd_.get();
    return current_;
  }
  // The free space of the folders opened, counted down by what is written.
  SpaceCheck space;

 private:
  int targetFd_;
  std::vector<std::string> folders_;
  UniqueFd fd_;
  int current_ = -1;
};

}  // namespace

MemberFilter::MemberFilter(std::vector<std::string> given)
    : patterns(std::move(given)), used(patterns.size(), false) {}

bool MemberFilter::matches(const std::string& stored) {
  if (patterns.empty()) return true;
  bool any = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (MatchesPattern(patterns[i], stored)) {
      used[i] = true;
      any = true;
    }
  }
  return any;
}

bool MemberFilter::reportUnused(const Streams& streams) const {
  bool any = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (used[i]) continue;
    Complain(streams, "'" + ShowName(patterns[i]) + "' : No such member in the archive.");
    any = true;
  }
  return any;
}

namespace {

// Whether an archive begins at `offset`: the empty archive (one zero byte that ends the file)
// or a member header's method field where it belongs; the rest is checked as it is read.
bool ArchiveBeginsAt(int fd, std::uint64_t offset, const std::string& shown) {
  unsigned char head[7] = {};
  ssize_t got = 0;
  do {
    got = ::pread(fd, head, sizeof head, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) dosfs::RaiseErrno(errno, shown, ports::codes::kDeviceIoError);
  const bool empty_archive = got == 1 && head[0] == 0;
  const bool lz = head[3] == 'l' && (head[4] == 'h' || head[4] == 'z');
  const bool pm = head[3] == 'p' && head[4] == 'm';
  const bool member_first =
      got == sizeof head && head[0] != 0 && head[2] == '-' && (lz || pm) && head[6] == '-';
  return empty_archive || member_first;
}

}  // namespace

void RequireLzhArchive(int fd, std::uint64_t offset, const std::string& shown) {
  if (!ArchiveBeginsAt(fd, offset, shown)) throw FatalError{"'" + shown + "' : not an LZH archive"};
}

std::uint64_t ArchiveStart(int fd, const std::string& shown) {
  if (ArchiveBeginsAt(fd, 0, shown)) return 0;
  // Our own stub says where its archive is, however large the stub (the fallback one is the
  // whole archiver); another tool's is passed over to the first valid member header.
  if (const auto payload = FindSfxPayload(fd);
      payload && ArchiveBeginsAt(fd, payload->archiveOffset, shown)) {
    return payload->archiveOffset;
  }
  lzh::ArchiveReader reader(fd);
  if (const auto start = reader.findFirstHeader(0)) return *start;
  throw FatalError{"'" + shown + "' : not an LZH archive"};
}

void Complain(const Streams& streams, const std::string& message) {
  std::fflush(streams.out);
  std::fprintf(streams.err, "LHARC: %s\n", message.c_str());
  std::fflush(streams.err);
}

int ListArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams,
                bool verbose) {
  lzh::ArchiveReader reader = ReaderOf(source);
  std::FILE* out = streams.out;
  std::fprintf(out, "Listing of archive : '%s'\n", source.shown.c_str());
  std::fputs("Name                  Original    Packed  Ratio   Date    Time  Method CRC", out);
  std::fputs(verbose ? "  Permission OS Lv\n" : "\n", out);
  PrintRule(out);
  std::uint64_t files = 0, original = 0, packed = 0, end = source.offset;
  while (auto header = reader.next()) {
    end = header->endOffset;
    if (!filter.matches(header->path)) continue;
    // Names in UTF-8 as they are, padded by the columns they take.
    std::string shown = ShowUtf8Name(header->path);
    if (header->isDirectory) shown += '/';
    if (header->symlinkTarget) shown += " -> " + ShowUtf8Name(*header->symlinkTarget);
    if (verbose) {
      std::fprintf(out, "%s\n%-*s", shown.c_str(), kNameColumn, "");
    } else if (lzh::DisplayWidth(shown) > kNameColumn) {
      std::fprintf(out, "%s\n%-*s", shown.c_str(), kNameColumn, "");
    } else {
      std::fputs(PadToColumns(shown, kNameColumn).c_str(), out);
    }
    double ratio = header->originalSize == 0 ? 100.0
                                             : 100.0 * static_cast<double>(header->packedSize) /
                                                   static_cast<double>(header->originalSize);
    std::fprintf(out, " %9llu %9llu %5.1f%% %s %s %-5s %04X",
                 static_cast<unsigned long long>(header->originalSize),
                 static_cast<unsigned long long>(header->packedSize), ratio,
                 FormatTime(header->modified, "%y-%m-%d").c_str(),
                 FormatTime(header->modified, "%H:%M").c_str(), ShowName(header->method).c_str(),
                 static_cast<unsigned>(header->crc));
    if (verbose) {
      std::fprintf(out, "  %s  %-2s %d", Permissions(*header).c_str(),
                   OsIdText(header->osId).c_str(), header->level);
      if (!header->comment.empty())
        std::fprintf(out, "\n%-*s: %s", kNameColumn, "", ShowUtf8Name(header->comment).c_str());
    }
    std::fputc('\n', out);
    ++files;
    original += header->originalSize;
    packed += header->packedSize;
  }
  PrintRule(out);
  if (files == 0) {
    std::fputs("no file\n", out);
  } else {
    double ratio =
        original == 0 ? 100.0 : 100.0 * static_cast<double>(packed) / static_cast<double>(original);
    std::string count = std::to_string(files) + (files == 1 ? " file" : " files");
    std::fprintf(out, "%-*s %9llu %9llu %5.1f%%\n", kNameColumn, count.c_str(),
                 static_cast<unsigned long long>(original), static_cast<unsigned long long>(packed),
                 ratio);
  }
  std::fflush(out);
  ReportDeadTail(source, end, streams);
  return filter.reportUnused(streams) ? kStatusWarning : kStatusOk;
}

int TestArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams) {
  lzh::ArchiveReader reader = ReaderOf(source);
  Outcome outcome;
  Failures failures;
  std::uint64_t tested = 0, end = source.offset;
  while (auto header = reader.next()) {
    end = header->endOffset;
    if (!filter.matches(header->path) || header->isDirectory || header->symlinkTarget) continue;
    ++tested;
    if (SkippedUnsupported(*header, ShowName(header->path), streams, &failures, outcome)) continue;
    ProgressLine line(streams.out, "Testing", ShowName(header->path), header->originalSize);
    bool good = false;
    try {
      good =
          reader.extractTo(Discard, [&](std::uint64_t done, std::uint64_t) { line.advance(done); });
    } catch (const lzh::Error& error) {
      line.finish("CRC err");
      Complain(streams, "'" + ShowName(header->path) + "' : " + ShowName(error.what()));
      failures.add(ShowName(header->path), "CRC err");
      outcome.warn();
      continue;
    }
    line.finish(good ? "Tested" : "CRC err");
    if (!good) {
      failures.add(ShowName(header->path), "CRC err");
      outcome.warn();
    }
  }
  if (filter.reportUnused(streams)) outcome.warn();
  ReportDeadTail(source, end, streams);
  failures.print(streams.out, Files(tested) + " tested");
  return outcome.status;
}

bool IsSoundArchive(const ArchiveSource& source) {
  try {
    lzh::ArchiveReader reader = ReaderOf(source);
    while (auto header = reader.next()) {
      if (header->isDirectory || header->symlinkTarget || !lzh::CanDecode(header->method)) continue;
      if (!reader.extractTo(Discard)) return false;
    }
  } catch (const lzh::Error& error) {
    // A failed read is no finding about the archive: it is reported as every one is.
    if (error.errnum() != 0) throw;
    return false;
  }
  return true;
}

int ExtractArchive(const ArchiveSource& source, MemberFilter& filter, int target_fd,
                   const std::string& target_shown, const Switches& switches,
                   const Streams& streams) {
  lzh::ArchiveReader reader = ReaderOf(source);
  FolderCache folders(target_fd);
  Outcome outcome;
  Failures failures;
  std::uint64_t melted = 0, skipped = 0;
  while (auto header = reader.next()) {
    if (!filter.matches(header->path)) continue;
    const std::string shown = ShowName(header->path);
    MemberPath path = CheckMemberPath(header->path, header->isDirectory);
    auto refuse = [&](const std::string& why) {
      Complain(streams, "'" + shown + "' : not extracted : " + ShowName(why));
      failures.add(shown, "not extracted");
      outcome.warn();
    };
    if (path.refused) {
      refuse(path.why);
      continue;
    }
    if (header->symlinkTarget) {
      refuse("symbolic links are not created");
      continue;
    }
    if (header->isDirectory) {
      if (!switches.keepPaths) continue;
      std::string why;
      if (!OpenBelow(target_fd, path.folders, true, why)) refuse(why);
      continue;
    }
    if (SkippedUnsupported(*header, shown, streams, &failures, outcome)) continue;
    if (IsMenuSettingsName(path.name)) {
      Complain(streams, "'" + shown + "' : not extracted: it is the menu's settings file");
      failures.add(shown, "not extracted");
      outcome.warn();
      continue;
    }
    std::string why;
    const int folder =
        folders.open(switches.keepPaths ? path.folders : std::vector<std::string>{}, why);
    if (folder < 0) {
      refuse(why);
      continue;
    }
    // A file in another case is another file here: "LOWER.TXT" and "lower.txt" are both made.
    FolderEntry entry = LookUp(folder, path.name, true);
    Existing existing = Existing::Nothing;
    if (entry.kind == FolderEntry::Kind::File) existing = Existing::File;
    if (entry.kind == FolderEntry::Kind::Folder || entry.kind == FolderEntry::Kind::Link ||
        entry.kind == FolderEntry::Kind::Other) {
      existing = Existing::Other;
    }
    Overwrite decision = DecideOverwrite(existing, entry.modified, header->modified, switches);
    if ((decision == Overwrite::Ask || decision == Overwrite::Replace) && entry.readOnly) {
      Complain(streams, "'" + shown + "' : not extracted : the existing file is read-only");
      failures.add(shown, "read-only");
      outcome.warn();
      continue;
    }
    switch (decision) {
      case Overwrite::SkipNotOlder:
        std::fprintf(streams.out, "Skipped : '%s' : New or same file exists.\n", shown.c_str());
        std::fflush(streams.out);
        ++skipped;
        continue;
      case Overwrite::Refuse:
        refuse("'" + entry.hostName + "' exists and is not a plain file");
        continue;
      case Overwrite::Ask:
        if (!AskOverwrite(streams.out, streams.in, shown)) {
          ++skipped;
          continue;
        }
        break;
      case Overwrite::Create:
      case Overwrite::Replace:
        break;
    }
    // The file being replaced keeps its space until the new one is in place.
    folders.space.require(folder, header->originalSize, shown);
    PendingFile file(folder, target_shown, kTemporaryTag, RestoredMode(*header));
    ProgressLine line(streams.out, "Melting", shown, header->originalSize);
    bool good = false;
    try {
      good = reader.extractTo(
          [&](std::span<const std::byte> bytes) { file.write(bytes.data(), bytes.size()); },
          [&](std::uint64_t done, std::uint64_t) { line.advance(done); });
    } catch (const lzh::Error& error) {
      line.finish("CRC err");
      Complain(streams, "'" + shown + "' : " + ShowName(error.what()));
      failures.add(shown, "CRC err");
      outcome.warn();
      continue;
    } catch (...) {
      line.finish("failed");
      throw;
    }
    if (!good) {
      line.finish("CRC err");
      failures.add(shown, "CRC err");
      outcome.warn();
      continue;
    }
    const struct timespec times[2] = {{header->modified, 0}, {header->modified, 0}};
    ::futimens(file.fd(), times);
    try {
      file.commit(path.name, false);
    } catch (const PlacementError& error) {
      line.finish("failed");
      // The reason names the member: shown as every member name is.
      Complain(streams, ShowName(error.reason()));
      failures.add(shown, "not placed");
      outcome.warn();
      continue;
    }
    line.finish("Melted");
    ++melted;
  }
  if (filter.reportUnused(streams)) outcome.warn();
  failures.print(streams.out, Files(melted) + " melted, " + std::to_string(skipped) + " skipped");
  return outcome.status;
}

int PrintArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams) {
  lzh::ArchiveReader reader = ReaderOf(source);
  // Standard output carries the members' bytes alone: every message goes to the error stream.
  Streams quiet = streams;
  quiet.out = streams.err;
  Outcome outcome;
  while (auto header = reader.next()) {
    if (!filter.matches(header->path) || header->isDirectory || header->symlinkTarget) continue;
    const std::string shown = ShowName(header->path);
    if (SkippedUnsupported(*header, shown, quiet, nullptr, outcome)) continue;
    bool good = false;
    try {
      good = reader.extractTo([&](std::span<const std::byte> bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), streams.out) != bytes.size()) {
          dosfs::RaiseErrno(errno, "standard output", ports::codes::kDeviceIoError);
        }
      });
    } catch (const lzh::Error& error) {
      Complain(quiet, "'" + shown + "' : " + ShowName(error.what()));
      outcome.warn();
      continue;
    }
    if (!good) {
      Complain(quiet, "'" + shown + "' : CRC err");
      outcome.warn();
    }
  }
  if (std::fflush(streams.out) != 0) {
    dosfs::RaiseErrno(errno, "standard output", ports::codes::kDeviceIoError);
  }
  if (filter.reportUnused(quiet)) outcome.warn();
  return outcome.status;
}

}  // namespace lharc::cli
