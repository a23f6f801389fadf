// The score server's database files taken from under it while players use
// it (support/store_files.h runs the rounds): what the players are
// answered, what the host is told, and what a start after finds.
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Seeds `db` in `folder` by a first run of the server (storefiles::Seed,
// with no readers): what went wrong, or "".
std::string Seed(const std::string& folder, const std::string& db) {
  std::set<int64_t> ann;
  return storefiles::Seed(PIBBO_SCORESERVER, folder, db, 0, ann);
}

// Waits (10 s at the most) for the held-reader library to say it holds
// what `hold` asks it to.
void WaitHeld(const std::string& hold) {
  for (int wait = 0; wait < 10000 && !storefiles::Exists(hold + ".held"); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// `words` with each "{DB}" in it replaced by `db`.
std::string Named(std::string words, const std::string& db) {
  for (size_t at = words.find("{DB}"); at != std::string::npos; at = words.find("{DB}", at + db.size()))
    words.replace(at, 4, db);
  return words;
}

// A start after, on `db` in `folder`, serves every one of `games` from a
// whole database (its standard error added to `err`); what it found.
storefiles::AfterStart ExpectServedAgain(const std::string& folder, const std::string& db,
                                         const std::set<std::string>& games, std::string& err) {
  const storefiles::AfterStart after = storefiles::StartAgain(PIBBO_SCORESERVER, folder, db, games, err);
  EXPECT_TRUE(after.started) << err;
  EXPECT_EQ(after.lost, 0) << "of " << games.size() << " games";
  EXPECT_EQ(after.integrity, "ok");
  return after;
}

// The most bytes a file's name may have in `folder`.
size_t NameMax(const std::string& folder) {
  const long told = pathconf(folder.c_str(), _PC_NAME_MAX);
  return told > 0 ? static_cast<size_t>(told) : NAME_MAX;
}

// A database of the server's in `folder` (Seed), at `db`, whose file name
// is `length` bytes long ("scores-xxx...xxx.db"): made by the server at
// that name, or, where SQLite's journal would not fit beside it (the
// server then makes no database of that name), made at a short name and
// moved there, as a host may have a database older servers served. What
// went wrong, or "".
std::string LongNamed(const std::string& folder, size_t length, std::string& db) {
  db = folder + "/scores-" + std::string(length - std::strlen("scores-.db"), 'x') + ".db";
  if (length + std::strlen("-journal") <= NameMax(folder)) return Seed(folder, db);
  const std::string made = folder + "/short.db", wrong = Seed(folder, made);
  if (!wrong.empty()) return wrong;
  return rename(made.c_str(), db.c_str()) == 0 ? "" : "could not move " + made + " to " + db;
}

// Turns the database `file` from WAL mode to SQLite's rollback mode (its
// journal).
void ToRollbackMode(const std::string& file) {
  sqlite3* c = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &c), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(c, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(c);
}

// A server on `db` in `folder` stores four games (added to `games`,
// stamped from `stamp` on), then `change` moves its files; what the
// server said by the end of its stop, once it has told the change ("while
// the server ran"), or "" where it did not start.
std::string ServedWhileFilesChange(const std::string& folder, const std::string& db, int64_t stamp,
                                   std::set<std::string>& games, const std::function<void()>& change) {
  std::mutex m;
  testsupport::LiveServer server(PIBBO_SCORESERVER, folder, storefiles::ServeArgs(db));
  const int port = server.port();
  EXPECT_GT(port, 0) << server.err();
  if (port <= 0) return "";
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(storefiles::Upload(port, k % 2, stamp + k, games, m));
  change();
  server.WaitErr([](const std::string& e) { return e.find("while the server ran") != std::string::npos; }, 10);
  EXPECT_EQ(server.Term(), 0);
  return server.err();
}

// How many of `games` (sent by storefiles::Upload) the server on `port`
// shows in its tables.
size_t ShownOf(int port, const std::set<std::string>& games) {
  size_t shown = 0;
  for (int u = 0; u < 2; ++u) {
    const std::string name = "uploader" + std::to_string(u),
                      answer = storefiles::Answer(port, testsupport::TableTarget(2 + 100 * u));
    for (const int64_t stamp : testsupport::StampsIn(answer.substr(answer.find(' ') + 1), name))
      shown += games.count(name + "|" + std::to_string(stamp));
  }
  return shown;
}

// `server` listens, and Ann logs in to it with her password.
void ExpectAnnLogsIn(testsupport::LiveServer& server) {
  const int port = server.port();
  EXPECT_GT(port, 0) << server.err();
  if (port > 0) {
    EXPECT_EQ(
        storefiles::Answer(port, testsupport::LoginTarget("annplayer", "hers1")).rfind("200 Password Correct|", 0),
        0u);
  }
}

// Another database, with rows of its own in its log, moved onto the
// server's (its log first, then its file; or its file alone) while 32
// players fetch a table, 8 log in to accounts the server has not seen this
// run (each a read of the database), and 2 upload games and make accounts
// (they pause as it is moved). Whatever the moment, every table and login
// is answered from the server's own database or refused, and refused only
// for a moment: at the end both are answered right. The copy aside holds
// every game and account acknowledged, and nothing is called lost.
//
// A connection opened by the database's name while it is moved would take
// the other database's log for the server's, and spoil the index of the
// log that every connection shares: so the server opens every connection
// as it starts, and none while it serves. Where the server takes SQLite
// from a shared library, the held reader (support/held_reader.cpp) is
// loaded to show that: it would hold the first read-only connection opened
// once the reads begin (the move made as the first answer comes, while it
// waits), and tell it.
void MovedOntoItUnderLoad(const std::string& folder, bool log, bool held, const char* what) {
  storefiles::ReplaceRound r;
  r.server = PIBBO_SCORESERVER;
  r.folder = folder;
  r.preload = held ? PIBBO_HELD_READER : "";
  r.waitForHold = false;
  r.log = log;
  storefiles::Run(r);
  ASSERT_EQ(r.setup, "");
  EXPECT_FALSE(r.held) << "a connection to read with was opened while the server served";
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

// Whether the server takes `library` from a shared library, as a library
// loaded before it (LD_PRELOAD) needs.
bool SharedLibrary(const char* library) {
  int status = -1;
  return testsupport::RunCommand("ldd " + std::string(PIBBO_SCORESERVER), status).find(library) != std::string::npos;
}

TEST_F(StoreFiles, AnotherDatabaseMovedOntoItUnderLoadLeavesReadsRightAndLosesNothing) {
  const bool held = SharedLibrary("libsqlite3.so");
  if (!held) std::printf("the server does not take SQLite from a shared library: no reader of it can be held\n");
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.what);
    MovedOntoItUnderLoad(Folder(c.log ? "log" : "file"), c.log, held, c.what);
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

// A start raced by the host moving another database onto the path: the
// held-reader library (support/held_reader.cpp) holds the server's writer
// as it opens, or its first reader, while the other database's log, or
// its file and then its log, are moved in. The start fails, says why, and
// leaves what was moved in byte for byte: the log with its rows, and the
// file, with nothing of the server's written into either, and nothing of
// its own left beside them.
TEST_F(StoreFiles, AStartRacedByAnotherDatabaseMovedInFailsAndLeavesItWhole) {
  if (!SharedLibrary("libsqlite3.so"))
    GTEST_SKIP() << "the server does not take SQLite from a shared library: its opens cannot be held";
  const struct {
    const char* what;
    bool writer;  // the writer held (else the first reader)
    bool file;    // the other's file moved in before its log
    const char* said;  // after "cannot open the database DB: ", {DB} for the database
  } cases[] = {
      {"its log, at the writer's open", true, false,
       "the file at {DB}-wal ({N} bytes) is not the log the server started with: it was not there as the server"
       " began to start, and whose log it is the server cannot tell. Nothing is read from it, and nothing is"
       " changed: if it is the log of {DB} (moved back beside it), start the server again, which reads it into"
       " {DB}; if it is another database's, move it back beside that database first"},
      {"its file, then its log, at the writer's open", true, true,
       "the database {DB} was moved, replaced or removed while the server started: the file there now is not the"
       " one the server found as it began, and a start reads {DB}-wal ({N} bytes) into it as its log: start the"
       " server again only if that log is that file's own"},
      {"its log, at the first reader's open", false, false,
       "the file at {DB}-wal ({N} bytes) is not the log the server started with: it was put in place of the log"
       " the server had opened, and whose log it is the server cannot tell"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("raced" + std::to_string(++n)), holds = Folder("holds" + std::to_string(n));
    const std::string db = folder + "/scores.db", other = holds + "/other.db", hold = holds + "/hold";
    ASSERT_EQ(Seed(folder, db), "");
    ASSERT_TRUE(storefiles::MakeOtherDatabase(holds, other, other + "-wal"));
    const std::string ours = storefiles::ReadFile(db), file = storefiles::ReadFile(other),
                      log = storefiles::ReadFile(other + "-wal");
    std::ofstream(hold) << "hold\n";
    // The moves, once the server is held (10 s at the most).
    std::thread host([&] {
      WaitHeld(hold);
      if (c.file) std::rename(other.c_str(), db.c_str());
      std::rename((other + "-wal").c_str(), (db + "-wal").c_str());
      std::ofstream(hold + ".go") << "go\n";
    });
    std::string err;
    int port = 0;
    {
      testsupport::LiveServer server(
          PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
          storefiles::PreloadEnv(PIBBO_HELD_READER, c.writer ? "PIBBO_HOLD_WRITER" : "PIBBO_HOLD_READERS", hold));
      port = server.port();
      host.join();
      server.Term();
      err = server.err();
    }
    EXPECT_EQ(port, 0) << "served: " << err;
    // It names the log moved in, and never tells the host to start again
    // beside it as it is: that start would read it into the database.
    std::string said = Named(c.said, db);
    said.replace(said.find("{N}"), 3, std::to_string(log.size()));
    EXPECT_NE(err.find("cannot open the database " + db + ": " + said), std::string::npos) << err;
    EXPECT_EQ(err.find("; start it again"), std::string::npos) << err;
    EXPECT_TRUE(storefiles::ReadFile(db + "-wal") == log) << "the other database's log not left as it was";
    EXPECT_TRUE(storefiles::ReadFile(db) == (c.file ? file : ours)) << "the database's file not left as it was";
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names += e.path().filename().string() + " ";
    EXPECT_TRUE(names == "scores.db scores.db-wal " || names == "scores.db-wal scores.db ") << names;
  }
}

// A server killed while its games live in its log alone; the host moves
// the database's file away alone (or puts an empty file in its place) and
// starts the server on the same path. SQLite, finding no database there,
// would delete the log and the games in it: the start refuses, names the
// log and what to do, and changes nothing; with the file put back, a start
// finds every game acknowledged.
TEST_F(StoreFiles, ALogBesideNoDatabaseIsKeptAndTheStartRefused) {
  for (const bool emptyFile : {false, true}) {
    SCOPED_TRACE(emptyFile ? "an empty file in its place" : "the file moved away");
    storefiles::LoneLogRound r;
    r.server = PIBBO_SCORESERVER;
    r.folder = Folder(emptyFile ? "empty" : "moved");
    r.emptyFile = emptyFile;
    storefiles::Run(r);
    ASSERT_EQ(r.setup, "");
    ASSERT_EQ(r.acknowledged, r.games);
    ASSERT_TRUE(r.inLogOnly) << "the games are not in the log alone after the kill";
    const std::string db = r.folder + "/scores.db";
    EXPECT_TRUE(r.refused) << r.err;
    EXPECT_NE(r.refusal.find(db + (emptyFile ? " is empty" : "") + ", but its log " + db + "-wal is not"),
              std::string::npos)
        << r.refusal;
    EXPECT_NE(r.refusal.find("put the database that log belongs to back at " + db + ", or move the log away"),
              std::string::npos)
        << r.refusal;
    EXPECT_TRUE(r.logUntouched) << "the log deleted or changed";
    EXPECT_FALSE(r.madeLeft) << "a database file left where there was none";
    EXPECT_TRUE(r.after.started) << r.err;
    EXPECT_EQ(r.after.lost, 0) << "of " << r.acknowledged << " games acknowledged";
    EXPECT_EQ(r.after.integrity, "ok");
  }
}

// A log that holds nothing beside no database is no one's: the empty log
// and the -shm that a read-only reader (`sqlite3 -readonly`) leaves beside
// a database moved away after it, an empty log alone, or a log's header
// with no frame after it. SQLite reads such a log as empty: the start
// serves a new database, and so does the start after it (which finds the
// database's own log there, not a lone one).
TEST_F(StoreFiles, ALogThatHoldsNothingBesideNoDatabaseIsNoLoneLog) {
  enum Left { kReadersLeftovers, kEmptyLog, kHeaderOnly };
  const struct {
    const char* what;
    Left left;
  } cases[] = {{"a read-only reader's empty log and -shm, the database moved away", kReadersLeftovers},
               {"an empty log alone", kEmptyLog},
               {"a log's header with no frame after it", kHeaderOnly}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("nothing" + std::to_string(++n)), db = folder + "/scores.db";
    if (c.left == kReadersLeftovers) {
      ASSERT_EQ(Seed(folder, db), "");
      sqlite3* look = nullptr;
      ASSERT_EQ(sqlite3_open_v2(db.c_str(), &look, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
      EXPECT_EQ(sqlite3_exec(look, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(look);
      ASSERT_TRUE(storefiles::Exists(db + "-wal") && storefiles::ReadFile(db + "-wal").empty());
      ASSERT_EQ(std::rename(db.c_str(), (folder + "/kept.db").c_str()), 0);
    } else if (c.left == kEmptyLog) {
      std::ofstream(db + "-wal").flush();
    } else {
      const std::string holds = Folder("header" + std::to_string(n)), other = holds + "/other.db";
      ASSERT_TRUE(storefiles::MakeOtherDatabase(holds, other, other + "-wal"));
      std::ofstream(db + "-wal", std::ios::binary) << storefiles::ReadFile(other + "-wal").substr(0, 32);
    }
    for (const char* account : {"annplayer", "bobplayer"}) {
      testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db});
      const int port = server.port();
      EXPECT_GT(port, 0) << server.err();
      if (port > 0) {
        EXPECT_EQ(storefiles::Answer(port, testsupport::LoginTarget(account, "secret1")).rfind("200 Welcome!", 0), 0u);
      }
      EXPECT_EQ(server.Term(), 0) << server.err();
    }
    EXPECT_EQ(storefiles::Rows(db, "SELECT name FROM accounts ORDER BY name"),
              (std::vector<std::string>{"annplayer", "bobplayer"}));
  }
}

// On a file system that refuses renameat2()'s RENAME_NOREPLACE (EINVAL, as
// NFS and FUSE ones such as bindfs do: the no-noreplace library,
// support/no_noreplace.cpp, refuses it so), files are still moved aside
// and back, never over another: a log's header alone beside no database
// is served, start after start; a log that holds rows beside no database
// is refused as ever, byte for byte, and the database file that start
// made goes again; and a file put at a running server's log's name goes
// aside at the stop, whole, rather than into the next start's database.
TEST_F(StoreFiles, WhereRenamingWithoutReplacingIsRefusedFilesStillGoAsideAndBack) {
  if (!SharedLibrary("libc.so")) GTEST_SKIP() << "the server does not take libc from a shared library";
  const std::string refusals = dir_ / "refusals";
  const std::vector<std::string> refusing = storefiles::PreloadEnv(PIBBO_NO_NOREPLACE, "PIBBO_NO_NOREPLACE", refusals);
  const std::string holds = Folder("holds"), other = holds + "/other.db";
  ASSERT_TRUE(storefiles::MakeOtherDatabase(holds, other, other + "-wal"));
  const std::string rows = storefiles::ReadFile(other + "-wal");
  for (const bool header : {true, false}) {
    SCOPED_TRACE(header ? "a log's header alone" : "a log that holds rows");
    const std::string folder = Folder(header ? "header" : "rows"), db = folder + "/scores.db";
    const std::string log = header ? rows.substr(0, 32) : rows;
    std::ofstream(db + "-wal", std::ios::binary) << log;
    std::filesystem::remove(refusals);
    for (const char* account : {"annplayer", "bobplayer"}) {
      testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db}, refusing);
      const int port = server.port();
      if (header) {
        EXPECT_GT(port, 0) << server.err();
        if (port > 0) {
          EXPECT_EQ(storefiles::Answer(port, testsupport::LoginTarget(account, "secret1")).rfind("200 Welcome!", 0),
                    0u);
        }
        EXPECT_EQ(server.Term(), 0) << server.err();
        continue;
      }
      EXPECT_EQ(port, 0) << "served";
      server.Term();
      EXPECT_NE(server.err().find("there is no database at " + db + ", but its log " + db + "-wal is not (" +
                                  std::to_string(log.size()) + " bytes)"),
                std::string::npos)
          << server.err();
      std::string names;
      for (const auto& e : std::filesystem::directory_iterator(folder)) names += e.path().filename().string() + " ";
      EXPECT_EQ(names, "scores.db-wal ");
      EXPECT_EQ(storefiles::ReadFile(db + "-wal"), log) << "the log not left byte for byte";
    }
    EXPECT_TRUE(storefiles::Exists(refusals)) << "no move without replacing was refused";
    if (header) {
      EXPECT_EQ(storefiles::Rows(db, "SELECT name FROM accounts ORDER BY name"),
                (std::vector<std::string>{"annplayer", "bobplayer"}));
    }
  }
  storefiles::QuietRound r;
  r.server = PIBBO_SCORESERVER;
  r.folder = Folder("put");
  r.games = 20;
  r.put = true;
  r.wait = 5;
  r.environment = refusing;
  storefiles::Run(r);
  ASSERT_EQ(r.setup, "");
  EXPECT_NE(r.aside, "") << "no scores.db-wal.foreign-... after the stop: " << r.err;
  EXPECT_TRUE(r.asideWhole) << r.aside;
  EXPECT_TRUE(r.after.started) << r.err;
  EXPECT_EQ(r.after.lost, 0) << "of " << r.acknowledged << " games acknowledged";
  EXPECT_FALSE(r.after.replayed) << "the foreign log's rows read into the database";
}

// A log that holds games (a killed server's, its database moved away) put
// beside a database with no pages (missing, or an empty file) after the
// start's first look: as the writer opens the database, where SQLite would
// delete it, or as SQLite opens the log, where it would write the new
// database into it (the held-reader library holds the start there). The
// start refuses, calls it a lone log, and leaves every file as it was,
// the log byte for byte; put back beside its database, as the words say,
// every game in it is served.
TEST_F(StoreFiles, ALogPutBesideNoDatabaseDuringTheStartIsKeptWhole) {
  if (!SharedLibrary("libsqlite3.so"))
    GTEST_SKIP() << "the server does not take SQLite from a shared library: its opens cannot be held";
  const std::string source = Folder("source"), sourceDb = source + "/scores.db", kept = source + "/kept.db";
  ASSERT_EQ(Seed(source, sourceDb), "");
  std::set<std::string> games;
  std::string setup, err;
  ASSERT_TRUE(storefiles::GamesInTheLogAlone(PIBBO_SCORESERVER, source, sourceDb, 20, games, setup, err)) << setup;
  const std::string log = storefiles::ReadFile(sourceDb + "-wal"), file = storefiles::ReadFile(sourceDb);
  const struct {
    const char* what;
    bool emptyFile;  // an empty file at the path (else none)
    bool atLog;      // held at SQLite's open of the log (else at the writer's open)
  } cases[] = {{"no database, at the writer's open", false, false},
               {"an empty file, at the writer's open", true, false},
               {"no database, at the log's open", false, true},
               {"an empty file, at the log's open", true, true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("put" + std::to_string(++n)), holds = Folder("holdp" + std::to_string(n));
    const std::string db = folder + "/scores.db", hold = holds + "/hold", moved = holds + "/log";
    if (c.emptyFile) std::ofstream(db).flush();
    std::ofstream(moved, std::ios::binary) << log;
    std::ofstream(hold) << "-wal\n";
    std::thread host([&] {
      WaitHeld(hold);
      std::rename(moved.c_str(), (db + "-wal").c_str());
      std::ofstream(hold + ".go") << "go\n";
    });
    {
      testsupport::LiveServer server(
          PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
          storefiles::PreloadEnv(PIBBO_HELD_READER, c.atLog ? "PIBBO_HOLD_OPEN" : "PIBBO_HOLD_WRITER", hold));
      host.join();
      EXPECT_EQ(server.port(), 0) << "served: " << server.err();
      server.Term();
      err = server.err();
    }
    EXPECT_TRUE(storefiles::Exists(hold + ".held")) << "the start was not held";
    EXPECT_NE(err.find("cannot open the database " + db + ": " +
                       (c.emptyFile ? db + " was empty" : "there was no database at " + db) +
                       " as the server began to start, but a log that is not empty (" + std::to_string(log.size()) + " bytes) was put at " + db +
                       "-wal while the server started"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("put the database that log belongs to back at " + db), std::string::npos) << err;
    EXPECT_TRUE(storefiles::Exists(db + "-wal") && storefiles::ReadFile(db + "-wal") == log)
        << "the log not left byte for byte";
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names += e.path().filename().string() + " ";
    if (c.emptyFile) {
      EXPECT_TRUE(names == "scores.db scores.db-wal " || names == "scores.db-wal scores.db ") << names;
      EXPECT_TRUE(storefiles::Exists(db) && storefiles::ReadFile(db).empty()) << "the empty file written into";
    } else {
      EXPECT_EQ(names, "scores.db-wal ");
    }
    // The words followed: the database that log belongs to put back.
    std::ofstream(db, std::ios::binary | std::ios::trunc) << file;
    ExpectServedAgain(folder, db, games, err);
  }
}

// Two starts of one database take turns. The second is held between its
// first look at the files and its taking of the database (the held-reader
// library holds its open of the file); the first, started then, says that
// another start is under way and waits, rather than serving and changing
// the files under the held one. Once the held one goes on, both serve; the
// first acknowledges 20 games and is killed (SIGKILL); a start after
// serves every one of them. With no database as they begin, and with one.
TEST_F(StoreFiles, StartsOfOneDatabaseTakeTurnsAndLoseNothing) {
  if (!SharedLibrary("libc.so")) GTEST_SKIP() << "the server does not take libc from a shared library";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "a database there" : "no database there");
    const std::string tag = existing ? "there" : "none";
    const std::string folder = Folder("turns" + tag), holds = Folder("holdturns" + tag);
    const std::string db = folder + "/scores.db", hold = holds + "/hold", said = holds + "/first.err";
    if (existing) {
      ASSERT_EQ(Seed(folder, db), "");
    }
    std::ofstream(hold) << "/scores.db\n";
    std::latch done(2);
    std::atomic<int> heldPort{0}, firstPort{0};
    std::set<std::string> games;
    std::string heldErr;
    std::thread held([&] {
      testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
                                     storefiles::PreloadEnv(PIBBO_HELD_READER, "PIBBO_HOLD_OPEN", hold));
      heldPort = server.port() > 0 ? server.port() : -1;
      done.arrive_and_wait();
      server.Term();
      heldErr = server.err();
    });
    WaitHeld(hold);
    std::thread first([&] {
      // (Its standard error to a file, read as it comes.)
      testsupport::LiveServer server("/bin/sh", folder,
                                     {"-c", "exec \"$0\" --port 0 --db \"$1\" --seconds-per-game 0 2>\"$2\"",
                                      PIBBO_SCORESERVER, db, said});
      const int port = server.port();
      firstPort = port > 0 ? port : -1;
      std::mutex m;
      if (port > 0) {
        for (int u = 0; u < 2; ++u) storefiles::Answer(port, testsupport::LoginTarget("uploader" + std::to_string(u), "pass1"));
        for (int k = 0; k < 40 && games.size() < 20; ++k) storefiles::Upload(port, k % 2, 50000 + k, games, m);
      }
      server.Kill();
      done.arrive_and_wait();
    });
    // Until the first says it waits, or serves (30 s at the most).
    bool waits = false;
    for (int wait = 0; wait < 30000 && firstPort == 0 && !waits; ++wait) {
      waits = storefiles::ReadFile(said).find("another start of a database in " + folder + " is under way") !=
              std::string::npos;
      if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(waits) << "the first start did not wait for the held one: " << storefiles::ReadFile(said);
    EXPECT_EQ(firstPort, 0) << "the first start served while the other was held";
    std::ofstream(hold + ".go") << "go\n";
    first.join();
    held.join();
    EXPECT_GT(heldPort, 0) << heldErr;
    EXPECT_GT(firstPort, 0) << storefiles::ReadFile(said);
    EXPECT_EQ(games.size(), 20u);
    std::string err;
    ExpectServedAgain(folder, db, games, err);
  }
}

// The database's log, holding 20 games (a killed server's), moved away
// while the start has it open (the held-reader library holds its first
// reader), as a host that copies it aside might: the start refuses, and
// asks for that file back before a start, never to start again without
// it (which would serve the database without those games). Put back,
// every game is served.
TEST_F(StoreFiles, ALogMovedAwayDuringTheStartIsAskedBackBeforeAnotherStart) {
  if (!SharedLibrary("libsqlite3.so"))
    GTEST_SKIP() << "the server does not take SQLite from a shared library: its opens cannot be held";
  const std::string folder = Folder("away"), holds = Folder("holdaway");
  const std::string db = folder + "/scores.db", hold = holds + "/hold", aside = holds + "/scores.db-wal";
  ASSERT_EQ(Seed(folder, db), "");
  std::set<std::string> games;
  std::string setup, err;
  ASSERT_TRUE(storefiles::GamesInTheLogAlone(PIBBO_SCORESERVER, folder, db, 20, games, setup, err)) << setup;
  const std::string log = storefiles::ReadFile(db + "-wal");
  std::ofstream(hold) << "hold\n";
  std::thread host([&] {
    WaitHeld(hold);
    std::rename((db + "-wal").c_str(), aside.c_str());
  });
  {
    testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
                                   storefiles::PreloadEnv(PIBBO_HELD_READER, "PIBBO_HOLD_READERS", hold));
    host.join();
    EXPECT_EQ(server.port(), 0) << "served: " << server.err();
    server.Term();
    err = server.err();
  }
  EXPECT_NE(err.find("cannot open the database " + db + ": the log the server opened beside " + db + " (" + db +
                     "-wal, which held games) was moved or removed while the server started. Nothing is changed:"
                     " put that file back at " + db + "-wal first, then start the server again"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("; start it again"), std::string::npos) << err;
  EXPECT_TRUE(storefiles::ReadFile(aside) == log) << "the log not left byte for byte";
  ASSERT_EQ(std::rename(aside.c_str(), (db + "-wal").c_str()), 0);
  ExpectServedAgain(folder, db, games, err);
}

// A host moves another database and its log onto the path (the database
// moved away first) while the start looks at the files: the start is held
// within its first look, between its look at the database and at the log
// (the held-reader library holds its access check of the file). The look
// sees the moved database beside its own log only once it looks again:
// the start serves that database with its log, every game of it.
TEST_F(StoreFiles, ADatabaseAndItsLogMovedInDuringTheFirstLookAreServedTogether) {
  if (!SharedLibrary("libc.so")) GTEST_SKIP() << "the server does not take libc from a shared library";
  const std::string folder = Folder("look"), source = Folder("lookother"), holds = Folder("holdlook");
  const std::string db = folder + "/scores.db", other = source + "/scores.db", hold = holds + "/hold";
  ASSERT_EQ(Seed(folder, db), "");
  ASSERT_EQ(Seed(source, other), "");
  std::set<std::string> games;
  std::string setup, err;
  ASSERT_TRUE(storefiles::GamesInTheLogAlone(PIBBO_SCORESERVER, source, other, 20, games, setup, err)) << setup;
  std::ofstream(hold) << "/scores.db\n";
  std::thread host([&] {
    WaitHeld(hold);
    std::rename(db.c_str(), (folder + "/first.db").c_str());
    std::rename(other.c_str(), db.c_str());
    std::rename((other + "-wal").c_str(), (db + "-wal").c_str());
    std::ofstream(hold + ".go") << "go\n";
  });
  {
    testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
                                   storefiles::PreloadEnv(PIBBO_HELD_READER, "PIBBO_HOLD_ACCESS", hold));
    host.join();
    EXPECT_GT(server.port(), 0) << server.err();
    EXPECT_EQ(server.Term(), 0);
    err = server.err();
  }
  EXPECT_TRUE(storefiles::Exists(hold + ".held")) << "the start was not held";
  EXPECT_EQ(storefiles::Missing(db, games), 0) << "of " << games.size() << " games in the moved database's log: "
                                               << err;
  EXPECT_EQ(storefiles::FileCheck(db), "ok");
}

// A start held between its first look at the files and its taking of the
// database (the held-reader library holds its open of the file) while the
// host moves the database away and another onto its path, as `mv
// scores.db keep.db; mv other.db scores.db` does: the log beside it holds
// games of the first. Served, the other database would be read through
// the first's log. The start refuses, says whose the log is, and leaves
// both files as they were; the first, put back, holds every game.
TEST_F(StoreFiles, ADatabaseMovedInBetweenTheStartsFirstLookAndItsOpenIsRefused) {
  if (!SharedLibrary("libc.so")) GTEST_SKIP() << "the server does not take libc from a shared library";
  const std::string folder = Folder("movedin"), hold = Folder("holdm") + "/hold";
  const std::string db = folder + "/scores.db", keep = folder + "/keep.db", other = folder + "/other.db";
  ASSERT_EQ(Seed(folder, db), "");
  std::set<std::string> games;
  std::string setup, err;
  ASSERT_TRUE(storefiles::GamesInTheLogAlone(PIBBO_SCORESERVER, folder, db, 20, games, setup, err)) << setup;
  {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &c), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(c, storefiles::kOtherDatabase, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(c);  // (its log folded into it, and removed)
  }
  const std::string log = storefiles::ReadFile(db + "-wal"), others = storefiles::ReadFile(other);
  std::ofstream(hold) << "/scores.db\n";
  std::thread host([&] {
    WaitHeld(hold);
    std::rename(db.c_str(), keep.c_str());
    std::rename(other.c_str(), db.c_str());
    std::ofstream(hold + ".go") << "go\n";
  });
  int port = 0;
  {
    testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
                                   storefiles::PreloadEnv(PIBBO_HELD_READER, "PIBBO_HOLD_OPEN", hold));
    port = server.port();
    host.join();
    server.Term();
    err = server.err();
  }
  EXPECT_TRUE(storefiles::Exists(hold + ".held")) << "the start was not held";
  EXPECT_EQ(port, 0) << "served: " << err;
  EXPECT_NE(err.find("cannot open the database " + db + ": the database " + db +
                     " was moved, replaced or removed while the server started: the file there now is not the one"
                     " the server found as it began, and " + db + "-wal (" + std::to_string(log.size()) +
                     " bytes) beside it is the file that lay beside the database there as the server began; whose"
                     " log it is the server cannot tell. Nothing is read from either, and nothing is changed: if it"
                     " is the log of the file now at " + db + " (moved in with it), start the server again; if it is"
                     " the log of the database that was there before, move it back beside that database first"),
            std::string::npos)
      << err;
  EXPECT_TRUE(storefiles::ReadFile(db + "-wal") == log) << "the first database's log not left as it was";
  EXPECT_TRUE(storefiles::ReadFile(db) == others) << "the other database not left as it was";
  // The first put back with its log: every game there.
  ASSERT_EQ(std::rename(db.c_str(), other.c_str()), 0);
  ASSERT_EQ(std::rename(keep.c_str(), db.c_str()), 0);
  EXPECT_FALSE(ExpectServedAgain(folder, db, games, err).replayed);
}

// Two starts at once on a missing database: the second looks at the
// files and is held before it takes the database (by the held-reader
// library, at that open), within its turn; the first, started then,
// waits for its turn rather than making the log under the held one, and
// is held once it has made the log, at its open of the -shm, until the
// second serves. Both serve the one database.
TEST_F(StoreFiles, TwoStartsAtOnceServeOneDatabaseWhateverTheOrderOfTheirOpens) {
  if (!SharedLibrary("libc.so")) GTEST_SKIP() << "the server does not take libc from a shared library";
  const std::string folder = Folder("two"), holds = Folder("holdt");
  const std::string db = folder + "/scores.db", secondHold = holds + "/second", firstHold = holds + "/first";
  std::ofstream(secondHold) << "/scores.db\n";  // its taking of the database, after its first look
  std::ofstream(firstHold) << "-shm\n";         // SQLite's open of the -shm, after it made the log
  // Each start's server lives on a thread of its own (a child ends with
  // the thread that started it), and stops once both have answered.
  struct Start {
    std::atomic<int> port{0};  // -1 once it failed
    int status = -1;
    std::string answer, err;
  } late, early;
  std::latch answered(2);
  const auto serve = [&](const std::string& hold, const char* account, Start& run) {
    testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
                                   storefiles::PreloadEnv(PIBBO_HELD_READER, "PIBBO_HOLD_OPEN", hold));
    const int port = server.port();
    run.port = port > 0 ? port : -1;
    if (port > 0) run.answer = storefiles::Answer(port, testsupport::LoginTarget(account, "secret1"));
    answered.arrive_and_wait();
    run.status = server.Term();
    run.err = server.err();
  };
  std::thread second([&] { serve(secondHold, "bobplayer", late); });
  WaitHeld(secondHold);
  std::thread first([&] { serve(firstHold, "annplayer", early); });
  std::ofstream(secondHold + ".go") << "go\n";
  // (The second serves, or has failed, before the first goes on.)
  for (int wait = 0; wait < 30000 && late.port == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::ofstream(firstHold + ".go") << "go\n";
  second.join();
  first.join();
  EXPECT_TRUE(storefiles::Exists(firstHold + ".held") && storefiles::Exists(secondHold + ".held")) << "not held";
  for (const Start* run : {&late, &early}) {
    SCOPED_TRACE(run == &late ? "the second start" : "the first start");
    EXPECT_GT(run->port, 0) << run->err;
    EXPECT_EQ(run->answer.rfind("200 Welcome!", 0), 0u) << run->answer;
    EXPECT_EQ(run->status, 0);
  }
  EXPECT_EQ(storefiles::Rows(db, "SELECT name FROM accounts ORDER BY name"),
            (std::vector<std::string>{"annplayer", "bobplayer"}));
}

// A side file gone between the start's two looks at it (there for stat,
// gone for faccessat: another program that closed the database removed
// it) is missing, which the start makes anew, not a file the server may
// not use.
TEST_F(StoreFiles, ASideFileGoneBetweenTheStartsTwoLooksIsMissingNotRefused) {
  if (!SharedLibrary("libc.so")) GTEST_SKIP() << "the server does not take libc from a shared library";
  const std::string folder = Folder("gone"), db = folder + "/scores.db";
  ASSERT_EQ(Seed(folder, db), "");
  for (const char* side : {"-wal", "-shm"}) {
    SCOPED_TRACE(side);
    std::ofstream(db + side).flush();  // (empty: as SQLite leaves one it holds nothing in)
    testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
                                   storefiles::PreloadEnv(PIBBO_HELD_READER, "PIBBO_GONE_AT_ACCESS", db + side));
    ExpectAnnLogsIn(server);
    EXPECT_EQ(server.Term(), 0);
    EXPECT_EQ(server.err().find("readable and writable"), std::string::npos) << server.err();
  }
}

// Another program that reads the database while the server starts (a
// backup, the sqlite3 shell) opens the log and the -shm by their names
// too, and may make them, leave them empty, or remove them as it closes:
// none of that is another database's, and the start serves. The writer is
// held while the other program opens the database, reads and closes it.
TEST_F(StoreFiles, AStartBesideAnotherProgramReadingTheDatabaseServes) {
  if (!SharedLibrary("libsqlite3.so"))
    GTEST_SKIP() << "the server does not take SQLite from a shared library: its opens cannot be held";
  const struct {
    const char* what;
    int flags;
  } cases[] = {{"read-only, leaving its log and -shm", SQLITE_OPEN_READONLY},
               {"read-write, removing them as it closes", SQLITE_OPEN_READWRITE}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = Folder("beside" + std::to_string(++n)),
                      hold = Folder("holdb" + std::to_string(n)) + "/hold";
    const std::string db = folder + "/scores.db";
    ASSERT_EQ(Seed(folder, db), "");
    std::ofstream(hold) << "hold\n";
    bool read = false;
    std::thread other([&] {
      WaitHeld(hold);
      sqlite3* look = nullptr;
      sqlite3_open_v2(db.c_str(), &look, c.flags, nullptr);
      read = sqlite3_exec(look, "SELECT count(*) FROM scores", nullptr, nullptr, nullptr) == SQLITE_OK;
      sqlite3_close(look);
      std::ofstream(hold + ".go") << "go\n";
    });
    testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db},
                                   storefiles::PreloadEnv(PIBBO_HELD_READER, "PIBBO_HOLD_WRITER", hold));
    other.join();
    EXPECT_TRUE(read);
    ExpectAnnLogsIn(server);
    EXPECT_EQ(server.Term(), 0) << server.err();
  }
}

