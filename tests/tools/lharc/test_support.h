// Helpers for running the built archiver as a child process in real temporary folders.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lzh/crc16.h"
#include "sfx_layout.h"
#include "support/lzh_peers.h"
#include "support/random_bytes.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"
#include "support/wait.h"

namespace lharc::test {

namespace fs = std::filesystem;

inline std::string LharcPath() {
  return std::string(CORVANDELIX_BUILD_DIR) + "/dos/LHARC";
}
inline std::string StubPath() {
  return std::string(CORVANDELIX_BUILD_DIR) + "/dos/LHARCSFX.BIN";
}
inline fs::path SamplesFolder() {
  return fs::path(CORVANDELIX_SOURCE_DIR) / "tests" / "data" / "lzh-samples";
}

using testing_support::RandomBytes;
using testing_support::ReadFile;
using testing_support::SmallDisk;
using testing_support::TempFolder;
using testing_support::WriteFile;

using testing_support::Finish;
using testing_support::Result;
using testing_support::RunProgram;
using testing_support::Started;
using testing_support::StartProgram;

inline void SetAge(const fs::path& path, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::time_t AgeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mtim.tv_sec;
}

// LHARC with `words`, C:\ mounted on `c_root` and C:\DOS on the build's dos folder; started,
// not waited for.
inline Started StartLharc(const std::vector<std::string>& words, const fs::path& cwd,
                          const std::optional<fs::path>& c_root = std::nullopt,
                          const std::string& input = {}) {
  std::vector<std::string> argv{LharcPath()};
  argv.insert(argv.end(), words.begin(), words.end());
  std::map<std::string, std::string> env;
  if (c_root) {
    env["CORVANDELIX_MOUNTS"] =
        "C:\\=" + c_root->string() + ";C:\\DOS=" + std::string(CORVANDELIX_BUILD_DIR) + "/dos";
  }
  return StartProgram(argv, cwd, input, env);
}

// The same, waited for.
inline Result Lharc(const std::vector<std::string>& words, const fs::path& cwd,
                    const std::optional<fs::path>& c_root = std::nullopt,
                    const std::string& input = {}) {
  return Finish(StartLharc(words, cwd, c_root, input));
}

// Text of `size` bytes from a few words in an order set by `seed`: it packs, as real text does.
inline std::string Text(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"archive ", "member ", "header ", "window ",
                                       "folder ",  "name\n",  "bytes ",  "method "};
  std::mt19937 engine(seed);
  std::string text;
  while (text.size() < size) text += kWords[engine() % 8];
  text.resize(size);
  return text;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What a terminal could obey: any control byte but CR, LF and backspace, a C1 control in
// UTF-8 (U+0080 to U+009F: U+009B is a CSI to a UTF-8 terminal), and the bidirectional
// controls that reorder what follows them (U+202A to U+202E, U+2066 to U+2069).
inline bool HasControlBytes(const std::string& text) {
  const auto at = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = at(i);
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\b') || c == 0x7f) return true;
    if (c == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return true;
    if (c == 0xE2 && at(i + 1) == 0x80 && at(i + 2) >= 0xAA && at(i + 2) <= 0xAE) return true;
    if (c == 0xE2 && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9) return true;
  }
  return false;
}

// Every file below `root`, as paths relative to it.
inline std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

using Tree = testing_support::FileTree;
using testing_support::ReadTree;
using testing_support::WriteTree;

// jlha's command (support/lzh_peers.h), looked for once.
inline const std::string& Jlha() {
  static const std::string command = testing_support::FindJlha();
  return command;
}

// Whether `peer` (lhasa, 7z, bsdtar, jlha or unar) is installed.
inline bool HavePeer(const std::string& peer) {
  return peer == "jlha" ? !Jlha().empty() : testing_support::HaveProgram(peer);
}

// The folder `peer` (lhasa, 7z, bsdtar, jlha or unar) extracts `archive` into:
// scratch/out_PEER, made anew. bsdtar reads names in `charset` when one is given (its
// hdrcharset); bsdtar and jlha run in a UTF-8 locale, which decides how they make host names.
inline fs::path PeerExtractInto(const std::string& peer, const fs::path& archive,
                                const fs::path& scratch, const std::string& charset = {}) {
  fs::path into = scratch / ("out_" + peer);
  fs::remove_all(into);
  fs::create_directories(into);
  std::vector<std::string> argv{"/usr/bin/env"};
  if (peer == "lhasa") argv.insert(argv.end(), {"lhasa", "-xw=" + into.string()});
  if (peer == "7z") argv.insert(argv.end(), {"7z", "x", "-y", "-o" + into.string()});
  if (peer == "jlha") argv.insert(argv.end(), {"LC_ALL=C.UTF-8", Jlha(), "x"});
  if (peer == "unar") argv = testing_support::UnarExtract(archive.string(), into.string());
  if (peer == "bsdtar") {
    argv.insert(argv.end(), {"LC_ALL=C.UTF-8", "bsdtar"});
    if (!charset.empty()) argv.insert(argv.end(), {"--options", "hdrcharset=" + charset});
    argv.push_back("-xf");
  }
  if (peer != "unar") argv.push_back(archive.string());
  RunProgram(argv, into);
  return into;
}

// The files `peer` extracts from `archive` (jlha's exit status means nothing: the bytes
// decide).
inline Tree PeerExtract(const std::string& peer, const fs::path& archive, const fs::path& scratch) {
  return ReadTree(PeerExtractInto(peer, archive, scratch));
}

// The last line of `text`.
inline std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  auto newline = trimmed.find_last_of('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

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
// name length, name, CRC-16; then the data.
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

// A level 1 member of `method` whose packed data is `packed` and whose original bytes are
// `data`: the base header (DOS time and date, attribute, level, name, CRC-16, system byte `os`,
// no extended headers), then the packed data.
inline std::string Level1Member(const std::string& name, const std::string& method,
                                const std::string& packed, const std::string& data, char os) {
  std::string body = method;
  Put32(body, static_cast<std::uint32_t>(packed.size()));
  Put32(body, static_cast<std::uint32_t>(data.size()));
  Put32(body, 0x50216000);
  body += '\x20';
  body += '\x01';
  body += static_cast<char>(name.size());
  body += name;
  Put16(body, CrcOf(data));
  body += os;
  Put16(body, 0);
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum & 0xff) + body +
         packed;
}

// A level 2 member stored with -lh0-: the base header (time 1,000,000,000, OS id 'U'), then
// the extended headers given (type byte and data each), then the data. `level` and `first`
// (the first extended header's size) may lie, to make damaged headers.
inline std::string Level2Member(const std::string& data, const std::vector<std::string>& extensions,
                                int level = 2, std::optional<std::uint16_t> first = {}) {
  std::string chain;
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    chain += extensions[i];
    Put16(chain,
          i + 1 < extensions.size() ? static_cast<std::uint32_t>(extensions[i + 1].size() + 2) : 0);
  }
  std::string h;
  Put16(h, static_cast<std::uint32_t>(26 + chain.size()));
  h += "-lh0-";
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

// A self-extracting file made as "LHARC s" makes one: the built stub, the block (keeping
// paths or not), then `archive` byte for byte; executable.
inline void WriteSelfExtracting(const fs::path& exe, const std::string& archive, bool keep_paths) {
  std::string bytes = ReadFile(StubPath());
  std::string block(cli::kSfxBlockSize, '\0');
  std::copy(std::begin(cli::kSfxMagic), std::end(cli::kSfxMagic), block.begin());
  block[8] = keep_paths ? static_cast<char>(cli::kSfxKeepPaths) : '\0';
  // A new file put in place by a rename: the old one, run just before, may still be busy for a
  // moment after its run has ended (seen with a program of many threads), and a busy program
  // cannot be opened for writing.
  const fs::path fresh = exe.string() + ".new";
  WriteFile(fresh, bytes + block + archive);
  fs::permissions(fresh, fs::perms::owner_all);
  fs::rename(fresh, exe);
}

}  // namespace lharc::test
