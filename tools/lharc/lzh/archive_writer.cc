// Writing level 2 headers, packing members with -lh5-, -lh6- or -lh7- (or storing them), copying
// members.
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
#include "lzh/lh5_encoder.h"
#include "lzh/member_names.h"

namespace lzh {
namespace {

constexpr std::uint8_t kOsId = 'U';  // the headers' OS: Unix

[[noreturn]] void ThrowErrno(const char* what) {
  int e = errno;
  throw Error(std::string(what) + ": " + std::strerror(e), e);
}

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

// The folder (0xFF after each part) and the name a member's path is stored as. The name's
// bytes are kept as they are. A 0xFF in a folder's name would read as a separator, so a part
// holding one (which is then not UTF-8) is stored as the ISO-8859-1 it is read as, in UTF-8.
struct StoredPath {
  std::string folder;
  std::string name;
};
StoredPath StoredNames(std::string path, bool directory) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  StoredPath stored;
  std::string_view folder;
  if (directory) {
    folder = path;
  } else if (auto slash = path.rfind('/'); slash != std::string::npos) {
    folder = std::string_view(path).substr(0, slash);
    stored.name = path.substr(slash + 1);
  } else {
    stored.name = path;
  }
  while (!folder.empty()) {
    const std::string_view part = folder.substr(0, folder.find('/'));
    stored.folder +=
        part.find('\xFF') == std::string_view::npos ? std::string(part) : Latin1ToUtf8(part);
    stored.folder.push_back('\xFF');
    folder.remove_prefix(std::min(folder.size(), part.size() + 1));
  }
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

// A level 2 header: 24 bytes of fixed fields, then extended headers each ending in the size
// of the next: 0x00 header CRC, 0x01 name, 0x02 folder (0xFF after each part), 0x50 mode,
// 0x54 time, 0x42 the 64-bit sizes of a member over 4 GiB (the base fields then hold their
// low 32 bits), and 0x51 (group and user) only when without it the total size would be a
// multiple of 256. Such a size has a 0 low byte, which readers take for the end of the
// archive; padding the header instead is what some readers reject.
std::basic_string<std::byte> Level2Header(const NewMember& m, bool directory,
                                          const HeaderFields& f) {
  const bool link = !m.linkTarget.empty();
  const auto [folder, name] = StoredNames(link ? m.path + "|" + m.linkTarget : m.path, directory);

  std::size_t fixed = 26 + 5 + (3 + name.size()) + (folder.empty() ? 0 : 3 + folder.size()) + 5 +
                      7 + (f.wide ? 19 : 0);
  bool owners = fixed % 256 == 0;
  std::size_t total = fixed + (owners ? 7 : 0);
  if (total > 0xFFFF) throw Error("name too long for an archive header: " + m.path);

  std::time_t t = std::clamp<std::time_t>(m.modified, 0, 0xFFFFFFFF);
  std::uint16_t type = link ? 0xA000 : directory ? 0x4000 : 0x8000;
  FieldWriter w;
  w.u16(static_cast<unsigned>(total));
  w.text(f.method);
  w.u32(static_cast<std::uint32_t>(f.packed));
  w.u32(static_cast<std::uint32_t>(f.original));
  w.u32(static_cast<std::uint32_t>(t));
  w.u8(0x20);
  w.u8(2);
  w.u16(f.crc);
  w.u8(kOsId);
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
  w.u16(static_cast<unsigned>(type | (m.unixMode & 07777)));
  w.u16(7);
  w.u8(0x54);
  w.u32(static_cast<std::uint32_t>(t));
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

MemberHeader Describe(const NewMember& m, bool directory, const HeaderFields& f,
                      std::uint64_t headerOffset, std::uint64_t headerSize) {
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
  h.unixMode = static_cast<std::uint16_t>((link        ? 0xA000
                                           : directory ? 0x4000
                                                       : 0x8000) |
                                          (m.unixMode & 07777));
  h.osId = kOsId;
  h.level = 2;
  h.isDirectory = directory;
  h.headerOffset = headerOffset;
  h.dataOffset = headerOffset + headerSize;
  h.endOffset = h.dataOffset + f.packed;
  return h;
}

}  // namespace

std::string NameAsRead(const std::string& path, NameEncoding encoding) {
  const StoredPath stored = StoredNames(path, false);
  return DecodeMemberPath({stored.folder + stored.name, kOsId, {}, {}, stored.folder.size()},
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
  off_t here = lseek(fd, 0, SEEK_CUR);
  if (here < 0) ThrowErrno("the archive must be a seekable file");
  position_ = static_cast<std::uint64_t>(here);
}

ArchiveWriter::ArchiveWriter(int fd, PackMethod method, std::uint64_t end_mark)
    : fd_(fd), method_(method), position_(end_mark), holdAt_(end_mark) {}

void ArchiveWriter::put(std::uint64_t offset, std::span<const std::byte> bytes) {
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

void ArchiveWriter::setThreads(unsigned threads) {
  if (threads == threads_) return;
  threads_ = threads;
  // Made again for the next member, with its threads.
  threadEncoders_.clear();
  encoder_.reset();
  pool_.reset();
}

WorkPool* ArchiveWriter::pool() {
  if (threads_ <= 1) return nullptr;
  if (!pool_) {
    pool_ = std::make_unique<WorkPool>(threads_);
    threadEncoders_.resize(std::max(threadEncoders_.size(), pool_->threads()));
  }
  return pool_.get();
}

// The encoders of the members packed in memory (the writer's own streams the larger ones).
Lh5Encoder& ArchiveWriter::encoderFor(std::size_t thread) {
  if (threadEncoders_.size() <= thread) threadEncoders_.resize(thread + 1);
  auto& encoder = threadEncoders_[thread];
  if (!encoder) encoder = std::make_unique<Lh5Encoder>(ByteSink(), method_);
  return *encoder;
}

void ArchiveWriter::pack(PackedMember& packed) {
  if (finished_) throw Error("the archive is already finished");
  packed.bytes.clear();
  packed.tooLarge = false;
  packed.failure = nullptr;
  // The first member is packed here: a run that adds one small file starts no thread.
  const bool first = packedBefore_++ == 0 && !pool_;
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
    HeaderFields f{MethodName(method_)};
    f.original = got;
    f.crc = Crc16(0, data);
    auto& out = packed.bytes;
    const std::size_t headerSize = Level2Header(member, false, f).size();
    out.assign(headerSize, std::byte{0});
    Lh5Encoder& encoder = encoderFor(thread);
    encoder.reset([&out](std::span<const std::byte> bytes) {
      out.insert(out.end(), bytes.begin(), bytes.end());
    });
    encoder.write(data);
    encoder.finish();
    if (out.size() - headerSize >= got) {
      f.method = "-lh0-";
      out.resize(headerSize);
      out.insert(out.end(), data.begin(), data.end());
    }
    f.packed = out.size() - headerSize;
    auto header = Level2Header(member, false, f);
    std::copy(header.begin(), header.end(), out.begin());
    packed.header = Describe(member, false, f, 0, headerSize);
  } catch (...) {
    packed.failure = std::current_exception();
  }
}

void ArchiveWriter::settle(PackedMember& packed) {
  if (!packed.pending) return;
  pool_->wait(packed.task);
  packed.pending = false;
}

MemberHeader ArchiveWriter::write(PackedMember& packed) {
  settle(packed);
  if (packed.failure) std::rethrow_exception(std::exchange(packed.failure, nullptr));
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
  put(position_, bytes);
  position_ += bytes.size();
}

MemberHeader ArchiveWriter::addMember(const NewMember& member, const PositionalSource& source,
                                      const Progress& progress) {
  if (finished_) throw Error("the archive is already finished");
  HeaderFields f{MethodName(method_)};
  f.wide = NeedsWideSizes(member.size);
  std::uint64_t headerOffset = position_;
  auto header = Level2Header(member, false, f);
  put(headerOffset, header);
  std::uint64_t dataOffset = headerOffset + header.size();

  std::uint64_t packed = 0;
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
  buffer_.resize(1 << 16);
  Lh5Encoder& encoder = *encoder_;
  std::vector<std::byte>& buffer = buffer_;
  std::uint16_t crc = 0;
  std::uint64_t original = 0;
  for (;;) {
    std::size_t got = source(original, buffer);
    if (got == 0) break;
    auto bytes = std::span<const std::byte>(buffer).first(got);
    crc = Crc16(crc, bytes);
    original += got;
    // Grown past what the header written first can hold.
    if (!f.wide && NeedsWideSizes(original))
      throw Error("file changed while it was read: " + member.path);
    encoder.write(bytes);
    if (progress) progress(original, std::max(original, member.size));
  }
  encoder.finish();

  if (packed >= original) {
    // Stored: read again and check it is the same file still.
    f.method = "-lh0-";
    std::uint64_t again = 0;
    std::uint16_t crcAgain = 0;
    for (;;) {
      std::size_t got = source(again, buffer);
      if (got == 0) break;
      auto bytes = std::span<const std::byte>(buffer).first(got);
      crcAgain = Crc16(crcAgain, bytes);
      if (again + got > original) break;
      put(dataOffset + again, bytes);
      again += got;
    }
    if (again != original || crcAgain != crc)
      throw Error("file changed while it was read: " + member.path);
    packed = original;
  }
  f.packed = packed;
  f.original = original;
  f.crc = crc;
  header = Level2Header(member, false, f);
  put(headerOffset, header);
  position_ = dataOffset + packed;
  return Describe(member, false, f, headerOffset, header.size());
}

MemberHeader ArchiveWriter::addMember(const NewMember& member, int sourceFd,
                                      const Progress& progress) {
  NewMember sized = member;
  struct stat st {};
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
  auto header = Level2Header(member, directory, f);
  write(header);
  return Describe(member, directory, f, headerOffset, header.size());
}

void ArchiveWriter::copyRaw(ArchiveReader& reader) {
  if (finished_) throw Error("the archive is already finished");
  reader.copyRawTo([this](std::span<const std::byte> bytes) { write(bytes); });
}

void ArchiveWriter::copyRange(int from_fd, std::uint64_t begin, std::uint64_t end) {
  if (finished_) throw Error("the archive is already finished");
  if (holdAt_ && begin < end) throw Error("an appending writer copies no member");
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
  // A member stored after a failed packing attempt may leave bytes beyond the end.
  if (ftruncate(fd_, static_cast<off_t>(position_)) != 0 && errno != EINVAL)
    ThrowErrno("cannot finish the archive");
}

}  // namespace lzh
