// The environment at start: COMSPEC set when no entry named exactly COMSPEC is an absolute
// DOS path, and the mount table exported for children.
#include "host/environment.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace host {
namespace {

// Sets the environment's COMSPEC-like entries for one case and puts the old ones back.
class EnvironmentCase {
 public:
  EnvironmentCase() {
    for (const char* name : kNames) {
      const char* value = ::getenv(name);
      saved_.emplace_back(name,
                          value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~EnvironmentCase() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"COMSPEC", "comspec", "CORVANDELIX_MOUNTS",
                                           "CORVANDELIX_SCREEN"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<std::string> EntriesStartingWith(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& entry : EnvironmentEntries()) {
    if (entry.starts_with(prefix)) found.push_back(entry);
  }
  return found;
}

// A relative or empty entry would be looked up in whatever folder the user starts in: it is
// replaced as a missing one is.
TEST(Environment, ComspecIsSetWhenNoEntryNamedExactlyComspecIsAnAbsoluteDosPath) {
  struct Case {
    const char* upper;  // COMSPEC's value before, or nullptr
    const char* lower;  // comspec's value before, or nullptr
    std::string after;  // COMSPEC's entry after
  };
  const Case cases[] = {
      {nullptr, nullptr, "COMSPEC=C:\\DOS\\COMMAND.COM"},
      {nullptr, "C:\\OTHER.COM", "COMSPEC=C:\\DOS\\COMMAND.COM"},
      {"D:\\MINE.COM", nullptr, "COMSPEC=D:\\MINE.COM"},
      {"c:/dos/mine.com", nullptr, "COMSPEC=c:/dos/mine.com"},
      {"", nullptr, "COMSPEC=C:\\DOS\\COMMAND.COM"},
      {"COMMAND.COM", nullptr, "COMSPEC=C:\\DOS\\COMMAND.COM"},
      {"DOS\\COMMAND.COM", nullptr, "COMSPEC=C:\\DOS\\COMMAND.COM"},
      {"C:COMMAND.COM", nullptr, "COMSPEC=C:\\DOS\\COMMAND.COM"},
      {"\\COMMAND.COM", nullptr, "COMSPEC=C:\\DOS\\COMMAND.COM"},
      {"", "C:\\OTHER.COM", "COMSPEC=C:\\DOS\\COMMAND.COM"},
  };
  for (const Case& test : cases) {
    EnvironmentCase scope;
    if (test.upper != nullptr) ::setenv("COMSPEC", test.upper, 1);
    if (test.lower != nullptr) ::setenv("comspec", test.lower, 1);
    PrepareEnvironment(dosfs::MountTable::Parse("C:\\=/"));
    EXPECT_EQ(EntriesStartingWith("COMSPEC="), std::vector<std::string>{test.after});
    if (test.lower != nullptr) {
      EXPECT_EQ(EntriesStartingWith("comspec="),
                std::vector<std::string>{std::string("comspec=") + test.lower});
    }
  }
}

TEST(Environment, TheMountTableIsExportedForChildren) {
  EnvironmentCase scope;
  ::setenv("CORVANDELIX_MOUNTS", "stale", 1);
  const auto mounts = dosfs::MountTable::Parse("C:\\=/;C:\\DOS=/opt/dos;D:\\=/mnt");
  PrepareEnvironment(mounts);
  const auto exported = EntriesStartingWith("CORVANDELIX_MOUNTS=");
  ASSERT_EQ(exported.size(), 1u);
  const auto again = dosfs::MountTable::Parse(exported[0].substr(exported[0].find('=') + 1));
  EXPECT_EQ(again.format(), mounts.format());
  EXPECT_EQ(again.entries().size(), 3u);
}

// What the children print lands on the 80x25 screen: the archiver shows names as code page
// 437 holds them there, whatever the locale.
TEST(Environment, ChildrenAreToldTheScreenShowsCodePage437) {
  EnvironmentCase scope;
  PrepareEnvironment(dosfs::MountTable::Parse("C:\\=/"));
  EXPECT_EQ(EntriesStartingWith("CORVANDELIX_SCREEN="),
            std::vector<std::string>{"CORVANDELIX_SCREEN=cp437"});
}

}  // namespace
}  // namespace host
