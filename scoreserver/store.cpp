#include "store.h"

#include "log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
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

// "USER, the user the server runs as".
std::string RunsAs() { return ServerUser() + ", the user the server runs as"; }

// What to do about a file or folder the server may not use: "; make
// `what` by USER, ...".
std::string MakeIt(const std::string& what) { return "; make " + what + " by " + RunsAs(); }

// What to do about a file system mounted read-only, as the unit's
// ProtectSystem=strict leaves every folder it does not name.
std::string ReadOnly(const std::string& folder) {
  return ": the file system is read-only; mount it read-write, or, if the server runs under systemd with"
         " ProtectSystem=strict, add " +
         folder + " to ReadWritePaths=";
}

// What to do about a full disk.
std::string MakeRoom(const std::string& folder) { return "; make room on the file system that holds " + folder; }

// What to do about a disk quota used up: the user's, the group's, or one
// of the folder itself (a project's on ext4 or XFS, a subvolume's on
// btrfs).
std::string RaiseQuota(const std::string& folder) {
  return "; a disk quota on the file system that holds " + folder + " is used up (that of " + RunsAs() +
         ", of its group, or of the folder): raise it, or make room under it";
}

// What to do about a file system that has turned read-only under the
// running server (one that found an error on its disk, say).
std::string ReadOnlyNow(const std::string& folder) {
  return "; the file system that holds " + folder +
         " is read-only: mount it read-write (where it turned read-only by itself, the system's log says why)";
}

// Why writing in `folder` fails, as the system tells it (ENOSPC, EDQUOT or
// EROFS), found out without SQLite, which after a failed write passes on
// no reason (or another call's): the file system mounted read-only, or a
// small file of its own made in the folder, written, synced and removed
// again. 0 when none of the three (the file written, or some other
// failure). Touches none of the database's files.
int WhyNoWrite(const std::string& folder) {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return EROFS;
  std::string name = folder + "/.pibbo-scoreserver-probe-XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  static const char page[16384] = {};
  int why = 0;
  for (size_t done = 0; done < sizeof page && !why;) {  // a short write is written on, to learn why
    const ssize_t n = write(fd, page + done, sizeof page - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n == 0) break;
    else if (errno != EINTR) why = errno;
  }
  if (!why && fsync(fd) != 0) why = errno;
  close(fd);
  unlink(name.c_str());
  return why;
}

bool Actionable(int why) { return why == ENOSPC || why == EDQUOT || why == EROFS; }

// Why the last statement of `db` failed: SQLite's words, the system's
// reason after an I/O error (SQLite's "disk I/O error" says no more), and
// for a full disk, a quota used up and a read-only file system what to do
// about it (`folder`: the database's, when it has one on disk; then a
// write that failed with no such reason from SQLite is tried in it, see
// WhyNoWrite).
std::string Cause(sqlite3* db, const std::string& folder) {
  const int code = sqlite3_errcode(db), system = sqlite3_system_errno(db);
  std::string why = sqlite3_errmsg(db);
  int reason = Actionable(system) ? system : 0;
  if (!reason && !folder.empty() && (code == SQLITE_IOERR || code == SQLITE_FULL)) {
    reason = WhyNoWrite(folder);
    if (!Actionable(reason)) reason = 0;
  }
  if (code == SQLITE_IOERR && (reason || system)) why += std::string(": ") + std::strerror(reason ? reason : system);
  if (folder.empty()) return why;
  if (reason == EDQUOT) return why + RaiseQuota(folder);
  if (reason == EROFS) return why + ReadOnlyNow(folder);
  if (reason == ENOSPC || code == SQLITE_FULL) return why + MakeRoom(folder);
  return why;
}

// The database's files: the one the path leads to (its links followed),
// its folder and its side files; whether each was there before this start,
// and whether this start made the database. `fd`: the database's file,
// open for as long as the store is, marked in use (InUse below).
struct DatabaseFiles {
  std::string real, folder, wal, shm;
  bool had[3] = {};
  bool made = false;
  int fd = -1;
};

