// Shared pieces of the end-to-end tests: the program's path, the menu rows.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace e2e {

using testing_support::TempFolder;  // the tests' scratch folders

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
