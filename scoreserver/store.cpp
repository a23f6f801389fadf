#include "store.h"

#include "log.h"
#include "store_connection.h"
#include "store_files.h"
#include "store_words.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace scoreserver {

namespace {

// The readers' connections, all opened as the store opens: one for each
// thread that may read at once (the HTTP library's and the hash pool's,
// as the handler counts them), so that none waits for one, and this many
// at the least. Each holds two descriptors of its own (the database and
// its log; the -shm is the process's, shared). They are handed out in
// turn (Reading, in store_connection.h).
constexpr int kReaders = 16;

// A database of one connection alone: in memory, or a private temporary one.
bool Private(const std::string& path) { return path.empty() || path == ":memory:"; }

// The server's tables, each with every column it reads and writes.
const struct {
  const char* table;
  std::vector<const char*> columns;
} kTables[] = {
    {"scores", {"id", "account", "week", "mode", "level", "flags", "score", "name", "badges", "stamp", "quit", "best"}},
    {"accounts", {"name", "salt", "hash"}},
};

// Whether the database `db` has open is a score server's, judged from its
// schema alone, with nothing written: the server's tables, each with every
// column the server uses (a table of the host's own beside them is let
// be), or no table at all yet (a new database, or an empty file). Any
// other is another program's, and the start changes nothing in it: not
// even its journal mode, which the first write of a start sets (WAL) for
// good. False, with SQLite's failure left on `db`, where the schema
// cannot be read; else true, with what the database lacks in `lacks`
// ("" for nothing).
bool JudgeTables(sqlite3* db, std::string& lacks) {
  lacks.clear();
  // The rows of `sql` (one text column), with `bound` as its parameter.
  const auto rows = [db](const char* sql, const char* bound, std::vector<std::string>& out) {
    out.clear();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return false;
    if (bound) sqlite3_bind_text(s, 1, bound, -1, SQLITE_STATIC);
    int code;
    while ((code = sqlite3_step(s)) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    return sqlite3_finalize(s) == SQLITE_OK && code == SQLITE_DONE;
  };
  std::vector<std::string> found;
  if (!rows("SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' LIMIT 1", nullptr, found))
    return false;
  if (found.empty()) return true;
  for (const auto& [table, columns] : kTables) {
    if (!rows("SELECT lower(name) FROM pragma_table_info(?1)"
              " WHERE EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE)",
              table, found))
      return false;
    if (found.empty()) {
      lacks = std::string("no such table: ") + table;
      return true;
    }
    for (const char* column : columns)
      if (std::find(found.begin(), found.end(), column) == found.end()) {
        lacks = std::string("no such column: ") + table + "." + column;
        return true;
      }
  }
  return true;
}

// SQLite's wait for a lock another program holds, as the store starts
// with a stop to wait on: in steps of 10 ms at the most, each on the stop,
// up to `most` for one lock, as SQLite's busy timeout would; it gives up
// at once (SQLite then fails with BUSY) once the stop is true.
struct StartBusy {
  const WaitForStop& stop;
  std::chrono::milliseconds most;
  std::chrono::steady_clock::time_point since{};

  static int Wait(void* self, int tries) {
    StartBusy& busy = *static_cast<StartBusy*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (tries == 0) busy.since = now;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(busy.since + busy.most - now);
    if (left.count() <= 0) return 0;
    return busy.stop(std::min(left, std::chrono::milliseconds(10))) ? 0 : 1;
  }
};

}  // namespace

Store::Store(int readingThreads) : wanted_(std::max(kReaders, readingThreads)) {}

size_t Store::FilesFor(int readingThreads) { return 4 + 2 * static_cast<size_t>(std::max(kReaders, readingThreads)); }

bool Store::Open(const std::string& path, std::string& error, const WaitForStop& stop) {
  using Clock = std::chrono::steady_clock;
  // Another server or program that has the database busy as this start
  // sets it up is waited for this long at the most, counted from the
  // start's turn (CheckFiles: another start is waited for there).
  Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  // Every wait of the start waits on `stop`, and the start ends once it
  // is true, with what it waited for in `error`.
  bool stopped = false;
  const WaitForStop stopping = !stop ? WaitForStop{} : [&](std::chrono::milliseconds wait) {
    if (stop(wait)) stopped = true;
    return stopped;
  };
  DatabaseFiles files;
  bool shmReady = true;
  if (!Private(path)) {
    if (!CheckFiles(path, files, error, stopping)) return false;  // (when stopped, what it waited for)
    until = Clock::now() + std::chrono::seconds(10);
    if (!TakeFile(files, until, error, stopping)) {
      if (stopped) {
        RemoveMade(files);
        error = "another start of the database " + path + " to let go of it";
      }
      return false;
    }
    if (!AsFirstSeen(files, error)) {
      RemoveMade(files);
      return false;
    }
    RemoveProbes(files.folder, files.real);
    shmReady = PrepareShm(files);
  }
  // Every file SQLite opens from here until the last reader's first read,
  // by the descriptor it holds, and none but the store's (store_files.cpp).
  OpenWatch opens;
  if (!Private(path)) opens.Guard(&files);
  // Whether the files at the path are no longer those the start took:
  // the database moved, replaced or removed meanwhile, or the log SQLite
  // was let open replaced. Then SQLite's words for what it found (a file
  // it could not open, say) would not tell the host what happened.
  const auto movedMeanwhile = [&] {
    if (Private(path) || files.fd < 0) return false;
    if (!SameFile(files.fd, files.real)) return true;
    struct stat wal {};
    const FileMark& log = opens.Log();
    return log.known && (stat(files.wal.c_str(), &wal) != 0 || static_cast<uint64_t>(wal.st_dev) != log.dev ||
                         static_cast<uint64_t>(wal.st_ino) != log.ino);
  };
  // Whether the guard kept SQLite from a file, and why the start then
  // fails: a log that holds something, put beside a database with no pages
  // (missing as the start looked, or empty) is a lone log, as at the first
  // look.
  const auto refused = [&] { return opens.Refused() != OpenWatch::Refusal::kNone; };
  const auto guarded = [&]() -> std::string {
    struct stat log {};
    switch (opens.Refused()) {
      case OpenWatch::Refusal::kLone:
        return LoneLog(files, opens.LoneBytes(), true);
      case OpenWatch::Refusal::kLog:
        if ((files.made || files.empty) && !opens.Log().known && stat(files.wal.c_str(), &log) == 0)
          return LoneLog(files, log.st_size, true);
        return RacedStart(files, opens.Log());
      default:
        return RacedStart(files, opens.Log());
    }
  };
  // A start that fails closes its connections with nothing written into
  // the database's file and nothing removed by name: a file at the log's
  // name may not be the store's by now, and a reader that opened another
  // database may have spoilt the -shm that its connections share, so
  // that a checkpoint would write wrong pages. What it made itself goes
  // by RemoveMade, known by its identity.
  const auto fail = [&](const std::string& why) {
    error = why;
    for (const auto& c : idle_) KeepFiles(c->db);
    if (writer_ && writer_->db) KeepFiles(writer_->db);
    idle_.clear();
    readers_ = 0;
    writer_.reset();
    db_ = nullptr;
    RemoveMade(files);
    return false;
  };
  writer_ = std::make_unique<Connection>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (Private(path) ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &writer_->db, flags, nullptr) != SQLITE_OK ||
      sqlite3_db_readonly(writer_->db, "main") == 1) {
    // (SQLite opens read-only a file it may not write, and says nothing.)
    const bool readOnly = writer_->db && sqlite3_errcode(writer_->db) == SQLITE_OK;
    if (refused()) return fail(guarded());
    if (movedMeanwhile()) return fail(RacedStart(files, opens.Log()));
    // (A path too long for SQLite was refused before: CheckFiles.)
    return fail(!writer_->db ? "out of memory"
                : readOnly   ? path + ": opened read-only" + MakeIt("it readable and writable")
                             : ReadCause(writer_->db));
  }
  db_ = writer_->db;
  // While the start sets the database up, SQLite's wait for another
  // program's lock waits on the stop as well; the busy timeout, as it
  // serves, once set up.
  StartBusy startBusy{stopping, std::chrono::milliseconds(kWriteWaitMs)};
  if (stopping) sqlite3_busy_handler(db_, &StartBusy::Wait, &startBusy);
  else sqlite3_busy_timeout(db_, kWriteWaitMs);
  // Older databases: the same tables; a game uploaded again used to be
  // stored again, so the copies go before one row per game is enforced.
  // A table is read in its order straight from an index of its own
  // (scores_order), which replaces the one that ended at the score: with
  // it, every game tied at the top was read and sorted at each fetch.
  // The log (WAL) lets reads go on beside a write; every stored game is
  // synced to disk before it is acknowledged. A start beside another on
  // the same database may find it busy (SQLite gives up at once where
  // waiting could deadlock): it tries again.
  for (;;) {
    // Another program's database is refused as it was found.
    std::string lacks;
    const bool judged = JudgeTables(db_, lacks);
    if (judged && !lacks.empty()) {
      NoteMade(opens, files);
      if (refused()) return fail(guarded());
      if (movedMeanwhile()) return fail(RacedStart(files, opens.Log()));
      const char* const named = sqlite3_db_filename(db_, "main");
      return fail(lacks + SqliteAdvice(SQLITE_ERROR, named ? named : path));
    }
    const bool ok =
        judged && Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;") && Exec("BEGIN IMMEDIATE") &&
        Exec("CREATE TABLE IF NOT EXISTS accounts (name TEXT PRIMARY KEY, salt TEXT NOT NULL, hash TEXT NOT NULL);"
             "CREATE TABLE IF NOT EXISTS scores (id INTEGER PRIMARY KEY, account TEXT NOT NULL"
             " REFERENCES accounts(name), week INTEGER, mode INTEGER, level INTEGER, flags INTEGER, score INTEGER,"
             " name TEXT, badges INTEGER, stamp INTEGER, quit INTEGER, best TEXT);"
             "CREATE INDEX IF NOT EXISTS scores_order ON scores(week, mode, level, flags, score, stamp);"
             "DROP INDEX IF EXISTS scores_table;") &&
        Exec("DELETE FROM scores WHERE NOT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'scores_game')"
             " AND id NOT IN (SELECT MIN(id) FROM scores GROUP BY account, week, mode, level, flags, stamp);"
             "CREATE UNIQUE INDEX IF NOT EXISTS scores_game ON scores(account, week, mode, level, flags, stamp);") &&
        Exec("COMMIT");
    if (ok) {
      sqlite3_busy_timeout(db_, kWriteWaitMs);
      break;
    }
    const int code = sqlite3_errcode(db_);
    const std::string why = stopped ? "" : Cause(db_, files.folder);
    Exec("ROLLBACK");
    const std::chrono::milliseconds between{10};
    if (!stopped && (code == SQLITE_BUSY || code == SQLITE_LOCKED) && Clock::now() < until) {
      if (!stopping) {
        std::this_thread::sleep_for(between);
        continue;
      }
      if (!stopping(between)) continue;
    }
    if (stopped) {
      NoteMade(opens, files);
      return fail("another program to let go of its lock on the database " + path);
    }
    // A writer kept from another database's files moved in meanwhile, or
    // that read them, or whose files are no longer at the path: the start
    // says so, rather than what SQLite made of them.
    NoteMade(opens, files);
    if (refused()) return fail(guarded());
    const std::string name = Private(path) ? "" : sqlite3_db_filename(db_, "main");
    int shm = -1;
    const bool opened = !Private(path) && opens.Works() && !opens.Of(name).empty() &&
                        !opens.Of(name + "-wal").empty() && !opens.Of(name + "-shm").empty();
    const auto at = [](const std::string& file, const FileMark& id) {
      struct stat st {};
      return stat(file.c_str(), &st) == 0 && id.known && st.st_dev == id.dev && st.st_ino == id.ino;
    };
    struct stat taken {};
    const bool logOurs = opened && WritersFilesOurs(opens, files, shm);
    const bool replaced =
        opened && (!logOurs || fstat(files.fd, &taken) != 0 ||
                   !at(files.real, {static_cast<uint64_t>(taken.st_dev), static_cast<uint64_t>(taken.st_ino), true}) ||
                   !at(files.wal, wal_));
    if (!replaced && movedMeanwhile()) return fail(RacedStart(files, opens.Log()));
    return fail(replaced ? RacedStart(files, logOurs ? wal_ : FileMark{}) : why);
  }
  path_ = path;
  folder_ = files.folder;
  real_ = files.real;
  int shmFd = -1;
  if (!Private(path)) {
    lockFd_ = files.fd;
    NoteMade(opens, files);
    const bool ours = WritersFilesOurs(opens, files, shmFd);
    if (!ours || !OpenReaders(opens, error)) {
      lockFd_ = -1;  // (closed by RemoveMade)
      if (refused()) return fail(guarded());
      if (movedMeanwhile()) error.clear();
      return fail(ours && !error.empty() ? error : RacedStart(files, ours ? wal_ : FileMark{}));
    }
    sweep_ = {files.folder, files.real};
    // The -shm that SQLite holds, as the last check: another program
    // that closed the database between PrepareShm and the writer's first
    // read removed the file made ready, and SQLite made a new one.
    if (shmFd >= 0) shmReady = ShmReady(shmFd, shm_);
  }
  if (!shmReady)
    Note("%s could not be made ready for a full disk, as another program (a live backup, the sqlite3 shell) had"
         " the database open as the server started: on btrfs, should its disk fill, a write into that file may"
         " end the server (every game acknowledged is kept). To have it ready, start the server again while no"
         " other program has the database open",
         files.shm.c_str());
  return true;
}