// The log removed while a game or a new account is committed: the commit
// held at the sync of the log (support/held_commit.cpp), after the check
// the server makes before the write, the log removed then, and the server
// killed as soon as it has answered. The check after the commit finds the
// log gone and writes it into the database before the answer: what was
// acknowledged, if anything, is found by the start after. (Whether the
// host was told is not judged here: the line may still be on its way to
// standard error as the kill comes.)
TEST_F(StoreFiles, ItsLogRemovedDuringACommitLosesNothingAcknowledged) {
  if (!SharedLibrary("libc.so")) GTEST_SKIP() << "the server does not take libc from a shared library";
  for (const bool account : {false, true}) {
    SCOPED_TRACE(account ? "a new account" : "a game");
    storefiles::CommitHoldRound r;
    r.server = PIBBO_SCORESERVER;
    r.folder = Folder(account ? "account" : "game");
    r.preload = PIBBO_HELD_COMMIT;
    r.account = account;
    storefiles::Run(r);
    ASSERT_EQ(r.setup, "");
    ASSERT_TRUE(r.held) << "the commit was not held";
    if (r.acknowledged) {
      EXPECT_TRUE(r.found) << "acknowledged (" << r.answer << "), and lost at the kill";
    }
    EXPECT_TRUE(r.after.started) << r.err;
    EXPECT_EQ(r.after.lost, 0);
    EXPECT_TRUE(r.after.accountsKept);
    EXPECT_EQ(r.after.integrity, "ok");
    std::printf("[ %s ] answered \"%s\"; at the start after: %s\n", account ? "a new account" : "a game",
                r.answer.c_str(), r.found ? "found" : "not found");
  }
}

