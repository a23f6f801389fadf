// The line the server leaves on standard error when a write into a file
// mapped in memory ends it (SIGBUS): which file, and, for a database's
// -shm on a btrfs whose room or quota is used up, what to do.
#pragma once

namespace scoreserver {

// Installs the note for SIGBUS: the server still ends by the signal, as
// before, once the line is written (or 100 ms have gone by).
void InstallFaultNote();

}  // namespace scoreserver
