// The Setup screen: where the archiver lives and whether compressing deletes the originals,
// stored in the two settings and saved to the settings file.
#pragma once

#include <string>

#include "console/console.h"

namespace settings {

// Asks both questions and saves; "-" at the folder question leaves both values and the file
// as they were. Returns with the screen cleared. Lets console::LineBreak and the save's
// ports::Failure through.
void Setup(console::Console& console, std::string& archiverCommand, std::string& compressVerb);

}  // namespace settings
