// The services of a real run: the settings file, Setup, and the archive operations over
// the DOS file system and the command runner.
#pragma once

#include "console/command_runner.h"
#include "console/console.h"
#include "core/program.h"
#include "dosfs/file_system.h"

namespace core {

class DefaultServices : public ProgramServices {
 public:
  DefaultServices(console::Console& console, const dosfs::DosFileSystem& fileSystem,
                  console::CommandLineRunner& commandRunner)
      : console_(console), fileSystem_(fileSystem), commandRunner_(commandRunner) {}

  void loadSettings(ProgramState& state) override;
  void runOperation(operations::OperationId id, ProgramState& state) override;
  void setup(ProgramState& state) override;

 private:
  console::Console& console_;
  const dosfs::DosFileSystem& fileSystem_;
  console::CommandLineRunner& commandRunner_;
};

}  // namespace core