// The side files that SQLite's opens made in this start, by the identity
// they had then, noted for RemoveMade (a -shm made by PrepareShm is
// noted there).
void Store::NoteMade(const OpenWatch& opens, DatabaseFiles& files) {
  if (!opens.Works() || !db_) return;
  const char* const named = sqlite3_db_filename(db_, "main");
  const std::string name = named ? named : "";
  for (const OpenWatch::Opened& o : opens.Of(name + "-wal"))
    if (o.made) files.madeWal = o.file;
  for (const OpenWatch::Opened& o : opens.Of(name + "-shm"))
    if (o.made) files.madeShm = o.file;
}

// After the writer's first read: whether the files it opened are the
// store's. Its database is the file TakeFile took; its log, the file the
// writer holds (its identity noted in wal_, and the -shm's in shm_), is
// one the guard let SQLite open (OpenWatch::Allow, which holds each of the
// others below too, and refuses any other before SQLite reads it), or
// one its own open made, or the one at the log's name as the start first
// looked (CheckFiles) beside the database it found then (AsFirstSeen
// holds it to be the one taken), or, failing both, one that holds nothing
// (another program that read the database meanwhile may leave one), one
// that another server or start of the database made or wrote (it holds
// the mark on the file: it may have made the log after this start looked,
// and not opened the -shm yet), or one that another program which has the
// database open may have written: any other was put there meanwhile,
// another database's, and reading the store's database through it would
// mix the two. `shm`: the descriptor SQLite
// holds the -shm by, or -1. Where the opens are not seen, the files at
// the names now are taken for the writer's.
bool Store::WritersFilesOurs(const OpenWatch& opens, const DatabaseFiles& files, int& shm) {
  if (!opens.Works()) {
    const std::pair<const std::string*, FileMark*> sides[] = {{&files.wal, &wal_}, {&files.shm, &shm_}};
    for (const auto& [name, id] : sides) {
      struct stat side {};
      if (stat(name->c_str(), &side) == 0) *id = {side.st_dev, side.st_ino, true};
    }
    return true;
  }
  const std::string name = sqlite3_db_filename(db_, "main");
  struct stat db {};
  if (fstat(files.fd, &db) != 0) return false;
  const std::vector<OpenWatch::Opened> dbs = opens.Of(name), wals = opens.Of(name + "-wal"),
                                       shms = opens.Of(name + "-shm");
  if (dbs.empty() || wals.empty() || shms.empty()) return false;
  for (const OpenWatch::Opened& o : dbs)
    if (o.file.dev != db.st_dev || o.file.ino != db.st_ino) return false;
  const OpenWatch::Opened& log = wals.back();
  wal_ = log.file;
  shm_ = shms.back().file;
  shm = shms.back().fd;
  for (const OpenWatch::Opened& o : wals)
    if (o.file.dev != log.file.dev || o.file.ino != log.file.ino) return false;
  const FileMark& first = files.at[1];
  const bool madeHere = log.made,
             thereFirst = files.at[0].known && first.known && first.dev == log.file.dev && first.ino == log.file.ino;
  struct stat held {};
  const bool empty = fstat(log.fd, &held) == 0 && static_cast<uint64_t>(held.st_dev) == log.file.dev &&
                     static_cast<uint64_t>(held.st_ino) == log.file.ino && held.st_size == 0;
  const FileMark& allowed = opens.Log();
  const bool guarded = allowed.known && allowed.dev == log.file.dev && allowed.ino == log.file.ino;
  return guarded || madeHere || thereFirst || empty || OthersTookIt(files.fd) || OthersHaveIt(shm);
}

