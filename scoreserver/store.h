// The score server's store: accounts and games in one SQLite database.
// Safe to use from many threads at once; each call is one statement or one
// transaction. Writes take turns on one connection; reads each have a
// connection of their own (the database's log lets them read beside a
// write), so a table or an account looked up never waits behind an upload,
// nor behind another read. Every read and write is a short walk down an
// index, however many games a table holds.
//
// The store opens the database's files by name only as it opens: every
// connection it will use, the readers' too, is opened then, each with a
// first read that opens the log, while the files at the path are checked
// to be the ones it has. Once it serves it reads and writes only the
// files it holds, whatever is done to the names meanwhile.
//
// Where things are: store.cpp, the queries, opening the connections and
// closing them; store_connection.h, a connection with its prepared
// statements (Connection), a statement, and a reader taken from those
// opened at the start (Reading); store_files.cpp, the database's files on
// disk (paths, locks, the -shm, files removed, moved or replaced while it
// runs, the watch on them, the copy aside and the checks that a database
// is whole); store_words.cpp, what the host is told of them;
// fault_note.cpp, the line the server leaves should a write into a mapped
// file end it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;

namespace scoreserver {

class OpenWatch;
struct DatabaseFiles;

// A file by its device and inode, as stat() gives them.
struct FileMark {
  uint64_t dev = 0, ino = 0;
  bool known = false;
};

// What a start that waits (for its turn at the database's folder, for
// another start or another program to let go of the database) waits on in
// place of a plain sleep: waits up to `wait` for the server to be
// asked to stop, and is true once it is. The server's own (main.cpp) looks
// at its stop signals; the store knows nothing of them.
using WaitForStop = std::function<bool(std::chrono::milliseconds wait)>;

// One game as stored: its table (week, mode, level, flags), its numbers,
// the name it shows and its 30 Best values as "b1|b2|...|b30".
struct Game {
  int64_t score = 0, badges = 0, stamp = 0, level = 0, mode = 0, flags = 0, quit = 0;
  std::string name, best;
};

class Store {
 public:
  // `readingThreads`: how many threads may read from it at once; it opens
  // a connection to read with for each, kReaders at the least (store.cpp).
  explicit Store(int readingThreads = 0);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens or creates the database (":memory:" for one in memory) and brings
  // one made by an earlier server up to date. False, with the reason and
  // what to do in `error`, when it cannot; then it leaves none of the files
  // it made, unless another server or start has the database open.
  // `stop`, when given, is waited on by every wait of the start (its turn,
  // another start that holds the database's file, another program that
  // holds a lock on the database): once it is true, Open gives up at once
  // and fails, having given back what it made as a start refused does,
  // with what it waited for in `error` ("its turn to open the database
  // PATH, behind another start ...", "another program (pid N, NAME) to let
  // go of its flock on FOLDER, ...", ...).
  bool Open(const std::string& path, std::string& error, const WaitForStop& stop = {});
  bool IsOpen() const { return db_ != nullptr; }
  // The descriptors Open leaves it holding on a database's files: its
  // mark on the file, the writer's database, log and -shm, and each
  // reader's database and log.
  size_t FilesItHolds() const { return FilesFor(wanted_); }
  // The same for a store made for `readingThreads`, before it is made.
  static size_t FilesFor(int readingThreads);
  // Once opened: looks at the database's files once a second while the
  // store lives, as a write does before it is acknowledged (Gone()), so
  // that a file taken away is found, and what was acknowledged kept, on a
  // server that stores nothing for hours. Nothing for a database in
  // memory; once only.
  void Watch();

