// The command words that read an archive: l and v list, t tests, e and x extract, p prints.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "archive_commands.h"
#include "console_text.h"
#include "decode_ahead.h"
#include "dosfs/errno_codes.h"
#include "dosfs/short_names.h"
#include "dosfs/wildcard.h"
#include "extract_core.h"
#include "folder_core.h"
#include "lzh/archive.h"
#include "lzh/dos_time.h"
#include "lzh/header_core.h"
#include "member_name.h"
#include "name_rules.h"
#include "overwrite_rule.h"
#include "ports/failure.h"
#include "progress_line.h"
#include "safe_files.h"
#include "sfx_layout.h"
#include "stub_rules.h"

namespace lharc::cli {
namespace {

constexpr int kNameColumn = kListingNameColumn;

// Changes ASCII letters alone. Bytes from 0x80 up belong to multi-byte characters and would be
// damaged one at a time; the test also keeps negative char values away from toupper.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::toupper(c));
  }
  return text;
}

// Trailing slashes go first, so a folder stored as "docs/sub/" gives "sub" and not an empty name.
// A path of slashes alone gives an empty string.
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
  // Done before the folder test below, so "SRC\*.C" counts as a pattern with a folder; fnmatch
  // would also take a backslash as an escape.
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  if (pattern.find('/') != std::string::npos) {
    return ::fnmatch(pattern.c_str(), stored.c_str(), FNM_CASEFOLD) == 0;
  }
  std::string last = LastComponent(stored);
  std::string upper = Upper(last);
  if (dosfs::IsValidShortName(upper)) return dosfs::WildcardMatch(pattern, upper);
  // fnmatch wants a real dot for "*.*", so a long name without one would be missed; the comparison
  // lets "*.*" mean every name here as well.
  return pattern == "*.*" || ::fnmatch(pattern.c_str(), last.c_str(), FNM_CASEFOLD) == 0;
}