bool Store::Account(const std::string& name, std::optional<std::pair<std::string, std::string>>& found) {
  found.reset();
  Reading c(*this);
  Statement find(*c, "SELECT salt, hash FROM accounts WHERE name = ?");
  find.Text(1, name);
  if (find.Row()) found.emplace(find.ColText(0), find.ColText(1));
  else if (find.Failed()) return ReadFailed(c, "an account"), false;
  return true;
}

Store::Added Store::AddAccount(const std::string& name, const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Gone()) return Added::kFailed;
  Statement add(*writer_, "INSERT OR IGNORE INTO accounts (name, salt, hash) VALUES (?, '', ?)");
  if (!add.Text(1, name).Text(2, hash).Done()) {
    Note("cannot store a new account: %s", Cause(db_, folder_).c_str());
    return Added::kFailed;
  }
  const bool added = sqlite3_changes(db_) == 1;
  // Removed between the check and the commit: stored where no start finds it.
  if (Gone()) return Added::kFailed;
  return added ? Added::kAdded : Added::kTaken;
}

void Store::ReplaceHash(const std::string& name, const std::string& old, const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Gone()) return;
  Statement up(*writer_, "UPDATE accounts SET salt = '', hash = ? WHERE name = ? AND hash = ?");
  up.Text(1, hash).Text(2, name).Text(3, old).Done();
}

