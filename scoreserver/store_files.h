// The database's files on disk, as the store finds, takes and checks
// them: the path and the links it names, the server's mark on the file,
// the -shm prepared for a full btrfs, the files SQLite opens as the store
// starts (by the descriptors it holds), the files a failed start made, the
// probe files that learn why a write fails, and the copy aside of a
// database taken away while the server runs. The store's own checks of
// files removed, moved or replaced while it serves are Store members in
// store_files.cpp.
#pragma once

#include "store.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace scoreserver {

// The database's files: the one the path leads to (its links followed),
// its folder and its side files; whether each was there as this start
// first looked (CheckFiles), and which file each was then; whether this
// start made the database; and the side files this start made itself, by
// the identity they had as it made them (PrepareShm, and SQLite's opens
// as OpenWatch saw them). `fd`: the database's file, open for as long as
// the store is, marked in use (TakeFile).
//
// What this start found and must give back should it fail: whether the
// database it took was empty (`empty`: then SQLite writes its first page
// into it), a log that held nothing which SQLite took for its own and
// writes into (`adopted`, with the bytes it held), and one that SQLite
// removed beside a database with no pages (`cleared`: its bytes, mode and
// owner). `turn`: the database's folder, open and locked (flock) while
// this start lasts (CheckFiles), closed with these.
struct DatabaseFiles {
  std::string real, folder, wal, shm;
  bool had[3] = {};
  FileMark at[3];
  bool made = false, empty = false;
  FileMark madeWal, madeShm;
  FileMark adopted;
  std::string adoptedBytes;
  bool logHeld = false;  // the log SQLite was let open held something then
  struct Cleared {
    bool known = false;
    std::string bytes;
    unsigned mode = 0600, uid = 0, gid = 0;
  } cleared;
  int fd = -1;
  int turn = -1;
  DatabaseFiles() = default;
  DatabaseFiles(const DatabaseFiles&) = delete;
  DatabaseFiles& operator=(const DatabaseFiles&) = delete;
  ~DatabaseFiles();
};

// How long a start waits for another start of a database in the same
// folder to serve or be refused (CheckFiles).
inline constexpr int kTurnSeconds = 60;

// Checks that the name of the database's file leaves room, in its
// folder's file system, for the names SQLite gives files beside it (the
// store's own take names that fit), and that SQLite takes its path
// (PathTooLong); takes this
// start's turn at the database's folder, then checks, before SQLite
// touches anything, that this process may read and write the database at
// `path` and those of its side files (-wal, -shm) that are there, and
// make those that are not in their folder: SQLite, left to find out for
// itself, would open the database read-only, make a -shm that refuses
// every later start, and fail only at its first write. The three files
// are looked at until two looks in a row find the same files at their
// names. False, with what is wrong, which file or folder,
// and what to do in `error`.
//
// The turn: one start at a time in a folder, by an flock on the folder
// itself (no file of its own, so nothing to name, leave behind or
// remove), held until the start has served or been refused (closed with
// `files`). A start that finds it taken says so, and who holds it:
// another start of the server, another program (its pid and name), or,
// where the system does not tell, either; it waits kTurnSeconds at the
// most, between its tries waiting on `stop` (when given), and gives up at
// once, having changed nothing, once that is true (with what it waited
// for in `error`). Where the folder
// cannot be opened to be read, or its file system takes no such lock, the
// start goes on without it.
bool CheckFiles(const std::string& path, DatabaseFiles& files, std::string& error, const WaitForStop& stop = {});

// Opens the database's file, making a missing one for this user alone
// (SQLite gives the side files the database's own mode), and marks it in
// use. A file that a failed start removes meanwhile is made again, until
// `until`. False, with why in `error`. While another start holds the mark
// alone (as it removes what it made), it waits on `stop` (when given)
// between its tries; once that is true it gives up, false with the file
// still open in `files.fd`, for RemoveMade to give back.
bool TakeFile(DatabaseFiles& files, std::chrono::steady_clock::time_point until, std::string& error,
              const WaitForStop& stop = {});

// Whether the log open as `fd` holds nothing a start could lose: it is
// empty, or holds no whole frame after its header (SQLite reads such a
// log as empty). Its bytes then in `bytes` (64 KiB at the most). Any
// other, and one whose header is not a log's, holds something.
bool LogHoldsNothing(int fd, std::string& bytes);

// After TakeFile, before SQLite opens anything: whether SQLite may be let
// at the files. Not when a log (-wal) that holds something lies beside a
// database that is missing (TakeFile made it) or empty: SQLite, finding
// the database empty, would delete that log, and with it the games it
// holds that were never written into a database's file (its own moved or
// removed without it). Nor when the database TakeFile took is not the
// file that was at the path as CheckFiles looked: another was moved onto
// it meanwhile, and the log seen then is not its own. False, with what
// is wrong and what to do in `error`; nothing is changed.
bool AsFirstSeen(DatabaseFiles& files, std::string& error);

// Whether the file open as `fd` is the one at `name` now.
bool SameFile(int fd, const std::string& name);

// Whether another server or start of the database (the file `fd`, taken by
// TakeFile) has it: it holds the mark on it too. A log that such a start
// made, or wrote, beside the file is this database's own.
bool OthersTookIt(int fd);

// Why a start fails whose files were found, as SQLite opened them, not to
// be the ones it took, and what to do, by what lies at the paths now:
// what the start saw is said, and whose a log is only where the start
// knows it; the advice keeps every file: where the start cannot tell
// whose a log is, the host, who moved it, is told what each answer asks.
// `accepted`: the log the writer holds, where it was found to be the
// database's (else unknown).
std::string RacedStart(const DatabaseFiles& files, const FileMark& accepted);

