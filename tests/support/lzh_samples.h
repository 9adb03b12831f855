// The sample archives the codec's and the archiver's tests read, written at test time into a
// fresh folder: jlha's library's at each method and header level it writes, our own writer's at
// levels 0 to 2, and hostile, damaged and odd ones made by hand (support/lzh_builders.h).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/lzh_builders.h"
#include "support/lzh_peers.h"
#include "support/random_bytes.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace testing_support {

// A hostile archive and what a reader must make of it.
struct HostileSample {
  std::filesystem::path archive;
  std::string path;                   // the first member's, as the reader reports it
  std::optional<std::string> target;  // that member's link target, if it is a link
  // The last file that extracting into a folder makes there, when what the archive holds stays
  // inside it (an absolute name made inside, a link pointing inside); none when refused.
  std::optional<std::string> made;
};

struct LzhSamples {
  std::vector<std::filesystem::path> whole;  // every member extracts with a good CRC
  std::vector<HostileSample> hostile;
  std::filesystem::path truncated;  // ends inside a member's packed data
  std::string withoutJlha;          // why jlha's archives are missing, or empty

  std::vector<std::filesystem::path> all() const {
    std::vector<std::filesystem::path> archives = whole;
    for (const auto& h : hostile) archives.push_back(h.archive);
    archives.push_back(truncated);
    return archives;
  }
};

// Writes `archive` holding the files `names` below `folder` at header level `level` (0 to 2),
// packed with -lh5-, -lh6- or -lh7- (`method` 5 to 7): our own writer, the library's in the
// codec's tests and the built archiver in the archiver's.
using OwnLzhWriter =
    std::function<void(const std::filesystem::path& folder, const std::vector<std::string>& names,
                       const std::filesystem::path& archive, int level, int method)>;

// What every written sample holds: 0 bytes, 1 byte, 64 KiB and over 1 MiB (one in a subfolder),
// over a small alphabet so that every method packs them.
inline FileTree LzhSampleFiles() {
  const auto letters = [](std::size_t size, unsigned seed) {
    std::string text = RandomBytes(size, seed);
    for (char& c : text) c = "archive \n"[static_cast<unsigned char>(c) % 9];
    return text;
  };
  return {{"empty", ""},
          {"one", "x"},
          {"text_64k.txt", letters(65536, 1)},
          {"sub/large.txt", letters((1 << 20) + 4097, 2)}};
}

// One member of `path` ('/' between folders; "name|target" for a link) at header `level`, as a
// Unix LZH tool writes it with `mode`: at level 0 the name whole and the Unix extension, at
// levels 1 and 2 the folders in extended header 0x02 (0xFF between them) and the mode in 0x50.
// `mode` 0 writes a DOS member: no mode, '\' between folders at level 0.
inline std::string HandMember(int level, const std::string& path, const std::string& method,
                              const std::string& data, std::uint16_t mode) {
  if (level == 0) {
    RawMember m{path, data, {}, {}, {}, method};
    if (mode != 0) {
      m.unixHeader = Level0Unix{mode};
    } else {
      for (char& c : m.name) c = c == '/' ? '\\' : c;
    }
    return Level0Archive({m}, false);
  }
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<std::string> extensions;
  if (level == 2) extensions.push_back("\x01" + base);
  if (slash != std::string::npos) {
    std::string folders = "\x02" + path.substr(0, slash + 1);
    for (char& c : folders) c = c == '/' ? '\xff' : c;
    extensions.push_back(folders);
  }
  if (mode != 0) {
    std::string modeHeader = "\x50";
    Put16(modeHeader, mode);
    extensions.push_back(modeHeader);
  }
  if (level == 1) return Level1Member(base, method, data, data, mode != 0 ? 'U' : 'M', extensions);
  return Level2Member(data, extensions, 2, {}, method);
}

