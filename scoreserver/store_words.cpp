#include "store_words.h"

#include "store_files.h"

#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace scoreserver {

namespace {

// The user this process runs as, by name.
std::string ServerUser() {
  const uid_t uid = geteuid();
  if (const passwd* p = getpwuid(uid)) return p->pw_name;
  return "uid " + std::to_string(uid);
}

bool OnBtrfs(const std::string& folder) {
  struct statfs on {};
  return statfs(folder.c_str(), &on) == 0 && on.f_type == BTRFS_SUPER_MAGIC;
}

}  // namespace

std::string RunsAs() { return ServerUser() + ", the user the server runs as"; }

std::string MakeIt(const std::string& what) { return "; make " + what + " by " + RunsAs(); }

// ProtectSystem=strict, in the unit, leaves every folder it does not name
// read-only.
std::string ReadOnly(const std::string& folder) {
  return ": the file system is read-only; mount it read-write, or, if the server runs under systemd with"
         " ProtectSystem=strict, add " +
         folder + " to ReadWritePaths=";
}

std::string MakeRoom(const std::string& folder) { return "; make room on the file system that holds " + folder; }

// The user's, the group's, or one of the folder itself (a project's on
// ext4 or XFS). btrfs has none of those: its quotas are its subvolumes'
// (qgroups).
std::string RaiseQuota(const std::string& folder) {
  const std::string whose = OnBtrfs(folder) ? "the qgroup of the btrfs subvolume that holds the folder"
                                            : "that of " + RunsAs() + ", of its group, or of the folder";
  return "; a disk quota on the file system that holds " + folder + " is used up (" + whose +
         "): raise it, or make room under it";
}

// (One that found an error on its disk turns read-only by itself.)
std::string ReadOnlyNow(const std::string& folder) {
  return "; the file system that holds " + folder +
         " is read-only: mount it read-write (where it turned read-only by itself, the system's log says why)";
}

bool Actionable(int why) { return why == ENOSPC || why == EDQUOT || why == EROFS; }

namespace {

// The folder of the file `path` names.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// SQLite opens a database's files by their full path, from / with its
// links followed, and takes no path longer than its file system layer's
// mxPathname, with the longest name it gives a side file of it
// ("-journal") after it. Past that its open fails as a file it cannot open.
// A path the system refuses as too long (ENAMETOOLONG: longer than
// PATH_MAX, or a folder's name in it longer than its file system takes)
// is too long for SQLite as well.
std::string PathTooLong(const std::string& real, const std::string& folder) {
  const sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
  if (!vfs) return "";
  const size_t most = static_cast<size_t>(vfs->mxPathname) - std::strlen("-journal");
  const std::string advice = "; give --db a shorter path (in a folder nearer /, say)";
  char* const resolved = realpath(folder.c_str(), nullptr);
  if (!resolved) {
    // (A path past PATH_MAX is refused whether its folders are there or
    // not: realpath may find one missing first.)
    if (errno != ENAMETOOLONG && real.size() < PATH_MAX && folder.size() < PATH_MAX) return "";
    return "the system refuses its path as too long (" + std::string(std::strerror(ENAMETOOLONG)) +
           ": longer than " + std::to_string(PATH_MAX - 1) +
           " bytes, or a folder's name in it longer than its file system takes), and SQLite opens no database"
           " whose path is longer than " + std::to_string(most) + " bytes from /, its links followed" + advice;
  }
  std::string full = resolved;
  std::free(resolved);
  if (full != "/") full += '/';
  full += std::filesystem::path(real).filename().string();
  if (full.size() <= most) return "";
  return "its path is " + std::to_string(full.size()) + " bytes long from /, its links followed, and SQLite opens" +
         " no database whose path is longer than " + std::to_string(most) + " bytes" + advice;
}

// What to do about SQLite's `code` (an extended one) on the database
// `database` (its file's name, as SQLite has it), where the system gave
// no reason that says more. Each fits a start refused as well as a
// running server's game, account or read.
std::string SqliteAdvice(int code, const std::string& database) {
  if ((code & 0xff) == SQLITE_OK) return "";
  if (code == SQLITE_IOERR_NOMEM) code = SQLITE_NOMEM;  // (memory, not the disk)
  const std::string folder = FolderOf(database), check = "sqlite3 " + database + " 'PRAGMA integrity_check'",
                    backup = "go back to a backup, as the server's README tells under \"Going back to a backup\"";
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
      return "; the database " + database + " is damaged: check it with " + check +
             ", as the server's user, and where that finds it not whole, " + backup;
    case SQLITE_NOTADB:
      return "; " + database +
             " is not a SQLite database, or its first page is damaged: where --db names the wrong file, point --db"
             " at the database, or move that file away; where it is the database, " + backup;
    case SQLITE_IOERR:
      return "; the disk or the file system that holds " + database +
             " failed a read or a write (the system's log says why: journalctl -k, or dmesg): once that is"
             " mended, check the database with " + check + ", as the server's user, and where that finds it not"
             " whole, " + backup;
    case SQLITE_BUSY:
      return "; another program holds the database locked (a sqlite3 shell within a transaction, say) for longer"
             " than the server waits: end that transaction, or that program";
    case SQLITE_READONLY:
      if (code == SQLITE_READONLY_DBMOVED)
        return "; the database was moved or removed while the server ran: a line of its own tells of it, and"
               " what to do";
      return MakeIt(database + " and the side files beside it readable and writable");
    case SQLITE_NOMEM:
      return "; the server could not have the memory it asked for: free memory on the machine, or raise the"
             " server's limit (MemoryMax= in its unit, or ulimit -v)";
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      return MakeIt(database + ", the side files beside it, and " + folder + " readable and writable");
    case SQLITE_PROTOCOL:
      return "; another program that has the database open took its locks as the server did: try again, and where"
             " it lasts, end the other programs that have the database open";
    case SQLITE_ERROR:
    case SQLITE_SCHEMA:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      return "; " + database +
             " does not hold the tables of a score server's database as the server makes them (another program"
             " changed them, or --db names another program's database): point --db at the score server's"
             " database, or " + backup;
    default:
      return "; tell the server's developers, with this line";
  }
}

