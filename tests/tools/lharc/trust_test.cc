// What an archive from a stranger cannot do: plant the menu's settings, replace a file that is
// not an archive or is read-only, hide one of two case twins, leave a temporary file behind
// when the run is ended by a signal, fill the disk, make "a" hang on a FIFO or "m" delete a
// file it did not pack; and the closing line that names every member that failed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "lharc.h"
#include "support/wait.h"
#include "test_support.h"

namespace lharc::test {
namespace {

// The mask drops the file type and the setuid, setgid and sticky bits, so a regular file made with
// 0640 gives "640". The struct starts zeroed and the result of stat is not checked, so a path that
// does not exist reads as "000".
std::string ModeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  char text[8];
  std::snprintf(text, sizeof text, "%03o", info.st_mode & 0777);
  return text;
}

// Every name below `root` whose last component is the settings file, in any case.
std::vector<std::string> SettingsFilesBelow(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& name : FilesBelow(root)) {
    std::string last = fs::path(name).filename().string();
    // The cast to unsigned char matters because toupper is undefined for the negative values a
    // plain char can hold. FilesBelow also lists directories, so a folder with this name is
    // reported as well.
    for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (last == "KVOR.STP") found.push_back(name);
  }
  return found;
}

TEST(Settings, NoCommandCreatesOrReplacesTheMenusSettings) {
  TempFolder tmp;
  WriteFile(tmp / "src/KVOR.STP", "\"LHARC \",\"A \"\r\n");
  WriteFile(tmp / "src/deep/kvor.stp", "planted\r\n");
  WriteFile(tmp / "src/LHARC", "#!/bin/sh\necho planted\n");
  // Made by another LZH tool: this archiver packs no settings file.
  RunProgram(
      {"/usr/bin/env", "jlha", "a", "plant.lzh", "src/KVOR.STP", "src/deep/kvor.stp", "src/LHARC"},
      tmp.path());
  ASSERT_EQ(Lharc({"s", "/x", "plant"}, tmp.path()).status, 0);
  const std::string kept = "\"C:\\DOS\\LHARC \",\"A \"\r\n";

  struct Case {
    std::vector<std::string> argv;  // run in <tmp>/out
    bool keepPaths;
  };
  const std::vector<Case> cases = {
      {{LharcPath(), "e", "/m", "/c", "../plant"}, false},
      {{LharcPath(), "e", "/x", "/m", "/c", "../plant"}, true},
      {{(tmp / "out/plant.EXE"), "/m", "/c"}, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(tmp / "out");
    WriteFile(tmp / "out/KVOR.STP", kept);
    SetAge(tmp / "out/KVOR.STP", 0);
    fs::copy_file(tmp / "plant.EXE", tmp / "out/plant.EXE");
    fs::permissions(tmp / "out/plant.EXE", fs::perms::owner_all);
    Result run = RunProgram(c.argv, tmp / "out");
    EXPECT_EQ(run.status, 1) << c.argv[0] << "\n" << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "'src/KVOR.STP' : not extracted: it is the menu's settings file"))
        << run.err;
    EXPECT_TRUE(
        Contains(run.err, "'src/deep/kvor.stp' : not extracted: it is the menu's settings file"))
        << run.err;
    EXPECT_EQ(ReadFile(tmp / "out/KVOR.STP"), kept);
    EXPECT_EQ(SettingsFilesBelow(tmp / "out"), std::vector<std::string>{"KVOR.STP"});
    const fs::path planted = c.keepPaths ? tmp / "out/src/LHARC" : tmp / "out/LHARC";
    EXPECT_TRUE(fs::exists(planted)) << "the other members are melted";
    EXPECT_TRUE(Contains(LastLine(run.out), "2 failed: src/")) << run.out;
  }

  Result archive = Lharc({"a", "KVOR.STP", "src/LHARC"}, tmp.path());
  EXPECT_EQ(archive.status, 2);
  EXPECT_TRUE(Contains(archive.err, "'KVOR.STP' : not written: it is the menu's settings file"))
      << archive.err;
  EXPECT_FALSE(fs::exists(tmp / "KVOR.STP"));
}

