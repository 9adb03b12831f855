// The program-wide state of the run, and the state of the failure trap.
#pragma once

#include <string>

namespace core {

struct ProgramState {
  std::string archiverCommand;  // e.g. "C:\DOS\LHARC ", the prefix of every archiver command
  std::string compressVerb;     // "A " keeps the originals, "M " deletes them
  bool startupDone = false;     // false until the settings file has been read
  std::string menuKey;          // the key last polled by the menu, upper-cased
};

enum class TrapState { Disarmed, Armed, Handling };

inline constexpr const char* kDefaultArchiverCommand = "C:\\DOS\\LHARC ";
inline constexpr const char* kDefaultCompressVerb = "A ";

}  // namespace core
