#include "fault_note.h"

#include "log.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace scoreserver {

namespace {

// What the server says on standard error as a fault ends it (FaultNote).
// Only calls that may be made in a signal handler: text is put together
// in a buffer of fixed size, room kept for the line end, and a file's name
// escaped as every line of the server's is (EscapeInto, which calls
// nothing), so that a line end or an ESC in it starts no line of its own
// and reaches no terminal.
struct Line {
  char text[12288];
  size_t size = 0;
  Line& operator<<(const char* s) {
    while (*s && size + 1 < sizeof text) text[size++] = *s++;
    return *this;
  }
  Line& Name(const char* s) {
    size += EscapeInto(s, std::strlen(s), text + size, sizeof text - 1 - size);
    return *this;
  }
  void End() { text[size++] = '\n'; }
};

// A hexadecimal digit's value, or -1 (in a signal handler: no locale).
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The file mapped at `address` in this process, from /proc/self/maps, in
// `path` ("" when none is, or it cannot be read). The maps write a line
// end in a name as "\012": it is made a line end again, for Line::Name to
// write as every line of the server's writes one.
void MappedFile(uintptr_t address, char (&path)[1024]) {
  path[0] = '\0';
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char line[1200], chunk[1024];
  size_t used = 0;
  bool cut = false;  // the line is longer than the buffer: skipped
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        if (used + 1 < sizeof line) line[used++] = chunk[i];
        else cut = true;
        continue;
      }
      line[used] = '\0';
      // "START-END PERMS OFFSET DEVICE INODE   PATH", the numbers in hex
      uintptr_t start = 0, end = 0;
      const char* at = line;
      for (int digit; (digit = HexDigit(*at)) >= 0; ++at) start = start * 16 + static_cast<uintptr_t>(digit);
      if (*at == '-') ++at;
      for (int digit; (digit = HexDigit(*at)) >= 0; ++at) end = end * 16 + static_cast<uintptr_t>(digit);
      if (!cut && start <= address && address < end) {
        for (int field = 0; field < 4 && *at; ++field) {
          while (*at == ' ') ++at;
          while (*at && *at != ' ') ++at;
        }
        while (*at == ' ') ++at;
        size_t k = 0;
        for (; *at && k + 1 < sizeof path; ++k) {
          const bool lineEnd = at[0] == '\\' && at[1] == '0' && at[2] == '1' && at[3] == '2';
          path[k] = lineEnd ? '\n' : *at;
          at += lineEnd ? 4 : 1;
        }
        path[k] = '\0';
        close(fd);
        return;
      }
      used = 0;
      cut = false;
    }
  }
  close(fd);
}

// Taken by the first thread to fault (clear as the server starts); never
// given back.
std::atomic_flag noteTaken;

// A write into a file mapped in memory that the file system cannot take
// ends the server with SIGBUS (see PrepareShm in
// store_files.cpp). This handler tells the
// host why first: which file, and, for a database's -shm, what to do. It
// waits at most 100 ms for standard error to take the line (one nobody
// reads holds nothing up), writes it in one call, and raises SIGBUS
// again with the default action back in place, which ends the server as
// the handler returns, as before. Several threads often fault at once
// (they write the same -shm): the first writes the line, and the others
// wait in here, SIGBUS blocked in them as they run it, until the first
// ends the process; had the default action been in place for them, the
// first of them would end it at once, with no line or half of one.
void FaultNote(int, siginfo_t* info, void*) {
  if (noteTaken.test_and_set()) {
    for (;;) pause();
  }
  const int saved = errno;
  char path[1024] = "";
  if (info->si_code > 0) MappedFile(reinterpret_cast<uintptr_t>(info->si_addr), path);  // (a fault, not a kill)
  const size_t length = std::strlen(path);
  Line out;
  out << "pibbo-scoreserver: ended by SIGBUS";
  if (length > 4 && std::strcmp(path + length - 4, "-shm") == 0) {
    char folder[1024];
    std::memcpy(folder, path, length + 1);
    char* slash = std::strrchr(folder, '/');
    if (slash == folder) slash[1] = '\0';
    else if (slash) *slash = '\0';
    out << ": a write into ";
    out.Name(path) << ", which SQLite keeps mapped in memory, found no room: on btrfs, a quota (qgroup) on the"
                      " subvolume that holds ";
    out.Name(folder) << " is used up, or its disk is full. Every game acknowledged is kept. Raise the quota, or"
                        " make room under it, then start the server again";
  } else if (length > 0) {
    out << ": a fault at ";
    out.Name(path) << ", mapped in memory";
  }
  out.End();
  pollfd wait{2, POLLOUT, 0};
  if (poll(&wait, 1, 100) == 1 && (wait.revents & POLLOUT)) {
    const ssize_t n = write(2, out.text, out.size);
    (void)n;
  }
  struct sigaction end {};
  end.sa_handler = SIG_DFL;
  sigemptyset(&end.sa_mask);
  sigaction(SIGBUS, &end, nullptr);
  raise(SIGBUS);  // (blocked while this runs: it ends the process as this returns)
  errno = saved;
}

}  // namespace

void InstallFaultNote() {
  struct sigaction note {};
  note.sa_sigaction = FaultNote;
  note.sa_flags = SA_SIGINFO;
  sigemptyset(&note.sa_mask);
  sigaction(SIGBUS, &note, nullptr);
}

}  // namespace scoreserver