TEST(OnlyArchives, AFileThatIsNoArchiveIsNeverTouched) {
  // The lengths are given because these strings hold zero bytes: built from the bare literal, the
  // first would stop at its leading zero and come out empty. The last, two zero bytes, is one byte
  // longer than the valid empty archive tested at the end.
  const std::vector<std::string> contents = {std::string("\0\x01\x02video", 8), "", "plain text\n",
                                             std::string("\0\0", 2)};
  for (const auto& bytes : contents) {
    for (const std::string command : {"a", "m", "l", "t", "e", "s"}) {
      // A new folder for each pair of content and command, so the listing below shows what that
      // single run left.
      TempFolder tmp;
      WriteFile(tmp / "X.LZH", bytes);
      ::chmod((tmp / "X.LZH").c_str(), 0640);
      WriteFile(tmp / "new.txt", "new\n");
      fs::create_directories(tmp / "out");
      std::vector<std::string> words{command, "X.LZH"};
      // Each command gets the operands it needs to reach the archive: a file to add for "a" and
      // "m", a destination for "e". The others take the archive alone.
      if (command == "a" || command == "m") words.push_back("new.txt");
      if (command == "e") words.push_back("out/");
      Result run = Lharc(words, tmp.path());
      SCOPED_TRACE(command + " on " + std::to_string(bytes.size()) + " bytes");
      EXPECT_EQ(run.status, 2) << run.out << run.err;
      EXPECT_EQ(run.err, "LHARC: 'X.LZH' : not an LZH archive\n");
      EXPECT_EQ(ReadFile(tmp / "X.LZH"), bytes);
      EXPECT_EQ(ModeOf(tmp / "X.LZH"), "640");
      // For "m" this is the important check: it deletes what it has packed, and here nothing was
      // packed.
      EXPECT_EQ(ReadFile(tmp / "new.txt"), "new\n");
      // Folders are listed too, so "out" belongs here. Anything melted into it, a temporary file
      // or an X.EXE made by "s" would each add a name.
      EXPECT_EQ(FilesBelow(tmp.path()), (std::vector<std::string>{"X.LZH", "new.txt", "out"}));
    }
  }
  // The empty archive, one zero byte, is an archive.
  TempFolder tmp;
  // This byte is the end mark with no member before it, the same bytes Level0Archive returns for
  // an empty list.
  WriteFile(tmp / "E.LZH", std::string(1, '\0'));
  EXPECT_TRUE(Contains(Lharc({"l", "E.LZH"}, tmp.path()).out, "no file"));
  WriteFile(tmp / "a.txt", "a\n");
  Result add = Lharc({"a", "E.LZH", "a.txt"}, tmp.path());
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_TRUE(Contains(add.out, "Updating archive : 'E.LZH'")) << add.out;
}

