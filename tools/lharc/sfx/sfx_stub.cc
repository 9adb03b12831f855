// The small self-extracting stub that "LHARC s" puts in front of an archive. It is copied into
// every self-extracting file, so it is built against a small C library, without exceptions,
// iostreams or the C++ library's compiled parts. It is a driver: the header parser
// (lzh/header_core.h), the name decoder (lzh/name_core.h), the decoder (lzh/lh_core.h), the CRC,
// the layout and every rule of "LHARC e" are the archiver's own units (cli/extract_core.h,
// cli/folder_core.h, cli/overwrite_rule.h, cli/stub_rules.h, dosfs/pending_core.h): names that
// would leave the target refused, the menu's settings never written, read-only files never
// replaced, the exact host name compared, nameless temporaries, space checked first, the
// summary line.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/extract_core.h"
#include "cli/folder_core.h"
#include "cli/name_rules.h"
#include "cli/overwrite_rule.h"
#include "cli/progress_line.h"
#include "cli/sfx_layout.h"
#include "cli/stub_rules.h"
#include "dosfs/cp437_table.h"
#include "dosfs/pending_core.h"
#include "lzh/display_width.h"
#include "lzh/dos_time.h"
#include "lzh/field_readers.h"
#include "lzh/header_core.h"
#include "lzh/lh_core.h"
#include "lzh/name_core.h"

namespace {

constexpr int kStatusOk = 0;
constexpr int kStatusWarning = 1;
constexpr int kStatusFatal = 2;
// Capacity of a path buffer with its terminating NUL, so a Text<kPath> holds at most 4095 bytes.
constexpr std::size_t kPath = 4096;

lzh::lh::Buffers g_buffers;  // static storage: nothing to allocate
// One array serves every header. The slices in a parsed header point into it and are overwritten
// by the next parse, so Reader::parse copies out the names it needs before it returns.
std::byte g_header[lzh::hdr::kMaxHeld];

// A folder member's stored mode and time, put on it at the end of the run as e does: its path
// in g_stampPaths (a run of more folders than these hold keeps the rest as made).
struct Stamp {
  std::size_t at = 0, size = 0, depth = 0;
  bool hasMode = false;
  unsigned mode = 0;
  time_t modified = 0;
};
constexpr std::size_t kMaxStamps = 4096;
Stamp g_stamps[kMaxStamps];
char g_stampPaths[1 << 18];

// A bounded string in static or automatic storage; text past the capacity is cut.
template <std::size_t N>
struct Text {
  char data[N] = {};
  std::size_t size = 0;
  void clear() {
    size = 0;
    data[0] = '\0';
  }
  // Keeps size at N - 1 or less, so the NUL has room. With N = 4096 and size 4090, adding 10 bytes
  // keeps 5 and drops the rest without notice; code that must know uses TextSink. The cut goes by
  // bytes and may fall inside a UTF-8 character.
  void add(const char* bytes, std::size_t n) {
    n = std::min(n, N - 1 - size);
    memcpy(data + size, bytes, n);
    size += n;
    data[size] = '\0';
  }
  void add(const char* text) { add(text, strlen(text)); }
  void add(char c) { add(&c, 1); }
  void format(const char* pattern, ...) __attribute__((format(printf, 2, 3)));
};

template <std::size_t N>
void Text<N>::format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  int n = vsnprintf(data + size, N - size, pattern, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, not what it stored, so the sum is
  // held to N - 1. A negative result leaves the size as it was.
  if (n > 0) size = std::min(N - 1, size + static_cast<std::size_t>(n));
}

using Message = Text<kPath + 256>;

// Decoded name bytes into a Text, noting whether any did not fit.
template <std::size_t N>
class TextSink final : public lzh::NameSink {
 public:
  explicit TextSink(Text<N>& text) : text_(text) {}
  void add(const char* bytes, std::size_t n) override {
    // Tested before the add, which changes the room left. Once set, cut stays set, so one look
    // after the last piece covers the whole text.
    cut = cut || n > N - 1 - text_.size;
    text_.add(bytes, n);
  }
  bool cut = false;

