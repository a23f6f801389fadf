#include "store.h"

#include "log.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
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
  bool Row() { return s && (code = sqlite3_step(s)) == SQLITE_ROW; }
  bool Done() { return s && (code = sqlite3_step(s)) == SQLITE_DONE; }
  // Whether it failed: not prepared, or its last step was an error rather
  // than a row or the end of them.
  bool Failed() const { return !s || (code != SQLITE_ROW && code != SQLITE_DONE); }
  std::string ColText(int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
  }
  int64_t ColInt(int i) { return sqlite3_column_int64(s, i); }

 private:
  int code = SQLITE_OK;
};

// Now, on the steady clock, in milliseconds.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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

// The names of a database's probe files (WhyNoWrite below) in its folder:
// "." and the database's file name, then ".pibbo-scoreserver-probe-" and
// the six letters or digits that make each name its own. Another
// database's in the same folder never match.
std::string ProbePrefix(const std::string& database) {
  std::string prefix = ".";
  prefix += std::filesystem::path(database).filename().string();
  prefix += ".pibbo-scoreserver-probe-";
  return prefix;
}

// Why writing in `folder` fails, as the system tells it (ENOSPC, EDQUOT or
// EROFS), found out without SQLite, which after a failed write passes on
// no reason (or another call's): the file system mounted read-only, or a
// small file of its own made in the folder (named for `database`, see
// ProbePrefix), written, synced and removed again. 0 when none of the
// three (the file written, or some other failure). Touches none of the
// database's files.
int WhyNoWrite(const std::string& folder, const std::string& database) {
  struct statvfs fs {};
  if (statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return EROFS;
  std::string name = folder + "/" + ProbePrefix(database) + "XXXXXX";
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

// Removes the probe files of the database `real` that a server killed
// while it probed left in `folder`. (One that another server of the same
// database is writing at this moment loses only its name: that server
// still writes and syncs it.)
void RemoveProbes(const std::string& folder, const std::string& real) {
  const std::string prefix = ProbePrefix(real);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      unlink((folder + "/" + name).c_str());
  }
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
    const char* const database = sqlite3_db_filename(db, "main");
    reason = WhyNoWrite(folder, database ? database : "");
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

// On btrfs a file's page that was written to disk needs new room before
// it is written again (the file system copies it elsewhere), and a write
// through a mapping in memory that finds none (the disk full) is ended by
// SIGBUS: no call is there to fail. SQLite keeps the index of its log in
// the -shm, mapped, and writes it at every commit. A -shm marked NOCOW
// (no copy on write; the mark takes only on an empty file) is written in
// place, in room it has already, so a full disk fails only SQLite's
// writes to its files, as on other file systems. So, before SQLite opens
// the database and while no other process has it open, its -shm is made
// empty (as SQLite would make it, the index being rebuilt from the -wal)
// and NOCOW; a missing one is made first, with the database's mode and
// owner, as SQLite makes it. SQLite's processes each hold a read lock on
// the -shm's byte 128 while they have the database open, and the first
// empties the file under a write lock on it: that lock is held here (an
// OFD lock, which SQLite's closing of its files leaves be) while the file
// is prepared, and a process that opens the database then finds it busy.
// A used-up btrfs quota (qgroup) still ends such a write: see FaultNote.
void PrepareShm(const DatabaseFiles& files) {
  struct statfs on {};
  struct stat db {};
  if (fstatfs(files.fd, &on) != 0 || on.f_type != BTRFS_SUPER_MAGIC || fstat(files.fd, &db) != 0) return;
  const mode_t mode = db.st_mode & 0777;
  int fd = open(files.shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    fchmod(fd, mode);  // (past the umask)
    if (geteuid() == 0 && fchown(fd, db.st_uid, db.st_gid) != 0) {
      close(fd);
      unlink(files.shm.c_str());
      return;
    }
  } else if (errno == EEXIST) {
    fd = open(files.shm.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);  // (as SQLite opens it)
  }
  if (fd < 0) return;
  struct flock alone = ByteLock(F_WRLCK, 128);
  struct stat shm {};
  if (fcntl(fd, F_OFD_SETLK, &alone) == 0 && fstat(fd, &shm) == 0 && (shm.st_size == 0 || ftruncate(fd, 0) == 0)) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && !(flags & FS_NOCOW_FL)) {
      flags |= FS_NOCOW_FL;
      ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
  }
  close(fd);  // (SQLite has not opened it: no lock of SQLite's goes with it)
}

// What the server says on standard error as a fault ends it (FaultNote).
// Only calls that may be made in a signal handler: text is put together
// in a buffer of fixed size.
struct Line {
  char text[3072];
  size_t size = 0;
  Line& operator<<(const char* s) {
    while (*s && size < sizeof text) text[size++] = *s++;
    return *this;
  }
};

// A hexadecimal digit's value, or -1 (in a signal handler: no locale).
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The file mapped at `address` in this process, from /proc/self/maps, in
// `path` ("" when none is, or it cannot be read).
void MappedFile(uintptr_t address, char (&path)[1024]) {
  path[0] = '\0';
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char line[1200], chunk[1024];
  size_t used = 0;
  bool cut = false;  // the line is longer than the buffer: skipped
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] != '\n') {
        if (used + 1 < sizeof line) line[used++] = chunk[i];
        else cut = true;
        continue;
      }
      line[used] = '\0';
      // "START-END PERMS OFFSET DEVICE INODE   PATH", the numbers in hex
      uintptr_t start = 0, end = 0;
      const char* at = line;
      for (int digit; (digit = HexDigit(*at)) >= 0; ++at) start = start * 16 + static_cast<uintptr_t>(digit);
      if (*at == '-') ++at;
      for (int digit; (digit = HexDigit(*at)) >= 0; ++at) end = end * 16 + static_cast<uintptr_t>(digit);
      if (!cut && start <= address && address < end) {
        for (int field = 0; field < 4 && *at; ++field) {
          while (*at == ' ') ++at;
          while (*at && *at != ' ') ++at;
        }
        while (*at == ' ') ++at;
        size_t k = 0;
        for (; at[k] && k + 1 < sizeof path; ++k) path[k] = at[k];
        path[k] = '\0';
        close(fd);
        return;
      }
      used = 0;
      cut = false;
    }
  }
  close(fd);
}

