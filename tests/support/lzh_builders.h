// LZH members made by hand, byte by byte, for the codec's and the archiver's tests: level 0
// archives, level 1 and level 2 members with the extended headers given, and the fields that
// may lie to make damaged ones.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lzh/crc16.h"

namespace testing_support {

// Level 0's Unix extension, after the name's CRC as Unix LZH tools and their ports write it: the
// system byte ('U', or OS-9/68k's 'K'), a version byte 0, then the time (Unix seconds), the
// mode, the user and the group.
struct Level0Unix {
  std::uint16_t mode;
  std::uint32_t modified = 1000000000;
  char osId = 'U';
};

// One level-0 member (the oldest header form, a plain byte layout): stored with -lh0- unless
// told (then `data` is the packed bytes). `packed_size` and `crc` may lie, to make damaged
// members.
struct RawMember {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> packedSize;
  std::optional<std::uint32_t> originalSize;
  std::optional<std::uint16_t> crc;
  std::string method = "-lh0-";
  std::uint32_t dosStamp = 0x50216000;  // 2020-01-01 12:00:00; 0 is no date
  std::optional<Level0Unix> unixHeader = std::nullopt;
};

inline void Put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

inline void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xffff);
  Put16(out, value >> 16);
}

inline std::uint16_t CrcOf(const std::string& data) {
  return lzh::Crc16(0, std::span(reinterpret_cast<const std::byte*>(data.data()), data.size()));
}

// Level 0: size, checksum, method, packed, original, DOS time and date, attribute, level,
// name length, name, CRC-16, the Unix extension if any; then the data.
inline std::string Level0Archive(const std::vector<RawMember>& members, bool end_mark = true) {
  std::string archive;
  for (const auto& m : members) {
    std::string body = m.method;
    Put32(body, m.packedSize.value_or(static_cast<std::uint32_t>(m.data.size())));
    Put32(body, m.originalSize.value_or(static_cast<std::uint32_t>(m.data.size())));
    Put32(body, m.dosStamp);
    body += '\x20';
    body += '\0';
    body += static_cast<char>(m.name.size());
    body += m.name;
    Put16(body, m.crc.value_or(CrcOf(m.data)));
    if (m.unixHeader) {
      body += m.unixHeader->osId;
      body += '\0';
      Put32(body, m.unixHeader->modified);
      Put16(body, m.unixHeader->mode);
      Put16(body, 1000);
      Put16(body, 1000);
    }
    unsigned sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    archive += static_cast<char>(body.size());
    archive += static_cast<char>(sum & 0xff);
    archive += body;
    archive += m.data;
  }
  if (end_mark) archive += '\0';
  return archive;
}

// Extended headers (type byte and data each) chained as levels 1 and 2 chain them: each
// followed by the size of the next, counting that size's own two bytes; 0 ends the chain.
inline std::string ExtendedChain(const std::vector<std::string>& extensions) {
  std::string chain;
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    chain += extensions[i];
    Put16(chain,
          i + 1 < extensions.size() ? static_cast<std::uint32_t>(extensions[i + 1].size() + 2) : 0);
  }
  return chain;
}

// A level 1 member of `method` whose packed data is `packed` and whose original bytes are
// `data`: the base header (DOS time and date, attribute, level, name, CRC-16, system byte `os`),
// the extended headers given (type byte and data each; level 1 counts them in the packed size),
// then the packed data.
inline std::string Level1Member(const std::string& name, const std::string& method,
                                const std::string& packed, const std::string& data, char os,
                                const std::vector<std::string>& extensions = {}) {
  const std::string chain = ExtendedChain(extensions);
  std::string body = method;
  Put32(body, static_cast<std::uint32_t>(chain.size() + packed.size()));
  Put32(body, static_cast<std::uint32_t>(data.size()));
  Put32(body, 0x50216000);
  body += '\x20';
  body += '\x01';
  body += static_cast<char>(name.size());
  body += name;
  Put16(body, CrcOf(data));
  body += os;
  Put16(body, extensions.empty() ? 0 : static_cast<std::uint32_t>(extensions[0].size() + 2));
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum & 0xff) + body +
         chain + packed;
}

// A level 2 member stored with -lh0- unless told (-lz4-, or -lhd- for a folder or a link): the
// base header (time 1,000,000,000, OS id 'U'), then the extended headers given (type byte and
// data each), then the data. `level` and `first` (the first extended header's size) may lie,
// to make damaged headers.
inline std::string Level2Member(const std::string& data, const std::vector<std::string>& extensions,
                                int level = 2, std::optional<std::uint16_t> first = {},
                                const std::string& method = "-lh0-") {
  const std::string chain = ExtendedChain(extensions);
  std::string h;
  Put16(h, static_cast<std::uint32_t>(26 + chain.size()));
  h += method;
  Put32(h, static_cast<std::uint32_t>(data.size()));
  Put32(h, static_cast<std::uint32_t>(data.size()));
  Put32(h, 1000000000);
  h += '\x20';
  h += static_cast<char>(level);
  Put16(h, CrcOf(data));
  h += 'U';
  Put16(h, first.value_or(extensions.empty() ? 0 : extensions[0].size() + 2));
  return h + chain + data;
}

}  // namespace testing_support
