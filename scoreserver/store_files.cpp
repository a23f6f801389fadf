// The database's files on disk, in this order: the probe files that learn
// why a write failed; the path and its links, and the start's turn at the
// folder, checked and taken before SQLite opens anything; the server's
// mark on the file (a lock of its own) and
// taking the file; the files as the start first saw them, and what it
// says when they were moved; the -shm made ready on btrfs; what a failed
// start made, removed (or given back); the files SQLite opens as the
// store starts, seen by the descriptors it holds, and none let through
// that is not the store's; the copy aside and a file moved aside; and
// the store's checks, as it serves, that its files are still at their
// names, with what it does when they are not.
#include "store.h"
#include "store_files.h"

#include "log.h"
#include "store_words.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace scoreserver {

namespace {

// Now, on the steady clock, in milliseconds.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Now, in UTC, as the names of the files the store makes beside the
// database tell it: "YYYYMMDD-HHMMSS".
std::string Stamp() {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return stamp;
}

// The most names FreshName tries.
constexpr int kFreshTries = 100;

// Whether renameat2() failed for want of RENAME_NOREPLACE: some file
// systems refuse the flag (EINVAL: NFS, and FUSE ones such as bindfs),
// and a kernel without the call has none (ENOSYS).
bool NoReplaceRefused() { return errno == EINVAL || errno == ENOSYS; }

// Moves the file at `from` to `to`, a new name of the store's own, never
// over another file: renameat2() with RENAME_NOREPLACE, which fails where
// `to` is taken (EEXIST). Where the file system refuses that flag, `to`
// is made first, empty and only where no file has that name (O_EXCL),
// and the file at `from` renamed over it: in one step, as ever, so that
// the file moved is the one at `from` then, and the one replaced is the
// one just made (left there, empty, should the server end before the
// rename). (link() and unlink() would remove whatever is at `from` by the
// unlink(), and leave the file under both names should the server end
// between the two.) False, with errno set, when not moved.
bool MoveToNewName(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (!NoReplaceRefused()) return false;
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat made {}, there {};
  const bool known = fstat(fd, &made) == 0;
  close(fd);
  if (known && rename(from.c_str(), to.c_str()) == 0) return true;
  const int why = known ? errno : EIO;
  if (lstat(to.c_str(), &there) == 0 && there.st_dev == made.st_dev && there.st_ino == made.st_ino)
    unlink(to.c_str());
  errno = why;
  return false;
}

// Moves the file at `from`, a name of the store's own, back to `to`,
// never over a file that took that name meanwhile: renameat2() with
// RENAME_NOREPLACE, or, where the file system refuses the flag, link()
// (which fails where `to` is taken) and then unlink() of `from`, which no
// one else uses. False, with errno set, when not moved.
bool MoveBack(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (!NoReplaceRefused() || link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// What the names of the files the store makes beside the database put
// after the name of the file they are named for (FreshName's tag).
constexpr const char* kRemoving = ".removing-";  // a file of its own about to go (RemoveIfOurs, OpenWatch::Unlink)
constexpr const char* kRemoved = ".removed-";    // the copy aside (SaveAside)
constexpr const char* kForeign = ".foreign-";    // a file moved aside (MoveAside)
constexpr const char* kProbe = ".pibbo-scoreserver-probe-";

// The journal SQLite writes a database by while it is not in WAL mode (as
// it makes one, or writes the copy aside), and the log and its index it
// keeps beside one in WAL mode: each named as the database is, with this
// after it.
constexpr const char* kJournal = "-journal";
constexpr const char* kLog = "-wal";

// The most bytes a file's name may have in `folder`, as its file system
// tells (NAME_MAX where it does not).
size_t NameMax(const std::string& folder) {
  const long told = pathconf(folder.c_str(), _PC_NAME_MAX);
  return told > 0 ? static_cast<size_t>(told) : NAME_MAX;
}

// The start of the name of a file of the store's own for the file `file`
// (the database or one of its side files), in the same folder: `lead`,
// that file's name and `tag`, to which `after` bytes more are put (a time
// and a count, say). Where all that is longer than the folder's file
// system takes, the file's name in it is cut short, before a character,
// and "~" and eight hex digits of a hash of the whole name put after what
// is left: the name still begins as the file's does (as far as the cut
// keeps it: it moves back past every byte that continues a UTF-8
// character, so of a name that is not UTF-8 a run of such bytes goes
// whole, all of the name perhaps), keeps apart from that of another file
// whose name begins alike, and ends, as the store's own names do, unlike
// any SQLite gives a file beside a database. A name that fits whole is
// the one earlier versions gave it.
std::string OwnName(const std::string& file, const std::string& lead, const std::string& tag, size_t after) {
  const std::filesystem::path at(file);
  const std::string name = at.filename().string();
  const std::string folder = at.has_parent_path() ? at.parent_path().string() : ".";
  const size_t most = NameMax(folder), mark = std::strlen("~12345678"), fixed = lead.size() + tag.size() + after;
  std::string own = lead + name;
  if (fixed + name.size() > most) {
    uint32_t hash = 2166136261u;  // (FNV-1a)
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char hex[16];
    std::snprintf(hex, sizeof hex, "~%08x", static_cast<unsigned>(hash));
    size_t cut = std::min(name.size(), most > fixed + mark ? most - fixed - mark : 0);
    while (cut > 0 && InsideCharacter(name, cut)) --cut;
    own = lead + name.substr(0, cut) + hex;
  }
  own += tag;
  return at.has_parent_path() ? (at.parent_path() / own).string() : own;
}

// Makes a file of a name no file has, beside `file` and named for it
// (OwnName: `file`'s name cut short where the whole would not fit, with
// `room` bytes more left after it, for a journal of SQLite's, say):
// `make` (true once made; false with errno set) is tried on
// "<file><tag>YYYYMMDD-HHMMSS" (now, UTC), then with "-2", "-3", ... while
// that name is taken (EEXIST), kFreshTries names at the most. True with
// the name made in `name`; false with the last name tried there and why
// in `why`.
bool FreshName(const std::string& file, const char* tag, size_t room, std::string& name, int& why,
               const std::function<bool(const std::string&)>& make) {
  const size_t last = std::strlen("YYYYMMDD-HHMMSS-") + std::to_string(kFreshTries).size();
  const std::string prefix = OwnName(file, "", tag, last + room), stamp = Stamp();
  why = EEXIST;
  for (int k = 1; k <= kFreshTries && why == EEXIST; ++k) {
    name = prefix + stamp;
    if (k > 1) name.append(1, '-').append(std::to_string(k));
    if (make(name)) return true;
    why = errno;
  }
  return false;
}

}  // namespace

namespace {

// The names of a database's probe files (WhyNoWrite below) in its folder:
// "." and the database's file name (cut short where the folder's file
// system takes no name that long: OwnName), then
// ".pibbo-scoreserver-probe-" and the six letters or digits that make each
// name its own. Another database's in the same folder never match.
std::string ProbePrefix(const std::string& database) {
  return std::filesystem::path(OwnName(database, ".", kProbe, 6)).filename().string();
}

}  // namespace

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

namespace {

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

}  // namespace

namespace {
// One look of CheckFiles at the three files: which are there, and which
// file each is.
bool LookAtFiles(DatabaseFiles& files, std::string& error) {
  const std::string& folder = files.folder;
  bool folderChecked = false;
  const std::string* const names[3] = {&files.real, &files.wal, &files.shm};
  for (int i = 0; i < 3; ++i) {
    files.had[i] = false;
    files.at[i] = {};
    const std::string& name = *names[i];
    struct stat st {};
    int missing = 0;
    if (stat(name.c_str(), &st) == 0) {
      if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) == 0) {
        files.had[i] = true;
        files.at[i] = {st.st_dev, st.st_ino, true};
        continue;
      }
      // Gone between the two looks (a side file removed by another
      // program as it closed the database): missing, as below.
      if (errno != ENOENT) {
        const int why = errno;
        error = name + (why == EROFS ? ReadOnly(folder) : ": " + std::string(std::strerror(why)) +
                                                              MakeIt("it readable and writable"));
        return false;
      }
      missing = ENOENT;
    } else {
      missing = errno;
    }
    if (missing == EACCES) {
      const std::string shut = Unenterable(name);
      error = shut.empty() ? name + ": " + std::strerror(EACCES)
                           : "cannot reach " + name + ": " + shut + " may not be entered by " + RunsAs() +
                                 "; give that user search (x) permission on the folder";
      return false;
    }
    if (missing != ENOENT) {
      error = name + ": " + std::strerror(missing);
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

}  // namespace

namespace {

// What SQLite makes of the database's file at `name` as it opens it: 1
// when it finds it in WAL mode (a file whose header, its first 100
// bytes, says so: the versions it is written and read by, bytes 18 and
// 19, both 2), which it writes through its log alone; 0 when it writes it
// by its journal, as it makes it (the file missing, or empty) or turns it
// to WAL (any other header); -1 when the file cannot be read (told by the
// look at the files that follows).
int InWalMode(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  unsigned char head[100] = {};
  struct stat st {};
  const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t n = file ? pread(fd, head, sizeof head, 0) : -1;
  close(fd);
  if (n < 0) return -1;
  return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "SQLite format 3", 16) == 0 && head[18] == 2 &&
                 head[19] == 2
             ? 1
             : 0;
}

// Why the name of the database's file (`files.real`, where `path` leads)
// leaves no room, in its folder's file system (NameMax), for the names
// SQLite gives the files beside it: its journal ("-journal" after the
// name) where SQLite writes the database by it (InWalMode), else its log
// and the log's index ("-wal", "-shm"). "" where it leaves room; else
// how many bytes shorter the name must be, in `cut`, and whether the log
// and its index would fit beside a database in WAL mode of that name, in
// `walFits`.
std::string NameTooLong(const std::string& path, const DatabaseFiles& files, size_t& cut, bool& walFits) {
  const size_t name = std::filesystem::path(files.real).filename().string().size(), most = NameMax(files.folder);
  const size_t journal = std::strlen(kJournal), log = std::strlen(kLog);
  walFits = name + log <= most;
  if (name + journal <= most) return "";
  const int wal = InWalMode(files.real);
  if (walFits && wal != 0) return "";
  const size_t beside = wal == 1 ? log : journal, fits = most > beside ? most - beside : 0;
  cut = name - fits;
  return (files.real == path ? "its file name is too long: "
                             : "the file name it leads to, " + files.real + ", is too long: ") +
         std::to_string(name) + " bytes, where at most " + std::to_string(fits) + " fit in " + files.folder +
         " (its file system takes names of " + std::to_string(most) + " bytes at the most, and " +
         (wal == 1 ? "SQLite keeps the database's log and the log's index beside it, named as it is with \"-wal\" and"
                     " \"-shm\" after it"
                   : "SQLite writes a journal beside the database as it makes it, or turns it to its log (WAL), named"
                     " as it is with \"-journal\" after it") +
         ")";
}

// Whether the name of the database's file leaves room for the files
// SQLite keeps beside it (NameTooLong). A name past that would have a
// start fail half-way (the journal not made) with words that tell
// something else: it is refused before anything is made. (The files the
// store makes beside the database take names that fit: OwnName.) False,
// with how much shorter it must be, in `error`; and where a log or its
// index lies beside the file, to move them with it, as the log may hold
// games that are not in the file yet.
bool NameFits(const std::string& path, const DatabaseFiles& files, std::string& error) {
  size_t cut = 0;
  bool walFits = false;
  const std::string tooLong = NameTooLong(path, files, cut, walFits);
  if (tooLong.empty()) return true;
  const std::string shorter = Counted(cut, "byte", "bytes") + " or more";
  struct stat st {};
  const bool sides = walFits && (lstat(files.wal.c_str(), &st) == 0 || lstat(files.shm.c_str(), &st) == 0);
  error = tooLong + "; " +
          (files.real == path ? "give --db a shorter file name, by " + shorter
                              : "point --db at a file of a shorter name, by " + shorter) +
          (sides ? ", and, with no server running, move its log and the log's index, " + files.wal + " and " +
                       files.shm + " (those that are there), with it, to its new name followed by \"-wal\" and"
                       " \"-shm\": the log may hold games that are not in the file yet"
                 : "");
  return false;
}

// Why a start cannot make a new, empty database at `path`, where no file
// is: its file name leaves no room in its folder's file system for the
// journal SQLite makes a new database by (NameFits refuses such a
// start). "" where it can.
std::string NoNewDatabase(const std::string& path) {
  const std::filesystem::path at(path);
  const size_t name = at.filename().string().size(), journal = std::strlen(kJournal),
               most = NameMax(at.has_parent_path() ? at.parent_path().string() : ".");
  if (name + journal <= most) return "";
  return "its file name is " + std::to_string(name) + " bytes, where at most " +
         std::to_string(most > journal ? most - journal : 0) +
         " fit for a new one, which SQLite makes by a journal named as it is with \"-journal\" after it";
}

// Where the database at `path` lies: the file its links lead to, its
// folder, and the names of its log and the log's index. False, with why in
// `error`, where the links cannot be followed.
bool PlaceFiles(const std::string& path, DatabaseFiles& files, std::string& error) {
  namespace fs = std::filesystem;
  if (!FollowLinks(path, files.real, error)) return false;
  files.folder = fs::path(files.real).has_parent_path() ? fs::path(files.real).parent_path().string() : ".";
  files.wal = files.real + "-wal";
  files.shm = files.real + "-shm";
  return true;
}

// Why a start would refuse what is at `path` now by its file name, in the
// words it would tell (NameTooLong), or "": where the name fits, or where
// the links cannot be followed (the start tells that itself). `walFits` as
// NameTooLong tells it.
std::string StartRefusesName(const std::string& path, bool& walFits) {
  DatabaseFiles files;
  std::string error;
  size_t cut = 0;
  walFits = false;
  return PlaceFiles(path, files, error) ? NameTooLong(path, files, cut, walFits) : "";
}

}  // namespace

DatabaseFiles::~DatabaseFiles() {
  if (turn >= 0) close(turn);  // (the flock goes with it)
}

namespace {

// Who holds the flock on the folder open as `fd`: the process that took
// it, as /proc/locks tells (pid 0 where it does not: no /proc, or a
// process of another pid namespace), its name (/proc/PID/comm), and
// whether it is a start of the server, a process of the same name as
// this one.
struct TurnHolder {
  long pid = 0;
  std::string name;
  bool server = false;
};
TurnHolder WhoHoldsTheTurn(int fd) {
  TurnHolder holder;
  struct stat st {};
  FILE* const locks = fstat(fd, &st) == 0 ? std::fopen("/proc/locks", "re") : nullptr;
  if (!locks) return holder;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // "1: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF"; a lock waited for
  // has "->" after the number.
  char line[256];
  while (holder.pid <= 0 && std::fgets(line, sizeof line, locks)) {
    char kind[16] = "", blocked[4] = "", where[64] = "";
    long pid = 0;
    if (std::sscanf(line, "%*s %2s", blocked) == 1 && std::strcmp(blocked, "->") == 0) continue;
    if (std::sscanf(line, "%*s %15s %*s %*s %ld %63s", kind, &pid, where) == 3 && std::strcmp(kind, "FLOCK") == 0 &&
        std::strcmp(where, id) == 0)
      holder.pid = pid;
  }
  std::fclose(locks);
  if (holder.pid <= 0) return holder;
  const auto comm = [](const std::string& of) {
    std::string name;
    if (FILE* const f = std::fopen(("/proc/" + of + "/comm").c_str(), "re")) {
      char text[64] = "";
      if (std::fgets(text, sizeof text, f)) name = text;
      std::fclose(f);
    }
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  };
  holder.name = comm(std::to_string(holder.pid));
  holder.server = !holder.name.empty() && holder.name == comm("self");
  if (holder.name.empty()) holder.pid = 0;  // (gone meanwhile)
  return holder;
}

// This start's turn at `files.folder` (see CheckFiles): true once taken,
// or where no turn can be taken there; false, with why in `error`, when
// another held it for kTurnSeconds, or `stop` was true meanwhile (then
// what it waited for, for a line that tells the stop).
bool TakeTurn(const std::string& path, DatabaseFiles& files, std::string& error, const WaitForStop& stop) {
  const int fd = open(files.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // (a missing folder, say: told by the look)
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kTurnSeconds);
  const std::string& folder = files.folder;
  bool told = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      files.turn = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      close(fd);  // (a file system without such locks)
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    if (!told && errno == EWOULDBLOCK) {
      told = true;
      const TurnHolder holder = WhoHoldsTheTurn(fd);
      if (holder.server)
        Note("another start of a database in %s is under way (pid %ld): this start of %s waits until that one has"
             " served or been refused (%d s at the most), and goes on by itself",
             folder.c_str(), holder.pid, files.real.c_str(), kTurnSeconds);
      else if (holder.pid > 0)
        Note("another program (pid %ld, %s), not a start of the server, holds an flock on %s, the lock that starts"
             " of a database there take turns by: this start of %s waits until it lets go (%d s at the most), and"
             " goes on by itself",
             holder.pid, holder.name.c_str(), folder.c_str(), files.real.c_str(), kTurnSeconds);
      else
        Note("another start of the server, or another program, holds the flock on %s that starts of a database"
             " there take turns by: this start of %s waits until it is let go (%d s at the most), and goes on by"
             " itself",
             folder.c_str(), files.real.c_str(), kTurnSeconds);
    }
    const std::chrono::milliseconds between{10};
    if (!stop) {
      std::this_thread::sleep_for(between);
    } else if (stop(between)) {
      const TurnHolder holder = WhoHoldsTheTurn(fd);
      close(fd);
      error = holder.server    ? "its turn to open the database " + path + ", behind another start of a database in " +
                                     folder + " (pid " + std::to_string(holder.pid) + ")"
              : holder.pid > 0 ? "another program (pid " + std::to_string(holder.pid) + ", " + holder.name +
                                     ") to let go of its flock on " + folder + ", the lock that starts take turns by"
                               : "its turn to open the database " + path + ", behind another start of the server or"
                                 " another program that holds the flock on " + folder;
      return false;
    }
  }
  const TurnHolder holder = WhoHoldsTheTurn(fd);
  close(fd);
  if (holder.pid > 0 && !holder.server) {
    error = "another program (pid " + std::to_string(holder.pid) + ", " + holder.name + "), not a start of the" +
            " server, held an flock on " + folder + ", the lock that starts of a database there take turns by, for" +
            " over " + std::to_string(kTurnSeconds) +
            " s; nothing is changed: have that program let go of it (or end it), then start the server again";
    return false;
  }
  error = "another start of a database in " + folder + " held its turn for over " + std::to_string(kTurnSeconds) +
          " s (a start that rebuilds the index of a large database, say, or another program that holds an flock on"
          " the folder); nothing is changed: start the server again once that start has served or been refused";
  return false;
}

}  // namespace

bool CheckFiles(const std::string& path, DatabaseFiles& files, std::string& error, const WaitForStop& stop) {
  if (!PlaceFiles(path, files, error) || !NameFits(path, files, error)) return false;
  if (const std::string tooLong = PathTooLong(files.real, files.folder); !tooLong.empty()) {
    error = tooLong;
    return false;
  }
  if (files.turn < 0 && !TakeTurn(path, files, error, stop)) return false;
  const std::string* const names[3] = {&files.real, &files.wal, &files.shm};
  // A host that moves a database and its log in one after the other
  // leaves them at their names at different moments: a look between the
  // two would take one's log for the other's. So the files are looked at
  // again, until a look finds the very files the one before it found.
  for (int look = 0;; ++look) {
    if (!LookAtFiles(files, error)) return false;
    bool same = true;
    for (int i = 0; i < 3 && same; ++i) {
      struct stat st {};
      const bool there = stat(names[i]->c_str(), &st) == 0;
      same = there == files.had[i] && (!there || (st.st_dev == files.at[i].dev && st.st_ino == files.at[i].ino));
    }
    if (same) return true;
    if (look == 100) {
      error = files.real + " or its side files were moved again and again while the server started; nothing is"
              " changed: start the server again once they stay where they are";
      return false;
    }
  }
}

namespace {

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

}  // namespace

bool SameFile(int fd, const std::string& name) {
  struct stat opened {}, named {};
  return fstat(fd, &opened) == 0 && stat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

namespace {

bool Is(const struct stat& st, const FileMark& id, bool anySize) {
  return id.known && S_ISREG(st.st_mode) && st.st_dev == id.dev && st.st_ino == id.ino && (anySize || st.st_size == 0);
}

// Removes the file at `name` when it is the file `id` (and, unless
// `anySize`, empty), and only then: true when removed. Moved first to a
// name of its own, and looked at there, so that a file put at `name`
// between the look and the removal is never the one removed; such a file
// goes back to its name.
bool RemoveIfOurs(const std::string& name, const FileMark& id, bool anySize) {
  struct stat st {};
  if (lstat(name.c_str(), &st) != 0 || !Is(st, id, anySize)) return false;
  std::string aside;
  int why = 0;
  if (!FreshName(name, kRemoving, 0, aside, why, [&name](const std::string& to) {
        return MoveToNewName(name, to);
      }))
    return false;
  if (lstat(aside.c_str(), &st) == 0 && Is(st, id, anySize)) return unlink(aside.c_str()) == 0;
  if (!MoveBack(aside, name))
    Note("%s, put there as a start that failed removed the file it had made there, is now %s: yet another file"
         " took its name meanwhile (%s); once no server of the database runs, see which of the two belongs at"
         " that name and move it back there",
         name.c_str(), aside.c_str(), std::strerror(errno));
  return false;
}

}  // namespace

// Opens the database's file, making a missing one for this user alone
// (SQLite gives the side files the database's own mode), and marks it in
// use. A file that a failed start removes meanwhile is made again, until
// `until`. False, with why in `error`.
bool TakeFile(DatabaseFiles& files, std::chrono::steady_clock::time_point until, std::string& error,
              const WaitForStop& stop) {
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
      const std::chrono::milliseconds between{5};
      if (!stop) {
        std::this_thread::sleep_for(between);
      } else if (stop(between)) {
        files.fd = fd;  // (closed by RemoveMade, which gives back what this start made)
        return false;
      }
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

namespace {

bool Same(const struct stat& st, const FileMark& id) {
  return id.known && st.st_dev == id.dev && st.st_ino == id.ino;
}

FileMark MarkOf(const struct stat& st) { return {st.st_dev, st.st_ino, true}; }

}  // namespace

// A log's header is 32 bytes; each frame after it, 24 bytes and a page
// (of 512 to 65536 bytes, as the header tells).
bool LogHoldsNothing(int fd, std::string& bytes) {
  constexpr off_t kHeader = 32, kFrameHeader = 24, kMostPage = 65536;
  bytes.clear();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_size == 0) return true;
  if (st.st_size >= kHeader + kFrameHeader + kMostPage) return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done != bytes.size()) return false;
  if (st.st_size < kHeader + kFrameHeader + 512) return true;
  const auto word = [&bytes](size_t at) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w = (w << 8) | static_cast<unsigned char>(bytes[at + k]);
    return w;
  };
  const uint32_t magic = word(0), page = word(8);
  if ((magic & ~1u) != 0x377f0682u || page < 512 || page > kMostPage || (page & (page - 1)) != 0) return false;
  return st.st_size < kHeader + kFrameHeader + static_cast<off_t>(page);
}

