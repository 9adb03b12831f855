// The settings file's rules for reading and writing it: the checks that refuse a planted file
// and the codes its failures carry. The I/O itself is the host library's.
#include "settings/settings_file_io.h"

#include <cerrno>
#include <string>

#include "dosfs/errno_codes.h"
#include "dosfs/plain_files.h"
#include "ports/failure.h"
#include "settings/settings_file.h"

namespace settings {
namespace {

using ports::FailureCode;
namespace codes = ports::codes;

const std::string kName = kSettingsFileName;

[[noreturn]] void Refuse(const std::string& why) {
  ports::RaiseFailure(codes::kAccessError, kName + " " + why);
}

// Opening for reading: refusals the failure table does not name, such as no free file handle,
// count as a missing file.
FailureCode OpenForReadingCode(int err) {
  const FailureCode code = dosfs::CodeForErrno(err, codes::kFileNotFound);
  return code == codes::kTooManyFiles || code == codes::kOutOfMemory ? codes::kFileNotFound : code;
}

// Creating the new file when none existed: no free directory entry, no free file handle and
// any other refusal are 67; access denied stays 75 and device faults keep their codes.
FailureCode CreateCode(int err, bool replacing) {
  if (err == ENOENT) return codes::kPathNotFound;  // the folder itself is gone
  if (replacing) return dosfs::CodeForErrno(err, codes::kAccessError);
  const FailureCode code = dosfs::CodeForErrno(err, codes::kTooManyFiles);
  switch (code) {
    case codes::kAccessError:
    case codes::kPermissionDenied:
    case codes::kDeviceIoError:
    case codes::kDeviceUnavailable:
    case codes::kDiskNotReady:
    case codes::kDiskMediaError:
    case codes::kDeviceFault:
    case codes::kPathNotFound:
      return code;
    default:
      return codes::kTooManyFiles;
  }
}

bool OwnedByUserOrRoot(std::uint32_t uid) {
  return uid == dosfs::CurrentUserId() || uid == 0;
}

// A settings file decides which program runs, and it is read from whatever folder the user
// starts in: one that another user owns or could have written is not obeyed. A link is
// followed only when it is the user's own.
void RefusePlanted(const dosfs::FileOwnership& owner) {
  if (owner.throughLink && !OwnedByUserOrRoot(owner.linkUid)) {
    Refuse("is a symbolic link owned by another user (uid " + std::to_string(owner.linkUid) + ")");
  }
  if (!OwnedByUserOrRoot(owner.uid)) {
    Refuse("is owned by another user (uid " + std::to_string(owner.uid) +
           "), who could have planted it");
  }
  if (owner.writableByOthers) Refuse("is writable by every user, who could have planted it");
  if (owner.writableByGroup) Refuse("is writable by its group, who could have planted it");
}

// A valid file is a few dozen bytes and nothing after its second item is used, so reading
// stops here: a huge file costs neither time nor memory.
constexpr std::size_t kReadLimit = 64 * 1024;

}  // namespace

std::string ReadSettingsFile() {
  dosfs::FileOwnership owner;
  std::string data =
      dosfs::ReadWholeFile(kName, &owner, {.limit = kReadLimit, .openCode = OpenForReadingCode});
  RefusePlanted(owner);
  // Nothing behind Ctrl-Z is data.
  if (const std::size_t end_mark = data.find('\x1a'); end_mark != std::string::npos) {
    data.resize(end_mark);
  }
  return data;
}

void ReplaceSettingsFile(std::string_view bytes) {
  // Keep the file's permissions, but never hand it to group or others to write: such a file
  // would be refused at the next start.
  dosfs::ReplaceFileAtomically(kName, bytes, {.permittedMode = 0755, .creationCode = CreateCode});
}

}  // namespace settings
