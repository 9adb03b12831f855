// The parts of a pending file (pending_file.h) the small self-extracting stub shares with the
// host library: the hidden name, the table the ending signals clean up, the file opened without
// a name where the file system allows, and its placing when complete. Without strings,
// exceptions or allocation; a failed call is an errno.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace dosfs {

// No hidden name was free in the folder after many tries (not an errno: every errno is > 0).
inline constexpr int kNoFreeName = -1;

// Installs, once, the handler that removes the named temporaries and cuts back an append when
// a signal of cleanup_signals.h ends the run (a signal the caller ignores or handles keeps its
// handler), and ignores SIGXFSZ so a write past the size limit fails instead.
void InstallPendingCleanup();

// The file being appended to, cut back to `length` by the signal path until released.
void HoldAppend(int fd, off_t length);
void ReleaseAppend();

// A file being written in a folder: nameless (`name` empty) or under a hidden name the signal
// path knows.
struct PendingCore {
  int fd = -1;
  char name[48] = {};
  int slot = -1;
};

// Opens a file with the permission bits `mode` less the umask in `folder_fd`: O_TMPFILE, else
// ".<tag>-<random>.tmp" created exclusively. 0, or the errno (kNoFreeName).
int OpenPending(int folder_fd, const char* tag, unsigned mode, PendingCore& file);
// The same without the hidden name: a nameless file or the errno, for a thread that must leave
// the signal path's table alone.
int OpenNameless(int folder_fd, unsigned mode, PendingCore& file);

// How placing ended: `err` 0 when the file has its name; else the file is gone, and `written`
// says whether its data was complete (false: closing it failed, as a write can).
struct Placing {
  int err = 0;
  bool written = true;
};

// Puts the complete file in place as `final_name` in the same folder, replacing a file of that
// name whole: a nameless one is linked (to a fresh hidden name renamed over an existing file),
// a named one renamed. The descriptor is closed.
Placing PlacePending(int folder_fd, PendingCore& file, const char* final_name, const char* tag);

// Gives the nameless `file` the name `final_name` in `folder_fd` only where nothing has that
// name (the descriptor closed); else 0 is not returned and the file stays as it was: EEXIST
// when something has it.
int PlaceNamelessIfFree(int folder_fd, PendingCore& file, const char* final_name);

// Empties the pending file open as `fd`, to be written again from its start; 0 or the errno.
int RestartPending(int fd);

// Closes and removes the file now.
void DiscardPending(int folder_fd, PendingCore& file);

// "cannot put 'NAME' in place in FOLDER: REASON" into `out` (cut to `size`); the length it
// needs, as snprintf counts.
int FormatPlacementFailure(const char* final_name, const char* folder_shown, int err, char* out,
                           std::size_t size);

}  // namespace dosfs
