#include "library.h"

#include <microhttpd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>

#include "address.h"
#include "door.h"
#include "handler.h"
#include "library_line.h"
#include "library_words.h"
#include "log.h"

namespace scoreserver {
namespace {

constexpr unsigned kIdleSeconds = 10;

// The library's own cap on connections, which it splits evenly among its
// threads, is set where no thread can reach its share: the door alone
// decides who comes in. A thread's share counts the connections it serves
// or holds set aside, and those it has closed but not yet cleaned up
// (their replies sent, their places at the door free again), but not those
// handed to it that it has not yet taken up: a thread held up (a busy
// machine) can be handed many more than its share before it counts one.
// Taking them up, it refuses those past its share, and libmicrohttpd
// 0.9.75 then leaves a lock of that thread held, which the thread itself
// waits for next: it serves no one again, and a stop waits for it for ever.
// Every connection a thread holds is an open descriptor of the process, so
// a share of as many as the process may open is never reached.
unsigned LibraryConnections(unsigned threads) {
  threads = std::max(threads, 1u);
  const rlim_t most = UINT_MAX / threads;
  rlimit files{};
  rlim_t share = most;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) share = files.rlim_cur + 1;
  share = std::clamp<rlim_t>(share, 2 * kMaxConnections, most);
  return static_cast<unsigned>(share * threads);
}

// What to do about a connection the library could not take or serve, as
// its lines and the server's own about it say.
constexpr char kShouldThisGoOn[] =
    "should this go on, restart the server, and if it still goes on, tell the server's developers with this line";

// The library's lines end in a line end, and some in a full stop. What a
// client caused is written nowhere: its connection is counted as it ends
// (door.h), for the lines name no connection (library_words.h); the
// library's own failures, and lines not known, are told with what to do,
// in words no client chose (library_line.h).
//
// A request whose place the door took as the library read its last bytes
// (RequestWhole) is dropped by telling the library its answer failed, and
// the library says so on that thread at once: that line is no failure.
// The mark is cleared as the request's end is told (Completed), which
// follows at once, so that it can silence no other line.
thread_local bool tDroppedForTheDoor = false;

void Log(void*, const char* format, va_list arguments) {
  std::string said = LibraryWords(format, arguments);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' || said.back() == '.'))
    said.pop_back();
  switch (KindOfLibraryLine(said)) {
    case LibraryLine::kOwn:
      if (tDroppedForTheDoor) {
        tDroppedForTheDoor = false;
        return;
      }
      LibraryNote("the HTTP library says: " + said + "; " + kShouldThisGoOn);
      return;
    case LibraryLine::kHungUp:
    case LibraryLine::kRefused:
    case LibraryLine::kToldElsewhere:
      return;  // (each connection's count is told from its end: door.h)
  }
}

// Connections set aside while a password was hashed, to be taken up again
// now that their replies are there: the hash pool leaves them here and goes
// on, and one thread of their own resumes them, which takes a lock of the
// library thread that holds the connection. So no thread of the pool waits
// for a library thread that never returns (and holds that lock), and a
// stop, which waits for the pool, does not either.
struct Resumer {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<MHD_Connection*> due;
  bool ending = false;
  std::thread thread;
};
Resumer gResumer;

void Resume(MHD_Connection* connection) {
  {
    std::lock_guard<std::mutex> lock(gResumer.mutex);
    gResumer.due.push_back(connection);
  }
  gResumer.wake.notify_one();
}

void RunResumer() {
  std::unique_lock<std::mutex> lock(gResumer.mutex);
  for (;;) {
    gResumer.wake.wait(lock, [] { return gResumer.ending || !gResumer.due.empty(); });
    if (gResumer.due.empty()) return;  // ending, and every one resumed
    MHD_Connection* const connection = gResumer.due.front();
    gResumer.due.pop_front();
    lock.unlock();
    MHD_resume_connection(connection);
    lock.lock();
  }
}

// Once the pool has given every reply: resumes those still due and ends.
void EndResumer() {
  if (!gResumer.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(gResumer.mutex);
    gResumer.ending = true;
  }
  gResumer.wake.notify_all();
  gResumer.thread.join();
}

struct Request {
  std::string target;  // as the request line has it, query included
  std::string body;
  bool seen = false;
  bool tooLarge = false;
  bool asked = false;  // handed to the handler
  // The reply, when the handler gives it later; the connection is set
  // aside (suspended) meanwhile.
  std::mutex mutex;
  std::optional<Reply> reply;
  bool suspended = false;
};

// What a connection holds from its start to its close: its request, from
// its line (LogUri) to its end (Completed). libmicrohttpd 0.9.75 tells no
// end of a request it refuses once its line has come (more query
// arguments, headers or cookies than it holds): such a request goes with
// its connection, which tells the door how far it came (LibraryClosed).
// And its socket, which a stop shuts down (EndConnections).
struct Serving {
  Request* request = nullptr;
  int fd = -1;
  std::atomic<bool> cut{false};  // shut down by the stop
};

Serving* ServingOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Serving*>(info->socket_context) : nullptr;
}