// Writes the corpus into `folder` (made if missing): the members of LzhSampleFiles in jlha's
// library's archives (folder/jlha; none where Java or the library is missing, and why), our
// own (folder/ours) and -lz4- ones (folder/hand, no tool here writing that stored method), each
// at levels 0, 1 and 2; a folder alone, similar names, a level 0 path with '/' (folder/hand);
// and the hostile ones (folder/hostile): an absolute path, a terminal escape in a name, "..",
// links at each level pointing inside, up out of the folder and to an absolute path (some
// followed by a file written through them), and our -lh5- archive cut in half.
inline LzhSamples WriteLzhSamples(const std::filesystem::path& folder, const OwnLzhWriter& own) {
  namespace fs = std::filesystem;
  LzhSamples samples;
  const FileTree files = LzhSampleFiles();
  const fs::path in = folder / "files";
  WriteTree(in, files);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  for (const char* kind : {"jlha", "ours", "hand", "hostile"})
    fs::create_directories(folder / kind);
  const auto add = [&](const fs::path& archive, const std::string& bytes) {
    WriteFile(archive, bytes);
    return archive;
  };
  constexpr int kLevels[] = {0, 1, 2};

  // -lh2- and -lh3- are left to their own tests: liblhasa, which the others are checked
  // against, decodes neither. -lz4- comes out as -lh0-, the library storing whatever does not
  // get smaller.
  std::vector<JlhaLibraryArchive> jlha;
  for (const char* method :
       {"-lh0-", "-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-"})
    for (int level : kLevels) {
      const std::string name = std::string(method).substr(1, 3) + "_" + std::to_string(level);
      jlha.push_back({method, (folder / "jlha" / (name + ".lzh")).string(), level});
    }
  if (const auto pack = JlhaLibraryPack(in, jlha, names); pack.empty()) {
    samples.withoutJlha = "jlha's library or Java is not installed";
  } else {
    const Result packed = RunProgram(pack, in);
    if (packed.status != 0) throw std::runtime_error("jlha's library failed: " + packed.err);
    for (const auto& archive : jlha) samples.whole.push_back(archive.archive);
  }

  for (int level : kLevels) {
    for (int method : {5, 6, 7}) {
      const fs::path archive =
          folder / "ours" / ("lh" + std::to_string(method) + "_" + std::to_string(level) + ".lzh");
      own(in, names, archive, level, method);
      samples.whole.push_back(archive);
    }
    std::string stored;
    for (const auto& [name, bytes] : files) stored += HandMember(level, name, "-lz4-", bytes, 0);
    samples.whole.push_back(
        add(folder / "hand" / ("lz4_" + std::to_string(level) + ".lzh"), stored + '\0'));
  }
  samples.whole.push_back(
      add(folder / "hand" / "folder_alone.lzh", HandMember(1, "dir/", "-lhd-", "", 040755) + '\0'));
  std::string similar;
  for (const char* name : {"file1.txt", "file2-1.txt", "file2-2.txt", "file3.txt", "file4.txt"})
    similar += HandMember(1, name, "-lh0-", std::string(name) + "\n", 0100644);
  samples.whole.push_back(add(folder / "hand" / "similar_names.lzh", similar + '\0'));
  samples.whole.push_back(
      add(folder / "hand" / "level0_slashes.lzh",
          Level0Archive({{"subdir/subdir2/hello.txt", "hello world\n", {}, {}, {}}})));

  const std::string bad = "this is bad\n";
  const auto hostile = [&](const std::string& file, const std::string& bytes,
                           const std::string& path, std::optional<std::string> target,
                           std::optional<std::string> made) {
    samples.hostile.push_back(
        {add(folder / "hostile" / file, bytes + '\0'), path, std::move(target), std::move(made)});
  };
  hostile("absolute.lzh", HandMember(1, "/tmp/absolute_path.txt", "-lh0-", bad, 0100644),
          "/tmp/absolute_path.txt", {}, "tmp/absolute_path.txt");
  const std::string escape = "/tmp/\x1b]2;malicious\x07\n";
  hostile("escape.lzh", HandMember(1, escape, "-lh0-", "", 0100644), escape, {}, {});
  hostile("dotdot.lzh",
          HandMember(1, "../evil1.txt", "-lh0-", bad, 0100644) +
              HandMember(1, "foo/../../evil2.txt", "-lh0-", bad, 0100644),
          "../evil1.txt", {}, {});
  const struct Link {
    const char* file;
    const char* name;
    const char* target;
    const char* through;  // a file written through the link, after it
    const char* made;
  } links[] = {
      {"link_inside", "symlink", "target", nullptr, "symlink"},
      {"link_inside_deeper", "symlink", "path/to/target", nullptr, "symlink"},
      {"link_absolute", "subdir/symlink", "/absolute/path", nullptr, nullptr},
      {"link_up_then_through", "etc", "../../etc", "etc/passwd", nullptr},
      {"link_absolute_then_through", "etc", "/tmp", "etc/passwd", nullptr},
      {"link_then_same_name", "foo.txt", "bar.txt", "foo.txt", nullptr},
  };
  for (int level : kLevels) {
    for (const Link& l : links) {
      std::string bytes =
          HandMember(level, std::string(l.name) + "|" + l.target, "-lhd-", "", 0120777);
      if (l.through) bytes += HandMember(level, l.through, "-lh0-", bad, 0100644);
      std::optional<std::string> made;
      if (l.made) made = l.made;
      hostile(l.file + ("_" + std::to_string(level)) + ".lzh", bytes, l.name, l.target, made);
    }
  }

  const std::string whole = ReadFile(folder / "ours" / "lh5_2.lzh");
  samples.truncated = add(folder / "hostile" / "truncated.lzh", whole.substr(0, whole.size() / 2));
  return samples;
}

}  // namespace testing_support
