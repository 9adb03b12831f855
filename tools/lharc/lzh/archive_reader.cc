// Member headers (parsed by header_core.h, its faults as Error, names decoded) and extraction:
// our decoder for the common methods, liblhasa's for the rare ones.
#include <lha_decoder.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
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
// source), the header held in a buffer of its own; nothing past `end` is read, as if the
// archive ended there.
class SourceIo final : public hdr::Io {
 public:
  SourceIo(const PositionalSource& source, std::uint64_t end) : source_(source), end_(end) {}
  bool read(std::uint64_t offset, std::byte* to, std::size_t n, std::size_t& got) override {
    got = offset >= end_ ? 0
                         : source_(offset, std::span<std::byte>(
                                               to, static_cast<std::size_t>(
                                                       std::min<std::uint64_t>(n, end_ - offset))));
    return true;
  }
  std::byte* hold(std::size_t n) override {
    // Not cleared: a header that claims a megabyte costs only the bytes that are read.
    if (size_ < n) {
      auto more = std::make_unique_for_overwrite<std::byte[]>(n);
      if (size_ != 0) std::memcpy(more.get(), held_.get(), size_);
      held_ = std::move(more);
      size_ = n;
    }
    return held_.get();
  }
  std::span<const std::byte> held() const { return {held_.get(), size_}; }

 private:
  const PositionalSource& source_;
  std::uint64_t end_;
  std::unique_ptr<std::byte[]> held_;
  std::size_t size_ = 0;
};

// The most header bytes a salvaging walk reads to check a header it may go on at: level 2's
// largest. A level 3 header, or a level 1 header's extended headers, may claim a megabyte, to
// be read before the check fails; junk made of such claims would cost a megabyte each. No real
// header comes near.
constexpr std::uint64_t kLargestResyncHeader = 0xFFFF;

std::string FaultMessage(hdr::Fault fault, int level) {
  std::string message = hdr::FaultText(fault);
  if (fault == hdr::Fault::UnknownLevel) message += ' ' + std::to_string(level);
  return message;
}

// What a salvaging walk says of the bytes it passes over where a header should be: what is
// wrong with the header standing there, though damaged; nothing where none does.
std::string DamageAt(hdr::Fault fault, int level) {
  if (fault == hdr::Fault::Truncated) return "damaged header: it runs past the end of the archive";
  if (fault == hdr::Fault::NotAHeader || fault == hdr::Fault::None) return {};
  return FaultMessage(fault, level);
}

// The header at offset into h, or what is wrong with it (the level in h.level). checked: the
// header carries a check of its own bytes that held (a checksum, or a level 2 or 3 header CRC).
hdr::Fault ReadHeader(const PositionalSource& source, std::uint64_t offset, NameEncoding encoding,
                      MemberHeader& h, bool& checked, std::uint64_t largest = hdr::kMaxHeld,
                      hdr::SelfCheck check = hdr::SelfCheck::Held) {
  SourceIo io(source, offset + largest);
  hdr::Header parsed;
  if (const hdr::Fault fault = hdr::Parse(io, offset, parsed, check); fault != hdr::Fault::None) {
    h.level = parsed.level;
    return fault;
  }
  checked = check == hdr::SelfCheck::Held && (parsed.level <= 1 || parsed.hasHeaderCrc);
  const std::span<const std::byte> held = io.held();
  auto text = [&](hdr::Slice s) { return Text(held, s.at, s.size); };
  h = MemberHeader{};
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
  return hdr::Fault::None;
}

MemberHeader ParseHeader(const PositionalSource& source, std::uint64_t offset,
                         NameEncoding encoding) {
  MemberHeader h;
  bool checked = false;
  if (const hdr::Fault fault = ReadHeader(source, offset, encoding, h, checked);
      fault != hdr::Fault::None) {
    throw Error(FaultMessage(fault, h.level));
  }
  return h;
}

// Whether the member's packed data is all inside the archive.
bool DataInside(const PositionalSource& source, const MemberHeader& h) {
  std::array<std::byte, 1> last;
  return h.packedSize == 0 || ReadSmall(source, h.endOffset - 1, last) == 1;
}