namespace {

// The size of the log at `name`, and whether it holds something (see
// LogHoldsNothing); false when there is none.
bool LogThereHolds(const std::string& name, long long& size) {
  size = 0;
  struct stat there {};
  if (stat(name.c_str(), &there) != 0 || there.st_size == 0) return false;  // (then nothing is opened)
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string bytes;
  const bool holds = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !LogHoldsNothing(fd, bytes);
  size = st.st_size;
  close(fd);
  return holds;
}

}  // namespace

std::string LoneLog(const DatabaseFiles& files, long long bytes, bool during) {
  const std::string there = (during ? (files.made ? "there was no database at " + files.real : files.real + " was empty") +
                                           " as the server began to start"
                                     : (files.made ? "there is no database at " + files.real
                                                   : files.real + " is empty")) +
                            ", but ";
  const std::string log = during ? "a log that is not empty (" + std::to_string(bytes) + " bytes) was put at " +
                                       files.wal + " while the server started"
                                 : "its log " + files.wal + " is not (" + std::to_string(bytes) + " bytes)";
  return there + log +
         ": it may hold games acknowledged that are in no database's file yet (a database moved or removed without"
         " its log leaves them there), and SQLite, finding no database there, would delete it. Nothing is changed:"
         " put the database that log belongs to back at " + files.real +
         ", or move the log away (to keep it beside its database), then start the server again";
}

