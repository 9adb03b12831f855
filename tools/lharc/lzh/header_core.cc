// The member header parser shared by the archiver and the self-extracting stub. Worked example,
// level 2: "1F 00 2D 6C 68 35 2D ..." is a header of 0x1F bytes in all, method -lh5-; the
// sizes, time, level (byte 20), data CRC and OS id follow, and from byte 24 the chain of
// extended headers, each led by the size of the next.
#include "lzh/header_core.h"

#include <cstring>
#include <span>

#include "lzh/crc16.h"
#include "lzh/dos_time.h"
#include "lzh/field_readers.h"

namespace lzh::hdr {
namespace {

// What the extended headers of levels 1 to 3 say; each one overrides the base header.
struct Extensions {
  bool hasName = false, hasFolder = false, hasUnicodeName = false, hasUnicodeFolder = false;
  Slice name, folder, unicodeName, unicodeFolder;
  bool hasMode = false, hasUnixTime = false, hasWindowsTime = false, hasSizes = false;
  bool hasHeaderCrc = false;
  std::uint16_t mode = 0;
  time_t unixTime = 0;
  time_t windowsTime = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t originalSize = 0;
  std::uint16_t headerCrc = 0;
  std::size_t headerCrcAt = 0;  // where the CRC sits in the header, to zero it for checking
};

Fault ReadExactly(Io& io, std::uint64_t offset, std::byte* to, std::size_t n) {
  std::size_t got = 0;
  if (!io.read(offset, to, n, got)) return Fault::ReadFailed;
  return got == n ? Fault::None : Fault::Truncated;
}

// One extended header of `length` bytes at `at` of the held bytes, without the size of the
// next one: its type byte, then data. Known types: 0x00 header CRC, 0x01 name, 0x02 folder
// (0xFF separated), 0x41 Windows times, 0x42 64-bit sizes, 0x44 and 0x45 name and folder in
// UTF-16, 0x50 Unix mode, 0x54 Unix time.
Fault ReadExtension(std::span<const std::byte> held, std::size_t at, std::size_t length,
                    Extensions& out) {
  if (length == 0) return Fault::EmptyExtension;
  const std::span<const std::byte> data = held.subspan(at + 1, length - 1);
  const Slice slice{at + 1, length - 1};
  switch (U8(held, at)) {
    case 0x00:
      if (data.size() >= 2) {
        out.hasHeaderCrc = true;
        out.headerCrc = U16(data, 0);
        out.headerCrcAt = at + 1;
      }
      break;
    case 0x01:
      out.hasName = true;
      out.name = slice;
      break;
    case 0x02:
      out.hasFolder = true;
      out.folder = slice;
      break;
    case 0x41:
      // FILETIME: 100 ns steps since 1601; the second of the three is the modification.
      if (data.size() >= 16) {
        const std::uint64_t ft = U64(data, 8);
        constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
        if (ft >= kUnixEpoch) {
          out.hasWindowsTime = true;
          out.windowsTime = static_cast<time_t>((ft - kUnixEpoch) / 10000000);
        }
      }
      break;
    case 0x42:
      if (data.size() >= 16) {
        out.hasSizes = true;
        out.packedSize = U64(data, 0);
        out.originalSize = U64(data, 8);
      }
      break;
    case 0x44:
      out.hasUnicodeName = true;
      out.unicodeName = slice;
      break;
    case 0x45:
      out.hasUnicodeFolder = true;
      out.unicodeFolder = slice;
      break;
    case 0x50:
      if (data.size() >= 2) {
        out.hasMode = true;
        out.mode = U16(data, 0);
      }
      break;
    case 0x54:
      if (data.size() >= 4) {
        out.hasUnixTime = true;
        out.unixTime = static_cast<time_t>(U32(data, 0));
      }
      break;
    default:
      break;
  }
  return Fault::None;
}

// Walks the chain of extended headers of a level 2 or 3 header (the first `total` held bytes)
// from at; sizeWidth is 2 or 4.
Fault ReadExtensionChain(std::span<const std::byte> held, std::size_t at, std::uint64_t size,
                         std::size_t sizeWidth, Extensions& out) {
  while (size != 0) {
    if (size < 1 + sizeWidth || size > held.size() - at) return Fault::ExtensionOverrun;
    const std::size_t length = static_cast<std::size_t>(size);
    if (Fault f = ReadExtension(held, at, length - sizeWidth, out); f != Fault::None) return f;
    size = sizeWidth == 2 ? U16(held, at + length - 2) : U32(held, at + length - 4);
    at += length;
  }
  return Fault::None;
}

// Level 1 headers keep their extended headers after the base header (`total` bytes), counted
// in the packed size: read one by one, each within what is left, and held behind the base
// header. How many bytes they take is in used.
Fault ReadLevel1Extensions(Io& io, std::uint64_t offset, std::size_t total, std::uint64_t size,
                           std::uint64_t packed, Extensions& out, std::uint64_t& used) {
  used = 0;
  while (size != 0) {
    if (size < 3 || size > packed - used || used + size > kMaxHeaderBytes)
      return Fault::DataOverrun;
    const std::size_t at = total + static_cast<std::size_t>(used);
    const std::size_t length = static_cast<std::size_t>(size);
    std::byte* held = io.hold(at + length);
    if (Fault f = ReadExactly(io, offset + at, held + at, length); f != Fault::None) return f;
    const std::span<const std::byte> all(held, at + length);
    if (Fault f = ReadExtension(all, at, length - 2, out); f != Fault::None) return f;
    size = U16(all, at + length - 2);
    used += length;
  }
  return Fault::None;
}

// Levels 0 and 1: a header of at most 257 bytes with a checksum, the name inside it.
Fault ParseLevel01(Io& io, std::uint64_t offset, std::size_t total, std::uint64_t& packed,
                   Header& h, Extensions& ext, SelfCheck check) {
  std::byte* held = io.hold(total);
  if (Fault f = ReadExactly(io, offset, held, total); f != Fault::None) return f;
  const std::span<const std::byte> bytes(held, total);
  unsigned sum = 0;
  for (std::size_t i = 2; i < total; ++i) sum += U8(bytes, i);
  if (check == SelfCheck::Held && (sum & 0xFF) != U8(bytes, 1)) return Fault::Checksum;
  const std::size_t nameLength = total > 22 ? U8(bytes, 21) : 0;
  const std::size_t after = 22 + nameLength;  // the data CRC
  if (total < after + 2 || (h.level == 1 && total < after + 5)) return Fault::NameOverrun;
  h.name = Slice{22, nameLength};
  h.crc = U16(bytes, after);
  h.modified = FromDosTime(U32(bytes, 15));
  if (h.level == 0) {
    if (total > after + 2) h.osId = U8(bytes, after + 2);
    // The Unix extension of level 0: OS id 'U', a version byte, time, mode, uid, gid. OS-9/68k's
    // LHA, a port of the Unix one, writes the same with its own id (its mode OS-9 attributes).
    if ((h.osId == 'U' || h.osId == 'K') && total >= after + 2 + 12) {
      h.modified = static_cast<time_t>(U32(bytes, after + 4));
      h.hasMode = true;
      h.mode = U16(bytes, after + 8);
    }
    h.dataOffset = offset + total;
    return Fault::None;
  }
  h.osId = U8(bytes, after + 2);
  std::uint64_t used = 0;
  const std::uint64_t first = U16(bytes, total - 2);
  if (Fault f = ReadLevel1Extensions(io, offset, total, first, packed, ext, used); f != Fault::None)
    return f;
  packed -= used;
  h.dataOffset = offset + total + used;
  return Fault::None;
}

// Levels 2 and 3: a header of 16-bit (level 2) or 32-bit size, extended headers inside it,
// perhaps a header CRC.
Fault ParseLevel23(Io& io, std::uint64_t offset, Header& h, Extensions& ext, SelfCheck check) {
  const std::size_t baseLength = h.level == 2 ? 26 : 32;
  std::byte head_bytes[32];
  if (Fault f = ReadExactly(io, offset, head_bytes, baseLength); f != Fault::None) return f;
  const std::span<const std::byte> head(head_bytes, baseLength);
  std::uint64_t total = h.level == 2 ? U16(head, 0) : U32(head, 24);
  if (h.level == 3 && U16(head, 0) != 4) return Fault::WordSize;
  if (total < baseLength || total > kMaxHeaderBytes) return Fault::HeaderSize;
  // OS-9/68k's LHA counts its level 2 headers two bytes short: where the chain of extended
  // headers runs exactly two bytes past the size, the header is that long.
  const bool countedShort = h.level == 2 && U8(head, 23) == 'K';
  std::span<const std::byte> bytes;
  for (std::uint64_t extra = 0;; extra += 2) {
    const std::size_t length = static_cast<std::size_t>(total + extra);
    std::byte* held = io.hold(length);
    if (Fault f = ReadExactly(io, offset, held, length); f != Fault::None) return f;
    bytes = std::span<const std::byte>(held, length);
    const std::uint64_t first = h.level == 2 ? U16(bytes, 24) : U32(bytes, 28);
    // Extended headers may be followed by a padding byte, which the header CRC covers.
    ext = Extensions{};
    const Fault f = ReadExtensionChain(bytes, baseLength, first, h.level == 2 ? 2 : 4, ext);
    if (f == Fault::None) break;
    if (f != Fault::ExtensionOverrun || !countedShort || extra != 0) return f;
  }
  total = bytes.size();
  h.crc = U16(bytes, 21);
  h.osId = U8(bytes, 23);
  h.modified = static_cast<time_t>(U32(bytes, 15));
  if (ext.hasHeaderCrc && check == SelfCheck::Held) {
    // The CRC of the header with its own field taken as zeros.
    const std::byte zeros[2] = {};
    std::uint16_t crc = Crc16(0, bytes.first(ext.headerCrcAt));
    crc = Crc16(crc, zeros);
    crc = Crc16(crc, bytes.subspan(ext.headerCrcAt + 2));
    if (crc != ext.headerCrc) return Fault::HeaderCrc;
  }
  h.dataOffset = offset + total;
  return Fault::None;
}

// The extended headers in place of the base header's fields.
void Apply(const Extensions& ext, const std::byte* held, Header& h) {
  if (ext.hasName || ext.hasFolder) {
    h.folder = ext.hasFolder ? ext.folder : Slice{};
    if (ext.hasName) {
      h.name = ext.name;
      h.nameExtension = true;
    }
  }
  // "name\0comment": the Amiga's LHA keeps a file's comment behind its name.
  for (std::size_t i = 0; i < h.name.size; ++i) {
    if (held[h.name.at + i] != std::byte{0}) continue;
    h.comment = Slice{h.name.at + i + 1, h.name.size - i - 1};
    h.name.size = i;
    break;
  }
  // A folder and a name of their own are joined by a separator unless the folder ends in one;
  // a name that was all comment leaves the folder alone.
  if ((ext.hasName || ext.hasFolder) && h.folder.size != 0 && h.name.size != 0) {
    const auto last = static_cast<unsigned char>(held[h.folder.at + h.folder.size - 1]);
    h.separated = last != 0xFF && last != '/' && last != '\\';
  }
  if (ext.hasMode) {
    h.hasMode = true;
    h.mode = ext.mode;
  }
  if (ext.hasUnixTime)
    h.modified = ext.unixTime;
  else if (ext.hasWindowsTime)
    h.modified = ext.windowsTime;
  if (ext.hasSizes) h.originalSize = ext.originalSize;
  h.hasUnicodeName = ext.hasUnicodeName;
  h.unicodeName = ext.unicodeName;
  h.hasUnicodeFolder = ext.hasUnicodeFolder;
  h.unicodeFolder = ext.unicodeFolder;
  h.hasHeaderCrc = ext.hasHeaderCrc;
}

// OS-9's attributes as Unix mode bits. Its bits: 0 owner read, 1 owner write, 2 owner execute,
// 3 to 5 the same for the public, 6 shareable (no Unix meaning), 7 a folder. The owner is the
// user; the public is group and others alike.
std::uint16_t Os9Mode(std::uint16_t attributes) {
  std::uint16_t mode = (attributes & 0x80) != 0 ? 0040000 : 0100000;
  const unsigned owner = attributes & 7u, everyone = (attributes >> 3) & 7u;
  // OS-9 counts read as the low bit, Unix as the high one of the three.
  const auto unix_bits = [](unsigned bits) {
    return ((bits & 1u) << 2) | (bits & 2u) | ((bits & 4u) >> 2);
  };
  mode = static_cast<std::uint16_t>(mode | unix_bits(owner) << 6 | unix_bits(everyone) << 3 |
                                    unix_bits(everyone));
  return mode;
}

}  // namespace

const char* FaultText(Fault fault) {
  switch (fault) {
    case Fault::None:
      return "no fault";
    case Fault::ReadFailed:
      return "cannot read the archive";
    case Fault::Truncated:
      return "truncated archive: a member header is cut short";
    case Fault::NotAHeader:
      return "not an LZH archive: no member header where one should be";
    case Fault::Checksum:
      return "damaged header: checksum mismatch";
    case Fault::NameOverrun:
      return "damaged header: the name runs past the header's end";
    case Fault::EmptyExtension:
      return "damaged header: an empty extended header";
    case Fault::ExtensionOverrun:
      return "damaged header: an extended header runs past the header's end";
    case Fault::DataOverrun:
      return "damaged header: extended headers run past the member's data";
    case Fault::WordSize:
      return "damaged header: bad level 3 word size";
    case Fault::HeaderSize:
      return "damaged header: impossible header size";
    case Fault::HeaderCrc:
      return "damaged header: header CRC mismatch";
    case Fault::UnknownLevel:
      return "damaged header: unknown header level";
    case Fault::MemberSize:
      return "damaged header: impossible member size";
  }
  return "damaged header";
}

MemberForm FormOf(std::string_view method, bool has_mode, std::uint16_t mode,
                  std::string_view path) {
  MemberForm form;
  form.pathLength = path.size();
  const bool folderMethod = method == "-lhd-";
  const bool linkMode = has_mode && (mode & 0xF000) == 0xA000;
  if (const std::size_t bar = path.find('|');
      bar != std::string_view::npos && (linkMode || folderMethod)) {
    form.isLink = true;
    form.pathLength = bar;
    form.targetAt = bar + 1;
    return form;
  }
  form.isFolder = folderMethod || (method == "-lh0-" && !path.empty() && path.back() == '/');
  while (form.isFolder && form.pathLength != 0 && path[form.pathLength - 1] == '/') {
    --form.pathLength;
  }
  return form;
}

bool PlausibleMethod(const std::byte* b) {
  auto c = [&](std::size_t i) { return static_cast<char>(b[i]); };
  // -lk7- too: the name a header of LHARK's -lh7- is given once parsed.
  const bool lz = c(1) == 'l' && (c(2) == 'h' || c(2) == 'z' || c(2) == 'k');
  const bool pm = c(1) == 'p' && c(2) == 'm';
  return c(0) == '-' && (lz || pm) && c(4) == '-';
}

Fault Parse(Io& io, std::uint64_t offset, Header& h, SelfCheck check) {
  h = Header{};
  h.headerOffset = offset;
  std::byte base_bytes[24];
  std::size_t got = 0;
  if (!io.read(offset, base_bytes, sizeof base_bytes, got)) return Fault::ReadFailed;
  if (got < 21) return Fault::Truncated;
  const std::span<const std::byte> base(base_bytes, got);
  if (!PlausibleMethod(base_bytes + 2)) return Fault::NotAHeader;
  std::memcpy(h.method, base_bytes + 2, sizeof h.method);
  h.level = U8(base, 20);
  std::uint64_t packed = U32(base, 7);
  h.originalSize = U32(base, 11);
  Extensions ext;
  Fault fault = Fault::UnknownLevel;
  if (h.level == 0 || h.level == 1)
    fault = ParseLevel01(io, offset, U8(base, 0) + 2u, packed, h, ext, check);
  else if (h.level == 2 || h.level == 3)
    fault = ParseLevel23(io, offset, h, ext, check);
  if (fault != Fault::None) return fault;

  Apply(ext, io.hold(0), h);
  if (h.hasMode && (h.osId == 'K' || h.osId == '9')) h.mode = Os9Mode(h.mode);
  h.packedSize = ext.hasSizes ? ext.packedSize : packed;
  if (h.packedSize > kMaxMemberBytes || h.originalSize > kMaxMemberBytes) return Fault::MemberSize;
  h.endOffset = h.dataOffset + h.packedSize;
  // The DOS tool LHARK names its own method -lh7- too; its level 1 headers carry the system
  // byte ' ', which no other tool writes. Its members are -lk7- from here on.
  if (h.level == 1 && h.osId == ' ' && std::memcmp(h.method, "-lh7-", 5) == 0) h.method[2] = 'k';
  return Fault::None;
}

namespace {

std::uint32_t BigEndian(const std::byte* b, std::size_t n) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value << 8 | std::to_integer<std::uint32_t>(b[i]);
  return value;
}

// The CRC of MacBinary II headers: CCITT (polynomial 0x1021, from 0, high bit first).
std::uint16_t CcittCrc(const std::byte* b, std::size_t n) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ std::to_integer<unsigned>(b[i]) << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

}  // namespace

