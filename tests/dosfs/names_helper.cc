// Prints "DOSNAME<TAB>HOSTNAME" for every entry of a host folder, so tests can compare the
// names another process computes.
#include <cstdio>
#include <exception>

#include "dosfs/file_system.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    const dosfs::DosFileSystem fs(dosfs::MountTable::Parse("C:\\=/"), "/");
    const auto folder = fs.dosPath(argv[1]);
    if (!folder) return 2;
    auto search = fs.search(*folder, "*.*", dosfs::attr::kDirectory | dosfs::attr::kHidden);
    while (const auto entry = search.next()) {
      const bool dots = entry->name == "." || entry->name == "..";
      const auto host_name = entry->hostPath.substr(entry->hostPath.rfind('/') + 1);
      std::printf("%s\t%s\n", entry->name.c_str(), dots ? entry->name.c_str() : host_name.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
