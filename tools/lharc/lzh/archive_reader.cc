// The member header parser (levels 0 to 3) and extraction: our decoder for the common methods,
// liblhasa's for the rare ones.
#include <lha_decoder.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "lzh/archive.h"
#include "lzh/byte_order.h"
#include "lzh/crc16.h"
#include "lzh/dos_time.h"
#include "lzh/lh_decoder.h"

namespace lzh {
namespace {

using Bytes = std::vector<std::byte>;

// Level 3 headers have 32-bit sizes; no real header comes near this, so more is hostile.
constexpr std::uint64_t kMaxHeaderBytes = 1 << 20;
constexpr std::uint64_t kMaxMemberBytes = std::uint64_t{1} << 62;

Bytes ReadAt(const PositionalSource& source, std::uint64_t offset, std::size_t length) {
  Bytes bytes(length);
  bytes.resize(source(offset, bytes));
  return bytes;
}

Bytes ReadExactly(const PositionalSource& source, std::uint64_t offset, std::size_t length) {
  Bytes bytes = ReadAt(source, offset, length);
  if (bytes.size() != length) throw Error("truncated archive: a member header is cut short");
  return bytes;
}

// A few bytes into a fixed buffer, without an allocation: how many were there.
template <std::size_t N>
std::size_t ReadSmall(const PositionalSource& source, std::uint64_t offset,
                      std::array<std::byte, N>& into) {
  return source(offset, into);
}

// The method field: "-lh5-", "-lzs-", "-pm0-" and so on; members of methods that cannot be
// decoded are still members, to list, skip or copy.
bool PlausibleMethod(std::span<const std::byte> b) {
  auto c = [&](std::size_t i) { return static_cast<char>(b[i]); };
  bool lz = c(1) == 'l' && (c(2) == 'h' || c(2) == 'z');
  bool pm = c(1) == 'p' && c(2) == 'm';
  return c(0) == '-' && (lz || pm) && c(4) == '-';
}

// What the extended headers of levels 1 to 3 say; each one overrides the base header.
struct Extensions {
  std::optional<std::string> name;
  std::optional<std::string> folder;
  std::optional<std::string> unicodeName;
  std::optional<std::string> unicodeFolder;
  std::optional<std::uint16_t> mode;
  std::optional<std::time_t> unixTime;
  std::optional<std::time_t> windowsTime;
  std::optional<std::uint64_t> packedSize;
  std::optional<std::uint64_t> originalSize;
  std::optional<std::uint16_t> headerCrc;
  std::size_t headerCrcAt = 0;  // where the CRC sits in the header, to zero it for checking
};

// One extended header: its type byte, then data, then the size of the next one (which the
// caller reads). Known types: 0x00 header CRC, 0x01 name, 0x02 folder (0xFF separated), 0x41
// Windows times, 0x42 64-bit sizes, 0x44 and 0x45 name and folder in UTF-16, 0x50 Unix mode,
// 0x54 Unix time.
void ReadExtension(std::span<const std::byte> ext, std::size_t crcAt, Extensions& out) {
  if (ext.empty()) throw Error("damaged header: an empty extended header");
  auto data = ext.subspan(1);
  switch (U8(ext, 0)) {
    case 0x00:
      if (data.size() >= 2) {
        out.headerCrc = U16(data, 0);
        out.headerCrcAt = crcAt + 1;
      }
      break;
    case 0x01:
      out.name = Text(data, 0, data.size());
      break;
    case 0x02:
      out.folder = Text(data, 0, data.size());
      break;
    case 0x41:
      // FILETIME: 100 ns steps since 1601; the second of the three is the modification.
      if (data.size() >= 16) {
        std::uint64_t ft = U64(data, 8);
        constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
        if (ft >= kUnixEpoch)
          out.windowsTime = static_cast<std::time_t>((ft - kUnixEpoch) / 10000000);
      }
      break;
    case 0x42:
      if (data.size() >= 16) {
        out.packedSize = U64(data, 0);
        out.originalSize = U64(data, 8);
      }
      break;
    case 0x44:
      out.unicodeName = Utf16LeToUtf8(data);
      break;
    case 0x45:
      out.unicodeFolder = Utf16LeToUtf8(data);
      break;
    case 0x50:
      if (data.size() >= 2) out.mode = U16(data, 0);
      break;
    case 0x54:
      if (data.size() >= 4) out.unixTime = static_cast<std::time_t>(U32(data, 0));
      break;
    default:
      break;
  }
}

// Walks a chain of extended headers held in bytes from at; sizeWidth is 2 or 4. Returns the
// bytes the chain used.
std::size_t ReadExtensionChain(std::span<const std::byte> bytes, std::size_t at,
                               std::uint64_t firstSize, std::size_t sizeWidth, Extensions& out) {
  std::size_t start = at;
  std::uint64_t size = firstSize;
  while (size != 0) {
    if (size < 1 + sizeWidth || size > bytes.size() - at)
      throw Error("damaged header: an extended header runs past the header's end");
    std::size_t length = static_cast<std::size_t>(size);
    ReadExtension(bytes.subspan(at, length - sizeWidth), at, out);
    size = sizeWidth == 2 ? U16(bytes, at + length - 2) : U32(bytes, at + length - 4);
    at += length;
  }
  return at - start;
}

// The UTF-8 path: the stored bytes decoded, then the folder and name of the UTF-16 headers in
// place of what the bytes say. A UTF-16 folder may separate its parts with U+FFFF or '\\'.
std::string DecodedPath(const MemberHeader& h, NameEncoding encoding) {
  std::string path = DecodeStoredPath(h.rawPath, h.osId, encoding);
  if (!h.unicodeName && !h.unicodeFolder) return path;
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (h.unicodeFolder) {
    folder.clear();
    for (std::size_t pos = 0; pos < h.unicodeFolder->size();) {
      if (h.unicodeFolder->compare(pos, 3, "\xEF\xBF\xBF") == 0) {
        folder.push_back('/');
        pos += 3;
      } else {
        char c = (*h.unicodeFolder)[pos++];
        folder.push_back(c == '\\' ? '/' : c);
      }
    }
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
  }
  if (h.unicodeName) name = *h.unicodeName;
  if (folder.empty()) return name;
  return name.empty() ? folder + '/' : folder + '/' + name;
}

// Level 1 headers keep their extended headers after the base header, counted in the packed
// size: read them one by one from the source, each within what is left.
std::uint64_t ReadLevel1Extensions(const PositionalSource& source, std::uint64_t at,
                                   std::uint64_t firstSize, std::uint64_t packed, Extensions& out) {
  std::uint64_t used = 0;
  std::uint64_t size = firstSize;
  while (size != 0) {
    if (size < 3 || size > packed - used || used + size > kMaxHeaderBytes)
      throw Error("damaged header: extended headers run past the member's data");
    Bytes ext = ReadExactly(source, at + used, static_cast<std::size_t>(size));
    ReadExtension(std::span<const std::byte>(ext).first(ext.size() - 2), 0, out);
    size = U16(ext, ext.size() - 2);
    used += ext.size();
  }
  return used;
}

void ApplyExtensions(const Extensions& ext, MemberHeader& h) {
  if (ext.name || ext.folder) {
    std::string folder = ext.folder.value_or("");
    std::string name = ext.name.value_or(h.rawPath);
    if (!folder.empty() && !name.empty()) {
      unsigned char last = static_cast<unsigned char>(folder.back());
      if (last != 0xFF && last != '/' && last != '\\') folder.push_back('\xFF');
    }
    h.rawPath = folder + name;
  }
  if (ext.mode) h.unixMode = ext.mode;
  if (ext.unixTime)
    h.modified = *ext.unixTime;
  else if (ext.windowsTime)
    h.modified = *ext.windowsTime;
  if (ext.originalSize) h.originalSize = *ext.originalSize;
  h.unicodeName = ext.unicodeName;
  h.unicodeFolder = ext.unicodeFolder;
}

// Worked example, level 2: "1F 00 2D 6C 68 35 2D ..." is a header of 0x1F bytes in all,
// method -lh5-; the sizes, time, level (byte 20), data CRC and OS id follow, and from byte 24
// the chain of extended headers, each led by the size of the next.
MemberHeader ParseHeader(const PositionalSource& source, std::uint64_t offset,
                         NameEncoding encoding) {
  std::array<std::byte, 24> base_bytes;
  const std::span<const std::byte> base(base_bytes.data(), ReadSmall(source, offset, base_bytes));
  if (base.size() < 21) throw Error("truncated archive: a member header is cut short");
  if (!PlausibleMethod(base.subspan(2, 5)))
    throw Error("not an LZH archive: no member header where one should be");
  MemberHeader h;
  h.headerOffset = offset;
  h.method = Text(base, 2, 5);
  h.level = U8(base, 20);
  std::uint64_t packed = U32(base, 7);
  h.originalSize = U32(base, 11);
  Extensions ext;

  if (h.level == 0 || h.level == 1) {
    std::size_t total = U8(base, 0) + 2u;
    Bytes bytes = ReadExactly(source, offset, total);
    unsigned sum = 0;
    for (std::size_t i = 2; i < total; ++i) sum += U8(bytes, i);
    if ((sum & 0xFF) != U8(bytes, 1)) throw Error("damaged header: checksum mismatch");
    std::size_t nameLength = total > 22 ? U8(bytes, 21) : 0;
    std::size_t after = 22 + nameLength;  // the data CRC
    if (total < after + 2 || (h.level == 1 && total < after + 5))
      throw Error("damaged header: the name runs past the header's end");
    h.rawPath = Text(bytes, 22, nameLength);
    h.crc = U16(bytes, after);
    h.modified = FromDosTime(U32(bytes, 15));
    if (h.level == 0) {
      if (total > after + 2) h.osId = U8(bytes, after + 2);
      // The Unix extension of level 0: OS id 'U', a version byte, time, mode, uid, gid.
      if (h.osId == 'U' && total >= after + 2 + 12) {
        h.modified = static_cast<std::time_t>(U32(bytes, after + 4));
        h.unixMode = U16(bytes, after + 8);
      }
      h.dataOffset = offset + total;
    } else {
      h.osId = U8(bytes, after + 2);
      std::uint64_t used =
          ReadLevel1Extensions(source, offset + total, U16(bytes, total - 2), packed, ext);
      packed -= used;
      h.dataOffset = offset + total + used;
    }
  } else if (h.level == 2 || h.level == 3) {
    std::size_t baseLength = h.level == 2 ? 26 : 32;
    std::array<std::byte, 32> head_bytes;
    const std::span<const std::byte> head(head_bytes.data(), baseLength);
    if (source(offset, std::span<std::byte>(head_bytes).first(baseLength)) != baseLength)
      throw Error("truncated archive: a member header is cut short");
    std::uint64_t total = h.level == 2 ? U16(head, 0) : U32(head, 24);
    if (h.level == 3 && U16(head, 0) != 4) throw Error("damaged header: bad level 3 word size");
    if (total < baseLength || total > kMaxHeaderBytes)
      throw Error("damaged header: impossible header size");
    Bytes bytes = ReadExactly(source, offset, static_cast<std::size_t>(total));
    h.crc = U16(bytes, 21);
    h.osId = U8(bytes, 23);
    h.modified = static_cast<std::time_t>(U32(bytes, 15));
    std::uint64_t first = h.level == 2 ? U16(bytes, 24) : U32(bytes, 28);
    // Extended headers may be followed by a padding byte, which the header CRC covers.
    ReadExtensionChain(bytes, baseLength, first, h.level == 2 ? 2 : 4, ext);
    if (ext.headerCrc) {
      // The CRC of the header with its own field taken as zeros.
      const std::span<const std::byte> all(bytes);
      const std::byte zeros[2] = {};
      std::uint16_t crc = Crc16(0, all.first(ext.headerCrcAt));
      crc = Crc16(crc, zeros);
      crc = Crc16(crc, all.subspan(ext.headerCrcAt + 2));
      if (crc != *ext.headerCrc) throw Error("damaged header: header CRC mismatch");
    }
    h.dataOffset = offset + total;
  } else {
    throw Error("damaged header: unknown header level " + std::to_string(h.level));
  }

  ApplyExtensions(ext, h);
  h.packedSize = ext.packedSize.value_or(packed);
  if (h.packedSize > kMaxMemberBytes || h.originalSize > kMaxMemberBytes)
    throw Error("damaged header: impossible member size");
  h.endOffset = h.dataOffset + h.packedSize;

  h.path = DecodedPath(h, encoding);
  // Links are stored as "name|target" with no data.
  bool linkMode = h.unixMode && (*h.unixMode & 0xF000) == 0xA000;
  if (auto bar = h.path.find('|'); bar != std::string::npos && (linkMode || h.method == "-lhd-")) {
    h.symlinkTarget = h.path.substr(bar + 1);
    h.path.resize(bar);
  }
  h.isDirectory = h.method == "-lhd-" && !h.symlinkTarget;
  while (h.isDirectory && !h.path.empty() && h.path.back() == '/') h.path.pop_back();
  return h;
}

// Feeds liblhasa's decoder from the member's packed bytes, read ahead in large chunks since
// the decoder asks for a few bytes at a time. The decoder is C code, so nothing may throw
// across it: a short read is noted and reported after the decoder returns.
struct Feed {
  const PositionalSource* source;
  std::uint64_t position;  // of the next byte to read from the source
  std::uint64_t end;
  std::vector<std::byte> buffer = std::vector<std::byte>(1 << 16);
  std::size_t next = 0;
  std::size_t filled = 0;
  bool truncated = false;
  int callsAtEnd = 0;
};

// Some decoders take a short answer for the end of the data, so every request is filled.
bool Refill(Feed& feed) {
  std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(feed.buffer.size(), feed.end - feed.position));
  std::size_t got = 0;
  if (want > 0) {
    try {
      got = (*feed.source)(feed.position, std::span<std::byte>(feed.buffer).first(want));
    } catch (...) {
      got = 0;
    }
    if (got < want) {
      feed.truncated = true;
      feed.end = feed.position + got;
    }
  }
  feed.position += got;
  feed.next = 0;
  feed.filled = got;
  return got > 0;
}

std::size_t FeedDecoder(void* out, std::size_t length, void* data) {
  auto* feed = static_cast<Feed*>(data);
  auto* bytes = static_cast<std::byte*>(out);
  std::size_t done = 0;
  while (done < length) {
    if (feed->next == feed->filled && !Refill(*feed)) break;
    std::size_t n = std::min(length - done, feed->filled - feed->next);
    std::memcpy(bytes + done, feed->buffer.data() + feed->next, n);
    feed->next += n;
    done += n;
  }
  if (done == 0) ++feed->callsAtEnd;
  return done;
}

// Serves small reads (headers, the packed data of small members) from one window of the
// archive read ahead, so a member costs no system call of its own; large reads go straight
// to the source. A read far from the window (the next header behind a large member) fills
// only a page or so, so walking the headers of large members reads little more than the
// headers. The archive is not written while a reader reads it.
constexpr std::size_t kWindow = std::size_t{1} << 17;
constexpr std::size_t kPage = 4096;

PositionalSource ReadAhead(PositionalSource source) {
  struct Window {
    PositionalSource source;
    std::vector<std::byte> bytes = std::vector<std::byte>(kWindow);
    std::uint64_t start = 0;
    std::size_t asked = 0;  // how much the last fill asked for
    std::size_t filled = 0;
  };
  auto window = std::make_shared<Window>();
  window->source = std::move(source);
  return [window](std::uint64_t offset, std::span<std::byte> out) -> std::size_t {
    Window& w = *window;
    const bool within = w.asked > 0 && offset >= w.start && offset - w.start <= w.filled;
    // Held whole, or the window reaches the end of the archive.
    const bool held = within && (out.size() <= w.filled - (offset - w.start) || w.filled < w.asked);
    if (!held) {
      if (out.size() >= kWindow / 4) return w.source(offset, out);
      // The first read fills a page too: it may be the only one.
      const bool near =
          w.asked > 0 && offset + kWindow >= w.start && offset <= w.start + w.filled + kWindow;
      w.asked = near ? kWindow : std::max(kPage, out.size());
      w.start = offset;
      w.filled = 0;
      w.filled = w.source(offset, std::span<std::byte>(w.bytes).first(w.asked));
    }
    const std::size_t at = static_cast<std::size_t>(offset - w.start);
    const std::size_t n = std::min(out.size(), w.filled - at);
    std::memcpy(out.data(), w.bytes.data() + at, n);
    return n;
  };
}

struct DecoderDeleter {
  void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

}  // namespace

bool CanDecode(std::string_view method) {
  static constexpr std::string_view kMethods[] = {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-",
                                                  "-lh7-", "-lhd-", "-lzs-", "-lz4-", "-lz5-"};
  return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

ArchiveReader::ArchiveReader(int fd, std::uint64_t start) : ArchiveReader(SourceOfFd(fd), start) {}

ArchiveReader::ArchiveReader(PositionalSource source, std::uint64_t start)
    : source_(ReadAhead(std::move(source))), position_(start) {}

std::optional<std::uint64_t> ArchiveReader::findFirstHeader(std::uint64_t from) {
  constexpr std::size_t kChunk = 1 << 16;
  for (std::uint64_t at = from;; at += kChunk) {
    Bytes chunk = ReadAt(source_, at, kChunk + 6);
    for (std::size_t i = 0; i + 5 <= chunk.size() && i < kChunk; ++i) {
      if (chunk[i] != std::byte{'-'} || at + i < from + 2) continue;
      if (!PlausibleMethod(std::span<const std::byte>(chunk).subspan(i, 5))) continue;
      try {
        ParseHeader(source_, at + i - 2, nameEncoding_);
      } catch (const Error&) {
        continue;
      }
      position_ = at + i - 2;
      current_.reset();
      return position_;
    }
    if (chunk.size() < kChunk + 6) return std::nullopt;
  }
}

std::optional<MemberHeader> ArchiveReader::next() {
  if (current_) position_ = current_->endOffset;
  current_.reset();
  std::array<std::byte, 1> first;
  if (ReadSmall(source_, position_, first) == 0 || first[0] == std::byte{0}) return std::nullopt;
  current_ = ParseHeader(source_, position_, nameEncoding_);
  std::array<std::byte, 1> last;
  if (current_->packedSize > 0 && ReadSmall(source_, current_->endOffset - 1, last) == 0) {
    std::string path = current_->path;
    current_.reset();
    throw Error("truncated archive: the data of " + path + " is cut short");
  }
  return current_;
}

const MemberHeader& ArchiveReader::current() const {
  if (!current_) throw Error("no current member");
  return *current_;
}

DecodeResult DecodeWithLiblhasa(const MemberHeader& h, const PositionalSource& source,
                                const ByteSink& sink, const Progress& progress) {
  std::array<char, 6> name{};
  std::copy(h.method.begin(), h.method.end(), name.begin());
  LHADecoderType* type = lha_decoder_for_name(name.data());
  if (type == nullptr) throw Error("unsupported method " + h.method + " for " + h.path);

  Feed feed{&source, h.dataOffset, h.endOffset};
  std::unique_ptr<LHADecoder, DecoderDeleter> decoder(
      lha_decoder_new(type, FeedDecoder, &feed, static_cast<std::size_t>(h.originalSize)));
  if (!decoder) throw Error("out of memory for the decoder");

  std::vector<std::uint8_t> buffer(1 << 16);
  DecodeResult result;
  // Once the packed data is used up a damaged stream could keep the decoder asking for more;
  // a few empty answers are normal, many mean it is making things up.
  while (feed.callsAtEnd < 64) {
    std::size_t got = lha_decoder_read(decoder.get(), buffer.data(), buffer.size());
    if (got == 0) break;
    std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(buffer.data()), got);
    result.length += got;
    sink(bytes);
    if (progress) progress(result.length, h.originalSize);
  }
  if (feed.truncated) throw Error("truncated archive: the data of " + h.path + " is cut short");
  // The decoder keeps the CRC-16 of what it produced.
  result.crc = static_cast<std::uint16_t>(lha_decoder_get_crc(decoder.get()));
  return result;
}

bool ArchiveReader::extractTo(const ByteSink& sink, const Progress& progress) {
  const MemberHeader& h = current();
  if (h.method == "-lhd-") return h.originalSize == 0;
  DecodeResult result;
  if (LhDecoder::Handles(h.method)) {
    if (!decoder_) decoder_ = std::make_shared<LhDecoder>();
    result = decoder_->decode(h, source_, sink, progress);
  } else {
    result = DecodeWithLiblhasa(h, source_, sink, progress);
  }
  return result.length == h.originalSize && result.crc == h.crc;
}

bool ArchiveReader::extractTo(int fd, const Progress& progress) {
  return extractTo(SinkOfFd(fd), progress);
}

void ArchiveReader::copyRawTo(const ByteSink& sink) {
  const MemberHeader& h = current();
  constexpr std::size_t kChunk = 1 << 16;
  for (std::uint64_t at = h.headerOffset; at < h.endOffset;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, h.endOffset - at));
    Bytes bytes = ReadAt(source_, at, want);
    if (bytes.size() != want)
      throw Error("truncated archive: the data of " + h.path + " is cut short");
    sink(bytes);
    at += want;
  }
}

}  // namespace lzh
