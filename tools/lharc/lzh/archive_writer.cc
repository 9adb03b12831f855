// Writing headers of levels 0, 1 and 2, packing members with -lh5-, -lh6- or -lh7- (or storing
// them), to a file or in one pass to a pipe; copying members.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "lzh/archive.h"
#include "lzh/byte_order.h"
#include "lzh/crc16.h"
#include "lzh/dos_time.h"
#include "lzh/lh5_encoder.h"
#include "lzh/member_names.h"

namespace lzh {
namespace {

// The headers' OS: Unix, or MS-DOS for names in code page 437 (so that a reader guessing a
// name's encoding from the OS, ours among them, reads them as code page 437).
std::uint8_t OsIdOf(const WriteForm& form) {
  return form.names == NameEncoding::Cp437 ? 'M' : 'U';
}

bool KeepsHostBytes(NameEncoding names) {
  return names == NameEncoding::Auto || names == NameEncoding::Utf8;
}

[[noreturn]] void ThrowErrno(const char* what) {
  // Taken first, because building the message may allocate and change errno.
  int e = errno;
  throw Error(std::string(what) + ": " + std::strerror(e), e);
}

// Loops because pwrite may take fewer bytes than it is given. It leaves the descriptor's own
// offset alone, so the writer's place in the archive is position_.
void WriteAt(int fd, std::uint64_t offset, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) ThrowErrno("cannot write the archive");
    done += static_cast<std::size_t>(put);
  }
}

// All of `bytes` to a descriptor that may not seek (a pipe).
void WriteInOrder(int fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) ThrowErrno("cannot write the archive");
    done += static_cast<std::size_t>(put);
  }
}

// One folder or name of a member's path as the form stores it; raises Error with the phrase of
// why it cannot be. Names kept as the host has them stay byte for byte, except a part that
// holds 0xFF where 0xFF would read as a separator (`ff_separates`): that part (then not UTF-8)
// is stored as the ISO-8859-1 it is read as, in UTF-8. A name in another encoding is stored in
// it or not at all, never as something else.
std::string StoredPart(std::string_view part, const WriteForm& form, bool ff_separates) {
  if (KeepsHostBytes(form.names)) {
    if (ff_separates && part.find('\xFF') != std::string_view::npos) return Latin1ToUtf8(part);
    return std::string(part);
  }
  const std::string encoding = EncodingName(form.names);
  if (!IsValidUtf8(part))
    throw Error("is named in bytes that are not UTF-8, so it cannot be named in " + encoding);
  auto encoded = EncodeName(part, form.names);
  if (!encoded) throw Error("cannot be named in " + encoding);
  if (ff_separates && encoded->find('\xFF') != std::string::npos) {
    throw Error("cannot be named in " + encoding +
                ": it has a character stored as the byte 0xFF, which separates folders");
  }
  return *encoded;
}

// Each part of `path` ('/' between them) as StoredPart stores it, `separator` after each but the
// last.
std::string StoredParts(std::string_view path, const WriteForm& form, bool ff_separates,
                        char separator) {
  std::string stored;
  for (;;) {
    const std::size_t slash = path.find('/');
    stored += StoredPart(path.substr(0, slash), form, ff_separates);
    if (slash == std::string_view::npos) return stored;
    stored.push_back(separator);
    path.remove_prefix(slash + 1);
  }
}

// The folder (0xFF after each part) and the name a member's path is stored as in the extended
// headers of levels 1 and 2; a link's path is "name|target", the target's '/' stored as
// separators too, as Unix LZH tools store it.
struct StoredPath {
  std::string folder;
  std::string name;
};
StoredPath StoredNames(std::string path, bool directory, const WriteForm& form) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  StoredPath stored;
  std::string_view folder;
  if (directory) {
    folder = path;
  } else if (auto slash = path.rfind('/'); slash != std::string::npos) {
    folder = std::string_view(path).substr(0, slash);
    stored.name = StoredPart(std::string_view(path).substr(slash + 1), form, form.level < 2);
  } else {
    stored.name = StoredPart(path, form, form.level < 2);
  }
  if (!folder.empty()) stored.folder = StoredParts(folder, form, true, '\xFF') + '\xFF';
  return stored;
}

