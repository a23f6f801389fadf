// The project's score server, started for a test on a free port of
// 127.0.0.1 and killed with the object, or with the test should that end
// first; and the game's three requests as the server receives them, made
// without the game's globals (so from any thread) and sent over a plain
// socket.
#pragma once

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "deadlines.h"
#include "ends_with_test.h"
#include "scores/scores.h"
#include "tiny_server.h"

namespace testsupport {

// Reads a program's output and error output (the read ends `out` and
// `err`) until both are closed, closing them then: `got` for each piece,
// told whether it came from `out`; `tick`, when given, after each wait of
// `ms` at the most.
inline void ReadBoth(int out, int err, const std::function<void(bool, const char*, size_t)>& got, int ms = 100,
                     const std::function<void()>& tick = {}) {
  for (pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}}; p[0].fd >= 0 || p[1].fd >= 0;) {
    if (tick) tick();
    if (poll(p, 2, ms) <= 0) continue;
    for (pollfd& one : p) {
      if (one.fd < 0 || !one.revents) continue;
      char buffer[4096];
      const ssize_t n = read(one.fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(one.fd);
        one.fd = -1;
        continue;
      }
      got(one.fd == out, buffer, static_cast<size_t>(n));
    }
  }
}

// A program started by StartProgram: the read ends of its output and error
// output. pid -1 when it did not start.
struct StartedProgram {
  pid_t pid = -1;
  int out = -1, err = -1;
};

// Starts `args` (the program first) in `folder`, ended with the test should
// that end first, with the test's environment but `environment` ("NAME=
// value") in place of the test's own of those names, and only the standard
// three descriptors open. `prepare`, when given, runs in the child first
// and may make it another user; false ends the child with 125.
inline StartedProgram StartProgram(std::vector<std::string> args, const std::string& folder,
                                   const std::vector<std::string>& environment = {},
                                   const std::function<bool()>& prepare = {}) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const auto named = [e](const std::string& s) { return std::strncmp(*e, s.c_str(), s.find('=') + 1) == 0; };
    if (std::none_of(environment.begin(), environment.end(), named)) env.push_back(*e);
  }
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  StartedProgram started;
  int out[2], err[2];
  if (pipe(out) != 0) return started;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return started;
  }
  const pid_t test = getpid();
  started.pid = fork();
  if (started.pid == 0) {
    EndWithTheTest(test);
    if (prepare && !prepare()) _exit(125);
    StillEndWithTheTest(test);  // again: `prepare` may have made the child another user
    if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(folder.c_str()) != 0) _exit(125);
    if (close_range(3, ~0U, 0) != 0)
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  if (started.pid < 0) {
    close(out[0]);
    close(err[0]);
    return started;
  }
  started.out = out[0];
  started.err = err[0];
  return started;
}

// The port a server's first line, "listening on ADDRESS:PORT", names, once
// the whole line is in `out`; -1 before.
inline int ListeningPort(const std::string& out) {
  const size_t end = out.find('\n');
  if (out.rfind("listening on ", 0) != 0 || end == std::string::npos) return -1;
  return std::atoi(out.c_str() + out.rfind(':', end) + 1);
}

