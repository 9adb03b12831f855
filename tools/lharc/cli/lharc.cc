// The archiver's entry points: the command line dispatched to its command word, and the one
// place that turns what went wrong into a message and an exit status.
#include "lharc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>

#include "archive_commands.h"
#include "console_text.h"
#include "dosfs/errno_codes.h"
#include "dosfs/mounts.h"
#include "dosfs/plain_files.h"
#include "lzh/archive.h"
#include "ports/failure.h"
#include "safe_files.h"
#include "self_extract.h"
#include "stub_rules.h"

namespace lharc::cli {
namespace {

// Runs `body` and maps every way it can fail to the exit status and one line on stderr.
int Guarded(const Streams& streams, const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& error) {
    Complain(streams, error.message);
    std::fputs(UsageText().c_str(), streams.err);
    return kStatusFatal;
  } catch (const FatalError& error) {
    Complain(streams, error.message);
  } catch (const PlacementError& error) {
    Complain(streams, error.reason() + "; the old archive is unchanged");
    return kStatusNotPlaced;
  } catch (const dosfs::ConfigurationError& error) {
    Complain(streams, error.what());
  } catch (const ports::Failure& failure) {
    Complain(streams, ShowName(ports::DescribeFailure(failure)));
  } catch (const lzh::Error& error) {
    if (error.errnum() != 0) {
      ports::Failure failure(dosfs::CodeForErrno(error.errnum(), ports::codes::kDeviceIoError),
                             ShowName(error.what()));
      Complain(streams, ports::DescribeFailure(failure));
    } else {
      Complain(streams, "damaged or not an LZH archive : " + ShowName(error.what()));
    }
  } catch (const std::bad_alloc&) {
    Complain(streams, "out of memory");
  }
  return kStatusFatal;
}

// The folder e and x extract into, made (with its parents) when it is missing.
std::string ExtractionFolder(const HostPaths& paths, const std::string& word) {
  try {
    return paths.existing(word);
  } catch (const ports::Failure& failure) {
    if (failure.code() != ports::codes::kFileNotFound &&
        failure.code() != ports::codes::kPathNotFound) {
      throw;
    }
  }
  const std::string host = paths.forCreate(word);
  std::error_code error;
  std::filesystem::create_directories(host, error);
  if (error) dosfs::RaiseErrno(error.value(), host, ports::codes::kPathNotFound);
  return host;
}

// Whether `word` names an existing folder (so "e archive outdir" extracts into it).
bool IsExistingFolder(const HostPaths& paths, const std::string& word) {
  if (HasWildcard(word)) return false;
  try {
    struct stat info {};
    return ::stat(paths.existing(word).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  } catch (const ports::Failure&) {
    return false;
  }
}

// "-" as the archive of a reading command: standard input (a pipe, as often as not), copied
// first into a scratch file, since reading seeks back and forth.
class StandardInputArchive {
 public:
  explicit StandardInputArchive(std::FILE* in) {
    char buffer[64 * 1024];
    for (;;) {
      const std::size_t got = std::fread(buffer, 1, sizeof buffer, in);
      if (got > 0) copy_.write(buffer, got);
      if (got < sizeof buffer) break;
    }
    if (std::ferror(in)) dosfs::RaiseErrno(errno, "standard input", ports::codes::kDeviceIoError);
  }
  int fd() const { return copy_.fd(); }

 private:
  ScratchFile copy_;
};

// The reading words' bodies, over the archive and patterns their rows asked for.
int ListMembers(const CommandRun& run) {
  return ListArchive(*run.archive, *run.members, run.streams);
}
int ListVerbose(const CommandRun& run) {
  return ListArchive(*run.archive, *run.members, run.streams, true);
}
int TestMembers(const CommandRun& run) {
  return TestArchive(*run.archive, *run.members, run.streams);
}
int PrintMembers(const CommandRun& run) {
  return PrintArchive(*run.archive, *run.members, run.streams);
}
int ExtractMembers(const CommandRun& run) {
  return ExtractArchive(*run.archive, *run.members, run.targetFd, run.targetShown,
                        run.line.switches, run.streams);
}

// One row a command word, in the order of the usage text (two a line).
constexpr CommandRow kCommandRows[] = {
    {'a', "add files to the archive", Needs::Paths, &AddFiles, false, true},
    {'m', "add files, then delete them", Needs::Paths, &MoveFiles},
    {'u', "add files newer than their member", Needs::Paths, &UpdateFiles},
    {'f', "freshen: replace older members only", Needs::Paths, &FreshenFiles},
    {'d', "delete members", Needs::Paths, &DeleteMembers},
    {'p', "print members to standard output", Needs::Archive, &PrintMembers},
    {'l', "list the archive", Needs::Archive, &ListMembers},
    {'v', "verbose list", Needs::Archive, &ListVerbose},
    {'e', "extract files", Needs::ArchiveAndFolder, &ExtractMembers},
    {'x', "extract with folder names", Needs::ArchiveAndFolder, &ExtractMembers, true},
    {'t', "test the archive", Needs::Archive, &TestMembers},
    {'s', "make a self-extracting archive", Needs::Paths, &MakeSelfExtractor},
    {'c', "create anew, replacing the archive", Needs::Paths, &CreateFiles, false, true},
};

// Prepares what the command's row needs, in this order: the archive open and checked, then
// the folder extracted into (so a word that is no archive makes no folder), and runs its body.
int RunCommand(CommandLine line, const HostPaths& paths, Streams streams) {
  const CommandRow& row = *line.command;
  streams.quiet = line.switches.quiet;
  if (row.needs == Needs::Paths) {
    if (line.archive == "-") {
      // Never "-.LZH" made for a word that meant standard output, nor an archive changed in
      // place there.
      if (!row.writesToOutput) {
        throw UsageError{
            "'-' : the archive is read from standard input by l, v, t, e, x and p, and written "
            "to standard output by a and c only"};
      }
      // An archive's bytes would only garble a terminal.
      if (!line.switches.dryRun && ::isatty(::fileno(streams.out)) != 0)
        throw FatalError{"'-' : not writing an archive to a terminal"};
      // Standard output carries the archive alone.
      streams.archiveOut = streams.out;
      streams.out = streams.err;
    }
    return row.body(CommandRun(line, paths, streams));
  }
  const bool piped = line.archive == "-";
  const std::string shown = piped ? "-" : ShowName(WithArchiveExtension(line.archive));
  std::optional<StandardInputArchive> from_input;
  UniqueFd archive;
  if (piped) {
    from_input.emplace(streams.in);
    // Standard input held the archive: no reply can come from it, so nothing is replaced
    // without /m.
    if (!line.switches.noQuestions) line.switches.keepExisting = true;
  } else {
    archive = OpenArchive(ExistingArchive(paths, line.archive, shown), shown);
  }
  const int archive_fd = piped ? from_input->fd() : archive.get();
  ArchiveSource source = ArchiveStart(archive_fd, shown, line.switches.names);
  source.threads = WorkThreads(line.switches);
  const bool extracts = row.needs == Needs::ArchiveAndFolder;
  // "e archive outdir": an existing folder named first is where the files go.
  if (extracts && !line.folder && !line.files.empty() &&
      IsExistingFolder(paths, line.files.front())) {
    line.folder = line.files.front();
    line.files.erase(line.files.begin());
  }
  MemberFilter members(line.files);
  members.hintsFolder = extracts;
  if (extracts && line.switches.dryRun) {
    std::fprintf(streams.out, "A dry run : would extract into '%s' :\n",
                 ShowName(line.folder.value_or(".")).c_str());
    return ListArchive(source, members, streams);
  }
  CommandRun run(line, paths, streams);
  run.archive = &source;
  run.members = &members;
  UniqueFd target;
  if (extracts) {
    target = OpenFolder(line.folder ? ExtractionFolder(paths, *line.folder) : ".");
    run.targetFd = target.get();
    run.targetShown = ShowName(line.folder.value_or("."));
  }
  return row.body(run);
}

}  // namespace

std::span<const CommandRow> CommandRows() {
  return kCommandRows;
}

int RunLharc(const std::vector<std::string>& args, const Streams& streams) {
  return Guarded(streams, [&] {
    CommandLine line;
    switch (ParseCommandLine(args, line)) {
      case ParseOutcome::Help:
        dosfs::WriteOut(streams.out, UsageText(), "standard output");
        return kStatusOk;
      case ParseOutcome::Version:
        dosfs::WriteOut(streams.out, VersionText(), "standard output");
        return kStatusOk;
      case ParseOutcome::Run:
        break;
    }
    HostPaths paths(dosfs::DosFileSystem::FromEnvironment());
    return RunCommand(line, paths, streams);
  });
}

int RunSelfExtractor(const std::string& program, const std::vector<std::string>& args,
                     const Streams& streams) {
  return Guarded(streams, [&] {
    enum class Action { Extract, List, Test } action = Action::Extract;
    Switches switches;
    std::optional<std::string> folder;
    for (const auto& word : args) {
      if (word == "--help" || word == "-h" || word == "/?") {
        auto slash = program.find_last_of('/');
        const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
        std::fprintf(streams.out, kSelfExtractorUsage, ShowName(name).c_str());
        return kStatusOk;
      }
      if (word.size() == 2 && (word[0] == '-' || word[0] == '/') &&
          (word[1] == 'l' || word[1] == 'L')) {
        action = Action::List;
      } else if (word.size() == 2 && (word[0] == '-' || word[0] == '/') &&
                 (word[1] == 't' || word[1] == 'T')) {
        action = Action::Test;
      } else if (LooksLikeSwitch(word)) {
        ApplySwitch(word, switches);
      } else if (!folder && !word.empty()) {
        folder = word;
      } else {
        throw FatalError{"Unknown word : '" + ShowName(word) + "'"};
      }
    }
    const std::string self = OwnExecutable();
    UniqueFd file = OpenArchive(self, ShowName(self));
    auto payload = FindSfxPayload(file.get());
    if (!payload) throw FatalError{"no archive is attached to " + ShowName(self)};
    if ((payload->flags & kSfxKeepPaths) != 0) switches.keepPaths = true;
    auto slash = self.find_last_of('/');
    ArchiveSource source{file.get(), payload->archiveOffset,
                         ShowName(slash == std::string::npos ? self : self.substr(slash + 1))};
    source.threads = WorkThreads(switches);
    RequireLzhArchive(file.get(), source.offset, source.shown);
    MemberFilter filter({});
    if (action == Action::List) return ListArchive(source, filter, streams);
    if (action == Action::Test) return TestArchive(source, filter, streams);
    // A host path, made with its parents when missing, as the small stub takes it.
    const std::string target_host = folder.value_or(".");
    std::error_code error;
    std::filesystem::create_directories(target_host, error);
    UniqueFd target = OpenFolder(target_host);
    return ExtractArchive(source, filter, target.get(), ShowName(target_host), switches, streams);
  });
}

}  // namespace lharc::cli
