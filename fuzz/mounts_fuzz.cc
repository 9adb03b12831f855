// Fuzz target: any bytes as CORVANDELIX_MOUNTS. Parsing either gives a table or raises
// ConfigurationError; a table gives itself back through its own text, every DOS folder is
// canonical with a root mount for its drive, and the lookups find each entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dosfs/mounts.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  dosfs::MountTable table;
  try {
    table = dosfs::MountTable::Parse(text);
  } catch (const dosfs::ConfigurationError&) {
    return 0;
  }
  Check(!table.entries().empty());
  const dosfs::MountTable again = dosfs::MountTable::Parse(table.format());
  Check(again.format() == table.format());
  Check(again.entries().size() == table.entries().size());
  for (const dosfs::Mount& mount : table.entries()) {
    const std::string& dos = mount.dosFolder;
    Check(dos.size() >= 3 && dos[0] >= 'A' && dos[0] <= 'Z' && dos.substr(1, 2) == ":\\");
    Check(dos.size() == 3 || dos.back() != '\\');
    Check(!mount.hostFolder.empty() && mount.hostFolder[0] == '/');
    Check(mount.hostFolder.size() == 1 || mount.hostFolder.back() != '/');
    Check(table.hasDrive(mount.drive()));
    const dosfs::Mount* by_dos = table.findByDosPath(dos);
    Check(by_dos != nullptr && by_dos->dosFolder == dos);
    const dosfs::Mount* by_host = table.findByHostPath(mount.hostFolder);
    Check(by_host != nullptr && by_host->hostFolder.size() >= mount.hostFolder.size());
    const dosfs::Mount* root = table.findByDosPath(dos.substr(0, 3));
    Check(root != nullptr && root->isRoot());
    for (const dosfs::Mount* child : table.childMounts(dos)) {
      Check(child->dosFolder.size() > dos.size() && child->dosFolder.starts_with(dos));
    }
  }
  return 0;
}
