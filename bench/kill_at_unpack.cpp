// Loaded into every program of a scratch Debian root (its
// /etc/ld.so.preload) by bench/deps_stop_run.sh for one run of the package
// tools: dpkg is killed (SIGKILL) as it begins to unpack the package named
// in the root's /etc/kill-at-unpack, that is as the dpkg-deb it runs for
// that package's archive ("NAME_VERSION_ARCH.deb", or "NN-NAME_..." as
// apt-get hands it over) opens the file. Every other program, and
// dpkg-deb for any other archive, goes on as ever.
// With /etc/kill-at-reinstreq instead (a package's name, or "*" for any),
// dpkg is killed at another moment of its unpacking: once it has written
// that package as unpacked with its reinstall-required flag still set
// ("Status: install reinstreq unpacked"), and before it clears the flag.
// dpkg writes each change of a package's status as a file of its journal
// (updates/tmp.i, renamed to updates/NNNN): dpkg kills itself right after
// the rename that puts such a record in place. Never loaded into this
// machine's own programs.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Reads up to size - 1 bytes of the file at path (at folder), with the
// system's own calls (none of the wrappers below); "" where it cannot.
void ReadFile(int folder, const char* path, char* into, size_t size) {
  into[0] = 0;
  const int fd = static_cast<int>(syscall(SYS_openat, folder, path, O_RDONLY | O_CLOEXEC));
  if (fd < 0) return;
  size_t got = 0;
  while (got < size - 1) {
    const ssize_t n = read(fd, into + got, size - 1 - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  into[got] = 0;
}

// Whether dpkg, renaming from into to, puts in place a record of its
// journal that writes the package named in /etc/kill-at-reinstreq as
// unpacked with its reinstall-required flag set.
bool WritesReinstreq(int folder, const char* from, const char* to) {
  char name[17] = "";
  prctl(PR_GET_NAME, name);
  if (std::strcmp(name, "dpkg") != 0 || !from || !to) return false;
  const char* file = std::strrchr(to, '/');
  file = file ? file + 1 : to;
  if (!std::strstr(to, "updates/") || !*file || std::strspn(file, "0123456789") != std::strlen(file)) return false;
  char wanted[256];
  ReadFile(AT_FDCWD, "/etc/kill-at-reinstreq", wanted, sizeof wanted);
  wanted[std::strcspn(wanted, "\n")] = 0;
  if (!wanted[0]) return false;
  static char record[1 << 16];
  ReadFile(folder, from, record, sizeof record);
  if (!std::strstr(record, "\nStatus: install reinstreq unpacked\n")) return false;
  if (std::strcmp(wanted, "*") == 0) return true;
  char line[300];
  std::snprintf(line, sizeof line, "Package: %s\n", wanted);
  return std::strncmp(record, line, std::strlen(line)) == 0;
}

void KillDpkgAt(const char* path) {
  char name[17] = "";
  prctl(PR_GET_NAME, name);
  if (std::strcmp(name, "dpkg-deb") != 0 || !path) return;
  const char* file = std::strrchr(path, '/');
  file = file ? file + 1 : path;
  const char* digits = file;
  while (std::isdigit(static_cast<unsigned char>(*digits))) ++digits;
  if (digits != file && *digits == '-') file = digits + 1;
  char wanted[256] = "";
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/etc/kill-at-unpack", O_RDONLY | O_CLOEXEC));
  if (fd < 0) return;
  const ssize_t n = read(fd, wanted, sizeof wanted - 1);
  close(fd);
  if (n <= 0) return;
  wanted[std::strcspn(wanted, "\n")] = 0;
  const size_t length = std::strlen(wanted);
  if (length == 0 || std::strncmp(file, wanted, length) != 0 || file[length] != '_') return;
  kill(getppid(), SIGKILL);
  _exit(1);
}

template <typename Real>
Real Next(Real& real, const char* name) {
  if (!real) real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, name));
  return real;
}

mode_t ModeOf(int flags, va_list& rest) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  KillDpkgAt(path);
  return Next(real, "open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static int (*real)(const char*, int, ...);
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  KillDpkgAt(path);
  return Next(real, "open64")(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  KillDpkgAt(path);
  return Next(real, "openat")(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  KillDpkgAt(path);
  return Next(real, "openat64")(folder, path, flags, mode);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  const bool kill_after = WritesReinstreq(AT_FDCWD, from, to);
  const int result = Next(real, "rename")(from, to);
  if (kill_after && result == 0) kill(getpid(), SIGKILL);
  return result;
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  static int (*real)(int, const char*, int, const char*);
  const bool kill_after = WritesReinstreq(from_folder, from, to);
  const int result = Next(real, "renameat")(from_folder, from, to_folder, to);
  if (kill_after && result == 0) kill(getpid(), SIGKILL);
  return result;
}

}  // extern "C"