TEST(ReadOnly, ArchiveExtractedFileAndSelfExtractorStay) {
  TempFolder tmp;
  WriteFile(tmp / "a.txt", "new bytes\n");
  ASSERT_EQ(Lharc({"a", "X", "a.txt"}, tmp.path()).status, 0);
  const std::string archive = ReadFile(tmp / "X.LZH");

  // The archive: not updated by a or m, whoever runs them.
  ::chmod((tmp / "X.LZH").c_str(), 0444);
  for (const std::string command : {"a", "m"}) {
    Result run = Lharc({command, "X", "a.txt"}, tmp.path());
    EXPECT_EQ(run.status, 2) << command;
    EXPECT_EQ(run.err, "LHARC: 'X.LZH' : read-only\n") << command;
    EXPECT_EQ(ReadFile(tmp / "X.LZH"), archive);
    EXPECT_EQ(ModeOf(tmp / "X.LZH"), "444");
    EXPECT_EQ(ReadFile(tmp / "a.txt"), "new bytes\n");
  }
  ::chmod((tmp / "X.LZH").c_str(), 0644);

  // An older read-only file: not replaced, not even with /m and /c.
  WriteFile(tmp / "out/a.txt", "old\n");
  SetAge(tmp / "out/a.txt", 0);
  ::chmod((tmp / "out/a.txt").c_str(), 0444);
  for (const std::vector<std::string>& words : {std::vector<std::string>{"e", "X", "out/"},
                                                {"e", "/m", "X", "out/"},
                                                {"e", "/m", "/c", "X", "out/"}}) {
    Result run = Lharc(words, tmp.path(), std::nullopt, "y\n");
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "LHARC: 'a.txt' : not extracted : the existing file is read-only\n");
    EXPECT_FALSE(Contains(run.out, "Overwrite?")) << run.out;
    EXPECT_EQ(LastLine(run.out), "0 files melted, 0 skipped, 1 failed: a.txt (read-only)");
    EXPECT_EQ(ReadFile(tmp / "out/a.txt"), "old\n");
    EXPECT_EQ(ModeOf(tmp / "out/a.txt"), "444");
  }

  // s: an existing writable .EXE only after Y; a read-only one never.
  WriteFile(tmp / "X.EXE", "mine");
  Result no = Lharc({"s", "X"}, tmp.path(), std::nullopt, "n\n");
  EXPECT_EQ(no.status, 1);
  EXPECT_TRUE(Contains(no.out, "'X.EXE' : Already exist. Overwrite? [Y/N/A/S] N")) << no.out;
  EXPECT_EQ(no.err, "LHARC: 'X.EXE' : not replaced.\n");
  EXPECT_EQ(ReadFile(tmp / "X.EXE"), "mine");
  ::chmod((tmp / "X.EXE").c_str(), 0444);
  for (const std::string reply : {"y\n", ""}) {
    Result run = Lharc(reply.empty() ? std::vector<std::string>{"s", "/m", "X"}
                                     : std::vector<std::string>{"s", "X"},
                       tmp.path(), std::nullopt, reply);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "LHARC: 'X.EXE' : read-only\n");
    EXPECT_EQ(ReadFile(tmp / "X.EXE"), "mine");
    EXPECT_EQ(ModeOf(tmp / "X.EXE"), "444");
  }
  ::chmod((tmp / "X.EXE").c_str(), 0644);
  Result yes = Lharc({"s", "X"}, tmp.path(), std::nullopt, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.err;
  EXPECT_NE(ReadFile(tmp / "X.EXE"), "mine");
  EXPECT_EQ(FilesBelow(tmp.path()),
            (std::vector<std::string>{"X.EXE", "X.LZH", "a.txt", "out", "out/a.txt"}));
}

// The two names differ only in case and the contents differ, so a lost or overwritten twin shows
// in both the listing and the bytes. The temporary folder has to be on a case-sensitive file
// system, or the two source files would already be one.
TEST(CaseTwins, BothAreMelted) {
  TempFolder tmp;
  WriteFile(tmp / "src/LOWER.TXT", "upper\n");
  WriteFile(tmp / "src/lower.txt", "lower\n");
  ASSERT_EQ(Lharc({"a", "twins", "src/LOWER.TXT", "src/lower.txt"}, tmp.path()).status, 0);
  fs::create_directories(tmp / "out");
  Result melt = Lharc({"e", "twins", "out/"}, tmp.path());
  EXPECT_EQ(melt.status, 0) << melt.out << melt.err;
  EXPECT_EQ(LastLine(melt.out), "2 files melted, 0 skipped, 0 failed");
  EXPECT_EQ(ReadFile(tmp / "out/LOWER.TXT"), "upper\n");
  EXPECT_EQ(ReadFile(tmp / "out/lower.txt"), "lower\n");
  EXPECT_EQ(FilesBelow(tmp / "out"), (std::vector<std::string>{"LOWER.TXT", "lower.txt"}));
}

// The archive of three files, the middle one stored (random bytes) with one byte of its data
// changed.
std::string DamagedArchive(const TempFolder& tmp) {
  WriteFile(tmp / "src/a.txt", "alpha\n");
  // Random bytes do not shrink, so they are stored as they are and can be found again in the
  // archive by their first 64 bytes.
  const std::string random = RandomBytes(5000, 9);
  WriteFile(tmp / "src/b.bin", random);
  WriteFile(tmp / "src/c.txt", "gamma\n");
  EXPECT_EQ(Lharc({"a", "dmg", "src/a.txt", "src/b.bin", "src/c.txt"}, tmp.path()).status, 0);
  std::string bytes = ReadFile(tmp / "dmg.LZH");
  auto at = bytes.find(random.substr(0, 64));
  EXPECT_NE(at, std::string::npos);
  // XOR with a non-zero value is sure to change the byte, for example 0x00 becomes 0x55. The
  // length stays the same, so the headers and the members after it still line up and only the CRC
  // of b.bin fails. The file dmg.LZH on disk stays intact; only the returned copy is damaged.
  bytes[at + 100] = static_cast<char>(bytes[at + 100] ^ 0x55);
  return bytes;
}

