// The score server's database files taken from under it while players use
// it (support/store_files.h runs the rounds): what the players are
// answered, what the host is told, and what a start after finds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "store_files.h"
#include "test_support.h"

namespace {

class StoreFiles : public ::testing::Test {
 protected:
  void SetUp() override { GetUniqueKey(); }
  // A folder of the case's own.
  std::string Folder(const std::string& name) {
    const std::string folder = dir_ / name;
    std::filesystem::create_directory(folder);
    return folder;
  }
  testsupport::TempDir dir_{"storefiles"};
};

// Another database, with rows of its own in its log, moved onto the
// server's (its log first, then its file; or its file alone) while 32
// players fetch a table, 8 log in to accounts the server has not seen this
// run (each a read of the database), and 2 upload games and make accounts
// (they pause as it is moved, until a reader held meanwhile has read).
// Whatever the moment, every table and login is answered from the server's
// own database or refused, and refused only for a moment: at the end both
// are answered right. The copy aside holds every game and account
// acknowledged, and nothing is called lost.
void MovedOntoItUnderLoad(const std::string& folder, bool log, bool held, const char* what) {
  storefiles::ReplaceRound r;
  r.server = PIBBO_SCORESERVER;
  r.folder = folder;
  r.preload = held ? PIBBO_HELD_READER : "";
  r.log = log;
  storefiles::Run(r);
  ASSERT_EQ(r.setup, "");
  EXPECT_EQ(r.wrong, "") << "answers neither right nor refused";
  EXPECT_FALSE(r.stuck) << "tables or logins still refused at the end";
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.saidLost) << r.err;
  EXPECT_FALSE(r.copyFailed) << r.err;
  EXPECT_NE(r.copy, "") << "no copy aside named: " << r.err;
  EXPECT_GT(r.games, 0);
  EXPECT_EQ(r.missing, 0) << "acknowledged games and accounts not in " << r.copy;
  std::printf("[ %s ] reader held: %s; %d answers right, %d refused; %d games and %d accounts acknowledged,"
              " %d not in the copy\n",
              what, r.held ? "yes" : "no", r.right, r.refused, r.games, r.accounts, r.missing);
}

const struct MoveCase {
  const char* what;
  bool log;  // its log moved in first
} kMoves[] = {{"its log, then its file", true}, {"its file alone", false}};

TEST_F(StoreFiles, AnotherDatabaseMovedOntoItUnderLoadLeavesReadsRightAndLosesNothing) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.what);
    MovedOntoItUnderLoad(Folder(c.log ? "log" : "file"), c.log, false, c.what);
  }
}

// The same, the move made while the server opens a connection to read with
// (the held reader, support/held_reader.cpp, holds the first it opens once
// the reads begin): a connection opened by the database's name then would
// take the other database's log for the server's, and spoil the index of
// the log that every connection shares.
TEST_F(StoreFiles, AnotherDatabaseMovedOntoItAsAReaderOpensLeavesReadsRightAndLosesNothing) {
  int status = -1;
  const std::string libraries = testsupport::RunCommand("ldd " + std::string(PIBBO_SCORESERVER), status);
  if (libraries.find("libsqlite3.so") == std::string::npos)
    GTEST_SKIP() << "the server does not take SQLite from a shared library: no reader of it can be held";
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.what);
    MovedOntoItUnderLoad(Folder(c.log ? "log" : "file"), c.log, true, c.what);
  }
}

// The database's log (-wal) taken while two players upload: removed (as by
// `rm`), then the server killed; or another database's log moved onto its
// name, then the server stopped. The server finds out before it
// acknowledges the next game: it tells the host in a line naming the log,
// refuses every game from then on, and has folded everything it
// acknowledged into the database file. A foreign log stays where it is
// while the server runs; at the stop it goes aside, whole, under a name
// the host is told, so that it is not read into the database. A start
// after finds every acknowledged game, and the database whole.
TEST_F(StoreFiles, ItsLogTakenIsToldAndLosesNoAcknowledgedGame) {
  const struct {
    const char* what;
    bool foreign;
    bool kill;
  } cases[] = {{"removed, then killed", false, true}, {"another's moved in, then stopped", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    storefiles::WalRound r;
    r.server = PIBBO_SCORESERVER;
    r.folder = Folder(c.foreign ? "foreign" : "removed");
    r.foreign = c.foreign;
    r.kill = c.kill;
    storefiles::Run(r);
    ASSERT_EQ(r.setup, "");
    ASSERT_GT(r.games, 0);
    EXPECT_TRUE(r.told) << "no line naming the log: " << r.err;
    if (r.told) {
      EXPECT_EQ(r.acknowledgedAfter, 0) << "of " << r.sentAfter << " games sent once told";
    }
    EXPECT_TRUE(r.restarted) << r.err;
    EXPECT_EQ(r.lost, 0) << "of " << r.games << " games acknowledged";
    EXPECT_EQ(r.integrity, "ok");
    if (c.foreign) {
      EXPECT_TRUE(r.foreignThere) << "the foreign log left at its place while the server ran";
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.aside, "") << "no scores.db-wal.foreign-... after the stop";
      EXPECT_TRUE(r.asideWhole) << r.aside;
      EXPECT_TRUE(r.asideTold) << r.err;
      EXPECT_FALSE(r.replayed) << "the foreign log's rows read into the database";
    }
    std::printf("[ %s ] %d games acknowledged, %d lost after the start; told: %s\n", c.what, r.games, r.lost,
                r.told ? r.toldLine.c_str() : "nothing");
  }
}

}  // namespace
