// The member header parser (levels 0 to 3, extended headers, checksum and header CRC) without
// exceptions and without allocation, so that the archiver (archive_reader.cc turns a Fault into
// Error) and the self-extracting stub (built without exceptions) read a header the same way,
// however hostile it is.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lzh::hdr {

// Level 3 headers have 32-bit sizes; no real header comes near this, so more is hostile.
inline constexpr std::uint64_t kMaxHeaderBytes = 1 << 20;
inline constexpr std::uint64_t kMaxMemberBytes = std::uint64_t{1} << 62;
// The most header bytes a parse holds at once: a level 1 header keeps up to kMaxHeaderBytes of
// extended headers behind its base header of at most 257 bytes.
inline constexpr std::size_t kMaxHeld = kMaxHeaderBytes + 257;

// What is wrong with a member header.
enum class Fault : std::uint8_t {
  None,
  ReadFailed,  // the source could not be read
  Truncated,
  NotAHeader,
  Checksum,
  NameOverrun,
  EmptyExtension,
  ExtensionOverrun,  // past the header's end (levels 2 and 3)
  DataOverrun,       // level 1 extended headers past the member's data
  WordSize,          // of a level 3 header
  HeaderSize,
  HeaderCrc,
  UnknownLevel,  // the level is in Header::level
  MemberSize,
};

// The message for a fault, as the archiver prints it ("damaged header: checksum mismatch");
// UnknownLevel's wants the level after a space.
const char* FaultText(Fault fault);

// Bytes [at, at + size) of the parse's held header bytes (see Io::hold).
struct Slice {
  std::size_t at = 0;
  std::size_t size = 0;
};

// One member header as its fields say, extended headers applied; names are left as stored.
struct Header {
  char method[5] = {};  // "-lh5-" and so on
  int level = 0;
  std::uint8_t osId = 0;
  std::uint64_t originalSize = 0;
  std::uint64_t packedSize = 0;  // the packed data alone, without any extended headers
  std::uint16_t crc = 0;         // CRC-16 of the original data
  time_t modified = 0;
  bool hasMode = false;
  std::uint16_t mode = 0;          // st_mode bits
  std::uint64_t headerOffset = 0;  // first byte of the header
  std::uint64_t dataOffset = 0;    // first byte of the packed data
  std::uint64_t endOffset = 0;     // one past the packed data: the next header starts here
  // The stored path: folder, a 0xFF when separated, then name (0xFF, '\\' and '/' separate).
  Slice folder;
  bool separated = false;
  Slice name;
  // What followed a NUL in the stored name: the file's comment, as the Amiga's LHA stores it.
  Slice comment;
  // The name came from its own extended header, beside the folder's: a 0xFF in it is a byte of
  // the name, not a separator.
  bool nameExtension = false;
  // The UTF-16LE name and folder of extended headers 0x44 and 0x45, in place of the stored
  // path's (the folder's parts separated by U+FFFF or '\\').
  bool hasUnicodeName = false;
  bool hasUnicodeFolder = false;
  Slice unicodeName;
  Slice unicodeFolder;
  // A level 2 or 3 header carried its CRC (extended header 0x00), and it held (unless the parse
  // was told to ignore it): the only check of such a header, as the checksum is of levels 0
  // and 1.
  bool hasHeaderCrc = false;
};

// Where the header bytes come from and where they are held.
class Io {
 public:
  // Up to n bytes at offset into to: how many in got; false when the read failed.
  virtual bool read(std::uint64_t offset, std::byte* to, std::size_t n, std::size_t& got) = 0;
  // Room for at least the first n held bytes (n at most kMaxHeld), those held before kept:
  // the parse reads into it, and a Header's slices index it.
  virtual std::byte* hold(std::size_t n) = 0;

 protected:
  ~Io() = default;
};

// The method field ("-lh5-", "-lzs-", "-lk7-", "-pm0-" and so on, five bytes at b): members of
// methods that cannot be decoded are still members, to list, skip or copy.
bool PlausibleMethod(const std::byte* b);

// Whether a parse holds a header to its own check (level 0's and 1's checksum, a level 2 or 3
// header CRC), or reads one whose check failed as its fields stand, for a salvaging walk to take
// where they fit the archive.
enum class SelfCheck { Held, Ignored };

// Parses the header at offset into h. On a fault h is partly filled (level holds the level).
Fault Parse(Io& io, std::uint64_t offset, Header& h, SelfCheck check = SelfCheck::Held);

// What a member is, from its method, stored mode and decoded path ('/' between folders): a
// symbolic link (Unix LZH tools store one as "name|target", with -lhd- or a link mode), a
// folder (-lhd-, or -lh0- with a name ending in '/', as some DOS and Windows tools store one), or
// a file; and how much of the path is its name (a link's target and a folder's trailing '/' cut).
struct MemberForm {
  bool isLink = false;
  bool isFolder = false;
  std::size_t pathLength = 0;
  std::size_t targetAt = 0;  // a link's target: path[targetAt, end)
};
MemberForm FormOf(std::string_view method, bool has_mode, std::uint16_t mode,
                  std::string_view path);

// Where a member's decoded bytes go; false stops (a failed write).
class ByteOut {
 public:
  virtual bool put(const std::byte* bytes, std::size_t n) = 0;

 protected:
  ~ByteOut() = default;
};

// MacLHA (OS id 'm') stores a file as MacBinary: a 128-byte header, perhaps a secondary header,
// the data fork and the resource fork, each padded to 128 bytes; only the data fork means
// anything here. Given a member's decoded bytes in order, passes on that data fork alone when
// the member is MacLHA's and its first 128 bytes are a MacBinary II or III header, else every
// byte: the member's CRC still covers all of them.
class MacBinaryStrip {
 public:
  static constexpr std::size_t kHeader = 128;
  MacBinaryStrip(ByteOut& out, std::uint8_t osId, std::uint64_t size)
      : out_(out), size_(size), decided_(osId != 'm') {}
  bool add(const std::byte* bytes, std::size_t n);
  // After the last bytes: those of a member too short to be MacBinary.
  bool finish();

 private:
  bool decide();

  ByteOut& out_;
  std::uint64_t size_;
  std::byte header_[kHeader] = {};
  std::size_t held_ = 0;
  bool decided_;
  bool strip_ = false;
  std::uint64_t forkStart_ = 0, forkEnd_ = 0;
  std::uint64_t at_ = 0;  // of the member's bytes given to add
};

}  // namespace lzh::hdr