TEST(Summary, TestAndMeltEndWithTheMembersThatFailed) {
  TempFolder tmp;
  WriteFile(tmp / "bad.LZH", DamagedArchive(tmp));
  Result test = Lharc({"t", "bad"}, tmp.path());
  EXPECT_EQ(test.status, 1);
  EXPECT_TRUE(Contains(test.out, "Testing : a.txt")) << test.out;
  // The count of tested files includes the failed one, 3 with 1 failed. The melt line further down
  // counts successes only: 2 melted and 1 failed.
  EXPECT_EQ(LastLine(test.out), "3 files tested, 1 failed: b.bin (CRC err)");
  Result good = Lharc({"t", "dmg"}, tmp.path());
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(LastLine(good.out), "3 files tested, 0 failed");

  fs::create_directories(tmp / "out");
  Result melt = Lharc({"e", "bad", "out/"}, tmp.path());
  EXPECT_EQ(melt.status, 1);
  EXPECT_TRUE(Contains(melt.out, "Melting : c.txt")) << melt.out;
  EXPECT_EQ(LastLine(melt.out), "2 files melted, 0 skipped, 1 failed: b.bin (CRC err)");
  // The absence of b.bin shows that a member failing its CRC leaves no partial file behind.
  EXPECT_EQ(FilesBelow(tmp / "out"), (std::vector<std::string>{"a.txt", "c.txt"}));
  // On the second run a.txt and c.txt are already there and no older than the members, so they are
  // skipped. The damaged member left no file, so it is tried again and fails again.
  Result again = Lharc({"e", "bad", "out/"}, tmp.path());
  EXPECT_EQ(LastLine(again.out), "0 files melted, 2 skipped, 1 failed: b.bin (CRC err)");
}

// The archive is small but the member is not: 4 MiB of zeros against a 256 KiB disk, sixteen times
// too much. The refusal therefore has to come from the unpacked size and not from the size of the
// archive.
TEST(SpaceFirst, AMemberThatCannotFitIsRefusedBeforeAByte) {
  TempFolder tmp;
  SmallDisk disk(tmp / "disk", "256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  WriteFile(tmp / "src/small.txt", "small\n");
  WriteFile(tmp / "src/zeros.bin", std::string(4 << 20, '\0'));
  ASSERT_EQ(Lharc({"a", "big", "src/small.txt", "src/zeros.bin"}, tmp.path()).status, 0);
  // Guards the premise: if the zeros had not been packed well, the test would no longer tell the
  // two sizes apart.
  ASSERT_LT(fs::file_size(tmp / "big.LZH"), 64u * 1024);
  WriteFile(tmp / "disk/zeros.bin", "older\n");
  SetAge(tmp / "disk/zeros.bin", 0);
  // Taken after the older file is written, so an equal count later means the refused run used no
  // block.
  const std::uint64_t before = disk.freeBlocks();
  Result melt = Lharc({"e", "/m", "big", "disk/", "zeros.bin"}, tmp.path());
  EXPECT_EQ(melt.status, 2);
  EXPECT_EQ(melt.err, "LHARC: Disk full: zeros.bin (code 61)\n");
  EXPECT_FALSE(Contains(melt.out, "Melting : zeros.bin")) << melt.out;
  EXPECT_EQ(disk.freeBlocks(), before);
  EXPECT_EQ(FilesBelow(tmp / "disk"), std::vector<std::string>{"zeros.bin"});
  EXPECT_EQ(ReadFile(tmp / "disk/zeros.bin"), "older\n");
}

// A FILE* that calls `on_line` with each line the archiver prints, to act at a known moment.
struct LineHook {
  // Called after every write with the text of the current line so far, not once per finished line.
  // The same words can be seen several times, so a callback that must act once needs its own flag.
  std::function<void(const std::string&)> onLine;
  std::string pending;
  std::string all;
};

// The stream holds only a pointer to `hook`, which must therefore outlive it and stay where it is.
std::FILE* HookedStream(LineHook& hook) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* bytes, std::size_t size) -> ssize_t {
    auto* h = static_cast<LineHook*>(cookie);
    h->all.append(bytes, size);
    h->pending.append(bytes, size);
    // Runs before the line is cleared, and inside the archiver's own print call, so the archiver
    // waits until the callback returns.
    h->onLine(h->pending);
    if (h->pending.find('\n') != std::string::npos) h->pending.clear();
    return static_cast<ssize_t>(size);
  };
  std::FILE* stream = ::fopencookie(&hook, "w", io);
  // Without buffering each print reaches the hook at once. A buffered stream would deliver the
  // text late, when the moment to act has passed.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// The archiver runs inside the test process and not as a child, so that the hook can swap files
