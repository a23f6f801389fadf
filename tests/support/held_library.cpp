// Loaded into the score server (LD_PRELOAD) by the tests of its library
// threads: it holds one thread of libmicrohttpd within the server's answer.
// Once the file that PIBBO_HOLD_LIBRARY names exists, the server's next
// MHD_queue_response (a reply being queued, on a thread of the library)
// removes it, adds "held\n" to "<that file>.held", and waits until
// "<that file>.go" exists (300 s at the most) before it queues the reply.
// While it holds, every connection the server accepts is given a
// descriptor whose number the library takes for the held thread's: the
// library hands a connection to the thread of its number modulo the
// threads first (PIBBO_HOLD_THREADS of them, 4 unless told), while that
// thread has room. A test so hands one thread many connections it does not
// take up meanwhile, as a busy machine may.
//
// PIBBO_HOLD_ADD and PIBBO_HOLD_RESUME name files that hold the server's
// next MHD_add_connection (the hand-over of a connection to the library)
// or MHD_resume_connection (a connection taken up again once its password
// is hashed) the same way, once they exist: as such a call does when a
// thread of the library holds the lock it takes and never returns. Every
// other call goes through at once.
//
// PIBBO_HOLD_LAST_BYTE names a file that holds the library as it reads the
// last byte of a request: once it exists, the next recv of a thread of the
// library (none of the door's, which peek) that brings one byte alone
// removes it, adds "held\n" to "<that file>.held", and waits until
// "<that file>.go" exists before it returns that byte. A test so has the
// door give away the place of a request the library has read whole but
// not yet told of. With PIBBO_HOLD_RECV_BYTES=N, the recv held is the next
// that brings N bytes (a head the door passed whole, which the library
// reads at once), not one.
#include <dlfcn.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// The held thread's number modulo the threads, -1 while none is held; and
// where the next descriptor given is looked for (above the server's own).
std::atomic<int> gHeldThread{-1};
std::mutex gNumberMutex;
int gNextNumber = 2048;

int Threads() {
  const char* const text = std::getenv("PIBBO_HOLD_THREADS");
  const int n = text ? std::atoi(text) : 4;
  return n > 0 ? n : 4;
}

void Tell(const std::string& file) {
  const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  const ssize_t n = write(out, "held\n", 5);
  (void)n;
  close(out);
}

// The file `variable` names, once it exists: removed (one call at a time
// takes it), for the caller to hold; null while it does not.
const char* Asked(const char* variable) {
  const char* const hold = std::getenv(variable);
  return hold && unlink(hold) == 0 ? hold : nullptr;
}

// Tells so in "<hold>.held" and waits until "<hold>.go" exists (300 s at
// the most).
void Hold(const char* hold) {
  Tell(std::string(hold) + ".held");
  const std::string go = std::string(hold) + ".go";
  for (int k = 0; k < 300000 && access(go.c_str(), F_OK) != 0; ++k) usleep(1000);
}

void HoldIfAsked(const char* variable) {
  if (const char* const hold = Asked(variable)) Hold(hold);
}

}  // namespace

extern "C" MHD_Result MHD_add_connection(MHD_Daemon* daemon, MHD_socket fd, const sockaddr* address,
                                         socklen_t length) {
  using Add = MHD_Result (*)(MHD_Daemon*, MHD_socket, const sockaddr*, socklen_t);
  static const Add real = reinterpret_cast<Add>(dlsym(RTLD_NEXT, "MHD_add_connection"));
  HoldIfAsked("PIBBO_HOLD_ADD");
  return real ? real(daemon, fd, address, length) : MHD_NO;
}

extern "C" void MHD_resume_connection(MHD_Connection* connection) {
  using Resume = void (*)(MHD_Connection*);
  static const Resume real = reinterpret_cast<Resume>(dlsym(RTLD_NEXT, "MHD_resume_connection"));
  HoldIfAsked("PIBBO_HOLD_RESUME");
  if (real) real(connection);
}

extern "C" MHD_Result MHD_queue_response(MHD_Connection* connection, unsigned int status, MHD_Response* response) {
  using Queue = MHD_Result (*)(MHD_Connection*, unsigned int, MHD_Response*);
  static const Queue real = reinterpret_cast<Queue>(dlsym(RTLD_NEXT, "MHD_queue_response"));
  if (const char* const hold = Asked("PIBBO_HOLD_LIBRARY")) {
    if (const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
      gHeldThread = fd->connect_fd % Threads();
    Hold(hold);
    gHeldThread = -1;
  }
  return real ? real(connection, status, response) : MHD_NO;
}

extern "C" int accept4(int listener, sockaddr* address, socklen_t* length, int flags) {
  using Accept = int (*)(int, sockaddr*, socklen_t*, int);
  static const Accept real = reinterpret_cast<Accept>(dlsym(RTLD_NEXT, "accept4"));
  const int fd = real ? real(listener, address, length, flags) : -1;
  const int held = gHeldThread;
  if (fd < 0 || held < 0) return fd;
  // The lowest free number from the next on that falls to the held thread.
  const int threads = Threads();
  std::lock_guard<std::mutex> lock(gNumberMutex);
  for (int k = 0; k < 64; ++k) {
    int want = gNextNumber;
    want += ((held - want % threads) + threads) % threads;
    const int moved = fcntl(fd, (flags & SOCK_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, want);
    if (moved < 0) return fd;
    gNextNumber = moved + 1;
    if (moved % threads == held) {
      close(fd);
      return moved;
    }
    close(moved);
  }
  return fd;
}

extern "C" ssize_t recv(int fd, void* buffer, size_t length, int flags) {
  using Recv = ssize_t (*)(int, void*, size_t, int);
  static const Recv real = reinterpret_cast<Recv>(dlsym(RTLD_NEXT, "recv"));
  if (!real) return -1;
  const ssize_t n = real(fd, buffer, length, flags);
  if (!(flags & MSG_PEEK) && std::getenv("PIBBO_HOLD_LAST_BYTE")) {
    const char* const bytes = std::getenv("PIBBO_HOLD_RECV_BYTES");
    if (n == (bytes ? std::atol(bytes) : 1)) HoldIfAsked("PIBBO_HOLD_LAST_BYTE");
  }
  return n;
}
