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
#include <thread>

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

}  // namespace

Store::Store(int readingThreads) : wanted_(std::max(kReaders, readingThreads)) {}

bool Store::Open(const std::string& path, std::string& error) {
  using Clock = std::chrono::steady_clock;
  // Another start on the same database, at the same moment, is waited for
  // this long at the most.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  DatabaseFiles files;
  bool shmReady = true;
  if (!Private(path)) {
    if (!(CheckFiles(path, files, error) && TakeFile(files, until, error))) return false;
    RemoveProbes(files.folder, files.real);
    shmReady = PrepareShm(files);
  }
  const auto fail = [&](const std::string& why) {
    error = why;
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
    return fail(!writer_->db ? "out of memory"
                : readOnly   ? path + ": opened read-only" + MakeIt("it readable and writable")
                             : sqlite3_errmsg(writer_->db));
  }
  db_ = writer_->db;
  sqlite3_busy_timeout(db_, 5000);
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
    const bool ok =
        Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;") && Exec("BEGIN IMMEDIATE") &&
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
    if (ok) break;
    const int code = sqlite3_errcode(db_);
    const std::string why = Cause(db_, files.folder);
    Exec("ROLLBACK");
    if ((code == SQLITE_BUSY || code == SQLITE_LOCKED) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    return fail(why);
  }
  path_ = path;
  folder_ = files.folder;
  real_ = files.real;
  const std::pair<const std::string*, FileId*> sides[] = {{&files.wal, &wal_}, {&files.shm, &shm_}};
  for (const auto& [name, id] : sides) {
    struct stat side {};
    if (!Private(path) && stat(name->c_str(), &side) == 0) *id = {side.st_dev, side.st_ino, true};
  }
  if (!Private(path)) {
    lockFd_ = files.fd;
    if (!OpenReaders(error)) {
      lockFd_ = -1;  // (closed by RemoveMade)
      return fail(error);
    }
    sweep_ = {files.folder, files.real};
  }
  if (!shmReady)
    Note("%s could not be made ready for a full disk, as another program (a live backup, the sqlite3 shell) had"
         " the database open as the server started: on btrfs, should its disk fill, a write into that file may"
         " end the server (every game acknowledged is kept). To have it ready, start the server again while no"
         " other program has the database open",
         files.shm.c_str());
  return true;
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
    // database held goes with the store.
    std::string error;
    if (Gone() && told && !saved_ && !SaveAgain(true, error)) {
      if (logOnly_)
        Note("what the server acknowledged since its log %s-wal was last written into %s could not be written there"
             " as the server stopped either, and is lost: %s",
             real_.c_str(), path_.c_str(), error.c_str());
      else
        Note("what the database %s held before it %s could not be saved as the server stopped either, and is"
             " lost: %s",
             path_.c_str(), how_.c_str(), error.c_str());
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
// before and after; none is opened later.
bool Store::OpenReaders(std::string& error) {
  // Files found not the store's: a reader may have opened another
  // database and emptied the -shm, so no connection folds the log into
  // the file as it closes, and the log stays as it is for the next start.
  const auto replaced = [&] {
    for (const auto& c : idle_) sqlite3_db_config(c->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    error = "the database or its log (-wal) was moved, replaced or removed while the server started; start it again";
    return false;
  };
  for (int i = 0; i < wanted_; ++i) {
    if (!FilesStillOurs()) return replaced();
    auto c = std::make_unique<Connection>();
    if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      error = c->db ? "cannot open a connection to read with: " + std::string(sqlite3_errmsg(c->db)) : "out of memory";
      return false;
    }
    sqlite3_busy_timeout(c->db, 5000);
    if (sqlite3_exec(c->db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
      error = "cannot read with a connection of its own: " + Cause(c->db, folder_);
      return false;
    }
    idle_.push_back(std::move(c));
    if (!FilesStillOurs()) return replaced();
  }
  readers_ = wanted_;
  return true;
}

void Store::ReadFailed(Reading& c, const char* what) { Note("cannot read %s: %s", what, sqlite3_errmsg((*c).db)); }

bool Store::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

}  // namespace scoreserver
