// The member-name decoder shared by the archiver and the self-extracting stub. The Shift-JIS
// table is generated (scripts/gen-sjis-table.py) so that the statically linked stub needs no
// converter at run time.
#include "lzh/name_core.h"

#include <algorithm>
#include <array>

#include "dosfs/cp437_table.h"

namespace lzh::names {
namespace {

#include "lzh/sjis_table.inc"

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::size_t kTrailFirst = 0x40;
constexpr std::string_view kUtf8Noncharacter = "\xEF\xBF\xBF";  // U+FFFF

// Row of each lead byte in kSjisRows, or -1.
constexpr std::array<int, 256> kLeadRow = [] {
  std::array<int, 256> rows{};
  rows.fill(-1);
  for (std::size_t i = 0; i < std::size(kSjisLeads); ++i) rows[kSjisLeads[i]] = static_cast<int>(i);
  return rows;
}();

bool IsLead(unsigned char b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// bytes[pos, pos + n) as far as there are bytes; unlike substr it never throws, which the stub
// (without exceptions) could not link.
std::string_view Part(std::string_view bytes, std::size_t pos, std::size_t n) {
  return std::string_view(bytes.data() + pos, std::min(n, bytes.size() - pos));
}

// Passes bytes on with every '\\' as '/': each encoding keeps a single-byte '\\' as itself,
// and it separates folders in MS-DOS names.
class Slashes final : public NameSink {
 public:
  explicit Slashes(NameSink& out) : out_(out) {}
  void add(const char* bytes, std::size_t n) override {
    for (std::size_t start = 0, i = 0; i <= n; ++i) {
      if (i < n && bytes[i] != '\\') continue;
      if (i > start) out_.add(bytes + start, i - start);
      if (i < n) out_.add("/", 1);
      start = i + 1;
    }
  }

 private:
  NameSink& out_;
};

// Counts the bytes and finds the last '/', passing nothing on.
class LastSlash final : public NameSink {
 public:
  void add(const char* bytes, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      if (bytes[i] == '/') slash = size + i;
    }
    size += n;
  }
  std::size_t size = 0;
  std::optional<std::size_t> slash;
};

// Passes on bytes [from, to) of what it is given.
class Window final : public NameSink {
 public:
  Window(NameSink& out, std::size_t from, std::size_t to) : out_(out), from_(from), to_(to) {}
  void add(const char* bytes, std::size_t n) override {
    const std::size_t first = from_ > at_ ? from_ - at_ : 0;
    const std::size_t last = to_ > at_ ? std::min(n, to_ - at_) : 0;
    if (first < last) out_.add(bytes + first, last - first);
    at_ += n;
  }

 private:
  NameSink& out_;
  std::size_t from_, to_;
  std::size_t at_ = 0;
};

// The length of the UTF-16 folder (as UTF-8) up to its last byte that is not a separator: the
// part of it a path keeps.
std::size_t KeptFolder(std::string_view folder) {
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < folder.size();) {
    if (Part(folder, pos, 3) == kUtf8Noncharacter) {
      pos += 3;
      continue;
    }
    if (folder[pos] != '\\' && folder[pos] != '/') keep = pos + 1;
    ++pos;
  }
  return keep;
}

// The kept part of the UTF-16 folder with '/' for U+FFFF and '\\'.
void AddUnicodeFolder(std::string_view folder, NameSink& out) {
  const std::size_t keep = KeptFolder(folder);
  for (std::size_t pos = 0; pos < keep;) {
    const bool separator = Part(folder, pos, 3) == kUtf8Noncharacter;
    const char c = separator || folder[pos] == '\\' ? '/' : folder[pos];
    pos += separator ? 3 : 1;
    out.add(&c, 1);
  }
}

}  // namespace

void AddUtf8(char32_t cp, NameSink& out) {
  char bytes[4];
  out.add(bytes, dosfs::EncodeUtf8(cp, bytes));
}

bool IsUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();)
    if (!dosfs::DecodeUtf8(bytes, pos)) return false;
  return true;
}

