// Fuzz target: any bytes as a listing pattern, normalised and then listed over a small real
// folder. Normalising either gives a pattern of at most 129 characters in upper case with a
// drive, or raises 64 or 68; listing raises only the codes its contract names.
//
// The folder (made once per process) holds natural names, a long name, case twins, a
// subfolder and a hidden file; C:\ is the folder and D:\ its subfolder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "console/file_listing.h"
#include "console/text_screen.h"
#include "ports/failure.h"

namespace {

namespace fs = std::filesystem;

const dosfs::DosFileSystem& FileSystem() {
  static const dosfs::DosFileSystem* const system = [] {
    std::string pattern = (fs::temp_directory_path() / "list-pattern-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path root = pattern;
    fs::create_directories(root / "work" / "sub");
    for (const char* name :
         {"work/A.TXT", "work/readme.txt", "work/README.TXT", "work/Meeting notes.txt",
          "work/ARCHIVE.LZH", "work/.hidden", "work/sub/B.LZH", "work/x.tar.gz"}) {
      std::ofstream(root / name) << name;
    }
    // The folder stays for the run; the fuzzer ends the process with exit(), which runs this.
    static fs::path made;
    made = root;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    return new dosfs::DosFileSystem(
        dosfs::MountTable::Parse("C:\\=" + root.string() + ";D:\\=" + (root / "work/sub").string()),
        (root / "work").string());
  }();
  return *system;
}

bool IsOneOf(ports::FailureCode code, std::initializer_list<ports::FailureCode> codes) {
  for (const ports::FailureCode allowed : codes) {
    if (code == allowed) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pattern(reinterpret_cast<const char*>(data), size);
  const dosfs::DosFileSystem& system = FileSystem();
  try {
    const std::string normal = console::NormaliseListPattern(pattern, system);
    if (normal.size() > console::kPatternLimit) std::abort();
    if (normal.size() < 3 || normal[1] != ':' || normal[2] != '\\') std::abort();
    for (char c : normal) {
      if (c >= 'a' && c <= 'z') std::abort();
    }
    // Normalising is idempotent.
    if (console::NormaliseListPattern(normal, system) != normal) std::abort();
  } catch (const ports::Failure& failure) {
    if (!IsOneOf(failure.code(), {ports::codes::kBadFileName, ports::codes::kDeviceUnavailable})) {
      std::abort();
    }
  }
  console::TextScreen screen(1, 1);
  try {
    console::ListFiles(screen, system, pattern);
  } catch (const ports::Failure& failure) {
    if (!IsOneOf(failure.code(), {ports::codes::kBadFileName, ports::codes::kDeviceUnavailable,
                                  ports::codes::kFileNotFound})) {
      std::abort();
    }
  }
  return 0;
}
