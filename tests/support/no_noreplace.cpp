// Loaded into the score server (LD_PRELOAD) by the tests of its database
// files: renameat2() refuses RENAME_NOREPLACE with EINVAL, as NFS and FUSE
// file systems (bindfs) do; it renames as ever without the flag. Each call
// refused adds a line to the file PIBBO_NO_NOREPLACE names, so that a test
// sees the library at work.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  if (flags & RENAME_NOREPLACE) {
    if (const char* const told = getenv("PIBBO_NO_NOREPLACE")) {
      const int fd = open(told, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const ssize_t n = write(fd, "refused\n", 8);
        (void)n;
        close(fd);
      }
    }
    errno = EINVAL;
    return -1;
  }
  using Call = int (*)(int, const char*, int, const char*, unsigned int);
  static const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "renameat2"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fromFolder, from, toFolder, to, flags);
}