// The connections the library has taken up and not yet closed, and how
// many it was handed and how many it took up, for the stop: libmicrohttpd
// 0.9.75 told to stop while a thread of it still reads a request, and
// refuses it (an HTTP version it does not serve, say), takes the reply it
// makes for the refusal as queued when it is not (its MHD_queue_response, finding the
// stop, says it queued it) and reads that reply, which is none: the
// server died of SIGSEGV, its last report unwritten. So the library is
// stopped only once it holds no connection: the stop shuts every one of
// them down and waits until the library has closed each itself, those it
// takes up meanwhile shut down as it takes them up.
struct Taken {
  std::mutex mutex;
  std::condition_variable closed;
  std::unordered_set<Serving*> open;
  uint64_t handed = 0, started = 0;
  bool ending = false;
};
Taken gTaken;

// Under gTaken.mutex.
void Cut(Serving& serving) {
  serving.cut = true;
  shutdown(serving.fd, SHUT_RDWR);
}
bool AllClosed() { return gTaken.open.empty() && gTaken.started >= gTaken.handed; }

// For a stop, once nothing more is handed to the library: every connection
// it holds shut down, and closed by it (`wait` at the most). Its client
// sees the end it would have seen as the library stopped; the library
// finishes what it is reading (a refusal, a body cut short) and closes the
// connection as it does any other whose socket ended.
void EndConnections(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(gTaken.mutex);
  gTaken.ending = true;
  for (Serving* serving : gTaken.open) Cut(*serving);
  gTaken.closed.wait_for(lock, wait, AllClosed);
}

void* LogUri(void*, const char* uri, MHD_Connection* connection) {
  auto* r = new Request;
  r->target = uri ? uri : "";
  if (Serving* serving = ServingOf(connection)) serving->request = r;
  return r;
}

void Notify(void*, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
  if (code != MHD_CONNECTION_NOTIFY_STARTED) {
    auto* const serving = static_cast<Serving*>(*context);
    const Request* const r = serving ? serving->request : nullptr;
    LibraryClosed(connection, !r ? RequestRead::kNothing : r->seen ? RequestRead::kHead : RequestRead::kLine);
    if (serving) {
      {
        // (Before the library closes the socket: no number another has by now is shut down.)
        std::lock_guard<std::mutex> lock(gTaken.mutex);
        gTaken.open.erase(serving);
        if (gTaken.ending && AllClosed()) gTaken.closed.notify_all();
      }
      delete serving->request;
      delete serving;
      *context = nullptr;
    }
    return;
  }
  auto* const serving = new (std::nothrow) Serving;
  *context = serving;
  const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (fd) LibraryStarted(fd->connect_fd, connection);
  std::lock_guard<std::mutex> lock(gTaken.mutex);
  ++gTaken.started;
  if (!serving || !fd) return;
  serving->fd = fd->connect_fd;
  gTaken.open.insert(serving);
  if (gTaken.ending) Cut(*serving);
}

// The reply has gone out whole (or the client is gone): the connection's
// place is free at once, not when the library gets round to closing it.
// A client that hung up or reset the connection as its request came is
// counted here (the library's line about it says nothing more), and so is
// one that had ended its unfinished request when the library's time ran
// out or the server stopped (the library, having read the last of its
// body with its end, may not see the end). An error ends a request whose
// client ended it as the library read it (libmicrohttpd 0.9.75 takes a
// close, or a reset, met as it reads a body for an error: so ends a head
// asking for "100 Continue" closed with no body), one whose send failed,
// or one the library refused and answered itself: the door tells which,
// from what was queued, whether the server was asked, and the socket.
void Completed(void*, MHD_Connection* connection, void** context, MHD_RequestTerminationCode code) {
  tDroppedForTheDoor = false;
  RequestEnd end = RequestEnd::kSaid;
  if (code == MHD_REQUEST_TERMINATED_CLIENT_ABORT || code == MHD_REQUEST_TERMINATED_READ_ERROR)
    end = RequestEnd::kHungUp;
  if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED || code == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN)
    end = RequestEnd::kCut;
  if (code == MHD_REQUEST_TERMINATED_WITH_ERROR) end = RequestEnd::kFailed;
  Serving* const serving = ServingOf(connection);
  const auto* const r = static_cast<const Request*>(*context);
  if (serving && serving->cut) {
    // One the stop shut down ends as the library's stop would have ended
    // it: its request cut, or, when the library had read its line and gone
    // no further (it refused it), told with the connection's close
    // (LibraryClosed), where the request goes too.
    if (r && !r->seen && serving->request == r) {
      *context = nullptr;
      return;
    }
    if (end != RequestEnd::kSaid) end = RequestEnd::kCut;
  }
  RequestDone(connection, end, MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS) != nullptr);
  if (serving && serving->request == *context) serving->request = nullptr;
  delete static_cast<Request*>(*context);
  *context = nullptr;
}