Store::Saved Store::SaveGame(const std::string& name, int64_t week, const Game& g,
                             const std::function<bool()>& allowed, const std::function<void()>& unused) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Unless a new game is stored, `unused` is called as this ends, within the lock.
  struct Unless {
    const std::function<void()>& unused;
    bool stored = false;
    ~Unless() {
      if (!stored) unused();
    }
  } unless{unused};
  if (Gone()) return Saved::kFailed;
  Statement seen(*writer_,
                 "SELECT 1 FROM scores WHERE account = ? AND week = ? AND mode = ? AND level = ? AND flags = ?"
                 " AND stamp = ?");
  seen.Text(1, name).Int(2, week).Int(3, g.mode).Int(4, g.level).Int(5, g.flags).Int(6, g.stamp);
  if (seen.Row()) return Saved::kAlready;
  if (!allowed()) return Saved::kRefused;
  Statement add(*writer_,
                "INSERT OR IGNORE INTO scores (account, week, mode, level, flags, score, name, badges, stamp, quit,"
                " best) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  add.Text(1, name).Int(2, week).Int(3, g.mode).Int(4, g.level).Int(5, g.flags).Int(6, g.score).Text(7, g.name);
  add.Int(8, g.badges).Int(9, g.stamp).Int(10, g.quit).Text(11, g.best);
  if (!add.Done()) {
    Note("cannot store a game: %s", Cause(db_, folder_).c_str());
    return Saved::kFailed;
  }
  const bool added = sqlite3_changes(db_) == 1;
  // Removed between the check and the commit: stored where no start finds it.
  if (Gone()) return Saved::kFailed;
  unless.stored = added;
  return added ? Saved::kSaved : Saved::kAlready;
}

