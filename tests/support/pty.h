// A pseudo-terminal for tests of what a program writes to a terminal, or
// to the master side of one (as a terminal program or `script` holds it).
// Not every machine gives one: a build root that has /dev but not
// /dev/pts has none, and the tests that need one skip then, saying why.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testsupport {

// Its master side and its terminal, in raw mode (bytes pass as they are,
// none echoed). Both -1 when none could be had, with `why` saying which
// step failed and the system's reason; the caller closes them.
struct Pty {
  int master = -1, terminal = -1;
  std::string why;
};
inline Pty OpenPty() {
  Pty pty;
  const auto fail = [&pty](const char* step) {
    Pty none;
    none.why = std::string("no pseudo-terminal on this machine (") + step + ": " + std::strerror(errno) + ")";
    if (pty.terminal >= 0) close(pty.terminal);
    if (pty.master >= 0) close(pty.master);
    return none;
  };
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) return fail("posix_openpt");
  if (grantpt(pty.master) != 0) return fail("grantpt");
  if (unlockpt(pty.master) != 0) return fail("unlockpt");
  const char* name = ptsname(pty.master);
  if (!name) return fail("ptsname");
  pty.terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.terminal < 0) return fail((std::string("open ") + name).c_str());
  termios raw{};
  if (tcgetattr(pty.terminal, &raw) != 0) return fail("tcgetattr");
  cfmakeraw(&raw);
  if (tcsetattr(pty.terminal, TCSANOW, &raw) != 0) return fail("tcsetattr");
  return pty;
}

}  // namespace testsupport
