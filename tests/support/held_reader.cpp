// Loaded into the score server (LD_PRELOAD) by the tests of its database
// files: it holds one read-only connection of the server as it opens.
// Once the file that PIBBO_HOLD_READERS names exists, the next read-only
// sqlite3_open_v2 of the server removes it, waits 1.5 s, and then
// opens the connection; it adds a line to "<that file>.held" as it begins
// to wait ("held"), once SQLite has opened it ("gone") and once its first
// statement through sqlite3_exec is done ("read"). A test so
// replaces the database while that reader waits. Connections that may
// write, the read-only ones after, and those opened by a "file:" URI (the
// server's checks of a file's own bytes, never of the database by its
// path) go through at once.
//
// It holds the server's writer too: once the file that PIBBO_HOLD_WRITER
// names exists, the next sqlite3_open_v2 that may write, by a path, not
// by a "file:" URI, removes it, adds "held" to "<that file>.held", and
// waits until "<that file>.go" exists (10 s at the most) before it opens
// the connection. And once the file that PIBBO_GONE_AT_ACCESS names is
// asked about by faccessat, it is removed first (once): a file gone
// between a stat and a faccessat. And once the file that PIBBO_HOLD_OPEN
// names exists, the next open() of a file whose name ends in what that
// file's first line says ("/scores.db", "-shm") removes it, adds "held" to
// "<that file>.held", and waits until "<that file>.go" exists (10 s at the
// most) before it opens: the start held between its first look at the
// files and its taking of the database, or between SQLite's open of the
// log and of the -shm. And once the file that PIBBO_HOLD_ACCESS names
// exists, the next faccessat of a name that ends so is held the same way
// (before it asks): the start held within its first look at the files,
// between its look at the database and at the log. And once PIBBO_FOLD_TIMES
// names a file, each sqlite3_wal_checkpoint_v2 of the server (a fold of its
// log into the database's file) adds a line to it: when it began and when
// it ended, in milliseconds of CLOCK_MONOTONIC (a test's steady clock). Each
// is off unless its variable is set.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sqlite_shim.h"

namespace {

// The connection held, until its first statement is done.
std::atomic<sqlite3*>& HeldConnection() {
  static std::atomic<sqlite3*> held{nullptr};
  return held;
}

// Adds `line` (5 bytes) to "<PIBBO_HOLD_READERS>.held" (or the file that
// `variable` names).
void Tell(const char* line, const char* variable = "PIBBO_HOLD_READERS") {
  const char* const hold = std::getenv(variable);
  if (!hold) return;
  const std::string told = std::string(hold) + ".held";
  const int fd = open(told.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t n = write(fd, line, 5);
  (void)n;
  close(fd);
}

}  // namespace

extern "C" int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
  const char* const hold = std::getenv("PIBBO_HOLD_READERS");
  // The file removed by the one that holds (one at a time takes it): a
  // second reader held beside the first would undo what the first does.
  const bool byPath = name && std::strncmp(name, "file:", 5) != 0;
  const bool held = (flags & SQLITE_OPEN_READONLY) && hold && byPath && unlink(hold) == 0;
  if (held) {
    Tell("held\n");
    usleep(1500 * 1000);
  }
  const char* const writer = std::getenv("PIBBO_HOLD_WRITER");
  if ((flags & SQLITE_OPEN_READWRITE) && writer && byPath && unlink(writer) == 0) {
    Tell("held\n", "PIBBO_HOLD_WRITER");
    const std::string go = std::string(writer) + ".go";
    struct stat there {};
    for (int wait = 0; wait < 10000 && stat(go.c_str(), &there) != 0; ++wait) usleep(1000);
  }
  const int opened = RealOpen(name, db, flags, vfs);
  if (held) {
    HeldConnection() = *db;
    Tell("gone\n");
  }
  return opened;
}

// The held connection's statements run through sqlite3_exec (its first
// read, say): "read" added once the first of them is done.
extern "C" int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
                            char** error) {
  const int done = RealExec(db, sql, callback, arg, error);
  sqlite3* held = db;
  if (db && HeldConnection().compare_exchange_strong(held, nullptr)) Tell("read\n");
  return done;
}

namespace {

using OpenCall = int (*)(const char*, int, ...);

// Holds a call on `name` when it is the one to hold (the file that
// `variable` names: PIBBO_HOLD_OPEN, PIBBO_HOLD_ACCESS). (The hold file is
// read with the system's own open, `real`.)
void MaybeHold(const char* name, OpenCall real, const char* variable) {
  const char* const hold = std::getenv(variable);
  if (!hold || !name || !real || std::strcmp(name, hold) == 0) return;
  const int fd = real(hold, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char line[256] = {};
  const ssize_t n = read(fd, line, sizeof line - 1);
  close(fd);
  std::string suffix(line, n > 0 ? static_cast<size_t>(n) : 0);
  suffix = suffix.substr(0, suffix.find('\n'));
  const std::string named = name;
  if (suffix.empty() || named.size() < suffix.size() ||
      named.compare(named.size() - suffix.size(), suffix.size(), suffix) != 0 || unlink(hold) != 0)
    return;  // (one at a time takes it)
  Tell("held\n", variable);
  const std::string go = std::string(hold) + ".go";
  struct stat there {};
  for (int wait = 0; wait < 10000 && stat(go.c_str(), &there) != 0; ++wait) usleep(1000);
}

// The mode an open() passes after its flags, when it passes one.
int ModeOf(int flags, va_list& rest) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, int) : 0;
}

}  // namespace

extern "C" int open(const char* name, int flags, ...) {
  static const OpenCall real = Next<OpenCall>("open");
  va_list rest;
  va_start(rest, flags);
  const int mode = ModeOf(flags, rest);
  va_end(rest);
  MaybeHold(name, real, "PIBBO_HOLD_OPEN");
  return real ? real(name, flags, mode) : -1;
}

extern "C" int open64(const char* name, int flags, ...) {
  static const OpenCall real = Next<OpenCall>("open64");
  va_list rest;
  va_start(rest, flags);
  const int mode = ModeOf(flags, rest);
  va_end(rest);
  MaybeHold(name, real, "PIBBO_HOLD_OPEN");
  return real ? real(name, flags, mode) : -1;
}

namespace {

long long MonotonicMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

extern "C" int sqlite3_wal_checkpoint_v2(sqlite3* db, const char* name, int mode, int* log, int* copied) {
  using Fold = int (*)(sqlite3*, const char*, int, int*, int*);
  static const Fold real = Next<Fold>("sqlite3_wal_checkpoint_v2");
  const long long began = MonotonicMs();
  const int done = real ? real(db, name, mode, log, copied) : SQLITE_ERROR;
  const long long ended = MonotonicMs();
  if (const char* const times = std::getenv("PIBBO_FOLD_TIMES")) {
    const std::string line = std::to_string(began) + " " + std::to_string(ended) + "\n";
    const int fd = open(times, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const ssize_t n = write(fd, line.data(), line.size());
      (void)n;
      close(fd);
    }
  }
  return done;
}

extern "C" int faccessat(int dir, const char* name, int mode, int flags) {
  using Access = int (*)(int, const char*, int, int);
  static const Access real = Next<Access>("faccessat");
  static const OpenCall realOpen = Next<OpenCall>("open");
  static std::atomic<bool> done{false};
  MaybeHold(name, realOpen, "PIBBO_HOLD_ACCESS");
  const char* const gone = std::getenv("PIBBO_GONE_AT_ACCESS");
  if (gone && std::strcmp(gone, name) == 0 && !done.exchange(true)) unlink(name);
  return real ? real(dir, name, mode, flags) : -1;
}
