// Reading and writing LZH archives: member headers of levels 0 to 3, a decoder of our own for
// -lh2- to -lh7- and -lk7- (liblhasa's for the other rare methods), an -lh5-/-lh6-/-lh7- encoder of
// our own and exact copy-through of members for updating an archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lzh/member_names.h"
#include "lzh/work_pool.h"

namespace lzh {

class LhDecoder;

// Damaged, truncated or hostile archive data, an unsupported method, or a failed system call
// (then errnum() holds the errno, else 0).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int errnum = 0)
      : std::runtime_error(message), errnum_(errnum) {}
  int errnum() const noexcept { return errnum_; }

 private:
  int errnum_;
};

// One member as its header describes it. The path is decoded to UTF-8 (member_names.h) but
// nothing is stripped: the caller decides what is safe to create or to show.
struct MemberHeader {
  std::string path;     // UTF-8, folders separated by '/', from '\\', '/' or 0xFF
  std::string rawPath;  // folder and name bytes exactly as stored
  // The names of the UTF-16 extended headers (0x44 the file, 0x45 the folder), as UTF-8; they
  // take the place of the stored bytes in path.
  std::optional<std::string> unicodeName;
  std::optional<std::string> unicodeFolder;
  std::optional<std::string> symlinkTarget;  // for a symbolic link ("name|target" members)
  std::string comment;  // UTF-8, what followed a NUL in the stored name (the Amiga's comments)
  std::string method;   // "-lh5-" and so on, 5 bytes
  std::uint64_t originalSize = 0;
  std::uint64_t packedSize = 0;  // the packed data alone, without any extended headers
  std::uint16_t crc = 0;         // CRC-16 of the original data
  std::time_t modified = 0;
  std::optional<std::uint16_t> unixMode;  // st_mode bits, when the header carries them
  std::uint8_t osId = 0;                  // 'U', 'M', 0 ...
  int level = 0;
  bool isDirectory = false;
  std::uint64_t headerOffset = 0;  // first byte of the header in the archive
  std::uint64_t dataOffset = 0;    // first byte of the packed data
  std::uint64_t endOffset = 0;     // one past the packed data: the next header starts here
  // A salvaging walk found the next member header inside the data the header gives: the data
  // was cut short, and endOffset and packedSize end where that header begins.
  bool cutShort = false;
};

// Whether members of `method` ("-lh5-" and so on) can be extracted: -lhd-, ours (-lh0-, -lh2- to
// -lh7-, -lk7-) and every method the linked liblhasa decodes (-lh1-, -lhx-, -lzs-, -lz4-,
// -lz5-, -pm0- to -pm2-). Others are read as headers only and can be copied.
bool CanDecode(std::string_view method);

// Reads up to buffer.size() bytes at offset into buffer; returns how many, 0 at the end.
using PositionalSource = std::function<std::size_t(std::uint64_t offset, std::span<std::byte>)>;
// Receives bytes in order.
using ByteSink = std::function<void(std::span<const std::byte>)>;
// Bytes done of the member's original size.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Drops every byte a ByteSink was given, so that a member can be given again from its start.
using Restart = std::function<void()>;

// A PositionalSource over a file descriptor (pread; the descriptor is not owned).
PositionalSource SourceOfFd(int fd);
// A PositionalSource over bytes in memory, which must outlive it.
PositionalSource SourceOfBytes(std::span<const std::byte> bytes);
// A ByteSink writing to a file descriptor (the descriptor is not owned).
ByteSink SinkOfFd(int fd);

// Walks the members of an archive. next() always moves past the current member, whether it
// was extracted, skipped or copied or not, so the members may be read in any of those ways.
class ArchiveReader {
 public:
  explicit ArchiveReader(int fd, std::uint64_t start = 0);
  explicit ArchiveReader(PositionalSource source, std::uint64_t start = 0);

  // How the names of the members read from now on are decoded (kAuto unless the user forces
  // one encoding).
  void setNameEncoding(NameEncoding encoding) { nameEncoding_ = encoding; }
  // The threads the run may use: with more than one, a large member's decoding runs on a
  // thread of its own while the caller's checks and writes it (the default).
  void setThreads(unsigned threads) { overlapLarge_ = threads > 1; }