// Why a start fails that found a log holding `bytes` bytes beside a
// database with no pages (missing, or empty): as the start first looked,
// or (`during`) put there while it started.
std::string LoneLog(const DatabaseFiles& files, long long bytes, bool during);

// Before SQLite opens the database: on btrfs, its -shm made ready for a
// full disk (a missing one made, and noted in `files.madeShm`). False
// when it could not be (another program had the database open): then a
// full disk may end the server by SIGBUS.
bool PrepareShm(DatabaseFiles& files);

// What SQLite opens on this thread while one lives: every file, by the
// name SQLite gives it, with the descriptor SQLite holds it by, the
// identity of the file that descriptor opened, and whether that very
// open made the file. SQLite opens the database's log (-wal) and its
// -shm by their names, and a name can lead to another file a moment
// later: what SQLite holds is known only from the descriptor it opened.
// Seen through the open() of SQLite's default file system layer (its
// VFS), which lets a program put its own in its place; where it does not
// (Works() false), nothing is seen.
class OpenWatch {
 public:
  struct Opened {
    std::string name;
    int fd = -1;
    FileMark file;
    bool made = false;
  };
  OpenWatch();
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;
  bool Works() const { return works_; }
  // From here on the opens of the database's file and of its log, and
  // the removal of its log, are the store's to allow (Allow, Unlink),
  // as `files` tell: SQLite gets a descriptor of no file that is not the
  // store's, and removes no log that holds something. The first file
  // SQLite opens (the writer's database) gives the names.
  void Guard(DatabaseFiles* files) { files_ = files; }
  // Why an open or a removal was refused: none, another file at the
  // database's name, another log at the log's name (one that holds
  // something), or a log that holds something SQLite would have removed
  // beside a database with no pages (its size in `LoneBytes`).
  enum class Refusal { kNone, kDatabase, kLog, kLone };
  Refusal Refused() const { return refused_; }
  long long LoneBytes() const { return loneBytes_; }
  // The log the store allowed SQLite to open as the database's, or
  // unknown.
  const FileMark& Log() const { return log_; }
  // (Called by the open() and unlink() put in SQLite's layer.)
  bool Allow(const std::string& name, int fd, bool made);
  int Unlink(const std::string& name, bool& handled);
  // How many opens it has seen so far, and those of `name` among the
  // first `from` onward.
  size_t Count() const { return seen_.size(); }
  std::vector<Opened> Of(const std::string& name, size_t from = 0) const;
  // (Called by the open() put in SQLite's layer, for this thread's opens.)
  void Saw(Opened opened) { seen_.push_back(std::move(opened)); }

 private:
  bool works_ = false;
  std::vector<Opened> seen_;
  OpenWatch* outer_ = nullptr;
  DatabaseFiles* files_ = nullptr;
  std::string dbName_;
  FileMark log_;
  Refusal refused_ = Refusal::kNone;
  long long loneBytes_ = 0;
};

// Whether a process other than this one has the database open in WAL
// mode, seen through `shm`, a descriptor of its -shm that SQLite holds
// (SQLite's process holds a read lock on the -shm's byte 128 while it
// has the database open; this process's own do not count).
bool OthersHaveIt(int shm);

// Whether the -shm that SQLite holds by `fd` (the file `id`) is ready for
// a full disk: marked NOCOW on btrfs (see PrepareShm), or on another file
// system, where it needs no mark.
bool ShmReady(int fd, const FileMark& id);

// After a start that failed, its connections closed: the files it made go
// again, unless another server or start has the database: each only while
// it is still the very file this start made, the -wal only while it holds
// nothing (unless it was made beside a database this start made, and that
// goes too). A database found empty is made empty again, and then a log
// that held nothing gets its bytes back (or is put back, removed by
// SQLite). Closes `fd`.
void RemoveMade(DatabaseFiles& files);

// Why writing in `folder` fails, as the system tells it (ENOSPC, EDQUOT or
// EROFS), found out with a small probe file of its own named for
// `database`; 0 when none of the three. Touches none of the database's
// files.
int WhyNoWrite(const std::string& folder, const std::string& database);

// Removes the probe files of the database `real` that a server killed
// while it probed left in `folder`.
void RemoveProbes(const std::string& folder, const std::string& real);

// Saves what a database holds, read through `from` (which has it open,
// though its file may have been removed meanwhile), into a new file beside
// `real`, the server's user's alone: "<real>.removed-YYYYMMDD-HHMMSS" (UTC),
// the name of `real` in it cut short, and a hash of it put after, where
// that name and the journal SQLite writes the copy by would not fit in
// the folder's file system.
// Its name, or "" with why in `error` and the system's reason in `why`
// (errno, or 0) and SQLite's code in `code`.
std::string SaveAside(sqlite3* from, const std::string& real, std::string& error, int& why, int& code);

// Moves the file at `name` aside to "<name>.foreign-YYYYMMDD-HHMMSS" (UTC;
// the name cut short as the copy aside's is, where it would not fit),
// never over another file. Its new name, or "" with why in `error`.
std::string MoveAside(const std::string& name, std::string& error);

// How many games and accounts the database `db` has open holds ("G games
// and A accounts"), or that it cannot be read, and why.
std::string Census(sqlite3* db);

// Whether the database file at `name` is whole, as PRAGMA integrity_check
// finds its own bytes (a log beside it left unread), and holds what
// `census` says (Census; "" for no such check): "" when it is, else what
// the check found, or why it could not be made.
std::string FileNotWhole(const std::string& name, const std::string& census);

}  // namespace scoreserver