// The log removed on a quiet server: games acknowledged, tables fetched,
// the log removed, and no game after. The server finds it without a write
// (it looks at its files once a second), writes everything it acknowledged
// into the database and tells the host; a kill after loses nothing. And a
// file put at the log's name once the server has said the log was removed
// is moved aside as the server stops, whole and told, so that the start
// after does not read it into the database (which would lose the server's
// own accounts); the -shm goes at that clean stop.
TEST_F(StoreFiles, ItsLogRemovedOnAQuietServerIsToldAndAFilePutThereGoesAsideAtTheStop) {
  for (const bool put : {false, true}) {
    SCOPED_TRACE(put ? "a file put there, then stopped" : "then killed");
    storefiles::QuietRound r;
    r.server = PIBBO_SCORESERVER;
    r.folder = Folder(put ? "put" : "killed");
    r.games = 40;
    r.put = put;
    r.wait = 5;
    storefiles::Run(r);
    ASSERT_EQ(r.setup, "");
    ASSERT_GT(r.acknowledged, 0);
    EXPECT_GE(r.toldMs, 0) << "not told without a write: " << r.err;
    EXPECT_TRUE(r.after.started) << r.err;
    EXPECT_EQ(r.after.lost, 0) << "of " << r.acknowledged << " games acknowledged";
    EXPECT_TRUE(r.after.accountsKept) << r.err;
    EXPECT_EQ(r.after.integrity, "ok");
    EXPECT_FALSE(r.after.replayed) << "the foreign log's rows read into the database";
    if (put) {
      EXPECT_EQ(r.acknowledgedAfter, 0);
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.aside, "") << "no scores.db-wal.foreign-... after the stop: " << r.err;
      EXPECT_TRUE(r.asideWhole) << r.aside;
      EXPECT_TRUE(r.asideTold) << r.err;
      EXPECT_FALSE(r.shmLeft) << "scores.db-shm left at the clean stop";
    }
    std::printf("[ %s ] %d games acknowledged, told %d ms after the removal, %d lost after the start\n",
                put ? "put, then stopped" : "killed", r.acknowledged, r.toldMs, r.after.lost);
  }
}

