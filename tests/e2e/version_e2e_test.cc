// One version everywhere: the three programs' --version, every man page's title line and the
// Debian changelog all say the version of the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "corvandelix_version.h"
#include "e2e/e2e_support.h"
#include "e2e/release_support.h"
#include "e2e/tmux_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST(VersionE2e, ProgramsManPagesAndChangelogAgree) {
  const std::string version = CORVANDELIX_VERSION;
  const std::string dos = std::string(CORVANDELIX_BUILD_DIR) + "/dos/";
  const struct {
    std::string program;
    std::string expected;
  } programs[] = {
      {ProgramPath(), "corvandelix " + version + "\n"},
      {dos + "COMMAND.COM", "COMMAND.COM (corvandelix) " + version + "\n"},
      {dos + "LHARC", "LHARC (corvandelix) " + version + "\n"},
  };
  for (const auto& p : programs) {
    const Result run = RunShell(ShellQuote(p.program) + " --version </dev/null");
    EXPECT_EQ(run.status, 0) << p.program;
    EXPECT_EQ(run.out, p.expected) << p.program;
  }

  // .TH NAME SECTION "DATE" "corvandelix VERSION" ...
  const std::regex title(R"re(^\.TH \S+ \d+ "[^"]+" "corvandelix ([^"]+)")re");
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(std::string(CORVANDELIX_BUILD_DIR) + "/man")) {
    std::ifstream page(entry.path());
    std::string line;
    std::smatch match;
    bool found = false;
    while (std::getline(page, line)) {
      if (!line.starts_with(".TH ")) continue;
      found = true;
      ASSERT_TRUE(std::regex_search(line, match, title)) << entry.path() << ": " << line;
      EXPECT_EQ(match[1], version) << entry.path();
    }
    EXPECT_TRUE(found) << entry.path();
    ++pages;
  }
  EXPECT_GE(pages, 1);

  // corvandelix (VERSION) unstable; urgency=medium
  std::ifstream changelog(std::string(CORVANDELIX_SOURCE_DIR) + "/debian/changelog");
  std::string first;
  ASSERT_TRUE(std::getline(changelog, first));
  EXPECT_EQ(first.substr(0, first.find(')') + 1), "corvandelix (" + version + ")");
}

// The pages in the tree read as they stand (man -l doc/lharc.1): no placeholder of the build is
// left in them for man to show, and their footer names the project.
TEST(VersionE2e, ManPagesInTheTreeShowNoPlaceholder) {
  int pages = 0;
  for (const auto& entry : fs::directory_iterator(std::string(CORVANDELIX_SOURCE_DIR) + "/doc")) {
    if (entry.path().extension() != ".1") continue;
    ++pages;
    const Result shown =
        RunShell("MANWIDTH=80 man -l " + ShellQuote(entry.path().string()) + " 2>&1");
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_EQ(shown.out.find('@'), std::string::npos) << entry.path() << shown.out;
    const std::string text = shown.out.substr(0, shown.out.find_last_not_of('\n') + 1);
    const std::string footer = text.substr(text.rfind('\n') + 1);
    EXPECT_NE(footer.find("corvandelix"), std::string::npos) << entry.path() << footer;
  }
  EXPECT_GE(pages, 2);
}

}  // namespace
}  // namespace e2e
