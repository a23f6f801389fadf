// A process a test starts (a server, a copy of the game) must not outlive
// the test, however the test ends: ctest kills a test at its time limit
// with SIGKILL, which runs no destructor. And it starts with the signals
// as a shell or systemd would give it, however the tests were started.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace testsupport {

// The child killed when the thread that forked it ends; should the test
// be gone already, the child ends at once. The kernel forgets this when
// the child changes its user or group, so a child that does calls this
// again afterwards.
inline void StillEndWithTheTest(pid_t test) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test) _exit(126);
}

// Called in the child right after fork(), with the test's pid as it was
// before the fork. Besides the above, the signals by which a program is
// stopped, or told that its terminal or a reader went away, are put back
// at their defaults and none is blocked: a run under nohup ignores SIGHUP,
// a shell's background job SIGINT, and an ignored signal stays ignored
// through exec, so a server started by such a run would not end by a
// SIGHUP as it does when a host starts it. (A child that sets a signal
// of its own does so after this.)
inline void EndWithTheTest(pid_t test) {
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  StillEndWithTheTest(test);
}

}  // namespace testsupport