// The path of a member as the one name field of level 0 holds it, with '\\' between folders
// as MS-DOS names have them (every reader takes it) and after a folder's name; a link as
// "name|target", the target as the link holds it.
std::string Level0Path(const NewMember& m, bool directory, const WriteForm& form) {
  std::string path = m.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string stored = StoredParts(path, form, true, '\\');
  if (directory) stored.push_back('\\');
  if (!m.linkTarget.empty()) stored += "|" + StoredParts(m.linkTarget, form, true, '/');
  return stored;
}

struct HeaderFields {
  std::string method;
  std::uint64_t packed = 0;
  std::uint64_t original = 0;
  std::uint16_t crc = 0;
  // The sizes in the 64-bit extended header too: decided before a streamed member's data, as
  // its header is written first at the size it keeps.
  bool wide = false;
};

// Whether a member of this size needs the 64-bit sizes of extended header 0x42.
bool NeedsWideSizes(std::uint64_t size) {
  return size > 0xFFFFFFFFu;
}

std::uint16_t ModeOf(const NewMember& m, bool directory) {
  const std::uint16_t type = !m.linkTarget.empty() ? 0xA000 : directory ? 0x4000 : 0x8000;
  return static_cast<std::uint16_t>(type | (m.unixMode & 07777));
}

std::uint32_t UnixTime(const NewMember& m) {
  return static_cast<std::uint32_t>(std::clamp<std::time_t>(m.modified, 0, 0xFFFFFFFF));
}

// A level 2 header: 24 bytes of fixed fields, then extended headers each ending in the size
// of the next: 0x00 header CRC, 0x01 name, 0x02 folder (0xFF after each part), 0x50 mode,
// 0x54 time, 0x42 the 64-bit sizes of a member over 4 GiB (the base fields then hold their
// low 32 bits), and 0x51 (group and user) only when without it the total size would be a
// multiple of 256. Such a size has a 0 low byte, which readers take for the end of the
// archive; padding the header instead is what some readers reject.
std::basic_string<std::byte> Level2Header(const NewMember& m, bool directory, const HeaderFields& f,
                                          const WriteForm& form) {
  const bool link = !m.linkTarget.empty();
  const auto [folder, name] =
      StoredNames(link ? m.path + "|" + m.linkTarget : m.path, directory, form);

  std::size_t fixed = 26 + 5 + (3 + name.size()) + (folder.empty() ? 0 : 3 + folder.size()) + 5 +
                      7 + (f.wide ? 19 : 0);
  bool owners = fixed % 256 == 0;
  std::size_t total = fixed + (owners ? 7 : 0);
  if (total > 0xFFFF) throw Error("its path is too long for an archive header");

  const std::uint32_t t = UnixTime(m);
  FieldWriter w;
  w.u16(static_cast<unsigned>(total));
  w.text(f.method);
  w.u32(static_cast<std::uint32_t>(f.packed));
  w.u32(static_cast<std::uint32_t>(f.original));
  w.u32(t);
  w.u8(0x20);
  w.u8(2);
  w.u16(f.crc);
  w.u8(OsIdOf(form));
  w.u16(5);
  w.u8(0x00);
  std::size_t crcAt = w.bytes().size();
  w.u16(0);
  w.u16(static_cast<unsigned>(3 + name.size()));
  w.u8(0x01);
  w.text(name);
  if (!folder.empty()) {
    w.u16(static_cast<unsigned>(3 + folder.size()));
    w.u8(0x02);
    w.text(folder);
  }
  w.u16(5);
  w.u8(0x50);
  w.u16(ModeOf(m, directory));
  w.u16(7);
  w.u8(0x54);
  w.u32(t);
  if (f.wide) {
    w.u16(19);
    w.u8(0x42);
    w.u64(f.packed);
    w.u64(f.original);
  }
  if (owners) {
    w.u16(7);
    w.u8(0x51);
    w.u16(m.gid);
    w.u16(m.uid);
  }
  w.u16(0);
  auto& bytes = w.bytes();
  std::uint16_t crc = Crc16(0, bytes);
  bytes[crcAt] = static_cast<std::byte>(crc & 0xFF);
  bytes[crcAt + 1] = static_cast<std::byte>(crc >> 8);
  return bytes;
}

// Levels 0 and 1 count their base header in one byte, so it holds at most 257 bytes (the
// count and the checksum beside it uncounted).
constexpr std::size_t kMostBaseHeader = 257;

