#include "store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>

namespace scoreserver {

// A connection and the statements it has prepared, by their text (the
// store's texts are constants: their addresses name them).
struct Store::Connection {
  sqlite3* db = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> prepared;
  ~Connection() {
    for (const auto& [sql, s] : prepared) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    const auto at = prepared.find(sql);
    if (at != prepared.end()) return at->second;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      sqlite3_finalize(s);
      return nullptr;
    }
    prepared.emplace(sql, s);
    return s;
  }
};

namespace {

// Connections the reads may have open at once: more than the threads that
// read (the library's and the hash pool's), so that none waits for one.
constexpr int kReaders = 16;

// A statement of a connection, prepared once; reset when done with, which
// ends its read of the database.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(Store::Connection& c, const char* sql) : s(c.Prepare(sql)) {}
  ~Statement() {
    if (!s) return;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Text(int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, int64_t v) {
    sqlite3_bind_int64(s, i, v);
    return *this;
  }
  bool Row() { return s && sqlite3_step(s) == SQLITE_ROW; }
  bool Done() { return s && sqlite3_step(s) == SQLITE_DONE; }
  std::string ColText(int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
  }
  int64_t ColInt(int i) { return sqlite3_column_int64(s, i); }
};

// A database of one connection alone: in memory, or a private temporary one.
bool Private(const std::string& path) { return path.empty() || path == ":memory:"; }

// The user this process runs as, by name.
std::string ServerUser() {
  const uid_t uid = geteuid();
  if (const passwd* p = getpwuid(uid)) return p->pw_name;
  return "uid " + std::to_string(uid);
}

// What to do about a file or folder the server may not use: "; make
// `what` by USER, ...".
std::string MakeIt(const std::string& what) {
  return "; make " + what + " by " + ServerUser() + ", the user the server runs as";
}

// The database's files, and whether each was there before this start.
struct DatabaseFiles {
  std::string db, wal, shm;
  bool had[3] = {};
};

// Checks, before SQLite touches anything, that this process may read and
// write the database and those of its side files (-wal, -shm) that are
// there, and make those that are not in their folder: SQLite, left to
// find out for itself, would open the database read-only, make a -shm
// that refuses every later start, and fail only at its first write. Then
// makes a missing database, for this user alone: SQLite gives the side
// files the database's own mode. False, with what is wrong, which file,
// and what to do in `error`, having made nothing.
bool PrepareFiles(const std::string& path, DatabaseFiles& files, std::string& error) {
  namespace fs = std::filesystem;
  // SQLite keeps the side files beside the file a link leads to.
  struct stat link {};
  std::error_code ec;
  const std::string real =
      lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? fs::canonical(path, ec).string() : path;
  if (ec) {
    error = path + ": " + ec.message();
    return false;
  }
  files.db = path;
  files.wal = real + "-wal";
  files.shm = real + "-shm";
  const std::string folder = fs::path(real).has_parent_path() ? fs::path(real).parent_path().string() : ".";
  bool folderChecked = false;
  const std::string* const names[3] = {&real, &files.wal, &files.shm};
  for (int i = 0; i < 3; ++i) {
    const std::string& name = *names[i];
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
      files.had[i] = true;
      if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        const std::string why = std::strerror(errno);
        error = name + ": " + why + MakeIt("it readable and writable");
        return false;
      }
      continue;
    }
    if (errno != ENOENT) {
      error = name + ": " + std::strerror(errno);
      return false;
    }
    if (!folderChecked && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      const std::string why = std::strerror(errno);
      error = "cannot make " + name + " in " + folder + ": " + why + MakeIt("the folder writable");
      return false;
    }
    folderChecked = true;
  }
  if (files.had[0]) return true;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
  } else if (errno == EEXIST) {
    files.had[0] = true;  // made meanwhile by another: it keeps its mode
  } else {
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// After a start that failed: the files this start made go again, so that
// it leaves nothing behind. (A side file that was there stays: a -wal left
// by a crash holds games that were acknowledged.)
void RemoveMade(const DatabaseFiles& files) {
  if (files.had[0]) return;
  unlink(files.db.c_str());
  if (!files.had[1]) unlink(files.wal.c_str());
  if (!files.had[2]) unlink(files.shm.c_str());
}

}  // namespace