std::string Peer(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info ? AddressText(info->client_addr) : "";
}

MHD_Result Answer(void* handler, MHD_Connection* connection, const char*, const char* method, const char*,
                  const char* upload, size_t* uploadSize, void** context) {
  auto* r = static_cast<Request*>(*context);
  if (!r) return MHD_NO;
  if (!r->seen) {  // the head has come; a body may follow
    r->seen = true;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    if (r->body.size() + *uploadSize > kMaxRequest) r->tooLarge = true;
    else r->body.append(upload, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  if (!r->asked) {
    r->asked = true;
    // The request is whole: the deadline was the client's, and the time
    // the answer takes (a password hash on a busy machine) is not held
    // against it.
    // (Unless the door has answered it "SERVER BUSY" and shut it meanwhile,
    // its place taken for another: it is dropped then, not acted on.)
    if (!RequestWhole(connection)) {
      tDroppedForTheDoor = true;
      return MHD_NO;
    }
    if (r->target.size() > kMaxRequest) r->tooLarge = true;
    std::optional<Reply> now;
    if (r->tooLarge) now = Reply{413, "TOO LARGE"};
    else
      now = static_cast<Handler*>(handler)->Begin(method, r->target, r->body, Peer(connection), [r, connection](Reply reply) {
        {
          std::lock_guard<std::mutex> lock(r->mutex);
          r->reply = std::move(reply);
          if (!r->suspended) return;  // Answer is still running and takes it
        }
        Resume(connection);
      });
    std::lock_guard<std::mutex> lock(r->mutex);
    if (now) r->reply = std::move(now);
    if (!r->reply) {
      r->suspended = true;
      MHD_suspend_connection(connection);
      return MHD_YES;
    }
  }
  std::unique_lock<std::mutex> lock(r->mutex);
  if (!r->reply) return MHD_YES;  // not yet
  const Reply reply = *r->reply;
  lock.unlock();
  const std::string body = WireBody(reply);
  MHD_Response* response =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  return queued;
}

}  // namespace

MHD_Daemon* StartLibrary(Handler& handler, unsigned threads) {
  // (Its version text is a constant of its own image, wherever the
  // program was linked: the address of one of its functions may be the
  // program's own stub for it.)
  KnowLibraryImage(MHD_get_version());
  // A pool of one thread (or of none) is no pool to the library, which
  // says so at every start: one thread is asked for with no pool at all.
  MHD_OptionItem pool[] = {{MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(threads), nullptr},
                           {MHD_OPTION_END, 0, nullptr}};
  if (threads <= 1) pool[0] = pool[1];
  MHD_Daemon* const daemon = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET |
          MHD_USE_ITC,
      0, nullptr, nullptr, &Answer, &handler, MHD_OPTION_EXTERNAL_LOGGER, &Log, nullptr,
      MHD_OPTION_ARRAY, pool, MHD_OPTION_CONNECTION_LIMIT, LibraryConnections(threads),
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kMaxRequest * 2,
      MHD_OPTION_URI_LOG_CALLBACK, &LogUri, nullptr, MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr,
      MHD_OPTION_NOTIFY_CONNECTION, &Notify, nullptr, MHD_OPTION_END);
  if (daemon) gResumer.thread = std::thread(RunResumer);
  return daemon;
}

bool HandToLibrary(MHD_Daemon* daemon, int fd, const sockaddr* address, socklen_t length) {
  if (MHD_add_connection(daemon, fd, address, length) == MHD_YES) {
    std::lock_guard<std::mutex> lock(gTaken.mutex);
    ++gTaken.handed;
    return true;
  }
  Note("the HTTP library could not take a connection: %s; its client was not answered and may ask again; %s",
       std::strerror(errno), kShouldThisGoOn);
  return false;
}

bool StopLibrary(MHD_Daemon* daemon, std::chrono::milliseconds wait) {
  // The stop runs on a thread of its own, left behind when it takes too
  // long: it waits for the hand-over under way (the connections not yet
  // handed over are closed), for the connections due to be resumed, for
  // the library to close every connection it holds (half the time at the
  // most: EndConnections), and then for every thread of the library to
  // end.
  struct Stopping {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  const auto stopping = std::make_shared<Stopping>();
  std::thread stop([daemon, stopping, wait] {
    EndHandOver();
    EndResumer();
    EndConnections(wait / 2);
    MHD_stop_daemon(daemon);
    std::lock_guard<std::mutex> lock(stopping->mutex);
    stopping->done = true;
    stopping->ended.notify_all();
  });
  std::unique_lock<std::mutex> lock(stopping->mutex);
  if (!stopping->ended.wait_for(lock, wait, [&stopping] { return stopping->done; })) {
    stop.detach();
    return false;
  }
  lock.unlock();
  stop.join();
  return true;
}

}  // namespace scoreserver