// A write into a file mapped in memory that the file system cannot take
// ends the server with SIGBUS (see PrepareShm). This handler tells the
// host why first: which file, and, for a database's -shm, what to do. It
// waits at most 100 ms for standard error to take the line (one nobody
// reads holds nothing up), writes it in one call, and raises SIGBUS
// again, which, the handler reset as it ran (SA_RESETHAND), ends the
// server as it returns, as before.
void FaultNote(int, siginfo_t* info, void*) {
  const int saved = errno;
  char path[1024] = "";
  if (info->si_code > 0) MappedFile(reinterpret_cast<uintptr_t>(info->si_addr), path);  // (a fault, not a kill)
  const size_t length = std::strlen(path);
  Line out;
  out << "pibbo-scoreserver: ended by SIGBUS";
  if (length > 4 && std::strcmp(path + length - 4, "-shm") == 0) {
    char folder[1024];
    std::memcpy(folder, path, length + 1);
    char* slash = std::strrchr(folder, '/');
    if (slash == folder) slash[1] = '\0';
    else if (slash) *slash = '\0';
    out << ": a write into " << path
        << ", which SQLite keeps mapped in memory, found no room: on btrfs, a quota (qgroup) on the subvolume"
           " that holds " << folder << " is used up, or its disk is full. Every game acknowledged is kept."
           " Raise the quota, or make room under it, then start the server again\n";
  } else if (length > 0) {
    out << ": a fault at " << path << ", mapped in memory\n";
  } else {
    out << "\n";
  }
  pollfd wait{2, POLLOUT, 0};
  if (poll(&wait, 1, 100) == 1 && (wait.revents & POLLOUT)) {
    const ssize_t n = write(2, out.text, out.size);
    (void)n;
  }
  raise(SIGBUS);
  errno = saved;
}