  // How far into a file a self-extracting program's stub may reach: the stubs of DOS, Windows,
  // Amiga, X68000 and Atari tools are far smaller, and a scan past this would find archives
  // inside any large file.
  static constexpr std::uint64_t kStubSearchBytes = std::uint64_t{1} << 20;
  // For an archive behind a stub: the offset of the first valid header (its checksum or header
  // CRC good) that begins in [from, from + within), and the reader positioned there; nothing if
  // there is none.
  std::optional<std::uint64_t> findFirstHeader(std::uint64_t from,
                                               std::uint64_t within = kStubSearchBytes);
  // For an archive whose own first header is damaged past reading (its size byte lost, say):
  // the walk begins at the valid header `first_header` behind it, and the bytes before it are
  // the first stretch a salvaging walk reports; a walk without salvage ends there, as at any
  // damage.
  void startBehindDamage(std::uint64_t first_header);

  // Bytes [begin, end) of the archive that a salvaging walk passed over: no member header began
  // there. end is the next member header's, or the archive's end.
  struct Skipped {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::string damage;  // what is wrong with a damaged header at begin; empty where none is
    // Nothing was passed over: the header at begin failed its own check (damage says so) but
    // its fields fit the archive exactly, and its member is the one next() returns, read as
    // the header stands (its data's CRC tells whether it is whole).
    bool taken() const { return end == begin; }
  };
  using SkipReport = std::function<void(const Skipped&)>;
  // From now on damage does not end the walk. Where no valid header stands at the end of a
  // member (a damaged header, bytes between members, data cut short), next() goes on at the next
  // valid one (its checksum or header CRC good, a method field, its data inside the archive),
  // telling `report` of each stretch it passes over, in order, before it returns the member
  // behind it; a member whose data that header cuts short is marked cutShort. A header whose
  // own check fails is still taken where its fields fit the archive exactly (its data all there,
  // and behind it the archive's end or a valid header), reported as taken(): one damaged byte
  // in a field no reader needs (a time, the type of an extended header) must not lose an intact
  // member. Only a cut at the end of the archive ends the walk: by an Error as without salvage
  // or, when `listing` (a listing reads headers only), after the member whose data it cuts (its
  // header is whole), with truncation() saying what was cut.
  void salvage(SkipReport report, bool listing = false);
  // After next() returned nothing in a salvaging listing: why the archive ended early.
  const std::optional<std::string>& truncation() const { return truncation_; }

  // The next member's header, or nothing at the end of the archive.
  std::optional<MemberHeader> next();
  const MemberHeader& current() const;
  // Makes `header`, walked by another reader of the same archive, the current member, so that
  // the members one reader walks may be decoded by others, one a thread.
  void select(const MemberHeader& header);

  // Decodes the current member; true when its length and CRC-16 match the header. A level 1
  // member of -lh7- or -lk7- (two methods told apart by a header's system byte alone) that
  // fails is tried as the other; where that one decodes whole and `restart` is given, the sink
  // is restarted and given the member so decoded.
  bool extractTo(const ByteSink& sink, const Progress& progress = {}, const Restart& restart = {});
  bool extractTo(int fd, const Progress& progress = {});
  // Nothing to do: next() moves on by itself. Kept so that callers can say what they mean.
  void skip() {}
  // The current member's header and packed data, byte for byte.
  void copyRawTo(const ByteSink& sink);

 private:
  // The member `h` (the current one, or it under another method) decoded into sink; true when
  // its length and CRC-16 match the header.
  bool decodeWhole(const MemberHeader& h, const ByteSink& sink, const Progress& progress);

