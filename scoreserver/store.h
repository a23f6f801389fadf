// The score server's store: accounts and games in one SQLite database.
// Safe to use from many threads at once; each call is one statement or one
// transaction. Writes take turns on one connection; reads each have a
// connection of their own (the database's log lets them read beside a
// write), so a table or an account looked up never waits behind an upload,
// nor behind another read. Every read and write is a short walk down an
// index, however many games a table holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace scoreserver {

// One game as stored: its table (week, mode, level, flags), its numbers,
// the name it shows and its 30 Best values as "b1|b2|...|b30".
struct Game {
  int64_t score = 0, badges = 0, stamp = 0, level = 0, mode = 0, flags = 0, quit = 0;
  std::string name, best;
};

class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens or creates the database (":memory:" for one in memory) and brings
  // one made by an earlier server up to date. False, with the reason and
  // what to do in `error`, when it cannot; then it leaves none of the files
  // it made, unless another server or start has the database open.
  bool Open(const std::string& path, std::string& error);
  bool IsOpen() const { return db_ != nullptr; }

  // An account's salt and password hash (the salt is empty for hashes that
  // describe themselves) in `found`, or nullopt there for none. False when
  // it could not be read (SQLite failed): then nothing is known of it.
  bool Account(const std::string& name, std::optional<std::pair<std::string, std::string>>& found);
  enum class Added { kAdded, kTaken, kFailed };
  // A new account or game that cannot be stored is told on stderr (log.h),
  // with SQLite's reason.
  //
  // Before a write is acknowledged, and once more after it is committed,
  // the file at the database's path is checked to be still the one the
  // store has open. Once it is not (removed, or another put in its place),
  // every later new account and game fails (kFailed), nothing more is
  // written to the database, and the host is told once: what happened, and
  // the name of a copy of what the database held, saved beside it
  // (SaveAside in store.cpp), or, for a file moved or renamed, that it is
  // whole where it went. Reads go on from the database as it was.
  Added AddAccount(const std::string& name, const std::string& hash);
  // Replaces the account's hash, unless it has changed from `old` meanwhile.
  void ReplaceHash(const std::string& name, const std::string& old, const std::string& hash);

  // Stores the account's game of the week, unless it is stored already (the
  // account, the table and the time stamp name a game). `allowed` is asked,
  // within the same lock, before a new game is stored; `unused`, within
  // that lock too, whenever no new game was stored (whether `allowed` was
  // asked or not).
  enum class Saved { kSaved, kAlready, kRefused, kFailed };
  Saved SaveGame(const std::string& account, int64_t week, const Game& game, const std::function<bool()>& allowed,
                 const std::function<void()>& unused);
  // The table's best `limit` games: highest score first, the newest first
  // among equal scores (and the one stored last among games of one moment).
  // Nullopt when the table could not be read (SQLite failed).
  std::optional<std::vector<Game>> Best(int64_t week, int64_t mode, int64_t level, int64_t flags, int limit);

  // One connection with the statements it has prepared, kept for its next
  // use (store.cpp).
  struct Connection;

 private:
  class Reading;
  bool Exec(const char* sql);
  // A new connection for the reads, or null, when it cannot be opened or
  // the files at the path are no longer the store's (store.cpp).
  std::unique_ptr<Connection> OpenReader();
  // Whether the database's path and its log's still name the files the
  // store has open.
  bool FilesStillOurs() const;
  // Under mutex_: whether the database at path_ is no longer the one the
  // store has open; the first time it is not, tells the host and saves
  // what the database holds aside (or, for a file moved or renamed, writes
  // all it acknowledged into that file). A copy that failed is tried again
  // here, kRetrySeconds apart at the least.
  bool Gone();
  // Under mutex_, once gone: tries the copy of what the database held
  // again (`now`, or kRetrySeconds after the last try), and tells the host
  // when it is made. False, with why in `error` when it was tried, when not.
  bool SaveAgain(bool now, std::string& error);
  static constexpr int kRetrySeconds = 2;
  // A read that failed: told to the host, and its connection not kept.
  static void ReadFailed(Reading& c, const char* what);

  // A file by its device and inode, as stat() gives them.
  struct FileId {
    uint64_t dev = 0, ino = 0;
    bool known = false;
  };

  std::string path_, folder_;  // the database, and the folder its files are in ("" in memory)
  std::string real_;           // the file path_ leads to, its links followed ("" in memory)
  int lockFd_ = -1;        // the database's file, marked in use by this server (store.cpp)
  FileId wal_, shm_;       // its side files, as SQLite has them open
  bool gone_ = false;      // Gone() found it so (under mutex_)
  bool saved_ = false;     // and saved what it held aside, or needs no copy (moved, and whole)
  int64_t triedAt_ = 0;    // when the copy was last tried (steady clock, ms)
  bool stopping_ = false;  // the store is closing (under mutex_)
  std::string how_;        // what happened to it: "was removed", ...
  // The reads open no new connection: the database is gone, or a new
  // one found the files at the path not the store's.
  std::atomic<bool> readersShut_{false};
  sqlite3* db_ = nullptr;  // the writes', and the reads' of a database in memory
  std::unique_ptr<Connection> writer_;
  std::mutex mutex_;       // the writes' turn (and the reads', in memory)
  // The reads' connections: idle ones, and how many there are in all.
  std::mutex readersMutex_;
  std::condition_variable readerFree_;
  std::vector<std::unique_ptr<Connection>> idle_;
  int readers_ = 0;
  // As the store goes, after its connections: the probe files of its
  // database that a server killed while it probed left behind, removed.
  struct Sweep {
    std::string folder, real;
    ~Sweep();
  } sweep_;
};

}  // namespace scoreserver