std::string CutData(const MemberHeader& h) {
  return "truncated archive: the data of " + h.path + " is cut short";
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
// liblhasa knows (0.3.1: -lh1-, -lhx-, -lzs-, -lz4-, -lz5-, -pm0- to -pm2-), asked rather than
// listed here.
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

ArchiveReader::Found ArchiveReader::scan(
    std::uint64_t from, std::uint64_t until,
    const std::function<std::optional<std::uint64_t>(std::uint64_t)>& accept) {
  constexpr std::size_t kChunk = 1 << 16;
  // Each chunk is read with the rest of a method field that begins in it. A '-' is rare in
  // anything, and a method field rarer: memchr passes the rest at memory speed.
  constexpr std::size_t kMethod = 5;
  for (std::uint64_t at = from + 2; at < until + 2; at += kChunk) {
    const Bytes chunk = ReadAt(source_, at, kChunk + kMethod - 1);
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>({chunk.size(), kChunk, until + 2 - at}));
    const std::byte* bytes = chunk.data();
    for (std::size_t i = 0; i < limit; ++i) {
      const void* dash = std::memchr(bytes + i, '-', limit - i);
      if (dash == nullptr) break;
      i = static_cast<std::size_t>(static_cast<const std::byte*>(dash) - bytes);
      if (i + kMethod > chunk.size() || !hdr::PlausibleMethod(bytes + i)) continue;
      if (const auto end = accept(at + i - 2)) return {at + i - 2, *end, 0};
    }
    if (chunk.size() < kChunk + kMethod - 1) return {std::nullopt, 0, at + chunk.size()};
  }
  return {std::nullopt, 0, until};
}

std::optional<std::uint64_t> ArchiveReader::findFirstHeader(std::uint64_t from,
                                                            std::uint64_t within) {
  const Found found =
      scan(from, from + within, [&](std::uint64_t at) -> std::optional<std::uint64_t> {
        try {
          return ParseHeader(source_, at, nameEncoding_).endOffset;
        } catch (const Error& error) {
          if (error.errnum() != 0) throw;
          return std::nullopt;
        }
      });
  if (!found.at) return std::nullopt;
  position_ = *found.at;
  current_.reset();
  return position_;
}

void ArchiveReader::startBehindDamage(std::uint64_t first_header) {
  MemberHeader h;
  bool checked = false;
  const hdr::Fault fault = ReadHeader(source_, position_, nameEncoding_, h, checked);
  damagedStart_ = Skipped{position_, first_header, DamageAt(fault, h.level)};
  position_ = first_header;
  current_.reset();
}

void ArchiveReader::salvage(SkipReport report, bool listing) {
  salvage_ = std::move(report);
  listing_ = listing;
}

ArchiveReader::Found ArchiveReader::resync(std::uint64_t from) {
  // The last search found nothing before found_ from where it began: nor does this one.
  if (found_ && searchedFrom_ <= from && (!found_->at || from <= *found_->at)) return *found_;
  // Anything in the form of a header may stand in damaged bytes: only a header whose own check
  // holds and whose data is all there is taken for one.
  searchedFrom_ = from;
  found_ = scan(from, std::numeric_limits<std::uint64_t>::max() - kStubSearchBytes,
                [&](std::uint64_t at) -> std::optional<std::uint64_t> {
                  MemberHeader h;
                  bool checked = false;
                  if (ReadHeader(source_, at, nameEncoding_, h, checked, kLargestResyncHeader) !=
                          hdr::Fault::None ||
                      !checked || !DataInside(source_, h)) {
                    return std::nullopt;
                  }
                  return h.endOffset;
                });
  return *found_;
}

std::optional<std::uint64_t> ArchiveReader::cutBy(const MemberHeader& h) {
  if (!DataInside(source_, h)) {
    // Its data runs past the end: a member that follows cuts it short, or the archive does.
    return resync(h.dataOffset).at;
  }
  std::array<std::byte, 7> after;
  const std::size_t got = ReadSmall(source_, h.endOffset, after);
  if (got == 0 || after[0] == std::byte{0} ||
      (got == after.size() && hdr::PlausibleMethod(after.data() + 2))) {
    return std::nullopt;
  }
  // Bytes taken out of the data put the next header inside what the header counts as data;
  // one whose data reaches past that end is the next member (a member's own bytes, say an
  // archive stored in it, lie wholly inside). Searched from the data's start, so nothing
  // before the found header is searched again.
  for (std::uint64_t from = h.dataOffset; from < h.endOffset;) {
    const Found found = resync(from);
    if (!found.at || *found.at >= h.endOffset) return std::nullopt;
    if (found.endOffset > h.endOffset) return found.at;
    from = *found.at + 1;
  }
  return std::nullopt;
}

std::optional<MemberHeader> ArchiveReader::fittingDespiteItsCheck(std::uint64_t at) {
  MemberHeader h;
  bool checked = false;
  if (ReadHeader(source_, at, nameEncoding_, h, checked, hdr::kMaxHeld, hdr::SelfCheck::Ignored) !=
          hdr::Fault::None ||
      !DataInside(source_, h)) {
    return std::nullopt;
  }
  std::array<std::byte, 1> first;
  if (ReadSmall(source_, h.endOffset, first) == 0 || first[0] == std::byte{0}) return h;
  MemberHeader behind;
  if (ReadHeader(source_, h.endOffset, nameEncoding_, behind, checked, kLargestResyncHeader) !=
          hdr::Fault::None ||
      !checked) {
    return std::nullopt;
  }
  return h;
}