std::optional<std::vector<Game>> Store::Best(int64_t week, int64_t mode, int64_t level, int64_t flags, int limit) {
  std::vector<Game> games;
  Reading c(*this);
  Statement rows(*c,
                 "SELECT score, name, badges, stamp, level, mode, flags, quit, best FROM scores"
                 " WHERE week = ? AND mode = ? AND level = ? AND flags = ? ORDER BY score DESC, stamp DESC, id DESC"
                 " LIMIT ?");
  rows.Int(1, week).Int(2, mode).Int(3, level).Int(4, flags).Int(5, limit);
  while (rows.Row()) {
    Game& g = games.emplace_back();
    g.score = rows.ColInt(0);
    g.name = rows.ColText(1);
    g.badges = rows.ColInt(2);
    g.stamp = rows.ColInt(3);
    g.level = rows.ColInt(4);
    g.mode = rows.ColInt(5);
    g.flags = rows.ColInt(6);
    g.quit = rows.ColInt(7);
    g.best = rows.ColText(8);
  }
  if (rows.Failed()) return ReadFailed(c, "a table"), std::nullopt;
  return games;
}

Store::~Store() {
  // The watch first: it looks at the files under mutex_, as a write does.
  if (watch_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(watchMutex_);
      watchEnding_ = true;
    }
    watchEnd_.notify_all();
    watch_.join();
  }
  if (lockFd_ >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    const bool told = gone_;
    // Taken away with no write after: told, and saved, now. A copy that
    // failed before (its disk full, say) is tried once more: what the
    // database held goes with the store. So is the writing into the file
    // where a database moved went, which a read in another program held
    // up.
    std::string error;
    if (Gone() && told && (!saved_ || foldOwed_) && !SaveAgain(true, error) && !saved_) {
      if (logOnly_)
        Note("what the server acknowledged since its log %s-wal was last written into %s could not be written there"
             " as the server stopped either, and is lost: %s",
             real_.c_str(), path_.c_str(), error.c_str());
      else
        Note("what the database %s held before it %s could not be saved as the server stopped either, and is"
             " lost: %s",
             path_.c_str(), how_.c_str(), error.c_str());
    }
    if (gone_ && saved_ && foldOwed_) {
      const std::string found = NotWhole(""), why = error.empty() ? "" : " (" + error + ")";
      Note("the file where the database %s went is not whole (%s): writing into it everything the server"
           " acknowledged was held up until the server stopped%s; the copy %s holds everything: to go on with it,"
           " put the copy at %s (or start the server with --db naming it), not that file",
           path_.c_str(), found.empty() ? "it lacks the games and accounts acknowledged last" : found.c_str(),
           why.c_str(), copy_.c_str(), path_.c_str());
    }
    // The last connection closed folds the log into the file it has open
    // and then removes the log and the -shm by their names: files of those
    // names now may not be the store's. So they stay, and
    // MoveForeignLogAside looks at them once the connections are closed.
    if (gone_) {
      int keep = 1;
      for (const auto& c : idle_) sqlite3_file_control(c->db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    }
  }
  idle_.clear();  // the readers first: the last connection closed folds the log into the file
  writer_.reset();
  if (lockFd_ >= 0) {
    MoveForeignLogAside();
    close(lockFd_);  // only now: see TakeFile
  }
}

