// The score server's database files taken from under it while it serves:
// another database moved onto its path under load, its log (-wal) removed,
// or another database's log moved onto its log's name. Each round runs a
// server program (any build of it: the tests' and the bench's) in a folder
// of its own on 127.0.0.1, and tells what the players and the host saw.
// Shared by tests/scoreserver/store_files_test.cpp, which judges single
// rounds, and bench/store_files_bench.cpp, which counts many.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deadlines.h"
#include "score_server.h"

namespace storefiles {

using testsupport::LiveServer;
using testsupport::StampsIn;

using Clock = std::chrono::steady_clock;

// The environment variable the held-reader library (tests/support/
// held_reader.cpp) reads: once the file it names exists, the server's next
// read-only sqlite3_open_v2 takes the file away and waits 1.5 s first; it
// tells each step by a line added to "<file>.held" ("held", "gone" once
// opened, "read" once its first read is done).
inline constexpr char kHoldVariable[] = "PIBBO_HOLD_READERS";
// The environment variable that has the held-reader library note each of
// the server's folds of its log (sqlite3_wal_checkpoint_v2) in the file it
// names: a line "BEGAN ENDED" for each, on the steady clock (the system's
// CLOCK_MONOTONIC), in milliseconds.
inline constexpr char kFoldTimesVariable[] = "PIBBO_FOLD_TIMES";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline bool Exists(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0;
}

// A request's answer as "STATUS BODY".
inline std::string Answer(int port, const std::string& target) {
  const std::string reply = testsupport::HttpGet(port, target, 20000);
  return std::to_string(testsupport::HttpStatus(reply)) + " " + testsupport::HttpBody(reply);
}

// A game of the table of `mode` (0 to 2) and `level` (0 to 9): the table
// whose id is mode + 100 * level.
inline Scores Game(int64_t score, int64_t stamp, const std::string& name, int mode, int level = 0) {
  Scores r;
  r.Score = score;
  r.Timestamp = stamp;
  r.Name = name;
  r.GameMode = mode;
  r.Level = level;
  return r;
}

// The rows a query gives, each as its columns joined by '|'; empty (and
// `ok` false) when the database cannot be read.
inline std::vector<std::string> Rows(const std::string& db, const std::string& sql, bool* ok = nullptr) {
  std::vector<std::string> rows;
  sqlite3* c = nullptr;
  bool read = sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  sqlite3_busy_timeout(c, 5000);
  read = read && sqlite3_exec(
                     c, sql.c_str(),
                     [](void* to, int n, char** v, char**) {
                       std::string row;
                       for (int k = 0; k < n; ++k) {
                         if (k) row += '|';
                         row += v[k] ? v[k] : "NULL";
                       }
                       static_cast<std::vector<std::string>*>(to)->push_back(row);
                       return 0;
                     },
                     &rows, nullptr) == SQLITE_OK;
  sqlite3_close(c);
  if (ok) *ok = read;
  return rows;
}

// The schema the server makes, and another database's own rows: Eve's
// account and one game of hers on table 1.
inline constexpr char kOtherDatabase[] =
    "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
    "CREATE TABLE accounts (name TEXT PRIMARY KEY, salt TEXT NOT NULL, hash TEXT NOT NULL);"
    "CREATE TABLE scores (id INTEGER PRIMARY KEY, account TEXT NOT NULL REFERENCES accounts(name), week INTEGER,"
    " mode INTEGER, level INTEGER, flags INTEGER, score INTEGER, name TEXT, badges INTEGER, stamp INTEGER,"
    " quit INTEGER, best TEXT);"
    "CREATE INDEX scores_order ON scores(week, mode, level, flags, score, stamp);"
    "CREATE UNIQUE INDEX scores_game ON scores(account, week, mode, level, flags, stamp);"
    "INSERT INTO accounts VALUES ('eveplayer', '', 'x');"
    "INSERT INTO scores (account, week, mode, level, flags, score, name, badges, stamp, quit, best) VALUES"
    " ('eveplayer', 260, 1, 0, 0, 555, 'Eve', 0, 7000, 0, '');";

// Another database as SQLite leaves it while a connection has it open:
// its file at `file` and its log, holding every row (nothing folded into
// the file yet), at `log`. False when it could not be made.
inline bool MakeOtherDatabase(const std::string& folder, const std::string& file, const std::string& log) {
  const std::string made = folder + "/other-made.db";
  sqlite3* c = nullptr;
  bool ok = sqlite3_open(made.c_str(), &c) == SQLITE_OK &&
            sqlite3_exec(c, kOtherDatabase, nullptr, nullptr, nullptr) == SQLITE_OK;
  const std::string bytes = ReadFile(made), logBytes = ReadFile(made + "-wal");
  ok = ok && !logBytes.empty();
  sqlite3_close(c);
  std::error_code ec;
  for (const char* side : {"", "-wal", "-shm"}) std::filesystem::remove(made + side, ec);
  if (!file.empty()) std::ofstream(file, std::ios::binary) << bytes;
  std::ofstream(log, std::ios::binary) << logBytes;
  return ok && ReadFile(log) == logBytes;
}

// The name a line "... is saved in NAME." on `err` gives, or "".
inline std::string CopyNamed(const std::string& err) {
  const std::string mark = "is saved in ";
  const size_t at = err.find(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  std::string name = err.substr(from, err.find_first_of(" \n", from) - from);
  while (!name.empty() && (name.back() == '.' || name.back() == ';' || name.back() == ',')) name.pop_back();
  return name;
}

// The arguments that serve `db` on a port the system picks, with no wait
// asked between one player's games.
inline std::vector<std::string> ServeArgs(const std::string& db) {
  return {"--port", "0", "--db", db, "--seconds-per-game", "0"};
}

// Seeds `db` by a first run of the server: Ann and her 10 games on table
// 1, the accounts uploader0 and uploader1, and `readers` accounts
// reader0, reader1, ... (password "pass1" for all but Ann's "hers1"; the
// readers' copied from one made by the server). Ann's stamps in `ann`.
inline std::string Seed(const std::string& binary, const std::string& folder, const std::string& db, int readers,
                        std::set<int64_t>& ann) {
  std::string wrong;
  {
    LiveServer seed(binary, folder, ServeArgs(db));
    const int port = seed.port();
    if (port <= 0) return "the seeding server did not start: " + seed.err();
    for (const char* name : {"annplayer", "uploader0", "uploader1", "template"}) {
      const std::string got = Answer(port, testsupport::LoginTarget(name, name[0] == 'a' ? "hers1" : "pass1"));
      if (got.rfind("200 Welcome!", 0) != 0) wrong += std::string(name) + ": " + got + "; ";
    }
    for (int k = 0; k < 10; ++k) {
      const std::string got =
          Answer(port, testsupport::UploadTarget("annplayer", "hers1", Game(100 + k, 5000 + k, "Ann", 1)));
      if (got == "200 Score Saved") ann.insert(5000 + k);
      else wrong += "Ann's game: " + got + "; ";
    }
    if (seed.Term() != 0) wrong += "the seeding server's stop; ";
  }
  if (readers <= 0) return wrong;
  sqlite3* c = nullptr;
  const std::string add = "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " +
                          std::to_string(readers) +
                          ") INSERT INTO accounts (name, salt, hash) SELECT 'reader' || n, salt, hash FROM k,"
                          " accounts WHERE name = 'template'";
  if (sqlite3_open(db.c_str(), &c) != SQLITE_OK || sqlite3_exec(c, add.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    wrong += std::string("the readers' accounts: ") + sqlite3_errmsg(c);
  sqlite3_close(c);
  return wrong;
}

// ---------------------------------------------------------------------------
// What the rounds below share: the seeding, a server started on the seeded
// database (with a library loaded into it, or not), games sent, another
// database's log made and one moved aside, a line telling the log taken,
// and what a start after on the same database finds.

// Seeds the round's database `db` (Seed, with no readers): false, with
// what went wrong in the round's `setup`, when that failed.
template <class Round>
bool Seeded(Round& r, const std::string& db) {
  std::set<int64_t> ann;
  r.setup = Seed(r.server, r.folder, db, 0, ann);
  return r.setup.empty();
}

// The port `server` listens on; 0, with what went wrong in `setup`, when
// it did not start.
inline int Listening(LiveServer& server, std::string& setup) {
  const int port = server.port();
  if (port <= 0) setup = "the server did not start: " + server.err();
  return port;
}

using testsupport::PreloadEnv;

// The line of `err` that tells the log `wal` removed or replaced, or "".
inline std::string LogToldLine(const std::string& err, const std::string& wal) {
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.find("log " + wal + " ") != std::string::npos &&
        (line.find("was removed") != std::string::npos ||
         line.find("was replaced by another file") != std::string::npos))
      return line;
  return "";
}

// Waits (`seconds` at the most) for `server` to tell the log `wal` removed
// or replaced: true once it has.
inline bool WaitLogTold(LiveServer& server, const std::string& wal, double seconds) {
  return server.WaitErr([&](const std::string& err) { return !LogToldLine(err, wal).empty(); }, seconds);
}

// With `wanted`, another database's log made at `foreign` in the round's
// folder (MakeOtherDatabase, without its file), and its bytes put in
// `bytes`: false, with what went wrong in the round's `setup`, when it
// could not be made.
template <class Round>
bool ForeignLogMade(Round& r, bool wanted, const std::string& foreign, std::string& bytes) {
  if (!wanted) return true;
  if (MakeOtherDatabase(r.folder, "", foreign)) bytes = ReadFile(foreign);
  else r.setup = "the foreign log could not be made";
  return r.setup.empty();
}

// The file in `folder` a log not the database's was moved aside to as the
// server stopped (scores.db-wal.foreign-...), or "".
inline std::string ForeignAside(const std::string& folder) {
  std::string aside;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind("scores.db-wal.foreign-", 0) == 0) aside = e.path().string();
  return aside;
}

// What PRAGMA integrity_check says of the database at `db`: "ok", its one
// finding, how many it has, or "unreadable".
inline std::string FileCheck(const std::string& db) {
  bool ok = false;
  const std::vector<std::string> check = Rows(db, "PRAGMA integrity_check", &ok);
  return !ok ? "unreadable" : check.size() == 1 ? check[0] : std::to_string(check.size()) + " faults";
}

// How many of `games` ("account|stamp") the database at `db` does not hold.
inline int Missing(const std::string& db, const std::set<std::string>& games) {
  std::set<std::string> found;
  for (const std::string& row : Rows(db, "SELECT account || '|' || stamp FROM scores")) found.insert(row);
  int missing = 0;
  for (const std::string& g : games) missing += !found.contains(g);
  return missing;
}

// Whether the database at `db` holds Eve's game (another database's).
inline bool HoldsEvesGame(const std::string& db) {
  return !Rows(db, "SELECT 1 FROM scores WHERE name = 'Eve'").empty();
}

// What a start on the database after the round finds.
struct AfterStart {
  bool started = false;     // and stopped cleanly
  int lost = 0;             // of the games acknowledged ("account|stamp")
  bool accountsKept = false;  // uploader0 and uploader1 log in with their passwords
  std::string integrity;    // PRAGMA integrity_check, once it stopped
  bool replayed = false;    // Eve's game (another database's) found
};

// Starts the server on `db` again, logs in to the uploaders' accounts and
// stops it; then what the database holds of `games`. The start's standard
// error is added to `err`.
inline AfterStart StartAgain(const std::string& server, const std::string& folder, const std::string& db,
                             const std::set<std::string>& games, std::string& err) {
  AfterStart a;
  {
    LiveServer again(server, folder, {"--port", "0", "--db", db});
    const int port = again.port();
    a.started = port > 0;
    a.accountsKept = a.started;
    for (const char* name : {"uploader0", "uploader1"})
      a.accountsKept = a.accountsKept &&
                       Answer(port, testsupport::LoginTarget(name, "pass1")).rfind("200 Password Correct|", 0) == 0;
    a.started = a.started && again.Term() == 0;
    err += "--- the start after:\n" + again.err();
  }
  a.lost = Missing(db, games);
  a.integrity = FileCheck(db);
  a.replayed = HoldsEvesGame(db);
  return a;
}

// A game of uploader `u` (0 or 1) with the time stamp `stamp`, sent: true,
// and added to `games` under `m`, when acknowledged.
inline bool Upload(int port, int u, int64_t stamp, std::set<std::string>& games, std::mutex& m) {
  const std::string name = "uploader" + std::to_string(u);
  if (Answer(port, testsupport::UploadTarget(name, "pass1", Game(stamp % 1000, stamp, name, 2, u))) !=
      "200 Score Saved")
    return false;
  std::lock_guard<std::mutex> lock(m);
  games.insert(name + "|" + std::to_string(stamp));
  return true;
}

// A new account `name` made: true, and added to `accounts` under `m`,
// when acknowledged.
inline bool NewAccount(int port, const std::string& name, std::set<std::string>& accounts, std::mutex& m) {
  if (Answer(port, testsupport::LoginTarget(name, "pass1")).rfind("200 Welcome!", 0) != 0) return false;
  std::lock_guard<std::mutex> lock(m);
  accounts.insert(name);
  return true;
}

// How many of `games` ("account|stamp") and `accounts` the database at `db`
// does not hold (all of them when it cannot be read).
inline int Lost(const std::string& db, const std::set<std::string>& games, const std::set<std::string>& accounts) {
  bool read = false;
  std::set<std::string> names;
  for (const std::string& row : Rows(db, "SELECT name FROM accounts", &read)) names.insert(row);
  if (!read) return static_cast<int>(games.size() + accounts.size());
  int lost = Missing(db, games);
  for (const std::string& a : accounts) lost += !names.contains(a);
  return lost;
}

// The lines of `err` that tell of the database's files taken while the
// server ran, and of what became of what it acknowledged (`asStopped`: and
// every line that tells of the stop).
inline std::string ToldOfFiles(const std::string& err, bool asStopped = true) {
  std::string told;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.find("server ran") != std::string::npos || line.find("now written") != std::string::npos ||
        line.find("held before") != std::string::npos || (asStopped && line.find("stopped") != std::string::npos))
      told += line + "\n";
  return told;
}

// Five games stored, then a read begun in another program (`reader`,
// left open), then five more games stored beside it; what went wrong, if
// anything, in `setup`.
inline void HeldReadBetweenGames(int port, const std::string& db, std::set<std::string>& games, std::mutex& m,
                                 sqlite3*& reader, std::string& setup) {
  for (int k = 0; k < 5; ++k)
    if (!Upload(port, 0, 10000 + k, games, m)) setup = "a game before the read was not acknowledged";
  if (sqlite3_open_v2(db.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM scores;", nullptr, nullptr, nullptr) != SQLITE_OK)
    setup = "the other program's read could not begin";
  for (int k = 0; k < 5; ++k)
    if (!Upload(port, 1, 20000 + k, games, m)) setup = "a game after the read began was not acknowledged";
}

// ---------------------------------------------------------------------------
// Another database moved onto the server's while players fetch tables, log
// in, upload games and make accounts.

struct ReplaceRound {
  std::string server;   // the server program
  std::string folder;   // empty, the round's own
  std::string preload;  // the held-reader library, "" for none
  // With the held reader: the move waits (3 s at the most) for a reader
  // held. Else it is made as the first answer comes, and a reader held at
  // any moment of the round is told by `held`.
  bool waitForHold = true;
  bool log = true;      // the other's log moved onto the server's first (else its file alone)
  int fetchers = 32, logins = 8, uploaders = 2;
  int threads = 32;  // the server's, serving requests: reads at once

  // What happened.
  std::string setup;       // what went wrong in setting up (the round counts for nothing then)
  bool held = false;       // a reader was held as the database was replaced (or at all, see waitForHold)
  int right = 0, refused = 0;
  std::string wrong;       // answers neither right nor a refusal
  bool stuck = false;      // tables or logins not answered right at the end (30 tries, 0.1 s apart)
  int games = 0, accounts = 0;  // acknowledged
  int missing = 0;         // acknowledged, and not in the copy aside
  std::string copy;        // the copy aside the host was told of
  bool copyFailed = false; // "cannot copy it to ..."
  bool saidLost = false;   // "is lost" on standard error
  int status = -1;         // the exit code at SIGTERM
  std::string err;         // the server's standard error
};

inline void Run(ReplaceRound& r) {
  const std::string db = r.folder + "/scores.db", other = r.folder + "/other.db", hold = r.folder + "/hold";
  const int perLogin = 40, finals = 30;
  std::set<int64_t> ann;
  r.setup = Seed(r.server, r.folder, db, r.logins * perLogin + finals, ann);
  if (!r.setup.empty()) return;
  if (!MakeOtherDatabase(r.folder, other, other + "-wal")) {
    r.setup = "the other database could not be made";
    return;
  }
  std::vector<std::string> args = ServeArgs(db);
  args.insert(args.end(), {"--new-accounts-per-minute", "1000", "--threads", std::to_string(r.threads)});
  LiveServer server(r.server, r.folder, args,
                    r.preload.empty() ? std::vector<std::string>{} : PreloadEnv(r.preload, kHoldVariable, hold));
  const int port = Listening(server, r.setup);
  if (port <= 0) return;
  std::mutex m;
  std::atomic<bool> replaced{false};
  std::atomic<int> nextReader{0}, acknowledged{0}, answered{0};
  std::set<std::string> games, accounts;  // "account|stamp", names
  const std::string wantLogin = "200 Password Correct|";
  const auto judge = [&](const std::string& got, bool table) {
    bool ok = false;
    if (table) {
      const std::string body = got.rfind("200 ", 0) == 0 ? got.substr(4) : "";
      ok = !body.empty() && StampsIn(body, "Ann") == ann && body.find("|Eve|") == std::string::npos;
    } else {
      ok = got.rfind(wantLogin, 0) == 0;
    }
    ++answered;
    std::lock_guard<std::mutex> lock(m);
    if (ok) ++r.right;
    else if (got == "500 NOT READ: TRY AGAIN IN A MOMENT") ++r.refused;
    else if (r.wrong.size() < 400) r.wrong += got.substr(0, 40) + "; ";
    return ok;
  };
  // Each player goes on until the database is replaced, then makes `after`
  // requests more (and makes no more than 2000 before, should the
  // replacement not come).
  const auto loop = [&](int after, const std::function<bool(int)>& one) {
    int since = 0;
    for (int k = 0; k < 2000 && since < after; ++k) {
      if (replaced) ++since;
      if (!one(k)) break;
    }
  };
  // First the uploaders alone (each game's account is read once, then
  // known): a reader or two opened.
  std::vector<std::thread> load;
  std::atomic<bool> paused{false};
  std::atomic<int> writing{0};
  for (int u = 0; u < r.uploaders; ++u)
    load.emplace_back([&, u] {
      const std::string name = "uploader" + std::to_string(u);
      loop(12, [&](int k) {
        // (Counted as writing before it looks, so that once the pause is
        // seen with none writing, none writes.)
        for (int wait = 0; ++writing, paused && wait < 30000; ++wait) {
          --writing;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        struct Done {
          std::atomic<int>& n;
          ~Done() { --n; }
        } done{writing};
        if (k % 3 == 1) {  // a new account
          const std::string account = "new" + std::to_string(u) + "x" + std::to_string(k);
          NewAccount(port, account, accounts, m);
          return true;
        }
        const int64_t stamp = 10000 * (u + 1) + k;
        if (Answer(port, testsupport::UploadTarget(name, "pass1", Game(k, stamp, name, 2, u))) ==
            "200 Score Saved") {
          std::lock_guard<std::mutex> lock(m);
          games.insert(name + "|" + std::to_string(stamp));
          ++acknowledged;
        }
        return true;
      });
    });
  const auto until = Clock::now() + std::chrono::seconds(20);
  const auto stored = [&] {
    std::lock_guard<std::mutex> lock(m);
    return acknowledged >= 2 * r.uploaders && static_cast<int>(accounts.size()) >= r.uploaders;
  };
  while (!stored() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The uploads pause from here until the database is replaced and the
  // reader held meanwhile has made its first read: a write made before
  // would find the database replaced, and a server that then opens no more
  // readers and takes its side files from beside the path would keep that
  // reader out of harm's way, which is not what the round is there to show.
  paused = true;
  for (int wait = 0; writing > 0 && wait < 10000; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Then the readers: many reads at once, for which a server that opens
  // its readers as they are wanted opens new ones (the first of them held,
  // with the held reader).
  if (!r.preload.empty()) std::ofstream(hold) << "hold\n";
  for (int f = 0; f < r.fetchers; ++f)
    load.emplace_back([&] {
      loop(10, [&](int) {
        judge(Answer(port, testsupport::TableTarget(1)), true);
        return true;
      });
    });
  for (int l = 0; l < r.logins; ++l)
    load.emplace_back([&] {
      loop(4, [&](int) {
        const int k = nextReader++;
        if (k >= r.logins * perLogin) return false;
        judge(Answer(port, testsupport::LoginTarget("reader" + std::to_string(k), "pass1")), false);
        return true;
      });
    });
  // Replaced once a reader is held (or 3 s on, when none is opened any
  // more); without the held reader, as the first answer comes, while a
  // server that opens its readers as they are wanted is opening them.
  const auto more = Clock::now() + std::chrono::seconds(3);
  if (!r.preload.empty() && r.waitForHold) {
    while (!(r.held = Exists(hold + ".held")) && Clock::now() < more)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    while (answered < 1 && Clock::now() < more) std::this_thread::yield();
  }
  std::string moved;
  if (r.log && rename((other + "-wal").c_str(), (db + "-wal").c_str()) != 0) moved += "the log; ";
  if (rename(other.c_str(), db.c_str()) != 0) moved += "the file; ";
  replaced = true;
  if (r.waitForHold) unlink(hold.c_str());
  // Once the held reader is opened, and has made its first read, the
  // uploads go on.
  const auto resume = Clock::now() + std::chrono::seconds(5);
  while (r.held && ReadFile(hold + ".held").find("read\n") == std::string::npos && Clock::now() < resume)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  paused = false;
  for (std::thread& t : load) t.join();
  if (!moved.empty()) r.setup = "could not move " + moved;

  // The end: a table and a login answered right within 30 tries each.
  bool table = false, login = false;
  for (int k = 0; k < finals && !(table && login); ++k) {
    if (!table) table = judge(Answer(port, testsupport::TableTarget(1)), true);
    if (!login)
      login = judge(Answer(port, testsupport::LoginTarget("reader" + std::to_string(r.logins * perLogin + k), "pass1")),
                    false);
    if (!(table && login)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  r.stuck = !(table && login);
  if (!r.preload.empty()) r.held = r.held || Exists(hold + ".held");
  r.status = server.Term();
  r.err = server.err();
  r.saidLost = r.err.find("is lost") != std::string::npos;
  r.copyFailed = r.err.find("cannot copy it to ") != std::string::npos;
  r.copy = CopyNamed(r.err);
  r.games = static_cast<int>(games.size());
  r.accounts = static_cast<int>(accounts.size());
  // What the copy holds of what was acknowledged (all of it missing
  // when there is none).
  r.missing = r.copy.empty() ? r.games + r.accounts : Lost(r.copy, games, accounts);
}

// ---------------------------------------------------------------------------
// The server's log taken from beside its database while two players upload:
// removed, or another database's log moved onto its name; then the server
// killed (SIGKILL) or stopped (SIGTERM), and started again on the same
// database.

struct WalRound {
  std::string server, folder;
  bool foreign = false;  // another database's log moved in (else removed)
  bool kill = false;     // SIGKILL (else SIGTERM)

  std::string setup;
  int games = 0;               // acknowledged
  bool told = false;           // the line naming the log and what happened to it
  std::string toldLine;
  int acknowledgedAfter = 0;   // of the games sent once it was told
  int sentAfter = 0;
  bool foreignThere = true;    // the foreign log at its place while the server ran
  int status = -1;             // at SIGTERM
  std::string aside;           // <db>-wal.foreign-..., once stopped
  bool asideWhole = false;     // holding the foreign log's bytes
  bool asideTold = false;      // a line naming the log and the file aside
  bool restarted = false;
  int lost = 0;                // acknowledged and not found after the start
  std::string integrity;       // PRAGMA integrity_check after the start
  bool replayed = false;       // Eve's game (the foreign log's) found after the start
  bool saidLost = false;
  std::string err;
};

inline void Run(WalRound& r) {
  const std::string db = r.folder + "/scores.db", wal = db + "-wal", foreign = r.folder + "/foreign-wal";
  std::string foreignBytes;
  if (!Seeded(r, db) || !ForeignLogMade(r, r.foreign, foreign, foreignBytes)) return;
  std::set<std::string> games;
  std::mutex m;
  {
    LiveServer server(r.server, r.folder, ServeArgs(db));
    const int port = Listening(server, r.setup);
    if (port <= 0) return;
    std::atomic<int> stage{0}, sent[2] = {0, 0}, acked[2] = {0, 0};
    // Uploader u's game k (scored k: the stamp's last three digits, as k
    // stays under 1000): true when acknowledged.
    const auto upload = [&](int u, int k) { return Upload(port, u, 10000 * (u + 1) + k, games, m); };
    std::vector<std::thread> players;
    for (int u = 0; u < 2; ++u)
      players.emplace_back([&, u] {
        // Until the log is taken (at most 200 games), and 20 after.
        int after = 0;
        for (int k = 0; k < 200 && after < 20; ++k) {
          if (stage > 0) ++after;
          acked[u] += upload(u, k);
          ++sent[u];
        }
      });
    const auto until = Clock::now() + std::chrono::seconds(20);
    while ((acked[0] < 5 || acked[1] < 5) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool taken = r.foreign ? rename(foreign.c_str(), wal.c_str()) == 0 : unlink(wal.c_str()) == 0;
    stage = 1;
    for (std::thread& t : players) t.join();
    if (!taken) r.setup = "could not take the log";
    r.told = WaitLogTold(server, wal, 5);
    if (r.told) r.toldLine = LogToldLine(server.err(), wal);
    if (r.told)
      for (int u = 0; u < 2; ++u)
        for (int k = 0; k < 3; ++k) {
          r.acknowledgedAfter += upload(u, 500 + k);
          ++r.sentAfter;
        }
    r.foreignThere = !r.foreign || ReadFile(wal) == foreignBytes;
    if (r.kill) server.Kill();
    else r.status = server.Term();
    r.err = server.err();
  }
  r.games = static_cast<int>(games.size());
  r.saidLost = r.err.find("is lost") != std::string::npos;
  if (r.foreign && !r.kill) {
    r.aside = ForeignAside(r.folder);
    r.asideWhole = !r.aside.empty() && ReadFile(r.aside) == foreignBytes;
    // A line naming the file aside, and the log by its own name too.
    const auto namesTheLog = [&](const std::string& line) {
      for (size_t at = line.find(wal); at != std::string::npos; at = line.find(wal, at + 1))
        if (line.compare(at + wal.size(), 9, ".foreign-") != 0) return true;
      return false;
    };
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      r.asideTold = r.asideTold || (!r.aside.empty() && line.find(r.aside) != std::string::npos && namesTheLog(line));
  }
  // A start on the same database, and a clean stop: then what it holds.
  {
    LiveServer again(r.server, r.folder, {"--port", "0", "--db", db});
    r.restarted = again.port() > 0;
    if (r.restarted) Answer(again.port(), testsupport::TableTarget(2));
    const int status = again.Term();
    r.restarted = r.restarted && status == 0;
    r.err += "--- the start after:\n" + again.err();
  }
  r.lost = Missing(db, games);
  r.integrity = FileCheck(db);
  r.replayed = HoldsEvesGame(db);
}

// ---------------------------------------------------------------------------
// The log removed from beside the database of a quiet server: `games`
// games acknowledged, then half a second of table fetches, the log
// removed, and no write after. Then the server killed (SIGKILL) once it
// has told the host (or `wait` seconds on); or, with `put`, one game sent,
// another database's log put at the log's name once the server has said
// the log was removed, and the server stopped (SIGTERM). Then a start on
// the same database.

struct QuietRound {
  std::string server, folder;
  int games = 200;
  bool put = false;
  double wait = 3;
  std::vector<std::string> environment;  // the server's, added (a library loaded into it, say)

  std::string setup;
  int acknowledged = 0;
  int toldMs = -1;            // from the removal to the line telling it, -1 for none within `wait`
  std::string toldLine;
  int acknowledgedAfter = 0;  // of the game sent once the log was removed (with `put`)
  int status = -1;            // at SIGTERM (with `put`)
  std::string aside;          // <db>-wal.foreign-..., once stopped (with `put`)
  bool asideWhole = false;    // holding the bytes put there
  bool asideTold = false;     // a line naming it
  bool shmLeft = false;       // <db>-shm there after the clean stop (with `put`)
  AfterStart after;
  std::string err;
};

inline void Run(QuietRound& r) {
  const std::string db = r.folder + "/scores.db", wal = db + "-wal", foreign = r.folder + "/foreign-wal";
  std::string foreignBytes;
  if (!Seeded(r, db) || !ForeignLogMade(r, r.put, foreign, foreignBytes)) return;
  std::set<std::string> games;
  std::mutex m;
  {
    LiveServer server(r.server, r.folder, ServeArgs(db), r.environment);
    const int port = Listening(server, r.setup);
    if (port <= 0) return;
    std::vector<std::thread> players;
    for (int u = 0; u < 2; ++u)
      players.emplace_back([&, u] {
        for (int k = 0, acked = 0; k < r.games && acked < r.games / 2; ++k)
          acked += Upload(port, u, 10000 * (u + 1) + k, games, m);
      });
    for (std::thread& t : players) t.join();
    const auto fetching = Clock::now() + std::chrono::milliseconds(500);
    for (int k = 0; k < 5000 && Clock::now() < fetching; ++k) Answer(port, testsupport::TableTarget(2));
    const auto removed = Clock::now();
    if (unlink(wal.c_str()) != 0) r.setup = "could not remove the log";
    if (WaitLogTold(server, wal, r.wait))
      r.toldMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - removed).count());
    r.toldLine = LogToldLine(server.err(), wal);
    if (r.put) {
      r.acknowledgedAfter = Upload(port, 0, 90000, games, m);
      // (The game sent tells the host on a server that finds the log
      // taken only at a write.)
      WaitLogTold(server, wal, 5);
      if (rename(foreign.c_str(), wal.c_str()) != 0) r.setup = "could not put the foreign log";
      r.status = server.Term();
    } else {
      server.Kill();
    }
    r.err = server.err();
  }
  r.acknowledged = static_cast<int>(games.size());
  if (r.put) {
    r.shmLeft = Exists(db + "-shm");
    r.aside = ForeignAside(r.folder);
    r.asideWhole = !r.aside.empty() && ReadFile(r.aside) == foreignBytes;
    r.asideTold = !r.aside.empty() && r.err.find(r.aside) != std::string::npos;
  }
  r.after = StartAgain(r.server, r.folder, db, games, r.err);
}

// ---------------------------------------------------------------------------
// A log left beside no database: a server killed (SIGKILL) once it has
// acknowledged `games` games, which then live in its log alone; its
// database's file moved away alone (to keep it, say), or with `emptyFile`
// an empty file put at the path in its place; a start on the same path;
// then the file moved back, and a start again.

struct LoneLogRound {
  std::string server, folder;
  int games = 50;
  bool emptyFile = false;

  std::string setup;
  int acknowledged = 0;
  bool inLogOnly = false;     // none of them in the database's file alone as the kill left it, the log not empty
  bool refused = false;       // the start beside the log alone did not serve
  std::string refusal;        // what it said ("cannot ...")
  bool logUntouched = false;  // the log, byte for byte, after that start
  bool madeLeft = false;      // a database file left at the path by it (none was there)
  AfterStart after;           // the start with the file moved back
  std::string err;
};

// Serves the seeded `db` until `count` games are acknowledged (added to
// `games`), and kills the server (SIGKILL): they live in the log alone.
// Whether they do (none of them in the database's file alone, the log not
// empty); "" in `setup` unless the server did not start. What it said is
// added to `err`.
inline bool GamesInTheLogAlone(const std::string& binary, const std::string& folder, const std::string& db,
                               int count, std::set<std::string>& games, std::string& setup, std::string& err) {
  std::mutex m;
  {
    LiveServer server(binary, folder, ServeArgs(db));
    const int port = Listening(server, setup);
    if (port <= 0) return false;
    for (int k = 0; k < 2 * count && static_cast<int>(games.size()) < count; ++k)
      Upload(port, k % 2, 30000 + k, games, m);
    server.Kill();
    err += server.err();
  }
  const std::string alone = folder + "/alone.db";
  std::ofstream(alone, std::ios::binary) << ReadFile(db);
  bool read = false;
  int found = 0;
  for (const std::string& row : Rows(alone, "SELECT account || '|' || stamp FROM scores", &read))
    found += static_cast<int>(games.count(row));
  std::error_code ec;
  for (const char* side : {"", "-wal", "-shm"}) std::filesystem::remove(alone + side, ec);
  return read && found == 0 && !ReadFile(db + "-wal").empty();
}

inline void Run(LoneLogRound& r) {
  const std::string db = r.folder + "/scores.db", wal = db + "-wal", kept = r.folder + "/kept.db";
  if (!Seeded(r, db)) return;
  std::set<std::string> games;
  r.inLogOnly = GamesInTheLogAlone(r.server, r.folder, db, r.games, games, r.setup, r.err);
  r.acknowledged = static_cast<int>(games.size());
  if (!r.setup.empty()) return;
  const std::string log = ReadFile(wal);
  if (rename(db.c_str(), kept.c_str()) != 0) r.setup = "could not move the database away";
  if (r.emptyFile) std::ofstream(db).flush();
  {
    LiveServer server(r.server, r.folder, ServeArgs(db));
    r.refused = server.port() <= 0;
    if (r.refused) server.Term();
    else server.Kill();
    r.err += "--- the start beside the log alone:\n" + server.err();
    std::istringstream lines(server.err());
    for (std::string line; std::getline(lines, line) && r.refusal.empty();)
      if (line.find("cannot") != std::string::npos) r.refusal = line;
  }
  r.logUntouched = Exists(wal) && ReadFile(wal) == log;
  r.madeLeft = !r.emptyFile && Exists(db);
  if (rename(kept.c_str(), db.c_str()) != 0) r.setup = "could not move the database back";
  r.after = StartAgain(r.server, r.folder, db, games, r.err);
}

// ---------------------------------------------------------------------------
// The log removed while two players upload and one fetches tables, and the
// server killed (SIGKILL) `killAfterUs` microseconds after; then a start on
// the same database.

struct BusyKillRound {
  std::string server, folder;
  int killAfterUs = 1000;
  int before = 400;  // games acknowledged before the log is removed

  std::string setup;
  int acknowledged = 0;
  AfterStart after;
  std::string err;
};

inline void Run(BusyKillRound& r) {
  const std::string db = r.folder + "/scores.db", wal = db + "-wal";
  if (!Seeded(r, db)) return;
  std::set<std::string> games;
  std::mutex m;
  {
    LiveServer server(r.server, r.folder, ServeArgs(db));
    const int port = Listening(server, r.setup);
    if (port <= 0) return;
    std::atomic<bool> killed{false};
    std::atomic<int> acked{0};
    std::vector<std::thread> players;
    for (int u = 0; u < 2; ++u)
      players.emplace_back([&, u] {
        for (int k = 0; k < 20 * r.before && !killed; ++k) acked += Upload(port, u, 10000 * (u + 1) + k, games, m);
      });
    players.emplace_back([&] {
      for (int k = 0; k < 40 * r.before && !killed; ++k) Answer(port, testsupport::TableTarget(2));
    });
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (acked < r.before && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (unlink(wal.c_str()) != 0) r.setup = "could not remove the log";
    const auto at = Clock::now() + std::chrono::microseconds(r.killAfterUs);
    while (Clock::now() < at) {
    }
    kill(server.pid(), SIGKILL);
    killed = true;
    server.Kill();  // (reaped)
    for (std::thread& t : players) t.join();
    r.err = server.err();
  }
  r.acknowledged = static_cast<int>(games.size());
  r.after = StartAgain(r.server, r.folder, db, games, r.err);
}

// ---------------------------------------------------------------------------
// The log removed while a write is committed: the held-commit library
// (tests/support/held_commit.cpp) holds the commit of a game, or of a new
// account, at the sync of the log, after the server's check before the
// write; the log is removed then, the commit let go, and the server killed
// (SIGKILL) as soon as it has answered. Then a start on the same
// database.

inline constexpr char kHoldCommitVariable[] = "PIBBO_HOLD_COMMIT";

struct CommitHoldRound {
  std::string server, folder, preload;  // preload: the held-commit library
  bool account = false;                 // a new account's commit held (else a game's)

  std::string setup;
  bool held = false;           // the commit was held as the log was removed
  std::string answer;          // what the player was answered
  bool acknowledged = false;
  bool told = false;           // the line telling the log removed written before the kill (it may be on its way)
  bool found = false;          // the game or account, at the start after
  AfterStart after;
  std::string err;
};

inline void Run(CommitHoldRound& r) {
  const std::string db = r.folder + "/scores.db", wal = db + "-wal", hold = r.folder + "/hold";
  if (!Seeded(r, db)) return;
  std::set<std::string> games;
  std::mutex m;
  {
    LiveServer server(r.server, r.folder, ServeArgs(db), PreloadEnv(r.preload, kHoldCommitVariable, hold));
    const int port = Listening(server, r.setup);
    if (port <= 0) return;
    for (int k = 0; k < 3; ++k)
      if (!Upload(port, 0, 10000 + k, games, m)) r.setup = "a game before the hold was not acknowledged";
    std::ofstream(hold) << "hold\n";
    std::thread player([&] {
      if (r.account) {
        r.answer = Answer(port, testsupport::LoginTarget("heldplayer", "pass1"));
        r.acknowledged = r.answer.rfind("200 Welcome!", 0) == 0;
      } else {
        r.acknowledged = Upload(port, 1, 20000, games, m);
        r.answer = r.acknowledged ? "200 Score Saved" : "not saved";
      }
    });
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!(r.held = Exists(hold + ".held")) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (unlink(wal.c_str()) != 0) r.setup = "could not remove the log";
    std::ofstream(hold + ".go") << "go\n";
    player.join();
    kill(server.pid(), SIGKILL);
    server.Kill();
    r.err = server.err();
    r.told = !LogToldLine(r.err, wal).empty();
  }
  r.after = StartAgain(r.server, r.folder, db, games, r.err);
  if (r.account) {
    LiveServer again(r.server, r.folder, {"--port", "0", "--db", db});
    r.found =
        Answer(again.port(), testsupport::LoginTarget("heldplayer", "pass1")).rfind("200 Password Correct|", 0) == 0;
    again.Term();
  } else {
    r.found = !Rows(db, "SELECT 1 FROM scores WHERE account = 'uploader1' AND stamp = 20000").empty();
  }
}

// ---------------------------------------------------------------------------
// The database spoiled under the running server, then a file taken away:
// bytes that are no database written over the very file the server has
// open, as cp writes it, and then the database's file removed; or another
// database written over it, and then its log removed (`log`); or one page
// of it zeroed where it is (as a failing disk might leave it), the root
// of a table the server never writes (`spareRows` rows, 4 a page: 100
// pages at 400), and then the database's file moved to moved.db in its
// folder (`moved`): a check of it then finds each of those pages never
// used, in one row (and stops at its hundredth finding). Then a game
// sent, and the server stopped. The database holds 3000 games of Ann's on
// other weeks besides, so that the games the server stores touch only
// some of its pages.

struct SpoiledRound {
  std::string server, folder;
  bool log = false, moved = false;
  int spareRows = 400;  // moved: the rows of the table whose first page is zeroed

  std::string setup;
  std::string told;         // the lines of the stderr that tell what happened
  std::string copy;         // the copy aside named as saved ("is saved in")
  std::string copyCheck;    // PRAGMA integrity_check of that copy
  bool saidWhole = false;   // "which is whole", or "the file is whole"
  std::string fileCheck;    // PRAGMA integrity_check of the database after the stop (log removed)
  int lost = 0;             // games acknowledged and not in it then (log removed)
  int status = -1;
  std::string err;
};

inline void Run(SpoiledRound& r) {
  const std::string db = r.folder + "/scores.db", wal = db + "-wal", other = r.folder + "/other.db";
  if (!Seeded(r, db)) return;
  std::string bytes;
  {
    sqlite3* c = nullptr;
    const char* const add =
        "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < 3000)"
        " INSERT INTO scores (account, week, mode, level, flags, score, name, badges, stamp, quit, best)"
        " SELECT 'annplayer', 100 + n % 50, 1, 0, 0, n, 'Ann', 0, 20000 + n, 0, '' FROM k";
    if (sqlite3_open(db.c_str(), &c) != SQLITE_OK || sqlite3_exec(c, add, nullptr, nullptr, nullptr) != SQLITE_OK)
      r.setup = std::string("Ann's games: ") + sqlite3_errmsg(c);
    sqlite3_close(c);
    if (!r.setup.empty()) return;
  }
  // The table of `moved`: its root page, and the page size, in bytes.
  int64_t root = 0, pageSize = 0;
  if (r.moved) {
    sqlite3* c = nullptr;
    const std::string spare =
        "CREATE TABLE spare (x); WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " +
        std::to_string(r.spareRows) + ") INSERT INTO spare SELECT randomblob(900) FROM k";
    if (sqlite3_open(db.c_str(), &c) != SQLITE_OK ||
        sqlite3_exec(c, spare.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      r.setup = std::string("the spare table: ") + sqlite3_errmsg(c);
    sqlite3_close(c);
    const std::vector<std::string> at = Rows(db, "SELECT rootpage FROM sqlite_master WHERE name = 'spare'"),
                                   size = Rows(db, "PRAGMA page_size");
    if (at.size() == 1 && size.size() == 1) {
      root = std::atoll(at[0].c_str());
      pageSize = std::atoll(size[0].c_str());
    }
    if (root <= 1 || pageSize <= 0) r.setup = "the spare table's root page is not known";
    if (!r.setup.empty()) return;
  }
  if (r.log) {
    if (!MakeOtherDatabase(r.folder, other, other + "-wal")) r.setup = "the other database could not be made";
    bytes = ReadFile(other);
  } else if (!r.moved) {
    bytes.assign(48 * 1024, '\0');
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>("not a database\n"[k % 15]);
  }
  std::set<std::string> games;
  std::mutex m;
  {
    LiveServer server(r.server, r.folder, ServeArgs(db));
    const int port = Listening(server, r.setup);
    if (port <= 0) return;
    for (int k = 0; k < 20; ++k) Upload(port, k % 2, 10000 * (k % 2 + 1) + k, games, m);
    if (r.moved) {
      const std::string zeros(static_cast<size_t>(pageSize), '\0');
      const int fd = open(db.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0 || pwrite(fd, zeros.data(), zeros.size(), (root - 1) * pageSize) != pageSize)
        r.setup = "could not zero the page";
      if (fd >= 0) close(fd);
    } else {
      std::ofstream over(db, std::ios::binary | std::ios::trunc);  // (as cp writes: the same file)
      over << bytes;
    }
    if (r.moved ? rename(db.c_str(), (r.folder + "/moved.db").c_str()) != 0 : unlink((r.log ? wal : db).c_str()) != 0)
      r.setup = "could not take the file away";
    Upload(port, 0, 30000, games, m);
    server.WaitErr([&](const std::string& err) { return err.find("while the server ran") != std::string::npos; },
                   5);
    r.status = server.Term();
    r.err = server.err();
  }
  r.told = ToldOfFiles(r.err, false);
  r.copy = CopyNamed(r.told);
  if (!r.copy.empty()) r.copyCheck = FileCheck(r.copy);
  r.saidWhole = r.told.find("which is whole") != std::string::npos ||
                r.told.find("the file is whole") != std::string::npos;
  if (r.log) {
    r.fileCheck = FileCheck(db);
    r.lost = Missing(db, games);
  }
}

// ---------------------------------------------------------------------------
// The log removed while another program holds a read of the database (a
// backup reading, say): its snapshot is older than the server's last
// games, so the server cannot write them from the log into the file until
// it ends. Games acknowledged, the read begun, more games acknowledged,
// the log removed; once the server has told it (a server that looks at
// its files only at a write is sent a game after 3 s), games sent one
// after another for `writing` seconds (each refused), and then, `pause`
// seconds after the last, the server stopped (SIGTERM), the read still
// held. How long each took is what is judged.

struct HeldSnapshotRound {
  std::string server, folder;
  double writing = 4, pause = 1.5;
  // Players sending games at once: alone, one each 0.5 s; more, each one
  // each 0.1 s (100 at the most).
  int players = 1;
  // With the held-reader library loaded (`preload`), the file it notes the
  // server's folds of the log in (kFoldTimesVariable).
  std::string preload, foldTimes;

  std::string setup;
  std::string toldLine;      // the line telling the log removed
  int writes = 0;            // games sent once the log was removed
  int acknowledged = 0;      // of them
  int slowestWriteMs = -1;   // the longest answer to one of them
  int stopMs = -1;           // from SIGTERM to the end
  int64_t termAtMs = -1;     // when SIGTERM was sent (the steady clock, ms)
  int status = -1;
  std::string err;
};

inline void Run(HeldSnapshotRound& r) {
  const std::string db = r.folder + "/scores.db", wal = db + "-wal";
  if (!Seeded(r, db)) return;
  std::set<std::string> games;
  std::mutex m;
  sqlite3* reader = nullptr;
  {
    LiveServer server(r.server, r.folder, ServeArgs(db),
                      r.preload.empty() ? std::vector<std::string>{}
                                        : PreloadEnv(r.preload, kFoldTimesVariable, r.foldTimes));
    const int port = Listening(server, r.setup);
    if (port <= 0) return;
    HeldReadBetweenGames(port, db, games, m, reader, r.setup);
    if (unlink(wal.c_str()) != 0) r.setup = "could not remove the log";
    std::mutex counted;
    const auto send = [&](int k) {
      const auto sent = Clock::now();
      const bool acknowledged = Upload(port, k % 2, 30000 + k, games, m);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
      std::lock_guard<std::mutex> lock(counted);
      r.acknowledged += acknowledged;
      ++r.writes;
      r.slowestWriteMs = std::max(r.slowestWriteMs, static_cast<int>(took.count()));
    };
    if (r.setup.empty() && !WaitLogTold(server, wal, 3)) send(100);
    if (!r.setup.empty() || !WaitLogTold(server, wal, 15)) {
      if (r.setup.empty()) r.setup = "the removal was not told: " + server.err();
      sqlite3_close(reader);
      return;
    }
    r.toldLine = LogToldLine(server.err(), wal);
    const auto until = Clock::now() + std::chrono::duration<double>(r.writing);
    if (r.players <= 1) {
      for (int k = 0; k < 100 && Clock::now() < until; ++k) {
        send(k);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    } else {
      std::vector<std::thread> players;
      for (int p = 0; p < r.players; ++p)
        players.emplace_back([&, p] {
          for (int k = 0; k < 100 && Clock::now() < until; ++k) {
            send(1000 * (p + 1) + k);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        });
      for (std::thread& t : players) t.join();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(r.pause));
    const auto stopped = Clock::now();
    r.termAtMs = std::chrono::duration_cast<std::chrono::milliseconds>(stopped.time_since_epoch()).count();
    r.status = server.Term();
    r.stopMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count());
    r.err = server.err();
  }
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
}

// ---------------------------------------------------------------------------
// The database moved away (renamed in its folder, to moved.db) while
// another program holds a read of it (a backup reading, say) begun before
// the server's last games and account, so that what the server
// acknowledged cannot all be written from its log into the moved file
// while the read lasts. Games acknowledged, the read begun, more games and
// an account acknowledged, the file moved, and a game sent (refused: the
// server finds the move at it). Then the read ends `release` seconds after
// the server told of the move, and the server is stopped (SIGTERM) once it
// says what it acknowledged is written into the moved file (10 s at the
// most); or, with `release` negative, the server is stopped with the read
// still held, which ends only once the server has. What the moved file
// and the copy aside hold then is what is judged.

struct MovedHeldRound {
  std::string server, folder;
  double release = 1;

  std::string setup;
  std::string told;        // the lines telling of the move and of what followed
  int acknowledged = 0;    // games and accounts
  std::string movedCheck;  // PRAGMA integrity_check of moved.db, once all ended
  int movedLost = 0;       // games and accounts acknowledged and not in moved.db then
  std::string copy;        // the copy aside named as saved ("is saved in"), if any
  int copyLost = 0;        // games and accounts acknowledged and not in the copy
  int status = -1;
  std::string err;
};

inline void Run(MovedHeldRound& r) {
  const std::string db = r.folder + "/scores.db", moved = r.folder + "/moved.db";
  if (!Seeded(r, db)) return;
  std::set<std::string> games, accounts;
  std::mutex m;
  sqlite3* reader = nullptr;
  const auto told = [](const std::string& err) { return err.find("while the server ran") != std::string::npos; };
  {
    LiveServer server(r.server, r.folder, ServeArgs(db));
    const int port = Listening(server, r.setup);
    if (port <= 0) return;
    HeldReadBetweenGames(port, db, games, m, reader, r.setup);
    if (!NewAccount(port, "lateplayer", accounts, m)) r.setup = "the account after the read was not acknowledged";
    if (rename(db.c_str(), moved.c_str()) != 0) r.setup = "could not move the database";
    if (r.setup.empty() && Upload(port, 0, 30000, games, m)) r.setup = "a game after the move was acknowledged";
    if (!r.setup.empty() || !server.WaitErr(told, 15)) {
      if (r.setup.empty()) r.setup = "the move was not told: " + server.err();
      sqlite3_close(reader);
      return;
    }
    if (r.release >= 0) {
      std::this_thread::sleep_for(std::chrono::duration<double>(r.release));
      sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
      server.WaitErr([](const std::string& err) { return err.find("now written") != std::string::npos; }, 10);
    }
    r.status = server.Term();
    r.err = server.err();
  }
  // (Read-only, the other program's connection writes nothing as it ends.)
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  r.acknowledged = static_cast<int>(games.size() + accounts.size());
  r.told = ToldOfFiles(r.err);
  r.copy = CopyNamed(r.told);
  if (!r.copy.empty()) r.copyLost = Lost(r.copy, games, accounts);
  r.movedCheck = FileCheck(moved);
  r.movedLost = Lost(moved, games, accounts);
}

// ---------------------------------------------------------------------------
// The log taken from beside the database while the server runs (another
// database's log moved onto its name), and once the server has told of
// that, its database's file taken too: the other database's file moved
// onto it (so the host has moved another database in, its log first), or
// the file removed, or moved (renamed, to moved.db). Or, with
// `movedFirst`, the database's file moved to moved.db first, and then
// removed from there (`then` kRemoved). Games and an account acknowledged
// before, and a game sent after each step (refused). Then the server
// stopped (SIGTERM). Where the games and accounts acknowledged are found
// after it is what is judged, and what the host was told.

struct TakenTwiceRound {
  std::string server, folder;
  enum Then { kReplaced, kRemoved, kMoved } then = kReplaced;
  bool movedFirst = false;

  std::string setup;
  std::string told;      // the lines telling of the files taken, and of what followed
  int acknowledged = 0;  // games and accounts
  std::string copy;      // the copy aside named as saved ("is saved in"), if any
  int copyLost = 0;      // acknowledged, and not in the copy (all without one)
  std::string movedCheck;  // PRAGMA integrity_check of moved.db (kMoved)
  int movedLost = 0;       // acknowledged, and not in moved.db (kMoved)
  bool otherAtPath = false;  // the database at the path holds the other's rows after the stop (kReplaced)
  int status = -1;
  std::string err;
};

inline void Run(TakenTwiceRound& r) {
  const std::string db = r.folder + "/scores.db", wal = db + "-wal", other = r.folder + "/other.db",
                    moved = r.folder + "/moved.db";
  if (!Seeded(r, db)) return;
  if (!MakeOtherDatabase(r.folder, other, other + "-wal")) {
    r.setup = "the other database could not be made";
    return;
  }
  std::set<std::string> games, accounts;
  std::mutex m;
  {
    LiveServer server(r.server, r.folder, ServeArgs(db));
    const int port = Listening(server, r.setup);
    if (port <= 0) return;
    for (int k = 0; k < 10; ++k)
      if (!Upload(port, k % 2, 10000 * (k % 2 + 1) + k, games, m)) r.setup = "a game was not acknowledged";
    if (!NewAccount(port, "lateplayer", accounts, m)) r.setup = "the account was not acknowledged";
    const auto fileTold = [&](const std::string& err) {
      return err.find("the database " + db + " ") != std::string::npos &&
             err.find(" while the server ran", err.find("the database " + db + " ")) != std::string::npos;
    };
    if (r.movedFirst ? rename(db.c_str(), moved.c_str()) != 0 : rename((other + "-wal").c_str(), wal.c_str()) != 0)
      r.setup = "could not take the first file";
    if (r.setup.empty() && Upload(port, 0, 30000, games, m)) r.setup = "a game after the first was acknowledged";
    if (!r.setup.empty() || !(r.movedFirst ? server.WaitErr(fileTold, 15) : WaitLogTold(server, wal, 15))) {
      if (r.setup.empty()) r.setup = "the first file taken was not told: " + server.err();
      return;
    }
    const bool took = r.movedFirst                          ? unlink(moved.c_str()) == 0
                      : r.then == TakenTwiceRound::kReplaced ? rename(other.c_str(), db.c_str()) == 0
                      : r.then == TakenTwiceRound::kRemoved  ? unlink(db.c_str()) == 0
                                                             : rename(db.c_str(), moved.c_str()) == 0;
    if (!took) r.setup = "could not take the second file";
    Upload(port, 1, 30001, games, m);
    if (r.movedFirst)
      server.WaitErr([](const std::string& err) { return err.find("went was removed too") != std::string::npos; }, 8);
    else
      server.WaitErr(fileTold, 8);
    r.status = server.Term();
    r.err = server.err();
  }
  r.acknowledged = static_cast<int>(games.size() + accounts.size());
  r.told = ToldOfFiles(r.err);
  r.copy = CopyNamed(r.told);
  r.copyLost = r.copy.empty() ? r.acknowledged : Lost(r.copy, games, accounts);
  if (r.then == TakenTwiceRound::kMoved && !r.movedFirst) {
    r.movedCheck = FileCheck(moved);
    r.movedLost = Lost(moved, games, accounts);
  }
  if (r.then == TakenTwiceRound::kReplaced) r.otherAtPath = HoldsEvesGame(db);
}

// ---------------------------------------------------------------------------
// A start raced by the host moving another database onto the server's path:
// its file and its log (-wal), as two `mv` would, while the server starts.
// The server's own database is one it made and stopped cleanly (no log);
// the other holds 640 games and 400 accounts of its own, half of the games
// in its file and the rest, and every account, in its log. Once the start
// has ended (listening, or failed) and the moves are done, a server that
// started makes 5 new accounts and is killed; then the database at the path
// is read as the next start would find it.

// The other database: its file at `file` and its log at `log`, as SQLite
// leaves them while a connection has it open. False when it could not be
// made.
inline bool MakeFullOtherDatabase(const std::string& folder, const std::string& file, const std::string& log) {
  const std::string made = folder + "/other-full-made.db";
  sqlite3* c = nullptr;
  const std::string games =
      "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < 320) INSERT INTO scores"
      " (account, week, mode, level, flags, score, name, badges, stamp, quit, best) SELECT 'otherbase', 260, 1, 0, 0,"
      " n, 'Oth', 0, ";
  const std::string sql =
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
      "CREATE TABLE accounts (name TEXT PRIMARY KEY, salt TEXT NOT NULL, hash TEXT NOT NULL);"
      "CREATE TABLE scores (id INTEGER PRIMARY KEY, account TEXT NOT NULL REFERENCES accounts(name), week INTEGER,"
      " mode INTEGER, level INTEGER, flags INTEGER, score INTEGER, name TEXT, badges INTEGER, stamp INTEGER,"
      " quit INTEGER, best TEXT);"
      "CREATE INDEX scores_order ON scores(week, mode, level, flags, score, stamp);"
      "CREATE UNIQUE INDEX scores_game ON scores(account, week, mode, level, flags, stamp);"
      "INSERT INTO accounts VALUES ('otherbase', '', 'x');" +
      games + "20000 + n, 0, '' FROM k; PRAGMA wal_checkpoint(TRUNCATE);" +
      "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < 400) INSERT INTO accounts"
      " SELECT 'other' || n, '', 'x' FROM k;" +
      games + "30000 + n, 0, '' FROM k;";
  bool ok = sqlite3_open(made.c_str(), &c) == SQLITE_OK &&
            sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  const std::string bytes = ReadFile(made), logBytes = ReadFile(made + "-wal");
  ok = ok && !logBytes.empty();
  sqlite3_close(c);
  std::error_code ec;
  for (const char* side : {"", "-wal", "-shm"}) std::filesystem::remove(made + side, ec);
  std::ofstream(file, std::ios::binary) << bytes;
  std::ofstream(log, std::ios::binary) << logBytes;
  return ok && ReadFile(file) == bytes && ReadFile(log) == logBytes;
}

struct StartRound {
  std::string server, folder;
  enum Order { kFileThenLog, kLogThenFile, kBetween } order = kFileThenLog;
  int delayUs = 0;     // from the server's spawn to the moves (kBetween: to the second; the first is made before it)
  int gapUs = 1500;    // between the two moves (two mv commands)

  std::string setup;
  bool started = false;   // said it listens
  std::string failedWith;  // "cannot open the database ..." (or what else it said) when it did not
  bool mixed = false;     // served a database file through a log not its own (the files it held, by identity)
  std::string held;       // which of them it held: "ours", "other's file", "other's log"
  int acknowledged = 0;   // of 5 new accounts
  std::string integrity;  // of the database at the path, as the next start finds it
  int otherGames = 0, otherAccounts = 0;  // the other database's, found there (640 and 400 when all)
  bool otherLogGone = false;  // the other's log, moved in, is at its name no more
  std::string err;
};

inline constexpr int kOtherGames = 640, kOtherAccounts = 400;

inline void Run(StartRound& r) {
  const std::string db = r.folder + "/scores.db", other = r.folder + "/other.db";
  if (!Seeded(r, db)) return;
  if (Exists(db + "-wal") || !MakeFullOtherDatabase(r.folder, other, other + "-wal")) {
    r.setup = "the databases could not be made";
    return;
  }
  struct stat ours {}, file {}, log {};
  stat(db.c_str(), &ours);
  stat(other.c_str(), &file);
  stat((other + "-wal").c_str(), &log);
  const auto move = [&](bool theFile) {
    return theFile ? rename(other.c_str(), db.c_str()) == 0
                   : rename((other + "-wal").c_str(), (db + "-wal").c_str()) == 0;
  };
  bool moved = true;
  if (r.order == StartRound::kBetween) moved = move(true);
  const auto spawned = Clock::now();
  std::thread host([&] {
    std::this_thread::sleep_until(spawned + std::chrono::microseconds(r.delayUs));
    if (r.order == StartRound::kBetween) {
      moved = move(false) && moved;
      return;
    }
    const bool fileFirst = r.order == StartRound::kFileThenLog;
    moved = move(fileFirst) && moved;
    std::this_thread::sleep_for(std::chrono::microseconds(r.gapUs));
    moved = move(!fileFirst) && moved;
  });
  {
    LiveServer server(r.server, r.folder, {"--port", "0", "--db", db});
    host.join();
    const int port = server.port();
    r.started = port > 0;
    if (r.started) {
      // The files it holds, by identity.
      bool holds[3] = {};
      const struct stat* const named[3] = {&ours, &file, &log};
      std::error_code ec;
      const std::string fds = "/proc/" + std::to_string(server.pid()) + "/fd";
      for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (stat(it->path().c_str(), &st) != 0) continue;
        for (int k = 0; k < 3; ++k)
          holds[k] = holds[k] || (st.st_dev == named[k]->st_dev && st.st_ino == named[k]->st_ino);
      }
      const char* const names[3] = {"ours", "other's file", "other's log"};
      for (int k = 0; k < 3; ++k)
        if (holds[k]) r.held += std::string(r.held.empty() ? "" : ", ") + names[k];
      r.mixed = (holds[0] && holds[2]) || (holds[1] && (holds[0] || !holds[2]));
      for (int k = 0; k < 5; ++k)
        r.acknowledged +=
            Answer(port, testsupport::LoginTarget("fresh" + std::to_string(k), "pass1")).rfind("200 Welcome!", 0) == 0;
      server.Kill();
    } else {
      server.Term();
    }
    r.err = server.err();
    if (!r.started) {
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line) && r.failedWith.empty();)
        if (line.find("cannot") != std::string::npos) r.failedWith = line;
      if (r.failedWith.empty()) r.failedWith = "(nothing said)";
    }
  }
  if (!moved) r.setup = "could not move the other database";
  struct stat at {};
  r.otherLogGone = !(stat((db + "-wal").c_str(), &at) == 0 && at.st_dev == log.st_dev && at.st_ino == log.st_ino);
  r.integrity = FileCheck(db);
  const std::vector<std::string> games = Rows(db, "SELECT count(*) FROM scores WHERE account = 'otherbase'");
  const std::vector<std::string> accounts = Rows(db, "SELECT count(*) FROM accounts WHERE name GLOB 'other[0-9]*'");
  r.otherGames = games.size() == 1 ? std::atoi(games[0].c_str()) : 0;
  r.otherAccounts = accounts.size() == 1 ? std::atoi(accounts[0].c_str()) : 0;
}

}  // namespace storefiles
