// A pseudo-terminal for tests of what a program writes to a terminal, or
// to the master side of one (as a terminal program or `script` holds it).
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

// Its master side and its terminal, in raw mode (bytes pass as they are,
// none echoed). Both -1 when none could be had; the caller closes them.
struct Pty {
  int master = -1, terminal = -1;
};
inline Pty OpenPty() {
  Pty pty;
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name = pty.master >= 0 && grantpt(pty.master) == 0 && unlockpt(pty.master) == 0 ? ptsname(pty.master)
                                                                                                : nullptr;
  pty.terminal = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios raw{};
  if (pty.terminal >= 0 && tcgetattr(pty.terminal, &raw) == 0) {
    cfmakeraw(&raw);
    if (tcsetattr(pty.terminal, TCSANOW, &raw) == 0) return pty;
  }
  if (pty.terminal >= 0) close(pty.terminal);
  if (pty.master >= 0) close(pty.master);
  return {};
}

}  // namespace testsupport