// The fields levels 0 and 1 share: the base header up to the data's CRC, `name` in its one
// name field, the sizes 32 bits wide. `packed` is what follows the base header: a level 1
// header's extended headers count in it.
FieldWriter BaseFields(int level, const HeaderFields& f, std::uint64_t packed, const NewMember& m,
                       const std::string& name) {
  if (NeedsWideSizes(packed) || NeedsWideSizes(f.original) || f.wide)
    throw Error("is over 4 GiB, which only a level 2 header holds (a2)");
  FieldWriter w;
  w.u16(0);  // the count and the checksum, once the header is whole
  w.text(f.method);
  w.u32(static_cast<std::uint32_t>(packed));
  w.u32(static_cast<std::uint32_t>(f.original));
  w.u32(ToDosTime(m.modified));
  w.u8(0x20);
  w.u8(static_cast<unsigned>(level));
  w.u8(static_cast<unsigned>(name.size() & 0xFF));
  w.text(name);
  w.u16(f.crc);
  return w;
}

// The base header's count and checksum (of every byte after them), or Error when its name makes
// it longer than the count holds.
void CountAndSum(std::basic_string<std::byte>& bytes, std::size_t base, std::size_t room,
                 int level) {
  if (base > kMostBaseHeader) {
    throw Error("its path is too long for a level " + std::to_string(level) + " header (" +
                std::to_string(room) + " bytes at most; a2 takes longer ones)");
  }
  unsigned sum = 0;
  for (std::size_t i = 2; i < base; ++i) sum += std::to_integer<unsigned>(bytes[i]);
  bytes[0] = static_cast<std::byte>(base - 2);
  bytes[1] = static_cast<std::byte>(sum & 0xFF);
}

// A level 0 header: the base fields with the whole path as the name (Level0Path), then, from a
// Unix system, the extension Unix LZH tools add: 'U', version 0, Unix time, mode, user and
// group. Names in code page 437 take the plain MS-DOS header without it, which can mark no link.
std::basic_string<std::byte> Level0Header(const NewMember& m, bool directory, const HeaderFields& f,
                                          const WriteForm& form) {
  const bool unix_fields = OsIdOf(form) == 'U';
  // Without a link mode, lhasa and bsdtar make folders of "name|target".
  if (!unix_fields && !m.linkTarget.empty()) {
    throw Error(
        "is a symbolic link, which the MS-DOS level 0 header of code page 437 names cannot mark "
        "(a1 or a2 can; /L packs what it points at)");
  }
  FieldWriter w = BaseFields(0, f, f.packed, m, Level0Path(m, directory, form));
  if (unix_fields) {
    w.u8('U');
    w.u8(0);
    w.u32(UnixTime(m));
    w.u16(ModeOf(m, directory));
    w.u16(m.uid);
    w.u16(m.gid);
  }
  auto& bytes = w.bytes();
  CountAndSum(bytes, bytes.size(), kMostBaseHeader - 24 - (unix_fields ? 12 : 0), 0);
  return bytes;
}

// A level 1 header: the base fields with the file's name, the OS id and the size of the first
// extended header; then, counted in the packed size, the extended headers: 0x02 folder (0xFF
// after each part), 0x50 mode, 0x54 Unix time. A link keeps its whole "path|target" in the
// name field with '/' between folders: lhasa drops a level 1 link whose folder is apart.
std::basic_string<std::byte> Level1Header(const NewMember& m, bool directory, const HeaderFields& f,
                                          const WriteForm& form) {
  StoredPath stored;
  if (!m.linkTarget.empty()) {
    stored.name = StoredParts(m.path + "|" + m.linkTarget, form, true, '/');
  } else {
    stored = StoredNames(m.path, directory, form);
  }
  FieldWriter extensions;
  const auto extension = [&](unsigned type, const std::string& data, std::size_t next) {
    extensions.u8(type);
    extensions.text(data);
    extensions.u16(static_cast<unsigned>(next));
  };
  std::string mode, time;
  {
    FieldWriter fields;
    fields.u16(ModeOf(m, directory));
    mode = Text(fields.bytes(), 0, 2);
    fields.u32(UnixTime(m));
    time = Text(fields.bytes(), 2, 4);
  }
  if (stored.folder.size() > 0xFFFF - 3) throw Error("its path is too long for an archive header");
  if (!stored.folder.empty()) extension(0x02, stored.folder, 3 + mode.size());
  extension(0x50, mode, 3 + time.size());
  extension(0x54, time, 0);
  const std::size_t first = stored.folder.empty() ? 3 + mode.size() : 3 + stored.folder.size();

  FieldWriter w = BaseFields(1, f, f.packed + extensions.bytes().size(), m, stored.name);
  w.u8(OsIdOf(form));
  w.u16(static_cast<unsigned>(first));
  auto& bytes = w.bytes();
  const std::size_t base = bytes.size();
  CountAndSum(bytes, base, kMostBaseHeader - 27, 1);
  bytes += extensions.bytes();
  return bytes;
}