// SQLite opens the database's log (-wal) by its name at a connection's
// first read, and from then on reads it by the index (-shm) that the
// store's other connections share: another file at that name would be
// read as if it were the store's log. A connection that opened another
// database at the path would open the store's -shm by name as a file of
// its own, and, since a process does not see its own locks, take itself
// for the first user and empty it under the running store. So every
// reader is opened here, as the store opens, each with its first read,
// with the database and its log at the path checked to be the store's
// before and after, and the files each reader opened (`opens`) checked
// to be the writer's: the database TakeFile took, the log the writer
// holds, and no -shm of its own; none is opened later.
bool Store::OpenReaders(const OpenWatch& opens, std::string& error) {
  const std::string name = sqlite3_db_filename(db_, "main");
  const auto same = [](const OpenWatch::Opened& o, const FileMark& id) {
    return id.known && o.file.known && o.file.dev == id.dev && o.file.ino == id.ino;
  };
  // Whether the reader `c`, its first read made, opened the writer's
  // files and no other (the opens seen from `from` onward).
  const auto readersFiles = [&](sqlite3* c, size_t from) {
    if (!opens.Works()) return true;
    const char* const named = sqlite3_db_filename(c, "main");
    struct stat db {};
    if (!named || name != named || fstat(lockFd_, &db) != 0 || !opens.Of(name + "-shm", from).empty()) return false;
    const std::vector<OpenWatch::Opened> dbs = opens.Of(name, from), wals = opens.Of(name + "-wal", from);
    if (dbs.empty() || wals.empty()) return false;
    for (const OpenWatch::Opened& o : dbs)
      if (!same(o, {static_cast<uint64_t>(db.st_dev), static_cast<uint64_t>(db.st_ino), true})) return false;
    for (const OpenWatch::Opened& o : wals)
      if (!same(o, wal_)) return false;
    return true;
  };
  for (int i = 0; i < wanted_; ++i) {
    if (!FilesStillOurs()) {
      error.clear();
      return false;
    }
    const size_t from = opens.Count();
    auto c = std::make_unique<Connection>();
    if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      error = c->db ? "cannot open a connection to read with: " + ReadCause(c->db) : "out of memory";
      KeepFiles(c->db);
      return false;
    }
    sqlite3_busy_timeout(c->db, 5000);
    const bool read =
        sqlite3_exec(c->db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!read) error = "cannot read with a connection of its own: " + Cause(c->db, folder_);
    const bool ours = readersFiles(c->db, from);
    idle_.push_back(std::move(c));  // (closed by Open as it fails)
    if (!ours || !FilesStillOurs()) {
      error.clear();
      return false;
    }
    if (!read) return false;
  }
  readers_ = wanted_;
  return true;
}

// Closed without a checkpoint, and without SQLite removing the log (or
// the -shm) by its name should it be the last connection to close.
void Store::KeepFiles(sqlite3* db) {
  if (!db) return;
  int persist = 1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

void Store::ReadFailed(Reading& c, const char* what) { Note("cannot read %s: %s", what, ReadCause((*c).db).c_str()); }

bool Store::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace scoreserver