 private:
  Text<N>& text_;
};

void Complain(const char* message) {
  // stdout is buffered apart from stderr; flushing it first keeps progress and messages in order
  // when both go to one terminal.
  fflush(stdout);
  fprintf(stderr, "LHARC: %s\n", message);
  fflush(stderr);
}

// The code point at text[pos], moving pos past it; -1 (pos unmoved) when not UTF-8.
long DecodeUtf8(const char* text, std::size_t n, std::size_t& pos) {
  const auto cp = dosfs::DecodeUtf8(std::string_view(text, n), pos);
  return cp ? static_cast<long>(*cp) : -1;
}

// Whether a character can be shown: in messages only what code page 437 has (the console's
// code page), in listings any character a terminal only prints.
bool Printable(long cp) {
  return lharc::cli::ShowsOnTerminal(static_cast<char32_t>(cp));
}
bool InCp437(long cp) {
  if (!Printable(cp)) return false;
  if (cp < 0x80 || lharc::cli::TerminalShowsEveryCharacter()) return true;
  for (std::size_t code = 0x80; code < 0x100; ++code) {
    if (dosfs::kCp437Unicode[code] == static_cast<char32_t>(cp)) return true;
  }
  return false;
}

// A name as the terminal may show it, every byte that is not UTF-8 and every character not
// shown as '?'.
Text<kPath> Shown(const char* bytes, std::size_t n, bool (*shows)(long) = InCp437) {
  Text<kPath> shown;
  TextSink<kPath> out(shown);
  for (std::size_t pos = 0; pos < n;) {
    const long cp = DecodeUtf8(bytes, n, pos);
    if (cp < 0) {
      // A failed decode leaves pos where it was, so the loop must step over the bad byte itself or
      // it would never end. Each such byte gives one '?'.
      ++pos;
      shown.add('?');
    } else if (shows(cp)) {
      lzh::names::AddUtf8(static_cast<char32_t>(cp), out);
    } else {
      shown.add('?');
    }
  }
  return shown;
}

Text<kPath> Shown(const char* text) {
  return Shown(text, strlen(text));
}

// Reads until the buffer is full or the file ends. Reaching the end is not an error: it returns
// true with *got below size, so callers must look at both. pread leaves the descriptor's own
// position alone, which lets header reads and data reads share one descriptor.
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset, std::size_t* got) {
  auto* at = static_cast<char*>(buffer);
  *got = 0;
  while (*got < size) {
    ssize_t n = pread(fd, at + *got, size - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

// The parsed header and the path its names make.
struct Member : lzh::hdr::Header {
  Text<kPath> path;      // folders separated by '/'
  bool pathCut = false;  // longer than path holds
  bool isLink = false;
  Text<kPath> linkTarget;  // of a link member, after its '|'
  bool isDirectory = false;
};

// The shared parser's reads, its header bytes in static storage.
class HeaderIo final : public lzh::hdr::Io {
 public:
  explicit HeaderIo(int fd) : fd_(fd) {}
  bool read(std::uint64_t offset, std::byte* to, std::size_t n, std::size_t& got) override {
    return ReadAt(fd_, to, n, offset, &got);
  }
  std::byte* hold(std::size_t) override { return g_header; }

 private:
  int fd_;
};

// A slice of the parsed header's bytes.
const char* HeldText(lzh::hdr::Slice s) {
  return reinterpret_cast<const char*>(g_header + s.at);
}

// Reads the archive's members; a damaged or hostile header ends the walk with a message.
class Reader {
 public:
  Reader(int fd, std::uint64_t start) : fd_(fd), position_(start) {}

  // The next member in m; false at the end or on a fault (then error() says which).
  bool next(Member& m) {
    // The archive ends either where the file does or at a header that starts with a zero byte.
    // Both return false with no error set, so the caller has to ask error() after its loop to tell
    // a normal end from a fault.
    std::uint8_t first = 0;
    std::size_t got = 0;
    if (!ReadAt(fd_, &first, 1, position_, &got)) return fail("cannot read the archive");
    if (got == 0 || first == 0) return false;
    if (!parse(m)) return false;
    position_ = m.endOffset;
    if (m.packedSize > 0) {
      // Reading just the last packed byte shows whether the file reaches that far, so a shortened
      // archive is reported before anything is decoded or created for this member. A member
      // without packed data has no such byte and skips the test.
      if (!ReadAt(fd_, &first, 1, m.endOffset - 1, &got) || got == 0) {
        return truncated(m.path.data);
      }
    }
    return true;
  }
  const char* error() const { return error_.size == 0 ? nullptr : error_.data; }
  int fd() const { return fd_; }

 private:
  bool fail(const char* what) {
    error_.clear();
    error_.add(what);
    return false;
  }
  bool truncated(const char* path) {
    error_.clear();
    error_.format("truncated archive: the data of %s is cut short", path);
    return false;
  }
  bool parse(Member& m);

  int fd_;
  std::uint64_t position_;
  Message error_;
};

bool Reader::parse(Member& m) {
  m = Member{};
  HeaderIo io(fd_);
  if (const lzh::hdr::Fault fault = lzh::hdr::Parse(io, position_, m);
      fault != lzh::hdr::Fault::None) {
    fail(lzh::hdr::FaultText(fault));
    if (fault == lzh::hdr::Fault::UnknownLevel) error_.format(" %d", m.level);
    return false;
  }
  const lzh::hdr::Header& h = m;
  Text<kPath> raw;
  TextSink<kPath> rawSink(raw);
  rawSink.add(HeldText(h.folder), h.folder.size);
  if (h.separated) rawSink.add("\xFF", 1);
  const std::size_t nameAt = h.nameExtension ? raw.size : std::string_view::npos;
  rawSink.add(HeldText(h.name), h.name.size);
  Text<kPath> unicodeName, unicodeFolder;
  TextSink<kPath> nameSink(unicodeName), folderSink(unicodeFolder);
  lzh::names::MemberNames names{std::string_view(raw.data, raw.size), h.osId, {}, {}, nameAt};
  if (h.hasUnicodeName) {
    lzh::names::AddUtf16Le(std::span(g_header + h.unicodeName.at, h.unicodeName.size), nameSink);
    names.unicodeName = std::string_view(unicodeName.data, unicodeName.size);
  }
  if (h.hasUnicodeFolder) {
    lzh::names::AddUtf16Le(std::span(g_header + h.unicodeFolder.at, h.unicodeFolder.size),
                           folderSink);
    names.unicodeFolder = std::string_view(unicodeFolder.data, unicodeFolder.size);
  }
  Text<kPath> path;
  TextSink<kPath> pathSink(path);
  lzh::names::AddMemberPath(names, lzh::NameEncoding::Auto, pathSink);
  m.pathCut = rawSink.cut || nameSink.cut || folderSink.cut || pathSink.cut;
  const lzh::hdr::MemberForm form = lzh::hdr::FormOf(
      std::string_view(m.method, 5), m.hasMode, m.mode, std::string_view(path.data, path.size));
  m.isLink = form.isLink;
  if (form.isLink) m.linkTarget.add(path.data + form.targetAt, path.size - form.targetAt);
  m.isDirectory = form.isFolder;
  path.size = form.pathLength;
  path.data[path.size] = '\0';
  m.path = path;
  return true;
}

// The methods the shared decoder has; -lz4- is stored data like -lh0-.
const char* DecoderMethod(const Member& m) {
  if (memcmp(m.method, "-lz4-", 5) == 0) return "-lh0-";
  // The null result means the member cannot be decoded. Unsupported tests for it, and has to be
  // called before Decoded.
  return lzh::lh::Handles(std::string_view(m.method, 5)) ? m.method : nullptr;
}

using lharc::cli::ProgressLine;

// Decodes a member into a descriptor (or nowhere), with the dots (or none); a MacLHA member's
// MacBinary header stripped as the archiver strips it.
class MemberIo final : public lzh::lh::Io, lzh::hdr::ByteOut {
 public:
  MemberIo(int source, int sink, ProgressLine* progress, const Member& m)
      : source_(source), sink_(sink), progress_(progress), strip_(*this, m.osId, m.originalSize) {}
  std::size_t read(std::uint64_t offset, std::uint8_t* to, std::size_t n) override {
    std::size_t got = 0;
    if (!ReadAt(source_, to, n, offset, &got)) return 0;
    return got;
  }
  bool write(const std::uint8_t* bytes, std::size_t n, std::uint64_t done) override {
    if (!strip_.add(reinterpret_cast<const std::byte*>(bytes), n)) return false;
    if (progress_ != nullptr) progress_->advance(done);
    return true;
  }
  bool finish() { return strip_.finish(); }
  int writeError() const { return writeError_; }

 private:
  bool put(const std::byte* bytes, std::size_t n) override {
    while (sink_ >= 0 && n > 0) {
      ssize_t w = ::write(sink_, bytes, n);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        writeError_ = errno;
        return false;
      }
      bytes += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  int source_;
  int sink_;
  ProgressLine* progress_;
  int writeError_ = 0;
  lzh::hdr::MacBinaryStrip strip_;
};

// The summary line of t and e (cli/stub_rules.h), the named members' text kept here (cut
// where it would not fit).
class Failures {
 public:
  void add(const char* shown, const char* why) {
    TextSink<kText> sink(text_);
    summary_.add(sink, shown, why);
  }
  void print(const char* done) const {
    summary_.print(stdout, done, std::string_view(text_.data, text_.size));
  }

 private:
  static constexpr std::size_t kText = 12 * kPath;
  lharc::cli::FailureSummary summary_;
  Text<kText> text_;
};

const char* Plural(std::uint64_t n) {
  return n == 1 ? "file" : "files";
}

// The member decoded as `method` into sink (or nowhere); whether its length and CRC match.
bool DecodedAs(Reader& reader, const Member& m, std::string_view method, int sink,
               ProgressLine* progress, lzh::lh::Fault& fault, int& writeError) {
  MemberIo io(reader.fd(), sink, progress, m);
  const lzh::lh::Member member{method, m.dataOffset, m.endOffset, m.packedSize, m.originalSize};
  lzh::lh::Result result;
  fault = lzh::lh::Decode(g_buffers, member, io, result);
  if (fault == lzh::lh::Fault::None && !io.finish()) fault = lzh::lh::Fault::Stopped;
  writeError = io.writeError();
  return fault == lzh::lh::Fault::None && result.length == m.originalSize && result.crc == m.crc;
}

// The decoded member's outcome: a message for a fault, or whether the CRC matched. A level 1
// -lh7- or -lk7- member that fails is tried as the other, as the archiver tries it.
bool Decoded(Reader& reader, const Member& m, int sink, ProgressLine& progress, const char* shown,
             int& writeError) {
  const std::string_view method(DecoderMethod(m), 5);
  lzh::lh::Fault fault = lzh::lh::Fault::None;
  bool good = DecodedAs(reader, m, method, sink, &progress, fault, writeError);
  const std::string_view other = lzh::lh::OtherSeven(method, m.level);
  if (!good && fault != lzh::lh::Fault::Stopped && !other.empty()) {
    lzh::lh::Fault trial = lzh::lh::Fault::None;
    int unused = 0;
    if (DecodedAs(reader, m, other, -1, nullptr, trial, unused) &&
        (sink < 0 || dosfs::RestartPending(sink) == 0)) {
      good = DecodedAs(reader, m, other, sink, &progress, fault, writeError);
    }
  }
  if (fault == lzh::lh::Fault::Stopped) return false;
  if (fault != lzh::lh::Fault::None) {
    progress.finish("CRC err");
    Message message;
    if (fault == lzh::lh::Fault::Truncated) {
      message.format("'%s' : truncated archive: the data of %s is cut short", shown, shown);
    } else {
      message.format("'%s' : damaged data in %s: %s", shown, shown, lzh::lh::FaultText(fault));
    }
    Complain(message.data);
    return false;
  }
  if (!good) progress.finish("CRC err");
  return good;
}

// A member not extracted (or not tested): its line, its place in the summary, status 1.
void Fail(const char* shown, const lharc::cli::Refusal& refusal, Failures& failures, int& status) {
  const Text<kPath> detail = Shown(refusal.detail.data(), refusal.detail.size());
  Message line;
  lharc::cli::FormatRefusal(refusal, shown, std::string_view(detail.data, detail.size), line.data,
                            sizeof line.data);
  if (line.data[0] != '\0') Complain(line.data);
  failures.add(shown, refusal.label);
  status = std::max(status, kStatusWarning);
}

bool Unsupported(const Member& m, const char* shown, Failures& failures, int& status) {
  if (DecoderMethod(m) != nullptr) return false;
  Fail(shown, lharc::cli::UnsupportedMethod(std::string_view(m.method, 5)), failures, status);
  return true;
}

int Fatal(const Reader& reader) {
  Message message;
  // The error text can contain a member's path, so it goes through Shown like any other name
  // before it is printed.
  message.format("damaged or not an LZH archive : %s", Shown(reader.error()).data);
  Complain(message.data);
  return kStatusFatal;
}

const char* TimeText(time_t when, const char* format, char* text, std::size_t size) {
  if (!lzh::NamesTime(when)) {
    // No time: the column left blank, as wide as any time would make it.
    const std::size_t width = strlen(TimeText(86400, format, text, size));
    memset(text, ' ', width);
    return text;
  }
  struct tm parts {};
  if (localtime_r(&when, &parts) == nullptr) return "--";
  strftime(text, size, format, &parts);
  return text;
}

int List(Reader& reader, const char* archive_shown) {
  printf("Listing of archive : '%s'\n", archive_shown);
  printf("%s\n%s\n", lharc::cli::kListingHeads, lharc::cli::kListingRule);
  std::uint64_t files = 0, original = 0, packed = 0;
  Member m;
  while (reader.next(m)) {
    // A nameless folder stands for the target itself: nothing to list.
    if (m.isDirectory && m.path.size == 0) continue;
    Text<kPath* 2> shown = {};
    const Text<kPath> name = Shown(m.path.data, m.path.size, Printable);
    shown.add(name.data, name.size);
    if (m.isDirectory) shown.add('/');
    if (m.isLink) {
      const Text<kPath> target = Shown(m.linkTarget.data, m.linkTarget.size, Printable);
      shown.add(" -> ");
      shown.add(target.data, target.size);
    }
    const std::size_t width = lzh::DisplayWidth(std::string_view(shown.data, shown.size));
    if (width > 20) {
      printf("%s\n%-20s", shown.data, "");
    } else {
      printf("%s%*s", shown.data, static_cast<int>(20 - width), "");
    }
    double ratio = m.originalSize == 0 ? 100.0
                                       : 100.0 * static_cast<double>(m.packedSize) /
                                             static_cast<double>(m.originalSize);
    char day[32], minute[32];
    printf(" %9llu %9llu %5.1f%% %s %s %-5s %04X\n",
           static_cast<unsigned long long>(m.originalSize),
           static_cast<unsigned long long>(m.packedSize), ratio,
           TimeText(m.modified, lharc::cli::kListingDate, day, sizeof day),
           TimeText(m.modified, "%H:%M", minute, sizeof minute), Shown(m.method, 5).data,
           static_cast<unsigned>(m.crc));
    ++files;
    original += m.originalSize;
    packed += m.packedSize;
  }
  if (reader.error() != nullptr) return Fatal(reader);
  printf("%s\n", lharc::cli::kListingRule);
  if (files == 0) {
    printf("no file\n");
  } else {
    double ratio =
        original == 0 ? 100.0 : 100.0 * static_cast<double>(packed) / static_cast<double>(original);
    char count[32];
    snprintf(count, sizeof count, "%llu %s", static_cast<unsigned long long>(files), Plural(files));
    printf("%-20s %9llu %9llu %5.1f%%\n", count, static_cast<unsigned long long>(original),
           static_cast<unsigned long long>(packed), ratio);
  }
  fflush(stdout);
  return kStatusOk;
}

int Test(Reader& reader) {
  int status = kStatusOk;
  Failures failures;
  std::uint64_t tested = 0;
  Member m;
  while (reader.next(m)) {
    if (m.isDirectory || m.isLink) continue;
    ++tested;
    const Text<kPath> shown = Shown(m.path.data, m.path.size);
    if (Unsupported(m, shown.data, failures, status)) continue;
    ProgressLine progress(stdout, "Testing", shown.data, m.originalSize);
    int writeError = 0;
    if (Decoded(reader, m, -1, progress, shown.data, writeError)) {
      progress.finish("Tested");
    } else {
      Fail(shown.data, lharc::cli::kCrcError, failures, status);
    }
  }
  if (reader.error() != nullptr) return Fatal(reader);
  char done[64];
  snprintf(done, sizeof done, "%llu %s tested", static_cast<unsigned long long>(tested),
           Plural(tested));
  failures.print(done);
  return status;
}

// ---- extraction

struct Switches {
  bool keepPaths = false;
  // Replaces older files without asking. It does not override the age comparison, and read-only
  // files are still refused.
  bool noQuestions = false;
  // Existing files of the same age or newer are no longer skipped, but each is still asked about
  // unless noQuestions is set too.
  bool ignoreAges = false;
};

// A failed system call while extracting: the DOS-style message and status 2.
int SystemFailure(int err, const char* what) {
  // As the archiver's errno table: a file past the size limit is a full disk too.
  const bool full = err == ENOSPC || err == EDQUOT || err == EFBIG;
  const char* name = full                                            ? "Disk full"
                     : err == EACCES || err == EPERM || err == EROFS ? "Access denied"
                     : err == ENOENT || err == ENOTDIR               ? "Path not found"
                                                                     : "Device I/O error";
  const int code = full                                            ? 61
                   : err == EACCES || err == EPERM || err == EROFS ? 5
                   : err == ENOENT || err == ENOTDIR               ? 3
                                                                   : 29;
  Message message;
  message.format("%s: %s (code %d)", name, what, code);
  Complain(message.data);
  return kStatusFatal;
}

// One run of extraction. Each member takes the steps its plan (cli/extract_core.h) names, as
// for "LHARC e"; a step returns kGoOn, or the status a failed system call ends the run with.
class Extraction {
 public:
  static constexpr int kGoOn = -1;

  Extraction(Reader& reader, int target, const char* target_shown, const Switches& switches)
      : reader_(reader), target_(target), targetShown_(target_shown), switches_(switches) {}

  int extract(const Member& m) {
    const Text<kPath> shown = Shown(m.path.data, m.path.size);
    memcpy(storage_, m.path.data, m.path.size + 1);
    const char* why = lharc::cli::SplitMemberPath(storage_, m.path.size, m.isDirectory, parts_,
                                                  kMaxParts, count_);
    // A cut name would be another file's.
    if (m.pathCut) why = "name too long";
    const lharc::cli::MemberPlan plan = lharc::cli::PlanMember(
        {why, m.isLink, m.isDirectory, DecoderMethod(m) != nullptr, std::string_view(m.method, 5),
         switches_.keepPaths, count_ == 0 ? "" : parts_[count_ - 1],
         std::string_view(m.linkTarget.data, m.linkTarget.size),
         switches_.keepPaths && count_ != 0 ? count_ - 1 : 0});
    if (plan.step == lharc::cli::MemberStep::Refuse) {
      Fail(shown.data, plan.refusal, failures_, status_);
      return kGoOn;
    }
    if (const std::size_t root = lharc::cli::RootLength(std::string_view(m.path.data, m.path.size));
        root != 0) {
      Message line;
      lharc::cli::FormatRootRemoved(std::string_view(shown.data, shown.size), root, line.data,
                                    sizeof line.data);
      Complain(line.data);
    }
    switch (plan.step) {
      case lharc::cli::MemberStep::Pass:
        return kGoOn;
      case lharc::cli::MemberStep::MakeFolders: {
        const int folder = openFolder(count_, shown.data);
        if (folder >= 0) {
          close(folder);
          if (count_ != 0) keepStamp(m);
        }
        return folder == kFailed ? status_ : kGoOn;
      }
      case lharc::cli::MemberStep::Link:
        return link(m, shown.data);
      default:  // MemberStep::Write: the member's plan neither asks nor skips
        return write(m, shown.data);
    }
  }

  int finish() {
    if (const int status = restoreFolders(); status != kGoOn) return status;
    if (reader_.error() != nullptr) return Fatal(reader_);
    char done[96];
    snprintf(done, sizeof done, "%llu %s melted, %llu skipped",
             static_cast<unsigned long long>(melted_), Plural(melted_),
             static_cast<unsigned long long>(skipped_));
    failures_.print(done);
    return status_;
  }

 private:
  static constexpr std::size_t kMaxParts = 256;
  static constexpr int kRefused = -1, kFailed = -2;

  void keepStamp(const Member& m) {
    if (stampCount_ == kMaxStamps || stampUsed_ + m.path.size + 1 > sizeof g_stampPaths) return;
    memcpy(g_stampPaths + stampUsed_, m.path.data, m.path.size + 1);
    g_stamps[stampCount_++] = {stampUsed_, m.path.size, count_, m.hasMode, m.mode, m.modified};
    stampUsed_ += m.path.size + 1;
  }

  // Deepest first, so that setting one does not change the time of the one above.
  int restoreFolders() {
    std::sort(g_stamps, g_stamps + stampCount_,
              [](const Stamp& a, const Stamp& b) { return a.depth > b.depth; });
    const mode_t mask = umask(0);
    umask(mask);
    for (std::size_t i = 0; i < stampCount_; ++i) {
      const Stamp& stamp = g_stamps[i];
      const Text<kPath> shown = Shown(g_stampPaths + stamp.at, stamp.size);
      memcpy(storage_, g_stampPaths + stamp.at, stamp.size + 1);
      lharc::cli::SplitMemberPath(storage_, stamp.size, true, parts_, kMaxParts, count_);
      const int folder = openFolder(count_, shown.data);
      if (folder == kFailed) return status_;
      if (folder < 0) continue;
      const int err =
          lharc::cli::RestoreFolder(folder, stamp.hasMode, stamp.mode, mask, stamp.modified);
      close(folder);
      if (err != 0) Fail(shown.data, lharc::cli::NotExtracted(strerror(err)), failures_, status_);
    }
    return kGoOn;
  }

  // The first `count` parts below the target, made when missing: a descriptor; kRefused once
  // reported; kFailed with the run's status set.
  int openFolder(std::size_t count, const char* shown) {
    const lharc::cli::FolderWalk walk = lharc::cli::WalkBelow(target_, parts_, count);
    if (walk.err != 0) {
      status_ = SystemFailure(walk.err, shown);
      return kFailed;
    }
    if (walk.fd < 0) {
      char why[lharc::cli::kHostNameSize + 32];
      lharc::cli::FormatFolderRefusal(walk, why, sizeof why);
      Fail(shown, lharc::cli::NotExtracted(why), failures_, status_);
      return kRefused;
    }
    return walk.fd;
  }

  // Whether the file may be written where an entry of its name may stand already.
  bool mayWrite(const lharc::cli::HostEntry& existing, const Member& m, const char* shown) {
    using lharc::cli::MemberStep;
    const lharc::cli::MemberPlan plan = lharc::cli::PlanOverwrite(
        existing, m.modified, {switches_.noQuestions, switches_.ignoreAges});
    switch (plan.step) {
      case MemberStep::Write:
        return true;
      case MemberStep::Ask:
        if (question_.ask(shown)) return true;
        break;
      case MemberStep::Skip:
        printf(lharc::cli::kSkippedLine, shown);
        fflush(stdout);
        break;
      default:
        Fail(shown, plan.refusal, failures_, status_);
        return false;
    }
    ++skipped_;
    return false;
  }

  int link(const Member& m, const char* shown) {
    const int folder = openFolder(switches_.keepPaths ? count_ - 1 : 0, shown);
    if (folder < 0) return folder == kFailed ? status_ : kGoOn;
    const int err = lharc::cli::MakeLink(folder, parts_[count_ - 1], m.linkTarget.data,
                                         lzh::NamesTime(m.modified) ? m.modified : 0);
    close(folder);
    if (err == EEXIST) {
      Fail(shown, lharc::cli::kLinkOverEntry, failures_, status_);
      return kGoOn;
    }
    if (err != 0) return SystemFailure(err, shown);
    ProgressLine(stdout, "Melting", shown, 0).finish("Linked");
    ++melted_;
    return kGoOn;
  }

  int write(const Member& m, const char* shown) {
    const int folder = openFolder(switches_.keepPaths ? count_ - 1 : 0, shown);
    if (folder < 0) return folder == kFailed ? status_ : kGoOn;
    const int result = writeInto(folder, m, shown);
    close(folder);
    return result;
  }

  int writeInto(int folder, const Member& m, const char* shown) {
    const char* name = parts_[count_ - 1];
    // A file in another case is another file here: the exact host name is compared.
    if (!mayWrite(lharc::cli::LookUpEntry(folder, name, true), m, shown)) return kGoOn;
    // Space first: the file being replaced keeps its space until the new one is in place.
    if (std::uint64_t free_bytes = 0;
        lharc::cli::FreeBytes(folder, free_bytes) && m.originalSize > free_bytes) {
      return SystemFailure(ENOSPC, shown);
    }
    dosfs::PendingCore pending;
    if (const int err = dosfs::OpenPending(folder, lharc::cli::kTemporaryTag,
                                           lharc::cli::RestoredMode(m.hasMode, m.mode), pending);
        err != 0) {
      return SystemFailure(err == dosfs::kNoFreeName ? EEXIST : err, targetShown_);
    }
    ProgressLine progress(stdout, "Melting", shown, m.originalSize);
    int writeError = 0;
    const bool good = Decoded(reader_, m, pending.fd, progress, shown, writeError);
    if (writeError != 0) {
      progress.finish("failed");
      dosfs::DiscardPending(folder, pending);
      return SystemFailure(writeError, targetShown_);
    }
    if (!good) {
      dosfs::DiscardPending(folder, pending);
      Fail(shown, lharc::cli::kCrcError, failures_, status_);
      return kGoOn;
    }
    if (lzh::NamesTime(m.modified)) {
      const struct timespec times[2] = {{m.modified, 0}, {m.modified, 0}};
      futimens(pending.fd, times);
    }
    if (const dosfs::Placing placing =
            dosfs::PlacePending(folder, pending, name, lharc::cli::kTemporaryTag);
        placing.err != 0) {
      progress.finish("failed");
      Message reason;
      reason.size =
          std::min(sizeof reason.data - 1,
                   static_cast<std::size_t>(dosfs::FormatPlacementFailure(
                       name, targetShown_, placing.err == dosfs::kNoFreeName ? EEXIST : placing.err,
                       reason.data, sizeof reason.data)));
      Fail(shown, lharc::cli::NotPlaced(std::string_view(reason.data, reason.size)), failures_,
           status_);
      return kGoOn;
    }
    progress.finish("Melted");
    ++melted_;
    return kGoOn;
  }

  Reader& reader_;
  int target_;
  const char* targetShown_;
  Switches switches_;
  lharc::cli::OverwriteQuestion question_{stdout, stdin};
  Failures failures_;
  int status_ = kStatusOk;
  std::uint64_t melted_ = 0, skipped_ = 0;
  char storage_[kPath] = {};
  const char* parts_[kMaxParts] = {};
  std::size_t count_ = 0;
  std::size_t stampCount_ = 0;
  std::size_t stampUsed_ = 0;
};

int Extract(Reader& reader, int target, const char* target_shown, const Switches& switches) {
  static Member m;
  Extraction run(reader, target, target_shown, switches);
  while (reader.next(m)) {
    if (const int status = run.extract(m); status != Extraction::kGoOn) return status;
  }
  return run.finish();
}

// Opens (making it and its parents when missing) the folder to extract into.
int OpenTarget(const char* folder) {
  char made[kPath];
  snprintf(made, sizeof made, "%s", folder);
  // Cuts the copy at each '/' in turn and makes that much: "out/a/b" makes "out", "out/a" and
  // "out/a/b". Starting one character in skips the root of an absolute path. The pass without a
  // slash handles the full name and ends the loop.
  for (char* slash = strchr(made + 1, '/');; slash = strchr(slash + 1, '/')) {
    if (slash != nullptr) *slash = '\0';
    // A failure other than EEXIST only stops the making of folders; the open below gives the errno
    // that the caller reports.
    if (made[0] != '\0' && mkdir(made, 0777) != 0 && errno != EEXIST) break;
    if (slash == nullptr) break;
    *slash = '/';
  }
  return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool IsWord(const char* word, char letter) {
  // Accepts "-l", "/l", "-L" and "/L" for 'l'. The tests run left to right and stop at the first
  // mismatch, so a shorter word is never read past its NUL.
  return (word[0] == '-' || word[0] == '/') &&
         (word[1] == letter || word[1] == static_cast<char>(toupper(letter))) && word[2] == '\0';
}

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash == nullptr ? path : slash + 1;
}

}  // namespace

// Nothing here is pure virtual at run time; the C++ run-time library is not linked.
extern "C" void __cxa_pure_virtual() {
  abort();
}

int main(int argc, char** argv) {
  enum class Action { Extract, List, Test } action = Action::Extract;
  Switches switches;
  const char* folder = nullptr;
  const char* program = argc > 0 ? BaseName(argv[0]) : "NAME.EXE";
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0 || strcmp(word, "/?") == 0) {
      printf(lharc::cli::kSelfExtractorUsage, Shown(program).data);
      return kStatusOk;
    }
    if (IsWord(word, 'l')) {
      action = Action::List;
    } else if (IsWord(word, 't')) {
      action = Action::Test;
    } else if (IsWord(word, 'm')) {
      switches.noQuestions = true;
    } else if (IsWord(word, 'c')) {
      switches.ignoreAges = true;
    } else if (IsWord(word, 'x')) {
      switches.keepPaths = true;
    } else if (word[0] == '-' && word[1] != '\0') {
      Message message;
      message.format("Invalid switch : '%s'", Shown(word).data);
      Complain(message.data);
      return kStatusFatal;
    } else if (folder == nullptr && word[0] != '\0') {
      folder = word;
    } else {
      Message message;
      message.format("Unknown word : '%s'", Shown(word).data);
      Complain(message.data);
      return kStatusFatal;
    }
  }
  char self[kPath];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n < 0) return SystemFailure(errno, "/proc/self/exe");
  self[n] = '\0';
  const Text<kPath> selfShown = Shown(self);
  const int file = open(self, O_RDONLY | O_CLOEXEC);
  if (file < 0) return SystemFailure(errno, selfShown.data);
  const auto payload = lharc::cli::FindSfxPayload(file);
  if (!payload) {
    Message message;
    message.format("no archive is attached to %s", selfShown.data);
    Complain(message.data);
    return kStatusFatal;
  }
  if ((payload->flags & lharc::cli::kSfxKeepPaths) != 0) switches.keepPaths = true;
  const Text<kPath> archiveShown = Shown(BaseName(self));
  {
    unsigned char head[lharc::cli::kArchiveStartSize] = {};
    std::size_t got = 0;
    if (!ReadAt(file, head, sizeof head, payload->archiveOffset, &got)) {
      return SystemFailure(errno, archiveShown.data);
    }
    if (!lharc::cli::IsArchiveStart(head, got)) {
      Message message;
      message.format("'%s' : %s", archiveShown.data, lharc::cli::kNotAnArchive);
      Complain(message.data);
      return kStatusFatal;
    }
  }
  Reader reader(file, payload->archiveOffset);
  if (action == Action::List) return List(reader, archiveShown.data);
  if (action == Action::Test) return Test(reader);
  dosfs::InstallPendingCleanup();
  const char* target_name = folder != nullptr ? folder : ".";
  const int target = OpenTarget(target_name);
  if (target < 0) return SystemFailure(errno, Shown(target_name).data);
  return Extract(reader, target, Shown(target_name).data, switches);
}
