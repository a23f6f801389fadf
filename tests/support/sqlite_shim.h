// What the libraries the tests load into the score server (LD_PRELOAD)
// to stand in front of SQLite share (held_reader.cpp, failing_reader.cpp):
// the calls as the server would have made them without the library.
#pragma once

#include <dlfcn.h>
#include <sqlite3.h>

namespace {

// The definition of `name` the program would have called without the
// library (the next one after the library's own), as `Function`.
template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// sqlite3_open_v2, as SQLite does it.
inline int RealOpen(const char* name, sqlite3** db, int flags, const char* vfs) {
  using Open = int (*)(const char*, sqlite3**, int, const char*);
  static const Open real = Next<Open>("sqlite3_open_v2");
  return real ? real(name, db, flags, vfs) : SQLITE_CANTOPEN;
}

// sqlite3_exec, as SQLite does it.
inline int RealExec(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg,
                    char** error) {
  using Exec = int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**);
  static const Exec real = Next<Exec>("sqlite3_exec");
  return real ? real(db, sql, callback, arg, error) : SQLITE_ERROR;
}

}  // namespace
