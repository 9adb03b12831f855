// What a member's name may do: never make a folder named as the menu's settings file, never
// reach a terminal with a control character or a bidirectional override in it; the archiver's
// commands and the self-extracting stub alike.
#include <gtest/gtest.h>

#include "test_support.h"

namespace lharc::test {
namespace {

// Every entry below `root` with a component named as the settings file, in any case.
std::vector<std::string> SettingsNamesBelow(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& name : FilesBelow(root)) {
    // Iterating a path yields its components, so "a/KVOR.STP/b/y.txt" is caught by its second
    // part, while a longer name that merely contains those letters is not.
    for (const auto& part : fs::path(name)) {
      std::string upper = part.string();
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which bytes of UTF-8 names can be where char is signed.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == "KVOR.STP") found.push_back(name);
    }
  }
  return found;
}

// One archive goes through x, e and the stub, and each must give the same messages, counts and
// files. Refusal is per member: ok.txt still comes out among the three that fail.
TEST(SettingsFolder, NoArchiveMakesAFolderNamedAsTheMenusSettings) {
  TempFolder t;
  // The bad folder is tried as the first component, in the middle of a path, and in a level 2
  // directory header (type 0x02, with 0xFF as separator), each in a different case. The final zero
  // byte ends the archive, so it must stay after the last member.
  const std::string archive = Level0Archive({{"kvor.stp\\x.txt", "planted\n", {}, {}, {}},
                                             {"a\\KVOR.STP\\b\\y.txt", "planted\n", {}, {}, {}},
                                             {"ok.txt", "ok\n", {}, {}, {}}},
                                            false) +
                              Level2Member("planted\n", {"\x01z.txt", "\x02Kvor.Stp\xff"}) + '\0';
  WriteFile(t / "X.LZH", archive);
  WriteSelfExtracting(t / "X.EXE", archive, true);
  // Starts with the quote that closes the member's name, since the loop below puts "LHARC: '" and
  // the name in front.
  const std::string why =
      "' : not extracted : a folder on its path is named as the menu's "
      "settings file\n";
  const struct Run {
    const char* what;
    std::vector<std::string> argv;
  } runs[] = {
      {"x", {LharcPath(), "x", "/m", "/c", "X.LZH", "out/"}},
      {"e", {LharcPath(), "e", "/m", "/c", "X.LZH", "out/"}},
      {"the stub", {t / "X.EXE", "/m", "/c", "out"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    // Each run must start without the previous run's ok.txt, or the count of one melted and none
    // skipped might not hold.
    fs::remove_all(t / "out");
    const Result result = RunProgram(run.argv, t.path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    for (const char* shown : {"kvor.stp/x.txt", "a/KVOR.STP/b/y.txt", "Kvor.Stp/z.txt"}) {
      EXPECT_TRUE(Contains(result.err, "LHARC: '" + std::string(shown) + why)) << result.err;
    }
    EXPECT_EQ(LastLine(result.out),
              "1 file melted, 0 skipped, 3 failed: kvor.stp/x.txt (not extracted), "
              "a/KVOR.STP/b/y.txt (not extracted), Kvor.Stp/z.txt (not extracted)");
    EXPECT_EQ(FilesBelow(t / "out"), std::vector<std::string>{"ok.txt"});
    // Searches the whole temporary folder, not just out, so a settings folder made beside the
    // target fails too.
    EXPECT_TRUE(SettingsNamesBelow(t.path()).empty());
  }
}

// U+009B is a CSI to a UTF-8 terminal; U+202E and U+2066 reorder the rest of the line.
TEST(NamesOnTheTerminal, ControlsAndBidirectionalOverridesAreEscapedByEveryCommand) {
  TempFolder t;
  // The literal is split because a hex escape takes every hex digit that follows: "\x9B31" would
  // be read as one escape.
  const std::string c1_utf8 =
      "c1\xC2\x9B"
      "31mred.txt";
  const std::string override_name = "evil\xE2\x80\xAEgnp.exe";
  const std::string isolate_name = "iso\xE2\x81\xA6late.txt";
  // The type byte "\x01" is joined at run time because the "c" of c1 would extend the escape. In
  // the second member, header 0x44 carries the name in UTF-16LE: one type byte and three two-byte
  // units make 7, and the explicit length keeps the embedded zeros.
  const std::string archive =
      Level2Member("csi\n", {"\x01" + c1_utf8}) +
      Level2Member("csi\n", {"\x01u.txt", std::string("\x44u\0\x9b\0x\0", 7)}) +
      Level2Member("override\n", {"\x01" + override_name}) +
      Level2Member("isolate\n", {"\x01" + isolate_name}) + '\0';
  WriteFile(t / "X.LZH", archive);
  WriteSelfExtracting(t / "X.EXE", archive, false);
  const std::string exe = t / "X.EXE";
  const std::vector<std::string> commands[] = {
      {LharcPath(), "l", "X.LZH"},
      {LharcPath(), "v", "X.LZH"},
      {LharcPath(), "t", "X.LZH"},
      {exe, "-l"},
      {exe, "-t"},
      {LharcPath(), "p", "X.LZH"},
  };
  for (const auto& argv : commands) {
    SCOPED_TRACE(argv[0] + " " + argv[1]);
    const Result result = RunProgram(argv, t.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // The members' contents are plain text, so even for p a control byte here would have to come
    // from a name.
    EXPECT_FALSE(HasControlBytes(result.out)) << result.out;
    EXPECT_FALSE(HasControlBytes(result.err)) << result.err;
    if (argv[1] == "l" || argv[1] == "-l") {
      // A whole character becomes one "?", not one per byte: the three bytes E2 80 AE leave a
      // single mark.
      EXPECT_TRUE(Contains(result.out, "evil?gnp.exe")) << result.out;
      EXPECT_TRUE(Contains(result.out, "iso?late.txt")) << result.out;
      EXPECT_TRUE(Contains(result.out, "c1?31mred.txt")) << result.out;
    }
  }

  // A C1 control is refused on extraction as a C0 one is; the overrides are shown escaped.
  const std::vector<std::string> extractions[] = {
      {LharcPath(), "e", "/m", "X.LZH", "out/"},
      {exe, "/m", "out"},
  };
  for (const auto& argv : extractions) {
    SCOPED_TRACE(argv[0]);
    fs::remove_all(t / "out");
    const Result result = RunProgram(argv, t.path());
    // Two of the four members are refused, which makes the status 1 although the other two are
    // extracted.
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_FALSE(HasControlBytes(result.out)) << result.out;
    EXPECT_FALSE(HasControlBytes(result.err)) << result.err;
    EXPECT_TRUE(Contains(result.err,
                         "LHARC: 'c1?31mred.txt' : not extracted : control character "
                         "in name\n"))
        << result.err;
    EXPECT_TRUE(Contains(result.err, "LHARC: 'u?x' : not extracted : control character in name\n"))
        << result.err;
    EXPECT_TRUE(Contains(result.out, "Melting : evil?gnp.exe Melted")) << result.out;
    // Escaping is for display only: on disk both files keep the override characters in their
    // names.
    EXPECT_EQ(FilesBelow(t / "out"), (std::vector<std::string>{override_name, isolate_name}));
  }

  // A host file of such a name, added.
  WriteFile(t / ("src/" + override_name), "mine\n");
  const Result added = RunProgram({LharcPath(), "a", "NEW", override_name}, t / "src");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(Contains(added.out, "Freezing : evil?gnp.exe")) << added.out;
  EXPECT_FALSE(HasControlBytes(added.out)) << added.out;
  EXPECT_FALSE(HasControlBytes(added.err)) << added.err;
}

}  // namespace
}  // namespace lharc::test
