// Short names: golden vectors of version 1, natural names, case twins and salted collisions.
#include "dosfs/short_names.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace dosfs {
namespace {

// Version 1 is frozen: these were computed once and checked against an independent FNV-1a-64
// (the published vector FNV-1a-64("a") = af63dc4c8601ec8c is the first row).
TEST(ShortNames, VersionOneGoldenVectors) {
  EXPECT_EQ(kShortNameVersion, 1);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(Fnv1a64(""), kFnvOffsetBasis);
  struct Case {
    const char* host;
    const char* salt0;
    const char* salt1;
  };
  const Case cases[] = {
      {"readme.txt", "REA~7TWH.TXT", "REA~QQIU.TXT"},
      {"Program Files", "PRO~JELO", "PRO~QH1R"},
      {"archive.tar.gz", "ARC~NJ7J.GZ", "ARC~TD4K.GZ"},
      {".bashrc", "BAS~OH6G", "BAS~K30B"},
      {"a b c.txt", "ABC~SOO9.TXT", "ABC~5D9Q.TXT"},
      {"notes.markdown", "NOT~08QD.MAR", "NOT~VYHM.MAR"},
      {"caf\xc3\xa9 menu.txt", "CAF~DPVU.TXT", "CAF~LL31.TXT"},
      {"bad\xff"
       "byte.txt",
       "BAD~X7H5.TXT", "BAD~QYTA.TXT"},
      {"CON", "CON~P64R", "CON~O05C"},
      {"con.txt", "CON~D2Z1.TXT", "CON~3Y6Q.TXT"},
      {"very long file name", "VER~E6J4", "VER~MOTV"},
      {"x.y.z", "XY~6OBA.Z", "XY~EDMX.Z"},
      {"trailing.", "TRA~3BUP", "TRA~TDWM"},
      {"...", "~K7IX", "~54FY"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashedAlias(c.host), c.salt0) << c.host;
    EXPECT_EQ(HashedAlias(c.host, 1), c.salt1) << c.host;
    EXPECT_TRUE(IsValidShortName(c.salt0)) << c.salt0;
  }
}

TEST(ShortNames, NaturalNames) {
  struct Case {
    const char* host;
    const char* natural;  // nullptr: not natural
  };
  const Case cases[] = {
      {"readme.txt", "README.TXT"},
      {"README.TXT", "README.TXT"},
      {"Makefile", "MAKEFILE"},
      {"a", "A"},
      {"12345678.123", "12345678.123"},
      {"!#$%&'()", "!#$%&'()"},
      {"-@^_{}~`.x", "-@^_{}~`.X"},
      {"caf\xc3\xa9", "CAF\x82"},          // e acute is code page 437 code 130, kept as it is
      {"\xc3\xa9t\xc3\xa9", "\x82T\x82"},  // only ASCII letters are upper-cased
      {"123456789", nullptr},              // base of 9
      {"a.1234", nullptr},                 // extension of 4
      {"a.b.c", nullptr},                  // two dots
      {".profile", nullptr},               // leading dot
      {"trailing.", nullptr},              // empty extension
      {"a b", nullptr},                    // blank
      {"a+b", nullptr},                    // refused character
      {"a[1]", nullptr},
      {"bad\xff", nullptr},       // not UTF-8
      {"\xe2\x82\xac", nullptr},  // the euro sign: code page 437 lacks it
      {"con", nullptr},           // device names
      {"NUL.TXT", nullptr},
      {"com1", nullptr},
      {"lpt9.doc", nullptr},
      {"clock$", nullptr},
      {"com0", "COM0"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto natural = NaturalName(c.host);
    if (c.natural == nullptr) {
      EXPECT_FALSE(natural) << c.host << " gave " << natural.value_or("");
    } else {
      EXPECT_EQ(natural.value_or("<none>"), c.natural) << c.host;
    }
  }
}

TEST(ShortNames, CaseTwinsKeepEveryFileReachable) {
  struct Case {
    std::vector<std::string> hosts;
    std::string keeper;  // the host name that keeps README.TXT
  };
  const Case cases[] = {
      {{"readme.txt", "README.TXT", "ReadMe.txt"}, "README.TXT"},
      {{"ReadMe.txt", "readme.txt"}, "readme.txt"},
      {{"ReadMe.txt", "README.txt", "readMe.TXT"}, "README.txt"},  // byte-wise smallest
  };
  for (const auto& c : cases) {
    const auto names = AssignShortNames(c.hosts);
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (c.hosts[i] == c.keeper) {
        EXPECT_EQ(names[i], "README.TXT");
      } else {
        EXPECT_EQ(names[i], HashedAlias(c.hosts[i])) << c.hosts[i];
      }
    }
  }
}

// Finds two long names with the same plain alias by trying numbered names.
std::pair<std::string, std::string> AliasCollision() {
  std::map<std::string, std::string> seen;
  for (int i = 0;; ++i) {
    const std::string host = "collision test " + std::to_string(i) + ".txt";
    const auto [it, fresh] = seen.emplace(HashedAlias(host), host);
    if (!fresh) return {it->second, host};
  }
}

TEST(ShortNames, SaltedCollisions) {
  const auto [a, b] = AliasCollision();
  ASSERT_EQ(HashedAlias(a), HashedAlias(b));
  const std::string first = std::min(a, b);
  const std::string second = std::max(a, b);
  // Alias against alias: the byte-wise first keeps salt 0, the other gets salt 1.
  auto names = AssignShortNames({second, first, "other.txt"});
  EXPECT_EQ(names[1], HashedAlias(first));
  EXPECT_EQ(names[0], HashedAlias(second, 1));
  EXPECT_EQ(names[2], "OTHER.TXT");
  // Alias against a natural name: the natural name stays; the alias is hashed again.
  const std::string alias = HashedAlias(first);
  names = AssignShortNames({first, alias});
  EXPECT_EQ(names[1], alias);
  EXPECT_EQ(names[0], HashedAlias(first, 1));
}

TEST(ShortNames, AddingFilesNeverRenamesOthers) {
  std::vector<std::string> hosts = {"long file name.text", "x.y.z", "Makefile", "plain.c"};
  const auto before = AssignShortNames(hosts);
  for (int i = 0; i < 200; ++i) hosts.push_back("added file " + std::to_string(i) + ".dat");
  const auto after = AssignShortNames(hosts);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
}

}  // namespace
}  // namespace dosfs
