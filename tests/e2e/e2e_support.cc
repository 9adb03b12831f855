// Scratch folders and the expected menu for the end-to-end tests.
#include "e2e/e2e_support.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

const std::vector<std::string> kMenuRows = {
    "                       ┌──────────────────────────────┐",
    "                       │        CORVANDELIX 2.0       │",
    "                       │▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀▀│",
    "                       │ FREEZE FILES ............. F │",
    "                       │ MELT FILES ............... M │",
    "                       │ VIEW ARCHIVE ............. V │",
    "                       │ MAKE SFX ARCHIVE ......... X │",
    "                       │ TEST ARCHIVE ............. T │",
    "                       │ SETUP .....................S │",
    "                       │ EXIT ..................... E │",
    "                       │▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄▄│",
};

ScratchFolder::ScratchFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "corvandelix-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchFolder::write(const std::string& name, const std::string& contents) const {
  std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
  std::ofstream(path_ + "/" + name, std::ios::binary) << contents;
}

std::string ScratchFolder::read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace e2e