// The log removed while another program holds a read of the database (a
// backup reading, say), so that what the server acknowledged cannot be
// written from its log into the file until the read ends. The server
// tries again as it looks at its files, without holding the writes' turn
// for the 5 s a write waits for a read: a game sent meanwhile is refused
// within its own wait, and a stop ends within one wait too.
TEST_F(StoreFiles, ItsLogRemovedBesideAHeldReadRefusesGamesAndStopsWithinAWritesWait) {
  storefiles::HeldSnapshotRound r;
  r.server = PIBBO_SCORESERVER;
  r.folder = Folder("held");
  storefiles::Run(r);
  ASSERT_EQ(r.setup, "");
  ASSERT_NE(r.toldLine.find("could not be written there yet"), std::string::npos)
      << "the read did not hold the log up: " << r.toldLine;
  EXPECT_GT(r.writes, 0);
  EXPECT_EQ(r.acknowledged, 0);
  EXPECT_LT(r.slowestWriteMs, 6500) << r.err;
  EXPECT_LT(r.stopMs, 6500) << r.err;
  EXPECT_EQ(r.status, 0);
  std::printf("[ held read ] %d games refused, the slowest in %d ms; stopped in %d ms\n", r.writes,
              r.slowestWriteMs, r.stopMs);
}

// The database moved away while another program holds a read of it from
// before the server's last games, which holds up writing them from the
// server's log into the moved file. The server keeps a copy aside at once,
// and writes them into the moved file once the read ends, so that the
// file keeps everything where it went, and says so. A read that outlasts
// the server's stop leaves the moved file without them: the server says
// so, and that the copy holds everything.
TEST_F(StoreFiles, ADatabaseMovedBesideAHeldReadKeepsEverythingWhereItWentOnceTheReadEnds) {
  for (const double release : {1.0, -1.0}) {
    SCOPED_TRACE(release >= 0 ? "the read ended while the server ran" : "the read held past the stop");
    storefiles::MovedHeldRound r;
    r.server = PIBBO_SCORESERVER;
    r.folder = Folder(release >= 0 ? "ended" : "held");
    r.release = release;
    storefiles::Run(r);
    ASSERT_EQ(r.setup, "");
    const std::string db = r.folder + "/scores.db";
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.copy, "") << "no copy aside named: " << r.told;
    EXPECT_EQ(r.copyLost, 0) << "of " << r.acknowledged << " acknowledged, not in the copy";
    if (release >= 0) {
      EXPECT_EQ(r.movedCheck, "ok");
      EXPECT_EQ(r.movedLost, 0) << "of " << r.acknowledged << " acknowledged, not in the moved file: " << r.told;
      EXPECT_NE(r.told.find("now written into the file where the database " + db + " went too"), std::string::npos)
          << r.told;
      EXPECT_NE(r.told.find("and the file is whole"), std::string::npos) << r.told;
    } else {
      EXPECT_NE(r.told.find("the file where the database " + db + " went is not whole"), std::string::npos) << r.told;
      EXPECT_NE(r.told.find(r.copy + " holds everything"), std::string::npos) << r.told;
    }
    std::printf("[ %s ] moved file: %s, %d of %d acknowledged missing; copy: %d missing\n",
                release >= 0 ? "read ended" : "read held", r.movedCheck.c_str(), r.movedLost, r.acknowledged,
                r.copyLost);
  }
}

