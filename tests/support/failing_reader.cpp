// Loaded into the score server (LD_PRELOAD) by the tests of its readers
// and by bench/broken_reader_bench.cpp: it breaks one of the server's
// read-only connections, as a disk that fails under one descriptor would.
// PIBBO_FAILING_READER=N names the N-th read-only sqlite3_open_v2 of the
// server (from 1). Once that connection's first statement through
// sqlite3_exec (its first read, as the server opens it) is done, every
// pread of the files it opened meanwhile (the database and its log) fails
// with EIO; so does every read of that connection that needs the disk
// from then on. Every other connection reads as ever.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "sqlite_shim.h"

namespace {

std::atomic<int> readOnlyOpens{0};
std::atomic<sqlite3*> broken{nullptr};
std::vector<int> before;          // the descriptors open before it opened (one thread opens the readers)
std::string database;             // its file, its links followed
constexpr int kMost = 8;
std::atomic<int> failing[kMost];  // its descriptors, once broken
std::atomic<int> failingCount{0};

std::vector<int> OpenDescriptors() {
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
    closedir(d);
  }
  return fds;
}

std::string FileOf(int fd) {
  char target[PATH_MAX];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

bool Failing(int fd) {
  const int n = failingCount.load();
  for (int k = 0; k < n; ++k)
    if (failing[k].load() == fd) return true;
  return false;
}

}  // namespace

extern "C" int sqlite3_open_v2(const char* name, sqlite3** db, int flags, const char* vfs) {
  const char* const which = std::getenv("PIBBO_FAILING_READER");
  const bool chosen = (flags & SQLITE_OPEN_READONLY) && which && ++readOnlyOpens == std::atoi(which);
  if (chosen) {
    before = OpenDescriptors();
    char real_path[PATH_MAX];
    database = realpath(name, real_path) ? real_path : name;
  }
  const int opened = RealOpen(name, db, flags, vfs);
  if (chosen && opened == SQLITE_OK) broken = *db;
  return opened;
}

extern "C" int sqlite3_exec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
                            char** error) {
  const int done = RealExec(db, sql, callback, arg, error);
  sqlite3* chosen = db;
  if (db && broken.compare_exchange_strong(chosen, nullptr)) {
    for (const int fd : OpenDescriptors()) {
      const std::string file = FileOf(fd);
      const bool isNew = std::find(before.begin(), before.end(), fd) == before.end();
      if (isNew && (file == database || file == database + "-wal") && failingCount.load() < kMost) {
        failing[failingCount.load()] = fd;
        ++failingCount;
      }
    }
  }
  return done;
}

extern "C" ssize_t pread64(int fd, void* buffer, size_t size, off64_t at) {
  using Read = ssize_t (*)(int, void*, size_t, off64_t);
  static const Read real = Next<Read>("pread64");
  if (Failing(fd)) {
    errno = EIO;
    return -1;
  }
  return real ? real(fd, buffer, size, at) : -1;
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t at) { return pread64(fd, buffer, size, at); }
