#include "store_words.h"

#include "store_files.h"

#include <linux/magic.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// SQLite's "disk I/O error" says no more: the system's reason follows it.
// After a failed write SQLite may pass on no reason (or another call's):
// then the write is tried in the folder (WhyNoWrite).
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
