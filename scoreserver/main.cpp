// The score server: the game's HTTP requests (handler.h) taken in by the
// door (door.h) and served by libmicrohttpd (library.h). Usage() below
// tells its options and their defaults.
//
// Listens on ADDRESS (127.0.0.1 unless told otherwise; 0.0.0.0 or :: for
// every interface) and prints "listening on ADDRESS:PORT" once it accepts
// connections (port 0 picks a free one), and then tells systemd it is ready
// when systemd started it (NotifyReady below). No write to stdout or
// stderr holds it up (log.h). SIGINT or SIGTERM ends it cleanly, once the
// requests under way have been answered (kAnswersWait at the most), its
// database closed and its outputs have taken the lines still queued for
// them (kLastLinesWait at the most). A stop ends in bounded time even when
// a thread of the library never returns: the server then says so and ends
// without it (kLibraryWait). SIGHUP (its terminal closed, or a host's
// kill -HUP) stops it as cleanly, and then ends it by SIGHUP (EndBy).
// Each of the three ends a start that waits (its turn behind another
// start in its database's folder, or for another start or program to let
// go of the database) at once, as it would the server, with nothing made.
// It listens before it opens the database: a server that cannot have its
// port leaves no database behind.
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <thread>

#include "door.h"
#include "fault_note.h"
#include "handler.h"
#include "library.h"
#include "log.h"

namespace scoreserver {
namespace {

bool Count(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || errno || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

constexpr const char* kDefaultListen = "127.0.0.1";
constexpr int kDefaultPort = 8260;
constexpr const char* kDefaultDb = "scores.db";
constexpr int kDefaultThreads = 4;
constexpr int kMaxThreads = 64;
// How long a stop waits for the requests under way to be answered before
// the library closes their connections.
constexpr std::chrono::seconds kAnswersWait{2};
// How long an end waits for stdout and stderr to take the lines still
// queued (log.h); those they have not taken by then are not written.
constexpr std::chrono::seconds kLastLinesWait{5};
// How long a stop waits for the requests still on the database to end
// before it closes it, and then for the library's threads to end.
constexpr std::chrono::seconds kDatabaseWait{5};
constexpr std::chrono::seconds kLibraryWait{5};

// A stop by SIGHUP ends the server by it, once it has stopped as cleanly as
// by SIGTERM, as the signal's own action would have ended it: a shell
// tells so as before, and systemd, which counts an end by SIGHUP as clean
// and so would leave the server down, starts it again, as the unit's
// RestartForceExitStatus=SIGHUP asks. (A stop by SIGTERM or SIGINT, which
// is systemd's own or a host's, exits with 0 and stays stopped.) Returns
// unless `stoppedBy` is SIGHUP.
void EndBy(int stoppedBy) {
  if (stoppedBy != SIGHUP) return;
  signal(SIGHUP, SIG_DFL);
  raise(SIGHUP);  // waits, blocked, for the line below
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr);
}

// The usage, with every option's default.
void Usage(FILE* to) {
  const Settings defaults;
  std::fprintf(to,
               "usage: pibbo-scoreserver [--listen ADDRESS] [--port N] [--db FILE] [--motd TEXT]\n"
               "                         [--threads N] [--new-accounts-per-minute N]\n"
               "                         [--seconds-per-game N]\n"
               "\n"
               "The score server of Pibbo Zorravel: the players' accounts and games, and the\n"
               "tables the game's Online tab shows, over HTTP.\n"
               "\n"
               "  --listen ADDRESS  the address to listen on (default %s, this machine\n"
               "                    only; 0.0.0.0 or :: for every interface)\n"
               "  --port N          the port to listen on, 0 to 65535 (default %d; 0 takes\n"
               "                    a free one)\n"
               "  --db FILE         the SQLite database, made when missing (default %s\n"
               "                    in the current folder)\n"
               "  --motd TEXT       the message of the day a login shows\n"
               "                    (default \"%s\")\n"
               "  --threads N       threads serving requests, 1 to %d (default %d)\n"
               "  --new-accounts-per-minute N\n"
               "                    new accounts one address may make in any minute, 0 for\n"
               "                    none (default %d)\n"
               "  --seconds-per-game N\n"
               "                    an account may store one new game per N seconds, after a\n"
               "                    burst of %d; 0 for no limit (default %d)\n"
               "  -h, --help        print this and exit\n"
               "\n"
               "It prints \"listening on ADDRESS:PORT\" once it takes connections, and its\n"
               "notes and errors to standard error. SIGINT or SIGTERM ends it cleanly.\n",
               kDefaultListen, kDefaultPort, kDefaultDb, defaults.motd.c_str(), kMaxThreads, kDefaultThreads,
               defaults.newAccountsPerMinute, defaults.gameBurst, defaults.gameSeconds);
}

// Tells systemd that the server takes connections: under the unit's
// Type=notify, `systemctl start` waits for this and fails when the server
// ends before it. systemd names its socket in NOTIFY_SOCKET, a path or,
// with a leading '@', an abstract name; the message is one datagram
// ("READY=1" and a status line). That protocol is systemd's documented,
// stable interface (sd_notify(3)), so it is written out here rather than
// taken from libsystemd, which would bring its own libraries (compression,
// cryptography) into a server otherwise built from three. Without
// NOTIFY_SOCKET (not started by systemd) it does nothing; a failure is
// told on standard error (through the log: the server serves by now) and
// the server serves on.
void NotifyReady(const std::string& where) {
  const char* const name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return;
  const auto failed = [name](const std::string& why) {
    LogLine(std::string("cannot tell systemd it is ready (NOTIFY_SOCKET=") + name + "): " + why +
            "; under a unit of Type=notify, systemd takes the start as failed once its start times out: let the"
            " server reach that socket, or, where no systemd waits for it, start the server without NOTIFY_SOCKET");
  };
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(name);
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path) return failed("not a socket's name");
  std::memcpy(address.sun_path, name, length);
  if (name[0] == '@') address.sun_path[0] = '\0';  // an abstract name: its length tells where it ends
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' ? 1 : 0));
  const std::string message = "READY=1\nSTATUS=listening on " + where + "\n";
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failed(std::strerror(errno));
  const bool sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                           size) == static_cast<ssize_t>(message.size());
  const int why = errno;
  close(fd);
  if (!sent) failed(std::strerror(why));
}