// The log taken first (another database's log moved onto its name), then
// the database's file: another's moved onto it, the file removed, or the
// file moved. Or the file moved first, and then removed from where it
// went, where the server had kept everything. The second is found and
// told as a first one would be, and what was acknowledged is kept as
// then: in a copy aside, or, for the file moved, whole where it went. The
// other database's log moved in stays beside the file moved in with it.
TEST_F(StoreFiles, ItsFilesTakenOneAfterAnotherAreAllToldAndLoseNothing) {
  using Round = storefiles::TakenTwiceRound;
  const struct {
    bool movedFirst;
    Round::Then then;
    const char* what;
    const char* how;  // told of the second
  } cases[] = {{false, Round::kReplaced, "replaced", "the database {DB} was replaced by another file while"},
               {false, Round::kRemoved, "removed", "the database {DB} was removed while"},
               {false, Round::kMoved, "moved", "the database {DB} was moved or renamed while"},
               {true, Round::kRemoved, "moved-removed", "the file where the database {DB} went was removed too"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Round r;
    r.server = PIBBO_SCORESERVER;
    r.folder = Folder(c.what);
    r.then = c.then;
    r.movedFirst = c.movedFirst;
    storefiles::Run(r);
    ASSERT_EQ(r.setup, "");
    EXPECT_EQ(r.status, 0);
    const std::string db = r.folder + "/scores.db";
    EXPECT_NE(r.told.find(Named(c.how, db)), std::string::npos) << r.told;
    if (c.then == Round::kMoved) {
      EXPECT_EQ(r.movedCheck, "ok");
      EXPECT_EQ(r.movedLost, 0) << "of " << r.acknowledged << " acknowledged, not in the moved file";
    } else {
      EXPECT_EQ(r.copyLost, 0) << "of " << r.acknowledged << " acknowledged, not in a copy aside: " << r.told;
      EXPECT_EQ(storefiles::FileCheck(r.copy), "ok");
    }
    if (c.then == Round::kReplaced) {
      EXPECT_TRUE(r.otherAtPath) << "the database moved in lost its log: " << r.told;
    }
  }
}

// The log removed beside a held read, as above, and three players sending
// games, each one every 0.1 s, for 9 s: each try to write the log into
// the database (the folds the held-reader library notes) begins 2 s after
// the last one ended at the least, whether a game or the once-a-second
// look makes it (the try as the server stops may follow at once). A try
// at a game waits for the read as long as a write does (5 s): were the
// 2 s counted from a try's beginning, each game that waited meanwhile for
// the writes' turn would try again as soon as it had it, and wait as long.
TEST_F(StoreFiles, ItsLogRemovedBesideAHeldReadIsTriedAgainTwoSecondsAfterTheLastTryEnded) {
  if (!SharedLibrary("libsqlite3.so")) GTEST_SKIP() << "the server does not take SQLite from a shared library";
  storefiles::HeldSnapshotRound r;
  r.server = PIBBO_SCORESERVER;
  r.folder = Folder("tries");
  r.players = 3;
  r.writing = 9;
  r.pause = 0;
  r.preload = PIBBO_HELD_READER;
  r.foldTimes = r.folder + "/folds";
  storefiles::Run(r);
  ASSERT_EQ(r.setup, "");
  ASSERT_NE(r.toldLine.find("could not be written there yet"), std::string::npos)
      << "the read did not hold the log up: " << r.toldLine;
  EXPECT_EQ(r.acknowledged, 0);
  std::vector<std::pair<int64_t, int64_t>> tries;  // before the stop
  std::istringstream lines(storefiles::ReadFile(r.foldTimes));
  for (int64_t began = 0, ended = 0; lines >> began >> ended;)
    if (began < r.termAtMs) tries.emplace_back(began, ended);
  ASSERT_GE(tries.size(), 2u) << "the server did not try again while the read was held";
  int longTries = 0;
  std::string gaps;
  for (size_t k = 0; k < tries.size(); ++k) {
    longTries += tries[k].second - tries[k].first >= 2000;
    if (k == 0) continue;
    gaps += std::to_string(tries[k].first - tries[k - 1].second) + " ";
    EXPECT_GE(tries[k].first - tries[k - 1].second, 1990) << "try " << k << " began too soon after the last";
  }
  std::printf("[ held read, 3 players ] %zu tries before the stop, %d of them over 2 s; from each end to the next"
              " try (ms): %s\n",
              tries.size(), longTries, gaps.c_str());
}

// The database's file spoiled under the running server, as cp writes it
// (into the very file the server has open), and then the file or its log
// removed, or the file moved. Whatever the server keeps, it calls whole
// only what a check finds whole: a copy it names as saved is whole; one
// that is not is told so, with what the host can do; a database it calls
// whole is, and holds every game acknowledged. However much the check
// finds (the file with a page zeroed gives it a hundred findings, in one
// row), every line the server writes is one of its own, under 4 KiB,
// and the line that tells what happened ends with what to do. How many
// more findings there are is told with where the check stopped: at its
// hundredth, or failing after a few.
TEST_F(StoreFiles, ASpoiledDatabaseIsNeverCalledWhole) {
  const struct {
    bool log, moved;
    const char* what;
    int spareRows;  // moved: the rows of the table whose first page is zeroed (4 a page)
  } cases[] = {{false, false, "no database over it, then removed", 0},
               {true, false, "another database over it, then its log removed", 0},
               {false, true, "a page of it zeroed, then moved", 400},
               {false, true, "a page of a small table of it zeroed, then moved", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool log = c.log;
    storefiles::SpoiledRound r;
    r.server = PIBBO_SCORESERVER;
    r.folder = Folder(log ? "log" : c.moved ? "moved" + std::to_string(c.spareRows) : "file");
    r.log = log;
    r.moved = c.moved;
    r.spareRows = c.spareRows;
    storefiles::Run(r);
    ASSERT_EQ(r.setup, "");
    ASSERT_NE(r.told, "") << "nothing told: " << r.err;
    EXPECT_EQ(r.status, 0);
    if (!r.copy.empty()) {
      EXPECT_EQ(r.copyCheck, "ok") << "a copy called saved: " << r.told;
    }
    if (!log && !c.moved && r.copy.empty()) {
      EXPECT_NE(r.told.find("cannot be read whole"), std::string::npos) << "no word of what to do: " << r.told;
    }
    // (SQLite's check stops at its hundredth finding: the table of 400
    // rows gives more; the one of 20 a few, and then the check fails as
    // it reads the table through that page.)
    if (c.moved) {
      EXPECT_NE(r.told.find("not whole ("), std::string::npos) << r.told;
      EXPECT_NE(r.told.find(" more findings"), std::string::npos) << "how much more it found, untold: " << r.told;
    }
    if (c.moved && c.spareRows > 100) {
      EXPECT_NE(r.told.find(" (and 99 more findings; the check stops at 100)"), std::string::npos)
          << "where the check stopped, untold: " << r.told;
    }
    if (c.moved && c.spareRows <= 100) {
      EXPECT_EQ(r.told.find("the check stops"), std::string::npos) << r.told;
      EXPECT_NE(r.told.find(" more findings; then the check failed: database disk image is malformed)"),
                std::string::npos)
          << "the findings made before the check failed, untold: " << r.told;
    }
    std::istringstream lines(r.err);
    int notItsOwn = 0;
    std::string first;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("pibbo-scoreserver: ", 0) != 0 || line.size() >= 4096) {
        if (notItsOwn++ == 0) first = line;
        continue;
      }
      if (line.find("while the server ran") != std::string::npos) {
        EXPECT_TRUE(line.ends_with("Stop the server before moving, replacing or removing its database") ||
                    line.ends_with("Stop the server before moving, replacing or removing its database or its side"
                                   " files"))
            << "what to do cut off: " << line;
      }
    }
    EXPECT_EQ(notItsOwn, 0) << "lines not the server's, or over 4 KiB; the first: " << first.substr(0, 300);
    if (log && r.saidWhole) {
      EXPECT_EQ(r.fileCheck, "ok") << r.told;
      EXPECT_EQ(r.lost, 0) << "acknowledged games not in the database called whole: " << r.told;
    }
    if (log && (r.fileCheck != "ok" || r.lost > 0)) {
      EXPECT_TRUE(r.told.find("not whole") != std::string::npos ||
                  r.told.find("could not be written there") != std::string::npos)
          << "a database not whole, untold: " << r.told;
    }
    std::printf("%s", r.told.c_str());
  }
}