std::string FormatTime(std::time_t when, const char* format) {
  // No time: the column left blank, as wide as any time would make it.
  if (!lzh::NamesTime(when)) return std::string(FormatTime(86400, format).size(), ' ');
  std::tm parts{};
  if (::localtime_r(&when, &parts) == nullptr) return "--";
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

// The listing's rule; v's without the name column.
void PrintRule(std::FILE* out, bool verbose) {
  std::fprintf(out, "%s\n", kListingRule + (verbose ? kNameColumn + 1 : 0));
}

// Bytes of a member being tested go nowhere.
void Discard(std::span<const std::byte>) {}

struct Outcome {
  int status = kStatusOk;
  // Raises the status to a warning and leaves a higher one as it is, so it can be called any
  // number of times and in any order.
  void warn() {
    if (status < kStatusWarning) status = kStatusWarning;
  }
};

std::string Files(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The summary line of t and e (stub_rules.h), the named members' text kept here; at its end the
// run's totals, where a person is to be told them (progress_line.h).
class Failures {
 public:
  void add(const std::string& shown, const std::string& why) {
    Entries sink(entries_);
    summary_.add(sink, shown, why);
  }
  void print(const Streams& streams, const std::string& done) const {
    char after[160];
    const std::size_t length = totals.format(streams.progress(), after, sizeof after);
    summary_.print(streams.out, done, entries_, std::string_view(after, length));
  }
  // The members decoded, counted from the start of the run.
  RunTotals totals;

 private:
  class Entries final : public lzh::NameSink {
   public:
    explicit Entries(std::string& text) : text_(text) {}
    void add(const char* bytes, std::size_t n) override { text_.append(bytes, n); }

   private:
    std::string& text_;
  };
  FailureSummary summary_;
  std::string entries_;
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

// 7199 as "7,199".
std::string Grouped(std::uint64_t n) {
  char text[32];
  cli::Grouped(n, text);
  return text;
}

// The line that reports a member not extracted (or not tested), empty for a silent one.
std::string RefusalLine(const Refusal& refusal, const std::string& shown) {
  const std::string detail = ShowName(refusal.detail);
  return Formatted([&](char* out, std::size_t size) {
    return FormatRefusal(refusal, shown, detail, out, size);
  });
}

// A member not extracted, tested or printed: its line, its place in the summary (when there is
// one), status 1.
void Report(const Refusal& refusal, const std::string& shown, const Streams& streams,
            Failures* failures, Outcome& outcome) {
  if (const std::string line = RefusalLine(refusal, shown); !line.empty()) {
    Complain(streams, line);
  }
  if (failures != nullptr) failures->add(shown, refusal.label);
  outcome.warn();
}

// What a salvaging walk reports: each stretch of the archive it passes over ("bytes
// 7,199-9,013", from the start of the archive, which may begin behind a stub, both ends in it),
// after what is wrong with a damaged header there, where it occurs; the stretch's place in the
// summary (when there is one); status 1. A damaged header taken as it stands is said to be, and
// its member, reported like any other, tells the rest.
lzh::ArchiveReader::SkipReport SkipReporter(const ArchiveSource& source, const Streams& streams,
                                            Failures* failures, Outcome& outcome) {
  return [start = source.offset, &streams, failures,
          &outcome](const lzh::ArchiveReader::Skipped& skipped) {
    if (skipped.taken()) {
      Complain(streams, "byte " + Grouped(skipped.begin - start) + ": " + ShowName(skipped.damage) +
                            "; its member is read as it stands");
      outcome.warn();
      return;
    }
    const std::string range =
        "bytes " + Grouped(skipped.begin - start) + "-" + Grouped(skipped.end - 1 - start);
    if (!skipped.damage.empty()) {
      Complain(streams, "byte " + Grouped(skipped.begin - start) + ": " + ShowName(skipped.damage));
    }
    Complain(streams, range + " skipped: no member header");
    if (failures != nullptr) failures->add(range, "no member header");
    outcome.warn();
  };
}

// A member of a method this archiver cannot decode is passed over with a message; the other
// members are still read. True when it was.
bool SkippedUnsupported(const lzh::MemberHeader& header, const std::string& shown,
                        const Streams& streams, Failures* failures, Outcome& outcome) {
  if (lzh::CanDecode(header.method)) return false;
  Report(UnsupportedMethod(header.method), shown, streams, failures, outcome);
  return true;
}

// "rwxr-xr-x" of the stored Unix mode, or the DOS attributes' place holder.
std::string Permissions(const lzh::MemberHeader& header) {
  if (!header.unixMode) return "---------";
  std::string text = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    // Bit 0 tests 0400 (owner read) and bit 8 tests 0001 (execute for others), in the order of the
    // letters. A mode of 0644 gives "rw-r--r--".
    if ((*header.unixMode & (0400 >> bit)) == 0) text[static_cast<std::size_t>(bit)] = '-';
  }
  return text;
}

// A printable id is shown as its character, 0x55 as "U"; anything else, the space included, as two
// hex digits, so 0 becomes "00" and 0x20 becomes "20".
std::string OsIdText(std::uint8_t id) {
  if (id >= 0x21 && id < 0x7F) return std::string(1, static_cast<char>(id));
  char text[8];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(id));
  return text;
}

// The folders members are extracted into, each opened once for the members below it: the chain
// open last is kept, so the next member's folder is walked to from where the two part.
class FolderCache {
 public:
  explicit FolderCache(int target_fd) : targetFd_(target_fd) {}
  // The folder below the target, made when missing; -1 with `why` set when it is refused.
  int open(const std::vector<std::string>& folders, std::string& why) {
    std::size_t shared = 0;
    while (shared < open_.size() && shared < folders.size() &&
           open_[shared].name == folders[shared])
      ++shared;
    if (shared == open_.size() && shared == folders.size()) return top();
    open_.resize(shared);
    space.forget();
    for (std::size_t i = shared; i < folders.size(); ++i) {
      UniqueFd next = OpenBelow(top(), {folders[i]}, why);
      if (!next) return -1;
      open_.push_back({folders[i], std::move(next)});
    }
    return top();
  }
  // The free space of the folders opened, counted down by what is written.
  SpaceCheck space;

 private:
  struct Level {
    std::string name;
    UniqueFd fd;
  };
  int top() const { return open_.empty() ? targetFd_ : open_.back().fd.get(); }
  int targetFd_;
  std::vector<Level> open_;
};

// One run of e or x. Each member takes the steps its plan (extract_core.h) names: refused, passed
// over, its folders made, or written; a refusal at any step is reported one way.
class Extraction {
 public:
  Extraction(DecodeAhead& reader, int target_fd, const std::string& target_shown,
             const Switches& switches, const Streams& streams)
      : reader_(reader),
        targetShown_(target_shown),
        switches_(switches),
        streams_(streams),
        question_(streams.out, streams.in, QuestionStanding(switches)),
        folders_(target_fd) {}

  // What the walk passes over, reported where it occurs.
  lzh::ArchiveReader::SkipReport skipReport(const ArchiveSource& source) {
    return SkipReporter(source, streams_, &failures_, outcome_);
  }

  void extract(const lzh::MemberHeader& header) {
    const std::string shown = ShowName(header.path);
    const MemberPath path = CheckMemberPath(header.path, header.isDirectory);
    const MemberPlan plan =
        PlanMember({path.refused ? path.why.c_str() : nullptr, header.symlinkTarget.has_value(),
                    header.isDirectory, lzh::CanDecode(header.method), header.method,
                    switches_.keepPaths, path.name, header.symlinkTarget.value_or(""),
                    switches_.keepPaths ? path.folders.size() : 0});
    if (plan.step == MemberStep::Refuse) return fail(shown, plan.refusal);
    if (path.rootLength != 0) {
      Complain(streams_, Formatted([&](char* out, std::size_t size) {
                 return FormatRootRemoved(shown, path.rootLength, out, size);
               }));
    }
    switch (plan.step) {
      case MemberStep::Pass:
        return;
      case MemberStep::MakeFolders:
        return makeFolders(header, path, shown);
      case MemberStep::Link:
        return link(header, path, shown);
      default:  // MemberStep::Write: the member's plan neither asks nor skips
        return write(header, path, shown);
    }
  }

  // The folders' stored modes and times, deepest first so that setting one does not change
  // the time of the one above; then the names no member matched and the summary line; the
  // run's status.
  int finish(const MemberFilter& filter) {
    std::stable_sort(stamps_.begin(), stamps_.end(), [](const auto& a, const auto& b) {
      return a.folders.size() > b.folders.size();
    });
    for (const FolderStamp& stamp : stamps_) restore(stamp);
    if (filter.reportUnused(streams_)) outcome_.warn();
    failures_.print(streams_, Files(melted_) + " melted, " + std::to_string(skipped_) + " skipped");
    return outcome_.status;
  }

 private:
  void fail(const std::string& shown, const Refusal& refusal) {
    Report(refusal, shown, streams_, &failures_, outcome_);
  }

  // A folder member's stored mode and time, put on it at the end of the run.
  struct FolderStamp {
    std::vector<std::string> folders;
    std::string shown;
    std::optional<std::uint16_t> mode;
    std::time_t modified;
  };

  void makeFolders(const lzh::MemberHeader& header, const MemberPath& path,
                   const std::string& shown) {
    std::string why;
    if (folders_.open(path.folders, why) < 0) return fail(shown, NotExtracted(why));
    // The target itself keeps its own.
    if (!path.folders.empty())
      stamps_.push_back({path.folders, shown, header.unixMode, header.modified});
  }

  void restore(const FolderStamp& stamp) {
    std::string why;
    const int folder = folders_.open(stamp.folders, why);
    if (folder < 0) return fail(stamp.shown, NotExtracted(why));
    if (const int err = RestoreFolder(folder, stamp.mode.has_value(), stamp.mode.value_or(0),
                                      umask_, stamp.modified);
        err != 0) {
      fail(stamp.shown, NotExtracted(std::strerror(err)));
    }
  }

  void link(const lzh::MemberHeader& header, const MemberPath& path, const std::string& shown) {
    std::string why;
    const int folder =
        folders_.open(switches_.keepPaths ? path.folders : std::vector<std::string>{}, why);
    if (folder < 0) return fail(shown, NotExtracted(why));
    const int err = MakeLink(folder, path.name.c_str(), header.symlinkTarget->c_str(),
                             lzh::NamesTime(header.modified) ? header.modified : 0);
    if (err == EEXIST) return fail(shown, kLinkOverEntry);
    if (err != 0) dosfs::RaiseErrno(err, shown, ports::codes::kAccessError);
    ProgressLine(streams_.out, "Melting", shown, 0).finish("Linked");
    ++melted_;
  }

  // Whether the file may be written where an entry of its name may stand already.
  bool mayWrite(const HostEntry& existing, const lzh::MemberHeader& header,
                const std::string& shown) {
    const MemberPlan plan =
        PlanOverwrite(existing, header.modified, {switches_.noQuestions, switches_.ignoreAges});
    switch (plan.step) {
      case MemberStep::Write:
        return true;
      case MemberStep::Ask:
        if (question_.ask(shown)) return true;
        break;
      case MemberStep::Skip:
        std::fprintf(streams_.out, kSkippedLine, shown.c_str());
        std::fflush(streams_.out);
        break;
      default:
        fail(shown, plan.refusal);
        return false;
    }
    ++skipped_;
    return false;
  }

  void write(const lzh::MemberHeader& header, const MemberPath& path, const std::string& shown) {
    std::string why;
    const int folder =
        folders_.open(switches_.keepPaths ? path.folders : std::vector<std::string>{}, why);
    if (folder < 0) return fail(shown, NotExtracted(why));
    // Written ahead, it only takes its name; else (and should that fail) it is written now.
    // Where nothing has its name yet and there is room, that is all the steps below would do
    // (nothing to ask, nothing to skip), so it is tried first.
    const std::unique_ptr<PendingFile> ahead = reader_.takeWritten();
    if (ahead && hasRoom(folder, header.originalSize, shown) &&
        ahead->commitInIfFree(folder, path.name))
      return placedAhead(header, shown);
    // A file in another case is another file here: "LOWER.TXT" and "lower.txt" are both made.
    if (!mayWrite(LookUpEntry(folder, path.name, true), header, shown)) return;
    requireSpace(folder, header.originalSize, shown);
    if (ahead && ahead->commitIn(folder, path.name)) return placedAhead(header, shown);
    PendingFile file(folder, targetShown_, kTemporaryTag,
                     RestoredMode(header.unixMode.has_value(), header.unixMode.value_or(0)));
    ProgressLine line(streams_.progress(), "Melting", shown, header.originalSize);
    if (!decoded(file, line, shown)) return;
    if (lzh::NamesTime(header.modified)) {
      const struct timespec times[2] = {{header.modified, 0}, {header.modified, 0}};
      ::futimens(file.fd(), times);
    }
    try {
      file.commit(path.name, false);
    } catch (const PlacementError& error) {
      line.finish("failed");
      // The reason names the member: shown as every member name is.
      return fail(shown, NotPlaced(error.reason()));
    }
    melted(header, line);
  }

  // A member's file in place under its name, however it was written.
  void melted(const lzh::MemberHeader& header, ProgressLine& line) {
    line.finish("Melted");
    ++melted_;
    failures_.totals.add(header.originalSize, header.packedSize);
  }

  // The line of a member whose file, written ahead, is in place: its dots as its decoding gave
  // them.
  void placedAhead(const lzh::MemberHeader& header, const std::string& shown) {
    ProgressLine line(streams_.progress(), "Melting", shown, header.originalSize,
                      ProgressLine::Pace::AllAtOnce);
    reader_.extractTo([](std::span<const std::byte>) {},
                      [&](std::uint64_t done, std::uint64_t) { line.advance(done); });
    melted(header, line);
  }

  // Whether requireSpace would pass now without dropping anything written ahead.
  bool hasRoom(int folder, std::uint64_t size, const std::string& shown) {
    try {
      folders_.space.require(folder, size + reader_.roomWrittenAhead(), shown);
    } catch (const ports::Failure& failure) {
      if (failure.code() != ports::codes::kDiskFull) throw;
      return false;
    }
    return true;
  }

  // The file being replaced keeps its space until the new one is in place. While members are
  // written ahead of their turn, the room they may take is asked for too, so that none takes
  // what this member needs; where that is not there, nothing is written ahead any more and the
  // member is asked for alone, as on one thread.
  void requireSpace(int folder, std::uint64_t size, const std::string& shown) {
    const std::uint64_t ahead = reader_.roomWrittenAhead();
    try {
      folders_.space.require(folder, size + ahead, shown);
    } catch (const ports::Failure& failure) {
      if (failure.code() != ports::codes::kDiskFull || ahead == 0) throw;
      reader_.dropWritten();
      folders_.space.forget();
      folders_.space.require(folder, size, shown);
    }
  }

  // The member's bytes into `file`; false once a damaged member is reported.
  bool decoded(PendingFile& file, ProgressLine& line, const std::string& shown) {
    bool good = false;
    try {
      good = reader_.extractTo(
          [&](std::span<const std::byte> bytes) { file.write(bytes.data(), bytes.size()); },
          [&](std::uint64_t done, std::uint64_t) { line.advance(done); }, [&] { file.restart(); });
    } catch (const lzh::Error& error) {
      line.finish("CRC err");
      fail(shown, DamagedData(error.what()));
      return false;
    } catch (...) {
      line.finish("failed");
      throw;
    }
    if (!good) {
      line.finish("CRC err");
      fail(shown, kCrcError);
    }
    return good;
  }

  DecodeAhead& reader_;
  const std::string& targetShown_;
  const Switches& switches_;
  const Streams& streams_;
  OverwriteQuestion question_;
  FolderCache folders_;
  Outcome outcome_;
  Failures failures_;
  std::uint64_t melted_ = 0, skipped_ = 0;
  std::vector<FolderStamp> stamps_;
  // Read once, before any member is written ahead: asking sets another for a moment, which a
  // file made meanwhile on another thread would take.
  const unsigned umask_ = CurrentUmask();
};

}  // namespace

