// The services of a real run: the settings file, Setup, and the archive operations over
// the DOS file system and the command runner.
#pragma once

#include <functional>
#include <string>

#include "console/console.h"
#include "core/program.h"
#include "host/dosfs/file_system.h"

namespace core {

class DefaultServices : public ProgramServices {
 public:
  using CommandRunner = std::function<int(const std::string& commandLine)>;

  DefaultServices(console::Console& console, const dosfs::DosFileSystem& fileSystem,
                  CommandRunner runCommand)
      : console_(console), fileSystem_(fileSystem), runCommand_(std::move(runCommand)) {}

  void loadSettings(ProgramState& state) override;
  void freeze(ProgramState& state) override;
  void melt(ProgramState& state) override;
  void view(ProgramState& state) override;
  void makeSfx(ProgramState& state) override;
  void testArchive(ProgramState& state) override;
  void setup(ProgramState& state) override;

 private:
  console::Console& console_;
  const dosfs::DosFileSystem& fileSystem_;
  CommandRunner runCommand_;
};

}  // namespace core