// The file `path` leads to, the links it names followed, there or not
// (SQLite makes and opens the database and its side files there).
bool FollowLinks(const std::string& path, std::string& real, std::string& error) {
  namespace fs = std::filesystem;
  fs::path at = path;
  for (int hops = 0; hops <= 40; ++hops) {  // the system's own bound
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      real = at.string();
      return true;
    }
    std::error_code ec;
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) {
      error = at.string() + ": " + ec.message();
      return false;
    }
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  error = path + ": " + std::strerror(ELOOP);
  return false;
}

// The first folder on the way to `name` that this process may not enter,
// or "".
std::string Unenterable(const std::string& name) {
  std::filesystem::path way;
  for (const auto& part : std::filesystem::path(name).parent_path()) {
    way /= part;
    if (faccessat(AT_FDCWD, way.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) return way.string();
  }
  return "";
}

// Checks, before SQLite touches anything, that this process may read and
// write the database and those of its side files (-wal, -shm) that are
// there, and make those that are not in their folder: SQLite, left to
// find out for itself, would open the database read-only, make a -shm
// that refuses every later start, and fail only at its first write. False,
// with what is wrong, which file or folder, and what to do in `error`.
bool CheckFiles(const std::string& path, DatabaseFiles& files, std::string& error) {
  namespace fs = std::filesystem;
  if (!FollowLinks(path, files.real, error)) return false;
  files.folder = fs::path(files.real).has_parent_path() ? fs::path(files.real).parent_path().string() : ".";
  files.wal = files.real + "-wal";
  files.shm = files.real + "-shm";
  const std::string& folder = files.folder;
  bool folderChecked = false;
  const std::string* const names[3] = {&files.real, &files.wal, &files.shm};
  for (int i = 0; i < 3; ++i) {
    const std::string& name = *names[i];
    struct stat st {};
    if (stat(name.c_str(), &st) == 0) {
      files.had[i] = true;
      if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        const int why = errno;
        error = name + (why == EROFS ? ReadOnly(folder) : ": " + std::string(std::strerror(why)) +
                                                              MakeIt("it readable and writable"));
        return false;
      }
      continue;
    }
    if (errno == EACCES) {
      const std::string shut = Unenterable(name);
      error = shut.empty() ? name + ": " + std::strerror(EACCES)
                           : "cannot reach " + name + ": " + shut + " may not be entered by " + RunsAs() +
                                 "; give that user search (x) permission on the folder";
      return false;
    }
    if (errno != ENOENT) {
      error = name + ": " + std::strerror(errno);
      return false;
    }
    if (folderChecked) continue;
    folderChecked = true;
    const std::string cannot = "cannot make " + name + " in " + folder;
    struct stat there {};
    if (stat(folder.c_str(), &there) != 0 && errno == ENOENT) {
      error = cannot + ": the folder is missing; make it, writable by " + RunsAs();
      return false;
    }
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      const int why = errno;
      error = cannot + (why == EROFS    ? ReadOnly(folder)
                        : why == EACCES ? ": " + std::string(std::strerror(why)) + MakeIt("the folder writable")
                                        : ": " + std::string(std::strerror(why)));
      return false;
    }
  }
  return true;
}

// Every server of a database, and every start on the way to one, holds a
// read lock on this byte of its file from before SQLite opens it until its
// connections are closed; a start that failed removes what it made only
// while it holds the byte alone (a write lock). SQLite locks the bytes
// 0x40000000 (its pending byte) to 0x400001FF and keeps the page that
// starts at 0x40000000 for them; this byte lies 4096 bytes past the
// pending byte, so at SQLite's default 4096-byte pages (the store sets no
// other) it is the first byte of the page after that one (inside it only
// at pages of 8 KiB or more), and SQLite never locks it either way. The
// lock is the open file's own (an "open file description" lock): SQLite's
// locks and its closing of its files leave it be. (The file stays open
// until the last connection is closed: closing any descriptor of a file
// drops SQLite's locks on it in this process.)
constexpr off_t kInUseByte = 0x40000000 + 0x1000;

// A lock of `type` on the one byte `at` of a file.
struct flock ByteLock(short type, off_t at) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return lock;
}

