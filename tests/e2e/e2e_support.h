// Shared pieces of the end-to-end tests: a fresh folder, the program's path, the menu rows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// A fresh temporary folder, removed again at the end of the test.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& contents) const;
  std::string read(const std::string& name) const;

 private:
  std::string path_;
};

inline std::string ProgramPath() {
  return std::string(CORVANDELIX_BUILD_DIR) + "/corvandelix";
}
inline std::string DosFolder() {
  return std::string(CORVANDELIX_BUILD_DIR) + "/dos";
}

// Rows 7 to 17 of the main menu as the terminal shows them, from column 24.
extern const std::vector<std::string> kMenuRows;
inline constexpr const char* kVersionRow = "VERSION 2.0  BY ZORVEKANTI";

}  // namespace e2e
