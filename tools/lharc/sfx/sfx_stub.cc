// The small self-extracting stub that "LHARC s" puts in front of an archive. It is copied into
// every self-extracting file, so it is built against a small C library, without exceptions,
// iostreams or the C++ library's compiled parts; it shares the header parser
// (lzh/header_core.h), the name decoder (lzh/name_core.h), the decoder (lzh/lh_core.h), the CRC
// and the layout with the archiver, and keeps the rules of "LHARC e": names that would leave
// the target refused, the menu's settings never written, read-only files never replaced, the
// exact host name compared, nameless temporaries, space checked first, a summary line.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "cli/name_rules.h"
#include "cli/sfx_layout.h"
#include "dosfs/cleanup_signals.h"
#include "dosfs/cp437_table.h"
#include "lzh/display_width.h"
#include "lzh/field_readers.h"
#include "lzh/header_core.h"
#include "lzh/lh_core.h"
#include "lzh/name_core.h"

namespace {

constexpr int kStatusOk = 0;
constexpr int kStatusWarning = 1;
constexpr int kStatusFatal = 2;
constexpr std::size_t kPath = 4096;

lzh::lh::Buffers g_buffers;  // static storage: nothing to allocate
std::byte g_header[lzh::hdr::kMaxHeld];

// A bounded string in static or automatic storage; text past the capacity is cut.
template <std::size_t N>
struct Text {
  char data[N] = {};
  std::size_t size = 0;
  void clear() {
    size = 0;
    data[0] = '\0';
  }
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
  if (n > 0) size = std::min(N - 1, size + static_cast<std::size_t>(n));
}

using Message = Text<kPath + 256>;

// Decoded name bytes into a Text, noting whether any did not fit.
template <std::size_t N>
class TextSink final : public lzh::NameSink {
 public:
  explicit TextSink(Text<N>& text) : text_(text) {}
  void add(const char* bytes, std::size_t n) override {
    cut = cut || n > N - 1 - text_.size;
    text_.add(bytes, n);
  }
  bool cut = false;

