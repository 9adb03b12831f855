// The five menu operations that run the archiver. Each returns to the menu with the screen
// cleared; failures go to the trap.
#pragma once

#include "operations/operation_context.h"

namespace operations {

void Freeze(OperationContext& context);
void View(OperationContext& context);
void Melt(OperationContext& context);
void MakeSfx(OperationContext& context);
void TestArchive(OperationContext& context);

}  // namespace operations
