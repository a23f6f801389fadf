// A client that floods a server with connections that never send a byte:
// `threads` threads open them, `perSecond` a second in all, each from the
// next address of `from` in turn (IPv4 ones to 127.0.0.1, IPv6 ones to
// ::1), without waiting for them to be taken. A thread keeps up to `hold`
// of them open and closes its oldest as it opens more, with a reset, as an
// attacker may (no port of its stays held). Runs until `stop`, or
// `seconds`; `opened`, when given, counts the connections begun as they
// are.
//
// Each thread keeps its pace by the clock, and one the machine held up
// goes on at its pace from where it is, rather than make up the time lost
// in one burst: a flood of a few thousand a second never comes faster
// than that for more than a couple of milliseconds. On a busy machine it
// comes slower instead, which the counts tell.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tiny_server.h"

namespace testsupport {

struct SilentFloodCounts {
  long opened = 0;      // connections asked for and begun
  long failed = 0;      // asked for, but none came about (no socket, no port)
  double seconds = 0;   // how long the flood ran
  double PerSecond() const { return seconds > 0 ? static_cast<double>(opened) / seconds : 0; }
};

// A connection from `from` to the loopback's `port` that is not waited
// for; -1 when none came about.
inline int OpenSilently(int port, const std::string& from) {
  sockaddr_storage source, target;
  const socklen_t length = LoopbackEnds(port, from.c_str(), source, target);
  if (length == 0) return -1;
  const int fd = socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), length) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&target), length) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

inline SilentFloodCounts FloodSilentConnections(int port, const std::vector<std::string>& from, int perSecond,
                                                double seconds, const std::atomic<bool>& stop, int threads = 1,
                                                size_t hold = 1000, std::atomic<long>* opened = nullptr) {
  using Clock = std::chrono::steady_clock;
  const auto begun = Clock::now();
  const auto elapsed = [&begun] { return std::chrono::duration<double>(Clock::now() - begun).count(); };
  // How far behind its pace a thread may be and still catch up.
  constexpr auto kCatchUp = std::chrono::milliseconds(2);
  std::atomic<long> started{0}, failed{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      const auto gap = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(threads) / perSecond));
      std::vector<int> held(hold, -1);
      size_t next = 0, address = static_cast<size_t>(t) % from.size();
      auto due = begun + gap * t / threads;  // the threads take turns
      while (!stop && elapsed() < seconds) {
        const auto now = Clock::now();
        if (now < due) {
          std::this_thread::sleep_until(std::min(due, now + std::chrono::milliseconds(1)));
          continue;
        }
        due = std::max(due, now - kCatchUp) + gap;
        if (held[next] >= 0) close(held[next]);
        held[next] = OpenSilently(port, from[address]);
        if (held[next] < 0) {
          ++failed;
        } else {
          ++started;
          if (opened) ++*opened;
        }
        next = (next + 1) % held.size();
        address = (address + static_cast<size_t>(threads)) % from.size();
      }
      for (const int fd : held)
        if (fd >= 0) close(fd);
    });
  }
  for (std::thread& t : running) t.join();
  SilentFloodCounts counts;
  counts.opened = started;
  counts.failed = failed;
  counts.seconds = elapsed();
  return counts;
}

}  // namespace testsupport