  // An account's salt and password hash (the salt is empty for hashes that
  // describe themselves) in `found`, or nullopt there for none. False when
  // it could not be read (SQLite failed): then nothing is known of it.
  bool Account(const std::string& name, std::optional<std::pair<std::string, std::string>>& found);
  enum class Added { kAdded, kTaken, kFailed };
  // A new account or game that cannot be stored is told on stderr (log.h),
  // with SQLite's reason.
  //
  // Before a write is acknowledged, and once more after it is committed,
  // and once a second besides (Watch), the files at the database's path
  // and its log's (-wal) are checked to be still the ones the store has
  // open. Once they are not (removed, or
  // another put in their place), every later new account and game fails
  // (kFailed), nothing more is written to the database, and the host is
  // told once: what happened, and where what was acknowledged is kept: in
  // a copy of what the database held, saved beside it (SaveAside in
  // store_files.cpp), or, for a database moved or renamed, whole where it
  // went, or, for a log taken away alone, written from the log the store
  // has open into the database's file. Reads go on from the database as
  // it was.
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
  // Opens the readers' connections, each with its first read, while the
  // files at the path are the store's, and each on the files the writer
  // has open, as `opens` saw them (store.cpp). False, with why in
  // `error`, when they cannot be opened; with `error` empty when the files
  // are not the store's (RacedStart in store_files.cpp tells why).
  bool OpenReaders(const OpenWatch& opens, std::string& error);
  // As the store opens (store.cpp): the side files SQLite's opens made,
  // noted in `files`; whether the files the writer opened are the
  // store's, their identities noted; a connection closed with the files
  // as they are.
  void NoteMade(const OpenWatch& opens, DatabaseFiles& files);
  bool WritersFilesOurs(const OpenWatch& opens, const DatabaseFiles& files, int& shm);
  static void KeepFiles(sqlite3* db);
  // Whether the database's path and its log's still name the files the
  // store has open (store_files.cpp, as are the members below, to
  // MoveForeignLogAside); the log's alone.
  bool FilesStillOurs() const;
  bool LogStillOurs() const;
  // Under mutex_: whether the database at path_, or its log, is no longer
  // the one the store has open; the first time it is not, tells the host
  // and keeps what was acknowledged (LogGone, or a copy aside; for a
  // database moved or renamed, all it acknowledged written into it). What
  // failed to be kept is tried again here, kRetrySeconds apart at the
  // least. It goes on looking at what it may still lose: the database at
  // its path once its log alone was taken, and the file where a database
  // moved went while no copy of it is made.
  bool Gone();
  // Gone(), for the database's file: no longer the file at the path, or
  // (`linked` false) no longer at any name. `there`: a file is at the path;
  // `missing`: why not (errno).
  void FileGone(bool there, bool linked, int missing);
  // Gone(), for a database moved and kept where it went (or to be written
  // into there), once that file has no link left: what it held copied
  // aside, where no copy is yet.
  void MovedGone();
  // What the host is told once everything acknowledged is written into the
  // file a database moved went to, after a read held that up.
  std::string MovedFolded() const;
  // Gone(), for the log alone: the database's file is still at its path.
  void LogGone();
  // Writes everything in the log the store has open into the database's
  // file, waiting for a read under way in another program (a backup) up
  // to kWriteWaitMs, or kWatchWaitMs when the watch asks (watching_).
  // False, with why in `error`, when it could not.
  bool FoldLog(std::string& error);
  // Under mutex_, once gone: tries again to keep what was acknowledged
  // (`now`, or kRetrySeconds after the last try), and tells the host when
  // it is kept. False, with why in `error` when it was tried, when not.
  bool SaveAgain(bool now, std::string& error);
  // As the store closes, its connections closed, once its log was taken
  // away: whatever is at the log's path then, unless it is the store's
  // own log, moved aside, so that the next start does not read it into
  // the database; and the store's own -shm, which SQLite then leaves,
  // removed.
  void MoveForeignLogAside();
  // Whether the database the store has open is whole: PRAGMA
  // integrity_check of the file itself, looked up by its name (`named`,
  // "" for the name the system gives the open file now) while that name
  // still leads to it, and as many games and accounts in it as the store
  // has. "" when it is, else what the check found or why it could not be
  // made. With no name that leads to it, the store's own connection is
  // checked.
  std::string NotWhole(const std::string& named) const;
  // What the watch does once a second (Watch).
  void WatchLoop();
  static constexpr int kRetrySeconds = 2;
  // How long a fold (FoldLog) waits for a read under way: at a write or
  // the stop, as long as SQLite waits at any write (the writer's busy
  // timeout); at the watch's look, a moment, so that a write or a stop
  // that comes meanwhile waits no longer for the writes' turn than that.
  static constexpr int kWriteWaitMs = 5000, kWatchWaitMs = 200;
  // A read that failed: told to the host.
  static void ReadFailed(Reading& c, const char* what);

  std::string path_, folder_;  // the database, and the folder its files are in ("" in memory)
  std::string real_;           // the file path_ leads to, its links followed ("" in memory)
  int lockFd_ = -1;        // the database's file, marked in use by this server (store_files.cpp)
  FileMark wal_, shm_;     // its side files, as SQLite has them open
  bool gone_ = false;      // Gone() found it so (under mutex_)
  bool logOnly_ = false;   // and only the log was taken away (the database still at its path, and watched)
  bool logTaken_ = false;  // the log was taken away while the database was at its path
  bool saved_ = false;     // and kept what was acknowledged, or needs no copy (moved, and whole)
  // The database moved (or its link pointed elsewhere), and what it
  // acknowledged not all written from the log into the file where it went
  // yet (a read in another program held it up): tried again as a copy is.
  bool foldOwed_ = false;
  std::string copy_;       // the copy aside of what it held, once made
  int64_t triedAt_ = 0;    // when the last try of that ended (steady clock, ms)
  bool stopping_ = false;  // the store is closing (under mutex_)
  bool watching_ = false;  // the watch is the one looking (under mutex_)
  std::string how_;        // what happened to it: "was removed", ...
  // The watch (Watch): its thread, and its end, asked for by the
  // destructor before anything else.
  std::thread watch_;
  std::mutex watchMutex_;
  std::condition_variable watchEnd_;
  bool watchEnding_ = false;
  sqlite3* db_ = nullptr;  // the writes', and the reads' of a database in memory
  std::unique_ptr<Connection> writer_;
  std::mutex mutex_;       // the writes' turn (and the reads', in memory)
  // The reads' connections, all opened by Open(): the idle ones, in the
  // order they came back (Reading takes the first), and how many there
  // are in all (none in memory), of the `wanted_` it opens.
  std::mutex readersMutex_;
  std::condition_variable readerFree_;
  std::deque<std::unique_ptr<Connection>> idle_;
  int readers_ = 0;
  int wanted_;
  // As the store goes, after its connections: the probe files of its
  // database that a server killed while it probed left behind, removed.
  struct Sweep {
    std::string folder, real;
    ~Sweep();
  } sweep_;
};

}  // namespace scoreserver
