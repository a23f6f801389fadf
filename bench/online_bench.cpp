// The score server's throughput on loopback with many players at once, a
// login's time beside silent connections, a player's times while other
// loopback addresses attack the server, and what a fetch in flight costs the
// game's frame.
//
//   online_bench [--players N] [--requests N] [--silent N] [--rounds N]
//                [--server PATH] [--rows all|silent-flood|tied-table|kill|throughput|turned-away]
//                [--before [LABEL=]PATH]... [--ab-requests N] [--ab-runs N]
//                [--around-uploads CMD]
//
// Starts the project's score server on a free port of 127.0.0.1 with a
// fresh database. N players (16) each make an account, then all upload
// their games at once (--requests each, 50), then all fetch the table as
// often. Then the server starts again on the same database (so that no
// password is remembered), and half the players' logins are timed alone,
// the other half's beside --silent (50) connections that never send a byte.
// Then the server is left idle for 30 s, its CPU time measured. Then a
// player on 127.0.0.2 plays --rounds (10) rounds (a login checked
// against its hash, an upload, a table) alone, and again while each of three
// attacks runs: 48 connections guessing passwords from 127.0.0.3, one
// account uploading games as fast as 8 connections from 127.0.0.4 can, and
// 20 addresses (127.0.0.3 to 127.0.0.22) holding 64 unfinished requests
// each, 1280 against the server's cap of 1000, opening a new one whenever
// the server closes one; then whole requests from the player's own address
// as fast as 64 connections go, up to 10,000 a second, and 64 unfinished
// requests from the player's own
// address, a guesser at that address (at another account) while players who
// logged in from there before play, and 20 addresses guessing at one
// account for 30 s while its owner logs in and uploads every 0.5 s; then
// malformed requests as fast as 8 connections from 127.0.0.5 can send them,
// and 1000 heads (50 from each of 20 addresses) sent a byte at a time, each
// row with the CPU time the server used meanwhile; then connections that
// never send a byte, opened faster than the server's places free, 4,000 a
// second from the player's own address and 24,000 a second from 64 other
// addresses (127.0.4.1 to 127.0.4.64), beside 1,000 table requests of a
// player (at most 30 s), counting those that got no reply. Every attack
// stops by itself once the player is done, after at most 120 s, or after a
// bounded number of requests. --server runs another build of the server
// (an older one, as a peer) instead of this build's; --rows silent-flood
// runs the rows of silent connections alone. --rows tied-table runs only
// the rows of one table holding many games tied at the top (100 accounts'
// games of one score, written into the database file between two starts of
// the server), this build beside each --before build (another build of the
// server, LABEL naming it, "before" if none), each on a fresh database of
// its own: the table fetched alone 50 times at 1,000, 10,000 and 100,000
// games; a player's rounds (--rounds, at most 60 s) beside 128 connections
// fetching the table of 100,000 in a loop; and `ab -c 64` (apache2-utils)
// fetching a table of 30 games --ab-requests (50,000) times, --ab-runs (3)
// times, the builds taking turns, with the server's CPU time. --rows kill
// kills the server (SIGKILL) --rounds times while 8 accounts upload, and
// looks for every game it acknowledged in the database, for this build and
// each --before build. --rows throughput runs only the players' uploads
// and table fetches, this build and each --before build taking turns,
// --rounds times each, every run on a fresh database, and prints each
// build's median, each run's figures and the server's CPU time and waits
// an upload;
// --around-uploads runs CMD start|stop PID LABEL RUN through the shell just
// before and after each run's uploads (bench/upload_costs.sh attaches
// strace or callgrind with it). --server stands for this build's server in
// these rows too. --rows turned-away runs only rounds of requests still
// coming when the server turns them away (HeldServerRound): the server
// held a moment while 128 whole requests fill its address's places and
// line, and 200 uploads by POST send their head and half their body, or
// 200 requests half their head, the rest 0.3 s after it goes on; this build
// and each --before build taking turns, --rounds rounds each (one server
// a build), counting the 200 closed without a reply. Last a table reply that
// trickles in from an in-process server is fetched by the Online tab,
// timing its steps. Each server given (PATH, as a shell would run it) is
// started once alone first; one that does not say it listens, then or at
// any start after, ends the bench with status 1, naming it.
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/frame/frame.h"
#include "engine/startup/startup.h"
#include "game/game.h"
#include "given_server.h"
#include "online/online.h"
#include "score_server.h"
#include "scores/scores.h"
#include "test_support.h"
#include "silent_flood.h"
#include "tied_table.h"
#include "tiny_server.h"
#include "whole_request_flood.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The median and the longest of the logins of players first..first+times-1,
// in ms.
std::pair<double, double> LoginTimes(int port, int first, int times) {
  std::vector<double> ms;
  for (int p = first; p < first + times; ++p) {
    const std::string name = "player" + std::to_string(p), password = "secret" + std::to_string(p);
    const Clock::time_point t0 = Clock::now();
    const std::string body = testsupport::HttpBody(testsupport::HttpGet(port, testsupport::LoginTarget(name, password), 30000));
    ms.push_back(Seconds(t0) * 1000.0);
    if (body.rfind("Password Correct", 0) != 0) std::fprintf(stderr, "online_bench: a login failed: %s\n", body.c_str());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Median and longest of a list of times, in ms, with `decimals`.
std::string MedianLongest(std::vector<double> ms, int decimals = 0) {
  if (ms.empty()) return "-";
  std::sort(ms.begin(), ms.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.*f (%.*f)", decimals, ms[ms.size() / 2], decimals, ms.back());
  return text;
}

Scores BenchGame(const std::string& name, int64_t score, int64_t stamp) {
  Scores r;
  r.Name = name;
  r.GameMode = 1;
  r.Score = score;
  r.Timestamp = stamp;
  return r;
}

// The player's rounds from 127.0.0.2, each with an account of its own
// (honest<first + k>, made earlier, not yet checked by this server): a
// login, an upload, a table; the times in ms of each, and the replies that
// were not the player's due.
struct PlayerTimes {
  std::vector<double> login, upload, table;
  int wrong = 0;
};
PlayerTimes PlayerRounds(int port, int first, int rounds, double maxSeconds = 1e9) {
  PlayerTimes out;
  const Clock::time_point begun = Clock::now();
  for (int k = 0; k < rounds && Seconds(begun) < maxSeconds; ++k) {
    const std::string name = "honest" + std::to_string(first + k);
    const struct {
      std::string target, reply;
      std::vector<double>* times;
    } steps[] = {
        {testsupport::LoginTarget(name, "secret"), "Password Correct", &out.login},
        {testsupport::UploadTarget(name, "secret", BenchGame("H", 5000 + first + k, 200000 + first + k)),
         "Score Saved", &out.upload},
        {testsupport::TableTarget(1), "", &out.table},
    };
    for (const auto& step : steps) {
      const Clock::time_point t0 = Clock::now();
      const std::string reply = testsupport::HttpGet(port, step.target, 30000, "127.0.0.2");
      step.times->push_back(Seconds(t0) * 1000.0);
      const std::string body = testsupport::HttpBody(reply);
      if (step.reply.empty() ? testsupport::HttpStatus(reply) != 200 : body.rfind(step.reply, 0) != 0) {
        ++out.wrong;
        std::fprintf(stderr, "online_bench: the player got %s\n", reply.c_str());
      }
    }
    usleep(200 * 1000);
  }
  return out;
}

// An attack: `threads` loops of `attack(thread, stop)` until the player is
// done (or 120 s); answers what the attack counted.
using Counts = std::map<std::string, long>;
Counts Beside(int threads, const std::function<void(int, const std::atomic<bool>&, Counts&)>& attack,
              const std::function<void()>& player) {
  std::atomic<bool> stop{false};
  std::vector<Counts> counts(static_cast<size_t>(threads));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) running.emplace_back([&, t] { attack(t, stop, counts[t]); });
  std::thread watchdog([&stop] {
    for (int k = 0; k < 1200 && !stop; ++k) usleep(100 * 1000);
    stop = true;
  });
  player();
  stop = true;
  for (std::thread& t : running) t.join();
  watchdog.join();
  Counts all;
  for (const Counts& c : counts)
    for (const auto& [what, n] : c) all[what] += n;
  return all;
}

// 64 connections from `from`, each with a request that never comes whole,
// opened again as the server closes them, until `stop` (or 200,000
// reopened); `opened` counts up once all 64 were first tried.
void HoldUnfinished(int port, const std::string& from, std::atomic<int>& opened, const std::atomic<bool>& stop,
                    Counts& c) {
  const std::string half = "GET " + testsupport::TableTarget(1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  std::vector<pollfd> fds;
  auto open = [&] {
    const int fd = testsupport::ConnectToLoopback(port, from.c_str());
    if (fd >= 0) send(fd, half.data(), half.size(), MSG_NOSIGNAL);
    ++c["connections opened"];
    return fd;
  };
  for (int k = 0; k < 64; ++k) fds.push_back({open(), POLLIN, 0});
  ++opened;
  for (long made = 0; !stop && made < 200000;) {
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (pollfd& p : fds) {
      char buffer[256];
      if (p.fd >= 0 && !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd >= 0 && recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;
      if (p.fd >= 0) close(p.fd), ++c["closed by the server"];
      p.fd = open();
      ++made;
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
}

// The CPU time a process (or, given `task`, one of its threads) has used
// so far, in seconds (user and system).
double ServerCpuSeconds(pid_t pid, pid_t task = 0) {
  std::ifstream in("/proc/" + std::to_string(pid) + (task ? "/task/" + std::to_string(task) : "") + "/stat");
  std::string line;
  std::getline(in, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int k = 3; k <= 15 && fields >> field; ++k)
    if (k == 14 || k == 15) ticks += std::atof(field.c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How many times the threads of a process have waited so far (given up
// the CPU while not runnable: for a lock, a reply, a disk), as the kernel
// counts them (voluntary_ctxt_switches).
long ServerWaits(pid_t pid) {
  long waits = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) waits += std::atol(line.c_str() + 24);
  }
  return waits;
}

// A player at `from` fetches the table `requests` times back to back (for
// at most 30 s) beside a flood of silent connections from `flooders`,
// `perSecond` a second from `threads` threads; one line: the requests that
// got no reply, the times of those that did, the flood's rate and the
// server's CPU time meanwhile.
void SilentFloodRow(const char* what, int port, pid_t server, const std::vector<std::string>& flooders,
                    const std::string& from, int perSecond, int threads, int requests) {
  std::atomic<bool> stop{false};
  testsupport::SilentFloodCounts flooded;
  const double cpu = ServerCpuSeconds(server);
  std::thread flood([&] { flooded = testsupport::FloodSilentConnections(port, flooders, perSecond, 60, stop, threads); });
  usleep(500 * 1000);  // the places are taken
  std::vector<double> ms;
  int lost = 0;
  const Clock::time_point begun = Clock::now();
  for (int k = 0; k < requests && Seconds(begun) < 30; ++k) {
    const Clock::time_point t0 = Clock::now();
    const int status = testsupport::HttpStatus(testsupport::HttpGet(port, testsupport::TableTarget(1), 30000, from.c_str()));
    if (status != 200 && status != 404) ++lost;
    else ms.push_back(Seconds(t0) * 1000.0);
  }
  stop = true;
  flood.join();
  std::printf("  %-48s %zu of %zu table requests lost, median (longest) %s ms; flood %.0f connections/s; server CPU "
              "%.2f s\n",
              what, static_cast<size_t>(lost), ms.size() + static_cast<size_t>(lost), MedianLongest(ms).c_str(),
              flooded.PerSecond(), ServerCpuSeconds(server) - cpu);
}

void SilentFloodRows(int port, pid_t server) {
  std::vector<std::string> many;
  for (int k = 1; k <= 64; ++k) many.push_back("127.0.4." + std::to_string(k));
  std::printf("a player's table requests beside connections that send nothing, opened faster than places free; "
              "load average before: %s\n",
              LoadAverage().c_str());
  SilentFloodRow("silent, 4,000/s from the player's address", port, server, {"127.0.0.2"}, "127.0.0.2", 4000, 1, 1000);
  SilentFloodRow("silent, 24,000/s from 64 other addresses", port, server, many, "127.0.0.2", 24000, 4, 1000);
}

// --- One table of many games tied at the top (--rows tied-table) -----------
// Each row runs this build and then each build given with --before, in
// turn, every server on a fresh database of its own.
struct Build {
  std::string label, binary;
};

// A server that did not start ends the bench (main catches this), so that
// no figure of a program that never ran is printed. What it wrote to its
// standard error, the bench's own, comes before.
struct DidNotStart : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void MustServe(const testsupport::ScoreServerProcess& server, const Build& build) {
  if (server.port() == 0)
    throw DidNotStart("the score server " + build.label + " (" + build.binary +
                      ") did not start: it said no \"listening on\" line");
}

// A server of `build` on a fresh database at `db`, whose table 1 holds
// `games` games tied at the top (written into the file between two starts
// of the server, the upload path being far too slow for 100,000), with the
// accounts honest0 to honest<accounts - 1> made and not remembered by the
// server as it now runs.
std::unique_ptr<testsupport::ScoreServerProcess> TiedServer(const Build& build, const std::string& db, int games,
                                                            int accounts) {
  {
    testsupport::ScoreServerProcess make(build.binary, db, "Bench", {"--new-accounts-per-minute", "10000"});
    MustServe(make, build);
    for (int k = 0; k < accounts; ++k)
      if (testsupport::HttpBody(testsupport::HttpGet(make.port(), testsupport::LoginTarget("honest" + std::to_string(k), "secret"), 30000))
              .rfind("Welcome!", 0) != 0)
        std::fprintf(stderr, "online_bench: no account honest%d on %s\n", k, build.label.c_str());
    make.Stop();
  }
  if (!testsupport::FillTiedTable(db, games)) std::fprintf(stderr, "online_bench: the table of %s was not filled\n", build.label.c_str());
  auto server = std::make_unique<testsupport::ScoreServerProcess>(build.binary, db, "Bench");
  MustServe(*server, build);
  return server;
}

// `count` fetches of table 1, one after the other: the replies that were
// not a table, and the times of all.
std::string FetchesAlone(int port, int count) {
  std::vector<double> ms;
  int failed = 0;
  for (int k = 0; k < count; ++k) {
    const Clock::time_point t0 = Clock::now();
    failed += testsupport::HttpStatus(testsupport::HttpGet(port, testsupport::TableTarget(1), 30000)) == 200 ? 0 : 1;
    ms.push_back(Seconds(t0) * 1000.0);
  }
  return MedianLongest(ms, 1) + (failed ? ", " + std::to_string(failed) + " failed" : "");
}

// The thread the server started last: its door's (after the hash pool's
// and the library's).
pid_t DoorThread(pid_t server) {
  pid_t last = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/task", error))
    last = std::max<pid_t>(last, std::atoi(task.path().filename().c_str()));
  return last;
}

// ab's table requests: requests a second, failed ones, and the server's CPU
// time per request, in all and of its door's thread.
std::string AbRow(int port, pid_t server, int requests) {
  const std::string command = "ab -q -r -c 64 -n " + std::to_string(requests) + " http://127.0.0.1:" +
                              std::to_string(port) + "/kestrum/tables/260/1.txt 2>&1";
  const pid_t door = DoorThread(server);
  const double cpu = ServerCpuSeconds(server), doorCpu = ServerCpuSeconds(server, door);
  FILE* ab = popen(command.c_str(), "r");
  if (!ab) return "no ab";
  double perSecond = 0;
  long failed = -1, complete = 0;
  char line[512];
  while (std::fgets(line, sizeof line, ab)) {
    std::sscanf(line, "Requests per second: %lf", &perSecond);
    std::sscanf(line, "Failed requests: %ld", &failed);
    std::sscanf(line, "Complete requests: %ld", &complete);
  }
  pclose(ab);
  const double used = ServerCpuSeconds(server) - cpu, doorUsed = ServerCpuSeconds(server, door) - doorCpu;
  const double n = static_cast<double>(std::max(1L, complete));
  char text[200];
  std::snprintf(text, sizeof text, "%.0f/s, %ld failed; CPU %.2f s = %.1f us a request, of it the door %.2f s = %.1f us",
                perSecond, failed, used, used * 1e6 / n, doorUsed, doorUsed * 1e6 / n);
  return text;
}

void TiedTableRows(const std::vector<Build>& builds, const std::string& dir, int rounds, int abRequests, int abRuns) {
  std::printf("one table of games tied at the top; load average before: %s\n", LoadAverage().c_str());
  int run = 0;
  auto fresh = [&] { return dir + "/tied" + std::to_string(++run) + ".db"; };
  std::printf("a table fetched alone, 50 times one after the other, median (longest) ms:\n");
  for (const int games : {1000, 10000, 100000})
    for (const Build& b : builds) {
      const auto server = TiedServer(b, fresh(), games, 0);
      std::printf("  %7d games tied at the top, %-10s %s\n", games, b.label.c_str(),
                  FetchesAlone(server->port(), 50).c_str());
      std::fflush(stdout);
    }

  std::printf("a player on 127.0.0.2, %d rounds or 60 s (a login checked against its hash, an upload, the table) "
              "beside 128 connections (127.0.6.1 to 127.0.6.8, 16 each) fetching the table of 100,000 tied games in "
              "a loop, median (longest) ms:\n",
              rounds);
  for (const Build& b : builds) {
    const auto server = TiedServer(b, fresh(), 100000, rounds);
    const int port = server->port();
    const Clock::time_point t0 = Clock::now();
    const Counts fetched = Beside(
        128,
        [port](int t, const std::atomic<bool>& stop, Counts& c) {
          const std::string from = "127.0.6." + std::to_string(1 + t / 16);
          for (int k = 0; k < 100000 && !stop; ++k) {
            const int status = testsupport::HttpStatus(testsupport::HttpGet(port, testsupport::TableTarget(1), 30000, from.c_str()));
            ++c[status == 200 ? "tables" : "failed"];
          }
        },
        [&] {
          usleep(500 * 1000);  // the fetchers under way
          const PlayerTimes t = PlayerRounds(port, 0, rounds, 60);
          long late = 0;  // past the game's reply time limit
          for (const std::vector<double>* times : {&t.login, &t.upload, &t.table})
            late += std::count_if(times->begin(), times->end(), [](double ms) { return ms > 5000; });
          std::printf("  %-10s %zu rounds, %d wrong replies, %ld past 5 s: login %s, upload %s, table %s",
                      b.label.c_str(), t.login.size(), t.wrong, late, MedianLongest(t.login, 1).c_str(),
                      MedianLongest(t.upload, 1).c_str(), MedianLongest(t.table, 1).c_str());
        });
    const double seconds = Seconds(t0);
    const long tables = fetched.count("tables") ? fetched.at("tables") : 0;
    std::printf("; the fetchers: %ld tables (%.0f/s), %ld failed\n", tables, static_cast<double>(tables) / seconds,
                fetched.count("failed") ? fetched.at("failed") : 0L);
    std::fflush(stdout);
  }

  std::printf("ab -c 64 -n %d, a table of 30 games, the builds taking turns %d times:\n", abRequests, abRuns);
  std::vector<std::unique_ptr<testsupport::ScoreServerProcess>> servers;
  for (const Build& b : builds) servers.push_back(TiedServer(b, fresh(), 30, 0));
  for (int k = 0; k < abRuns; ++k)
    for (size_t i = 0; i < builds.size(); ++i) {
      std::printf("  %-10s %s\n", builds[i].label.c_str(),
                  AbRow(servers[i]->port(), servers[i]->pid(), abRequests).c_str());
      std::fflush(stdout);
    }
  std::printf("load average after: %s\n", LoadAverage().c_str());
}

// --- Acknowledged uploads across kill -9 (--rows kill) --------------------
// 8 accounts upload new games as fast as they can, each from an address of
// its own, and the server is killed (SIGKILL) 0.5 to 2 s after it started;
// then every game it acknowledged ("Score Saved") is looked for in the
// database. `kills` times for each build.
void KillRows(const std::vector<Build>& builds, const std::string& dir, int kills) {
  std::printf("kill -9 of the server while 8 accounts upload (127.0.0.2 to 127.0.0.9), %d times a build:\n", kills);
  std::mt19937 pick(53);
  for (const Build& b : builds) {
    const std::string db = dir + "/kill-" + b.label + ".db";
    {
      testsupport::ScoreServerProcess make(b.binary, db, "Bench", {"--new-accounts-per-minute", "10000"});
      MustServe(make, b);
      for (int k = 0; k < 8; ++k)
        testsupport::HttpGet(make.port(), testsupport::LoginTarget("uploader" + std::to_string(k), "secret"), 30000);
      make.Stop();
    }
    long acknowledged = 0, lost = 0;
    for (int round = 0; round < kills; ++round) {
      auto server = std::make_unique<testsupport::ScoreServerProcess>(b.binary, db, "Bench",
                                                                      std::vector<std::string>{"--seconds-per-game", "0"});
      MustServe(*server, b);
      const int port = server->port();
      std::vector<std::vector<int64_t>> saved(8);
      std::atomic<bool> stop{false};
      std::vector<std::thread> uploaders;
      for (int k = 0; k < 8; ++k)
        uploaders.emplace_back([&, k] {
          const std::string name = "uploader" + std::to_string(k), from = "127.0.0." + std::to_string(2 + k);
          for (int n = 0; n < 100000 && !stop; ++n) {
            const int64_t stamp = 1000000LL * (round + 1) + n;
            const std::string body = testsupport::HttpBody(testsupport::HttpGet(
                port, testsupport::UploadTarget(name, "secret", BenchGame("U", 1000 + n, stamp)), 5000, from.c_str()));
            if (body == "Score Saved") saved[k].push_back(stamp);
          }
        });
      usleep(static_cast<useconds_t>(500000 + pick() % 1500000));
      server.reset();  // SIGKILL
      stop = true;
      for (std::thread& t : uploaders) t.join();
      sqlite3* look = nullptr;
      sqlite3_open_v2(db.c_str(), &look, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(look, "SELECT 1 FROM scores WHERE account = ? AND stamp = ?", -1, &s, nullptr);
      for (int k = 0; k < 8; ++k)
        for (const int64_t stamp : saved[k]) {
          const std::string name = "uploader" + std::to_string(k);
          sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
          sqlite3_bind_int64(s, 2, stamp);
          ++acknowledged;
          lost += sqlite3_step(s) == SQLITE_ROW ? 0 : 1;
          sqlite3_reset(s);
        }
      sqlite3_finalize(s);
      sqlite3_close(look);
    }
    std::printf("  %-10s %ld uploads acknowledged, %ld of them lost\n", b.label.c_str(), acknowledged, lost);
    std::fflush(stdout);
  }
}

std::string Said(const Counts& c) {
  std::string out;
  for (const auto& [what, n] : c) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  return out;
}

// --- Uploads and table fetches a second -----------------------------------
// Every player logs in, then all upload at once, then all fetch at once:
// the uploads and the table fetches a second; `failed` counts the requests
// not answered as they should be. `between`, when given, is called with
// "start" once every player is logged in, before the uploads begin, and
// with "stop" once they are all done, before the fetches begin (neither
// call is timed).
std::pair<double, double> Throughput(int port, int players, int requests, std::atomic<int>& failed,
                                     const std::function<void(const char*)>& between = {}) {
  std::barrier sync(players + 1);
  std::vector<std::thread> threads;
  for (int p = 0; p < players; ++p) {
    threads.emplace_back([&, p] {
      const std::string name = "player" + std::to_string(p), password = "secret" + std::to_string(p);
      if (testsupport::HttpBody(testsupport::HttpGet(port, testsupport::LoginTarget(name, password), 30000))
              .rfind("Welcome!", 0) != 0)
        ++failed;
      sync.arrive_and_wait();  // logged in
      sync.arrive_and_wait();  // go
      for (int k = 0; k < requests; ++k) {
        Scores r;
        r.Name = "P";
        r.Name += std::to_string(p);
        r.GameMode = 1;
        r.Score = 1000 * p + k;
        r.Timestamp = 100000 + k;
        if (testsupport::HttpBody(testsupport::HttpGet(port, testsupport::UploadTarget(name, password, r), 30000)) !=
            "Score Saved")
          ++failed;
      }
      sync.arrive_and_wait();  // uploaded
      sync.arrive_and_wait();  // go
      for (int k = 0; k < requests; ++k)
        if (testsupport::HttpStatus(testsupport::HttpGet(port, testsupport::TableTarget(1), 30000)) != 200) ++failed;
      sync.arrive_and_wait();
    });
  }
  sync.arrive_and_wait();  // logged in
  if (between) between("start");
  Clock::time_point t0 = Clock::now();
  sync.arrive_and_wait();
  sync.arrive_and_wait();  // uploaded
  const double uploads = players * requests / Seconds(t0);
  if (between) between("stop");
  t0 = Clock::now();
  sync.arrive_and_wait();
  sync.arrive_and_wait();  // fetched
  const double fetches = players * requests / Seconds(t0);
  for (std::thread& t : threads) t.join();
  return {uploads, fetches};
}

// --rows throughput: this build and each --before build in turn, `runs`
// times, each run a fresh server on a fresh database; each build's median
// of its runs, its ratio to this build's, each run's figures, the median
// of its runs' ratios to this build's run of the same turn, and the
// server's CPU time per upload (from /proc, in clock ticks: a figure only
// over some seconds of uploads) and its threads' waits per upload (a count
// that the machine's load changes little: a disk write waited for more at
// each upload shows as one more). `around`, when not empty, is a command
// run through the shell as `around start|stop PID LABEL RUN` just before
// and just after each run's uploads (PID the server's): a tracer or
// profiler attached to the server over the uploads alone
// (bench/upload_costs.sh).
void ThroughputRows(const std::vector<Build>& builds, const std::string& dir, int players, int requests, int runs,
                    const std::string& around) {
  std::printf("score server on loopback, %d players at once, %d requests each, %d runs a build taking turns; load "
              "average before: %s\n",
              players, requests, runs, LoadAverage().c_str());
  std::vector<std::vector<double>> uploads(builds.size()), fetches(builds.size()), cpu(builds.size()),
      waits(builds.size());
  std::vector<int> failures(builds.size());
  for (int run = 0; run < runs; ++run)
    for (size_t b = 0; b < builds.size(); ++b) {
      const std::string db = dir + "/throughput-" + builds[b].label + "-" + std::to_string(run) + ".db";
      testsupport::ScoreServerProcess server(builds[b].binary, db, "Bench",
                                             {"--new-accounts-per-minute", "10000", "--seconds-per-game", "0"});
      MustServe(server, builds[b]);
      std::atomic<int> failed{0};
      double cpuFrom = 0, cpuTo = 0;
      long waitsFrom = 0, waitsTo = 0;
      const auto between = [&](const char* when) {
        const bool start = std::string(when) == "start";
        if (!start) {
          cpuTo = ServerCpuSeconds(server.pid());
          waitsTo = ServerWaits(server.pid());
        }
        if (!around.empty()) {
          const std::string command = around + " " + when + " " + std::to_string(server.pid()) + " " +
                                      builds[b].label + " " + std::to_string(run);
          if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "online_bench: %s failed\n", command.c_str());
        }
        if (start) {
          cpuFrom = ServerCpuSeconds(server.pid());
          waitsFrom = ServerWaits(server.pid());
        }
      };
      const auto [up, fetch] = Throughput(server.port(), players, requests, failed, between);
      uploads[b].push_back(up);
      fetches[b].push_back(fetch);
      cpu[b].push_back((cpuTo - cpuFrom) * 1e6 / (players * requests));
      waits[b].push_back(static_cast<double>(waitsTo - waitsFrom) / (players * requests));
      failures[b] += failed;
    }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto each = [](const std::vector<double>& v) {
    std::string out;
    for (const double x : v) out += (out.empty() ? "" : " ") + std::to_string(static_cast<long>(x + 0.5));
    return out;
  };
  for (size_t b = 0; b < builds.size(); ++b)
    std::printf("  %-10s uploads/s %.0f (%.2f of this), table fetches/s %.0f (%.2f of this), server CPU %.0f us and "
                "%.2f waits an upload, %d requests failed\n",
                builds[b].label.c_str(), median(uploads[b]), median(uploads[b]) / median(uploads[0]), median(fetches[b]),
                median(fetches[b]) / median(fetches[0]), median(cpu[b]), median(waits[b]), failures[b]);
  for (size_t b = 0; b < builds.size(); ++b)
    std::printf("  %-10s each run: uploads/s %s; table fetches/s %s\n", builds[b].label.c_str(),
                each(uploads[b]).c_str(), each(fetches[b]).c_str());
  // Each run beside this build's run of the same turn, which met much the
  // same load: the median of those ratios, and the middle half of them.
  auto paired = [&](const std::vector<std::vector<double>>& v, size_t b) {
    std::vector<double> r;
    for (size_t k = 0; k < v[b].size() && k < v[0].size(); ++k) r.push_back(v[b][k] / v[0][k]);
    std::sort(r.begin(), r.end());
    char out[96];
    std::snprintf(out, sizeof out, "%.2f (middle half %.2f to %.2f)", r[r.size() / 2], r[r.size() / 4],
                  r[(3 * r.size()) / 4 - (r.size() % 4 == 0 ? 1 : 0)]);
    return std::string(out);
  };
  for (size_t b = 1; b < builds.size(); ++b)
    std::printf("  %-10s to this in the same turn: uploads %s, table fetches %s\n", builds[b].label.c_str(),
                paired(uploads, b).c_str(), paired(fetches, b).c_str());
  std::printf("load average after: %s\n", LoadAverage().c_str());
}

// --rows turned-away: `rounds` rounds of each case, the builds taking
// turns, each on a server of its own for all its rounds (a round 2.5 s
// after its last, past the 2 s its refusals linger): of the 200 begun,
// those closed without a reply, answered busy, and let in.
void TurnedAwayRows(const std::vector<Build>& builds, const std::string& dir, int rounds) {
  const std::string get = "GET " + testsupport::TableTarget(1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string post = "POST " + testsupport::TableTarget(1) +
                           " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 400\r\n\r\n" + std::string(400, 'x');
  const struct {
    const char* name;
    std::string request;
    size_t first;
    int answer;
  } cases[] = {
      {"uploads with half their body", post, post.size() - 200, 405},
      {"half heads", get, get.size() / 2, 404},
  };
  std::printf("requests still coming when a held server turns them away, 128 whole then 200 begun from 127.0.0.9, "
              "%d rounds a build taking turns; load average before: %s\n",
              rounds, LoadAverage().c_str());
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<testsupport::ScoreServerProcess>> servers;
    for (size_t b = 0; b < builds.size(); ++b) {
      servers.push_back(std::make_unique<testsupport::ScoreServerProcess>(
          builds[b].binary, dir + "/turned-away-" + builds[b].label + "-" + std::to_string(servers.size()) + "-" +
                                std::to_string(&c - cases) + ".db",
          "Bench"));
      MustServe(*servers.back(), builds[b]);
    }
    std::vector<std::string> noReply(builds.size()), busy(builds.size()), in(builds.size());
    std::vector<int> total(builds.size());
    for (int round = 0; round < rounds; ++round) {
      for (size_t b = 0; b < builds.size(); ++b) {
        const testsupport::HeldRoundCounts n = testsupport::HeldServerRound(
            servers[b]->pid(), servers[b]->port(), "127.0.0.9", c.request, c.first, c.answer);
        const auto add = [round](std::string& to, int v) { to += (round ? " " : "") + std::to_string(v); };
        add(noReply[b], n.begunNoReply);
        add(busy[b], n.begunBusy);
        add(in[b], n.begunAnswered);
        total[b] += n.begunNoReply;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    std::printf("  %s:\n", c.name);
    for (size_t b = 0; b < builds.size(); ++b)
      std::printf("    %-10s closed without a reply %d of %d (each round: %s); busy: %s; let in: %s\n",
                  builds[b].label.c_str(), total[b], 200 * rounds, noReply[b].c_str(), busy[b].c_str(),
                  in[b].c_str());
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int players = 16, requests = 50, silentCount = 50, rounds = 10;
  std::string serverBinary = PIBBO_SCORESERVER, rows = "all", around;
  std::vector<Build> builds = {{"this", PIBBO_SCORESERVER}};
  int abRequests = 50000, abRuns = 3;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--players") players = v;
    else if (a == "--requests") requests = v;
    else if (a == "--silent") silentCount = v;
    else if (a == "--rounds") rounds = v;
    else if (a == "--server") serverBinary = argv[i + 1];
    else if (a == "--rows") rows = argv[i + 1];
    else if (a == "--before") {
      const std::string given = argv[i + 1];
      const size_t eq = given.find('=');
      builds.push_back(eq == std::string::npos ? Build{"before", given} : Build{given.substr(0, eq), given.substr(eq + 1)});
    } else if (a == "--ab-requests") abRequests = v;
    else if (a == "--ab-runs") abRuns = v;
    else if (a == "--around-uploads") around = argv[i + 1];
  }
  builds[0].binary = serverBinary;
  for (Build& b : builds) b.binary = givenserver::ServerOrExit("online_bench", b.binary);
  serverBinary = builds[0].binary;
  GetUniqueKey();
  testsupport::TempDir dir("online-bench");
  try {
    if (rows == "tied-table") {
      TiedTableRows(builds, dir.path().string(), rounds, abRequests, abRuns);
      return 0;
    }
    if (rows == "kill") {
      KillRows(builds, dir.path().string(), rounds);
      return 0;
    }
    if (rows == "throughput") {
      ThroughputRows(builds, dir.path().string(), players, requests, rounds, around);
      return 0;
    }
    if (rows == "turned-away") {
      TurnedAwayRows(builds, dir.path().string(), rounds);
      return 0;
    }
  } catch (const DidNotStart& e) {
    std::fprintf(stderr, "online_bench: %s\n", e.what());
    return 1;
  }
  auto server = std::make_unique<testsupport::ScoreServerProcess>(serverBinary, dir / "scores.db", "Bench",
                                                                  std::vector<std::string>{"--new-accounts-per-minute", "10000", "--seconds-per-game", "0"});
  int port = server->port();
  if (port == 0) {
    std::fprintf(stderr, "online_bench: the score server %s did not start\n", serverBinary.c_str());
    return 1;
  }
  if (rows == "silent-flood") {
    SilentFloodRows(port, server->pid());
    return 0;
  }

  std::atomic<int> failed{0};
  const auto [uploads, fetches] = Throughput(port, players, requests, failed);
  std::printf("score server on loopback, %d players at once, %d requests each: %.0f uploads/s, %.0f table "
              "fetches/s (%d requests failed)\n",
              players, requests, uploads, fetches, failed.load());

  // The attacks' player and the spamming account.
  for (int k = 0; k < 9 * rounds; ++k)  // one set of rounds a row
    if (testsupport::HttpBody(testsupport::HttpGet(port, testsupport::LoginTarget("honest" + std::to_string(k), "secret"),
                                                   30000))
            .rfind("Welcome!", 0) != 0)
      std::fprintf(stderr, "online_bench: no account honest%d\n", k);
  for (const char* name : {"spamplayer", "victim0", "victim1"})
    testsupport::HttpGet(port, testsupport::LoginTarget(name, "secret"), 30000);

  // A server started afresh on the same database has checked no password
  // yet: each login below checks its password against the stored hash.
  server.reset();
  server = std::make_unique<testsupport::ScoreServerProcess>(serverBinary, dir / "scores.db", "Bench");
  port = server->port();
  if (port == 0) {
    std::fprintf(stderr, "online_bench: the score server %s did not start again\n", serverBinary.c_str());
    return 1;
  }
  const int timed = std::max(1, players / 2);
  const auto [alone, aloneMax] = LoginTimes(port, 0, timed);
  std::vector<int> silent;
  for (int k = 0; k < silentCount; ++k)
    if (const int fd = testsupport::ConnectToLoopback(port); fd >= 0) silent.push_back(fd);
  const auto [beside, besideMax] = LoginTimes(port, timed, timed);
  std::printf("a login (the password checked against its Argon2id hash), median of %d: %.1f ms (longest %.1f ms) "
              "alone, %.1f ms (longest %.1f ms) beside %zu silent connections\n",
              timed, alone, aloneMax, beside, besideMax, silent.size());
  for (int fd : silent) close(fd);

  // The server with nothing to do: what it costs while it waits.
  sleep(1);  // the silent connections are gone
  const double idleFrom = ServerCpuSeconds(server->pid());
  sleep(30);
  std::printf("the server idle for 30 s: CPU %.2f s\n", ServerCpuSeconds(server->pid()) - idleFrom);

  // The attacks, each beside the player's rounds.
  std::printf("a player on 127.0.0.2, %d rounds each (a login checked against its hash, an upload, a table), "
              "median (longest) in ms; load average before: %s\n",
              rounds, LoadAverage().c_str());
  int next = 0;
  auto report = [&](const char* what, const PlayerTimes& t, const std::string& attack) {
    std::printf("  %-48s login %s, upload %s, table %s, %d wrong replies%s%s\n", what, MedianLongest(t.login).c_str(),
                MedianLongest(t.upload).c_str(), MedianLongest(t.table).c_str(), t.wrong, attack.empty() ? "" : "; ",
                attack.c_str());
  };
  PlayerTimes times = PlayerRounds(port, next, rounds);
  next += rounds;
  report("alone", times, "");

  const Counts guesses = Beside(
      48,
      [port](int t, const std::atomic<bool>& stop, Counts& c) {
        for (int k = 0; k < 5000 && !stop; ++k) {
          const std::string reply = testsupport::HttpGet(
              port, testsupport::LoginTarget("victim0", "guess" + std::to_string(t) + "_" + std::to_string(k)), 30000,
              "127.0.0.3");
          const int status = testsupport::HttpStatus(reply);
          ++c[status == 200   ? "checked"
              : status == 429 ? "refused unhashed"
              : status == 503 ? "busy"
              : status == 0   ? "with no connection (the bench's own ports used up)"
                              : "other"];
        }
      },
      [&] { times = PlayerRounds(port, next, rounds); });
  next += rounds;
  report("48 connections guessing passwords (127.0.0.3)", times, "guesses: " + Said(guesses));

  testsupport::HttpGet(port, testsupport::LoginTarget("spamplayer", "secret"), 30000, "127.0.0.4");
  std::atomic<long> stamp{1000000};
  const Counts spam = Beside(
      8,
      [port, &stamp](int, const std::atomic<bool>& stop, Counts& c) {
        for (int k = 0; k < 20000 && !stop; ++k) {
          const std::string reply = testsupport::HttpGet(
              port, testsupport::UploadTarget("spamplayer", "secret", BenchGame("Spam", 999999999999, ++stamp)),
              30000, "127.0.0.4");
          const std::string body = testsupport::HttpBody(reply);
          ++c[body == "Score Saved" ? "stored" : testsupport::HttpStatus(reply) == 429 ? "refused" : "other"];
        }
      },
      [&] { times = PlayerRounds(port, next, rounds); });
  next += rounds;
  report("one account spamming uploads (8 connections, 127.0.0.4)", times, "uploads: " + Said(spam));

  // 20 addresses, 64 unfinished requests each, reopened as the server
  // closes them.
  std::atomic<int> opened{0};
  const Counts flood = Beside(
      20,
      [port, &opened](int t, const std::atomic<bool>& stop, Counts& c) {
        HoldUnfinished(port, "127.0.0." + std::to_string(3 + t), opened, stop, c);
      },
      [&] {
        for (int k = 0; k < 100 && opened < 20; ++k) usleep(50 * 1000);  // all 1280 tried once
        times = PlayerRounds(port, next, rounds);
      });
  next += rounds;
  report("1280 unfinished requests from 20 addresses", times, Said(flood));

  // Whole requests from the player's own address, as fast as 64
  // connections go, up to 10,000 a second.
  double cpu = ServerCpuSeconds(server->pid());
  testsupport::FloodCounts whole;
  const Counts wholeFlood = Beside(
      1,
      [port, &whole](int, const std::atomic<bool>& stop, Counts&) {
        whole = testsupport::FloodWholeRequests(port, "127.0.0.2", 10000, 1200000, 120, stop);
      },
      [&] { times = PlayerRounds(port, next, rounds); });
  next += rounds;
  char used[96];
  std::snprintf(used, sizeof used, "%ld whole requests answered, %ld not; server CPU %.2f s", whole.answered,
                whole.unanswered, ServerCpuSeconds(server->pid()) - cpu);
  report("whole requests from the player's address, 64 connections", times, used);

  // Attacks from the player's own address: 64 unfinished requests,
  // reopened as the server closes them; then a guesser there, at another
  // account, while players who logged in from there before play on.
  std::atomic<int> ready{0};
  const Counts own = Beside(
      1, [port, &ready](int, const std::atomic<bool>& stop, Counts& c) { HoldUnfinished(port, "127.0.0.2", ready, stop, c); },
      [&] {
        for (int k = 0; k < 100 && ready < 1; ++k) usleep(50 * 1000);
        times = PlayerRounds(port, next, rounds);
      });
  next += rounds;
  report("64 unfinished requests from the player's address", times, Said(own));

  for (int k = 0; k < rounds; ++k)  // returning players: logged in from there before
    testsupport::HttpGet(port, testsupport::LoginTarget("honest" + std::to_string(next + k), "secret"), 30000,
                         "127.0.0.2");
  auto guessing = [port](const std::string& name, int firstAddress, bool oneAddress) {
    return [=](int t, const std::atomic<bool>& stop, Counts& c) {
      const std::string from = "127.0.0." + std::to_string(oneAddress ? firstAddress : firstAddress + t);
      for (int k = 0; k < 20000 && !stop; ++k) {
        const std::string reply = testsupport::HttpGet(
            port, testsupport::LoginTarget(name, "guess" + std::to_string(t) + "_" + std::to_string(k)), 30000,
            from.c_str());
        const int status = testsupport::HttpStatus(reply);
        ++c[status == 200 ? "checked" : status == 429 ? "refused unhashed" : status == 503 ? "busy" : "other"];
        usleep(5 * 1000);
      }
    };
  };
  const Counts sharedGuesses =
      Beside(4, guessing("victim0", 2, true), [&] { times = PlayerRounds(port, next, rounds); });
  next += rounds;
  report("a guesser at the player's address, at another account", times, "guesses: " + Said(sharedGuesses));

  // 20 addresses guess at one account for 30 s while its owner, from the
  // address they logged in from, logs in and uploads every 0.5 s.
  testsupport::HttpGet(port, testsupport::LoginTarget("victim1", "secret"), 30000, "127.0.0.2");
  PlayerTimes owner;
  const Counts manyGuesses = Beside(20, guessing("victim1", 3, false), [&] {
    const Clock::time_point begun = Clock::now();
    for (int k = 0; k < 60 && Seconds(begun) < 30; ++k) {
      Clock::time_point t0 = Clock::now();
      std::string body = testsupport::HttpBody(
          testsupport::HttpGet(port, testsupport::LoginTarget("victim1", "secret"), 30000, "127.0.0.2"));
      owner.login.push_back(Seconds(t0) * 1000.0);
      owner.wrong += body.rfind("Password Correct", 0) == 0 ? 0 : 1;
      t0 = Clock::now();
      body = testsupport::HttpBody(testsupport::HttpGet(
          port, testsupport::UploadTarget("victim1", "secret", BenchGame("V", 100 + k, 300000 + k)), 30000,
          "127.0.0.2"));
      owner.upload.push_back(Seconds(t0) * 1000.0);
      owner.wrong += body == "Score Saved" || body.rfind("TOO MANY GAMES", 0) == 0 ? 0 : 1;
      usleep(500 * 1000);
    }
  });
  report("20 addresses guessing at the owner's account, 30 s", owner, "guesses: " + Said(manyGuesses));

  // Malformed requests, each answered and closed, as fast as 8 connections
  // send them: how often each came back with one status line, two, or none.
  cpu = ServerCpuSeconds(server->pid());
  const Counts malformed = Beside(
      8,
      [port](int, const std::atomic<bool>& stop, Counts& c) {
        const std::string request = "POST " + testsupport::TableTarget(1) + " HTTP/1.0\r\nContent-Length: -5\r\n\r\n";
        for (int k = 0; k < 20000 && !stop; ++k) {
          const int fd = testsupport::ConnectToLoopback(port, "127.0.0.5");
          if (fd < 0) {
            ++c["with no connection"];
            continue;
          }
          timeval tv{5, 0};
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
          send(fd, request.data(), request.size(), MSG_NOSIGNAL);
          std::string reply;
          char buffer[1024];
          for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
          close(fd);
          size_t lines = 0;
          for (size_t at = 0; (at = reply.find("HTTP/1.", at)) != std::string::npos; ++at) ++lines;
          ++c[lines == 1 ? "answered once" : lines == 0 ? "not answered" : "answered twice or more"];
        }
      },
      [&] { times = PlayerRounds(port, next, rounds); });
  next += rounds;
  std::snprintf(used, sizeof used, "; server CPU %.2f s", ServerCpuSeconds(server->pid()) - cpu);
  report("malformed requests, 8 connections (127.0.0.5)", times, Said(malformed) + used);

  // 1000 heads a byte at a time: each of 20 addresses keeps 50 connections
  // and sends the next byte of each one's head every 5 ms; a connection the
  // server closes is opened again.
  cpu = ServerCpuSeconds(server->pid());
  std::atomic<int> trickling{0};
  const Counts heads = Beside(
      20,
      [port, &trickling](int t, const std::atomic<bool>& stop, Counts& c) {
        const std::string from = "127.0.0." + std::to_string(3 + t);
        const std::string head = "GET " + testsupport::TableTarget(1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\nX-Pad: " +
                                 std::string(4000, 'p') + "\r\n\r\n";
        struct Sending {
          int fd = -1;
          size_t at = 0;
        };
        std::vector<Sending> conns(50);
        auto open = [&](Sending& s) {
          s.fd = testsupport::ConnectToLoopback(port, from.c_str());
          s.at = 0;
          ++c["connections opened"];
        };
        for (Sending& s : conns) open(s);
        ++trickling;
        for (long round = 0; !stop && round < 100000; ++round) {
          for (Sending& s : conns) {
            if (s.fd < 0 || s.at >= head.size() || send(s.fd, &head[s.at], 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
              if (s.fd >= 0) close(s.fd), ++c["closed by the server or sent whole"];
              open(s);
              continue;
            }
            ++s.at;
            ++c["bytes sent"];
          }
          usleep(5 * 1000);
        }
        for (Sending& s : conns)
          if (s.fd >= 0) close(s.fd);
      },
      [&] {
        for (int k = 0; k < 100 && trickling < 20; ++k) usleep(50 * 1000);
        times = PlayerRounds(port, next, rounds);
      });
  next += rounds;
  std::snprintf(used, sizeof used, "; server CPU %.2f s", ServerCpuSeconds(server->pid()) - cpu);
  report("1000 heads a byte at a time, 20 addresses", times, Said(heads) + used);
  SilentFloodRows(port, server->pid());
  std::printf("load average after: %s\n", LoadAverage().c_str());

  // A server that sends its reply one byte every 20 ms, for ever.
  PlatformInit(BackendKind::Headless);
  InstallOnline();  // the game's limits
  CreateStartupTables();
  SetDefaults();
  GetUniqueKey();
  testsupport::LoopbackServer trickle([](int fd) {
    testsupport::ReadRequest(fd);
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    while (send(fd, "x", 1, MSG_NOSIGNAL) == 1) usleep(20 * 1000);
  });
  ScoreServer = "127.0.0.1:" + std::to_string(trickle.port());
  Graphics(1280, 960, 0, 60);
  LoggedIn = 1;
  OnlineRefreshState = 2;
  Clock::time_point t0 = Clock::now();
  double longest = 0;
  int frames = 0;
  while (OnlineRefreshState == 2 && Seconds(t0) < 30) {
    const Clock::time_point f0 = Clock::now();
    OnlineView(940, 335, 1);
    longest = std::max(longest, Seconds(f0) * 1000.0);
    ++frames;
    usleep(16 * 1000);  // the rest of a frame
  }
  std::printf("a fetch from a server that trickles for ever: %d frames drawn meanwhile, the longest Online-tab step "
              "%.2f ms; the game's reply time limit ended the fetch after %.2f s\n",
              frames, longest, Seconds(t0));
  PlatformShutdown();
  return 0;
}