// `used` takes its size from the member `patterns`, since `given` has been moved from; `patterns`
// must therefore stay declared ahead of `used`.
MemberFilter::MemberFilter(std::vector<std::string> given)
    : patterns(std::move(given)), used(patterns.size(), false) {}

// Goes through all patterns even after a match, because each one that fits must be marked used.
// With "*.TXT" and "A.TXT", stopping at the first would later report "A.TXT" as not in the
// archive. No patterns means every member.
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
    const std::string shown = ShowName(patterns[i]);
    // "x a.lzh out" meant as tar's folder: say how a folder is named.
    if (hintsFolder && !HasWildcard(patterns[i]) && patterns[i].find('.') == std::string::npos) {
      Complain(streams,
               "'" + shown +
                   "' : No such member in the archive; to extract into a folder, name it as " +
                   shown + "/ or -C " + shown);
    } else {
      Complain(streams, "'" + shown + "' : No such member in the archive.");
    }
    any = true;
  }
  return any;
}

namespace {

// The bytes IsArchiveStart looks at, from `offset`: how many there are (fewer at the file's end).
std::size_t ReadHead(int fd, std::uint64_t offset, const std::string& shown,
                     unsigned char (&head)[kArchiveStartSize]) {
  ssize_t got = 0;
  do {
    got = ::pread(fd, head, sizeof head, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) dosfs::RaiseErrno(errno, shown, ports::codes::kDeviceIoError);
  return static_cast<std::size_t>(got);
}

// Whether an archive begins at `offset`: the empty archive (one zero byte that ends the file)
// or a member header's method field where it belongs; the rest is checked as it is read.
bool ArchiveBeginsAt(int fd, std::uint64_t offset, const std::string& shown) {
  unsigned char head[kArchiveStartSize] = {};
  return IsArchiveStart(head, ReadHead(fd, offset, shown, head));
}

// The first bytes of the programs a self-extracting archive of another tool may be: an MS-DOS
// or Windows executable, an ELF one, a .COM file's jump (PMarc's too), an Amiga hunk file, an
// X68000 .x file, a GEMDOS program.
constexpr std::string_view kProgramStarts[] = {
    "MZ", "\177ELF", "\xE9", "\xEB", std::string_view("\0\0\x03\xF3", 4), "HU", "\x60\x1A",
};

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// Whether the file's first bytes, which start no archive, are those of an archive whose first
// header is damaged rather than a program's: nothing a program begins with, and a method field
// where a header has one, or the name of an LZH archive. Then the bytes a walk passes over to
// its first valid header are damage to report, not a stub to pass by.
bool BeginsLikeADamagedHeader(int fd, const std::string& shown) {
  unsigned char head[kArchiveStartSize] = {};
  const std::size_t got = ReadHead(fd, 0, shown, head);
  const std::string_view start(reinterpret_cast<const char*>(head), got);
  for (const std::string_view program : kProgramStarts) {
    if (start.substr(0, program.size()) == program) return false;
  }
  return (got == kArchiveStartSize &&
          lzh::hdr::PlausibleMethod(reinterpret_cast<const std::byte*>(head) + 2)) ||
         EndsWithNoCase(shown, ".lzh") || EndsWithNoCase(shown, ".lha");
}

}  // namespace

void RequireLzhArchive(int fd, std::uint64_t offset, const std::string& shown) {
  if (!ArchiveBeginsAt(fd, offset, shown)) throw FatalError{"'" + shown + "' : " + kNotAnArchive};
}

ArchiveSource ArchiveStart(int fd, const std::string& shown, lzh::NameEncoding names) {
  ArchiveSource source{fd, 0, shown, names};
  if (ArchiveBeginsAt(fd, 0, shown)) return source;
  lzh::ArchiveReader reader(fd);
  // Our own stub says where its archive is, however large the stub (the fallback one is the
  // whole archiver), so a first header not found there is a damaged one; another tool's stub
  // is passed over to the first valid member header.
  if (const auto payload = FindSfxPayload(fd)) {
    source.offset = payload->archiveOffset;
    if (ArchiveBeginsAt(fd, source.offset, shown)) return source;
    if ((source.firstHeader = reader.findFirstHeader(source.offset))) return source;
    source.offset = 0;
  }
  const auto start = reader.findFirstHeader(0);
  if (!start) throw FatalError{"'" + shown + "' : " + kNotAnArchive};
  if (BeginsLikeADamagedHeader(fd, shown)) {
    source.firstHeader = *start;
  } else {
    source.offset = *start;
  }
  return source;
}

// The output is flushed first, so that on a terminal the message appears after the text printed
// before it.
void Complain(const Streams& streams, const std::string& message) {
  std::fflush(streams.out);
  std::fprintf(streams.err, "LHARC: %s\n", message.c_str());
  std::fflush(streams.err);
}

int ListArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams,
                bool verbose) {
  Outcome outcome;
  lzh::ArchiveReader reader =
      ReaderOf(source, SkipReporter(source, streams, nullptr, outcome), true);
  std::FILE* out = streams.out;
  std::fprintf(out, "Listing of archive : '%s'\n", source.shown.c_str());
  // v: each name on its own line, the columns under it without the name's, in 80 columns.
  if (verbose) {
    std::fprintf(out, "Name\n%s  Permission OS Lv\n", kListingHeads + kNameColumn + 1);
  } else {
    std::fprintf(out, "%s\n", kListingHeads);
  }
  PrintRule(out, verbose);
  std::uint64_t files = 0, original = 0, packed = 0, end = source.offset;
  while (auto header = reader.next()) {
    end = header->endOffset;
    // A nameless folder stands for the target itself: nothing to list.
    if (!filter.matches(header->path) || (header->isDirectory && header->path.empty())) continue;
    // Names in UTF-8 as they are, padded by the columns they take.
    std::string shown = ShowUtf8Name(header->path);
    if (header->isDirectory) shown += '/';
    if (header->symlinkTarget) shown += " -> " + ShowUtf8Name(*header->symlinkTarget);
    if (verbose) {
      std::fprintf(out, "%s\n", shown.c_str());
    } else if (lzh::DisplayWidth(shown) > kNameColumn) {
      std::fprintf(out, "%s\n%-*s", shown.c_str(), kNameColumn, "");
    } else {
      std::fputs(PadToColumns(shown, kNameColumn).c_str(), out);
    }
    double ratio = header->originalSize == 0 ? 100.0
                                             : 100.0 * static_cast<double>(header->packedSize) /
                                                   static_cast<double>(header->originalSize);
    std::fprintf(out, &" %9llu %9llu %5.1f%% %s %s %-5s %04X"[verbose ? 1 : 0],
                 static_cast<unsigned long long>(header->originalSize),
                 static_cast<unsigned long long>(header->packedSize), ratio,
                 FormatTime(header->modified, kListingDate).c_str(),
                 FormatTime(header->modified, "%H:%M").c_str(), ShowName(header->method).c_str(),
                 static_cast<unsigned>(header->crc));
    if (verbose) {
      std::fprintf(out, "  %s  %-2s %d", Permissions(*header).c_str(),
                   OsIdText(header->osId).c_str(), header->level);
      if (!header->comment.empty())
        std::fprintf(out, "\n: %s", ShowUtf8Name(header->comment).c_str());
    }
    std::fputc('\n', out);
    ++files;
    original += header->originalSize;
    packed += header->packedSize;
    // Only decoding would show what is missing: the listing says where the data ends.
    if (header->cutShort) {
      Report(DamagedData("its data is cut short at byte " +
                         Grouped(header->endOffset - source.offset) + " by the next member header"),
             ShowName(header->path), streams, nullptr, outcome);
    }
  }
  PrintRule(out, verbose);
  if (files == 0) {
    std::fputs("no file\n", out);
  } else {
    double ratio =
        original == 0 ? 100.0 : 100.0 * static_cast<double>(packed) / static_cast<double>(original);
    std::string count = std::to_string(files) + (files == 1 ? " file" : " files");
    if (verbose) {
      std::fprintf(out, "%9llu %9llu %5.1f%%  %s\n", static_cast<unsigned long long>(original),
                   static_cast<unsigned long long>(packed), ratio, count.c_str());
    } else {
      std::fprintf(out, "%-*s %9llu %9llu %5.1f%%\n", kNameColumn, count.c_str(),
                   static_cast<unsigned long long>(original),
                   static_cast<unsigned long long>(packed), ratio);
    }
  }
  std::fflush(out);
  if (filter.reportUnused(streams)) outcome.warn();
  if (const auto& cut = reader.truncation()) {
    Complain(streams, "'" + source.shown + "' : " + ShowName(*cut));
    return kStatusFatal;
  }
  ReportDeadTail(source, end, streams);
  return outcome.status;
}

int TestArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams) {
  DecodeAhead reader(source, filter, DecodeAhead::Keep::Outcome);
  Outcome outcome;
  Failures failures;
  reader.salvage(SkipReporter(source, streams, &failures, outcome));
  std::uint64_t tested = 0, end = source.offset;
  while (auto header = reader.next()) {
    end = header->endOffset;
    if (!filter.matches(header->path) || header->isDirectory || header->symlinkTarget) continue;
    ++tested;
    const std::string shown = ShowName(header->path);
    if (SkippedUnsupported(*header, shown, streams, &failures, outcome)) continue;
    ProgressLine line(streams.progress(), "Testing", shown, header->originalSize);
    bool good = false;
    try {
      good = reader.extractTo(
          Discard, [&](std::uint64_t done, std::uint64_t) { line.advance(done); }, [] {});
    } catch (const lzh::Error& error) {
      line.finish("CRC err");
      Report(DamagedData(error.what()), shown, streams, &failures, outcome);
      continue;
    }
    line.finish(good ? "Tested" : "CRC err");
    failures.totals.add(header->originalSize, header->packedSize);
    if (!good) Report(kCrcError, shown, streams, &failures, outcome);
  }
  if (filter.reportUnused(streams)) outcome.warn();
  ReportDeadTail(source, end, streams);
  failures.print(streams, Files(tested) + " tested");
  return outcome.status;
}

