// Short names, version 1. Golden vectors in the tests pin every rule here; changing any of them
// renames files users already know, so a change means a new version.
#include "dosfs/short_names.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "dosfs/cp437.h"

namespace dosfs {
namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kAliasModulus = 36ULL * 36 * 36 * 36;
constexpr std::string_view kBase36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kSymbols = "!#$%&'()-@^_{}~`";

constexpr std::array<std::string_view, 23> kDevices{
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",  "COM8",
    "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$"};

// Which code page 437 codes an upper-case short name may hold, as a table: every name of every
// listing is checked against it.
constexpr std::array<bool, 256> kUpperAllowed = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 128;
  }
  for (const char c : kSymbols) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

bool IsUpperAllowed(unsigned char c) {
  return kUpperAllowed[c];
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool HasLowerAscii(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
bool HasUpperAscii(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Up to three alias characters from host bytes, written at `out`: dots and blanks dropped, ASCII
// upper-cased, characters DOS refuses and everything outside ASCII (one "_" per character, or
// per byte of a sequence that is not UTF-8) as "_". Returns how many were written.
std::size_t CleanThree(std::string_view bytes, char* out) {
  std::size_t written = 0;
  std::size_t pos = 0;
  const auto put = [&](char c) {
    out[written++] = IsUpperAllowed(static_cast<unsigned char>(c)) ? c : '_';
  };
  while (pos < bytes.size() && written < 3) {
    const auto byte = static_cast<unsigned char>(bytes[pos]);
    if (byte < 128) {
      // ASCII, the common case, without decoding.
      ++pos;
      if (byte != '.' && byte != ' ') put(UpperAscii(static_cast<char>(byte)));
      continue;
    }
    const auto cp = DecodeUtf8(bytes, pos);
    if (!cp) {
      ++pos;
      out[written++] = '_';
    } else if (*cp >= 128) {
      out[written++] = '_';
    } else if (*cp != '.' && *cp != ' ') {
      put(UpperAscii(static_cast<char>(*cp)));
    }
  }
  return written;
}

}  // namespace

std::uint64_t Fnv1a64(std::string_view bytes, std::uint64_t state) {
  for (const char c : bytes) {
    state ^= static_cast<unsigned char>(c);
    state *= kFnvPrime;
  }
  return state;
}

bool IsDeviceName(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  // No device name is longer than six characters ("CLOCK$"); upper-cased in place.
  std::array<char, 6> upper{};
  if (base.size() < 3 || base.size() > upper.size()) return false;
  // Every device name starts with one of these: most names are settled by their first letter.
  const char first = UpperAscii(base[0]);
  if (first != 'C' && first != 'P' && first != 'A' && first != 'N' && first != 'L') return false;
  // Bounded by both sizes so that GCC's optimiser sees the copy cannot pass the array.
  for (std::size_t i = 0; i < base.size() && i < upper.size(); ++i) upper[i] = UpperAscii(base[i]);
  const std::string_view text(upper.data(), base.size());
  return std::find(kDevices.begin(), kDevices.end(), text) != kDevices.end();
}

bool IsValidShortName(std::string_view name) {
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot != std::string_view::npos) {
    // A trailing dot is refused: DOS reads "NAME." as "NAME", so it could not be typed back.
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3 || ext.find('.') != std::string_view::npos) return false;
  }
  for (const char c : name) {
    if (c != '.' && !IsUpperAllowed(static_cast<unsigned char>(c))) return false;
  }
  return !IsDeviceName(name);
}

std::optional<std::string> NaturalName(std::string_view host_name) {
  if (host_name.empty() || host_name.size() > 4 * 12) return std::nullopt;
  if (std::all_of(host_name.begin(), host_name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 128; })) {
    // ASCII is its own code page 437 form, one character a byte, and no valid short name is
    // longer than twelve: most long names end here without being copied.
    if (host_name.size() > 12) return std::nullopt;
    // IsValidShortName of the upper-cased form, checked while it is made.
    std::array<char, 12> upper{};
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < host_name.size(); ++i) {
      const char c = UpperAscii(host_name[i]);
      if (c == '.') {
        if (dot != std::string_view::npos) return std::nullopt;
        dot = i;
      } else if (!IsUpperAllowed(static_cast<unsigned char>(c))) {
        return std::nullopt;
      }
      upper[i] = c;
    }
    const std::size_t base = dot == std::string_view::npos ? host_name.size() : dot;
    if (base == 0 || base > 8) return std::nullopt;
    if (dot != std::string_view::npos) {
      const std::size_t ext = host_name.size() - dot - 1;
      if (ext == 0 || ext > 3) return std::nullopt;
    }
    const std::string_view name(upper.data(), host_name.size());
    if (IsDeviceName(name)) return std::nullopt;
    return std::string(name);
  }
  auto cp437 = Utf8ToCp437(host_name);
  if (!cp437) return std::nullopt;
  std::transform(cp437->begin(), cp437->end(), cp437->begin(), UpperAscii);
  if (!IsValidShortName(*cp437)) return std::nullopt;
  return cp437;
}