namespace {

// SQLite's words for the last failure on `db`, the system's reason
// `reason` (one Actionable, else 0) or its own after them, and what to do
// (`folder`: the database's, "" for one in memory).
std::string Told(sqlite3* db, const std::string& folder, int reason) {
  const int code = sqlite3_errcode(db), system = sqlite3_system_errno(db);
  std::string why = sqlite3_errmsg(db);
  if (code == SQLITE_IOERR && (reason || system)) why += std::string(": ") + std::strerror(reason ? reason : system);
  if (folder.empty()) return why;
  if (reason == EDQUOT) return why + RaiseQuota(folder);
  if (reason == EROFS) return why + ReadOnlyNow(folder);
  if (reason == ENOSPC || code == SQLITE_FULL) return why + MakeRoom(folder);
  const char* const database = sqlite3_db_filename(db, "main");
  return why + SqliteAdvice(sqlite3_extended_errcode(db), database ? database : "");
}

}  // namespace

// SQLite's "disk I/O error" says no more: the system's reason follows it.
// After a failed write SQLite may pass on no reason (or another call's):
// then the write is tried in the folder (WhyNoWrite).
std::string Cause(sqlite3* db, const std::string& folder) {
  const int code = sqlite3_errcode(db), system = sqlite3_system_errno(db);
  int reason = Actionable(system) ? system : 0;
  if (!reason && !folder.empty() && (code == SQLITE_IOERR || code == SQLITE_FULL)) {
    const char* const database = sqlite3_db_filename(db, "main");
    reason = WhyNoWrite(folder, database ? database : "");
    if (!Actionable(reason)) reason = 0;
  }
  return Told(db, folder, reason);
}

// (The folder, as SQLite names the database's file.)
std::string ReadCause(sqlite3* db) {
  const char* const database = sqlite3_db_filename(db, "main");
  const int system = sqlite3_system_errno(db);
  return Told(db, database && *database ? FolderOf(database) : "", Actionable(system) ? system : 0);
}

std::string CopyAdvice(int why, int code, const std::string& folder) {
  const std::string before = " before stopping the server";
  if (why == ENOSPC || code == SQLITE_FULL) return "; make room for the copy" + before;
  if (why == EDQUOT) return RaiseQuota(folder) + before;
  if (why == EROFS) return ReadOnlyNow(folder) + before;
  if (why == ENOENT) return "; the folder " + folder + " is gone: make it again, writable by " + RunsAs() + before;
  if (why == EACCES || why == EPERM) return MakeIt("the folder " + folder + " writable") + before;
  if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT)
    return "; the database the server has open cannot be read whole, so no whole copy of it can be made";
  return "";
}

// (A file copied over the database, as cp does, writes into the very file
// the server has open.)
std::string Whole(const std::string& finding) {
  if (finding.empty()) return ", which is whole";
  return ", but a check finds it not whole (" + finding +
         "): something other than the server wrote into it, or its disk failed; stop the server, and go back to a"
         " backup";
}

std::string SavedIn(const std::string& copy, const std::string& finding, const std::string& folder) {
  if (finding.empty()) return "is saved in " + copy;
  return "is copied into " + copy + " as far as it could be read, but the copy is not whole (" + finding + ")" +
         CopyAdvice(0, SQLITE_CORRUPT, folder);
}

}  // namespace scoreserver
