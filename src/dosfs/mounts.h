// The mount table: which host folder each DOS folder stands for.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dosfs {

// The environment variable that replaces the default table, e.g. C:\=/;C:\DOS=/opt/x/dos.
inline constexpr const char* kMountsVariable = "CORVANDELIX_MOUNTS";

// A malformed mount table, or a terminal the program cannot use. The program prints what() on
// standard error and exits with status 2.
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Mount {
  // Canonical code page 437 DOS folder: "C:\" for a root, "C:\DOS" otherwise (no trailing "\").
  std::string dosFolder;
  // Absolute host folder, no trailing "/" except for "/" itself.
  std::string hostFolder;
  char drive() const { return dosFolder[0]; }
  bool isRoot() const { return dosFolder.size() == 3; }
};

class MountTable {
 public:
  MountTable() = default;
  // Checks the entries as Parse does; throws ConfigurationError.
  explicit MountTable(std::vector<Mount> mounts);

  // C:\ = "/" and C:\DOS = dos_folder.
  static MountTable Default(const std::string& dos_folder);
  // "DOSFOLDER=HOSTFOLDER;..." (host text, UTF-8); throws ConfigurationError naming the fault.
  static MountTable Parse(std::string_view text);
  // CORVANDELIX_MOUNTS when set, else Default(FindBundledDosFolder()).
  static MountTable FromEnvironment();

  // The CORVANDELIX_MOUNTS text of this table, for children; Parse(format()) gives it back.
  std::string format() const;

  const std::vector<Mount>& entries() const { return mounts_; }
  bool hasDrive(char drive) const;
  // The mount with the longest DOS folder holding the canonical DOS path, or nullptr.
  const Mount* findByDosPath(std::string_view canonical_dos_path) const;
  // The mount with the longest host folder holding the absolute host path, or nullptr.
  const Mount* findByHostPath(std::string_view host_path) const;
  // Mounts whose DOS folder is a direct child of `canonical_dos_folder` (listed there as folders).
  std::vector<const Mount*> childMounts(std::string_view canonical_dos_folder) const;

 private:
  const Mount* longestHolding(std::string Mount::*folder, std::string_view path,
                              char separator) const;
  std::vector<Mount> mounts_;
};

// The bundled dos folder: the executable's own folder when it is named "dos", else
// "<exe dir>/dos" when that exists, else "<exe dir>/../lib/corvandelix/dos".
std::string FindBundledDosFolder();

}  // namespace dosfs