// The log is looked at before the database's size: a start that makes the
// database writes its first page before it makes the log, so a log that
// another start is writing lies beside a file that is no longer empty.
// A log that holds nothing (empty, or a header with no frame after it, as
// the sqlite3 shell leaves one that only read) is no one's: SQLite reads
// it as empty, and the start serves a new database beside it.
bool AsFirstSeen(DatabaseFiles& files, std::string& error) {
  long long size = 0;
  const bool logHolds = LogThereHolds(files.wal, size);
  struct stat db {};
  if (fstat(files.fd, &db) != 0) {
    error = files.real + ": " + std::strerror(errno);
    return false;
  }
  if (logHolds && db.st_size == 0) {
    error = LoneLog(files, size, false);
    return false;
  }
  if (files.at[0].known && !Same(db, files.at[0])) {
    error = RacedStart(files, {});
    return false;
  }
  files.empty = db.st_size == 0;
  return true;
}

bool OthersTookIt(int fd) {
  struct flock lock = ByteLock(F_WRLCK, kInUseByte);
  return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A log at the path that holds rows, while the database's file is not
// the one the start took, may be the file's own (the two moved in
// together) or not; one that lay beside the database the start first
// found may be that database's, or another's the host moved there
// earlier. A log that the start did not take, at the database's own
// file, may be its own, moved back, or another's. Whose a log is, only
// the host, who moved it, can tell: the words say what the start saw,
// and what to do for each answer, and nothing is read from the log.
std::string RacedStart(const DatabaseFiles& files, const FileMark& accepted) {
  struct stat taken {}, db {}, log {};
  const bool dbOurs = fstat(files.fd, &taken) == 0 && stat(files.real.c_str(), &db) == 0 &&
                      Same(db, MarkOf(taken)) && (!files.at[0].known || Same(taken, files.at[0]));
  long long size = 0;
  const bool logHolds = LogThereHolds(files.wal, size) && stat(files.wal.c_str(), &log) == 0;
  const std::string bytes = " (" + std::to_string(size) + " bytes)";
  if (dbOurs) {
    // The log the server opened, which held games, gone from beside the
    // database: a start now would serve the database without them.
    if (accepted.known && files.logHeld && !logHolds)
      return "the log the server opened beside " + files.real + " (" + files.wal +
             ", which held games) was moved or removed while the server started. Nothing is changed: put that file"
             " back at " + files.wal + " first, then start the server again (started without it, the server serves " +
             files.real + " without the games it holds)";
    if (!logHolds || Same(log, accepted))
      return "the database or its log (-wal) was moved, replaced or removed while the server started; start it"
             " again";
    const std::string how = accepted.known          ? "it was put in place of the log the server had opened"
                            : !files.had[1]         ? "it was not there as the server began to start"
                            : Same(log, files.at[1]) ? "it lay there as the server began to start"
                                                     : "it is not the file that lay there as the server began to start";
    return "the file at " + files.wal + bytes + " is not the log the server started with: " + how +
           ", and whose log it is the server cannot tell. Nothing is read from it, and nothing is changed: if it"
           " is the log of " + files.real + " (moved back beside it), start the server again, which reads it into " +
           files.real + "; if it is another database's, move it back beside that database first, then start the"
           " server again";
  }
  const std::string what = "the database " + files.real +
                           " was moved, replaced or removed while the server started: the file there now is not"
                           " the one the server found as it began";
  if (!logHolds) return what + "; start it again, which serves what is there then";
  if (files.at[0].known && Same(log, files.at[1]))
    return what + ", and " + files.wal + bytes + " beside it is the file that lay beside the database there as the"
                  " server began; whose log it is the server cannot tell. Nothing is read from either, and nothing is"
                  " changed: if it is the log of the file now at " + files.real +
                  " (moved in with it), start the server again; if it is the log of the database that was there"
                  " before, move it back beside that database first (or put that database back at " + files.real +
                  "), then start the server again";
  return what + ", and a start reads " + files.wal + bytes +
         " into it as its log: start the server again only if that log is that file's own (moved in with it); else"
         " move it away first (back beside the database it belongs to)";
}

namespace {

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

}  // namespace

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
// While another process has the database open the -shm is in use, and
// no mark can be set: the store tells the host so. A used-up btrfs quota
// (qgroup) still ends such a write: see fault_note.cpp.
bool PrepareShm(DatabaseFiles& files) {
  struct statfs on {};
  struct stat db {};
  if (fstatfs(files.fd, &on) != 0 || on.f_type != BTRFS_SUPER_MAGIC || fstat(files.fd, &db) != 0) return true;
  const mode_t mode = db.st_mode & 0777;
  int fd = open(files.shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    struct stat made {};
    if (fstat(fd, &made) == 0) files.madeShm = {made.st_dev, made.st_ino, true};
    fchmod(fd, mode);  // (past the umask)
    if (geteuid() == 0 && fchown(fd, db.st_uid, db.st_gid) != 0) {
      close(fd);
      RemoveIfOurs(files.shm, files.madeShm, true);
      files.madeShm = {};
      return false;
    }
  } else if (errno == EEXIST) {
    fd = open(files.shm.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);  // (as SQLite opens it)
  }
  if (fd < 0) return false;
  int flags = 0;
  bool ready = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL);  // (by an earlier start)
  struct flock alone = ByteLock(F_WRLCK, 128);
  struct stat shm {};
  if (!ready && fcntl(fd, F_OFD_SETLK, &alone) == 0 && fstat(fd, &shm) == 0 &&
      (shm.st_size == 0 || ftruncate(fd, 0) == 0) && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags |= FS_NOCOW_FL;
    ready = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);  // (SQLite has not opened it: no lock of SQLite's goes with it)
  return ready;
}