// A --db that is a link, pointed at another database while the server
// runs: the file it led to never moved. The host is told so, by the
// link's name and the file's, with the file checked whole where it is.
TEST_F(StoreFiles, ItsLinkPointedElsewhereIsToldAsALink) {
  const std::string folder = Folder("link"), real = folder + "/real.db", link = folder + "/scores.db",
                    other = folder + "/other.db";
  ASSERT_EQ(Seed(folder, real), "");
  ASSERT_TRUE(storefiles::MakeOtherDatabase(folder, other, other + "-wal"));
  ASSERT_EQ(symlink("real.db", link.c_str()), 0);
  std::set<std::string> games;
  std::mutex m;
  std::string err;
  {
    testsupport::LiveServer server(PIBBO_SCORESERVER, folder,
                                   {"--port", "0", "--db", link, "--seconds-per-game", "0"});
    const int port = server.port();
    ASSERT_GT(port, 0) << server.err();
    EXPECT_TRUE(storefiles::Upload(port, 0, 10000, games, m));
    const std::string moved = folder + "/scores.db.new";
    ASSERT_EQ(symlink("other.db", moved.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), link.c_str()), 0);
    EXPECT_FALSE(storefiles::Upload(port, 0, 10001, games, m));
    server.WaitErr([](const std::string& e) { return e.find("while the server ran") != std::string::npos; }, 5);
    EXPECT_EQ(server.Term(), 0);
    err = server.err();
  }
  EXPECT_NE(err.find("the link " + link + ", which led to the database " + real + ", was pointed at another file"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(real + ", still at its name, which is whole"), std::string::npos) << err;
  EXPECT_EQ(err.find("cannot tell"), std::string::npos) << err;
  EXPECT_EQ(storefiles::FileCheck(real), "ok");
  for (const std::string& row : storefiles::Rows(real, "SELECT account || '|' || stamp FROM scores"))
    games.erase(row);
  EXPECT_TRUE(games.empty()) << "acknowledged, not in " << real;
}