// Whether a library a test loads into the server (support/held_*.cpp)
// holds the call that `hold`, the file it was given, asked it to ("<hold>.held"
// exists), or comes to within `seconds` (times the tests' time scale).
inline bool HeldWithin(const std::string& hold, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * TimeScale());
  for (;;) {
    if (access((hold + ".held").c_str(), F_OK) == 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The environment that loads `library` into the server (LD_PRELOAD), with
// `variable` set to `value`. Every library a test loads that way goes
// through here: a server built with AddressSanitizer takes a library
// loaded before its runtime for a fault and ends at once, unless told not
// to check the order (which this adds to whatever ASAN_OPTIONS the test
// runs with).
inline std::vector<std::string> PreloadEnv(const std::string& library, const std::string& variable,
                                           const std::string& value) {
  const char* const asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + library, variable + "=" + value,
          "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

// A server program running in a folder, its output read as it comes.
class LiveServer {
 public:
  LiveServer(const std::string& binary, const std::string& folder, const std::vector<std::string>& args,
             const std::vector<std::string>& environment = {}) {
    std::vector<std::string> all = {binary};
    all.insert(all.end(), args.begin(), args.end());
    const StartedProgram p = StartProgram(all, folder, environment);
    pid_ = p.pid;
    if (pid_ < 0) return;
    reader_ = std::thread([this, p] { Drain(p.out, p.err); });
    std::unique_lock<std::mutex> lock(m_);
    said_.wait_for(lock, std::chrono::seconds(30 * TimeScale()), [this] { return port_ != 0 || ended_; });
  }
  ~LiveServer() {
    Kill();
  }
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  // The port it listens on; 0 when it said none.
  int port() {
    std::lock_guard<std::mutex> lock(m_);
    return port_ > 0 ? port_ : 0;
  }
  pid_t pid() const { return pid_; }
  std::string err() {
    std::lock_guard<std::mutex> lock(m_);
    return err_;
  }
  // Waits until its error output passes `enough`, at most `seconds`.
  bool WaitErr(const std::function<bool(const std::string&)>& enough, double seconds) {
    std::unique_lock<std::mutex> lock(m_);
    return said_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return enough(err_) || ended_; }) &&
           enough(err_);
  }
  // Whether it has not ended yet.
  bool Running() {
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }
  // SIGTERM, and its exit code once it ended (128 + the signal that ended
  // it otherwise; -1 when it had to be killed after 60 s).
  int Term() {
    const int status = End(SIGTERM);
    return status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // SIGTERM unless it has ended: how it ended ("exit N" or "ended by
  // SIGNAME"), and all it said on standard error in `err`.
  std::string Stop(std::string& err) {
    const int status = End(SIGTERM);
    err = this->err();
    if (status == -1) return "killed after 60 s";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return std::string("ended by SIG") + sigabbrev_np(WTERMSIG(status));
  }
  // SIGKILL, at once.
  void Kill() { End(SIGKILL); }

 private:
  // Its wait status once it ended, asked by `signal` (none: 0), killed
  // when it has not within 60 s; -1 then.
  int End(int signal) {
    if (Running()) {
      if (signal) kill(pid_, signal);
      bool ended = false;
      for (int k = 0; k < 600 && !ended; ++k) {
        ended = waitpid(pid_, &status_, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        status_ = -1;
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return status_;
  }
  void Drain(int out, int err) {
    std::string said;
    ReadBoth(
        out, err,
        [&](bool fromOut, const char* bytes, size_t n) {
          std::lock_guard<std::mutex> lock(m_);
          if (fromOut) {
            said.append(bytes, n);
            if (port_ == 0 && ListeningPort(said) >= 0) port_ = ListeningPort(said);
          } else {
            err_.append(bytes, n);
          }
          said_.notify_all();
        },
        200);
    std::lock_guard<std::mutex> lock(m_);
    ended_ = true;
    said_.notify_all();
  }

  pid_t pid_ = -1;
  int status_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable said_;
  int port_ = 0;
  bool ended_ = false;
  std::string err_;
};

class ScoreServerProcess {
 public:
  // `binary` the server, `db` its database file.
  // `extra` are further arguments; `errors`, when given, the file that
  // takes its error output.
  ScoreServerProcess(const std::string& binary, const std::string& db, const std::string& motd,
                     const std::vector<std::string>& extra = {}, const std::string& errors = "") {
    std::vector<std::string> args = {binary, "--port", "0", "--db", db, "--motd", motd};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      EndWithTheTest(test);
      dup2(out[1], 1);
      close(out[0]);
      if (!errors.empty()) {
        const int log = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0) dup2(log, 2);
      }
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    // "listening on 127.0.0.1:PORT", or "[::1]:PORT" on IPv6.
    if (FILE* f = fdopen(out[0], "r")) {
      char line[256] = "";
      const std::string said = std::fgets(line, sizeof line, f) ? line : "";
      const size_t colon = said.rfind(':');
      if (said.rfind("listening on ", 0) == 0 && colon != std::string::npos) port_ = std::atoi(said.c_str() + colon + 1);
      std::fclose(f);
    }
  }
  ~ScoreServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ScoreServerProcess(const ScoreServerProcess&) = delete;
  ScoreServerProcess& operator=(const ScoreServerProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Asks the server to end (SIGTERM) and waits for it: true when it ended
  // of itself, with status 0.
  bool Stop() {
    if (pid_ <= 0) return false;
    int status = 0;
    kill(pid_, SIGTERM);
    const bool ended = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  int port() const { return port_; }  // 0 when it did not start
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The targets of the game's requests for an account (see the online
// requests): Scramble is pure, so these run on any thread once the game's
// key exists (GetUniqueKey).
inline std::string AccountProof(const std::string& name, const std::string& password) {
  return name + "|" + Scramble(name + "|" + password, RegKey);
}
inline std::string LoginTarget(const std::string& name, const std::string& password) {
  return "//kestrum/login.php?week=260&input=" + Scramble(AccountProof(name, password), "");
}
// The upload payload of a record, with its name as given (bars and line
// breaks included).
inline std::string UploadTarget(const std::string& name, const std::string& password, const Scores& r) {
  const std::string payload = ScoreLineHead(r) + "|" + ScoreLineToken + "|" + ScoreLineBest(r);
  return "//kestrum/scores.php?Week=260&Input=" + Scramble(AccountProof(name, password) + "|" + payload, "");
}
inline std::string TableTarget(int id) { return "//kestrum/tables/260/" + std::to_string(id) + ".txt"; }

// The time stamps of `name`'s games in a table's text.
inline std::set<int64_t> StampsIn(const std::string& table, const std::string& name) {
  std::set<int64_t> stamps;
  std::istringstream lines(table);
  for (std::string entry, best; std::getline(lines, entry) && std::getline(lines, best);) {
    std::vector<std::string> f;
    std::istringstream fields(entry);
    for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
    if (f.size() == 8 && f[1] == name) stamps.insert(std::stoll(f[3]));
  }
  return stamps;
}

// One request as the game sends it, on a connection of its own to
// 127.0.0.1:port, sent `afterMs` after its connection came about; answers
// the whole reply ("" when none came within timeoutMs of silence).
// `from` as for ConnectToLoopback. `lagMs`, when given, takes how long
// after its connection the request was in the server's socket at most:
// from the moment the connection was asked for (a second later for each
// time it was asked for again, which the system does a second after a lost
// ask at the soonest) to the moment the request was seen to have come (its
// bytes off the sender's queue once acknowledged, or the connection
// answered or ended). A busy machine that holds the client between its
// connection and its request makes it long; the server may take such a
// connection for a silent one.
inline std::string HttpGet(int port, const std::string& target, int timeoutMs = 5000, const char* from = nullptr,
                           double* lagMs = nullptr, int afterMs = 0) {
  using Clock = std::chrono::steady_clock;
  const auto asked = Clock::now();
  if (lagMs) *lagMs = 0;
  const int fd = ConnectToLoopback(port, from);
  if (fd < 0) return "";
  tcp_info info{};
  socklen_t length = sizeof info;
  const unsigned askedAgain =
      getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_total_retrans : 0;
  const auto connected = asked + std::chrono::seconds(askedAgain);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (afterMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
  std::string reply;
  const std::string request = "GET " + target + " HTTP/1.0\nHost: 127.0.0.1\nUser-Agent: VortaThttp/1.0\n\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    for (const auto end = Clock::now() + std::chrono::seconds(20); lagMs && Clock::now() < end;) {
      int queued = 0;
      pollfd p{fd, POLLIN, 0};
      if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0 || poll(&p, 1, 0) != 0) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (lagMs) *lagMs = std::max(0.0, std::chrono::duration<double, std::milli>(Clock::now() - connected).count());
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}
// All the server sends on `fd` until it closes it, and then closes `fd`
// ("" on a reset, or when a read times out).
inline std::string ReadToClose(int fd) {
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  return n == 0 ? reply : "";
}
// Sends `request` on a connection of its own, whole or `piece` bytes at a
// time, then `more` bytes of filler (a body the server will not take),
// then ends its side (unless `keepOpen`); answers all the server sent
// before it closed ("" on a reset or after 5 s of silence).
inline std::string Exchange(int port, const std::string& request, size_t piece = 0, size_t more = 0, bool keepOpen = false) {
  const int fd = ConnectToLoopback(port);
  if (fd < 0) return "";
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  for (size_t at = 0; at < request.size();) {
    const size_t n = piece ? std::min(piece, request.size() - at) : request.size() - at;
    if (send(fd, request.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    at += n;
    if (piece) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string filler(64 * 1024, 'z');
  for (size_t sent = 0; sent < more;) {
    const ssize_t n = send(fd, filler.data(), std::min(filler.size(), more - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (!keepOpen) shutdown(fd, SHUT_WR);
  return ReadToClose(fd);
}

// The body of a reply: what follows the blank line after the headers,
// without the CR LF the server ends it with.
inline std::string HttpBody(const std::string& reply) {
  const size_t at = reply.find("\r\n\r\n");
  if (at == std::string::npos) return "";
  std::string body = reply.substr(at + 4);
  if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) body.resize(body.size() - 2);
  return body;
}
inline int HttpStatus(const std::string& reply) {
  return reply.rfind("HTTP/1.", 0) == 0 && reply.size() > 12 ? std::atoi(reply.substr(9, 3).c_str()) : 0;
}

}  // namespace testsupport
