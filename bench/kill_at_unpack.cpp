// Loaded into every program of a scratch Debian root (its
// /etc/ld.so.preload) by bench/deps_stop_run.sh for one run of the package
// tools: dpkg is killed (SIGKILL) as it begins to unpack the package named
// in the root's /etc/kill-at-unpack, that is as the dpkg-deb it runs for
// that package's archive ("NAME_VERSION_ARCH.deb", or "NN-NAME_..." as
// apt-get hands it over) opens the file. Every other program, and
// dpkg-deb for any other archive, goes on as ever. Never loaded into
// this machine's own programs.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstring>

namespace {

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

}  // extern "C"
