// The archiver's entry points: the command line dispatched to its command word, and the one
// place that turns what went wrong into a message and an exit status.
#include "lharc.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>

#include "archive_commands.h"
#include "console_text.h"
#include "dosfs/errno_codes.h"
#include "dosfs/mounts.h"
#include "lzh/archive.h"
#include "ports/failure.h"
#include "safe_files.h"
#include "self_extract.h"

namespace lharc::cli {
namespace {

// Runs `body` and maps every way it can fail to the exit status and one line on stderr.
int Guarded(const Streams& streams, const std::function<int()>& body) {
  try {
    return body();
  } catch (const UsageError& error) {
    Complain(streams, error.message);
    std::fputs(UsageText(), streams.err);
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

int ReadCommand(CommandLine line, const HostPaths& paths, const Streams& streams) {
  const std::string shown = ShowName(WithArchiveExtension(line.archive));
  const std::string archive_path = ExistingArchive(paths, line.archive, shown);
  UniqueFd archive = OpenArchive(archive_path, shown);
  ArchiveSource source{archive.get(), ArchiveStart(archive.get(), shown), shown,
                       line.switches.names};
  switch (line.command) {
    case Command::List:
    case Command::VerboseList: {
      MemberFilter filter(line.files);
      return ListArchive(source, filter, streams, line.command == Command::VerboseList);
    }
    case Command::Test: {
      MemberFilter filter(line.files);
      return TestArchive(source, filter, streams);
    }
    case Command::Print: {
      MemberFilter filter(line.files);
      return PrintArchive(source, filter, streams);
    }
    default:
      break;
  }
  if (!line.folder && !line.files.empty() && IsExistingFolder(paths, line.files.front())) {
    line.folder = line.files.front();
    line.files.erase(line.files.begin());
  }
  MemberFilter filter(line.files);
  const std::string target_word = line.folder.value_or(".");
  const std::string target_host = line.folder ? ExtractionFolder(paths, *line.folder) : ".";
  UniqueFd target = OpenFolder(target_host);
  return ExtractArchive(source, filter, target.get(), ShowName(target_word), line.switches,
                        streams);
}

}  // namespace

int RunLharc(const std::vector<std::string>& args, const Streams& streams) {
  return Guarded(streams, [&] {
    CommandLine line;
    switch (ParseCommandLine(args, line)) {
      case ParseOutcome::Help:
        std::fputs(UsageText(), streams.out);
        return kStatusOk;
      case ParseOutcome::Version:
        std::fputs(VersionText().c_str(), streams.out);
        return kStatusOk;
      case ParseOutcome::Run:
        break;
    }
    HostPaths paths(dosfs::DosFileSystem::FromEnvironment());
    switch (line.command) {
      case Command::Add:
      case Command::Move:
      case Command::Update:
      case Command::Freshen:
        return AddToArchive(line, paths, streams);
      case Command::Delete:
        return DeleteFromArchive(line, paths, streams);
      case Command::SelfExtract:
        return MakeSelfExtractor(line, paths, streams);
      case Command::List:
      case Command::VerboseList:
      case Command::Test:
      case Command::Print:
      case Command::Extract:
      case Command::ExtractPaths:
        break;
    }
    return ReadCommand(line, paths, streams);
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
        std::fprintf(streams.out,
                     "Usage: %s [-l | -t] [/m] [/c] [folder]\n"
                     "Without -l or -t the files are extracted into the folder given (made when\n"
                     "missing), else into the current folder.\n"
                     "  -l  list   -t  test   /m  no questions   /c  do not compare ages\n",
                     ShowName(name).c_str());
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
