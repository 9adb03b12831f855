// The settings file in a real folder: contents against the values read or the code raised,
// saves that fail without touching the old file, and files another user could have planted.
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <iostream>

#include "ports/failure.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

namespace settings {
namespace {

using namespace std::string_literals;
using testing_support::EntriesHere;
using testing_support::ReadFile;
using testing_support::TempFolder;
using testing_support::WriteFile;

// Checks how the two settings values are read from and written to a file in the current folder.
// Tests that touch the disk first enter a fresh temporary folder, because the file is named
// without a path. Load tests usually preset the two output strings to "old1" and "old2", so a
// value that was not stored can be told from one that was. Save tests look at the bytes, the
// permissions and the number of entries left in the folder, and some load the file again. Raised
// turns a failure into a value, so a test can go on to check what the failure left behind.
const std::string kDefaultFile = "\"C:\\DOS\\LHARC \",\"A \"\r\n";

// The failure's code, or 0 when `step` raised none.
ports::Failure Raised(const std::function<void()>& step) {
  // Catches ports::Failure only; any other exception passes through and fails the test. The whole
  // failure is returned, not just its code, because some tests also read its reason or message.
  try {
    step();
  } catch (const ports::Failure& failure) {
    return failure;
  }
  return ports::Failure(0);
}

struct LoadCase {
  const char* what;
  // Only the first 65536 bytes count. In "64 KiB exactly" the opening quote, 65527 x's and the 8
  // bytes after them add up to 65536. In "cut in the second value" the quote and 65530 x's leave
  // room for 5 more bytes, which end just before the closing quote, and the value is still
  // accepted as "M ".
  std::string bytes;
  std::string first;   // "old1" when not stored
  // Values are stored one by one as they are read, so a file with a single item changes the first
  // value and then raises, leaving this one at "old2".
  std::string second;  // "old2" when not stored
  int code = 0;
};

// gtest finds this function through the argument's namespace and prints the label instead of a
// dump of the object's bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
  *out << c.what;
}

// The plain TESTs named Loading further down do not use this class. gtest registers the
// parameterised ones as ItemRules/Loading, so the two suites stay apart.
class Loading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(Loading, ReadsTheValuesOrRaises) {
  const LoadCase& c = GetParam();
  TempFolder folder{TempFolder::kEntered};
  WriteFile(kSettingsFileName, c.bytes);
  std::string first = "old1";
  std::string second = "old2";
  // The values are compared after a failure too, since a load that raises may already have stored
  // the first one.
  EXPECT_EQ(Raised([&] { LoadSettings(first, second); }).code(), c.code);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(second, c.second);
}

// Expected values follow the settings file's item rules.
INSTANTIATE_TEST_SUITE_P(
    ItemRules, Loading,
    ::testing::Values(
        LoadCase{"as Setup writes it", kDefaultFile, "C:\\DOS\\LHARC ", "A "},
        LoadCase{"one value per line", "\"C:\\DOS\\LHARC \"\r\n\"A \"\r\n", "C:\\DOS\\LHARC ",
                 "A "},
        LoadCase{"lines ended by LF alone", "\"a\"\n\"b\"\n", "a", "b"},
        LoadCase{"blanks around", "   \"X \"   ,   \"Y\"  \r\n", "X ", "Y"},
        LoadCase{"commas in quotes", "\"a,b\",\",c,\"\r\n", "a,b", ",c,"},
        LoadCase{"CR LF and tabs in quotes", "\"a\r\n\tb\",\"c\"", "a\r\n\tb", "c"},
        LoadCase{"unquoted line", "C:\\DOS\\LHARC ,A \r\n", "C:\\DOS\\LHARC", "A"},
        LoadCase{"unquoted, tabs", "\t a\t ,b", "a\t", "b"},
        LoadCase{"unquoted, LF dropped", "ab\ncd,e\nf\r\n", "abcd", "ef"},
        LoadCase{"unquoted, CR after LF dropped", "ab\n\rcd\r\nef", "abcd", "ef"},
        LoadCase{"unquoted, quote after tab", "\t\"x y\" tail,z", "x y", "z"},
        LoadCase{"unquoted, inner quote", "ab\"c,d", "ab\"c", "d"},
        LoadCase{"empty values", "\"\",\"\"\r\n", "", ""},
        LoadCase{"more items ignored", "\"a\",\"b\",\"c\"\r\nmore\r\n", "a", "b"},
        LoadCase{"ends with Ctrl-Z", kDefaultFile + "\x1a", "C:\\DOS\\LHARC ", "A "},
        LoadCase{"Ctrl-Z hides the rest", "\"a\"\x1a,\"b\"", "a", "old2",
                 ports::codes::kInputPastEnd},
        LoadCase{"Ctrl-Z inside a value", "\"ab\x1a c\",\"d\"", "ab", "old2",
                 ports::codes::kInputPastEnd},
        LoadCase{"NUL bytes dropped", "\"a\0b\",\"\0c\"\r\n"s, "ab", "c"},
        LoadCase{"NUL behind a quote begins the next item", "\"a\"\0,\"c\""s, "a", ""},
        LoadCase{"NUL bytes dropped unquoted", "a\0b,\0c"s, "ab", "c"},
        LoadCase{"quote inside the first value", "\"ab\"cd\",\"X \"\r\n", "ab", "cd\""},
        LoadCase{"only CR LF", "\r\n", "", "old2", ports::codes::kInputPastEnd},
        LoadCase{"empty file", "", "old1", "old2", ports::codes::kInputPastEnd},
        LoadCase{"blanks only", "     ", "old1", "old2", ports::codes::kInputPastEnd},
        LoadCase{"one item", "\"a\"", "a", "old2", ports::codes::kInputPastEnd},
        LoadCase{"one item and a comma", "\"a\" , ", "a", "old2", ports::codes::kInputPastEnd},
        LoadCase{"64 KiB exactly", "\"" + std::string(65527, 'x') + "\",\"M \"\r\n",
                 std::string(65527, 'x'), "M "},
        // Only the first 64 KiB are read: the first value is cut there, the second is past it.
        LoadCase{"1 MB line", "\"" + std::string(1 << 20, 'x') + "\",\"M \"\r\n",
                 std::string(65535, 'x'), "old2", ports::codes::kInputPastEnd},
        LoadCase{"cut in the second value", "\"" + std::string(65530, 'x') + "\",\"M \"\r\n",
                 std::string(65530, 'x'), "M "}));

// A huge settings file (sparse, so the test is cheap) reads as its first 64 KiB: the values at
// its start, nothing else read into memory.
TEST(Loading, AHugeFileReadsAsItsFirst64KiB) {
  TempFolder folder{TempFolder::kEntered};
  WriteFile(kSettingsFileName, kDefaultFile);
  // Extends the file to 4 GiB. The added bytes read as zeros, and both items lie before them, so
  // the load succeeds.
  ASSERT_EQ(::truncate(kSettingsFileName, 1LL << 32), 0);
  std::string first = "old1";
  std::string second = "old2";
  LoadSettings(first, second);
  EXPECT_EQ(first, "C:\\DOS\\LHARC ");
  EXPECT_EQ(second, "A ");
}

TEST(Loading, MissingFileRaises53AndChangesNothing) {
  TempFolder folder{TempFolder::kEntered};
  std::string first = "old1";
  std::string second = "old2";
  EXPECT_EQ(Raised([&] { LoadSettings(first, second); }).code(), ports::codes::kFileNotFound);
  EXPECT_EQ(first, "old1");
  EXPECT_EQ(second, "old2");
}

TEST(Loading, FolderOrFifoNamedLikeTheFileIsRefused) {
  // The makers are only stored here. Each has to run after its TempFolder is entered, because it
  // creates the entry under a relative name.
  for (const auto& make : std::vector<std::function<void()>>{
           [] { std::filesystem::create_directory(kSettingsFileName); },
           [] { ASSERT_EQ(::mkfifo(kSettingsFileName, 0600), 0); }}) {
    TempFolder folder{TempFolder::kEntered};
    make();
    std::string first = "old1";
    std::string second = "old2";
    // Opening a FIFO for reading normally waits for a writer, so a loader that simply opened the
    // name would hang here instead of raising.
    EXPECT_EQ(Raised([&] { LoadSettings(first, second); }).code(), ports::codes::kAccessError);
    EXPECT_EQ(first, "old1");
  }
}

TEST(Loading, OwnSymbolicLinkIsFollowed) {
  TempFolder folder{TempFolder::kEntered};
  std::filesystem::create_directory("elsewhere");
  WriteFile("elsewhere/settings", kDefaultFile);
  // The link and its target both belong to the user running the test. PlantedFile below has the
  // opposite case, a link with another owner, which is refused.
  std::filesystem::create_symlink("elsewhere/settings", kSettingsFileName);
  std::string first;
  std::string second;
  LoadSettings(first, second);
  EXPECT_EQ(first, "C:\\DOS\\LHARC ");
  EXPECT_EQ(second, "A ");
}

TEST(SavedFile, HoldsExactlyTheNewBytesAndReadsBack) {
  TempFolder folder{TempFolder::kEntered};
  // The old content is much longer than the 24 new bytes, so a save that wrote over it without
  // shortening the file would leave a tail of o's.
  WriteFile(kSettingsFileName, std::string(500, 'o'));
  SaveSettings("D:\\TOOLS\\LHARC ", "M ");
  EXPECT_EQ(ReadFile(kSettingsFileName), "\"D:\\TOOLS\\LHARC \",\"M \"\r\n");
  std::string first;
  std::string second;
  LoadSettings(first, second);
  EXPECT_EQ(first, "D:\\TOOLS\\LHARC ");
  EXPECT_EQ(second, "M ");
  EXPECT_EQ(EntriesHere(), 1u);
  // Empty values are still written as pairs of quotes, so they read back as two items instead of
  // raising for a missing one.
  EXPECT_EQ(SettingsFileBytes("", ""), "\"\",\"\"\r\n");
}

TEST(SavedFile, KeepsTheOldPermissionsAndANewOneIsNotGroupWritable) {
  TempFolder folder{TempFolder::kEntered};
  WriteFile(kSettingsFileName, kDefaultFile);
  ::chmod(kSettingsFileName, 0600);
  SaveSettings("X", "A ");
  struct stat info {};
  ASSERT_EQ(::stat(kSettingsFileName, &info), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // With no old file there are no permissions to take over, so the next save has to choose them
  // itself.
  std::filesystem::remove(kSettingsFileName);
  // Under this mask a file created with the usual 0666 would end up as 0664, which LoadSettings
  // refuses as group writable. The expected 0644 therefore depends on the save asking for less.
  // The mask belongs to the whole process and is put back right after the save.
  const mode_t old_mask = ::umask(0002);
  SaveSettings("X", "A ");
  ::umask(old_mask);
  ASSERT_EQ(::stat(kSettingsFileName, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  std::string first;
  std::string second;
  LoadSettings(first, second);  // the program's own file is never refused
  EXPECT_EQ(first, "X");
}

TEST(SavedFile, OverALinkReplacesTheLinkNotItsTarget) {
  TempFolder folder{TempFolder::kEntered};
  WriteFile("target", kDefaultFile);
  std::filesystem::create_symlink("target", kSettingsFileName);
  // Loading follows a link, but saving replaces the name itself, so a link never leads a save to
  // write into another file.
  SaveSettings("X", "A ");
  EXPECT_EQ(ReadFile("target"), kDefaultFile);
  EXPECT_FALSE(std::filesystem::is_symlink(kSettingsFileName));
  EXPECT_EQ(ReadFile(kSettingsFileName), "\"X\",\"A \"\r\n");
}

// A save that fails leaves the old file exactly as it was and no temporary file behind.
TEST(FailedSave, ReadOnlyFileIs75AndUntouched) {
  TempFolder folder{TempFolder::kEntered};
  WriteFile(kSettingsFileName, kDefaultFile);
  ::chmod(kSettingsFileName, 0444);
  // Replacing a file by rename needs write permission on the folder, not on the file, so this
  // refusal has to come from a check of the file itself.
  EXPECT_EQ(Raised([] { SaveSettings("Y", "M "); }).code(), ports::codes::kAccessError);
  EXPECT_EQ(ReadFile(kSettingsFileName), kDefaultFile);
  EXPECT_EQ(EntriesHere(), 1u);
}

TEST(FailedSave, FolderNamedLikeTheFileIs75AndUntouched) {
  TempFolder folder{TempFolder::kEntered};
  std::filesystem::create_directory(kSettingsFileName);
  // Would be lost if a save cleared the folder away to make room for its file.
  WriteFile(std::filesystem::path(kSettingsFileName) / "inside", "x");
  EXPECT_EQ(Raised([] { SaveSettings("Y", "M "); }).code(), ports::codes::kAccessError);
  EXPECT_EQ(ReadFile(std::filesystem::path(kSettingsFileName) / "inside"), "x");
  EXPECT_EQ(EntriesHere(), 1u);
}

TEST(FailedSave, FullDiskIs61AndTheOldFileStays) {
  TempFolder folder{TempFolder::kEntered};
  testing_support::SmallDisk disk(folder.path() + "/disk", "64k");
  // Where the small disk cannot be mounted, the test is skipped with the reason and does not fail.
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  WriteFile(std::filesystem::path("disk") / kSettingsFileName, kDefaultFile);
  disk.fill();
  // The save works in the current folder, so the disk is entered for it. It is left again straight
  // afterwards, since a file system normally cannot be unmounted while it holds a process's
  // current folder.
  std::filesystem::current_path("disk");
  // The value takes half of the disk's 64 KiB, so a few bytes left over by the filler would not be
  // enough. Raised catches the failure, which lets the next line leave the disk.
  const auto failure = Raised([] { SaveSettings(std::string(32 * 1024, 'p'), "M "); });
  std::filesystem::current_path("..");
  EXPECT_EQ(failure.code(), ports::codes::kDiskFull) << failure.what();
  EXPECT_EQ(ReadFile(std::filesystem::path("disk") / kSettingsFileName), kDefaultFile);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("disk")) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);  // the settings file and the filler, no temporary file
}

// A file another user owns or could have written is refused, and the reason says why.
TEST(PlantedFile, IsRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::function<bool()> plant;  // false: cannot be arranged here
    // Text that must occur in the failure's reason. All cases raise the same code, so only this
    // tells them apart.
    const char* reason;
  };
  // Mode 0646 lets others write but not the group, so its reason must name every user; 0664 is the
  // reverse.
  const Case cases[] = {
      {"group writable", [] { return ::chmod(kSettingsFileName, 0664) == 0; }, "group"},
      {"writable by others", [] { return ::chmod(kSettingsFileName, 0646) == 0; }, "every user"},
      {"owned by nobody",
       [] {
         const passwd* nobody = ::getpwnam("nobody");
         // Only root may give a file away, so chown is not even tried for anyone else and the case
         // is reported as skipped.
         return ::geteuid() == 0 && nobody != nullptr &&
                ::chown(kSettingsFileName, nobody->pw_uid, nobody->pw_gid) == 0;
       },
       "another user"},
      {"link owned by nobody",
       [] {
         const passwd* nobody = ::getpwnam("nobody");
         std::filesystem::rename(kSettingsFileName, "real");
         // lchown below changes the owner of the link and not of "real", so the refusal can only
         // come from the link. The rename happens even when the case is then skipped, which does
         // no harm because each case has its own folder.
         std::filesystem::create_symlink("real", kSettingsFileName);
         return ::geteuid() == 0 && nobody != nullptr &&
                ::lchown(kSettingsFileName, nobody->pw_uid, nobody->pw_gid) == 0;
       },
       "symbolic link"},
  };
  for (const Case& c : cases) {
    TempFolder folder{TempFolder::kEntered};
    WriteFile(kSettingsFileName, kDefaultFile);
    // Must come after the file is written, since the plant functions change a file that already
    // exists.
    if (!c.plant()) {
      std::cout << "[ SKIPPED  ] " << c.what << ": needs root to change the owner\n";
      continue;
    }
    std::string first = "old1";
    std::string second = "old2";
    const auto failure = Raised([&] { LoadSettings(first, second); });
    EXPECT_EQ(failure.code(), ports::codes::kAccessError) << c.what;
    EXPECT_NE(failure.reason().find(c.reason), std::string::npos) << failure.reason();
    EXPECT_EQ(first, "old1") << c.what;
  }
}

TEST(ItemReader, ReadsItemsOneAtATime) {
  // Covers each way an item can end: a closing quote, a comma, the end of a line and the end of
  // the text. Blanks around the unquoted b and before d are dropped, and a fifth read raises
  // because nothing is left.
  ItemReader reader("\"a\" , b ,\"c\"\r\n d");
  EXPECT_EQ(reader.next(), "a");
  EXPECT_EQ(reader.next(), "b");
  EXPECT_EQ(reader.next(), "c");
  EXPECT_EQ(reader.next(), "d");
  EXPECT_EQ(Raised([&] { reader.next(); }).code(), ports::codes::kInputPastEnd);
}

}  // namespace
}  // namespace settings
