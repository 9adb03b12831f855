// The mount table: the default, CORVANDELIX_MOUNTS parsing and its refusals, lookups.
#include "dosfs/mounts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace dosfs {
namespace {

TEST(Mounts, DefaultTable) {
  const MountTable table = MountTable::Default("/opt/x/dos");
  EXPECT_EQ(table.format(), "C:\\=/;C:\\DOS=/opt/x/dos");
  EXPECT_EQ(table.findByDosPath("C:\\DOS\\LHARC")->hostFolder, "/opt/x/dos");
  EXPECT_EQ(table.findByDosPath("C:\\DOSX")->hostFolder, "/");
  EXPECT_EQ(table.findByDosPath("D:\\"), nullptr);
  EXPECT_EQ(table.findByHostPath("/opt/x/dos/LHARC")->dosFolder, "C:\\DOS");
  EXPECT_EQ(table.findByHostPath("/opt/x/dosx")->dosFolder, "C:\\");
  ASSERT_EQ(table.childMounts("C:\\").size(), 1u);
  EXPECT_TRUE(table.childMounts("C:\\DOS").empty());
}

TEST(Mounts, ParseAndFormat) {
  const MountTable table =
      MountTable::Parse("c:\\=/;C:/dos/=/opt/x/dos/;D:\\=/mnt/usb;d:\\a\\b=/b");
  EXPECT_EQ(table.format(), "C:\\=/;C:\\DOS=/opt/x/dos;D:\\=/mnt/usb;D:\\A\\B=/b");
  EXPECT_EQ(MountTable::Parse(table.format()).format(), table.format());
  EXPECT_TRUE(table.hasDrive('D'));
  EXPECT_FALSE(table.hasDrive('E'));
  EXPECT_EQ(table.findByDosPath("D:\\A\\B\\C")->hostFolder, "/b");
  EXPECT_EQ(table.findByDosPath("D:\\A")->hostFolder, "/mnt/usb");
  EXPECT_EQ(table.childMounts("D:\\A").size(), 1u);
}

TEST(Mounts, MalformedValuesAreRefused) {
  const char* cases[] = {
      "",                              // empty
      "C:\\",                          // no "="
      "C:\\=",                         // no host folder
      "C:\\=relative/path",            // host folder not absolute
      "=/",                            // no DOS folder
      "C=/",                           // no colon
      "C:=/",                          // no backslash
      "1:\\=/",                        // drive not a letter
      "C:\\=/;",                       // empty entry
      "C:\\=/;;D:\\=/x",               // empty entry
      "C:\\=/;C:\\=/x",                // mounted twice
      "C:\\DOS=/x",                    // no root for drive C
      "C:\\=/;C:\\LONGFOLDERNAME=/x",  // not an 8.3 name
      "C:\\=/;C:\\A B=/x",             // blank in a DOS name
      "C:\\=/;C:\\A\\\\B=/x",          // empty component
  };
  for (const char* text : cases) {
    EXPECT_THROW(MountTable::Parse(text), ConfigurationError) << text;
  }
  try {
    MountTable::Parse("C:\\=relative");
  } catch (const ConfigurationError& e) {
    EXPECT_NE(std::string(e.what()).find("CORVANDELIX_MOUNTS"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("absolute"), std::string::npos);
  }
}

TEST(Mounts, EnvironmentReplacesTheDefault) {
  ::setenv(kMountsVariable, "C:\\=/;D:\\=/mnt/usb", 1);
  EXPECT_EQ(MountTable::FromEnvironment().format(), "C:\\=/;D:\\=/mnt/usb");
  ::setenv(kMountsVariable, "nonsense", 1);
  EXPECT_THROW(MountTable::FromEnvironment(), ConfigurationError);
  ::unsetenv(kMountsVariable);
  const MountTable table = MountTable::FromEnvironment();
  EXPECT_EQ(table.entries().size(), 2u);
  EXPECT_EQ(table.entries()[1].hostFolder, FindBundledDosFolder());
}

TEST(Mounts, BundledFolderBesideTheExecutable) {
  // The test executable lives in the build tree, which has no dos folder beside it: the
  // installed layout is the answer.
  const std::string folder = FindBundledDosFolder();
  EXPECT_NE(folder.find("/lib/corvandelix/dos"), std::string::npos) << folder;
}

}  // namespace
}  // namespace dosfs