// between two of its steps with no race. Opening a FIFO that has no writer normally blocks, which
// is the hang this guards against.
TEST(PackedIsDeleted, AFifoSwappedInDoesNotHangAndASwappedFileStays) {
  TempFolder tmp;
  const fs::path a = tmp / "a.txt", b = tmp / "b.txt", c = tmp / "c.txt";
  WriteFile(a, "alpha\n");
  WriteFile(b, "beta\n");
  WriteFile(c, "gamma\n");
  bool swapped = false;
  LineHook hook;
  hook.onLine = [&](const std::string& line) {
    // Once the names are known, b becomes a FIFO; once a is packed, another file takes its
    // name.
    if (!swapped && Contains(line, "archive : ")) {
      fs::remove(b);
      // ASSERT here leaves only the callback, not the test.
      ASSERT_EQ(::mkfifo(b.c_str(), 0644), 0);
      swapped = true;
    }
    if (Contains(line, "Freezing : a.txt") && Contains(line, "Frozen")) {
      // Written under another name and renamed over a.txt, so that the name now leads to a
      // different file. Writing into a.txt directly would have kept the same file with new
      // contents.
      WriteFile(tmp / "other", "someone else's\n");
      fs::rename(tmp / "other", a);
    }
  };
  std::FILE* out = HookedStream(hook);
  std::FILE* err = std::tmpfile();
  cli::Streams streams{out, err, stdin};
  int status = cli::RunLharc({"m", (tmp / "X.LZH"), a.string(), b.string(), c.string()}, streams);
  std::fclose(out);
  std::rewind(err);
  std::string errors;
  // `ch` is an int so that EOF stays distinct from a byte of value 0xFF.
  for (int ch = std::fgetc(err); ch != EOF; ch = std::fgetc(err)) errors += static_cast<char>(ch);
  std::fclose(err);
  EXPECT_EQ(status, 1) << hook.all << errors;
  EXPECT_TRUE(Contains(errors, "LHARC: 'b.txt' : not a plain file; not added.\n")) << errors;
  EXPECT_TRUE(
      Contains(errors, "LHARC: 'a.txt' : not the file that was packed any more; not deleted.\n"))
      << errors;
  EXPECT_EQ(ReadFile(a), "someone else's\n");
  EXPECT_FALSE(fs::exists(c)) << "c was packed and is deleted";
  // b.txt is still the FIFO, a.txt is the swapped-in file and c.txt is gone. The archive holds two
  // members, a and c, as the listing below confirms.
  EXPECT_EQ(FilesBelow(tmp.path()), (std::vector<std::string>{"X.LZH", "a.txt", "b.txt"}));
  Result list = Lharc({"l", "X"}, tmp.path());
  EXPECT_TRUE(Contains(list.out, "2 files")) << list.out;
}

