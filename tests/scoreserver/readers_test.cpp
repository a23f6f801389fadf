// The score server's connections to read with, one of them broken (every
// read of it fails, as under a disk that fails one descriptor: the
// failing reader, support/failing_reader.cpp, loaded into the server):
// tables fetched one at a time or many at once lose no more than that
// reader's share of the reads to it, and the rest are answered.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "score_server.h"
#include "test_support.h"

namespace {

const struct BrokenCase {
  const char* what;
  const char* threads;  // the server's --threads
  const char* broken;   // which reader, by the order the server opened them (from 1)
  int clients, reads;   // players fetching at once, and the tables fetched in all
} kBroken[] = {
    // The first opened is the first handed out; the 16th, the last of the
    // fewest the server opens.
    {"the first reader, tables one at a time", "4", "1", 1, 200},
    {"the 16th reader, tables one at a time", "4", "16", 1, 200},
    {"the 16th reader, 16 players at once", "4", "16", 16, 400},
    // With 64 threads the server reads on 68 at once (the hash pool's 4
    // besides): it opens a reader for each, the 68th too.
    {"the 68th reader of 64 threads, 16 players at once", "64", "68", 16, 400},
};

TEST(BrokenReader, CostsTheTablesItsShareOfTheReadsAtTheMost) {
  int status = -1;
  const std::string libraries = testsupport::RunCommand("ldd " + std::string(PIBBO_SCORESERVER), status);
  if (libraries.find("libsqlite3.so") == std::string::npos)
    GTEST_SKIP() << "the server does not take SQLite from a shared library: none of its readers can be broken";
  for (const BrokenCase& c : kBroken) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir("readers");
    testsupport::LiveServer server(PIBBO_SCORESERVER, dir.str(),
                                   {"--port", "0", "--db", dir / "scores.db", "--threads", c.threads},
                                   testsupport::PreloadEnv(PIBBO_FAILING_READER, "PIBBO_FAILING_READER", c.broken));
    const int port = server.port();
    ASSERT_GT(port, 0) << server.err();
    std::atomic<int> refused{0}, answered{0}, next{0};
    std::vector<std::string> wrong(static_cast<size_t>(c.clients));
    std::vector<std::thread> clients;
    for (int k = 0; k < c.clients; ++k)
      clients.emplace_back([&, k] {
        while (next++ < c.reads) {
          const std::string reply = testsupport::HttpGet(port, testsupport::TableTarget(1));
          const int code = testsupport::HttpStatus(reply);
          if (code == 500 && testsupport::HttpBody(reply) == "NOT READ: TRY AGAIN IN A MOMENT") ++refused;
          else if (code == 404) ++answered;  // (a table no one has played yet)
          else if (wrong[static_cast<size_t>(k)].empty()) wrong[static_cast<size_t>(k)] = reply.empty() ? "no reply" : reply;
        }
      });
    for (std::thread& t : clients) t.join();
    for (const std::string& w : wrong) EXPECT_EQ(w, "");
    EXPECT_EQ(refused + answered, c.reads);
    // Readers in use at once: 4 of 16 at the most (--threads 4; the hash
    // pool's are idle here), or 16 of 68 (the players): the broken one
    // comes back behind 12 idle ones at the least, and takes one read in
    // 13 at the most.
    EXPECT_GE(refused, 1) << "the broken reader was never read with";
    EXPECT_LE(refused, c.reads / 12);
    std::printf("[ %s ] %d of %d refused\n", c.what, refused.load(), c.reads);
  }
}

}  // namespace