// The header of a member in the writer's form: its whole bytes (a level 1 header's extended
// headers too).
std::basic_string<std::byte> HeaderBytes(const NewMember& m, bool directory, const HeaderFields& f,
                                         const WriteForm& form) {
  if (form.level == 0) return Level0Header(m, directory, f, form);
  if (form.level == 1) return Level1Header(m, directory, f, form);
  return Level2Header(m, directory, f, form);
}

MemberHeader Describe(const NewMember& m, bool directory, const HeaderFields& f,
                      const WriteForm& form, std::uint64_t headerOffset, std::uint64_t headerSize) {
  MemberHeader h;
  h.path = m.path;
  while (!h.path.empty() && h.path.back() == '/') h.path.pop_back();
  h.rawPath = h.path;
  h.method = f.method;
  h.originalSize = f.original;
  h.packedSize = f.packed;
  h.crc = f.crc;
  h.modified = m.modified;
  const bool link = !m.linkTarget.empty();
  if (link) h.symlinkTarget = m.linkTarget;
  h.unixMode = ModeOf(m, directory);
  h.osId = OsIdOf(form);
  h.level = form.level;
  h.isDirectory = directory;
  h.headerOffset = headerOffset;
  h.dataOffset = headerOffset + headerSize;
  h.endOffset = h.dataOffset + f.packed;
  return h;
}

}  // namespace

std::string NameAsRead(const std::string& path, NameEncoding encoding) {
  WriteForm form;
  form.names = encoding;
  StoredPath stored;
  try {
    stored = StoredNames(path, false, form);
  } catch (const Error&) {
    // Not written in that encoding, so matching no member written by it: read as stored.
    form.names = NameEncoding::Auto;
    stored = StoredNames(path, false, form);
  }
  return DecodeMemberPath({stored.folder + stored.name, OsIdOf(form), {}, {}, stored.folder.size()},
                          encoding);
}

std::string MethodName(PackMethod method) {
  switch (method) {
    case PackMethod::Lh6:
      return "-lh6-";
    case PackMethod::Lh7:
      return "-lh7-";
    case PackMethod::Lh5:
      break;
  }
  return "-lh5-";
}

ArchiveWriter::ArchiveWriter(int fd, PackMethod method) : fd_(fd), method_(method) {
  // Fails for a pipe or socket. After this the descriptor's offset is not consulted again.
  off_t here = lseek(fd, 0, SEEK_CUR);
  if (here < 0) ThrowErrno("the archive must be a seekable file");
  position_ = static_cast<std::uint64_t>(here);
}

ArchiveWriter::ArchiveWriter(int fd, PackMethod method, std::uint64_t end_mark)
    : fd_(fd), method_(method), position_(end_mark), holdAt_(end_mark) {}

ArchiveWriter::ArchiveWriter(int fd, PackMethod method, Streamed streamed)
    : fd_(fd), method_(method), streamed_(streamed), position_(0) {}

std::optional<std::string> ArchiveWriter::whyNotWritable(const NewMember& member,
                                                         bool directory) const {
  HeaderFields f{"-lh0-"};
  f.packed = f.original = member.size;
  f.wide = form_.level == 2 && NeedsWideSizes(member.size);
  try {
    HeaderBytes(member, directory, f, form_);
  } catch (const Error& error) {
    return error.what();
  }
  return std::nullopt;
}

void ArchiveWriter::put(std::uint64_t offset, std::span<const std::byte> bytes) {
  if (spoolingFrom_) {
    WriteAt(streamed_->spoolFd, offset - *spoolingFrom_, bytes);
    return;
  }
  if (streamed_) {
    if (offset != position_) throw Error("an archive written to a pipe is written in order");
    WriteInOrder(fd_, bytes);
    return;
  }
  if (holdAt_ && *holdAt_ >= offset && *holdAt_ - offset < bytes.size()) {
    const std::size_t at = static_cast<std::size_t>(*holdAt_ - offset);
    held_ = bytes[at];
    WriteAt(fd_, offset, bytes.first(at));
    WriteAt(fd_, offset + at + 1, bytes.subspan(at + 1));
    return;
  }
  WriteAt(fd_, offset, bytes);
}

