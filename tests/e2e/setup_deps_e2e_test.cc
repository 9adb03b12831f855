// The set-up script, run by a user who is not root with packages missing: the line it prints is
// one that works where it runs (sudo only where there is a sudo).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/e2e_support.h"
#include "e2e/release_support.h"
#include "e2e/tmux_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST(SetupDepsE2e, TheLinePrintedRunsWhereTheScriptRan) {
  TempFolder scratch;
  const fs::path bin = fs::path(scratch.path()) / "bin";
  fs::create_directories(bin);
  // Only these tools on PATH; dpkg-query says no package is installed.
  for (const char* tool : {"bash", "grep", "id"}) {
    fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
  }
  scratch.write("bin/dpkg-query", "#!/usr/bin/bash\nexit 1\n");
  fs::copy_file(fs::path(CORVANDELIX_SOURCE_DIR) / "scripts/setup-deps.sh", bin / "setup-deps.sh");
  for (const char* file : {"dpkg-query", "setup-deps.sh"}) {
    fs::permissions(bin / file, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
  }
  fs::permissions(scratch.path(),
                  fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  fs::permissions(bin, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::group_exec);
  // As a user who is not root: nobody, when the tests run as root.
  const std::string as_user =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string run = as_user + "env -i PATH=" + ShellQuote(bin.string()) + " bash " +
                          ShellQuote((bin / "setup-deps.sh").string()) + " run 2>&1";

  const Result without_sudo = RunShell(run);
  EXPECT_EQ(without_sudo.status, 1);
  EXPECT_NE(without_sudo.out.find("as root"), std::string::npos) << without_sudo.out;
  EXPECT_NE(without_sudo.out.find("  apt-get update && apt-get install -y g++"), std::string::npos)
      << without_sudo.out;
  EXPECT_EQ(without_sudo.out.find("sudo apt-get"), std::string::npos) << without_sudo.out;

  // A sudo that would ask for a password: the line to type is the sudo one.
  scratch.write("bin/sudo", "#!/usr/bin/bash\nexit 1\n");
  fs::permissions(bin / "sudo",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const Result with_sudo = RunShell(run);
  EXPECT_EQ(with_sudo.status, 1);
  EXPECT_NE(with_sudo.out.find("  sudo apt-get update && sudo apt-get install -y g++"),
            std::string::npos)
      << with_sudo.out;
}

}  // namespace
}  // namespace e2e