std::size_t ShiftJisAt(std::string_view bytes, std::size_t pos, char32_t& cp) {
  const auto b = static_cast<unsigned char>(bytes[pos]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  if (b >= 0xA1 && b <= 0xDF) {
    cp = char32_t{0xFF61} + (b - 0xA1);
    return 1;
  }
  if (!IsLead(b) || pos + 1 >= bytes.size()) return 0;
  const auto t = static_cast<unsigned char>(bytes[pos + 1]);
  const int row = kLeadRow[b];
  if (row < 0 || t < kTrailFirst || t > 0xFC) return 0;
  cp = kSjisRows[row][t - kTrailFirst];
  return cp == 0 ? 0 : 2;
}

bool IsShiftJis(std::string_view bytes) {
  char32_t cp = 0;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = ShiftJisAt(bytes, pos, cp);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::size_t ShiftJisOf(char32_t cp, unsigned char bytes[2]) {
  if (cp < 0x80) {
    bytes[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp >= 0xFF61 && cp <= 0xFF9F) {
    bytes[0] = static_cast<unsigned char>(0xA1 + (cp - 0xFF61));
    return 1;
  }
  std::size_t found = 0;
  for (std::size_t row = 0; row < std::size(kSjisLeads); ++row) {
    const unsigned char lead = kSjisLeads[row];
    const bool chosenByNec = lead == 0xED || lead == 0xEE;
    if (found != 0 && chosenByNec) continue;
    for (std::size_t t = 0; t < std::size(kSjisRows[row]); ++t) {
      if (kSjisRows[row][t] != cp) continue;
      bytes[0] = lead;
      bytes[1] = static_cast<unsigned char>(kTrailFirst + t);
      if (!chosenByNec) return 2;
      found = 2;
      break;
    }
  }
  return found;
}

NameEncoding AutoEncoding(std::string_view bytes, std::uint8_t osId) {
  if (IsUtf8(bytes)) return NameEncoding::Utf8;
  if (osId == 'A') return NameEncoding::Latin1;
  if (IsShiftJis(bytes)) return NameEncoding::ShiftJis;
  if (osId == 0 || osId == 'M') return NameEncoding::Cp437;
  return NameEncoding::Latin1;
}

void AddPart(std::string_view bytes, std::uint8_t osId, NameEncoding encoding, NameSink& out) {
  switch (encoding == NameEncoding::Auto ? AutoEncoding(bytes, osId) : encoding) {
    case NameEncoding::Auto:  // AutoEncoding never gives it
    case NameEncoding::Utf8:
      for (std::size_t pos = 0; pos < bytes.size();) {
        const auto cp = dosfs::DecodeUtf8(bytes, pos);
        AddUtf8(cp ? *cp : kReplacement, out);
        if (!cp) ++pos;
      }
      return;
    case NameEncoding::ShiftJis:
      for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t cp = kReplacement;
        const std::size_t length = ShiftJisAt(bytes, pos, cp);
        AddUtf8(length == 0 ? kReplacement : cp, out);
        pos += length == 0 ? 1 : length;
      }
      return;
    case NameEncoding::Latin1:
      for (const char c : bytes) AddUtf8(static_cast<unsigned char>(c), out);
      return;
    case NameEncoding::Cp437:
      for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        AddUtf8(code < 0x80 ? char32_t{code} : dosfs::kCp437Unicode[code], out);
      }
      return;
  }
}

void AddUtf16Le(std::span<const std::byte> bytes, NameSink& out) {
  const auto unit = [&](std::size_t i) {
    return static_cast<char32_t>(std::to_integer<unsigned>(bytes[i]) |
                                 (std::to_integer<unsigned>(bytes[i + 1]) << 8));
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AddUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
        i += 2;
        continue;
      }
    }
    AddUtf8(u >= 0xD800 && u <= 0xDFFF ? kReplacement : u, out);
  }
  if (i < bytes.size()) AddUtf8(kReplacement, out);
}

void AddStoredPath(std::string_view raw, std::uint8_t osId, NameEncoding encoding, NameSink& out,
                   std::size_t nameAt) {
  Slashes slashes(out);
  for (std::size_t start = 0;;) {
    std::size_t end = raw.find('\xFF', start);
    if (end != std::string_view::npos && end >= nameAt) end = std::string_view::npos;
    const std::string_view part = Part(raw, start, end - start);
    AddPart(part, osId, encoding, slashes);
    if (end == std::string_view::npos) break;
    out.add("/", 1);
    start = end + 1;
  }
}

void AddMemberPath(const MemberNames& names, NameEncoding encoding, NameSink& out) {
  if (!names.unicodeName && !names.unicodeFolder) {
    return AddStoredPath(names.raw, names.osId, encoding, out, names.nameAt);
  }
  // The stored path's folder and last part, where its last '/' falls once decoded.
  LastSlash stored;
  AddStoredPath(names.raw, names.osId, encoding, stored, names.nameAt);
  const std::size_t folderEnd = stored.slash.value_or(0);
  const std::size_t nameStart = stored.slash ? *stored.slash + 1 : 0;
  const bool hasFolder =
      names.unicodeFolder ? KeptFolder(*names.unicodeFolder) != 0 : folderEnd != 0;
  if (hasFolder) {
    if (names.unicodeFolder) {
      AddUnicodeFolder(*names.unicodeFolder, out);
    } else {
      Window folder(out, 0, folderEnd);
      AddStoredPath(names.raw, names.osId, encoding, folder, names.nameAt);
    }
    out.add("/", 1);
  }
  if (names.unicodeName) {
    out.add(names.unicodeName->data(), names.unicodeName->size());
  } else {
    Window name(out, nameStart, stored.size);
    AddStoredPath(names.raw, names.osId, encoding, name, names.nameAt);
  }
}

}  // namespace lzh::names