 private:
  Text<N>& text_;
};

void Complain(const char* message) {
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
  if (cp < 0x80) return true;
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
    std::uint8_t first = 0;
    std::size_t got = 0;
    if (!ReadAt(fd_, &first, 1, position_, &got)) return fail("cannot read the archive");
    if (got == 0 || first == 0) return false;
    if (!parse(m)) return false;
    position_ = m.endOffset;
    if (m.packedSize > 0) {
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
  const bool linkMode = m.hasMode && (m.mode & 0xF000) == 0xA000;
  if (char* bar = static_cast<char*>(memchr(path.data, '|', path.size));
      bar != nullptr && (linkMode || memcmp(m.method, "-lhd-", 5) == 0)) {
    m.isLink = true;
    m.linkTarget.add(bar + 1, path.size - static_cast<std::size_t>(bar + 1 - path.data));
    path.size = static_cast<std::size_t>(bar - path.data);
    *bar = '\0';
  }
  m.isDirectory = memcmp(m.method, "-lhd-", 5) == 0 && !m.isLink;
  while (m.isDirectory && path.size != 0 && path.data[path.size - 1] == '/') {
    path.data[--path.size] = '\0';
  }
  m.path = path;
  return true;
}

// The methods the shared decoder has; -lz4- is stored data like -lh0-.
const char* DecoderMethod(const Member& m) {
  if (memcmp(m.method, "-lz4-", 5) == 0) return "-lh0-";
  return lzh::lh::Handles(std::string_view(m.method, 5)) ? m.method : nullptr;
}

// The dots of a long member, as the archiver prints them.
class Progress {
 public:
  Progress(const char* verb, const char* shown, std::uint64_t total) : total_(total) {
    int head = printf("%s : %s ", verb, shown);
    fflush(stdout);
    constexpr int kLineWidth = 79, kEndingWidth = 14;
    int room = kLineWidth - kEndingWidth - head;
    std::uint64_t wanted = std::min<std::uint64_t>(total / (32 * 1024), 80);
    maxDots_ = std::max(0, std::min(room, static_cast<int>(wanted)));
  }
  void advance(std::uint64_t done) {
    if (maxDots_ == 0 || total_ == 0) return;
    int due =
        static_cast<int>(std::min(done, total_) * static_cast<std::uint64_t>(maxDots_) / total_);
    if (due <= dots_) return;
    for (; dots_ < due; ++dots_) fputc('.', stdout);
    fflush(stdout);
  }
  void finish(const char* ending) {
    if (dots_ > 0) fputc(' ', stdout);
    printf("%s\n", ending);
    fflush(stdout);
  }

 private:
  std::uint64_t total_;
  int maxDots_ = 0;
  int dots_ = 0;
};

// Decodes a member into a descriptor (or nowhere), with the dots; a MacLHA member's MacBinary
// header stripped as the archiver strips it.
class MemberIo final : public lzh::lh::Io, lzh::hdr::ByteOut {
 public:
  MemberIo(int source, int sink, Progress& progress, const Member& m)
      : source_(source), sink_(sink), progress_(progress), strip_(*this, m.osId, m.originalSize) {}
  std::size_t read(std::uint64_t offset, std::uint8_t* to, std::size_t n) override {
    std::size_t got = 0;
    if (!ReadAt(source_, to, n, offset, &got)) return 0;
    return got;
  }
  bool write(const std::uint8_t* bytes, std::size_t n, std::uint64_t done) override {
    if (!strip_.add(reinterpret_cast<const std::byte*>(bytes), n)) return false;
    progress_.advance(done);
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
  Progress& progress_;
  int writeError_ = 0;
  lzh::hdr::MacBinaryStrip strip_;
};

// The closing line of t and e: every member that failed, with why.
class Failures {
 public:
  void add(const char* shown, const char* why) {
    ++count_;
    if (named_ < kNamed) {
      text_.add(named_ == 0 ? ": " : ", ");
      text_.format("%s (%s)", shown, why);
      ++named_;
    }
  }
  void print(const char* done) const {
    printf("%s, %llu failed%s", done, static_cast<unsigned long long>(count_), text_.data);
    if (count_ > named_)
      printf(", and %llu more", static_cast<unsigned long long>(count_ - named_));
    printf("\n");
    fflush(stdout);
  }

 private:
  static constexpr std::uint64_t kNamed = 10;
  Text<12 * kPath> text_;
  std::uint64_t count_ = 0;
  std::uint64_t named_ = 0;
};

const char* Plural(std::uint64_t n) {
  return n == 1 ? "file" : "files";
}

// The decoded member's outcome: a message for a fault, or whether the CRC matched.
bool Decoded(Reader& reader, const Member& m, int sink, Progress& progress, const char* shown,
             int& writeError) {
  MemberIo io(reader.fd(), sink, progress, m);
  const lzh::lh::Member member{std::string_view(DecoderMethod(m), 5), m.dataOffset, m.endOffset,
                               m.packedSize, m.originalSize};
  lzh::lh::Result result;
  lzh::lh::Fault fault = lzh::lh::Decode(g_buffers, member, io, result);
  if (fault == lzh::lh::Fault::None && !io.finish()) fault = lzh::lh::Fault::Stopped;
  writeError = io.writeError();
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
  const bool good = result.length == m.originalSize && result.crc == m.crc;
  if (!good) progress.finish("CRC err");
  return good;
}

bool Unsupported(const Member& m, const char* shown, Failures& failures, int& status) {
  if (DecoderMethod(m) != nullptr) return false;
  Message message;
  message.format("'%s' : unsupported method %s; skipped", shown, Shown(m.method, 5).data);
  Complain(message.data);
  failures.add(shown, "unsupported method");
  status = std::max(status, kStatusWarning);
  return true;
}

int Fatal(const Reader& reader) {
  Message message;
  message.format("damaged or not an LZH archive : %s", Shown(reader.error()).data);
  Complain(message.data);
  return kStatusFatal;
}

const char* TimeText(time_t when, const char* format, char* text, std::size_t size) {
  struct tm parts {};
  if (localtime_r(&when, &parts) == nullptr) return "--";
  strftime(text, size, format, &parts);
  return text;
}

int List(Reader& reader, const char* archive_shown) {
  printf("Listing of archive : '%s'\n", archive_shown);
  printf("Name                  Original    Packed  Ratio   Date    Time  Method CRC\n");
  const char* rule = "-------------------- --------- --------- ------ -------- ----- ----- ----\n";
  fputs(rule, stdout);
  std::uint64_t files = 0, original = 0, packed = 0;
  Member m;
  while (reader.next(m)) {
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
           TimeText(m.modified, "%y-%m-%d", day, sizeof day),
           TimeText(m.modified, "%H:%M", minute, sizeof minute), Shown(m.method, 5).data,
           static_cast<unsigned>(m.crc));
    ++files;
    original += m.originalSize;
    packed += m.packedSize;
  }
  if (reader.error() != nullptr) return Fatal(reader);
  fputs(rule, stdout);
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
    Progress progress("Testing", shown.data, m.originalSize);
    int writeError = 0;
    if (Decoded(reader, m, -1, progress, shown.data, writeError)) {
      progress.finish("Tested");
    } else {
      failures.add(shown.data, "CRC err");
      status = std::max(status, kStatusWarning);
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

// A member's name split into folders and a last part, or the reason it is refused.
struct MemberPath {
  static constexpr std::size_t kMaxParts = 256;
  const char* parts[kMaxParts] = {};
  std::size_t count = 0;  // folders, then the name unless a folder member
  char storage[kPath] = {};
  const char* why = nullptr;
};

bool IsDriveLetter(const char* part) {
  return ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')) &&
         part[1] == ':';
}

void CheckPath(const Text<kPath>& stored, bool is_folder, MemberPath& out) {
  memcpy(out.storage, stored.data, stored.size + 1);
  for (std::size_t i = 0; i < stored.size; ++i) {
    // A UTF-16 name may still hold '\\': a separator, as for the archiver.
    if (out.storage[i] == '\\') out.storage[i] = '/';
  }
  for (std::size_t pos = 0; pos < stored.size;) {
    const long cp = DecodeUtf8(out.storage, stored.size, pos);
    if (cp < 0) {
      ++pos;
    } else if (lharc::cli::IsControlCharacter(static_cast<char32_t>(cp))) {
      out.why = "control character in name";
      return;
    }
  }
  if (out.storage[0] == '/') {
    out.why = "absolute name";
    return;
  }
  char* part = out.storage;
  for (;;) {
    char* slash = strchr(part, '/');
    if (slash != nullptr) *slash = '\0';
    if (out.count == 0 && IsDriveLetter(part)) {
      out.why = "drive letter in name";
      return;
    }
    if (strcmp(part, "..") == 0) {
      out.why = "\"..\" in name";
      return;
    }
    if (part[0] != '\0' && strcmp(part, ".") != 0) {
      if (out.count == MemberPath::kMaxParts) {
        out.why = "too many folders in name";
        return;
      }
      out.parts[out.count++] = part;
    }
    if (slash == nullptr) break;
    part = slash + 1;
  }
  const std::size_t folders = is_folder || out.count == 0 ? out.count : out.count - 1;
  for (std::size_t i = 0; i < folders; ++i) {
    if (lharc::cli::IsMenuSettingsName(out.parts[i])) {
      out.why = lharc::cli::kSettingsFolderRefused;
      return;
    }
  }
}

enum class Kind { None, File, Folder, Link, Other };

struct Entry {
  Kind kind = Kind::None;
  char hostName[kPath] = {};
  time_t modified = 0;
  bool readOnly = false;
};

// The entry of `name` in the folder: exactly, or (for folders) in upper or lower case too.
Entry LookUp(int folder, const char* name, bool exact_case) {
  Entry entry;
  for (int attempt = 0; attempt < (exact_case ? 1 : 3); ++attempt) {
    snprintf(entry.hostName, sizeof entry.hostName, "%s", name);
    for (char* c = entry.hostName; attempt > 0 && *c != '\0'; ++c) {
      if (static_cast<unsigned char>(*c) < 0x80) {
        *c = static_cast<char>(attempt == 1 ? toupper(*c) : tolower(*c));
      }
    }
    struct stat info {};
    if (fstatat(folder, entry.hostName, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.modified = info.st_mtim.tv_sec;
    entry.readOnly = (info.st_mode & S_IWUSR) == 0;
    entry.kind = S_ISREG(info.st_mode)   ? Kind::File
                 : S_ISDIR(info.st_mode) ? Kind::Folder
                 : S_ISLNK(info.st_mode) ? Kind::Link
                                         : Kind::Other;
    return entry;
  }
  snprintf(entry.hostName, sizeof entry.hostName, "%s", name);
  entry.kind = Kind::None;
  return entry;
}

// Opens parts[0, count) below root, making missing folders, never through a link; -1 with
// why set when a part is refused, -2 with errno set when a call fails.
int OpenBelow(int root, const MemberPath& path, std::size_t count, Message& why) {
  int current = fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (current < 0) return -2;
  for (std::size_t i = 0; i < count; ++i) {
    Entry entry = LookUp(current, path.parts[i], false);
    if (entry.kind == Kind::None) {
      if (mkdirat(current, path.parts[i], 0777) != 0 && errno != EEXIST) {
        int err = errno;
        close(current);
        errno = err;
        return -2;
      }
    } else if (entry.kind == Kind::Link) {
      why.format("'%s' is a symbolic link", entry.hostName);
      close(current);
      return -1;
    } else if (entry.kind != Kind::Folder) {
      why.format("'%s' is not a folder", entry.hostName);
      close(current);
      return -1;
    }
    int fd = openat(current, entry.hostName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(current);
    if (fd < 0) {
      if (err == ELOOP || err == ENOTDIR) {
        why.format("'%s' is not a plain folder", entry.hostName);
        return -1;
      }
      errno = err;
      return -2;
    }
    current = fd;
  }
  return current;
}

// The one named temporary file of a file system without nameless files, removed by the
// signals that end a run.
int g_namedFolder = -1;
char g_namedFile[64];
volatile sig_atomic_t g_namedUsed = 0;

extern "C" void RemoveTemporaryAndDie(int signal_number) {
  if (g_namedUsed) unlinkat(g_namedFolder, g_namedFile, 0);
  raise(signal_number);
}

// The archiver's list (cleanup_signals.h); SIGXFSZ ignored, so a write past the file size
// limit fails and the temporary is discarded with a message.
void InstallCleanup() {
  dosfs::ForEachCleanupSignal([](int signal_number) {
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(signal_number, &action, nullptr);
  });
  dosfs::IgnoreFileSizeSignal();
}

void FreshName(char* name, std::size_t size) {
  static unsigned counter = 0;
  unsigned char bytes[8] = {};
  if (getentropy(bytes, sizeof bytes) != 0) {
    unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
    for (auto& b : bytes) b = static_cast<unsigned char>(seed >>= 3);
  }
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char suffix[9] = {};
  for (int i = 0; i < 8; ++i) suffix[i] = kDigits[bytes[i] % 36];
  snprintf(name, size, ".lharc-%s.tmp", suffix);
}

// The file being written: nameless when the file system allows, else a hidden name.
struct Pending {
  int fd = -1;
  bool named = false;
};

bool OpenPending(int folder, Pending& p) {
  p.fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (p.fd >= 0) return true;
  for (int attempt = 0; attempt < 100; ++attempt) {
    FreshName(g_namedFile, sizeof g_namedFile);
    g_namedFolder = folder;
    g_namedUsed = 1;
    p.fd = openat(folder, g_namedFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (p.fd >= 0) {
      p.named = true;
      return true;
    }
    int err = errno;
    g_namedUsed = 0;
    if (err != EEXIST) {
      errno = err;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

void DiscardPending(int folder, Pending& p) {
  if (p.fd >= 0) close(p.fd);
  p.fd = -1;
  if (p.named) unlinkat(folder, g_namedFile, 0);
  p.named = false;
  g_namedUsed = 0;
}

bool LinkNameless(int fd, int folder, const char* name) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0;
}

// Puts the complete file in place under name; false with errno set (the file is discarded).
bool CommitPending(int folder, Pending& p, const char* name) {
  if (!p.named) {
    bool placed = LinkNameless(p.fd, folder, name);
    if (!placed && errno == EEXIST) {
      // Replaced whole: linked to a fresh name, renamed over the old file.
      FreshName(g_namedFile, sizeof g_namedFile);
      g_namedFolder = folder;
      g_namedUsed = 1;
      placed = LinkNameless(p.fd, folder, g_namedFile) &&
               renameat(folder, g_namedFile, folder, name) == 0;
      int err = errno;
      if (!placed) unlinkat(folder, g_namedFile, 0);
      g_namedUsed = 0;
      errno = err;
    }
    int err = errno;
    close(p.fd);
    p.fd = -1;
    errno = err;
    return placed;
  }
  close(p.fd);
  p.fd = -1;
  bool placed = renameat(folder, g_namedFile, folder, name) == 0;
  int err = errno;
  if (!placed) unlinkat(folder, g_namedFile, 0);
  p.named = false;
  g_namedUsed = 0;
  errno = err;
  return placed;
}

struct Switches {
  bool keepPaths = false;
  bool noQuestions = false;
  bool ignoreAges = false;
};

bool AskOverwrite(const char* shown) {
  printf("'%s' : Already exist. Overwrite? [Y/N] ", shown);
  fflush(stdout);
  int first = EOF;
  bool at_line_start = true;
  for (int c = fgetc(stdin); c != EOF; c = fgetc(stdin)) {
    if (c == '\n') break;
    if (at_line_start && c != ' ' && c != '\t') {
      first = c;
      at_line_start = false;
    }
  }
  const bool yes = first == 'Y' || first == 'y';
  if (!isatty(fileno(stdin))) {
    fputs(yes ? "Y\n" : "N\n", stdout);
    fflush(stdout);
  }
  return yes;
}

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

int Extract(Reader& reader, int target, const char* target_shown, const Switches& switches) {
  const mode_t mask = umask(022);
  umask(mask);
  int status = kStatusOk;
  Failures failures;
  std::uint64_t melted = 0, skipped = 0;
  static Member m;
  static MemberPath path;
  while (reader.next(m)) {
    const Text<kPath> shown = Shown(m.path.data, m.path.size);
    auto refuse = [&](const char* why) {
      Message message;
      message.format("'%s' : not extracted : %s", shown.data, Shown(why).data);
      Complain(message.data);
      failures.add(shown.data, "not extracted");
      status = std::max(status, kStatusWarning);
    };
    path = MemberPath{};
    CheckPath(m.path, m.isDirectory, path);
    // A cut name would be another file's.
    if (m.pathCut) path.why = "name too long";
    if (path.why == nullptr && path.count == 0 && !m.isDirectory) path.why = "empty name";
    if (path.why != nullptr) {
      refuse(path.why);
      continue;
    }
    if (m.isLink) {
      refuse("symbolic links are not created");
      continue;
    }
    Message why;
    if (m.isDirectory) {
      if (!switches.keepPaths) continue;
      int fd = OpenBelow(target, path, path.count, why);
      if (fd == -2) return SystemFailure(errno, shown.data);
      if (fd < 0) refuse(why.data);
      if (fd >= 0) close(fd);
      continue;
    }
    if (Unsupported(m, shown.data, failures, status)) continue;
    const char* name = path.parts[path.count - 1];
    if (lharc::cli::IsMenuSettingsName(name)) {
      Message message;
      message.format("'%s' : not extracted: it is the menu's settings file", shown.data);
      Complain(message.data);
      failures.add(shown.data, "not extracted");
      status = std::max(status, kStatusWarning);
      continue;
    }
    const int folder = OpenBelow(target, path, switches.keepPaths ? path.count - 1 : 0, why);
    if (folder == -2) return SystemFailure(errno, shown.data);
    if (folder < 0) {
      refuse(why.data);
      continue;
    }
    // A file in another case is another file here: the exact host name is compared.
    const Entry entry = LookUp(folder, name, true);
    enum class Decision { Create, Replace, Ask, Skip, Refuse } decision = Decision::Create;
    if (entry.kind == Kind::File) {
      decision = !switches.ignoreAges && entry.modified >= m.modified ? Decision::Skip
                 : switches.noQuestions                               ? Decision::Replace
                                                                      : Decision::Ask;
    } else if (entry.kind != Kind::None) {
      decision = Decision::Refuse;
    }
    bool proceed = true;
    if ((decision == Decision::Ask || decision == Decision::Replace) && entry.readOnly) {
      Message message;
      message.format("'%s' : not extracted : the existing file is read-only", shown.data);
      Complain(message.data);
      failures.add(shown.data, "read-only");
      status = std::max(status, kStatusWarning);
      proceed = false;
    } else if (decision == Decision::Skip) {
      printf("Skipped : '%s' : New or same file exists.\n", shown.data);
      fflush(stdout);
      ++skipped;
      proceed = false;
    } else if (decision == Decision::Refuse) {
      Message text;
      text.format("'%s' exists and is not a plain file", entry.hostName);
      refuse(text.data);
      proceed = false;
    } else if (decision == Decision::Ask && !AskOverwrite(shown.data)) {
      ++skipped;
      proceed = false;
    }
    if (!proceed) {
      close(folder);
      continue;
    }
    // Space first: the file being replaced keeps its space until the new one is in place.
    struct statvfs space {};
    if (fstatvfs(folder, &space) == 0 &&
        m.originalSize > static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize) {
      close(folder);
      return SystemFailure(ENOSPC, shown.data);
    }
    Pending pending;
    if (!OpenPending(folder, pending)) {
      int err = errno;
      close(folder);
      return SystemFailure(err, target_shown);
    }
    Progress progress("Melting", shown.data, m.originalSize);
    int writeError = 0;
    const bool good = Decoded(reader, m, pending.fd, progress, shown.data, writeError);
    if (writeError != 0) {
      progress.finish("failed");
      DiscardPending(folder, pending);
      close(folder);
      return SystemFailure(writeError, target_shown);
    }
    if (!good) {
      DiscardPending(folder, pending);
      close(folder);
      failures.add(shown.data, "CRC err");
      status = std::max(status, kStatusWarning);
      continue;
    }
    const mode_t bits = m.hasMode ? static_cast<mode_t>(m.mode & 0777) : 0666;
    fchmod(pending.fd, bits & ~mask & 0777);
    const struct timespec times[2] = {{m.modified, 0}, {m.modified, 0}};
    futimens(pending.fd, times);
    if (!CommitPending(folder, pending, name)) {
      int err = errno;
      progress.finish("failed");
      Message message;
      message.format("cannot put '%s' in place in %s: %s", Shown(name).data, target_shown,
                     strerror(err));
      Complain(message.data);
      failures.add(shown.data, "not placed");
      status = std::max(status, kStatusWarning);
      close(folder);
      continue;
    }
    close(folder);
    progress.finish("Melted");
    ++melted;
  }
  if (reader.error() != nullptr) return Fatal(reader);
  char done[96];
  snprintf(done, sizeof done, "%llu %s melted, %llu skipped",
           static_cast<unsigned long long>(melted), Plural(melted),
           static_cast<unsigned long long>(skipped));
  failures.print(done);
  return status;
}

// Opens (making it and its parents when missing) the folder to extract into.
int OpenTarget(const char* folder) {
  char made[kPath];
  snprintf(made, sizeof made, "%s", folder);
  for (char* slash = strchr(made + 1, '/');; slash = strchr(slash + 1, '/')) {
    if (slash != nullptr) *slash = '\0';
    if (made[0] != '\0' && mkdir(made, 0777) != 0 && errno != EEXIST) break;
    if (slash == nullptr) break;
    *slash = '/';
  }
  return open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool IsWord(const char* word, char letter) {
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
      printf(
          "Usage: %s [-l | -t] [/m] [/c] [folder]\n"
          "Without -l or -t the files are extracted into the folder given (made when\n"
          "missing), else into the current folder.\n"
          "  -l  list   -t  test   /m  no questions   /c  do not compare ages\n",
          Shown(program).data);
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
    unsigned char head[7] = {};
    std::size_t got = 0;
    if (!ReadAt(file, head, sizeof head, payload->archiveOffset, &got)) {
      return SystemFailure(errno, archiveShown.data);
    }
    const bool empty = got == 1 && head[0] == 0;
    const bool lz = head[3] == 'l' && (head[4] == 'h' || head[4] == 'z');
    const bool pm = head[3] == 'p' && head[4] == 'm';
    if (!empty &&
        !(got == sizeof head && head[0] != 0 && head[2] == '-' && (lz || pm) && head[6] == '-')) {
      Message message;
      message.format("'%s' : not an LZH archive", archiveShown.data);
      Complain(message.data);
      return kStatusFatal;
    }
  }
  Reader reader(file, payload->archiveOffset);
  if (action == Action::List) return List(reader, archiveShown.data);
  if (action == Action::Test) return Test(reader);
  InstallCleanup();
  const char* target_name = folder != nullptr ? folder : ".";
  const int target = OpenTarget(target_name);
  if (target < 0) return SystemFailure(errno, Shown(target_name).data);
  return Extract(reader, target, Shown(target_name).data, switches);
}