// A connection to read with, for as long as the object lives: one of the
// readers' (opened when none is idle, up to kReaders), or, for a private
// database or when no other can be opened, the writer's in its turn.
class Store::Reading {
 public:
  explicit Reading(Store& store) : store_(store) {
    if (!Private(store.path_)) {
      std::unique_lock<std::mutex> lock(store.readersMutex_);
      store.readerFree_.wait(lock, [&store] { return !store.idle_.empty() || store.readers_ < kReaders; });
      if (!store.idle_.empty()) {
        own_ = std::move(store.idle_.back());
        store.idle_.pop_back();
      } else {
        ++store.readers_;
        lock.unlock();
        own_ = store.OpenReader();
        lock.lock();
        if (!own_) {
          --store.readers_;
          store.readerFree_.notify_one();
        }
      }
    }
    if (own_) {
      c_ = own_.get();
      return;
    }
    writerTurn_ = std::unique_lock<std::mutex>(store.mutex_);
    c_ = store.writer_.get();
  }
  ~Reading() {
    if (!own_) return;
    std::lock_guard<std::mutex> lock(store_.readersMutex_);
    store_.idle_.push_back(std::move(own_));
    store_.readerFree_.notify_one();
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  Connection& operator*() const { return *c_; }

 private:
  Store& store_;
  std::unique_ptr<Connection> own_;
  std::unique_lock<std::mutex> writerTurn_;
  Connection* c_ = nullptr;
};

Store::Store() = default;

Store::~Store() {
  idle_.clear();  // the readers first: the last connection closed folds the log into the file
  writer_.reset();
}

bool Store::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::unique_ptr<Store::Connection> Store::OpenReader() {
  auto c = std::make_unique<Connection>();
  if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return nullptr;
  sqlite3_busy_timeout(c->db, 5000);
  return c;
}

bool Store::Open(const std::string& path, std::string& error) {
  DatabaseFiles files;
  if (!Private(path) && !PrepareFiles(path, files, error)) return false;
  writer_ = std::make_unique<Connection>();
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (Private(path) ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &writer_->db, flags, nullptr) != SQLITE_OK ||
      sqlite3_db_readonly(writer_->db, "main") == 1) {
    // (SQLite opens read-only a file it may not write, and says nothing.)
    const bool readOnly = writer_->db && sqlite3_errcode(writer_->db) == SQLITE_OK;
    error = !writer_->db ? "out of memory"
            : readOnly   ? path + ": opened read-only" + MakeIt("it readable and writable")
                         : sqlite3_errmsg(writer_->db);
    writer_.reset();
    RemoveMade(files);
    return false;
  }
  db_ = writer_->db;
  path_ = path;
  sqlite3_busy_timeout(db_, 5000);
  // Older databases: the same tables; a game uploaded again used to be
  // stored again, so the copies go before one row per game is enforced.
  // A table is read in its order straight from an index of its own
  // (scores_order), which replaces the one that ended at the score: with
  // it, every game tied at the top was read and sorted at each fetch.
  // The log (WAL) lets reads go on beside a write; every stored game is
  // synced to disk before it is acknowledged.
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
  if (!ok) {
    error = sqlite3_errmsg(db_);
    Exec("ROLLBACK");
    writer_.reset();
    db_ = nullptr;
    RemoveMade(files);
    return false;
  }
  return true;
}

std::optional<std::pair<std::string, std::string>> Store::Account(const std::string& name) {
  Reading c(*this);
  Statement find(*c, "SELECT salt, hash FROM accounts WHERE name = ?");
  find.Text(1, name);
  if (!find.Row()) return std::nullopt;
  return std::make_pair(find.ColText(0), find.ColText(1));
}

Store::Added Store::AddAccount(const std::string& name, const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement add(*writer_, "INSERT OR IGNORE INTO accounts (name, salt, hash) VALUES (?, '', ?)");
  if (!add.Text(1, name).Text(2, hash).Done()) return Added::kFailed;
  return sqlite3_changes(db_) == 1 ? Added::kAdded : Added::kTaken;
}

void Store::ReplaceHash(const std::string& name, const std::string& old, const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement up(*writer_, "UPDATE accounts SET salt = '', hash = ? WHERE name = ? AND hash = ?");
  up.Text(1, hash).Text(2, name).Text(3, old).Done();
}

Store::Saved Store::SaveGame(const std::string& name, int64_t week, const Game& g,
                             const std::function<bool()>& allowed) {
  std::lock_guard<std::mutex> lock(mutex_);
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
  if (!add.Done()) return Saved::kFailed;
  return sqlite3_changes(db_) == 1 ? Saved::kSaved : Saved::kAlready;
}

std::vector<Game> Store::Best(int64_t week, int64_t mode, int64_t level, int64_t flags, int limit) {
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
  return games;
}

}  // namespace scoreserver