  // What a search for a member header found: where it begins and its data ends, or nothing
  // before the archive's end.
  struct Found {
    std::optional<std::uint64_t> at;
    std::uint64_t endOffset = 0;
    std::uint64_t archiveEnd = 0;  // when nothing was found: where the archive ends
  };
  // The first header at or after `from` (and before `until`) that `accept` takes, looked for by
  // its method field two bytes in.
  Found scan(std::uint64_t from, std::uint64_t until,
             const std::function<std::optional<std::uint64_t>(std::uint64_t)>& accept);
  // The first header a salvaging walk may go on at, from `from` on; the last search is kept, so
  // a stretch is searched once however often it is asked about.
  Found resync(std::uint64_t from);
  std::optional<MemberHeader> salvagingNext();
  // The header at `at`, whose own check failed, as its fields stand where they fit the archive
  // exactly; nothing where they do not.
  std::optional<MemberHeader> fittingDespiteItsCheck(std::uint64_t at);
  // Where the next member's header begins inside the data of h, cutting it short: looked for
  // where h's data runs past the archive's end, or no header or end mark stands at its end.
  std::optional<std::uint64_t> cutBy(const MemberHeader& h);

  PositionalSource source_;
  std::uint64_t position_;
  std::optional<MemberHeader> current_;
  NameEncoding nameEncoding_ = NameEncoding::Auto;
  bool overlapLarge_ = true;
  std::shared_ptr<LhDecoder> decoder_;  // made at the first member it decodes, then kept
  SkipReport salvage_;                  // set while salvaging
  bool listing_ = false;
  std::optional<std::string> truncation_;
  std::optional<Skipped> damagedStart_;  // set by startBehindDamage until next() reports it
  std::uint64_t searchedFrom_ = 0;       // the last search of resync(): from there to found_
  std::optional<Found> found_;
};

// The methods the writer packs with: the same coding over an 8, 32 or 64 KB window. -lh5- is
// the default because every LZH reader has it.
enum class PackMethod { Lh5, Lh6, Lh7 };

// The method field of a pack method: "-lh5-" and so on.
std::string MethodName(PackMethod method);

// The path a reader decoding names as `encoding` gives the file the writer adds as `path`, with
// its names written in the same encoding: what to compare with the members' paths to find the
// one it replaces. It differs from path where path is not UTF-8.
std::string NameAsRead(const std::string& path, NameEncoding encoding);

// How the writer stores every member: the header level (the Unix LZH tools' a0, a1, a2), store
// only (az: -lh0- whatever packing would do), and the encoding of the names it stores (Auto
// and Utf8 keep a name's bytes as the host has them).
struct WriteForm {
  int level = 2;
  bool storeOnly = false;
  NameEncoding names = NameEncoding::Auto;
};

// What the writer needs to know of a file or folder to add.
struct NewMember {
  std::string path;  // folders separated by '/', no leading '/'
  std::time_t modified = 0;
  std::uint16_t unixMode = 0644;  // permission bits; the writer sets the file type bits
  std::uint16_t uid = 0;
  std::uint16_t gid = 0;
  std::uint64_t size = 0;    // expected size, for progress reports only
  std::string linkTarget{};  // of a symbolic link (addLink)
};

// A small member packed into memory on the writer's threads (see ArchiveWriter::pack), waiting
// for its turn to be written.
struct PackedMember {
  NewMember member;              // its size is the size to expect
  int sourceFd = -1;             // not owned; read until the member is packed
  std::vector<std::byte> bytes;  // the header, then the data
  MemberHeader header;           // offsets from the start of bytes until written
  bool tooLarge = false;         // grew past what is packed in memory: streamed instead
  std::exception_ptr failure;
  WorkPool::Task task;
  bool pending = false;  // submitted and not waited for yet
};

// Writes an archive from the descriptor's current offset. The descriptor must be seekable:
// a streamed member's header is completed in place once its data is written.
class Lh5Encoder;

// An archive written in one pass to a descriptor that cannot seek (a pipe): each member too
// large to pack in memory is packed into `spoolFd` (a seekable scratch file, not owned), where
// its header is completed, and then copied out whole.
struct Streamed {
  int spoolFd = -1;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(int fd, PackMethod method = PackMethod::Lh5);
  // Appends to an existing archive whose end mark is the byte at end_mark. That byte is held
  // back: every other byte is written, but readers see the old archive until the caller
  // writes heldByte() at end_mark (after finish()).
  ArchiveWriter(int fd, PackMethod method, std::uint64_t end_mark);
  // Writes a new archive to `fd` in order, never seeking (see Streamed).
  ArchiveWriter(int fd, PackMethod method, Streamed streamed);
  ~ArchiveWriter();
  ArchiveWriter(ArchiveWriter&&) noexcept;

