// Member headers (parsed by header_core.h, its faults as Error, names decoded) and extraction:
// our decoder for the common methods, liblhasa's for the rare ones.
#include <lha_decoder.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "lzh/archive.h"
#include "lzh/byte_order.h"
#include "lzh/header_core.h"
#include "lzh/lh_decoder.h"

namespace lzh {
namespace {

using Bytes = std::vector<std::byte>;

Bytes ReadAt(const PositionalSource& source, std::uint64_t offset, std::size_t length) {
  Bytes bytes(length);
  bytes.resize(source(offset, bytes));
  return bytes;
}

// A few bytes into a fixed buffer, without an allocation: how many were there.
template <std::size_t N>
std::size_t ReadSmall(const PositionalSource& source, std::uint64_t offset,
                      std::array<std::byte, N>& into) {
  return source(offset, into);
}

// The shared parser's reads through the reader's window (a failed read throws from the
// source), the header held in a buffer of its own.
class SourceIo final : public hdr::Io {
 public:
  explicit SourceIo(const PositionalSource& source) : source_(source) {}
  bool read(std::uint64_t offset, std::byte* to, std::size_t n, std::size_t& got) override {
    got = source_(offset, std::span<std::byte>(to, n));
    return true;
  }
  std::byte* hold(std::size_t n) override {
    if (held_.size() < n) held_.resize(n);
    return held_.data();
  }
  std::span<const std::byte> held() const { return held_; }

 private:
  const PositionalSource& source_;
  Bytes held_;
};

MemberHeader ParseHeader(const PositionalSource& source, std::uint64_t offset,
                         NameEncoding encoding) {
  SourceIo io(source);
  hdr::Header parsed;
  if (const hdr::Fault fault = hdr::Parse(io, offset, parsed); fault != hdr::Fault::None) {
    std::string message = hdr::FaultText(fault);
    if (fault == hdr::Fault::UnknownLevel) message += ' ' + std::to_string(parsed.level);
    throw Error(message);
  }
  const std::span<const std::byte> held = io.held();
  auto text = [&](hdr::Slice s) { return Text(held, s.at, s.size); };
  MemberHeader h;
  h.method.assign(parsed.method, sizeof parsed.method);
  h.level = parsed.level;
  h.osId = parsed.osId;
  h.originalSize = parsed.originalSize;
  h.packedSize = parsed.packedSize;
  h.crc = parsed.crc;
  h.modified = parsed.modified;
  if (parsed.hasMode) h.unixMode = parsed.mode;
  h.headerOffset = parsed.headerOffset;
  h.dataOffset = parsed.dataOffset;
  h.endOffset = parsed.endOffset;
  h.rawPath = text(parsed.folder);
  if (parsed.separated) h.rawPath.push_back('\xFF');
  const std::size_t nameAt = parsed.nameExtension ? h.rawPath.size() : std::string::npos;
  h.rawPath += text(parsed.name);
  if (parsed.hasUnicodeName)
    h.unicodeName = Utf16LeToUtf8(held.subspan(parsed.unicodeName.at, parsed.unicodeName.size));
  if (parsed.hasUnicodeFolder)
    h.unicodeFolder =
        Utf16LeToUtf8(held.subspan(parsed.unicodeFolder.at, parsed.unicodeFolder.size));

  h.comment = DecodeText(text(parsed.comment), h.osId, encoding);
  h.path = DecodeMemberPath({h.rawPath, h.osId, h.unicodeName, h.unicodeFolder, nameAt}, encoding);
  const hdr::MemberForm form = hdr::FormOf(h.method, parsed.hasMode, parsed.mode, h.path);
  if (form.isLink) h.symlinkTarget = h.path.substr(form.targetAt);
  h.isDirectory = form.isFolder;
  h.path.resize(form.pathLength);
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
    // Not cleared: only what a read filled is copied out.
    std::unique_ptr<std::byte[]> bytes = std::make_unique_for_overwrite<std::byte[]>(kWindow);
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
      w.filled = w.source(offset, std::span<std::byte>(w.bytes.get(), w.asked));
    }
    const std::size_t at = static_cast<std::size_t>(offset - w.start);
    const std::size_t n = std::min(out.size(), w.filled - at);
    std::memcpy(out.data(), w.bytes.get() + at, n);
    return n;
  };
}