bool IsSoundArchive(const ArchiveSource& source) {
  try {
    lzh::ArchiveReader reader = ReaderOf(source);
    while (auto header = reader.next()) {
      if (header->isDirectory || header->symlinkTarget || !lzh::CanDecode(header->method)) continue;
      if (!reader.extractTo(Discard, {}, [] {})) return false;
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
  DecodeAhead reader(source, filter, DecodeAhead::Keep::Bytes);
  reader.writeAheadIn(target_fd, target_shown);
  Extraction run(reader, target_fd, target_shown, switches, streams);
  reader.salvage(run.skipReport(source));
  while (auto header = reader.next()) {
    if (filter.matches(header->path)) run.extract(*header);
  }
  return run.finish(filter);
}

int PrintArchive(const ArchiveSource& source, MemberFilter& filter, const Streams& streams) {
  DecodeAhead reader(source, filter, DecodeAhead::Keep::BytesOnce);
  // Standard output carries the members' bytes alone: every message goes to the error stream.
  Streams quiet = streams;
  quiet.out = streams.err;
  Outcome outcome;
  reader.salvage(SkipReporter(source, quiet, nullptr, outcome));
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
      Report(DamagedData(error.what()), shown, quiet, nullptr, outcome);
      continue;
    }
    // No summary to name it in: the line says it.
    if (!good) Report(DamagedData("CRC err"), shown, quiet, nullptr, outcome);
  }
  if (std::fflush(streams.out) != 0) {
    dosfs::RaiseErrno(errno, "standard output", ports::codes::kDeviceIoError);
  }
  if (filter.reportUnused(quiet)) outcome.warn();
  return outcome.status;
}

}  // namespace lharc::cli