ArchiveWriter::~ArchiveWriter() = default;
ArchiveWriter::ArchiveWriter(ArchiveWriter&&) noexcept = default;

// Members given to pack() must be written or settled before the number changes, since their tasks
// use the encoders and the pool dropped here.
void ArchiveWriter::setThreads(unsigned threads) {
  if (threads == threads_) return;
  threads_ = threads;
  // Made again for the next member, with its threads.
  threadEncoders_.clear();
  // Must go before the pool, which it may have been built on.
  encoder_.reset();
  pool_.reset();
}

WorkPool* ArchiveWriter::pool() {
  if (threads_ <= 1) return nullptr;
  if (!pool_) {
    pool_ = std::make_unique<WorkPool>(threads_);
    // Sized before any task runs, so that encoderFor() does not resize the vector while several
    // threads use it. An encoder already made for slot 0 is kept.
    threadEncoders_.resize(std::max(threadEncoders_.size(), pool_->threads()));
  }
  return pool_.get();
}

// The encoders of the members packed in memory (the writer's own streams the larger ones).
Lh5Encoder& ArchiveWriter::encoderFor(std::size_t thread) {
  if (threadEncoders_.size() <= thread) threadEncoders_.resize(thread + 1);
  auto& encoder = threadEncoders_[thread];
  // Made with an empty sink, so packNow() has to reset it with a real one before writing to it.
  if (!encoder) encoder = std::make_unique<Lh5Encoder>(ByteSink(), method_);
  return *encoder;
}

// The task holds a reference to packed, so the object must stay at its address, with its
// descriptor open, until write() or settle() returns. A failure while packing is not thrown from
// here but kept for write().
void ArchiveWriter::pack(PackedMember& packed) {
  if (finished_) throw Error("the archive is already finished");
  packed.bytes.clear();
  packed.tooLarge = false;
  packed.failure = nullptr;
  // The first member is packed here: a run that adds one small file starts no thread.
  const bool first = packedBefore_++ == 0 && !pool_;
  // A pool already started for a large member is used even for the first small one.
  if (WorkPool* threads = first ? nullptr : pool()) {
    packed.task.run = [this, &packed](std::size_t thread) { packNow(packed, thread); };
    threads->submit(packed.task);
    packed.pending = true;
  } else {
    packNow(packed, 0);
  }
}

