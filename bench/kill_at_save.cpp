// Runs a command and kills it (SIGKILL) at a chosen moment, for
// bench/kill_run.sh:
//
//   kill_at_save <when> [--file PATH]... <folder>... -- <command> [args...]
//
// The command's main thread (the one that saves) is traced (ptrace) system
// call by system call, so a kill or a stop tied to a save lands inside it
// however fast the file system finishes the save: the thread is held as it
// makes the save's temporary file (a name holding ".tmp-" made in one of
// the folders), or as it changes a file of the plan (a --file), before it
// can go on. A file of the plan takes its place when a rename or a link
// puts a file under its name, or when a rewrite of it in place ends (a
// descriptor of it, open for writing, written or truncated, is closed).
// <when> is
//   "ms:N"       N milliseconds after the start;
//   "ms:N:K"     the same, or inside the K-th save, as it makes its
//                temporary file, when that comes first;
//   "ms:N:changed:K" the same, or right after the K-th first change to a
//                file of the plan (as for "changed" below), when that
//                comes first;
//   "save:K:S"   inside the K-th save: after S more system calls of the
//                saving thread, at the latest as it goes to rename, link
//                or remove a file (its temporary file not yet in place);
//   "moved:K:S"  after the K-th rename of a file into one of the folders
//                (a save's file in its place, or the copy of a rewrite in
//                place whole and the rewrite begun): after S more system
//                calls, at the latest as the thread goes to rename, link
//                or remove a file;
//   "changed:K:S" after the K-th first change to a file of the plan (its
//                removal, a rename or link onto it or away from it, its
//                truncation, a write to it, or an open that makes or cuts
//                it) since the last time one took its place: after S more
//                system calls, at the latest as the thread goes to rename,
//                link or remove a file, or once a file of the plan has
//                taken its place. Every step from a save's first change to
//                its file up to the moment it is in place is met so;
//   "stop:K:PATH" not a kill but a stop (SIGSTOP of the whole process) as
//                the K-th save makes its temporary file, that is inside
//                that save with its locks held; it makes PATH.stopped,
//                holds the command stopped until PATH exists (at most
//                600 s), then lets it go on (SIGCONT) to its end.
// Prints one line: "killed=0|1 temps_seen=N stopped=0|1 inside=0|1
// moved_in=PATH,... placed=PATH,... save_calls=N,... moved_calls=N,...
// changed_calls=N,...": killed=0 when the command ended first; temps_seen
// counts the temporary files made in the folders;
// moved_in names the files renamed into the folders, in order, each as
// its folder was given followed by its name; placed the files of the plan
// that took their place, in order, as given (both "-" when none; a
// stopped command is no longer followed once it stands); inside=1 when
// the kill or stop came while the file of a save under way still stood:
// the last temporary file made, or for "moved" the file renamed in (the
// kill came after that rename and before the thread's next rename, link
// or removal of a file), or for "changed" when it came after the change
// aimed at and no later than the file's taking its place. The *_calls
// lists tell, for a command not killed, how far each aim reaches: per
// temporary file made, per rename into a folder and per first change to a
// file of the plan, in order, the calls the thread made after it up to
// the end of what it began, so that "save:K:S", "moved:K:S" and
// "changed:K:S" meet a new state for every S from 0 to the K-th number.
// What it began ends as the thread goes to rename, link or remove a file,
// makes the next temporary file, lets go the last of its locks (flock)
// held since, for a change once its file is in place, or as the command
// ends (at most 100 calls each; "-" when none). Exit status 0, 2 on a
// usage error, 3 when the command cannot be traced.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

long long NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kill_at_save ms:N[:K]|save:K:S|moved:K:S|changed:K:S|stop:K:PATH [--file PATH]... <folder>..."
               " -- <command> [args...]\n");
  return 2;
}