std::optional<MemberHeader> ArchiveReader::salvagingNext() {
  for (;;) {
    std::array<std::byte, 1> first;
    if (ReadSmall(source_, position_, first) == 0 || first[0] == std::byte{0}) return std::nullopt;
    MemberHeader h;
    bool checked = false;
    hdr::Fault fault = ReadHeader(source_, position_, nameEncoding_, h, checked);
    if (fault == hdr::Fault::Checksum || fault == hdr::Fault::HeaderCrc) {
      if (auto taken = fittingDespiteItsCheck(position_)) {
        salvage_({position_, position_, FaultMessage(fault, h.level)});
        current_ = std::move(taken);
        return current_;
      }
    }
    if (fault == hdr::Fault::None) {
      const std::optional<std::uint64_t> cut = cutBy(h);
      if (cut && checked) {
        h.endOffset = *cut;
        h.packedSize = h.endOffset - h.dataOffset;
        h.cutShort = true;
      } else if (!cut && !DataInside(source_, h)) {
        if (!listing_) throw Error(CutData(h));
        truncation_ = CutData(h);
      }
      // A header without a check of its own that does not fit the archive is not taken for
      // one: junk, say, that happens to take its form.
      if (checked || !cut) {
        current_ = std::move(h);
        return current_;
      }
      fault = hdr::Fault::NotAHeader;
    }
    const Found found = resync(position_ + 1);
    if (!found.at && fault == hdr::Fault::Truncated) {
      if (!listing_) throw Error(hdr::FaultText(fault));
      truncation_ = hdr::FaultText(fault);
      return std::nullopt;
    }
    salvage_({position_, found.at.value_or(found.archiveEnd), DamageAt(fault, h.level)});
    if (!found.at) return std::nullopt;
    position_ = *found.at;
  }
}

std::optional<MemberHeader> ArchiveReader::next() {
  if (current_) position_ = current_->endOffset;
  current_.reset();
  if (damagedStart_ && !salvage_)
    throw Error(damagedStart_->damage.empty() ? "no member header at the start"
                                              : damagedStart_->damage);
  if (salvage_) {
    if (truncation_) return std::nullopt;
    if (damagedStart_) {
      // A first header that only fails its own check is read where it fits, as any other.
      const Skipped start = *std::exchange(damagedStart_, std::nullopt);
      if (fittingDespiteItsCheck(start.begin)) {
        position_ = start.begin;
      } else {
        salvage_(start);
      }
    }
    return salvagingNext();
  }
  std::array<std::byte, 1> first;
  if (ReadSmall(source_, position_, first) == 0 || first[0] == std::byte{0}) return std::nullopt;
  current_ = ParseHeader(source_, position_, nameEncoding_);
  if (!DataInside(source_, *current_)) {
    const std::string why = CutData(*current_);
    current_.reset();
    throw Error(why);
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

bool ArchiveReader::decodeWhole(const MemberHeader& h, const ByteSink& sink,
                                const Progress& progress) {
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
    if (!decoder_)
      decoder_ =
          std::make_shared<LhDecoder>(overlapLarge_ ? Overlap::LargeMembers : Overlap::Never);
    result = decoder_->decode(h, source_, out, progress);
  } else {
    result = DecodeWithLiblhasa(h, source_, out, progress);
  }
  strip.finish();
  return result.length == h.originalSize && result.crc == h.crc;
}

bool ArchiveReader::extractTo(const ByteSink& sink, const Progress& progress,
                              const Restart& restart) {
  const MemberHeader& h = current();
  if (h.method == "-lhd-") return h.originalSize == 0;
  const std::string_view other = restart ? lh::OtherSeven(h.method, h.level) : "";
  if (other.empty()) return decodeWhole(h, sink, progress);

  std::exception_ptr damage;
  try {
    if (decodeWhole(h, sink, progress)) return true;
  } catch (const Error& error) {
    // A failed read says nothing of the method.
    if (error.errnum() != 0) throw;
    damage = std::current_exception();
  }
  MemberHeader as = h;
  as.method = other;
  bool good = false;
  try {
    good = decodeWhole(as, [](std::span<const std::byte>) {}, {});
  } catch (const Error& error) {
    if (error.errnum() != 0) throw;
  }
  if (!good) {
    if (damage) std::rethrow_exception(damage);
    return false;
  }
  restart();
  return decodeWhole(as, sink, progress);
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