// The header is MacBinary II or III only when all of it agrees: a zero first, 74th and 82nd
// byte, a name of 1 to 63 bytes, the versions (129 or 130 wrote it, 129 reads it), its CRC
// (bytes 0 to 123, at 124) and fork lengths (at 83 and 87) that fit the member.
bool MacBinaryStrip::decide() {
  decided_ = true;
  const auto at = [&](std::size_t i) { return std::to_integer<unsigned>(header_[i]); };
  const auto padded = [](std::uint64_t n) { return (n + 127) / 128 * 128; };
  if (held_ == kHeader && at(0) == 0 && at(1) >= 1 && at(1) <= 63 && at(74) == 0 && at(82) == 0 &&
      (at(122) == 129 || at(122) == 130) && at(123) == 129 &&
      CcittCrc(header_, 124) == BigEndian(header_ + 124, 2)) {
    const std::uint64_t data = BigEndian(header_ + 83, 4), resource = BigEndian(header_ + 87, 4);
    const std::uint64_t start = kHeader + padded(BigEndian(header_ + 120, 2));
    strip_ = start + data + resource <= size_ && size_ <= start + padded(data) + padded(resource);
    forkStart_ = start;
    forkEnd_ = start + data;
  }
  at_ = held_;
  return strip_ || out_.put(header_, held_);
}

bool MacBinaryStrip::add(const std::byte* bytes, std::size_t n) {
  if (!decided_) {
    const std::size_t take = n < kHeader - held_ ? n : kHeader - held_;
    std::memcpy(header_ + held_, bytes, take);
    held_ += take;
    bytes += take;
    n -= take;
    if (held_ < kHeader) return true;
    if (!decide()) return false;
  }
  if (!strip_) return n == 0 || out_.put(bytes, n);
  const std::uint64_t from = at_ > forkStart_ ? at_ : forkStart_;
  const std::uint64_t to = at_ + n < forkEnd_ ? at_ + n : forkEnd_;
  const std::uint64_t first = at_;
  at_ += n;
  return from >= to || out_.put(bytes + (from - first), static_cast<std::size_t>(to - from));
}

bool MacBinaryStrip::finish() {
  return decided_ || decide();
}

}  // namespace lzh::hdr