// The lengths of the long file names of databases tried below, in
// `folder`: 230 bytes, and the longest older servers served, 247 bytes for
// a database the server makes (SQLite's journal, "-journal", beside it)
// and 251 for one in WAL mode (its log, "-wal"), on a file system of names
// of 255 bytes at the most.
std::vector<size_t> LongNames(const std::string& folder) {
  const size_t most = NameMax(folder);
  return {230, most - std::strlen("-journal"), most - std::strlen("-wal")};
}

// A start on `db` with nothing there, after a server told in `err` that
// its database at `db` (or its link there) was removed: it serves, making
// a new, empty database, just where the line says so (in the words
// `makesNew`), and is refused where the line says that a new one cannot
// be made there. What it made goes again.
void ExpectAStartWithNothingThereAsTold(const std::string& folder, const std::string& db, const std::string& err,
                                        const std::string& makesNew) {
  const bool told = err.find(makesNew) != std::string::npos;
  EXPECT_NE(told, err.find("a new, empty database cannot be made") != std::string::npos) << err;
  testsupport::LiveServer empty(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db});
  EXPECT_EQ(empty.port() > 0, told) << err << "--- the start with nothing there:\n" << empty.err();
  EXPECT_EQ(empty.Term(), told ? 0 : 1) << empty.err();
  for (const char* side : {"", "-wal", "-shm"}) unlink((db + side).c_str());
}

// A database of a long file name (LongNames): the server acknowledges 20
// games and is killed (SIGKILL), with the games in its log alone; a start
// on the same path serves every one of them, from a whole database. (Such
// a name, of 220 bytes or more, used to be refused: the start after the
// crash as well, and renamed as the words told, the file alone, the
// database was served without the games in its log.)
TEST_F(StoreFiles, ADatabaseOfALongFileNameKeepsEveryGameThroughACrash) {
  if (NameMax(dir_.str()) != 255) GTEST_SKIP() << "the file system takes names of other than 255 bytes at the most";
  for (const size_t length : LongNames(dir_.str())) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const std::string folder = Folder("crash" + std::to_string(length));
    std::string db, setup, err;
    ASSERT_EQ(LongNamed(folder, length, db), "");
    std::set<std::string> games;
    EXPECT_TRUE(storefiles::GamesInTheLogAlone(PIBBO_SCORESERVER, folder, db, 20, games, setup, err))
        << "the games are not in the log alone: " << err;
    ASSERT_EQ(setup, "");
    ASSERT_EQ(games.size(), 20u);
    {
      testsupport::LiveServer again(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db});
      ASSERT_GT(again.port(), 0) << again.err();
      EXPECT_EQ(ShownOf(again.port(), games), 20u);
      EXPECT_EQ(again.Term(), 0) << again.err();
    }
    EXPECT_EQ(storefiles::Missing(db, games), 0);
    EXPECT_EQ(storefiles::FileCheck(db), "ok");
  }
}

// The files the server makes beside a database of a long file name
// (LongNames) take names that fit, each beginning as the database's does:
// the copy aside of a database removed while the server runs (with room
// for the journal SQLite writes it by), which holds every game
// acknowledged and, put at the path, is served with all of them; and a
// file put at the log's name once the log was removed, moved aside
// whole at the stop, and read into nothing. (The copy used to fail, its
// journal's name too long, and what the server held was lost at the stop.)
// The line that tells of the removal says what a restart with nothing at
// the path does, and a new, empty database is made there only for a name
// with room for its journal. (It used to say so of a name of 251 bytes as
// well, whose restart was refused.)
TEST_F(StoreFiles, TheFilesItMakesBesideADatabaseOfALongFileNameTakeNamesThatFit) {
  const size_t most = NameMax(dir_.str());
  if (most != 255) GTEST_SKIP() << "the file system takes names of other than 255 bytes at the most";
  for (const size_t length : LongNames(dir_.str()))
    for (const bool logOnly : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + " bytes, " + (logOnly ? "its log replaced" : "removed"));
      const std::string folder = Folder((logOnly ? "log" : "removed") + std::to_string(length));
      std::string db;
      ASSERT_EQ(LongNamed(folder, length, db), "");
      const std::string wal = db + "-wal", name = std::filesystem::path(db).filename();
      std::set<std::string> games;
      std::mutex m;
      std::string err, put;
      {
        testsupport::LiveServer server(PIBBO_SCORESERVER, folder, storefiles::ServeArgs(db));
        const int port = server.port();
        ASSERT_GT(port, 0) << server.err();
        for (int k = 0; k < 6; ++k) EXPECT_TRUE(storefiles::Upload(port, k % 2, 20000 + k, games, m));
        if (logOnly) {
          ASSERT_EQ(unlink(wal.c_str()), 0);
          EXPECT_TRUE(storefiles::WaitLogTold(server, wal, 10)) << server.err();
          ASSERT_TRUE(storefiles::MakeOtherDatabase(folder, "", wal));
          put = storefiles::ReadFile(wal);
        } else {
          ASSERT_EQ(unlink(db.c_str()), 0);
          server.WaitErr([](const std::string& e) { return e.find("is saved in ") != std::string::npos; }, 10);
        }
        EXPECT_EQ(server.Term(), 0);
        err = server.err();
      }
      std::string made;
      if (logOnly) {
        for (const auto& e : std::filesystem::directory_iterator(folder))
          if (e.path().filename().string().find(".foreign-") != std::string::npos) made = e.path();
      } else {
        made = storefiles::CopyNamed(err);
      }
      ASSERT_NE(made, "") << err;
      const std::string own = std::filesystem::path(made).filename();
      EXPECT_EQ(own.rfind(name.substr(0, 200), 0), 0u) << own;
      EXPECT_NE(own.find(logOnly ? ".foreign-" : ".removed-"), std::string::npos) << own;
      EXPECT_LE(own.size() + (logOnly ? 0 : std::strlen("-journal")), most) << own;
      if (logOnly) {
        EXPECT_EQ(storefiles::ReadFile(made), put);
      } else {
        EXPECT_EQ(storefiles::FileCheck(made), "ok");
        EXPECT_EQ(storefiles::Missing(made, games), 0);
        const bool roomForANew = length + std::strlen("-journal") <= most;
        EXPECT_EQ(err.find("restarted, which makes a new, empty database there;") != std::string::npos, roomForANew)
            << err;
        ExpectAStartWithNothingThereAsTold(folder, db, err, "which makes a new, empty database there;");
        ASSERT_EQ(rename(made.c_str(), db.c_str()), 0);
      }
      const storefiles::AfterStart after = ExpectServedAgain(folder, db, games, err);
      EXPECT_FALSE(after.replayed) << "the file put at the log's name was read into the database";
    }
}

