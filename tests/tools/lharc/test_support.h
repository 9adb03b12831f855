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
#include "support/lzh_builders.h"
#include "support/lzh_peers.h"
#include "support/lzh_samples.h"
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

using testing_support::CrcOf;
using testing_support::Level0Archive;
using testing_support::Level1Member;
using testing_support::Level2Member;
using testing_support::Put16;
using testing_support::Put32;
using testing_support::RawMember;

// The sample corpus (support/lzh_samples.h) written into `folder`, ours by the built LHARC:
// its header level and method as glued letters and /o.
inline testing_support::LzhSamples WriteSamples(const fs::path& folder) {
  return testing_support::WriteLzhSamples(
      folder, [](const fs::path& in, const std::vector<std::string>& names, const fs::path& archive,
                 int level, int method) {
        std::vector<std::string> words{"a" + std::to_string(level), "/x",
                                       "/o" + std::to_string(method), archive.string()};
        words.insert(words.end(), names.begin(), names.end());
        const Result made = Lharc(words, in);
        if (made.status != 0) throw std::runtime_error("LHARC a failed: " + made.err);
      });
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