  // The form of every member written from now on (level 2, packed, names as they are, unless
  // set).
  void setForm(const WriteForm& form) { form_ = form; }
  const WriteForm& form() const { return form_; }
  // Why the member cannot be written in the writer's form (a name its encoding lacks or too
  // long for its header level, a size over 4 GiB below level 2), as a phrase; nothing when it
  // can. The add functions raise Error with the same phrase.
  std::optional<std::string> whyNotWritable(const NewMember& member, bool directory) const;

  // Packs a member with the writer's method, or stores it with -lh0- when packing does not make it
  // smaller. The source is read from offset 0 until it returns 0 (twice when it is stored).
  MemberHeader addMember(const NewMember& member, const PositionalSource& source,
                         const Progress& progress = {});
  MemberHeader addMember(const NewMember& member, int sourceFd, const Progress& progress = {});
  MemberHeader addDirectory(const NewMember& member);
  // The largest file the archive may grow to: what its file system holds (no 4 GiB on FAT)
  // and the process's file size limit. A member over 4 GiB takes the 64-bit sizes of
  // extended header 0x42.
  std::uint64_t largestArchive() const;
  // A symbolic link as Unix LZH tools store one: a -lhd- member with a link mode, its path
  // "name|target" (the target's '/' stored as separators, as they store them).
  MemberHeader addLink(const NewMember& member);
  // The largest member pack() takes: one that fits in memory and in one segment.
  static constexpr std::uint64_t kPackedInMemory = std::uint64_t{1} << 20;
  // Starts packing a member of at most kPackedInMemory bytes into memory, on one of the
  // writer's threads (with one thread, here and now). The bytes are those addMember writes.
  void pack(PackedMember& packed);
  // Waits for a member given to pack() and writes its header and data in one write.
  MemberHeader write(PackedMember& packed);
  // Waits for a member given to pack() that will not be written.
  void settle(PackedMember& packed);
  // Copies the reader's current member unchanged.
  void copyRaw(ArchiveReader& reader);
  // Copies the bytes [begin, end) of another archive's descriptor unchanged, in the kernel
  // where it can (copy_file_range).
  void copyRange(int from_fd, std::uint64_t begin, std::uint64_t end);
  // How many threads a large member's packing may use (1 unless set); the bytes are the same
  // for any number.
  void setThreads(unsigned threads);
  unsigned threads() const { return threads_; }
  // Writes the end marker; nothing may be added afterwards.
  void finish();
  std::uint64_t offset() const { return position_; }
  // The byte held back at the end mark of an appending writer (see the constructor).
  std::byte heldByte() const { return held_; }

 private:
  void write(std::span<const std::byte> bytes);
  void put(std::uint64_t offset, std::span<const std::byte> bytes);
  MemberHeader addHeaderOnly(const NewMember& member, bool directory);

  WorkPool* pool();
  Lh5Encoder& encoderFor(std::size_t thread);
  void packNow(PackedMember& packed, std::size_t thread);

  void copySpoolOut(std::uint64_t length);

  int fd_;
  PackMethod method_;
  WriteForm form_;
  std::optional<Streamed> streamed_;
  // While a member goes through the spool: where its header starts in the archive.
  std::optional<std::uint64_t> spoolingFrom_;
  unsigned threads_ = 1;
  // Declared before the encoders, which wait for their work on it when they go.
  std::unique_ptr<WorkPool> pool_;
  std::uint64_t position_;
  bool finished_ = false;
  std::optional<std::uint64_t> holdAt_;
  std::byte held_{0};
  // One encoder and read buffer for every member: made once, reset per member.
  std::unique_ptr<Lh5Encoder> encoder_;
  std::vector<std::byte> buffer_;
  // An encoder per pool thread for the members packed in memory, touched by it only (the
  // first also here, before there is a pool).
  std::vector<std::unique_ptr<Lh5Encoder>> threadEncoders_;
  std::uint64_t packedBefore_ = 0;
};

}  // namespace lzh