// What to do about a start that failed for the system's reason `error`
// (strerror's words, after what failed): "; ..." to follow it. The port
// and address, where the reason is theirs (Listen).
std::string StartAdvice(const std::string& error, const std::string& address, int port) {
  const auto is = [&error](int why) {
    const std::string words = std::strerror(why);
    return error.size() >= words.size() && error.compare(error.size() - words.size(), words.size(), words) == 0;
  };
  if (error == "it is no IPv4 or IPv6 address")
    return "; give --listen an IPv4 or IPv6 address, such as 127.0.0.1, 0.0.0.0 or ::";
  if (is(EADDRINUSE))
    return "; another program listens on port " + std::to_string(port) +
           " (ss -ltnp shows which): stop it, or give --port another port";
  if (is(EADDRNOTAVAIL))
    return "; " + address + " is no address of this machine: give --listen one of its addresses (ip address lists"
           " them), 0.0.0.0 or ::";
  if (is(EAFNOSUPPORT)) return "; this machine has IPv6 turned off: give --listen an IPv4 address, such as 0.0.0.0";
  if (is(EACCES))
    return "; a port below 1024 needs the privilege that binds it (CAP_NET_BIND_SERVICE, as the server's README"
           " tells for its unit): give the server that, or give --port 1024 or above";
  for (const int shortage : {EMFILE, ENFILE, ENOMEM, ENOBUFS})
    if (is(shortage))
      return std::string("; ") + ShortageAdvice(shortage) +
             (shortage == ENOMEM || shortage == ENOBUFS ? ", then start the server again" : "");
  return "; mend what the system's reason names, then start the server again";
}

// A wrong command line: what is wrong, then the usage. What is wrong
// quotes the command line, escaped as every line of the server's is: a
// line end or an ESC in a value starts no line of its own and reaches no
// terminal.
int Wrong(const std::string& what) {
  std::fprintf(stderr, "pibbo-scoreserver: %s\n\n", OneLine(what).c_str());
  Usage(stderr);
  return 2;
}

