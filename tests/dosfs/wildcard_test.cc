// DOS wildcards by the 11-character template.
#include "dosfs/wildcard.h"

#include <gtest/gtest.h>

namespace dosfs {
namespace {

TEST(Wildcard, Templates) {
  EXPECT_EQ(WildcardTemplate("*.*"), "???????????");
  EXPECT_EQ(WildcardTemplate("*.LZH"), "????????LZH");
  EXPECT_EQ(WildcardTemplate("a?"), "A?         ");
  EXPECT_EQ(WildcardTemplate("ab*.t*"), "AB??????T??");
  // Overlong parts are cut rather than refused: "IJ" and the last "X" are dropped.
  EXPECT_EQ(WildcardTemplate("ABCDEFGHIJ.TXTX"), "ABCDEFGHTXT");
  EXPECT_EQ(WildcardTemplate(""), "           ");
}

TEST(Wildcard, Matches) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "README.TXT", true},
      {"*.*", "MAKEFILE", true},
      {"*.*", ".", true},
      {"*.*", "..", true},
      {"*.LZH", "A.LZH", true},
      {"*.lzh", "A.LZH", true},
      {"*.LZH", "A.LZ", false},
      {"*.LZH", "..", false},
      {"*.LZH", "LZH", false},
      {"A?", "A", true},
      {"A?", "AB", true},
      {"A?", "ABC", false},
      {"A?", "AB.TXT", false},
      {"A?.*", "AB.TXT", true},
      {"*", "MAKEFILE", true},
      {"*", "A.TXT", false},
      {"?????", "ABC", true},
      {"A*B", "AXXB", true},
      {"A*B", "A", true},
      {"README", "README", true},
      {"README", "README.TXT", false},
      {"R*.T?T", "README.TXT", true},
      {"R*.T?T", "README.TT", false},
      {"PRO~*.*", "PRO~JELO", true},
      {"abc.tx", "ABC.TXT", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
}  // namespace dosfs