struct DecoderDeleter {
  void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

// liblhasa's decoder of the method, or nothing: which rare methods decode is what the linked
// liblhasa knows (0.3.1: -lh1-, -lhx-, -lzs-, -lz4-, -lz5-, -pm0- to -pm2-; later ones add
// -lh2-, -lh3-, -lk7-), asked rather than listed here.
LHADecoderType* LiblhasaDecoder(std::string_view method) {
  if (method.size() != 5) return nullptr;
  std::array<char, 6> name{};
  std::copy(method.begin(), method.end(), name.begin());
  return lha_decoder_for_name(name.data());
}

}  // namespace

bool CanDecode(std::string_view method) {
  return method == "-lhd-" || LhDecoder::Handles(method) || LiblhasaDecoder(method) != nullptr;
}

ArchiveReader::ArchiveReader(int fd, std::uint64_t start) : ArchiveReader(SourceOfFd(fd), start) {}

ArchiveReader::ArchiveReader(PositionalSource source, std::uint64_t start)
    : source_(ReadAhead(std::move(source))), position_(start) {}

std::optional<std::uint64_t> ArchiveReader::findFirstHeader(std::uint64_t from,
                                                            std::uint64_t within) {
  constexpr std::size_t kChunk = 1 << 16;
  // The method field sits two bytes into a header.
  const std::uint64_t last = from + within + 2;
  for (std::uint64_t at = from; at < last; at += kChunk) {
    Bytes chunk = ReadAt(source_, at, kChunk + 6);
    for (std::size_t i = 0; i + 5 <= chunk.size() && i < kChunk && at + i < last; ++i) {
      if (chunk[i] != std::byte{'-'} || at + i < from + 2) continue;
      if (!hdr::PlausibleMethod(chunk.data() + i)) continue;
      try {
        ParseHeader(source_, at + i - 2, nameEncoding_);
      } catch (const Error& error) {
        if (error.errnum() != 0) throw;
        continue;
      }
      position_ = at + i - 2;
      current_.reset();
      return position_;
    }
    if (chunk.size() < kChunk + 6) return std::nullopt;
  }
  return std::nullopt;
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

void ArchiveReader::select(const MemberHeader& header) {
  current_ = header;
}

DecodeResult DecodeWithLiblhasa(const MemberHeader& h, const PositionalSource& source,
                                const ByteSink& sink, const Progress& progress) {
  LHADecoderType* type = LiblhasaDecoder(h.method);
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
  // The CRC covers the whole member, MacBinary header and all: only what is given on changes.
  struct Out final : hdr::ByteOut {
    explicit Out(const ByteSink& to) : sink(to) {}
    bool put(const std::byte* bytes, std::size_t n) override {
      sink(std::span<const std::byte>(bytes, n));
      return true;
    }
    const ByteSink& sink;
  } to(sink);
  hdr::MacBinaryStrip strip(to, h.osId, h.originalSize);
  const ByteSink stripped = [&strip](std::span<const std::byte> bytes) {
    strip.add(bytes.data(), bytes.size());
  };
  const ByteSink& out = h.osId == 'm' ? stripped : sink;
  DecodeResult result;
  if (LhDecoder::Handles(h.method)) {
    if (!decoder_) decoder_ = std::make_shared<LhDecoder>();
    result = decoder_->decode(h, source_, out, progress);
  } else {
    result = DecodeWithLiblhasa(h, source_, out, progress);
  }
  strip.finish();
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