// Installs FaultNote for SIGBUS, once in the process.
void TellFaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction note {};
    note.sa_sigaction = FaultNote;
    note.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&note.sa_mask);
    sigaction(SIGBUS, &note, nullptr);
  });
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
// database or when no other can be opened, the writer's in its turn. A
// reader that failed is closed as this ends (Failed()), not kept for
// another read.
class Store::Reading {
 public:
  explicit Reading(Store& store) : store_(store) {
    if (!Private(store.path_)) {
      std::unique_lock<std::mutex> lock(store.readersMutex_);
      store.readerFree_.wait(lock, [&store] { return !store.idle_.empty() || store.readers_ < kReaders; });
      if (!store.idle_.empty()) {
        own_ = std::move(store.idle_.back());
        store.idle_.pop_back();
      } else if (!store.readersShut_) {  // (a new one would open what is at the path now)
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
    if (failed_) own_.reset();
    std::lock_guard<std::mutex> lock(store_.readersMutex_);
    if (own_) store_.idle_.push_back(std::move(own_));
    else --store_.readers_;
    store_.readerFree_.notify_one();
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  Connection& operator*() const { return *c_; }
  // The read failed: a reader of its own is closed as this ends.
  void Failed() { failed_ = true; }

 private:
  Store& store_;
  std::unique_ptr<Connection> own_;
  std::unique_lock<std::mutex> writerTurn_;
  Connection* c_ = nullptr;
  bool failed_ = false;
};

Store::Store() = default;

Store::Sweep::~Sweep() {
  if (!real.empty()) RemoveProbes(folder, real);
}

Store::~Store() {
  if (lockFd_ >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    const bool told = gone_;
    // Taken away with no write after: told, and saved, now. A copy that
    // failed before (its disk full, say) is tried once more: what the
    // database held goes with the store.
    std::string error;
    if (Gone() && told && !saved_ && !SaveAgain(true, error))
      Note("what the database %s held before it %s could not be saved as the server stopped either, and is"
           " lost: %s",
           path_.c_str(), how_.c_str(), error.c_str());
    // The last connection closed folds the log into the file it has open
    // and then removes the log by its name: a file of that name now is
    // not the store's, and stays.
    if (gone_) {
      int keep = 1;
      for (const auto& c : idle_) sqlite3_file_control(c->db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
    }
  }
  idle_.clear();  // the readers first: the last connection closed folds the log into the file
  writer_.reset();
  if (lockFd_ >= 0) close(lockFd_);  // only now: see kInUseByte
}

void Store::ReadFailed(Reading& c, const char* what) {
  Note("cannot read %s: %s", what, sqlite3_errmsg((*c).db));
  c.Failed();
}

bool Store::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool Store::FilesStillOurs() const {
  struct stat opened {}, named {}, log {};
  return wal_.known && fstat(lockFd_, &opened) == 0 && opened.st_nlink > 0 && stat(path_.c_str(), &named) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
         stat((real_ + "-wal").c_str(), &log) == 0 && log.st_dev == wal_.dev && log.st_ino == wal_.ino;
}

// SQLite opens the database's log (-wal) by its name at a connection's
// first read, and from then on reads it by the index (-shm) that the
// store's other connections share: another file at that name would be read
// as if it were the store's log. So the first read is made here, with the
// database and its log at the path checked to be the store's before and
// after it (the log then stays open with the connection). Once they are
// not, no reader is opened again: the reads go to the readers open by
// then, and to the writer's connection.
std::unique_ptr<Store::Connection> Store::OpenReader() {
  if (!FilesStillOurs()) {
    readersShut_ = true;
    return nullptr;
  }
  auto c = std::make_unique<Connection>();
  if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return nullptr;
  sqlite3_busy_timeout(c->db, 5000);
  const bool read = sqlite3_exec(c->db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!FilesStillOurs()) {
    readersShut_ = true;
    return nullptr;
  }
  return read ? std::move(c) : nullptr;
}

bool Store::SaveAgain(bool now, std::string& error) {
  const int64_t at = SteadyMs();
  if (!now && at - triedAt_ < kRetrySeconds * 1000) return false;
  triedAt_ = at;
  const std::string saved = SaveAside(db_, real_, error);
  if (saved.empty()) return false;
  saved_ = true;
  Note("what the database %s held before it %s is saved in %s", path_.c_str(), how_.c_str(), saved.c_str());
  return true;
}

bool Store::Gone() {
  if (gone_) {
    std::string error;
    if (!saved_ && !stopping_) SaveAgain(false, error);
    return true;
  }
  if (lockFd_ < 0) return false;
  // The path and the open file, looked at as one moment: a file removed
  // or renamed over between the two looks would otherwise be told as what
  // it was not (seen at the path, and then with no link left: "replaced").
  // So the open file is looked at on both sides of the path, until its
  // links are the same on both.
  struct stat opened {}, named {};
  bool there = false, linked = false;
  int why = 0;
  for (int look = 0; look < 100; ++look) {
    struct stat before {};
    const bool known = fstat(lockFd_, &before) == 0;
    there = stat(path_.c_str(), &named) == 0;
    why = errno;
    linked = fstat(lockFd_, &opened) == 0 && opened.st_nlink > 0;
    if (known && before.st_nlink == opened.st_nlink) break;
  }
  if (there && linked && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) return false;
  gone_ = true;
  readersShut_ = true;
  // Still linked somewhere (its folder or the file moved, renamed, or a
  // link of it left elsewhere): everything acknowledged is written from
  // the log into that file, which then is whole wherever it went. Else
  // what it held is saved beside the path.
  std::string error, copy;
  if (linked) {
    int log = -1, copied = -1;
    saved_ = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_FULL, &log, &copied) == SQLITE_OK &&
             log == copied;
  }
  if (!saved_) {
    copy = SaveAside(db_, real_, error);
    saved_ = !copy.empty();
    triedAt_ = SteadyMs();
  }
  // Its side files, which SQLite no longer folds into it, removed from
  // beside the path (left there, a start would read them into whatever
  // database it finds at the path). Files of the same names that are not
  // the store's (moved there since) stay.
  const std::pair<std::string, FileId> sides[] = {{real_ + "-wal", wal_}, {real_ + "-shm", shm_}};
  for (const auto& [name, id] : sides) {
    struct stat side {};
    if (id.known && stat(name.c_str(), &side) == 0 && side.st_dev == id.dev && side.st_ino == id.ino)
      unlink(name.c_str());
  }
  const bool removed = !there && why == ENOENT;
  how_ = !there && !removed ? "became unreachable (" + std::string(std::strerror(why)) + ")"
         : linked           ? (there ? "was moved or renamed, and another file put in its place" : "was moved or renamed")
         : removed          ? "was removed"
                            : "was replaced by another file";
  const std::string then = removed && !linked ? ", which makes a new, empty database there"
                           : there            ? ", which serves the file now there"
                                              : "";
  std::string kept;
  if (linked && copy.empty() && saved_)
    kept = "the file is whole, with every game and account it acknowledged, under a name the server cannot tell: to go"
           " on with it, stop the server, then move it back to " + path_ + " or start the server with --db at its"
           " new place";
  else if (saved_)
    kept = "what it held is saved in " + copy;
  else if (stopping_)
    kept = "what it held could not be saved, and is lost: " + error;
  else
    kept = "what it held could not be saved: " + error + "; make room for the copy before stopping the server (it tries"
           " the copy again at each game or new account refused, " + std::to_string(kRetrySeconds) +
           " s apart at the least, and as it stops)";
  Note("the database %s %s while the server ran: games and new accounts are refused until the server is"
       " restarted%s; %s. Stop the server before moving, replacing or removing its database",
       path_.c_str(), how_.c_str(), then.c_str(), kept.c_str());
  return true;
}

bool Store::Open(const std::string& path, std::string& error) {
  using Clock = std::chrono::steady_clock;
  // Another start on the same database, at the same moment, is waited for
  // this long at the most.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  DatabaseFiles files;
  if (!Private(path)) {
    if (!(CheckFiles(path, files, error) && TakeFile(files, until, error))) return false;
    RemoveProbes(files.folder, files.real);
    PrepareShm(files);
    TellFaults();
  }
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
  if (!Private(path)) sweep_ = {files.folder, files.real};
  const std::pair<const std::string*, FileId*> sides[] = {{&files.wal, &wal_}, {&files.shm, &shm_}};
  for (const auto& [name, id] : sides) {
    struct stat side {};
    if (!Private(path) && stat(name->c_str(), &side) == 0) *id = {side.st_dev, side.st_ino, true};
  }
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

}  // namespace scoreserver
