// Loaded into the score server (LD_PRELOAD) by the tests of its database
// files: it holds one commit of the server at its sync. Once the file that
// PIBBO_HOLD_COMMIT names exists, the server's next sync (fsync or
// fdatasync) of its log, a file whose name ends in "-wal" (a commit, with
// the database's synchronous=FULL), removes that file, adds "held\n" to
// "<that file>.held", and waits until "<that file>.go" exists (30 s at the
// most) before it syncs. A test so takes the log away between the check
// the server makes before a write and the commit. Every other sync goes
// through at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Whether `fd` is a log, its name (as the system gives it, " (deleted)"
// after a removed file's) ending in "-wal".
bool IsLog(int fd) {
  char name[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name - 1);
  if (n <= 0) return false;
  std::string s(name, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
    s.resize(s.size() - deleted.size());
  return s.size() > 4 && s.compare(s.size() - 4, 4, "-wal") == 0;
}

// Holds the sync of `fd` when it is the one to hold.
void MaybeHold(int fd) {
  const char* const hold = std::getenv("PIBBO_HOLD_COMMIT");
  if (!hold || !IsLog(fd) || unlink(hold) != 0) return;  // (one at a time takes it)
  const std::string told = std::string(hold) + ".held", go = std::string(hold) + ".go";
  const int out = open(told.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out >= 0) {
    const ssize_t n = write(out, "held\n", 5);
    (void)n;
    close(out);
  }
  for (int k = 0; k < 30000 && access(go.c_str(), F_OK) != 0; ++k) usleep(1000);
}

}  // namespace

extern "C" int fsync(int fd) {
  using Sync = int (*)(int);
  static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
  MaybeHold(fd);
  return real ? real(fd) : -1;
}

extern "C" int fdatasync(int fd) {
  using Sync = int (*)(int);
  static const Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
  MaybeHold(fd);
  return real ? real(fd) : -1;
}