// After a start that failed, its connections closed: the files it made go
// again, so that it leaves nothing behind: the database when it made it,
// and the side files that SQLite's opens (or PrepareShm) made in this
// start. A file is known by the identity it had as it was made, never by
// its name alone: a side file that was not there as the start first
// looked may be another database's, moved in meanwhile, and a -wal left
// by a crash holds games that were acknowledged. So each goes only while
// the file at its name is still the very one made, and the -wal only
// while it holds nothing, unless it was made beside a database that this
// start made and removes here (then what it holds is that database's
// tables, empty). Not while another server or start has the database:
// then everything stays as it is.
//
// A database found empty holds, once SQLite has written into it, only
// what this start wrote: it is made empty again (while it is still the
// file at the path), and goes with its side files as one made. Beside a
// database so gone, a log that held nothing, which SQLite took for the
// database's and wrote into, gets the bytes it held back; and one that
// SQLite removed (beside a database with no pages) is made again, with
// the bytes, mode and owner it had, where no other file has taken its
// name.
void RemoveMade(DatabaseFiles& files) {
  if (files.fd < 0) return;
  if (InUse(files.fd, F_WRLCK) && !SideFilesInUse(files.shm)) {
    struct stat db {};
    bool dbGone = false;
    if (files.made && fstat(files.fd, &db) == 0)
      dbGone = RemoveIfOurs(files.real, {db.st_dev, db.st_ino, true}, true);
    else if (files.empty && SameFile(files.fd, files.real))
      dbGone = ftruncate(files.fd, 0) == 0 && fsync(files.fd) == 0;
    if (files.madeWal.known) RemoveIfOurs(files.wal, files.madeWal, dbGone);
    if (dbGone && files.adopted.known) {
      const int fd = open(files.wal.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      struct stat log {};
      if (fd >= 0 && fstat(fd, &log) == 0 && Same(log, files.adopted) && ftruncate(fd, 0) == 0) {
        const ssize_t n = pwrite(fd, files.adoptedBytes.data(), files.adoptedBytes.size(), 0);
        if (n >= 0) fsync(fd);
      }
      if (fd >= 0) close(fd);
    }
    if (dbGone && files.cleared.known) {
      const int fd = open(files.wal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, files.cleared.mode);
      if (fd >= 0) {
        fchmod(fd, files.cleared.mode);  // (past the umask)
        if (geteuid() == 0 && fchown(fd, files.cleared.uid, files.cleared.gid) != 0) {
        }
        const ssize_t n = write(fd, files.cleared.bytes.data(), files.cleared.bytes.size());
        if (n >= 0) fsync(fd);
        close(fd);
      }
    }
    if (files.madeShm.known) RemoveIfOurs(files.shm, files.madeShm, true);
  }
  close(files.fd);
  files.fd = -1;
}

namespace {

// SQLite's own open() and unlink(), and this thread's watch, if any.
using OpenCall = int (*)(const char*, int, int);
using UnlinkCall = int (*)(const char*);
OpenCall sqliteOpen = nullptr;
UnlinkCall sqliteUnlink = nullptr;
thread_local OpenWatch* watching = nullptr;

// SQLite's open(), seen: a file it may make (O_CREAT) is made only with
// O_EXCL here, so that whether this very open made it is known; one that
// is there is then opened as it is (SQLite asks for nothing else). Between
// the two the name may lose its file: then tried again, and at the third
// time as SQLite asked, taken as not made. What is opened is told to the
// thread's watch.
int WatchedOpen(const char* name, int flags, int mode) {
  OpenWatch* const watch = watching;
  if (!watch) return sqliteOpen(name, flags, mode);
  int fd = -1;
  bool made = false;
  if ((flags & O_CREAT) && !(flags & O_EXCL)) {
    for (int tries = 0; tries < 3 && fd < 0; ++tries) {
      fd = sqliteOpen(name, flags | O_EXCL, mode);
      made = fd >= 0;
      if (fd >= 0 || errno != EEXIST) break;
      fd = sqliteOpen(name, flags & ~O_CREAT, mode);
      if (fd >= 0 || errno != ENOENT) break;
    }
    if (fd < 0 && errno == ENOENT) fd = sqliteOpen(name, flags, mode);
  } else {
    fd = sqliteOpen(name, flags, mode);
  }
  if (fd < 0) return fd;
  if (!watch->Allow(name, fd, made)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  const int saved = errno;
  struct stat st {};
  OpenWatch::Opened seen;
  seen.name = name;
  seen.fd = fd;
  seen.made = made;
  if (fstat(fd, &st) == 0) seen.file = {st.st_dev, st.st_ino, true};
  watch->Saw(std::move(seen));
  errno = saved;
  return fd;
}

// SQLite's unlink(), seen: SQLite removes the database's log by its name
// as it finds the database with no pages; the watch may keep it.
int WatchedUnlink(const char* name) {
  OpenWatch* const watch = watching;
  bool handled = false;
  const int done = watch && name ? watch->Unlink(name, handled) : 0;
  return handled ? done : sqliteUnlink(name);
}

// Puts WatchedOpen and WatchedUnlink in SQLite's default file system
// layer, once for the process: false where the layer does not let it
// (then nothing is seen, or guarded).
bool WatchOpens() {
  static const bool put = [] {
    sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return false;
    sqliteOpen = reinterpret_cast<OpenCall>(vfs->xGetSystemCall(vfs, "open"));
    sqliteUnlink = reinterpret_cast<UnlinkCall>(vfs->xGetSystemCall(vfs, "unlink"));
    return sqliteOpen && sqliteUnlink &&
           vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&WatchedOpen)) == SQLITE_OK &&
           vfs->xSetSystemCall(vfs, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(&WatchedUnlink)) == SQLITE_OK;
  }();
  return put;
}

}  // namespace