std::string HashedAlias(std::string_view host_name, unsigned salt) {
  // The extension is what follows the last dot; a name whose only dot leads it (".profile") has
  // none.
  const auto dot = host_name.rfind('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0;
  // PPP~HHHH.EXT, built in place: every long name of every listing is aliased.
  std::array<char, 12> alias{};
  std::size_t size = CleanThree(has_ext ? host_name.substr(0, dot) : host_name, alias.data());

  std::uint64_t hash = Fnv1a64(host_name);
  if (salt > 0) {
    // A NUL never occurs in a host name, so a salted input never equals another name's bytes.
    hash = Fnv1a64(std::string(1, '\0') + std::to_string(salt), hash);
  }
  std::uint64_t value = hash % kAliasModulus;
  alias[size] = '~';
  for (std::size_t i = 4; i > 0; --i) {
    alias[size + i] = kBase36[value % 36];
    value /= 36;
  }
  size += 5;
  if (has_ext) {
    std::array<char, 3> ext{};
    const std::size_t ext_size = CleanThree(host_name.substr(dot + 1), ext.data());
    if (ext_size > 0) {
      alias[size++] = '.';
      for (std::size_t i = 0; i < ext_size; ++i) alias[size++] = ext[i];
    }
  }
  return std::string(alias.data(), size);
}

std::uint32_t TakenHash(std::string_view dos_name) {
  return static_cast<std::uint32_t>(Fnv1a64(dos_name));
}

std::vector<std::string> AssignShortNamesWithin(
    const std::vector<std::string>& host_names,
    const std::function<bool(std::uint32_t)>& taken_elsewhere) {
  const std::size_t n = host_names.size();
  std::vector<std::optional<std::string>> natural(n);
  std::vector<std::string> names(n);

  // Case twins: the exact upper-case spelling keeps the natural name, else the all-lower-case
  // one, else the byte-wise smallest.
  std::map<std::string, std::vector<std::size_t>> twins;
  for (std::size_t i = 0; i < n; ++i) {
    natural[i] = NaturalName(host_names[i]);
    if (natural[i]) twins[*natural[i]].push_back(i);
  }
  const auto rank = [&](std::size_t i) {
    const std::string& h = host_names[i];
    return !HasLowerAscii(h) ? 0 : (!HasUpperAscii(h) ? 1 : 2);
  };
  std::vector<bool> holds_natural(n, false);
  for (const auto& [name, members] : twins) {
    std::size_t best = members.front();
    for (const std::size_t i : members) {
      if (rank(i) < rank(best) || (rank(i) == rank(best) && host_names[i] < host_names[best])) {
        best = i;
      }
    }
    holds_natural[best] = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    names[i] = holds_natural[i] ? *natural[i] : HashedAlias(host_names[i]);
  }

  // An alias equal to another entry's name: a natural holder keeps it; the alias holders in
  // byte-wise order keep salt 0 (the first, when no natural name holds it) or are hashed again
  // with salts from their rank on until the name is free.
  std::map<std::string, std::vector<std::size_t>> groups;
  // Taken-ness goes by a 32-bit hash so that a folder's part can be named with only the hashes
  // of the rest in memory; a false match merely moves a rehashed alias on by one salt.
  std::set<std::uint32_t> taken;
  for (std::size_t i = 0; i < n; ++i) {
    groups[names[i]].push_back(i);
    taken.insert(TakenHash(names[i]));
  }
  const auto is_taken = [&](const std::string& name) {
    const std::uint32_t hash = TakenHash(name);
    return taken.count(hash) != 0 || taken_elsewhere(hash);
  };
  for (auto& [name, members] : groups) {
    if (members.size() < 2) continue;
    std::vector<std::size_t> aliased;
    bool natural_holder = false;
    for (const std::size_t i : members) {
      if (holds_natural[i]) {
        natural_holder = true;
      } else {
        aliased.push_back(i);
      }
    }
    std::sort(aliased.begin(), aliased.end(),
              [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });
    const std::size_t first_rehashed = natural_holder ? 0 : 1;
    for (std::size_t k = first_rehashed; k < aliased.size(); ++k) {
      const std::size_t i = aliased[k];
      unsigned salt = static_cast<unsigned>(natural_holder ? k + 1 : k);
      std::string candidate = HashedAlias(host_names[i], salt);
      while (is_taken(candidate)) candidate = HashedAlias(host_names[i], ++salt);
      taken.insert(TakenHash(candidate));
      names[i] = candidate;
    }
  }
  return names;
}

std::vector<std::string> AssignShortNames(const std::vector<std::string>& host_names) {
  return AssignShortNamesWithin(host_names, [](std::uint32_t) { return false; });
}

}  // namespace dosfs
