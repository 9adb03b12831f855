// Wires the program's services to the settings file, the Setup screen and the operations.
#include "core/default_services.h"

#include "operations/archive_operations.h"
#include "settings/settings_file.h"
#include "settings/setup_screen.h"

namespace core {

void DefaultServices::loadSettings(ProgramState& state) {
  settings::LoadSettings(state.archiverCommand, state.compressVerb);
}

void DefaultServices::setup(ProgramState& state) {
  settings::Setup(console_, state.archiverCommand, state.compressVerb);
}

void DefaultServices::runOperation(operations::OperationId id, ProgramState& state) {
  operations::OperationContext context{console_, fileSystem_, commandRunner_, state.archiverCommand,
                                       state.compressVerb};
  operations::RunOperation(id, context);
}

}  // namespace core
