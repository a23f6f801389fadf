// What the store tells the host of the database's files: the cause of a
// failure as the system and SQLite give it, and what to do about it. Each
// piece is written to follow a file's name or SQLite's words.
#pragma once

#include <string>

struct sqlite3;

namespace scoreserver {

// "USER, the user the server runs as".
std::string RunsAs();
// What to do about a file or folder the server may not use: "; make
// `what` by USER, ...".
std::string MakeIt(const std::string& what);
// What to do about a file system mounted read-only as the server starts.
std::string ReadOnly(const std::string& folder);
// What to do about a full disk.
std::string MakeRoom(const std::string& folder);
// What to do about a disk quota used up.
std::string RaiseQuota(const std::string& folder);
// What to do about a file system that has turned read-only under the
// running server.
std::string ReadOnlyNow(const std::string& folder);
// Whether the system's reason `why` is one the host can act on: ENOSPC,
// EDQUOT or EROFS.
bool Actionable(int why);
// Why SQLite could not open the database `real` in `folder` (its links
// followed), when that is its path's length: what follows the
// database's name, with what to do. "" when the path is not too long.
std::string PathTooLong(const std::string& real, const std::string& folder);
// What to do about SQLite's `code` (an extended one) on the database
// `database`, where the system gave no reason that says more: "; ..."
// to follow SQLite's words ("" for SQLITE_OK).
std::string SqliteAdvice(int code, const std::string& database);
// Why the last statement of `db` failed, and what to do about it
// (`folder`: the database's, "" for one in memory).
std::string Cause(sqlite3* db, const std::string& folder);
// Why the last call on `db` failed, as SQLite says, and what to do about
// it, for a read or an open: no write is tried to find a reason of the
// system's, as Cause does after a write.
std::string ReadCause(sqlite3* db);
// What to do about a copy aside (SaveAside) that failed in `folder` for
// the system's reason `why` (errno; 0 for none), or for SQLite's `code`:
// "" where there is nothing the host can do.
std::string CopyAdvice(int why, int code, const std::string& folder);
// What follows a database's name once everything acknowledged is written
// into it, by what a check of it found (`finding`, "" for whole): ",
// which is whole", or that it is not, what the check found, and what to
// do.
std::string Whole(const std::string& finding);
// What follows "what it held" once a copy aside is made into `copy`, by
// what a check of the copy found (`finding`, "" for whole): "is saved in
// COPY", or that it is copied as far as it could be read, what the check
// found, and what to do (in `folder`, the database's).
std::string SavedIn(const std::string& copy, const std::string& finding, const std::string& folder);

}  // namespace scoreserver
