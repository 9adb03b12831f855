// The install: the build's install rules into a scratch DESTDIR and prefix, the installed
// program finding its dos folder with no setting, and the uninstall leaving nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e/e2e_support.h"
#include "e2e/release_support.h"
#include "e2e/tmux_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// What the install puts under the prefix (design section 1).
const char* const kInstalledFiles[] = {
    "bin/corvandelix",
    "lib/corvandelix/dos/COMMAND.COM",
    "lib/corvandelix/dos/LHARC",
    "lib/corvandelix/dos/LHARCSFX.BIN",
    "share/man/man1/corvandelix.1",
    "share/doc/corvandelix/LICENSE",
    "share/doc/corvandelix/THIRD-PARTY-NOTICES",
    "bin/lharc",
    "share/man/man1/lharc.1",
};

// No setting that would point the program at the build's dos folder.
const std::string kCleanEnvironment = "env -u CORVANDELIX_MOUNTS -u COMSPEC ";

std::vector<std::string> RegularFilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(entry.path().string());
  }
  return files;
}

TEST(InstallE2e, InstalledProgramFindsItsArchiverAndUninstallRemovesEverything) {
  TempFolder scratch;
  const std::string stage = scratch.path() + "/stage";
  const std::string prefix = "/opt/corvandelix-test";
  const std::string installed = stage + prefix;
  // The component's own manifest, so a user's install_manifest.txt is never touched.
  const std::string manifest =
      std::string(CORVANDELIX_BUILD_DIR) + "/install_manifest_corvandelix.txt";
  // A bin folder that other programs share, there before the install.
  fs::create_directories(installed + "/bin");
  const Result install = RunShell("DESTDIR=" + ShellQuote(stage) + " cmake --install " +
                                  ShellQuote(CORVANDELIX_BUILD_DIR) + " --prefix " + prefix +
                                  " --component corvandelix --strip 2>&1");
  ASSERT_EQ(install.status, 0) << install.out;
  for (const char* file : kInstalledFiles) {
    EXPECT_TRUE(fs::is_regular_file(installed + "/" + file)) << file;
  }
  EXPECT_EQ(RegularFilesUnder(stage).size(), std::size(kInstalledFiles));

  const Result help = RunShell(ShellQuote(installed + "/bin/corvandelix") + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: corvandelix"), std::string::npos) << help.out;

  // A freeze typed on standard input: the default settings run C:\DOS\LHARC through
  // C:\DOS\COMMAND.COM, which only exist when the installed dos folder was found. The input
  // ends at the next prompt, which ends the program normally.
  const std::string work = scratch.path() + "/work";
  fs::create_directories(work);
  scratch.write("work/NOTES.TXT", "notes to be frozen\n");
  const Result run = RunShell(
      "cd " + ShellQuote(work) + " && printf 'xF.\\rBACKUP\\rNOTES.TXT\\r' | " + kCleanEnvironment +
      ShellQuote(installed + "/bin/corvandelix") + " >screen.txt 2>&1; echo $?");
  EXPECT_EQ(run.out, "0\n") << scratch.read("work/screen.txt");
  ASSERT_TRUE(fs::is_regular_file(work + "/BACKUP.LZH")) << scratch.read("work/screen.txt");
  const Result list = RunShell("cd " + ShellQuote(work) + " && " + kCleanEnvironment +
                               ShellQuote(installed + "/lib/corvandelix/dos/LHARC") + " l BACKUP");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("NOTES.TXT"), std::string::npos) << list.out;

  // lharc on PATH is the dos folder's program itself: it lists, and finds its stub for s.
  EXPECT_TRUE(fs::equivalent(installed + "/bin/lharc", installed + "/lib/corvandelix/dos/LHARC"));
  const Result on_path =
      RunShell("cd " + ShellQuote(work) + " && PATH=" + ShellQuote(installed + "/bin") + ":$PATH " +
               kCleanEnvironment + "sh -c 'lharc l BACKUP.LZH && lharc s BACKUP.LZH' 2>&1");
  EXPECT_EQ(on_path.status, 0) << on_path.out;
  EXPECT_NE(on_path.out.find("NOTES.TXT"), std::string::npos) << on_path.out;
  EXPECT_TRUE(fs::is_regular_file(work + "/BACKUP.EXE")) << on_path.out;

  const Result uninstall =
      RunShell(ShellQuote(std::string(CORVANDELIX_SOURCE_DIR) + "/scripts/uninstall.sh") + " " +
               ShellQuote(manifest) + " " + ShellQuote(stage) + " 2>&1");
  EXPECT_EQ(uninstall.status, 0) << uninstall.out;
  EXPECT_TRUE(RegularFilesUnder(stage).empty());
  EXPECT_FALSE(fs::exists(installed + "/lib/corvandelix"));
  EXPECT_FALSE(fs::exists(installed + "/share/doc/corvandelix"));
  EXPECT_TRUE(fs::is_directory(installed + "/bin"));  // shared with other programs: kept
  // Every folder the install made is gone again; only the ones that were there stay.
  std::vector<std::string> folders;
  for (const auto& entry : fs::recursive_directory_iterator(stage)) {
    folders.push_back(entry.path().string());
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{stage + "/opt", installed, installed + "/bin"}));
}

}  // namespace
}  // namespace e2e
