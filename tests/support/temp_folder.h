// A fresh folder under the system's temporary folder for one test, and the file helpers the
// tests share. The folder goes with everything in it at the end, read-only folders included.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

// `bytes` as the whole of the file `path`, its folders made first.
inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The whole file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file below `root`, by its path relative to `root` ('/' between folders), with
// its bytes; a link to a file is there under its own name, with its target's bytes. Empty when
// `root` is missing.
using FileTree = std::map<std::string, std::string>;
inline FileTree ReadTree(const std::filesystem::path& root) {
  FileTree tree;
  if (!std::filesystem::exists(root)) return tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      tree[entry.path().lexically_relative(root).generic_string()] = ReadFile(entry.path());
    }
  }
  return tree;
}

// Writes every file of `tree` below `root`.
inline void WriteTree(const std::filesystem::path& root, const FileTree& tree) {
  for (const auto& [name, bytes] : tree) WriteFile(root / name, bytes);
}

// The names in the current folder, so a test can see that nothing was left behind.
inline std::size_t EntriesHere() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(".")) ++count;
  return count;
}

class TempFolder {
 public:
  // Asks for the folder made the current one until the end of the test.
  struct Entered {};
  static constexpr Entered kEntered{};

  TempFolder() {
    std::string name =
        (std::filesystem::temp_directory_path() / "corvandelix-test-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::move(name);
  }
  explicit TempFolder(Entered) : TempFolder() { enter(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    if (previous_) std::filesystem::current_path(*previous_, ignored);
    // Folders a test made read-only or unreadable must not stop the clean-up.
    ::chmod(path_.c_str(), 0700);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ignored);
  }

  // The folder's host path, without a trailing '/'.
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Makes the folder the current one until the end of the test.
  void enter() {
    if (!previous_) previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }

  void write(const std::string& name, std::string_view contents = "x") const {
    WriteFile(*this / name, contents);
  }
  std::string read(const std::string& name) const { return ReadFile(*this / name); }
  void folder(const std::string& name) const { std::filesystem::create_directories(*this / name); }

 private:
  std::string path_;
  std::optional<std::filesystem::path> previous_;
};

}  // namespace testing_support
