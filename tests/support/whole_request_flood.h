// A client that floods a server with whole requests: 64 connections from
// one loopback address, each sending the game's request for a table and
// reading the reply to its end, then again, as fast as they go and at most
// `perSecond` requests a second, until `stop`, `most` requests or `seconds`;
// `answered`, when given, counts the requests answered as they are. And a
// round of requests still coming when a server held a moment turns them
// away (HeldServerRound).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "score_server.h"
#include "tiny_server.h"

namespace testsupport {

// How the flood's requests fared. A request its client sent later than
// kFloodLateMs after asking for its connection (the machine held the
// client between the two) is counted apart: the server may have taken its
// connection for a silent one and closed it to make room, as it means to.
constexpr double kFloodLateMs = 40;
struct FloodCounts {
  long answered = 0;    // a whole reply, 200 or 404
  long busy = 0;        // a whole 503 "SERVER BUSY" (no place came free in time)
  long unanswered = 0;  // closed or reset without a whole reply
  long late = 0, lateUnanswered = 0;  // sent late, and of those closed or reset without a whole reply
};

// Reads what has come on the connections of `fds` that poll found ready,
// each into its string of `got`. A connection the server has closed (or
// reset: `reset` true) is told to `ended(k, reset)`, with all it got in
// got[k], and then closed, its fd set to -1.
template <class Ended>
void ReadReplies(std::vector<pollfd>& fds, std::vector<std::string>& got, Ended&& ended) {
  for (size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t n = recv(fds[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      got[k].append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EAGAIN) continue;
    std::forward<Ended>(ended)(k, n < 0);
    close(fds[k].fd);
    fds[k].fd = -1;
  }
}

inline FloodCounts FloodWholeRequests(int port, const char* from, int perSecond, long most, double seconds,
                                      const std::atomic<bool>& stop, const std::string& target = TableTarget(1),
                                      std::atomic<long>* answered = nullptr) {
  using Clock = std::chrono::steady_clock;
  const std::string request = "GET " + target + " HTTP/1.0\nHost: 127.0.0.1\n\n";
  std::vector<pollfd> fds(64, pollfd{-1, POLLIN, 0});
  std::vector<std::string> got(fds.size());
  std::vector<bool> late(fds.size());
  FloodCounts counts;
  const auto begun = Clock::now();
  const auto elapsed = [&begun] { return std::chrono::duration<double>(Clock::now() - begun).count(); };
  long made = 0;
  while (!stop && made < most && elapsed() < seconds) {
    const long allowed = static_cast<long>(elapsed() * perSecond);
    for (size_t k = 0; k < fds.size() && made < allowed; ++k) {
      if (fds[k].fd >= 0) continue;
      const auto asked = Clock::now();
      fds[k].fd = ConnectToLoopback(port, from);
      if (fds[k].fd < 0) continue;
      send(fds[k].fd, request.data(), request.size(), MSG_NOSIGNAL);
      late[k] = std::chrono::duration<double, std::milli>(Clock::now() - asked).count() > kFloodLateMs;
      got[k].clear();
      ++made;
    }
    if (poll(fds.data(), fds.size(), 5) <= 0) continue;
    ReadReplies(fds, got, [&](size_t k, bool) {
      const int status = HttpStatus(got[k]);
      if (status == 200 || status == 404) {
        ++counts.answered;
        if (answered) ++*answered;
      } else if (status == 503 && got[k].find("SERVER BUSY") != std::string::npos) {
        ++counts.busy;
      } else {
        ++counts.unanswered;
        counts.lateUnanswered += late[k] ? 1 : 0;
      }
      counts.late += late[k] ? 1 : 0;
    });
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  return counts;
}

// A round against the server `pid` listening on `port`: while it is held
// (SIGSTOP), 128 whole requests for a table come from the loopback address
// `from`, filling its 64 places and its line of 64, and then 200 more
// connections with `request` begun, its first `first` bytes sent; the rest
// of each is sent 0.3 s after the server goes on (SIGCONT). Each of the 328
// is read to its end, 20 s at the most. `answer`: the status `request` is
// answered with when it gets in.
struct HeldRoundCounts {
  int answered = 0;  // its own answer: 404 for the table (none in the database), `answer` for the 200
  int busy = 0;      // a whole 503 "SERVER BUSY"
  int noReply = 0;   // closed or reset without a reply, or still open after 20 s
  int begunAnswered = 0, begunBusy = 0, begunNoReply = 0;  // of these, the 200's
  int other = 0;     // another reply
  std::string example;  // the first other reply
};
inline HeldRoundCounts HeldServerRound(pid_t pid, int port, const char* from, const std::string& request, size_t first,
                                       int answer) {
  const std::string get = "GET " + TableTarget(1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  HeldRoundCounts counts;
  std::vector<pollfd> fds;
  kill(pid, SIGSTOP);
  for (int k = 0; k < 328; ++k) {
    const int fd = ConnectToLoopback(port, from);
    if (fd < 0) break;
    const std::string begun = k < 128 ? get : request.substr(0, first);
    if (!begun.empty()) send(fd, begun.data(), begun.size(), MSG_NOSIGNAL);
    fds.push_back({fd, POLLIN, 0});
  }
  kill(pid, SIGCONT);
  counts.noReply = 328 - static_cast<int>(fds.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string rest = request.substr(first);
  for (size_t k = 128; k < fds.size(); ++k) send(fds[k].fd, rest.data(), rest.size(), MSG_NOSIGNAL);
  std::vector<std::string> got(fds.size());
  size_t open = fds.size();
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       open > 0 && std::chrono::steady_clock::now() < end;) {
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    ReadReplies(fds, got, [&](size_t k, bool) {
      const int status = HttpStatus(got[k]);
      if (status == (k < 128 ? 404 : answer)) {
        ++counts.answered;
        counts.begunAnswered += k >= 128 ? 1 : 0;
      } else if (status == 503 && HttpBody(got[k]) == "SERVER BUSY: TRY AGAIN IN A MOMENT") {
        ++counts.busy;
        counts.begunBusy += k >= 128 ? 1 : 0;
      } else if (status == 0) {
        ++counts.noReply;
        counts.begunNoReply += k >= 128 ? 1 : 0;
      } else if (++counts.other == 1) {
        counts.example = got[k];
      }
      --open;
    });
  }
  for (size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].fd < 0) continue;
    ++counts.noReply;
    counts.begunNoReply += k >= 128 ? 1 : 0;
    close(fds[k].fd);
  }
  return counts;
}

}  // namespace testsupport