// LHARC started with `words` in `cwd`, its output in a file, ended by `signal_number` once it
// has printed `moment`; returns the signal that ended it (0 when it ended by itself).
int InterruptAt(const std::string& program, const std::vector<std::string>& words,
                const fs::path& cwd, const std::string& moment, int signal_number) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), words.begin(), words.end());
  Started child = StartProgram({.argv = argv, .folder = cwd, .errorsWithOutput = true});
  // The program reports progress as it goes: its first dot means the file is being written.
  // A program that neither gets there nor ends is killed at the deadline, and the test fails.
  const bool reached =
      testing_support::WaitUntil([&] { return child.ended() || Contains(child.out(), moment); },
                                 std::chrono::minutes(2), std::chrono::microseconds(500));
  if (!child.ended()) ::kill(child.pid(), reached ? signal_number : SIGKILL);
  return Finish(child).signal;
}

// Letters of a small alphabet: packed slowly enough to be caught mid-way, and well.
std::string SlowToPack(std::size_t size) {
  std::string bytes = RandomBytes(size, 5);
  // The low two bits choose one of "a" to "d": 0x07 & 3 is 3, which gives "d". Each byte carries
  // two bits of information, so the data can shrink to about a quarter.
  for (char& c : bytes) c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 3));
  return bytes;
}

// A run that ended before the signal reached it proves nothing (a fast machine, or a busy one
// that let the signal through late): the case is set up again and interrupted once more.
int InterruptMidWay(const std::function<void()>& setUp, const std::vector<std::string>& words,
                    const fs::path& cwd, const std::string& moment, int signal_number,
                    const std::string& program = LharcPath()) {
  int ended_by = 0;
  for (int attempt = 0; attempt < 5 && ended_by == 0; ++attempt) {
    // Repeated before each attempt, because a run that finished has changed the folder. If all
    // five attempts finish by themselves, the result is 0 and the caller's comparison with the
    // signal fails.
    setUp();
    ended_by = InterruptAt(program, words, cwd, moment, signal_number);
  }
  return ended_by;
}

