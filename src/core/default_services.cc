// Wires the program's services to the settings file, the Setup screen and the operations.
#include "core/default_services.h"

#include "operations/archive_operations.h"
#include "settings/settings_file.h"
#include "settings/setup_screen.h"

namespace core {
namespace {

template <typename Operation>
void RunOperation(console::Console& console, const dosfs::DosFileSystem& fileSystem,
                  const DefaultServices::CommandRunner& runCommand, const ProgramState& state,
                  Operation operation) {
  operations::OperationContext context{console, fileSystem, runCommand, state.archiverCommand,
                                       state.compressVerb};
  operation(context);
}

}  // namespace

void DefaultServices::loadSettings(ProgramState& state) {
  settings::LoadSettings(state.archiverCommand, state.compressVerb);
}

void DefaultServices::setup(ProgramState& state) {
  settings::Setup(console_, state.archiverCommand, state.compressVerb);
}

void DefaultServices::freeze(ProgramState& state) {
  RunOperation(console_, fileSystem_, runCommand_, state, operations::Freeze);
}
void DefaultServices::melt(ProgramState& state) {
  RunOperation(console_, fileSystem_, runCommand_, state, operations::Melt);
}
void DefaultServices::view(ProgramState& state) {
  RunOperation(console_, fileSystem_, runCommand_, state, operations::View);
}
void DefaultServices::makeSfx(ProgramState& state) {
  RunOperation(console_, fileSystem_, runCommand_, state, operations::MakeSfx);
}
void DefaultServices::testArchive(ProgramState& state) {
  RunOperation(console_, fileSystem_, runCommand_, state, operations::TestArchive);
}

}  // namespace core