OpenWatch::OpenWatch() : works_(WatchOpens()), outer_(watching) { watching = this; }

OpenWatch::~OpenWatch() { watching = outer_; }

// The database: the first regular file SQLite opens under the guard that
// is none of its side files (the writer's, in sqlite3_open_v2) gives its
// name; every open of that name must be the file TakeFile took. The log:
// its first open (the writer's) is allowed where SQLite made it, where it
// is the file that lay there as the start first looked (CheckFiles; beside
// a database with no pages, SQLite removes any other that holds
// something, or else it holds nothing), where another server or start of
// the database, or another program that has it open, may have made it,
// or where it holds nothing (its bytes then kept, for RemoveMade); every
// later open, the file so allowed. Any other is refused before SQLite
// reads a byte of it, as the start then is.
bool OpenWatch::Allow(const std::string& name, int fd, bool made) {
  if (!files_ || files_->fd < 0) return true;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (dbName_.empty() && (name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal")))
    return true;
  if (dbName_.empty() || name == dbName_) {
    struct stat taken {};
    if (fstat(files_->fd, &taken) == 0 && st.st_dev == taken.st_dev && st.st_ino == taken.st_ino) {
      if (dbName_.empty()) dbName_ = name;
      return true;
    }
    refused_ = Refusal::kDatabase;
    return false;
  }
  if (name != dbName_ + "-wal") return true;
  if (log_.known) {
    if (Same(st, log_)) return true;
    refused_ = Refusal::kLog;
    return false;
  }
  // (A log that holds nothing is this start's to give back, RemoveMade,
  // unless SQLite made it here or another start or program may have.)
  std::string bytes;
  const bool nothing = LogHoldsNothing(fd, bytes), first = Same(st, files_->at[1]);
  const bool others = !made && !first && (OthersTookIt(files_->fd) || SideFilesInUse(files_->shm));
  if (!made && !first && !others && !nothing) {
    refused_ = Refusal::kLog;
    return false;
  }
  if (nothing && !made && !others) {
    files_->adopted = MarkOf(st);
    files_->adoptedBytes = bytes;
  }
  log_ = MarkOf(st);
  files_->logHeld = !files_->adopted.known && !nothing;
  return true;
}

// SQLite removes the database's log by its name where it finds the
// database with no pages. The file at that name is first moved to a name
// of its own, and looked at there: one that holds nothing goes, its bytes,
// mode and owner kept for RemoveMade; one that holds something (put there
// since the start looked) goes back to its name, and the removal fails,
// as the start then does. (The move makes sure that the file looked at is
// the one removed.)
int OpenWatch::Unlink(const std::string& name, bool& handled) {
  handled = false;
  if (!files_ || files_->fd < 0 || dbName_.empty() || name != dbName_ + "-wal") return 0;
  handled = true;
  std::string aside;
  int why = 0;
  if (!FreshName(name, kRemoving, 0, aside, why, [&name](const std::string& to) {
        return MoveToNewName(name, to);
      })) {
    errno = why;
    return -1;
  }
  const int fd = open(aside.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  std::string bytes;
  if (fd >= 0 && fstat(fd, &st) == 0 && LogHoldsNothing(fd, bytes)) {
    close(fd);
    files_->cleared = {true, bytes, static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(st.st_uid),
                       static_cast<unsigned>(st.st_gid)};
    return sqliteUnlink(aside.c_str());
  }
  if (fd >= 0) close(fd);
  refused_ = Refusal::kLone;
  loneBytes_ = st.st_size;
  if (!MoveBack(aside, name))
    Note("%s, put there while the server started, is now %s: another file took its name meanwhile (%s); move"
         " it back once the server is stopped",
         name.c_str(), aside.c_str(), std::strerror(errno));
  errno = EACCES;
  return -1;
}

std::vector<OpenWatch::Opened> OpenWatch::Of(const std::string& name, size_t from) const {
  std::vector<Opened> of;
  for (size_t k = from; k < seen_.size(); ++k)
    if (seen_[k].name == name) of.push_back(seen_[k]);
  return of;
}

// (A lock of another process's, POSIX or OFD, is told by F_GETLK; this
// process's POSIX locks never are. No descriptor of the -shm is opened
// here: closing one would drop SQLite's locks on it.)
bool OthersHaveIt(int shm) {
  struct flock lock = ByteLock(F_WRLCK, 128);
  return fcntl(shm, F_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

bool ShmReady(int fd, const FileMark& id) {
  struct statfs on {};
  struct stat st {};
  if (fstatfs(fd, &on) != 0 || fstat(fd, &st) != 0 || !id.known || st.st_dev != id.dev || st.st_ino != id.ino)
    return false;
  if (on.f_type != BTRFS_SUPER_MAGIC) return true;
  int flags = 0;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL);
}

// A copy that failed goes again.
std::string SaveAside(sqlite3* from, const std::string& real, std::string& error, int& why, int& code) {
  code = SQLITE_OK;
  std::string name;
  // (Room is left for the journal SQLite writes the copy by.)
  const bool made = FreshName(real, kRemoved, std::strlen(kJournal), name, why, [](const std::string& name) {
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && close(fd) == 0;
  });
  if (!made) {
    error = "cannot make " + name + ": " + std::strerror(why);
    return "";
  }
  sqlite3* to = nullptr;
  code = sqlite3_open_v2(name.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr);
  if (code == SQLITE_OK) {
    sqlite3_backup* const copy = sqlite3_backup_init(to, "main", from, "main");
    code = copy ? sqlite3_backup_step(copy, -1) : sqlite3_errcode(to);
    sqlite3_backup_finish(copy);
  }
  why = to ? sqlite3_system_errno(to) : 0;
  sqlite3_close(to);
  if (code == SQLITE_DONE) return name;
  error = "cannot copy it to " + name + ": " + sqlite3_errstr(code) +
          (why != 0 ? std::string(": ") + std::strerror(why) : "");
  unlink(name.c_str());
  return "";
}

// (rename() would replace a file of that name: see MoveToNewName.)
std::string MoveAside(const std::string& name, std::string& error) {
  int why = 0;
  std::string to;
  if (FreshName(name, kForeign, 0, to, why, [&name](const std::string& to) {
        return MoveToNewName(name, to);
      }))
    return to;
  error = std::strerror(why);
  return "";
}

namespace {

// The most of a finding that is told: it is quoted in a line whose end
// says what to do.
constexpr size_t kFindingBytes = 200;

// The most findings PRAGMA integrity_check makes before it stops (its
// own default, asked for by name).
constexpr int kCheckMost = 100;

// What PRAGMA integrity_check finds in the database `db` has open: "" when
// it finds it whole ("ok"), else its first finding, cut to kFindingBytes
// (and how many more, and where the check stopped: at kCheckMost
// findings, or failing after the ones it made), or why it could not be
// run. A row of its may hold many findings, one a line (those of the
// pages, under a line that names the database, "*** in database main
// ***"): each line is one.
std::string Integrity(sqlite3* db) {
  std::vector<std::string> found;
  const int code = sqlite3_exec(
      db, ("PRAGMA integrity_check(" + std::to_string(kCheckMost) + ")").c_str(),
      [](void* to, int, char** row, char**) {
        std::vector<std::string>& lines = *static_cast<std::vector<std::string>*>(to);
        std::string line;
        for (const char* c = row[0] ? row[0] : "";; ++c) {
          if (*c && *c != '\n' && *c != '\r') {
            line += *c;
            continue;
          }
          if (!line.empty() && line.rfind("*** in database ", 0) != 0) lines.push_back(std::move(line));
          line.clear();
          if (!*c) return 0;
        }
      },
      &found, nullptr);
  if (code != SQLITE_OK && found.empty()) return "it cannot be read: " + std::string(sqlite3_errmsg(db));
  if (code == SQLITE_OK && found.size() == 1 && found[0] == "ok") return "";
  if (found.empty()) return "the check found nothing to say";
  std::string first = found[0];
  if (first.size() > kFindingBytes) {
    size_t cut = kFindingBytes;
    while (cut > 0 && InsideCharacter(first, cut)) --cut;
    first = first.substr(0, cut) + "...";
  }
  const std::string more = found.size() > 1 ? "and " + std::to_string(found.size() - 1) + " more findings" : "";
  const std::string stopped =
      code != SQLITE_OK ? "then the check failed: " + std::string(sqlite3_errmsg(db))
      : found.size() >= static_cast<size_t>(kCheckMost) ? "the check stops at " + std::to_string(kCheckMost)
                                                         : "";
  if (more.empty() && stopped.empty()) return first;
  return first + " (" + more + (!more.empty() && !stopped.empty() ? "; " : "") + stopped + ")";
}

}  // namespace

// Counted in one read: a file checked whole by integrity_check may still
// hold another database than the server's (its first page, with the
// schema, another's), so what it holds is compared with what the server
// has as well.
std::string Census(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  std::string census;
  if (sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM scores), (SELECT count(*) FROM accounts)", -1, &s,
                         nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    census = std::to_string(sqlite3_column_int64(s, 0)) + " games and " + std::to_string(sqlite3_column_int64(s, 1)) +
             " accounts";
  else
    census = "nothing that can be read (" + std::string(sqlite3_errmsg(db)) + ")";
  sqlite3_finalize(s);
  return census;
}

// The file by its name as an "immutable" URI: SQLite then reads the file
// alone, with no lock, and neither reads nor makes a log (-wal) or a -shm
// beside it, so it is the file's own bytes that are checked, whatever log
// is at its side.
std::string FileNotWhole(const std::string& name, const std::string& census) {
  std::string uri = "file:";
  size_t from = 0;
  while (from + 1 < name.size() && name[from] == '/' && name[from + 1] == '/') ++from;  // (no "authority")
  for (size_t k = from; k < name.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(name[k]);
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  uri += "?immutable=1";
  sqlite3* db = nullptr;
  std::string found;
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
    found = "it could not be opened to be checked: " + std::string(db ? sqlite3_errmsg(db) : "out of memory");
  else
    found = Integrity(db);
  if (found.empty() && !census.empty()) {
    const std::string holds = Census(db);
    if (holds != census) found = "it holds " + holds + ", where the server has " + census;
    if (holds != census && census.rfind("nothing", 0) == 0)
      found = "it holds " + holds + "; neither can the server read what it has open " + census.substr(census.find('('));
  }
  sqlite3_close(db);
  return found;
}


// Only the log's device and inode are asked for (statx): stat() asks for
// its times too, and since Linux 6.13 a file's times once read make its
// next write set a new, fine-grained time. Read after every commit, they
// would have every commit's fdatasync() also write the log's inode and
// wait for it (on ext4 without a journal): one more disk write waited for
// at each game stored. Where statx() is refused (some sandboxes refuse
// calls they do not know), stat() tells the same.
bool Store::LogStillOurs() const {
  if (!wal_.known) return false;
  const std::string log = real_ + "-wal";
  struct statx x {};
  if (statx(AT_FDCWD, log.c_str(), AT_STATX_SYNC_AS_STAT, STATX_INO, &x) == 0)
    return makedev(x.stx_dev_major, x.stx_dev_minor) == wal_.dev && x.stx_ino == wal_.ino;
  struct stat st {};
  return stat(log.c_str(), &st) == 0 && st.st_dev == wal_.dev && st.st_ino == wal_.ino;
}

bool Store::FilesStillOurs() const {
  struct stat opened {}, named {};
  return fstat(lockFd_, &opened) == 0 && opened.st_nlink > 0 && stat(path_.c_str(), &named) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && LogStillOurs();
}

// The file's own bytes are checked by a name that leads to it, before and
// after the check (the name the system gives the open file, for one moved
// to a name the store was not told). With no such name, the store's own
// connection is checked, which reads the file through the log it has open.
std::string Store::NotWhole(const std::string& named) const {
  std::string name = named;
  if (name.empty()) {
    char at[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(lockFd_)).c_str(), at, sizeof at);
    if (n > 0 && static_cast<size_t>(n) < sizeof at) name.assign(at, static_cast<size_t>(n));
  }
  const auto leads = [&] {
    struct stat opened {}, there {};
    return !name.empty() && fstat(lockFd_, &opened) == 0 && stat(name.c_str(), &there) == 0 &&
           opened.st_dev == there.st_dev && opened.st_ino == there.st_ino;
  };
  if (leads()) {
    std::string found = FileNotWhole(name, Census(db_));
    if (leads()) return found;
  }
  return Integrity(db_);
}

void Store::Watch() {
  if (lockFd_ < 0 || watch_.joinable()) return;
  watch_ = std::thread([this] { WatchLoop(); });
}

// Once a second the files are looked at as a write looks at them, under
// mutex_ (two fstat calls, a stat and a statx while all is well); once
// they are found taken, what could not be kept yet is tried again there,
// kRetrySeconds apart, as at a write refused. A fold of the log the watch
// makes waits for a read under way kWatchWaitMs at the most (FoldLog):
// another program that reads for long (a backup) would otherwise have it
// hold the writes' turn most of the time, and a write refused, or the
// stop, wait for its try before their own.
void Store::WatchLoop() {
  std::unique_lock<std::mutex> watch(watchMutex_);
  while (!watchEnd_.wait_for(watch, std::chrono::seconds(1), [this] { return watchEnding_; })) {
    watch.unlock();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watching_ = true;
      if (!stopping_) Gone();
      watching_ = false;
    }
    watch.lock();
  }
}

// What the store acknowledged lives in its log until it is folded into the
// database's file. A log removed would take it along at a crash (SQLite
// writes on into the file it has open, which no start finds), and a file
// put in its place would be read as the log at the next start. So, once
// the log at the path is not the store's, everything in the log it has
// open is written into the database's file at once (a checkpoint through
// that log), the file is checked to be whole, and nothing more is
// acknowledged until a restart. A file put at the path is left there
// while the server runs (another program may use it); as the server stops
// whatever is there then is moved aside (MoveForeignLogAside).
void Store::LogGone() {
  const std::string log = real_ + "-wal";
  struct stat at {};
  const bool there = stat(log.c_str(), &at) == 0;
  const int missing = errno;
  gone_ = true;
  logOnly_ = true;
  logTaken_ = true;
  how_ = there ? "was replaced by another file"
         : missing == ENOENT ? "was removed"
                             : "became unreachable (" + std::string(std::strerror(missing)) + ")";
  std::string error;
  saved_ = FoldLog(error);
  triedAt_ = SteadyMs();
  const std::string kept =
      saved_ ? "everything the server acknowledged is written from the log it has open into " + path_ +
                   Whole(NotWhole(real_))
             : "what the server acknowledged since the log was last written into " + path_ +
                   " could not be written there yet: " + error + " (it tries again every " +
                   std::to_string(kRetrySeconds) + " s, and as it stops; a crash meanwhile loses it)";
  const std::string foreign =
      there ? ". The file now at " + log + " is not the database's log: it stays there while the server runs,"
              " and as it stops the server moves it aside (left there, the next start would read it into the"
              " database)"
            : ". A file put at " + log + " meanwhile is moved aside as the server stops";
  Note("the database's log %s %s while the server ran: %s; games and new accounts are refused until the server"
       " is restarted%s. Stop the server before moving, replacing or removing its database or its side files",
       log.c_str(), how_.c_str(), kept.c_str(), foreign.c_str());
}

// A full checkpoint: every frame of the log written into the database's
// file, and the file synced.
bool Store::FoldLog(std::string& error) {
  int frames = -1, copied = -1;
  if (watching_) sqlite3_busy_timeout(db_, kWatchWaitMs);
  const bool folded = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_FULL, &frames, &copied) == SQLITE_OK &&
                      frames == copied;
  const int code = sqlite3_errcode(db_);
  if (!folded)
    error = code == SQLITE_OK || code == SQLITE_BUSY
                ? "another program that has the database open held it up, a backup reading it, say"
                : Cause(db_, folder_);
  if (watching_) sqlite3_busy_timeout(db_, kWriteWaitMs);
  return folded;
}

// The next try counts from the end of the last: writes that waited for
// the writes' turn while one tried do not each try again. For a database
// moved, whose file where it went still lacks what the log holds (a read
// held it up), that writing is tried first, and a copy, while none is
// made, after it.
bool Store::SaveAgain(bool now, std::string& error) {
  if (!now && SteadyMs() - triedAt_ < kRetrySeconds * 1000) return false;
  if (logOnly_ || foldOwed_) {
    const bool folded = FoldLog(error);
    triedAt_ = SteadyMs();
    if (folded && logOnly_) {
      saved_ = true;
      const std::string finding = NotWhole(real_);
      Note("everything the server acknowledged is now written into %s%s%s", path_.c_str(), Whole(finding).c_str(),
           finding.empty() ? ": restart the server, and it takes games and new accounts again" : "");
      return true;
    }
    if (folded) {
      foldOwed_ = false;
      saved_ = true;
      Note("%s", MovedFolded().c_str());
      return true;
    }
    if (logOnly_ || saved_) return false;
  }
  int why = 0, code = SQLITE_OK;
  const std::string saved = SaveAside(db_, real_, error, why, code);
  triedAt_ = SteadyMs();
  if (saved.empty()) return false;
  saved_ = true;
  copy_ = saved;
  Note("what the database %s held before it %s %s", path_.c_str(), how_.c_str(),
       SavedIn(saved, FileNotWhole(saved, Census(db_)), folder_).c_str());
  return true;
}

// The file a database moved went to is named by the link that led to it,
// where it is still at its own name; otherwise the server cannot tell its
// name for sure (the system's name for the open file may be stale).
std::string Store::MovedFolded() const {
  const bool atName = path_ != real_ && SameFile(lockFd_, real_);
  const std::string finding = NotWhole(atName ? real_ : "");
  const std::string file = atName ? real_ + ", still at its name" : "the file where the database " + path_ + " went";
  const std::string also = copy_.empty() ? "" : " (the copy " + copy_ + " holds the same)";
  if (!finding.empty()) return "everything the server acknowledged is now written into " + file + also + Whole(finding);
  return "everything the server acknowledged is now written into " + file + " too" + also +
         ", and the file is whole: to go on with it, stop the server, then " +
         (atName ? "point the link back at it, or start the server with --db " + real_
                 : "move it back to " + path_ + " or start the server with --db at its new place");
}

// The store's log was taken while it ran: SQLite, which would remove the
// log and the -shm by their names as the last connection closes, was told
// to keep them (the destructor), so whatever is at the log's path now is
// not the store's, unless the host put the store's own log back. Such a
// file is moved aside. The -shm left is the store's own (by its identity)
// and goes, as at any clean stop, unless another program has the
// database open: SQLite's processes each hold a read lock on its byte 128
// while they do, and one that holds it alone may remove the file, as
// SQLite does as it closes.
void Store::MoveForeignLogAside() {
  if (!logTaken_) return;
  const std::string log = real_ + "-wal", shm = real_ + "-shm";
  struct stat link {}, at {}, file {};
  // Once the database's file was taken too, and another put at its path,
  // the file at the log's name may be that one's own log (a database moved
  // in, its log first): it stays, as a database's side files do when the
  // database is replaced.
  const bool another = !logOnly_ && stat(real_.c_str(), &file) == 0 && !SameFile(lockFd_, real_);
  if (!another && lstat(log.c_str(), &link) == 0 &&
      !(wal_.known && stat(log.c_str(), &at) == 0 && at.st_dev == wal_.dev && at.st_ino == wal_.ino)) {
    std::string error;
    const std::string to = MoveAside(log, error);
    if (!to.empty())
      Note("the file at %s as the server stopped, which is not the database's log, is moved to %s: left"
           " there, the next start would read it into the database",
           log.c_str(), to.c_str());
    else
      Note("the file at %s as the server stopped is not the database's log, and could not be moved aside (%s):"
           " move it away before the server starts again, or the start reads it into the database",
           log.c_str(), error.c_str());
  }
  if (!shm_.known) return;
  const int fd = open(shm.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat own {};
  struct flock alone = ByteLock(F_WRLCK, 128);
  if (fstat(fd, &own) == 0 && own.st_dev == shm_.dev && own.st_ino == shm_.ino &&
      fcntl(fd, F_OFD_SETLK, &alone) == 0 && SameFile(fd, shm))
    unlink(shm.c_str());
  close(fd);
}

// Once the log alone was taken, the database's file is looked at still, as
// before: should it be taken too, that is told and kept as a first taking
// would be. Once the file is taken, the file where it went, while it is
// all the server keeps (no copy made), is looked at still for a link.
bool Store::Gone() {
  if (lockFd_ < 0) return false;
  if (gone_ && !logOnly_) {
    struct stat opened {};
    if ((foldOwed_ || (saved_ && copy_.empty())) && fstat(lockFd_, &opened) == 0 && opened.st_nlink == 0) {
      MovedGone();
      return true;
    }
    std::string error;
    if ((!saved_ || foldOwed_) && !stopping_) SaveAgain(false, error);
    return true;
  }
  // The path and the open file, looked at as one moment: a file removed
  // or renamed over between the two looks would otherwise be told as what
  // it was not (seen at the path, and then with no link left: "replaced").
  // So the open file is looked at on both sides of the path, until its
  // links are the same on both.
  struct stat opened {}, named {};
  bool there = false, linked = false;
  int missing = 0;
  for (int look = 0; look < 100; ++look) {
    struct stat before {};
    const bool known = fstat(lockFd_, &before) == 0;
    there = stat(path_.c_str(), &named) == 0;
    missing = errno;
    linked = fstat(lockFd_, &opened) == 0 && opened.st_nlink > 0;
    if (known && before.st_nlink == opened.st_nlink) break;
  }
  if (there && linked && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    if (gone_) {  // its log, taken before: what could not be written yet is tried again
      std::string error;
      if (!saved_ && !stopping_) SaveAgain(false, error);
      return true;
    }
    if (LogStillOurs()) return false;
    LogGone();
    return true;
  }
  FileGone(there, linked, missing);
  return true;
}

void Store::FileGone(bool there, bool linked, int missing) {
  const bool logBefore = logOnly_;
  gone_ = true;
  logOnly_ = false;
  saved_ = false;
  // A --db that is a link, pointed elsewhere or removed, while the file it
  // led to is still at its own name: the file never moved.
  const bool relinked = linked && path_ != real_ && SameFile(lockFd_, real_);
  // Still linked somewhere (its folder or the file moved, renamed, or a
  // link of it left elsewhere): everything acknowledged is written from
  // the log into that file, which then is checked. Should that fail (a
  // read in another program holds it up), what it held is saved beside the
  // path as well, and the writing into the file tried again (SaveAgain).
  // Else what it held is saved beside the path, and the copy checked.
  std::string error, copy, whole;
  int why = 0, code = SQLITE_OK;
  if (linked) {
    saved_ = FoldLog(error);
    foldOwed_ = !saved_;
    if (saved_) whole = NotWhole(relinked ? real_ : "");
    triedAt_ = SteadyMs();
  }
  std::string held;
  if (!saved_) {
    held = error;
    copy = SaveAside(db_, real_, error, why, code);
    saved_ = !copy.empty();
    copy_ = copy;
    if (saved_) whole = FileNotWhole(copy, Census(db_));
    triedAt_ = SteadyMs();
  }
  // Its side files, which SQLite no longer folds into it, removed from
  // beside the path (left there, a start would read them into whatever
  // database it finds at the path). Files of the same names that are not
  // the store's (moved there since) stay.
  const std::pair<std::string, FileMark> sides[] = {{real_ + "-wal", wal_}, {real_ + "-shm", shm_}};
  for (const auto& [name, id] : sides) {
    struct stat side {};
    if (id.known && stat(name.c_str(), &side) == 0 && side.st_dev == id.dev && side.st_ino == id.ino)
      unlink(name.c_str());
  }
  // Where the file where it went still lacks what the log holds.
  const std::string owed =
      !foldOwed_ ? ""
      : "; writing everything it acknowledged into the file where it went was held up (" + held + ")" +
            (stopping_ ? "" : ": that is tried again every " + std::to_string(kRetrySeconds) +
                                  " s, and as the server stops");
  // Its log, taken before while it was at the path (told then), and a file
  // put in that log's place: it stays beside the file now at the path.
  const std::string log = !logBefore || !there ? "" : ". Its log was taken before (see above); the file at " + real_ +
                                                         "-wal now stays beside the file at its path";
  const bool removed = !there && missing == ENOENT;
  if (relinked) {
    how_ = there ? "was pointed at another file" : removed ? "was removed"
                 : "became unreachable (" + std::string(std::strerror(missing)) + ")";
    const std::string noNew = removed ? NoNewDatabase(path_) : "";
    // (The file the link leads to now, of a name a start refuses: the
    // restart serves it only once it is pointed elsewhere.)
    bool walFits = false;
    const std::string refused = there ? StartRefusesName(path_, walFits) : "";
    const std::string then =
        !refused.empty() ? " with the link pointed back, or at a database " +
                               std::string(walFits ? "in WAL mode or " : "") +
                               "of a shorter file name: a start refuses the link now, as " + refused
        : there          ? ", which serves the file the link leads to now"
        : !noNew.empty() ? " with the link put back, or with --db another path: a new, empty database cannot be made"
                           " at " + path_ + " (" + noNew + ")"
        : removed        ? ", which makes a new, empty database at " + path_
                         : "";
    const std::string kept =
        !copy.empty() || !saved_
            ? (saved_ ? "what it held " + SavedIn(copy, whole, folder_) + owed
                      : "what it held could not be saved: " + error + CopyAdvice(why, code, folder_))
            : "everything the server acknowledged is written into " + real_ + ", still at its name" + Whole(whole) +
                  (whole.empty() ? ": to go on with it, stop the server, then point the link back at it, or start the"
                                   " server with --db " + real_
                                 : "");
    Note("the link %s, which led to the database %s, %s while the server ran: games and new accounts are refused"
         " until the server is restarted%s; %s%s. Stop the server before changing the link, or moving, replacing"
         " or removing its database",
         path_.c_str(), real_.c_str(), how_.c_str(), then.c_str(), kept.c_str(), log.c_str());
    return;
  }
  how_ = !there && !removed ? "became unreachable (" + std::string(std::strerror(missing)) + ")"
         : linked           ? (there ? "was moved or renamed, and another file put in its place" : "was moved or renamed")
         : removed          ? "was removed"
                            : "was replaced by another file";
  // (A database in WAL mode of a name with no room for the journal of a
  // new one: a restart serves such a database put at the path, as the
  // copy is, its header copied from the database's own; and not the file
  // put there, where that is not in WAL mode and a start refuses its name.)
  const std::string noNew = removed && !linked ? NoNewDatabase(path_) : "";
  bool walFits = false;
  const std::string refused = there ? StartRefusesName(path_, walFits) : "";
  const std::string asCopy = copy.empty() ? "" : ", as its copy is,";
  const std::string then =
      !noNew.empty() ? " with a database in WAL mode at its path" + asCopy +
                           " or with --db a shorter file name: a new, empty database cannot be made there (" + noNew +
                           ")"
      : removed && !linked ? ", which makes a new, empty database there"
      : !refused.empty()   ? (walFits ? " with a database in WAL mode at its path" + asCopy + " or" : std::string()) +
                               " with --db a shorter file name: a start refuses the file now there, as " + refused
      : there              ? ", which serves the file now there"
                           : "";
  std::string kept;
  if (linked && copy.empty() && saved_ && whole.empty())
    kept = "the file is whole, with every game and account it acknowledged, under a name the server cannot tell: to go"
           " on with it, stop the server, then move it back to " + path_ + " or start the server with --db at its"
           " new place";
  else if (linked && copy.empty() && saved_)
    kept = "every game and account it acknowledged is written into the file, under a name the server cannot tell" +
           Whole(whole);
  else if (saved_)
    kept = "what it held " + SavedIn(copy, whole, folder_) + owed;
  else if (stopping_)
    kept = "what it held could not be saved, and is lost: " + error;
  else
    kept = "what it held could not be saved: " + error + CopyAdvice(why, code, folder_) +
           " (it tries the copy again every " + std::to_string(kRetrySeconds) + " s, and as it stops)";
  Note("the database %s %s while the server ran: games and new accounts are refused until the server is"
       " restarted%s; %s%s. Stop the server before moving, replacing or removing its database",
       path_.c_str(), how_.c_str(), then.c_str(), kept.c_str(), log.c_str());
}

// The file where the database went, kept there (or to be written into,
// once a read ends), has no link left: what it held, which the store still
// reads, is saved beside the path, as at a database removed, unless a copy
// of it is there already.
void Store::MovedGone() {
  foldOwed_ = false;
  how_ = "was moved, and then removed from where it went";
  std::string error;
  int why = 0, code = SQLITE_OK;
  if (copy_.empty()) {
    copy_ = SaveAside(db_, real_, error, why, code);
    saved_ = !copy_.empty();
    triedAt_ = SteadyMs();
  }
  const std::string kept =
      saved_ ? "what it held " + SavedIn(copy_, FileNotWhole(copy_, Census(db_)), folder_)
      : stopping_ ? "what it held could not be saved, and is lost: " + error
                  : "what it held could not be saved: " + error + CopyAdvice(why, code, folder_) +
                        " (it tries the copy again every " + std::to_string(kRetrySeconds) + " s, and as it stops)";
  Note("the file where the database %s went was removed too while the server ran: %s. Stop the server before moving,"
       " replacing or removing its database",
       path_.c_str(), kept.c_str());
}

Store::Sweep::~Sweep() {
  if (!real.empty()) RemoveProbes(folder, real);
}

}  // namespace scoreserver