// A link of a long file name (LongNames) to a database of a short one,
// removed while the server runs: the line says a restart makes a new,
// empty database at the link's path only where one fits there, as a start
// with nothing there then does; put back, the link is served again with
// every game acknowledged.
TEST_F(StoreFiles, ALinkOfALongFileNameRemovedIsToldWhatARestartDoes) {
  const size_t most = NameMax(dir_.str());
  if (most != 255) GTEST_SKIP() << "the file system takes names of other than 255 bytes at the most";
  for (const size_t length : LongNames(dir_.str())) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const std::string folder = Folder("link" + std::to_string(length)), real = folder + "/real.db",
                      link = folder + "/" + std::string(length, 'l');
    ASSERT_EQ(Seed(folder, real), "");
    ASSERT_EQ(symlink("real.db", link.c_str()), 0);
    std::set<std::string> games;
    std::string err = ServedWhileFilesChange(folder, link, 30000, games, [&link] {
      ASSERT_EQ(unlink(link.c_str()), 0);
    });
    ASSERT_NE(err, "");
    const std::string makesNew = "which makes a new, empty database at " + link + ";";
    EXPECT_NE(err.find("the link " + link + ", which led to the database " + real + ", was removed"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(makesNew) != std::string::npos, length + std::strlen("-journal") <= most) << err;
    ExpectAStartWithNothingThereAsTold(folder, link, err, makesNew);
    ASSERT_EQ(symlink("real.db", link.c_str()), 0);
    ExpectServedAgain(folder, link, games, err);
  }
}

// A start on `db`, after a server told in `err` that another file was
// put at `db` (or that its link there was pointed at another file): it
// serves just where the line says the restart serves that file (in the
// words `serves`), and is refused where the line says a start refuses
// it, for the very reason the line gives.
void ExpectAStartWithTheFileThereAsTold(const std::string& folder, const std::string& db, const std::string& err,
                                        const std::string& serves) {
  const bool told = err.find(serves) != std::string::npos;
  const size_t refused = err.find("a start refuses ");
  EXPECT_NE(told, refused != std::string::npos) << err;
  std::string why;
  if (refused != std::string::npos) {
    const size_t from = err.find(", as ", refused) + std::strlen(", as "), to = err.find("; ", from);
    why = err.substr(from, to - from);
  }
  testsupport::LiveServer again(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db});
  EXPECT_EQ(again.port() > 0, told) << err << "--- the start with that file there:\n" << again.err();
  EXPECT_EQ(again.Term(), told ? 0 : 1) << again.err();
  if (!told) {
    EXPECT_NE(again.err().find(why), std::string::npos) << why << "\n---\n" << again.err();
  }
}

// Another database of the server's, in WAL mode or in SQLite's rollback
// mode (its journal), of a long file name, put in the place of the
// database while the server runs: at its path, or where its link now
// leads. Of the names, 247 bytes leave just room for its journal
// ("-journal", on a file system of names of 255 bytes), 249 and 251 only
// for the log of one in WAL mode ("-wal"). The line that tells it says
// that a restart serves that file only where a start then does: one in
// WAL mode, or one in rollback mode of 247 bytes. Where a start refuses
// it, the line says why, in the start's own words, and what a restart
// needs, which then serves every game acknowledged: the copy aside (in
// WAL mode) put at the path, or the link pointed back. (The line used to
// say a restart serves the file now there, or the one the link leads to
// now, whatever its name, where every restart was refused.)
TEST_F(StoreFiles, AFileOfALongNamePutInItsPlaceIsToldAsARestartFindsIt) {
  const size_t most = NameMax(dir_.str());
  if (most != 255) GTEST_SKIP() << "the file system takes names of other than 255 bytes at the most";
  const size_t lengths[] = {most - std::strlen("-journal"), 249, most - std::strlen("-wal")};
  int round = 0;
  for (const bool link : {false, true})
    for (const bool wal : {true, false})
      for (const size_t length : lengths) {
        const std::string what = std::to_string(length) + " bytes, " + (wal ? "in WAL mode, " : "in rollback mode, ") +
                                 (link ? "the link pointed at it" : "put at the path");
        SCOPED_TRACE(what);
        const std::string folder = Folder("put" + std::to_string(++round)), made = folder + "/other.db",
                          other = folder + "/other-" + std::string(length - std::strlen("other-"), 'o');
        std::string db;
        if (link) {
          db = folder + "/scores.db";
          ASSERT_EQ(Seed(folder, folder + "/real.db"), "");
          ASSERT_EQ(symlink("real.db", db.c_str()), 0);
        } else {
          ASSERT_EQ(LongNamed(folder, length, db), "");
        }
        ASSERT_EQ(Seed(folder, made), "");
        if (!wal) ToRollbackMode(made);
        std::set<std::string> games;
        std::string err = ServedWhileFilesChange(folder, db, 40000, games, [&] {
          if (link) {
            const std::string moved = folder + "/scores.db.new";
            ASSERT_EQ(rename(made.c_str(), other.c_str()), 0);
            ASSERT_EQ(symlink(other.c_str(), moved.c_str()), 0);
            ASSERT_EQ(rename(moved.c_str(), db.c_str()), 0);
          } else {
            ASSERT_EQ(rename(made.c_str(), db.c_str()), 0);
          }
        });
        ASSERT_NE(err, "");
        const bool served = wal || length + std::strlen("-journal") <= most;
        const std::string serves = link ? "restarted, which serves the file the link leads to now;"
                                        : "restarted, which serves the file now there;";
        const std::string needs =
            link ? "restarted with the link pointed back, or at a database in WAL mode or of a shorter file name: a"
                   " start refuses the link now, as the file name it leads to, " + other + ", is too long: "
                 : "restarted with a database in WAL mode at its path, as its copy is, or with --db a shorter file"
                   " name: a start refuses the file now there, as its file name is too long: ";
        EXPECT_EQ(err.find(serves) != std::string::npos, served) << err;
        EXPECT_EQ(err.find(needs + std::to_string(length) + " bytes, where at most " +
                           std::to_string(most - std::strlen("-journal")) + " fit in " + folder) != std::string::npos,
                  !served)
            << err;
        ExpectAStartWithTheFileThereAsTold(folder, db, err, serves);
        if (link) {
          ASSERT_EQ(unlink(db.c_str()), 0);
          ASSERT_EQ(symlink("real.db", db.c_str()), 0);
        } else {
          const std::string copy = storefiles::CopyNamed(err);
          ASSERT_NE(copy, "") << err;
          ASSERT_EQ(rename(copy.c_str(), db.c_str()), 0);
        }
        ExpectServedAgain(folder, db, games, err);
      }
}

// A database whose file name leaves no room for the files SQLite keeps
// beside it is refused as it was found, the words telling how much shorter
// the name must be: one in WAL mode of a name with no room for its log
// ("-wal": at most 251 bytes on a file system of 255), and one SQLite
// would turn to WAL by its journal ("-journal": at most 247), its tables
// the server's but its journal mode another program's.
TEST_F(StoreFiles, ADatabaseWithNoRoomForItsSideFilesIsRefusedAsFound) {
  const size_t most = NameMax(dir_.str());
  if (most != 255) GTEST_SKIP() << "the file system takes names of other than 255 bytes at the most";
  for (const bool wal : {true, false}) {
    SCOPED_TRACE(wal ? "in WAL mode" : "not in WAL mode");
    const std::string folder = Folder(wal ? "nolog" : "nojournal"), made = folder + "/short.db";
    ASSERT_EQ(Seed(folder, made), "");
    if (!wal) ToRollbackMode(made);
    const size_t fits = most - std::strlen(wal ? "-wal" : "-journal"), length = fits + 1;
    const std::string db = folder + "/" + std::string(length, 'n'), bytes = storefiles::ReadFile(made);
    ASSERT_EQ(rename(made.c_str(), db.c_str()), 0);
    testsupport::LiveServer server(PIBBO_SCORESERVER, folder, {"--port", "0", "--db", db});
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(server.Term(), 1);
    EXPECT_NE(server.err().find("its file name is too long: " + std::to_string(length) + " bytes, where at most " +
                                std::to_string(fits) + " fit in " + folder),
              std::string::npos)
        << server.err();
    EXPECT_TRUE(server.err().ends_with("give --db a shorter file name, by 1 byte or more\n")) << server.err();
    EXPECT_EQ(storefiles::ReadFile(db), bytes);
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files += e.exists() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "a file made beside it";
  }
}

}  // namespace