bool InUse(int fd, short type) {
  struct flock lock = ByteLock(type, kInUseByte);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool SameFile(int fd, const std::string& name) {
  struct stat opened {}, named {};
  return fstat(fd, &opened) == 0 && stat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Opens the database's file, making a missing one for this user alone
// (SQLite gives the side files the database's own mode), and marks it in
// use. A file that a failed start removes meanwhile is made again, until
// `until`. False, with why in `error`.
bool TakeFile(DatabaseFiles& files, std::chrono::steady_clock::time_point until, std::string& error) {
  for (;;) {
    files.made = false;
    int fd = -1;
    if (!files.had[0]) {
      fd = open(files.real.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      files.made = fd >= 0;
      if (fd < 0 && errno != EEXIST) {  // (else made meanwhile by another: it keeps its mode)
        const int why = errno;
        error = "cannot make " + files.real + " in " + files.folder + ": " + std::strerror(why) +
                (why == ENOSPC ? MakeRoom(files.folder) : why == EDQUOT ? RaiseQuota(files.folder) : "");
        return false;
      }
    }
    if (fd < 0) fd = open(files.real.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT && std::chrono::steady_clock::now() < until) {
        files.had[0] = false;  // removed meanwhile by a start that failed
        continue;
      }
      error = files.real + ": " + std::strerror(errno);
      return false;
    }
    // A start that failed holds the byte alone only while it removes what
    // it made. (A file system without such locks: unmarked, and then no
    // start removes anything.)
    bool held = false;  // by another, past `until`
    while (!InUse(fd, F_RDLCK) && (errno == EAGAIN || errno == EACCES)) {
      if (std::chrono::steady_clock::now() >= until) {
        held = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (held) {
      error = files.real + ": held by another start for over 10 s";
      close(fd);
      return false;
    }
    if (SameFile(fd, files.real)) {
      files.fd = fd;
      return true;
    }
    close(fd);  // removed, or another put in its place, meanwhile
    if (std::chrono::steady_clock::now() >= until) {
      error = files.real + ": removed or replaced again and again meanwhile";
      return false;
    }
    files.had[0] = false;
  }
}

// True while another process has the database open in WAL mode: SQLite
// holds a read lock on the -shm's byte 128 for as long as it has the
// database open (this process's own are closed by now).
bool SideFilesInUse(const std::string& shm) {
  const int fd = open(shm.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = ByteLock(F_WRLCK, 128);
  const bool held = fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

// After a start that failed, its connection closed: the files it made go
// again, so that it leaves nothing behind: the database when it made it,
// and the side files that were not there before (a -wal left by a crash
// holds games that were acknowledged). Not while another server or start
// has the database: then everything stays as it is.
void RemoveMade(DatabaseFiles& files) {
  if (files.fd < 0) return;
  if (InUse(files.fd, F_WRLCK) && !SideFilesInUse(files.shm)) {
    if (files.made && SameFile(files.fd, files.real)) unlink(files.real.c_str());
    if (!files.had[1]) unlink(files.wal.c_str());
    if (!files.had[2]) unlink(files.shm.c_str());
  }
  close(files.fd);
  files.fd = -1;
}

// Saves what a database holds, read through `from` (which has it open,
// though its file may have been removed meanwhile), into a new file beside
// `real`, the server's user's alone: "<real>.removed-YYYYMMDD-HHMMSS" (UTC).
// Its name, or "" with why in `error`; a copy that failed goes again.
std::string SaveAside(sqlite3* from, const std::string& real, std::string& error) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string name;
  int fd = -1;
  for (int k = 1; fd < 0 && k <= 100; ++k) {
    name = real + ".removed-" + stamp;
    if (k > 1) name.append(1, '-').append(std::to_string(k));
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      error = std::string("cannot make ") + name + ": " + std::strerror(errno);
      return "";
    }
  }
  if (fd < 0) {
    error = "cannot make " + name + ": " + std::strerror(EEXIST);
    return "";
  }
  close(fd);
  sqlite3* to = nullptr;
  int code = sqlite3_open_v2(name.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_backup* const copy = sqlite3_backup_init(to, "main", from, "main");
    code = copy ? sqlite3_backup_step(copy, -1) : sqlite3_errcode(to);
    sqlite3_backup_finish(copy);
  }
  const int system = to ? sqlite3_system_errno(to) : 0;
  sqlite3_close(to);
  if (code == SQLITE_DONE) return name;
  error = "cannot copy it to " + name + ": " + sqlite3_errstr(code) +
          (system != 0 ? std::string(": ") + std::strerror(system) : "");
  unlink(name.c_str());
  return "";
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
      } else if (!store.goneSeen_) {  // (a new one would open what is at the path now)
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
  if (lockFd_ >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool told = gone_;
    // Removed with no write after: told, and saved, now. A copy that
    // failed when it was found (its disk full, say) is tried once more:
    // what the database held goes with the store.
    if (Gone() && told && !saved_) {
      std::string error;
      const std::string saved = SaveAside(db_, real_, error);
      if (saved.empty())
        Note("what the database %s held, before it was removed or replaced, could not be saved as the server"
             " stopped either, and is lost: %s", path_.c_str(), error.c_str());
      else
        Note("what the database %s held, before it was removed or replaced, is saved in %s", path_.c_str(),
             saved.c_str());
    }
  }
  idle_.clear();  // the readers first: the last connection closed folds the log into the file
  writer_.reset();
  if (lockFd_ >= 0) close(lockFd_);  // only now: see kInUseByte
}

bool Store::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::unique_ptr<Store::Connection> Store::OpenReader() {
  auto c = std::make_unique<Connection>();
  if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return nullptr;
  // Another file put at the path meanwhile is not the store's database.
  if (!SameFile(lockFd_, path_)) return nullptr;
  sqlite3_busy_timeout(c->db, 5000);
  return c;
}

bool Store::Gone() {
  if (gone_ || lockFd_ < 0) return gone_;
  struct stat opened {}, named {};
  const bool there = stat(path_.c_str(), &named) == 0;
  const int why = errno;
  if (there && fstat(lockFd_, &opened) == 0 && opened.st_nlink > 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino)
    return false;
  gone_ = true;
  goneSeen_ = true;
  // What it held, saved; and its side files, which SQLite no longer folds
  // into it, removed from beside the path (left there, a start would read
  // them into whatever database it finds at the path). Files of the same
  // names that are not the store's (moved there since) stay.
  std::string error;
  const std::string saved = SaveAside(db_, real_, error);
  saved_ = !saved.empty();
  const std::pair<std::string, FileId> sides[] = {{real_ + "-wal", wal_}, {real_ + "-shm", shm_}};
  for (const auto& [name, id] : sides) {
    struct stat side {};
    if (id.known && stat(name.c_str(), &side) == 0 && side.st_dev == id.dev && side.st_ino == id.ino)
      unlink(name.c_str());
  }
  const std::string what = !there && why == ENOENT ? "was removed"
                           : !there ? "became unreachable (" + std::string(std::strerror(why)) + ")"
                                    : "was replaced by another file";
  const std::string then = !there && why == ENOENT ? ", which makes a new, empty database there"
                           : there                 ? ", which serves the file now there"
                                                   : "";
  const std::string kept = saved.empty()
                               ? "what it held could not be saved (the server tries again as it stops): " + error
                               : "what it held is saved in " + saved;
  Note("the database %s %s while the server ran: games and new accounts are refused until the server is"
       " restarted%s; %s. Stop the server before replacing or removing its database",
       path_.c_str(), what.c_str(), then.c_str(), kept.c_str());
  return true;
}

bool Store::Open(const std::string& path, std::string& error) {
  using Clock = std::chrono::steady_clock;
  // Another start on the same database, at the same moment, is waited for
  // this long at the most.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  DatabaseFiles files;
  if (!Private(path) && !(CheckFiles(path, files, error) && TakeFile(files, until, error))) return false;
  const auto fail = [&](const std::string& why) {
    error = why;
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
  lockFd_ = files.fd;
  const std::pair<const std::string*, FileId*> sides[] = {{&files.wal, &wal_}, {&files.shm, &shm_}};
  for (const auto& [name, id] : sides) {
    struct stat side {};
    if (!Private(path) && stat(name->c_str(), &side) == 0) *id = {side.st_dev, side.st_ino, true};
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