std::string Canonical(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string Link(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// A NUL-terminated string of the traced process, read word by word.
std::string ReadString(pid_t pid, unsigned long long address) {
  std::string s;
  while (s.size() < PATH_MAX) {
    errno = 0;
    const long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(address + s.size()), nullptr);
    if (errno != 0) break;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    for (char c : bytes) {
      if (c == '\0') return s;
      s.push_back(c);
    }
  }
  return s;
}

// The absolute path a path argument names, relative to the folder open as
// `dirfd` (or the working folder) of the traced process.
std::string AbsolutePath(pid_t pid, int dirfd, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string proc = "/proc/" + std::to_string(pid);
  return Link(dirfd == AT_FDCWD ? proc + "/cwd" : proc + "/fd/" + std::to_string(dirfd)) + "/" + path;
}

// A path with its folder's links followed (the name itself as it stands):
// how a file is told from another. "" when the folder does not exist.
std::string Placed(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Placed("./" + path);
  const std::string folder = Canonical(slash == 0 ? "/" : path.substr(0, slash));
  return folder.empty() ? folder : folder + path.substr(slash);
}

// The index of the folder of `folders` (canonical) that holds `path`, -1
// when none.
int InFolders(const std::string& path, const std::vector<std::string>& folders) {
  const std::string placed = Placed(path);
  const size_t slash = placed.rfind('/');
  if (slash == std::string::npos) return -1;
  const std::string folder = slash == 0 ? "/" : placed.substr(0, slash);
  for (size_t i = 0; i < folders.size(); ++i)
    if (folder == folders[i]) return static_cast<int>(i);
  return -1;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// The index of the target path argument (and of its folder's descriptor,
// or -1 for the working folder) of a rename.
bool Renames(long nr, int& pathArg, int& dirArg) {
  switch (nr) {
#ifdef SYS_rename
    case SYS_rename: pathArg = 1, dirArg = -1; return true;
#endif
#ifdef SYS_renameat
    case SYS_renameat: pathArg = 3, dirArg = 2; return true;
#endif
    case SYS_renameat2: pathArg = 3, dirArg = 2; return true;
    default: return false;
  }
}

// A call that ends a save: its temporary file renamed or linked into
// place or removed, or the copy of a rewrite in place removed.
bool EndsSave(long nr) {
  int pathArg = 0, dirArg = 0;
  if (Renames(nr, pathArg, dirArg)) return true;
  switch (nr) {
#ifdef SYS_link
    case SYS_link:
#endif
#ifdef SYS_unlink
    case SYS_unlink:
#endif
    case SYS_linkat:
    case SYS_unlinkat: return true;
    default: return false;
  }
}

// A call's path argument `pathArg` (after the folder's descriptor
// `dirArg`, or -1 for the working folder), as an absolute path.
std::string PathArg(pid_t pid, const unsigned long long* args, int pathArg, int dirArg) {
  const int dirfd = dirArg < 0 ? AT_FDCWD : static_cast<int>(args[dirArg]);
  return AbsolutePath(pid, dirfd, ReadString(pid, args[pathArg]));
}

// The paths a call that succeeded changed by name: removed, renamed or
// linked over or away, or truncated by name.
std::vector<std::string> NamesChanged(pid_t pid, long nr, const unsigned long long* a) {
  switch (nr) {
#ifdef SYS_unlink
    case SYS_unlink:
#endif
#ifdef SYS_truncate
    case SYS_truncate:
#endif
#if defined(SYS_unlink) || defined(SYS_truncate)
      return {PathArg(pid, a, 0, -1)};
#endif
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_link
    case SYS_link:
#endif
#if defined(SYS_rename) || defined(SYS_link)
      return {PathArg(pid, a, 0, -1), PathArg(pid, a, 1, -1)};
#endif
    case SYS_unlinkat: return {PathArg(pid, a, 1, 0)};
#ifdef SYS_renameat
    case SYS_renameat:
#endif
    case SYS_renameat2:
    case SYS_linkat: return {PathArg(pid, a, 1, 0), PathArg(pid, a, 3, 2)};
    default: return {};
  }
}

// A call that writes to or cuts the file its first argument (a
// descriptor) is open on.
bool WritesDescriptor(long nr) {
  switch (nr) {
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
    case SYS_ftruncate:
    case SYS_fallocate: return true;
    default: return false;
  }
}

// The open flags of an open call (-1 for a call that opens nothing).
long long OpenFlags(long nr, const unsigned long long* args) {
  switch (nr) {
#ifdef SYS_open
    case SYS_open: return static_cast<long long>(args[1]);
#endif
#ifdef SYS_creat
    case SYS_creat: return O_CREAT | O_WRONLY | O_TRUNC;
#endif
    case SYS_openat: return static_cast<long long>(args[2]);
    default: return -1;
  }
}

bool Creates(long nr, const unsigned long long* args) {
  const long long flags = OpenFlags(nr, args);
  return flags >= 0 && (flags & O_CREAT) != 0;
}

// The calls the thread makes after each event of one kind (a temporary
// file made, a rename into a folder, a first change to a file of the
// plan) up to the end of what that event began.
struct Reach {
  static constexpr int kMost = 100;
  std::vector<int> calls;  // per event, in order
  int open = -1;           // calls since the event under way, -1 when none
  bool locked = false;     // the thread held a lock as the event came

  void Start(bool lockHeld) {
    End();
    open = 0;
    locked = lockHeld;
  }
  void Count() {
    if (open >= 0) ++open;
  }
  void End() {
    if (open >= 0) calls.push_back(std::min(open, kMost));
    open = -1;
  }
  std::string List() const {
    std::string s;
    for (int n : calls) {
      if (!s.empty()) s += ',';
      s += std::to_string(n);
    }
    return s.empty() ? "-" : s;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string when = argv[1];
  long long afterMs = -1, calls = 0;
  int saveNumber = 0, changeNumber = 0;  // ms:N:changed:K: K
  enum class Mode { Time, Save, Moved, Changed, Stop } mode = Mode::Time;
  std::string release;  // stop:K:PATH: the file that lets a stopped command go on
  if (when.rfind("stop:", 0) == 0) {
    const size_t colon = when.find(':', 5);
    saveNumber = std::atoi(when.c_str() + 5);
    if (colon == std::string::npos || saveNumber < 1 || colon + 1 >= when.size()) return Usage();
    release = when.substr(colon + 1);
    mode = Mode::Stop;
  } else if (when.rfind("ms:", 0) == 0) {
    int n = std::sscanf(when.c_str(), "ms:%lld:%d", &afterMs, &saveNumber);
    if (n == 1 && std::sscanf(when.c_str(), "ms:%lld:changed:%d", &afterMs, &changeNumber) == 2) {
      if (changeNumber < 1 || afterMs < 0) return Usage();
    } else if (n < 1 || afterMs < 0 || (n == 2 && saveNumber < 1)) {
      return Usage();
    }
  } else if (std::sscanf(when.c_str(), "moved:%d:%lld", &saveNumber, &calls) == 2 && saveNumber >= 1 && calls >= 0) {
    mode = Mode::Moved;
  } else if (std::sscanf(when.c_str(), "save:%d:%lld", &saveNumber, &calls) == 2 && saveNumber >= 1 && calls >= 0) {
    mode = Mode::Save;
  } else if (std::sscanf(when.c_str(), "changed:%d:%lld", &saveNumber, &calls) == 2 && saveNumber >= 1 &&
             calls >= 0) {
    mode = Mode::Changed;
  } else {
    return Usage();
  }
  int i = 2;
  // The folders as given and as they are (their links followed); the
  // files of the plan likewise.
  std::vector<std::string> folderNames, folders, fileNames, files;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      fileNames.push_back(argv[++i]);
      files.push_back(Placed(fileNames.back()));
      if (files.back().empty()) return Usage();
    } else {
      folderNames.push_back(argv[i]);
      folders.push_back(Canonical(argv[i]));
    }
  }
  if (i + 1 >= argc) return Usage();
  const auto fileOf = [&files](const std::string& path) {
    const std::string placed = Placed(path);
    for (size_t f = 0; f < files.size(); ++f)
      if (!placed.empty() && placed == files[f]) return static_cast<int>(f);
    return -1;
  };
  char** command = argv + i + 1;

  // SIGCHLD is waited for, with a deadline, rather than handled.
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, nullptr);

  const long long start = NowUs();
  const pid_t pid = fork();
  if (pid == 0) {
    sigprocmask(SIG_UNBLOCK, &chld, nullptr);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);
    execvp(command[0], command);
    _exit(127);
  }
  if (pid < 0) return Usage();
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
      ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL)) != 0) {
    std::fprintf(stderr, "kill_at_save: cannot trace %s (ptrace refused here?)\n", command[0]);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return 3;
  }

  const long long killAt = afterMs >= 0 ? start + afterMs * 1000 : -1;
  int temps = 0, renames = 0, changes = 0;
  std::string movedIn, placed;  // the names, comma-separated
  long long after = -1;  // calls let through since the save was reached; -1 before
  std::string watched;   // the file of the save under way: its temporary file, or the file moved in
  bool changing = false;  // a file of the plan changed since one last took its place
  // The thread's descriptors open for writing on a file of the plan: which
  // file, and whether it has been written or cut.
  std::map<int, std::pair<int, bool>> writing;
  long entryNr = -1;
  unsigned long long entryArgs[6] = {};
  bool killed = false, stopped = false, inside = false, traced = true;
  int resume = 0;  // the signal the thread is restarted with
  // How far each aim reaches, and the descriptors the thread holds a lock
  // (flock) on.
  Reach saveReach, movedReach, changedReach;
  Reach* const reaches[] = {&saveReach, &movedReach, &changedReach};
  std::set<int> locks;

  // `aimed`: the kill comes where a "changed" aim meant it, whatever
  // file stands.
  auto killNow = [&](bool aimed = false) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    killed = true;
    inside = aimed || Exists(watched);
  };

  for (;;) {
    if (traced && ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(resume))) != 0 &&
        errno != ESRCH) {
      break;
    }
    resume = 0;
    // Wait for the next stop, or the end, or the moment of a timed kill.
    pid_t r = 0;
    while ((r = waitpid(pid, &status, WNOHANG)) == 0) {
      if (killAt >= 0) {
        const long long left = killAt - NowUs();
        if (left <= 0) break;
        const timespec wait{static_cast<time_t>(left / 1000000), static_cast<long>(left % 1000000) * 1000};
        sigtimedwait(&chld, nullptr, &wait);
      } else {
        sigwaitinfo(&chld, nullptr);
      }
    }
    if (r == 0) {  // the moment has come
      killNow();
      break;
    }
    if (r != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // An event (exec) goes on as it is; a signal is delivered.
      if ((status >> 16) == 0 && WSTOPSIG(status) != SIGTRAP) resume = WSTOPSIG(status);
      continue;
    }

    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      entryNr = static_cast<long>(info.entry.nr);
      std::memcpy(entryArgs, info.entry.args, sizeof entryArgs);
      if (EndsSave(entryNr))
        for (Reach* reach : reaches) reach->End();
      if (after >= 0 && (++after > calls || EndsSave(entryNr))) {
        killNow(mode == Mode::Changed);  // before this call runs
        break;
      }
      continue;
    }
    if (info.op != PTRACE_SYSCALL_INFO_EXIT) continue;
    for (Reach* reach : reaches) reach->Count();
    if (info.exit.is_error) continue;

    // The locks: taken by flock, let go by flock or as their descriptor
    // closes. What began while one was held ends as the last goes.
    const int fdArg = static_cast<int>(entryArgs[0]);
    const bool wasLocked = !locks.empty();
    if (entryNr == SYS_flock && (entryArgs[1] & LOCK_UN) == 0) locks.insert(fdArg);
    if ((entryNr == SYS_flock && (entryArgs[1] & LOCK_UN) != 0) || entryNr == SYS_close) locks.erase(fdArg);
    if (wasLocked && locks.empty()) {
      if (movedReach.locked) movedReach.End();
      if (changedReach.locked) changedReach.End();
    }

    // A file renamed into one of the folders.
    std::string movedPath;
    if (int pathArg = 0, dirArg = 0; Renames(entryNr, pathArg, dirArg)) {
      const std::string path = PathArg(pid, entryArgs, pathArg, dirArg);
      if (const int folder = InFolders(path, folders); folder >= 0) {
        movedPath = path;
        movedIn += (movedIn.empty() ? "" : ",") + folderNames[static_cast<size_t>(folder)] + path.substr(path.rfind('/'));
      }
    }

    // The files of the plan: a first change since one last took its place,
    // and a file taking its place.
    if (!files.empty()) {
      int changed = -1, inPlace = -1;
      const long long flags = OpenFlags(entryNr, entryArgs);
      if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) {
        const int fd = static_cast<int>(info.exit.rval);
        const int f = fileOf(Link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)));
        if (f >= 0) {
          writing[fd] = {f, (flags & (O_CREAT | O_TRUNC)) != 0};
          if (writing[fd].second) changed = f;
        } else {
          writing.erase(fd);
        }
      } else if (WritesDescriptor(entryNr) && writing.count(static_cast<int>(entryArgs[0]))) {
        auto& [f, written] = writing[static_cast<int>(entryArgs[0])];
        written = true;
        changed = f;
      } else if (entryNr == SYS_close && writing.count(static_cast<int>(entryArgs[0]))) {
        const auto [f, written] = writing[static_cast<int>(entryArgs[0])];
        writing.erase(static_cast<int>(entryArgs[0]));
        if (written) inPlace = f;
      } else {
        const std::vector<std::string> names = NamesChanged(pid, entryNr, entryArgs);
        for (const std::string& name : names)
          if (const int f = fileOf(name); f >= 0) changed = f;
        // A rename or a link onto a file of the plan (its second name) puts
        // a file in its place.
        if (names.size() == 2) inPlace = fileOf(names[1]);
      }
      if (inPlace >= 0) changed = inPlace;
      if (changed >= 0 && !changing) {
        changing = true;
        ++changes;
        changedReach.Start(!locks.empty());
        if (mode == Mode::Changed && changes == saveNumber) after = 0;
        if (mode == Mode::Time && changes == changeNumber) {
          killNow(true);
          break;
        }
      }
      if (inPlace >= 0) {
        changing = false;
        changedReach.End();
        placed += (placed.empty() ? "" : ",") + fileNames[static_cast<size_t>(inPlace)];
      }
      if (mode == Mode::Changed && after >= 0 && (after >= calls || inPlace >= 0)) {
        killNow(true);
        break;
      }
    }

    // A temporary file made in one of the folders: a save has begun.
    if (Creates(entryNr, entryArgs)) {
      const std::string path = Link("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(info.exit.rval));
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos || path.find(".tmp-", slash) == std::string::npos ||
          InFolders(path, folders) < 0)
        continue;
      ++temps;
      movedReach.End();
      changedReach.End();
      saveReach.Start(!locks.empty());
      if (mode != Mode::Moved && mode != Mode::Changed) watched = path;
      if (temps != saveNumber || mode == Mode::Moved || mode == Mode::Changed) continue;
      if (mode == Mode::Time) {
        killNow();
        break;
      }
      if (mode == Mode::Save) {
        after = 0;
        if (calls == 0) {
          killNow();
          break;
        }
        continue;
      }
      // Stop: the thread, held here, takes a SIGSTOP as it goes on, before
      // it runs another instruction; untraced then, the SIGSTOP stops the
      // whole process.
      syscall(SYS_tgkill, pid, pid, SIGSTOP);
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
      while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) && WSTOPSIG(status) != SIGSTOP) {
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
      }
      if (!WIFSTOPPED(status)) break;  // it ended first (and is reaped)
      ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(SIGSTOP)));
      traced = false;
      if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) break;
      stopped = true;
      inside = Exists(watched);
      const int marker = open((release + ".stopped").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (marker >= 0) close(marker);
      for (const long long until = NowUs() + 600 * 1000000LL; access(release.c_str(), F_OK) != 0 && NowUs() < until;)
        usleep(10 * 1000);
      kill(pid, SIGCONT);
      while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      break;
    }

    // The K-th file renamed into one of the folders.
    if (!movedPath.empty()) movedReach.Start(!locks.empty());
    if (!movedPath.empty() && mode == Mode::Moved && ++renames == saveNumber) {
      watched = movedPath;
      after = 0;
      if (calls == 0) {
        killNow();
        break;
      }
    }
  }
  for (Reach* reach : reaches) reach->End();
  std::printf("killed=%d temps_seen=%d stopped=%d inside=%d moved_in=%s placed=%s save_calls=%s moved_calls=%s"
              " changed_calls=%s\n",
              killed ? 1 : 0, temps, stopped ? 1 : 0, inside ? 1 : 0, movedIn.empty() ? "-" : movedIn.c_str(),
              placed.empty() ? "-" : placed.c_str(), saveReach.List().c_str(), movedReach.List().c_str(),
              changedReach.List().c_str());
  return 0;
}