// Read in one go (a short read is the end: a file that changed meanwhile is the caller's to
// find), packed, or stored when packing does not make it smaller.
void ArchiveWriter::packNow(PackedMember& packed, std::size_t thread) {
  try {
    const NewMember& member = packed.member;
    std::vector<std::byte> data(
        static_cast<std::size_t>(std::min(member.size, kPackedInMemory) + 1));
    std::size_t got = 0;
    for (;;) {
      ssize_t n =
          pread(packed.sourceFd, data.data() + got, data.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowErrno("cannot read the file");
      got += static_cast<std::size_t>(n);
      if (n == 0 || got < data.size()) break;
      if (got > kPackedInMemory) {
        packed.tooLarge = true;
        return;
      }
      data.resize(std::min<std::size_t>(2 * data.size(), kPackedInMemory + 1));
    }
    data.resize(got);
    HeaderFields f{form_.storeOnly ? "-lh0-" : MethodName(method_)};
    f.original = got;
    f.crc = Crc16(0, data);
    auto& out = packed.bytes;
    const std::size_t headerSize = HeaderBytes(member, false, f, form_).size();
    out.assign(headerSize, std::byte{0});
    if (!form_.storeOnly) {
      Lh5Encoder& encoder = encoderFor(thread);
      encoder.reset([&out](std::span<const std::byte> bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
      });
      encoder.write(data);
      encoder.finish();
    }
    if (form_.storeOnly || out.size() - headerSize >= got) {
      f.method = "-lh0-";
      out.resize(headerSize);
      out.insert(out.end(), data.begin(), data.end());
    }
    f.packed = out.size() - headerSize;
    auto header = HeaderBytes(member, false, f, form_);
    std::copy(header.begin(), header.end(), out.begin());
    packed.header = Describe(member, false, f, form_, 0, headerSize);
  } catch (...) {
    packed.failure = std::current_exception();
  }
}

void ArchiveWriter::settle(PackedMember& packed) {
  // A member packed on the calling thread was never pending, and there may be no pool to wait on.
  // This also makes a second call harmless.
  if (!packed.pending) return;
  pool_->wait(packed.task);
  packed.pending = false;
}

MemberHeader ArchiveWriter::write(PackedMember& packed) {
  settle(packed);
  if (packed.failure) std::rethrow_exception(std::exchange(packed.failure, nullptr));
  // Streamed now, at its turn, so the members keep their order. The source is read again from
  // offset 0, so its descriptor must still be open.
  if (packed.tooLarge) return addMember(packed.member, SourceOfFd(packed.sourceFd));
  MemberHeader header = packed.header;
  header.headerOffset += position_;
  header.dataOffset += position_;
  header.endOffset += position_;
  write(packed.bytes);
  return header;
}

void ArchiveWriter::write(std::span<const std::byte> bytes) {
  if (finished_) throw Error("the archive is already finished");
  // position_ moves after the bytes are written, so a failed write leaves it where it was.
  put(position_, bytes);
  position_ += bytes.size();
}

MemberHeader ArchiveWriter::addMember(const NewMember& member, const PositionalSource& source,
                                      const Progress& progress) {
  if (finished_) throw Error("the archive is already finished");
  HeaderFields f{form_.storeOnly ? "-lh0-" : MethodName(method_)};
  f.wide = form_.level == 2 && NeedsWideSizes(member.size);
  std::uint64_t headerOffset = position_;
  // To a pipe, the member goes through the spool first, where its header can be completed.
  if (streamed_) {
    if (::ftruncate(streamed_->spoolFd, 0) != 0) ThrowErrno("cannot write the archive");
    spoolingFrom_ = headerOffset;
  }
  auto header = HeaderBytes(member, false, f, form_);
  put(headerOffset, header);
  std::uint64_t dataOffset = headerOffset + header.size();

  std::uint64_t packed = 0;
  buffer_.resize(1 << 16);
  std::vector<std::byte>& buffer = buffer_;
  std::uint16_t crc = 0;
  std::uint64_t original = 0;
  // Grown past what the header written first can hold.
  const auto fits = [&](std::uint64_t size) {
    if (!f.wide && NeedsWideSizes(size))
      throw Error("file changed while it was read: " + member.path);
  };
  if (!form_.storeOnly) {
    ByteSink sink = [&](std::span<const std::byte> bytes) {
      put(dataOffset + packed, bytes);
      packed += bytes.size();
    };
    if (encoder_) {
      encoder_->reset(std::move(sink));
    } else if (WorkPool* threads = pool()) {
      encoder_ = std::make_unique<Lh5Encoder>(std::move(sink), method_, *threads);
    } else {
      encoder_ = std::make_unique<Lh5Encoder>(std::move(sink), method_);
    }
    Lh5Encoder& encoder = *encoder_;
    for (;;) {
      std::size_t got = source(original, buffer);
      if (got == 0) break;
      auto bytes = std::span<const std::byte>(buffer).first(got);
      crc = Crc16(crc, bytes);
      original += got;
      fits(original);
      encoder.write(bytes);
      if (progress) progress(original, std::max(original, member.size));
    }
    encoder.finish();
  }

  if (form_.storeOnly || packed >= original) {
    // Stored: read (again) and, after packing, checked to be the same file still.
    f.method = "-lh0-";
    std::uint64_t again = 0;
    std::uint16_t crcAgain = 0;
    for (;;) {
      std::size_t got = source(again, buffer);
      if (got == 0) break;
      auto bytes = std::span<const std::byte>(buffer).first(got);
      crcAgain = Crc16(crcAgain, bytes);
      if (!form_.storeOnly && again + got > original) break;
      fits(again + got);
      put(dataOffset + again, bytes);
      again += got;
      if (form_.storeOnly && progress) progress(again, std::max(again, member.size));
    }
    if (form_.storeOnly) {
      original = again;
      crc = crcAgain;
    } else if (again != original || crcAgain != crc) {
      throw Error("file changed while it was read: " + member.path);
    }
    packed = original;
  }
  f.packed = packed;
  f.original = original;
  f.crc = crc;
  header = HeaderBytes(member, false, f, form_);
  put(headerOffset, header);
  position_ = dataOffset + packed;
  if (spoolingFrom_) {
    spoolingFrom_.reset();
    copySpoolOut(position_ - headerOffset);
  }
  return Describe(member, false, f, form_, headerOffset, header.size());
}

// The member just packed into the spool, its first `length` bytes, to the archive in order.
void ArchiveWriter::copySpoolOut(std::uint64_t length) {
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer_.size()));
    ssize_t n = pread(streamed_->spoolFd, buffer_.data(), want, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("cannot read the archive's scratch file");
    if (n == 0) throw Error("the archive's scratch file is cut short");
    WriteInOrder(fd_, std::span<const std::byte>(buffer_).first(static_cast<std::size_t>(n)));
    done += static_cast<std::uint64_t>(n);
  }
}

