// A process a test starts (a server, a copy of the game) must not outlive
// the test, however the test ends: ctest kills a test at its time limit
// with SIGKILL, which runs no destructor.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

// Called in the child right after fork(), with the test's pid as it was
// before the fork: the child is killed when the thread that forked it
// ends. Should the test be gone already, the child ends at once. The
// kernel forgets this when the child changes its user or group, so a
// child that does calls it again afterwards.
inline void EndWithTheTest(pid_t test) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test) _exit(126);
}

}  // namespace testsupport
