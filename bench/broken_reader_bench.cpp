// Figures for one of the score server's connections to read with broken
// (every read of it fails with EIO: the failing reader of the tests,
// tests/support/failing_reader.cpp, preloaded): how many table fetches are
// refused for it, one at a time (200) and 16 players at once (2,000), for
// each server given, the servers taking turns run by run, each run on a
// fresh database with the default --threads 4, on 127.0.0.1 only.
//
//   broken_reader_bench FAILING_READER_SO RUNS READER LABEL=SERVER...
//
// READER: which of its readers is broken, by the order the server opens
// them (from 1; 16 is the last of a48fd37's). Prints one line per server
// and run, and the range over the runs. Each fetch waits 5 s at the most,
// so a run ends within minutes at the worst. Each SERVER (as a shell would
// run it) is started once alone first and must say it listens; not a
// test.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "given_server.h"
#include "score_server.h"
#include "test_support.h"

namespace {

// Tables fetched by `clients` players at once, `reads` in all: those
// refused (and those neither refused nor answered, in `wrong`).
int Refused(int port, int clients, int reads, int& wrong) {
  std::atomic<int> refused{0}, odd{0}, next{0};
  std::vector<std::thread> all;
  for (int k = 0; k < clients; ++k)
    all.emplace_back([&] {
      while (next++ < reads) {
        const std::string reply = testsupport::HttpGet(port, testsupport::TableTarget(1));
        const int code = testsupport::HttpStatus(reply);
        if (code == 500) ++refused;
        else if (code != 404) ++odd;
      }
    });
  for (std::thread& t : all) t.join();
  wrong += odd;
  return refused;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s FAILING_READER_SO RUNS READER LABEL=SERVER...\n", argv[0]);
    return 2;
  }
  // (absolute: each server runs in a folder of its own)
  const auto absolute = [](const std::string& path) { return std::filesystem::absolute(path).string(); };
  const std::string shim = absolute(argv[1]);
  const int runs = std::clamp(std::atoi(argv[2]), 1, 100);
  const std::string reader = argv[3];
  struct Server {
    std::string label, path;
    std::vector<int> serial, together;
  };
  std::vector<Server> servers;
  for (int k = 4; k < argc; ++k) {
    const std::string a = argv[k];
    const size_t eq = a.find('=');
    Server& s = servers.emplace_back();
    s.label = eq == std::string::npos ? a : a.substr(0, eq);
    s.path = givenserver::ServerOrExit("broken_reader_bench", eq == std::string::npos ? a : a.substr(eq + 1));
  }
  std::printf("reader %s broken; %d runs, the servers in turn\n", reader.c_str(), runs);
  int wrong = 0;
  for (int run = 1; run <= runs; ++run)
    for (Server& s : servers) {
      testsupport::TempDir dir("broken-reader");
      testsupport::LiveServer server(s.path, dir.str(), {"--port", "0", "--db", dir / "scores.db"},
                                     testsupport::PreloadEnv(shim, "PIBBO_FAILING_READER", reader));
      if (server.port() <= 0) {
        std::fprintf(stderr, "%s did not start: %s\n", s.label.c_str(), server.err().c_str());
        return 1;
      }
      s.serial.push_back(Refused(server.port(), 1, 200, wrong));
      s.together.push_back(Refused(server.port(), 16, 2000, wrong));
      std::printf("run %d %-10s refused: %3d of 200 one at a time, %4d of 2000 by 16 at once\n", run,
                  s.label.c_str(), s.serial.back(), s.together.back());
      std::fflush(stdout);
    }
  for (Server& s : servers) {
    const auto [sLow, sHigh] = std::minmax_element(s.serial.begin(), s.serial.end());
    const auto [tLow, tHigh] = std::minmax_element(s.together.begin(), s.together.end());
    std::printf("SUMMARY %-10s refused: %d to %d of 200 one at a time, %d to %d of 2000 by 16 at once (%d runs)\n",
                s.label.c_str(), *sLow, *sHigh, *tLow, *tHigh, runs);
  }
  if (wrong) std::printf("%d fetches neither answered nor refused\n", wrong);
  return 0;
}