MemberHeader ArchiveWriter::addMember(const NewMember& member, int sourceFd,
                                      const Progress& progress) {
  NewMember sized = member;
  struct stat st {};
  // A size of 0 stands for unknown. If fstat fails it stays 0, which affects the progress reports
  // alone.
  if (sized.size == 0 && fstat(sourceFd, &st) == 0)
    sized.size = static_cast<std::uint64_t>(st.st_size);
  return addMember(sized, SourceOfFd(sourceFd), progress);
}

MemberHeader ArchiveWriter::addDirectory(const NewMember& member) {
  return addHeaderOnly(member, true);
}

MemberHeader ArchiveWriter::addLink(const NewMember& member) {
  return addHeaderOnly(member, false);
}

// A -lhd- member: a header and no data.
MemberHeader ArchiveWriter::addHeaderOnly(const NewMember& member, bool directory) {
  HeaderFields f{"-lhd-"};
  std::uint64_t headerOffset = position_;
  auto header = HeaderBytes(member, directory, f, form_);
  write(header);
  return Describe(member, directory, f, form_, headerOffset, header.size());
}

void ArchiveWriter::copyRaw(ArchiveReader& reader) {
  if (finished_) throw Error("the archive is already finished");
  // Goes through write(), which advances position_ and holds back the byte at an end mark.
  reader.copyRawTo([this](std::span<const std::byte> bytes) { write(bytes); });
}

void ArchiveWriter::copyRange(int from_fd, std::uint64_t begin, std::uint64_t end) {
  if (finished_) throw Error("the archive is already finished");
  if ((holdAt_ || streamed_) && begin < end)
    throw Error("an appending or streaming writer copies no member");
  bool kernel = true;
  std::vector<std::byte> buffer;
  while (begin < end) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, 1 << 30));
    if (kernel) {
      loff_t in = static_cast<loff_t>(begin);
      loff_t out = static_cast<loff_t>(position_);
      ssize_t n = copy_file_range(from_fd, &in, fd_, &out, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        begin += static_cast<std::uint64_t>(n);
        position_ += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) throw Error("truncated archive: a member's data is cut short");
      // Across file systems, or a kernel or file system without it: copied by hand.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
        ThrowErrno("cannot copy the archive's members");
      kernel = false;
      buffer.resize(1 << 16);
    }
    std::span<std::byte> chunk = std::span<std::byte>(buffer).first(std::min(want, buffer.size()));
    ssize_t n = pread(from_fd, chunk.data(), chunk.size(), static_cast<off_t>(begin));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowErrno("cannot read the archive");
    if (n == 0) throw Error("truncated archive: a member's data is cut short");
    write(chunk.first(static_cast<std::size_t>(n)));
    begin += static_cast<std::uint64_t>(n);
  }
}

std::uint64_t ArchiveWriter::largestArchive() const {
  std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // The bits of the largest file size the file system keeps, as a signed number: 32 on FAT,
  // 64 on the usual Linux file systems.
  const long bits = fpathconf(fd_, _PC_FILESIZEBITS);
  if (bits > 0 && bits < 64) largest = (std::uint64_t{1} << (bits - 1)) - 1;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    largest = std::min<std::uint64_t>(largest, limit.rlim_cur);
  return largest;
}

void ArchiveWriter::finish() {
  const std::byte end{0};
  write(std::span<const std::byte>(&end, 1));
  finished_ = true;
  if (streamed_) return;
  // A member stored after a failed packing attempt may leave bytes beyond the end.
  if (ftruncate(fd_, static_cast<off_t>(position_)) != 0 && errno != EINVAL)
    ThrowErrno("cannot finish the archive");
}

}  // namespace lzh
