// The placing rule the host library's pending files and the small stub share, over real
// folders: a file opened without a name, put in place under a free name or over an old file
// whole, never over a folder, and nothing left behind on any of these paths.
#include "dosfs/pending_core.h"

#include "dosfs/pending_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace dosfs {
namespace {

using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// The names in `folder`, hidden ones too.
std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

struct Folder {
  explicit Folder(const std::filesystem::path& path)
      : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~Folder() { ::close(fd); }
  int fd;
};

TEST(PendingCore, PlacesAWholeFileOrNothing) {
  const struct Case {
    const char* what;
    const char* before;  // at the final name: "file", "folder" or nothing
    int err;             // of placing
  } cases[] = {
      {"a free name", nullptr, 0},
      {"an old file, replaced whole", "file", 0},
      {"a folder of that name", "folder", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    if (c.before != nullptr && std::strcmp(c.before, "file") == 0) WriteFile(t / "A.TXT", "old\n");
    if (c.before != nullptr && std::strcmp(c.before, "folder") == 0) {
      std::filesystem::create_directory(t / "A.TXT");
    }
    struct stat old {};
    const ino_t old_inode = ::stat((t / "A.TXT").c_str(), &old) == 0 ? old.st_ino : 0;
    const Folder folder(t.path());
    PendingCore file;
    ASSERT_EQ(OpenPending(folder.fd, "lharc", 0640, file), 0);
    ASSERT_EQ(::write(file.fd, "new\n", 4), 4);
    // Until it is placed the folder holds no new name (or only the hidden one).
    for (const auto& name : Names(t.path())) {
      EXPECT_TRUE(name == "A.TXT" || name.rfind(".lharc-", 0) == 0) << name;
    }
    const Placing placing = PlacePending(folder.fd, file, "A.TXT", "lharc");
    EXPECT_EQ(placing.err, c.err) << std::strerror(placing.err);
    EXPECT_TRUE(placing.written);
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(Names(t.path()), std::vector<std::string>{"A.TXT"});
    if (c.err == 0) {
      EXPECT_EQ(ReadFile(t / "A.TXT"), "new\n");
      struct stat info {};
      ASSERT_EQ(::stat((t / "A.TXT").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0640u & ~CurrentUmask());
      // Replaced whole: a new file took the name, the old one was never written into.
      EXPECT_NE(info.st_ino, old_inode);
    }
  }
}

TEST(PendingCore, ADiscardedFileLeavesNothing) {
  TempFolder t;
  WriteFile(t / "A.TXT", "old\n");
  const Folder folder(t.path());
  PendingCore file;
  ASSERT_EQ(OpenPending(folder.fd, "lharc", 0600, file), 0);
  ASSERT_EQ(::write(file.fd, "new\n", 4), 4);
  DiscardPending(folder.fd, file);
  EXPECT_EQ(file.fd, -1);
  EXPECT_EQ(Names(t.path()), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(ReadFile(t / "A.TXT"), "old\n");
}

// A nameless file made in one folder takes its name in another of the same file system: only
// where the name is free when asked so (the file kept for its next step when it is not), over
// an old file whole otherwise.
TEST(PendingCore, ANamelessFileIsPlacedInAnotherFolder) {
  TempFolder t;
  std::filesystem::create_directory(t / "sub");
  WriteFile(t / "sub/OLD.TXT", "old\n");
  const Folder top(t.path()), sub(t / "sub");
  for (const char* name : {"NEW.TXT", "OLD.TXT"}) {
    SCOPED_TRACE(name);
    PendingFile file(top.fd, "top", "lharc", 0640, PendingFile::NamelessOnly{});
    ASSERT_TRUE(file.nameless());
    file.write("new\n", 4);
    const bool fresh = std::string(name) == "NEW.TXT";
    EXPECT_EQ(file.commitInIfFree(sub.fd, name), fresh);
    EXPECT_EQ(ReadFile(t / (std::string("sub/") + name)), fresh ? "new\n" : "old\n");
    if (!fresh) {
      EXPECT_TRUE(file.commitIn(sub.fd, name));
      EXPECT_EQ(ReadFile(t / (std::string("sub/") + name)), "new\n");
    }
  }
  EXPECT_EQ(Names(t.path()), std::vector<std::string>{"sub"});
  std::vector<std::string> placed = Names(t / "sub");
  std::sort(placed.begin(), placed.end());
  EXPECT_EQ(placed, (std::vector<std::string>{"NEW.TXT", "OLD.TXT"}));
}

TEST(PendingCore, APlacementFailureNamesTheFileAndTheFolder) {
  char text[128];
  const int n = FormatPlacementFailure("A.TXT", "C:\\OUT", EISDIR, text, sizeof text);
  EXPECT_EQ(std::string(text),
            std::string("cannot put 'A.TXT' in place in C:\\OUT: ") + std::strerror(EISDIR));
  EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(text));
}

}  // namespace
}  // namespace dosfs
