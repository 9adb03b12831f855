// Helpers for the LZH library's tests.
#include "lzh_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace lzh_test {

std::string Text(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"the", "archive", "member", "header", "window", "of",
                                       "and", "to",      "folder", "file",   "menu",   "screen",
                                       "a",   "in",      "block",  "table",  "length", "code",
                                       "is",  "for",     "with",   "data",   "byte",   "program"};
  std::mt19937 generator(seed);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) {
    std::size_t word = std::min(generator() % 24, generator() % 24);
    text += kWords[word];
    auto r = generator() % 100;
    text += r < 8    ? ".\n"
            : r < 12 ? ", "
            : r < 13 ? std::to_string(generator() % 10000) + " "
                     : " ";
  }
  text.resize(size);
  return text;
}

Files Corpus(bool large) {
  Files files;
  files["empty"] = "";
  files["one"] = "x";
  for (std::size_t size : {8191u, 8192u, 8193u, 65535u, 65536u, 65537u})
    files["text_" + std::to_string(size) + ".txt"] = Text(size, static_cast<unsigned>(size));
  files["zeros.bin"] = std::string(200000, '\0');
  files["UPPER.TXT"] = Text(3000, 7);
  files["a_rather_long_lower_case_name_that_no_old_system_would_allow.text"] = Text(5000, 8);
  files["sub/inner.txt"] = Text(20000, 9);
  files["sub/deeper/random.bin"] = RandomBytes(100000, 10);
  if (large) {
    files["random_1m.bin"] = RandomBytes(1 << 20, 11);
    files["text_10m.txt"] = Text(10 << 20, 12);
  }
  return files;
}

void WriteArchive(const fs::path& archive, const Files& files, lzh::PackMethod method,
                  unsigned threads, std::uint64_t expectedSize, int level) {
  int fd = open(archive.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + archive.string());
  lzh::ArchiveWriter writer(fd, method);
  writer.setThreads(threads);
  writer.setForm({.level = level});
  for (const auto& [name, bytes] : files) {
    lzh::NewMember member;
    member.path = name;
    member.modified = 1700000000;
    member.size = expectedSize;
    writer.addMember(member, MemorySource(bytes));
  }
  writer.finish();
  close(fd);
}

Files ExtractArchive(const fs::path& archive, bool* crcGood) {
  int fd = open(archive.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + archive.string());
  Files files;
  *crcGood = true;
  try {
    lzh::ArchiveReader reader(fd);
    while (auto header = reader.next()) {
      if (header->isDirectory || header->symlinkTarget) continue;
      std::string& bytes = files[header->path];
      bool good = reader.extractTo([&bytes](std::span<const std::byte> chunk) {
        bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      });
      *crcGood = *crcGood && good;
    }
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return files;
}

testing_support::LzhSamples WriteSamples(const fs::path& folder) {
  return testing_support::WriteLzhSamples(
      folder, [](const fs::path& in, const std::vector<std::string>& names, const fs::path& archive,
                 int level, int method) {
        Files files;
        for (const auto& name : names) files[name] = ReadFile(in / name);
        const lzh::PackMethod methods[] = {lzh::PackMethod::Lh5, lzh::PackMethod::Lh6,
                                           lzh::PackMethod::Lh7};
        WriteArchive(archive, files, methods[method - 5], 1, 0, level);
      });
}

lzh::PositionalSource MemorySource(const std::string& bytes) {
  return lzh::SourceOfBytes(std::as_bytes(std::span<const char>(bytes)));
}

}  // namespace lzh_test