// The server from its command line to its end: the exit code, and in
// `stoppedBy` the signal that stopped it (0 when none did).
int Serve(int argc, char** argv, int& stoppedBy) {
  std::string listenAddress = kDefaultListen, db = kDefaultDb;
  int port = kDefaultPort, threads = kDefaultThreads;
  Settings settings;
  // Each option with a value, and what it does with it (false: a wrong value).
  const std::pair<const char*, std::function<bool(const char*)>> options[] = {
      {"--listen", [&](const char* v) { return listenAddress = v, true; }},
      {"--port", [&](const char* v) { return Count(v, 0, 65535, port); }},
      {"--db", [&](const char* v) { return db = v, true; }},
      {"--motd", [&](const char* v) { return settings.motd = v, true; }},
      {"--threads", [&](const char* v) { return Count(v, 1, kMaxThreads, threads); }},
      {"--new-accounts-per-minute", [&](const char* v) { return Count(v, 0, 65535, settings.newAccountsPerMinute); }},
      {"--seconds-per-game", [&](const char* v) { return Count(v, 0, 65535, settings.gameSeconds); }},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    const auto option = std::find_if(std::begin(options), std::end(options), [&a](const auto& o) { return a == o.first; });
    if (option == std::end(options)) return Wrong("no such option: " + a);
    if (i + 1 == argc) return Wrong(a + " wants a value");
    const char* value = argv[++i];
    if (!option->second(value)) return Wrong(a + " cannot be \"" + value + "\"");
  }
  // Leaves SIGINT and SIGTERM to sigwait below, in every thread made after,
  // and SIGHUP too, unless whoever started the server ignored it (nohup):
  // then it stays ignored, and the server goes on serving.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  struct sigaction hangUp {};
  if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Room for every connection the library may hold (the usual soft limit
  // of 1024 descriptors is barely the cap), as far as the hard limit goes.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  // From here on every line goes through the log's queues, and the last
  // ones, the store's as it closes among them, are written before the
  // server ends, after the door's last report: this goes after the
  // handler, and so after every request has ended.
  struct LastLines {
    ~LastLines() {
      LastReport();
      FlushLog(kLastLinesWait);
    }
  } lastLines;

  // The port first, and the door's descriptors: a server that cannot
  // listen makes no database.
  std::string shown, error;
  const int listener = Listen(listenAddress, port, shown, error);
  if (listener < 0) {
    LogLine("cannot listen on " + listenAddress + " port " + std::to_string(port) + ": " + error +
            StartAdvice(error, listenAddress, port));
    return 1;
  }
  const int stopDoor = eventfd(0, EFD_CLOEXEC);
  if (stopDoor < 0) error = std::string("eventfd: ") + std::strerror(errno);
  if (stopDoor < 0 || !OpenDoor(listener, stopDoor, error)) {
    LogLine("cannot take connections on " + shown + ": " + error + StartAdvice(error, listenAddress, port));
    return 1;
  }
  // A write into the database's -shm that its disk cannot take ends the
  // server: the host is told why.
  InstallFaultNote();
  settings.threads = threads;  // the library's, which read tables: the store opens a reader for each
  // Too few descriptors for the fewest places beside what the server
  // holds: a start refused before it makes its handler (and its threads)
  // or opens its database, rather than a server that a storm of
  // connections leaves serving no one (or a database that fails to open,
  // told as something else).
  const LeastLimit least =
      LeastDescriptors(Handler::FilesFor(settings) + LibraryFiles(static_cast<unsigned>(threads)));
  if (least.limit && least.limit < least.least) {
    const std::string at = std::to_string(least.least);
    const std::string fewest = std::to_string(kFewestPlaces);
    LogLine("the server may open at most " + std::to_string(least.limit) + " files (its limit of open files), too few"
            " for the " + fewest + " connections it takes at the fewest, which keep players served while other"
            " clients flood it (with fewer, a flood of connections leaves no player served): it holds " +
            std::to_string(least.start) + " of its own once started, keeps 1 in reserve (to let a connection in"
            " should no other file be left), and wants " + std::to_string(kDescriptorsAPlace) +
            " for each of those " + fewest + " and " + std::to_string(kLeastSpare) +
            " for the files it opens as it serves; raise it to " + at + " or more (LimitNOFILE=" + at +
            " in the unit's [Service] section, ulimit -n " + at + " where it is started by hand), or to " +
            std::to_string(least.wanted) + " for all its " + std::to_string(kMaxConnections) + " connections");
    return 1;
  }
  Handler handler(settings);
  // A start that waits (its turn behind another start in the database's
  // folder, another start or program that holds the database) waits on
  // the stop signals meanwhile: one ends it at once, as it would the
  // server, having made nothing; the store says what it waited for.
  const auto waitForStop = [&stopSignals, &stoppedBy](std::chrono::milliseconds wait) {
    const timespec most{static_cast<time_t>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000000};
    const int taken = sigtimedwait(&stopSignals, nullptr, &most);
    if (taken > 0) stoppedBy = taken;
    return taken > 0;
  };
  if (!handler.Open(db, error, waitForStop)) {
    if (stoppedBy) {
      LogLine(std::string("stopped by SIG") + sigabbrev_np(stoppedBy) + " while it waited for " + error +
              ", before it served; nothing is changed");
      return 0;
    }
    LogLine("cannot open the database " + db + ": " + error);
    return 1;
  }
  MHD_Daemon* const library = StartLibrary(handler, static_cast<unsigned>(threads));
  if (!library) {
    LogLine("cannot start serving on " + shown + ": the HTTP library's line before this one says why; mend that,"
            " then start the server again");
    return 1;
  }
  // The door's places fit the descriptors left now that the database and
  // the library have theirs: at a low limit, fewer places rather than
  // connections it cannot take.
  const DoorCaps caps = FitDoorToDescriptors();
  if (caps.places < kMaxConnections)
    LogLine("the server may open at most " + std::to_string(caps.limit) + " files (its limit of open files), " +
            std::to_string(caps.open) + " of them its own as it starts: it takes " + std::to_string(caps.places) +
            " connections at once, " + std::to_string(caps.perAddress) + " from one address, where " +
            std::to_string(kMaxConnections) + " want a limit of " + std::to_string(caps.wanted) +
            " or more; raise it (LimitNOFILE= in the unit's [Service] section, ulimit -n where it is started by "
            "hand)");
  const HandOver handOver = [library](int fd, const sockaddr* address, socklen_t length) {
    return HandToLibrary(library, fd, address, length);
  };
  std::thread door([&] { RunDoor(listener, handOver, stopDoor); });
  Print("listening on " + shown);
  NotifyReady(shown);
  sigwait(&stopSignals, &stoppedBy);
  const uint64_t one = 1;  // no one new comes in
  if (write(stopDoor, &one, sizeof one) != sizeof one) std::abort();
  door.join();
  handler.Stop();  // the checks under way answer, and their connections go on
  WaitForAnswers(kAnswersWait);
  // The database is closed before the library stops: a thread of the
  // library that never returns keeps nothing acknowledged from its file.
  const bool closed = handler.Close(kDatabaseWait);
  if (!StopLibrary(library, kLibraryWait)) {
    // The server ends without it, its last lines written first.
    LogLine(std::string("the HTTP library did not stop within ") + std::to_string(kLibraryWait.count()) +
            " s (one of its threads never returned); the server ends without it" +
            (closed ? ", its database closed; nothing is lost: start it again"
                    : ", its database left open: what it acknowledged is in its log, which the next start reads"
                      " in; start it again, and should its disk not answer, see the system's log first"));
    LastReport();
    FlushLog(kLastLinesWait);
    EndBy(stoppedBy);
    _exit(0);
  }
  close(listener);
  return 0;
}

}  // namespace
}  // namespace scoreserver

int main(int argc, char** argv) {
  int stoppedBy = 0;
  const int status = scoreserver::Serve(argc, argv, stoppedBy);
  scoreserver::EndBy(stoppedBy);
  return status;
}