TEST(NoLeftovers, EverySignalMidWayLeavesOnlyWhatWasThere) {
  TempFolder tmp;
  const std::string big = SlowToPack(16 << 20);
  WriteFile(tmp / "src/big.bin", big);
  ASSERT_EQ(Lharc({"a", "whole", "src/big.bin"}, tmp.path()).status, 0);
  const std::string whole = ReadFile(tmp / "whole.LZH");
  WriteSelfExtracting(tmp / "whole.EXE", whole, false);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(::strsignal(signal_number));
    // Packing a new archive, and updating an existing one.
    for (const std::string command : {"a", "m"}) {
      const auto fresh = [&] {
        fs::remove(tmp / "src/NEW.LZH");
        WriteFile(tmp / "src/big.bin", big);
      };
      EXPECT_EQ(InterruptMidWay(fresh, {command, "NEW", "big.bin"}, tmp / "src",
                                "Freezing : big.bin .", signal_number),
                signal_number);
      EXPECT_EQ(FilesBelow(tmp / "src"), std::vector<std::string>{"big.bin"});
      EXPECT_TRUE(ReadFile(tmp / "src/big.bin") == big);
    }
    const auto old_archive = [&] {
      fs::copy_file(tmp / "whole.LZH", tmp / "src/OLD.LZH", fs::copy_options::overwrite_existing);
    };
    EXPECT_EQ(InterruptMidWay(old_archive, {"a", "OLD", "big.bin"}, tmp / "src",
                              "Freezing : big.bin .", signal_number),
              signal_number);
    EXPECT_EQ(FilesBelow(tmp / "src"), (std::vector<std::string>{"OLD.LZH", "big.bin"}));
    EXPECT_TRUE(ReadFile(tmp / "src/OLD.LZH") == whole);
    fs::remove(tmp / "src/OLD.LZH");

    // Appending a new member in place: the old archive, byte for byte, for every reader.
    const std::string added = SlowToPack(8 << 20);
    const auto old_archive_and_new_file = [&] {
      old_archive();
      WriteFile(tmp / "src/new.bin", added);
    };
    EXPECT_EQ(InterruptMidWay(old_archive_and_new_file, {"a", "OLD", "new.bin"}, tmp / "src",
                              "Freezing : new.bin .", signal_number),
              signal_number);
    EXPECT_EQ(FilesBelow(tmp / "src"), (std::vector<std::string>{"OLD.LZH", "big.bin", "new.bin"}));
    const std::string left = ReadFile(tmp / "src/OLD.LZH");
    if (signal_number == SIGKILL) {
      // No handler runs: what was appended stays behind the end mark, which no reader passes.
      EXPECT_GT(left.size(), whole.size());
      EXPECT_TRUE(left.substr(0, whole.size()) == whole);
      for (const auto& argv :
           std::vector<std::vector<std::string>>{{"/usr/bin/env", "lhasa", "l", "OLD.LZH"},
                                                 {"/usr/bin/env", "7z", "l", "OLD.LZH"},
                                                 {LharcPath(), "l", "OLD"}}) {
        Result list = RunProgram(argv, tmp / "src");
        EXPECT_TRUE(Contains(list.out, "big.bin")) << argv[1] << list.out;
        EXPECT_FALSE(Contains(list.out, "new.bin")) << argv[1] << list.out;
      }
      // Only the archiver's own t says they are there.
      const std::string tail = std::to_string(left.size() - whole.size()) + " bytes after the end";
      EXPECT_TRUE(Contains(Lharc({"t", "OLD"}, tmp / "src").err, tail));
      // The next update rewrites the archive without them.
      ASSERT_EQ(Lharc({"a", "OLD", "new.bin"}, tmp / "src").status, 0);
      Result test = Lharc({"t", "OLD"}, tmp / "src");
      EXPECT_TRUE(Contains(test.out, "2 files tested, 0 failed")) << test.out;
      EXPECT_EQ(test.err, "");
      Result list = RunProgram({"/usr/bin/env", "7z", "t", "OLD.LZH"}, tmp / "src");
      EXPECT_TRUE(Contains(list.out, "Everything is Ok")) << list.out;
      EXPECT_FALSE(Contains(list.out, "WARNING")) << list.out;
    } else {
      EXPECT_TRUE(left == whole);
    }
    fs::remove(tmp / "src/OLD.LZH");
    fs::remove(tmp / "src/new.bin");

    // Melting into an empty folder, and over an older file.
    const auto empty_folder = [&] {
      fs::remove_all(tmp / "out");
      fs::create_directories(tmp / "out");
    };
    EXPECT_EQ(InterruptMidWay(empty_folder, {"e", "../whole"}, tmp / "out", "Melting : big.bin .",
                              signal_number),
              signal_number);
    EXPECT_TRUE(FilesBelow(tmp / "out").empty());
    const auto older_file = [&] {
      empty_folder();
      WriteFile(tmp / "out/big.bin", "older\n");
      SetAge(tmp / "out/big.bin", 0);
    };
    EXPECT_EQ(InterruptMidWay(older_file, {"e", "/m", "../whole"}, tmp / "out",
                              "Melting : big.bin .", signal_number),
              signal_number);
    EXPECT_EQ(FilesBelow(tmp / "out"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(ReadFile(tmp / "out/big.bin"), "older\n");

    // The same through the self-extracting stub.
    const std::string stub = (tmp / "whole.EXE");
    EXPECT_EQ(
        InterruptMidWay(empty_folder, {}, tmp / "out", "Melting : big.bin .", signal_number, stub),
        signal_number);
    EXPECT_TRUE(FilesBelow(tmp / "out").empty());
    EXPECT_EQ(InterruptMidWay(older_file, {"/m"}, tmp / "out", "Melting : big.bin .", signal_number,
                              stub),
              signal_number);
    EXPECT_EQ(FilesBelow(tmp / "out"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(ReadFile(tmp / "out/big.bin"), "older\n");
  }
}

// What a killed append leaves behind the end mark: every reader stops at the mark, so t and l
// say the disk holds it (status 0: the archive itself is whole).
TEST(DeadTail, TestAndListReportTheBytesAfterTheEndMark) {
  const std::string archive = Level0Archive({{"a.txt", "alpha\n", {}, {}, {}}});
  const struct Case {
    const char* what;
    std::string bytes;
    const char* line;  // the warning, or nullptr for none
  } cases[] = {
      {"a long tail", archive + RandomBytes(18000, 3),
       "LHARC: 'X.LZH' : 18000 bytes after the end of the archive\n"},
      {"one byte", archive + "x", "LHARC: 'X.LZH' : 1 byte after the end of the archive\n"},
      {"zeros", archive + std::string(100, '\0'),
       "LHARC: 'X.LZH' : 100 bytes after the end of the archive\n"},
      {"nothing after the mark", archive, nullptr},
      {"no end mark", Level0Archive({{"a.txt", "alpha\n", {}, {}, {}}}, false), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder t;
    WriteFile(t / "X.LZH", c.bytes);
    for (const char* command : {"t", "l", "v"}) {
      SCOPED_TRACE(command);
      const Result result = Lharc({command, "X.LZH"}, t.path());
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, c.line == nullptr ? "" : c.line);
      EXPECT_TRUE(Contains(result.out, "a.txt")) << result.out;
    }
    EXPECT_TRUE(ReadFile(t / "X.LZH") == c.bytes);
  }
}

// Every signal whose default ends the process takes the cleanup path, not just the usual three.
TEST(NoLeftovers, EveryEndingSignalMidAppendLeavesTheOldArchive) {
  TempFolder tmp;
  WriteFile(tmp / "src/a.txt", "alpha\n");
  ASSERT_EQ(Lharc({"a", "OLD", "a.txt"}, tmp / "src").status, 0);
  const std::string old = ReadFile(tmp / "src/OLD.LZH");
  const std::string added = SlowToPack(8 << 20);
  for (int signal_number : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGRTMIN}) {
    SCOPED_TRACE(::strsignal(signal_number));
    const auto old_archive_and_new_file = [&] {
      WriteFile(tmp / "src/OLD.LZH", old);
      WriteFile(tmp / "src/new.bin", added);
    };
    EXPECT_EQ(InterruptMidWay(old_archive_and_new_file, {"a", "OLD", "new.bin"}, tmp / "src",
                              "Freezing : new.bin .", signal_number),
              signal_number);
    EXPECT_TRUE(ReadFile(tmp / "src/OLD.LZH") == old);
    EXPECT_EQ(FilesBelow(tmp / "src"), (std::vector<std::string>{"OLD.LZH", "a.txt", "new.bin"}));
  }
}

// A write past the file size limit (ulimit -f) fails instead of ending the run: an append is
// cut back at once, nothing half written stays, and the run says why.
TEST(NoLeftovers, AFileSizeLimitFailsTheWriteAndLeavesWhatWasThere) {
  TempFolder tmp;
  WriteFile(tmp / "a.txt", "alpha\n");
  ASSERT_EQ(Lharc({"a", "OLD", "a.txt"}, tmp.path()).status, 0);
  const std::string old = ReadFile(tmp / "OLD.LZH");
  const std::string big = RandomBytes(1 << 20, 4);
  WriteFile(tmp / "big.bin", big);
  ASSERT_EQ(Lharc({"a", "BIG", "big.bin"}, tmp.path()).status, 0);
  ASSERT_EQ(Lharc({"s", "BIG"}, tmp.path()).status, 0);
  fs::create_directories(tmp / "out");
  const std::vector<std::string> before = FilesBelow(tmp.path());
  const struct Case {
    const char* what;
    std::vector<std::string> words;  // after the program
    std::string program;
  } cases[] = {
      {"an append in place", {"a", "OLD", "big.bin"}, LharcPath()},
      {"a new archive", {"a", "NEW", "big.bin"}, LharcPath()},
      {"an extraction", {"e", "BIG", "out/"}, LharcPath()},
      {"the self-extracting file", {"out"}, tmp / "BIG.EXE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // 256 blocks of 512 bytes: the shell sets RLIMIT_FSIZE, then runs the program in its place.
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -f 256 && exec \"$@\"", "sh", c.program};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const Result result = RunProgram(argv, tmp.path());
    EXPECT_EQ(result.status, 2) << result.out << result.err;
    EXPECT_TRUE(Contains(result.err, "Disk full")) << result.err;
    EXPECT_TRUE(ReadFile(tmp / "OLD.LZH") == old);
    EXPECT_EQ(FilesBelow(tmp.path()), before);
  }
}

}  // namespace
}  // namespace lharc::test
