// The score server program on 127.0.0.1: where it listens, players served
// beside clients that are silent or trickle their requests, sixteen players
// at once, its refusals as the game receives them, and players served while
// other loopback addresses (127.0.0.3 and up) guess passwords or fill the
// server with unfinished requests.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/quota.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disks.h"
#include "score_server.h"
#include "scores/scores.h"
#include "test_support.h"
#include "silent_flood.h"
#include "store_files.h"
#include "tied_table.h"
#include "whole_request_flood.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ConnectToLoopback;
using testsupport::Deadline;
using testsupport::Exchange;
using testsupport::FillUp;
using testsupport::LimitSeconds;
using testsupport::HttpBody;
using testsupport::HttpGet;
using testsupport::HttpStatus;
using testsupport::LoginTarget;
using testsupport::ReadReplies;
using testsupport::ReadUntil;
using testsupport::ScoreServerProcess;
using testsupport::StampsIn;
using testsupport::TableTarget;
using testsupport::UploadTarget;
using testsupport::WithMountsOfItsOwn;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A request the server keeps waiting is closed after 10 s: limits on how
// long a request may take, stretched on a slow build, stay below it.
constexpr double kBelowTheDeadline = 9.0;

// True once the server has closed the connection (within `ms`).
bool ClosedWithin(int fd, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  char buffer[512];
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
  }
  return false;
}

Scores Game(int64_t score, int64_t stamp, const std::string& name) {
  Scores r;
  r.Score = score;
  r.Timestamp = stamp;
  r.Name = name;
  r.GameMode = 1;
  return r;
}

// In a network of the process's own: the loopback up, with `more` IPv6
// addresses beside ::1 (::2 is of its /64).
bool LoopbackWithIpv6Addresses(const std::vector<std::string>& more) {
  const int s4 = socket(AF_INET, SOCK_DGRAM, 0), s6 = socket(AF_INET6, SOCK_DGRAM, 0);
  ifreq up{};
  std::strcpy(up.ifr_name, "lo");
  bool ok = s4 >= 0 && s6 >= 0 && ioctl(s4, SIOCGIFFLAGS, &up) == 0;
  up.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s4, SIOCSIFFLAGS, &up) == 0 && ioctl(s4, SIOCGIFINDEX, &up) == 0;
  std::vector<in6_addr> added;
  for (const std::string& address : more) {
    struct {
      in6_addr address;
      uint32_t prefixLength;
      int index;
    } next{};  // the kernel's in6_ifreq
    next.prefixLength = 128;
    next.index = up.ifr_ifindex;
    ok = ok && inet_pton(AF_INET6, address.c_str(), &next.address) == 1 && ioctl(s6, SIOCSIFADDR, &next) == 0;
    added.push_back(next.address);
  }
  if (s4 >= 0) close(s4);
  if (s6 >= 0) close(s6);
  // A new address is usable once it has passed its duplicate check.
  for (const in6_addr& address : added) {
    bool bound = false;
    for (int k = 0; ok && !bound && k < 100; ++k) {
      const int probe = socket(AF_INET6, SOCK_STREAM, 0);
      sockaddr_in6 at{};
      at.sin6_family = AF_INET6;
      at.sin6_addr = address;
      bound = bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
      close(probe);
      if (!bound) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ok = ok && bound;
  }
  return ok;
}

class ServerProgram : public ::testing::Test {
 protected:
  void SetUp() override { GetUniqueKey(); }
  std::string Db() const { return dir_ / "scores.db"; }
  testsupport::TempDir dir_{"scoreserver"};
};

TEST_F(ServerProgram, SaysWhereItListensAndRefusesAnAddressItCannotUse) {
  {
    ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--listen", "127.0.0.1"});
    ASSERT_GT(server.port(), 0) << "\"listening on 127.0.0.1:PORT\"";
    EXPECT_NE(HttpBody(HttpGet(server.port(), TableTarget(1))).find("<HEAD>"), std::string::npos);
  }
  for (const char* address : {"192.0.2.1", "not-an-address"}) {
    ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--listen", address});
    EXPECT_EQ(server.port(), 0) << address << ": no listening, no start";
  }
}

// A run of the server program in `folder` with `args`, under the usual
// umask (022), at most `fileLimit` descriptors when given (soft and hard,
// so that it cannot raise it), and only the standard three open. One that
// says it listens (its first line "listening on ...") is asked to stop
// (SIGTERM), once `as.listening` has had it; one that has not ended within
// `seconds` (times the tests' time scale) is killed.
struct ProgramRun {
  int status = -1;  // the exit code; -1 when it did not end of itself
  bool listened = false;
  std::string out, err;
};
struct RunAs {
  bool nobody = false;  // the user "nobody" (when the test is root), on whom the files' modes bind
  std::function<void(int port, pid_t pid)> listening;  // done with the server while it listens
};
// `program`: the server program run, "" for the build's (for "nobody",
// NobodysProgram's below).
ProgramRun RunServerProgram(const std::vector<std::string>& args, const std::string& folder, int fileLimit = 0,
                            double seconds = 20, const RunAs& as = {}, const std::string& program = "") {
  ProgramRun run;
  std::vector<std::string> all = {program.empty() ? std::string(PIBBO_SCORESERVER) : program};
  all.insert(all.end(), args.begin(), args.end());
  const testsupport::StartedProgram started = testsupport::StartProgram(all, folder, {}, [&as, fileLimit] {
    umask(022);
    if (as.nobody && !testsupport::BecomeNobody()) return false;
    const int none = open("/dev/null", O_RDONLY);
    if (none < 0 || dup2(none, 0) < 0) return false;
    // The limit last: it may be below the descriptors open here.
    const rlimit limit{static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
    return fileLimit <= 0 || setrlimit(RLIMIT_NOFILE, &limit) == 0;
  });
  if (started.pid < 0) return run;
  const pid_t pid = started.pid;
  const auto end = Clock::now() + std::chrono::duration<double>(LimitSeconds(seconds));
  bool killed = false;
  testsupport::ReadBoth(
      started.out, started.err,
      [&](bool fromOut, const char* bytes, size_t n) {
        (fromOut ? run.out : run.err).append(bytes, n);
        if (const int port = run.listened || !fromOut ? -1 : testsupport::ListeningPort(run.out); port >= 0) {
          run.listened = true;
          if (as.listening) as.listening(port, pid);
          kill(pid, SIGTERM);
        }
      },
      100,
      [&] {
        if (Clock::now() >= end && !killed) {
          kill(pid, SIGKILL);
          killed = true;
        }
      });
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// The server program as "nobody" may run it, when the test is root: a
// copy in `dir` (a folder of the test's own, which every user may enter),
// for the build's may lie in a checkout under a folder only its owner may
// enter (/root, or a clone in `mktemp -d`). The build's when the test is
// not root: it runs the server as its own user. "" with why in `cannot`
// when "nobody" cannot reach the copy either (a temporary folder only root
// may enter, say).
std::string NobodysProgram(const testsupport::TempDir& dir, std::string& cannot) {
  namespace fs = std::filesystem;
  if (geteuid() != 0) return PIBBO_SCORESERVER;
  const fs::path folder = dir.path() / "program", copy = folder / "pibbo-scoreserver";
  std::error_code ec;
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add, ec);
  fs::create_directory(folder, ec);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
  if (!ec) fs::copy_file(PIBBO_SCORESERVER, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    cannot = "no copy of the server for \"nobody\" in " + folder.string() + ": " + ec.message();
    return "";
  }
  const testsupport::AsPlayerResult reach = testsupport::AsPlayer([&copy] {
    return access(copy.c_str(), X_OK) == 0 ? std::string() : std::string(std::strerror(errno));
  });
  if (reach.status != 0 || !reach.said.empty()) {
    cannot = "\"nobody\" cannot run " + copy.string() + " (" +
             (reach.said.empty() ? "exit " + std::to_string(reach.status) : reach.said) +
             "): a folder on its way is closed to other users";
    return "";
  }
  return copy;
}

// The side of a test that runs the server as "nobody": the program
// (NobodysProgram's; "" with why in `cannot`), the user "nobody" (to whom
// the test, when root, gives its folders), and "<user>, the user the
// server runs as" as the server names its user.
struct NobodysSide {
  std::string program, cannot;
  const passwd* nobody = getpwnam("nobody");
  bool root = geteuid() == 0;
  std::string runsAs;
};
NobodysSide ServerAsNobody(const testsupport::TempDir& dir) {
  NobodysSide side;
  side.program = NobodysProgram(dir, side.cannot);
  side.runsAs = std::string(side.root ? "nobody" : getpwuid(geteuid())->pw_name) + ", the user the server runs as";
  return side;
}

// The files of a folder, by name.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// --help (or -h) tells every option with its default and ends well,
// whatever comes before or after it; a wrong command line tells what is
// wrong, with the usage, on the error output and ends with 2. Neither
// listens or makes a database.
TEST_F(ServerProgram, HelpTellsTheDefaultsAndAWrongCommandLineTheUsage) {
  const std::string folder = dir_.str();
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--port", "1", "--help"}, {"--help", "--bogus"}}) {
    SCOPED_TRACE(args.back());
    const ProgramRun run = RunServerProgram(args, folder);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("usage: pibbo-scoreserver [--listen ADDRESS] [--port N] [--db FILE]", 0), 0u) << run.out;
    for (const char* told : {"--listen ADDRESS  the address to listen on (default 127.0.0.1,",
                             "--port N          the port to listen on, 0 to 65535 (default 8260;",
                             "(default scores.db\n                    in the current folder)",
                             "(default \"Good luck up there!\")", "threads serving requests, 1 to 64 (default 4)",
                             "0 for\n                    none (default 10)", "burst of 6; 0 for no limit (default 10)",
                             "-h, --help", "SIGINT or SIGTERM ends it cleanly.\n"})
      EXPECT_NE(run.out.find(told), std::string::npos) << told << " in\n" << run.out;
  }
  const std::string usage = RunServerProgram({"--help"}, folder).out;
  const struct {
    std::vector<std::string> args;
    std::string told;
  } wrong[] = {
      {{"--bogus"}, "no such option: --bogus"},
      {{"scores.db"}, "no such option: scores.db"},
      {{"--port"}, "--port wants a value"},
      {{"--db", "x.db", "--motd"}, "--motd wants a value"},
      {{"--port", "65536"}, "--port cannot be \"65536\""},
      {{"--port", "80x"}, "--port cannot be \"80x\""},
      {{"--port", ""}, "--port cannot be \"\""},
      {{"--threads", "0"}, "--threads cannot be \"0\""},
      {{"--threads", "65"}, "--threads cannot be \"65\""},
      {{"--new-accounts-per-minute", "-1"}, "--new-accounts-per-minute cannot be \"-1\""},
      {{"--seconds-per-game", "99999999999999999999"}, "--seconds-per-game cannot be \"99999999999999999999\""},
      // What it quotes is escaped: a line end starts no line that is not
      // the server's, an ESC or a C1 control reaches no terminal.
      {{"--port", "1\n\x1b[2Jpibbo-scoreserver: listening on 0.0.0.0:1"},
       "--port cannot be \"1\\n\\x1b[2Jpibbo-scoreserver: listening on 0.0.0.0:1\""},
      {{"--po\xc2\x9b" "2Jrt\x9b"}, "no such option: --po\\xc2\\x9b2Jrt\\x9b"},
  };
  for (const auto& c : wrong) {
    SCOPED_TRACE(c.told);
    const ProgramRun run = RunServerProgram(c.args, folder);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pibbo-scoreserver: " + c.told + "\n\n" + usage);
  }
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
}

// A port another program holds: the server says so with the system's
// reason, ends with 1, and makes no database.
TEST_F(ServerProgram, APortInUseIsToldWithItsReasonAndMakesNoDatabase) {
  int port = 0;
  const int holder = testsupport::ListenOnLoopback(8, port);
  ASSERT_GE(holder, 0);
  const ProgramRun run = RunServerProgram({"--port", std::to_string(port), "--db", Db()}, dir_.str());
  close(holder);
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.listened);
  EXPECT_EQ(run.err, "pibbo-scoreserver: cannot listen on 127.0.0.1 port " + std::to_string(port) +
                         ": Address already in use; another program listens on port " + std::to_string(port) +
                         " (ss -ltnp shows which): stop it, or give --port another port\n");
  EXPECT_EQ(FilesIn(dir_.str()), std::vector<std::string>{});
}

// The files of a folder with their modes, and their sizes (0 for folders).
std::map<std::string, std::pair<mode_t, off_t>> ModesIn(const std::string& folder) {
  std::map<std::string, std::pair<mode_t, off_t>> files;
  for (const std::string& name : FilesIn(folder)) {
    struct stat st {};
    if (stat((folder + "/" + name).c_str(), &st) == 0)
      files[name] = {st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0 : st.st_size};
  }
  return files;
}
// Their modes alone.
std::map<std::string, mode_t> ModesAlone(const std::string& folder) {
  std::map<std::string, mode_t> modes;
  for (const auto& [name, file] : ModesIn(folder)) modes[name] = file.first;
  return modes;
}

// The database and its side files are for the server's user alone (0600)
// under the usual umask, which would leave every account's hash readable by
// anyone on the machine; a database that exists keeps its mode, and the
// side files follow it.
TEST_F(ServerProgram, ANewDatabaseAndItsSideFilesAreTheServersUsersAlone) {
  const std::string db = Db();
  const auto modes = [&db] { return ModesAlone(std::filesystem::path(db).parent_path()); };
  const struct {
    mode_t before;  // 0: no database yet
    mode_t files;
  } cases[] = {{0, 0600}, {0640, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before ? "an existing database of mode 0640" : "a new database");
    if (c.before) {
      ASSERT_EQ(chmod(db.c_str(), c.before), 0);
    }
    std::map<std::string, mode_t> whileServing;
    const std::string player = c.before ? "bobplayer" : "annplayer";
    const ProgramRun run = RunServerProgram({"--port", "0", "--db", db}, dir_.str(), 0, 20,
                                            {.listening = [&](int port, pid_t) {
                                              EXPECT_EQ(HttpBody(HttpGet(port, LoginTarget(player, "secret1"))).substr(0, 8),
                                                        "Welcome!");
                                              whileServing = modes();
                                            }});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(whileServing, (std::map<std::string, mode_t>{
                                {"scores.db", c.files}, {"scores.db-shm", c.files}, {"scores.db-wal", c.files}}));
    EXPECT_EQ(modes(), (std::map<std::string, mode_t>{{"scores.db", c.files}}));
  }
}

// A start on a database the server may not write (run as "nobody", on whom
// the modes bind) ends with 1 before SQLite touches anything: it names the
// file and what to do, and every file stays as it was, so that once the host
// has mended the mode the next start listens and serves the games stored
// before; those of a server killed outright are in the -wal it left.
TEST_F(ServerProgram, ADatabaseItMayNotWriteIsRefusedAndServedOnceMended) {
  const NobodysSide side = ServerAsNobody(dir_);
  if (side.program.empty()) GTEST_SKIP() << side.cannot;
  ASSERT_TRUE(!side.root || side.nobody);
  enum Before { kNothing, kStopped, kKilled };
  const struct {
    const char* what;
    Before before;
    const char* locked;  // a file of the folder, or "" for the folder itself
    std::string told;    // after the file's or folder's path
  } cases[] = {
      {"a read-only database", kStopped, "scores.db", ": Permission denied; make it readable and writable by "},
      {"a read-only -wal left by a kill", kKilled, "scores.db-wal",
       ": Permission denied; make it readable and writable by "},
      {"a read-only -shm left by a kill", kKilled, "scores.db-shm",
       ": Permission denied; make it readable and writable by "},
      {"a read-only folder with no side files", kStopped, "", ": Permission denied; make the folder writable by "},
      {"a read-only folder with no database", kNothing, "", ": Permission denied; make the folder writable by "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_ / ("case" + std::to_string(++n)), db = folder + "/scores.db";
    std::filesystem::create_directory(folder);
    if (side.root) {
      ASSERT_EQ(chown(folder.c_str(), side.nobody->pw_uid, side.nobody->pw_gid), 0);
    }
    if (c.before != kNothing) {
      RunServerProgram({"--port", "0", "--db", db}, folder, 0, 20,
                       {.nobody = true, .listening = [&](int port, pid_t pid) {
                          EXPECT_EQ(HttpBody(HttpGet(port, LoginTarget("annplayer", "hers1"))).substr(0, 8), "Welcome!");
                          EXPECT_EQ(HttpBody(HttpGet(port, UploadTarget("annplayer", "hers1", Game(900, 5001, "Ann")))),
                                    "Score Saved");
                          if (c.before == kKilled) kill(pid, SIGKILL);
                        }},
                       side.program);
      const std::vector<std::string> left = c.before == kKilled
                                                ? std::vector<std::string>{"scores.db", "scores.db-shm", "scores.db-wal"}
                                                : std::vector<std::string>{"scores.db"};
      std::vector<std::string> files = FilesIn(folder);
      std::sort(files.begin(), files.end());
      ASSERT_EQ(files, left);
    }
    const std::string locked = *c.locked ? folder + "/" + c.locked : folder;
    ASSERT_EQ(chmod(locked.c_str(), *c.locked ? 0444 : 0555), 0);
    const auto before = ModesIn(folder);

    const ProgramRun refused = RunServerProgram({"--port", "0", "--db", db}, folder, 0, 20,
                                                {.nobody = true, .listening = nullptr}, side.program);
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(refused.listened);
    const std::string made = *c.locked ? "" : "cannot make " + (c.before == kNothing ? db : db + "-wal") + " in ";
    EXPECT_EQ(refused.err,
              "pibbo-scoreserver: cannot open the database " + db + ": " + made + locked + c.told + side.runsAs + "\n");
    EXPECT_EQ(ModesIn(folder), before) << "nothing made, nothing changed";

    ASSERT_EQ(chmod(locked.c_str(), *c.locked ? 0644 : 0755), 0);
    std::string table;
    const ProgramRun mended = RunServerProgram({"--port", "0", "--db", db}, folder, 0, 20,
                                               {.nobody = true, .listening = [&table](int port, pid_t) {
                                                  table = HttpGet(port, TableTarget(1));
                                                }},
                                               side.program);
    EXPECT_TRUE(mended.listened) << mended.err;
    EXPECT_EQ(mended.status, 0);
    if (c.before == kNothing) {
      EXPECT_EQ(HttpStatus(table), 404) << "an empty table: " << table;
    } else {
      EXPECT_EQ(HttpStatus(table), 200);
      EXPECT_EQ(HttpBody(table).rfind("900|Ann|0|5001|", 0), 0u) << table;
    }
  }
}

// A database named by a link that leads where no database is yet (the
// state folder's scores.db linked to a disk of its own, say), directly or
// by another link, is made where the links lead, for the server's user
// alone, with SQLite's side files beside it; the links stay links.
TEST_F(ServerProgram, ALinkToADatabaseNotMadeYetIsMadeWhereItLeads) {
  namespace fs = std::filesystem;
  for (const char* folder : {"state", "hops", "disk1", "disk2"}) fs::create_directory(dir_ / folder);
  const struct {
    const char* link;  // in "state"
    std::vector<std::pair<std::string, std::string>> links;  // each link of the way, and where it leads
    const char* disk;  // where the database is made, as scores.db
  } cases[] = {
      {"one.db", {{"state/one.db", dir_ / "disk1/scores.db"}}, "disk1"},
      {"two.db", {{"state/two.db", "../hops/two.db"}, {"hops/two.db", "../disk2/scores.db"}}, "disk2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir_ / link);
    const std::string db = dir_ / (std::string("state/") + c.link), disk = dir_ / c.disk;
    std::map<std::string, mode_t> whileServing;
    const ProgramRun run = RunServerProgram({"--port", "0", "--db", db}, dir_.str(), 0, 20,
                                            {.listening = [&](int port, pid_t) {
                                              const std::string login = HttpGet(port, LoginTarget("annplayer", "secret1"));
                                              EXPECT_EQ(HttpBody(login).substr(0, 8), "Welcome!");
                                              whileServing = ModesAlone(disk);
                                            }});
    EXPECT_TRUE(run.listened) << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(whileServing, (std::map<std::string, mode_t>{
                         {"scores.db", 0600}, {"scores.db-shm", 0600}, {"scores.db-wal", 0600}}));
    EXPECT_EQ(FilesIn(disk), std::vector<std::string>{"scores.db"});
    for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open_v2((disk + "/scores.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(h, "SELECT name FROM accounts", -1, &s, nullptr);
    EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))), "annplayer");
    sqlite3_finalize(s);
    sqlite3_close(h);
  }
}

// The accounts of a database, by name.
std::vector<std::string> AccountsIn(const std::string& db) {
  std::vector<std::string> names;
  sqlite3* h = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(h, "SELECT name FROM accounts ORDER BY name", -1, &s, nullptr) == SQLITE_OK)
    while (sqlite3_step(s) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(h);
  return names;
}

// Two servers started at one moment on a database not made yet, pair after
// pair: each makes the database or finds it made, waits while the other
// sets it up, and serves; neither removes the file the other has open (a
// start that failed used to remove the file it had made, under the other
// server). Both logins are in the one database, for the servers' user alone.
TEST_F(ServerProgram, TwoStartsAtOnceOnAMissingDatabaseBothServeOneDatabase) {
  constexpr int kPairs = 40;
  int bothServed = 0, oneServed = 0, neither = 0, gone = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    const std::string folder = dir_ / ("pair" + std::to_string(pair)), db = folder + "/scores.db";
    std::filesystem::create_directory(folder);
    ProgramRun runs[2];
    std::string welcomes[2];
    std::latch together(2);
    std::thread starts[2];
    for (int k = 0; k < 2; ++k)
      starts[k] = std::thread([&, k] {
        together.arrive_and_wait();
        runs[k] = RunServerProgram({"--port", "0", "--db", db}, folder, 0, 30,
                                   {.listening = [&, k](int port, pid_t) {
                                     // (The login's hash is slow on a loaded machine: this
                                     // test asks that both serve, not how fast.)
                                     welcomes[k] = HttpBody(HttpGet(
                                         port, LoginTarget(k ? "bobplayer" : "annplayer", "secret1"), 20000));
                                   }});
      });
    for (std::thread& t : starts) t.join();
    const int served = runs[0].listened + runs[1].listened;
    bothServed += served == 2;
    oneServed += served == 1;
    neither += served == 0;
    gone += access(db.c_str(), F_OK) != 0;
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(runs[k].listened) << "start " << k << ": " << runs[k].err;
      EXPECT_EQ(runs[k].status, 0) << "start " << k;
      EXPECT_EQ(welcomes[k].substr(0, 8), "Welcome!") << "start " << k << ": " << welcomes[k];
    }
    EXPECT_EQ(AccountsIn(db), (std::vector<std::string>{"annplayer", "bobplayer"}));
    // (Two servers that stop at one moment may each leave the side files
    // to the other.)
    const auto files = ModesIn(folder);
    EXPECT_TRUE(files.count("scores.db"));
    for (const auto& [name, file] : files) EXPECT_EQ(file.first, 0600u) << name;
  }
  std::printf("two starts at once: %d pairs served by both, %d by one, %d by neither; database gone after %d\n",
              bothServed, oneServed, neither, gone);
}

// A stop signal sent to a started server once `ready` (asked every
// `everyMs` ms with what it has written to standard error) says so; it is
// killed if it has not ended 4 s after the signal, or 20 s after it
// started without one. How it ended: "exit N", "ended by SIGNAME" or
// "killed S s after the signal", and in how many seconds after the signal.
struct StopEnd {
  std::string out, err, ended;
  bool sent = false;
  double took = 0;
};
StopEnd StopOnceReady(const testsupport::StartedProgram& started, int stop, int everyMs,
                      const std::function<bool(const std::string&)>& ready) {
  StopEnd end;
  auto until = Clock::now() + std::chrono::duration<double>(LimitSeconds(20));
  Clock::time_point sent{};
  bool killed = false;
  testsupport::ReadBoth(
      started.out, started.err,
      [&](bool fromOut, const char* bytes, size_t n) { (fromOut ? end.out : end.err).append(bytes, n); }, everyMs,
      [&] {
        if (sent == Clock::time_point{} && ready(end.err)) {
          kill(started.pid, stop);
          sent = Clock::now();
          until = sent + std::chrono::duration<double>(LimitSeconds(4));
        }
        if (Clock::now() >= until && !killed) killed = kill(started.pid, SIGKILL) == 0;
      });
  int status = 0;
  waitpid(started.pid, &status, 0);
  end.sent = sent != Clock::time_point{};
  end.took = Seconds(Clock::now() - sent);
  end.ended = killed              ? "killed " + std::to_string(end.took) + " s after the signal"
              : WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                  : std::string("ended by SIG") + sigabbrev_np(WTERMSIG(status));
  return end;
}

// A start that waits its turn in the database's folder says who holds
// it, and ends at once on a stop signal, as a stop before serving does:
// with 0 for SIGTERM and SIGINT, by SIGHUP for SIGHUP, and with no
// database or side file made. The turn is held by another program (flock
// holding an flock on the folder: its pid and name are told), or by
// another start of the server (one waiting for the test's SQLite
// connection to let go of its database's write lock). A wait behind
// another program used to be told as another start under way; and the
// start used to wait its 60 s out and then fail.
TEST_F(ServerProgram, AStartWaitingItsTurnSaysWhoHoldsItAndEndsAtOnceOnAStopSignal) {
  enum Holder { kAnotherProgram, kAnotherStart };
  const struct {
    Holder holder;
    int signal;
    const char* end;
  } cases[] = {{kAnotherProgram, SIGTERM, "exit 0"},
               {kAnotherProgram, SIGINT, "exit 0"},
               {kAnotherProgram, SIGHUP, "ended by SIGHUP"},
               {kAnotherStart, SIGTERM, "exit 0"}};
  const auto started = [](const std::vector<std::string>& args, const std::string& folder) {
    return testsupport::StartProgram(args, folder, {}, [] {
      signal(SIGHUP, SIG_DFL);  // (a test run under nohup would pass SIGHUP on ignored)
      return setpgid(0, 0) == 0;  // (flock's command, sleep, is ended with it)
    });
  };
  // util-linux's flock, which holds the lock while its command runs.
  std::string flockProgram;
  for (const char* at : {"/usr/bin/flock", "/bin/flock"})
    if (flockProgram.empty() && access(at, X_OK) == 0) flockProgram = at;
  for (const auto& c : cases) {
    if (c.holder == kAnotherProgram && flockProgram.empty()) {
      ADD_FAILURE() << "no flock program (util-linux) to hold the turn";
      continue;
    }
    const std::string name = std::to_string(c.holder) + sigabbrev_np(c.signal), folder = dir_ / name,
                      db = folder + "/scores.db", other = folder + "/other.db";
    SCOPED_TRACE((c.holder == kAnotherProgram ? "another program, SIG" : "another start, SIG") +
                 std::string(sigabbrev_np(c.signal)));
    std::filesystem::create_directory(folder);
    // The holder, once it holds the turn.
    const int turn = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(turn, 0);
    sqlite3* locker = nullptr;
    if (c.holder == kAnotherStart) {
      ASSERT_EQ(sqlite3_open(other.c_str(), &locker), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const testsupport::StartedProgram holder =
        c.holder == kAnotherProgram ? started({flockProgram, folder, "/bin/sleep", "30"}, folder)
                                    : started({PIBBO_SCORESERVER, "--port", "0", "--db", other}, folder);
    ASSERT_GT(holder.pid, 0);
    for (int k = 0; k < 2000 && flock(turn, LOCK_EX | LOCK_NB) == 0; ++k) {
      flock(turn, LOCK_UN);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string pid = std::to_string(holder.pid);
    const testsupport::StartedProgram waiting = started({PIBBO_SCORESERVER, "--port", "0", "--db", db}, folder);
    ASSERT_GT(waiting.pid, 0);
    // The signal once the start says it waits.
    const StopEnd end = StopOnceReady(waiting, c.signal, 50, [](const std::string& err) {
      return err.find("this start of") != std::string::npos;
    });
    kill(-holder.pid, SIGKILL);
    waitpid(holder.pid, nullptr, 0);
    close(holder.out);
    close(holder.err);
    sqlite3_close(locker);
    close(turn);
    ASSERT_TRUE(end.sent) << "the start never said it waits: " << end.err;
    EXPECT_EQ(end.ended, c.end) << end.err;
    EXPECT_EQ(end.out, "");
    const std::string waits =
        c.holder == kAnotherProgram
            ? "pibbo-scoreserver: another program (pid " + pid + ", flock), not a start of the server, holds an flock"
              " on " + folder + ", the lock that starts of a database there take turns by: this start of " + db +
              " waits until it lets go (60 s at the most), and goes on by itself\n"
            : "pibbo-scoreserver: another start of a database in " + folder + " is under way (pid " + pid +
              "): this start of " + db +
              " waits until that one has served or been refused (60 s at the most), and goes on by itself\n";
    const std::string waitedFor =
        c.holder == kAnotherProgram
            ? "another program (pid " + pid + ", flock) to let go of its flock on " + folder +
                  ", the lock that starts take turns by"
            : "its turn to open the database " + db + ", behind another start of a database in " + folder + " (pid " +
                  pid + ")";
    EXPECT_EQ(end.err, waits + "pibbo-scoreserver: stopped by SIG" + sigabbrev_np(c.signal) + " while it waited for " +
                           waitedFor + ", before it served; nothing is changed\n");
    const std::vector<std::string> left = FilesIn(folder);
    EXPECT_EQ(std::count(left.begin(), left.end(), "scores.db"), 0);
    EXPECT_EQ(left.size(), c.holder == kAnotherStart ? 1u : 0u) << "(the other start's database alone)";
  }
}

// A start that waits on its database ends at once on a stop signal, as a
// start waiting its turn does: while another start holds the database's
// file alone (the mark every start and server holds on it, here held by
// the test as a start removing what it made holds it), and while another
// program holds the database's write lock (here the test's own SQLite
// connection, in a transaction). It says what it waited for, and leaves
// the database's bytes and the folder as they were. Each used to wait
// 10 s (the write lock: SQLite's busy timeout of 5 s inside each try)
// with the signal pending, and then fail.
TEST_F(ServerProgram, AStartWaitingOnItsDatabaseEndsAtOnceOnAStopSignal) {
  const std::string made = dir_ / "made";
  std::filesystem::create_directory(made);
  const ProgramRun first = RunServerProgram({"--port", "0", "--db", made + "/scores.db"}, made, 0, 20,
                                            {.listening = [](int port, pid_t) {
                                              HttpGet(port, LoginTarget("annplayer", "hers1"));
                                            }});
  ASSERT_TRUE(first.listened) << first.err;
  ASSERT_EQ(FilesIn(made), std::vector<std::string>{"scores.db"});
  // The byte of the database's file that a start holds alone while it
  // gives back what it made (kInUseByte in store_files.cpp).
  constexpr off_t kInUseByte = 0x40000000 + 0x1000;
  enum Holder { kAnotherStart, kAnotherProgram };
  const struct {
    Holder holder;
    const char* waited;  // what the start waited for, after "the database DB"
  } holders[] = {{kAnotherStart, "another start of the database {DB} to let go of it"},
                 {kAnotherProgram, "another program to let go of its lock on the database {DB}"}};
  const struct {
    int signal;
    const char* end;
  } signals[] = {{SIGTERM, "exit 0"}, {SIGINT, "exit 0"}, {SIGHUP, "ended by SIGHUP"}};
  for (const auto& h : holders)
    for (const auto& c : signals) {
      const std::string folder = dir_ / (std::to_string(h.holder) + sigabbrev_np(c.signal)),
                        db = folder + "/scores.db";
      SCOPED_TRACE(std::string(h.waited) + ", SIG" + sigabbrev_np(c.signal));
      std::filesystem::create_directory(folder);
      std::filesystem::copy_file(made + "/scores.db", db);
      const std::string bytes = storefiles::ReadFile(db);
      // The hold, until the start has ended.
      int marked = -1;
      sqlite3* other = nullptr;
      if (h.holder == kAnotherStart) {
        marked = open(db.c_str(), O_RDWR | O_CLOEXEC);
        struct flock alone {};
        alone.l_type = F_WRLCK;
        alone.l_whence = SEEK_SET;
        alone.l_start = kInUseByte;
        alone.l_len = 1;
        ASSERT_EQ(fcntl(marked, F_OFD_SETLK, &alone), 0) << std::strerror(errno);
      } else {
        ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(other);
      }
      const testsupport::StartedProgram started =
          testsupport::StartProgram({PIBBO_SCORESERVER, "--port", "0", "--db", db}, folder, {}, [] {
            signal(SIGHUP, SIG_DFL);  // (a test run under nohup would pass SIGHUP on ignored)
            return true;
          });
      ASSERT_GT(started.pid, 0);
      // The signal once the server (not the child before it runs the
      // program, which holds the test's descriptors) has the database's
      // file open: its stop signals are blocked by then, and one sent
      // before its wait is taken there. A start that has not ended within
      // a few seconds of it is killed.
      const std::string proc = "/proc/" + std::to_string(started.pid);
      const auto hasItOpen = [&] {
        std::error_code ec;
        if (std::filesystem::read_symlink(proc + "/exe", ec) != std::filesystem::canonical(PIBBO_SCORESERVER, ec))
          return false;
        for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", ec))
          if (std::filesystem::read_symlink(fd.path(), ec) == db) return true;
        return false;
      };
      const StopEnd end = StopOnceReady(started, c.signal, 5, [&](const std::string&) { return hasItOpen(); });
      if (marked >= 0) close(marked);
      if (other) sqlite3_close(other);  // (the last connection: its -wal and -shm go)
      ASSERT_TRUE(end.sent) << "the start never opened the database: " << end.err;
      EXPECT_EQ(end.ended, c.end) << end.err;
      EXPECT_LT(end.took, LimitSeconds(1));
      std::string waited = h.waited;
      waited.replace(waited.find("{DB}"), 4, db);
      EXPECT_EQ(end.err, std::string("pibbo-scoreserver: stopped by SIG") + sigabbrev_np(c.signal) +
                             " while it waited for " + waited + ", before it served; nothing is changed\n");
      EXPECT_EQ(end.out, "");
      EXPECT_TRUE(storefiles::ReadFile(db) == bytes) << "the database's bytes changed";
      EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"scores.db"});
    }
}

// A start refused for its database's folder or file system says what is
// wrong, where, and what can mend it, ends with 1, and leaves the folder as
// it found it: nothing it made stays (on a full disk neither), and what was
// there stays as it was. The server runs as "nobody" (when the test is
// root), on whom the folders' modes bind; the read-only and the full file
// systems are small ones of the test's own, mounted in a mount namespace of
// its own (as root only).
TEST_F(ServerProgram, ARefusedStartNamesTheCauseAndARemedyAndLeavesNothingItMade) {
  const NobodysSide side = ServerAsNobody(dir_);
  if (side.program.empty()) GTEST_SKIP() << side.cannot;
  ASSERT_TRUE(!side.root || side.nobody);
  const std::string readOnly =
      ": the file system is read-only; mount it read-write, or, if the server runs under systemd with "
      "ProtectSystem=strict, add {F} to ReadWritePaths=";
  enum Disk { kOwn, kReadOnly, kFull };
  enum Before { kNone, kStopped, kKilled };
  const struct {
    const char* what;
    Disk disk;      // kOwn: the test's folder; else a small file system of its own, made read-only, or full
    Before before;  // a database there before: none, one of a server stopped cleanly, or one killed (its -shm gone)
    bool shut;      // the folder closed to the server (mode 600)
    const char* db; // in the case's folder, {F}
    std::string told;
  } cases[] = {
      {"a missing folder", kOwn, kNone, false, "missing/scores.db",
       "cannot make {F}/missing/scores.db in {F}/missing: the folder is missing; make it, writable by " + side.runsAs},
      {"a folder it may not enter", kOwn, kStopped, true, "scores.db",
       "cannot reach {F}/scores.db: {F} may not be entered by " + side.runsAs +
           "; give that user search (x) permission on the folder"},
      {"a new database on a read-only file system", kReadOnly, kNone, false, "scores.db",
       "cannot make {F}/scores.db in {F}" + readOnly},
      {"a database on a read-only file system", kReadOnly, kStopped, false, "scores.db", "{F}/scores.db" + readOnly},
      {"a new database on a full disk", kFull, kNone, false, "scores.db",
       "database or disk is full; make room on the file system that holds {F}"},
      {"a database on a full disk", kFull, kStopped, false, "scores.db",
       "disk I/O error: No space left on device; make room on the file system that holds {F}"},
      {"a database and the -wal of a killed server on a full disk", kFull, kKilled, false, "scores.db",
       "disk I/O error: No space left on device; make room on the file system that holds {F}"},
  };
  std::string skipped;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_ / ("case" + std::to_string(++n)), db = folder + "/" + c.db;
    std::filesystem::create_directory(folder);
    const auto withFolder = [&folder](std::string text) {
      for (size_t at; (at = text.find("{F}")) != std::string::npos;) text.replace(at, 3, folder);
      return text;
    };
    // The start, with what it said and how it left the folder, as text (a
    // child with file systems of its own tells it so).
    const auto attempt = [&]() -> std::string {
      if (side.root && chown(folder.c_str(), side.nobody->pw_uid, side.nobody->pw_gid) != 0)
        return "chown: " + std::string(std::strerror(errno));
      if (c.before != kNone) {
        const ProgramRun made = RunServerProgram({"--port", "0", "--db", db}, folder, 0, 20,
                                                 {.nobody = true, .listening = [&c](int port, pid_t pid) {
                                                    HttpGet(port, LoginTarget("annplayer", "hers1"));
                                                    if (c.before == kKilled) kill(pid, SIGKILL);
                                                  }},
                                                 side.program);
        if (!made.listened) return "the database could not be made first: " + made.err;
        struct stat wal {};
        if (c.before == kKilled && (stat((db + "-wal").c_str(), &wal) != 0 || wal.st_size == 0))
          return "the kill left no -wal with the login in it";
        if (c.before == kKilled) unlink((db + "-shm").c_str());  // (SQLite makes it anew from the -wal)
      }
      if (c.disk == kReadOnly && mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        // A test that is not root plays with no capability left, as its
        // user would, and may not remount.
        if (!side.root)
          testsupport::CannotInChild("a test that is not root may not remount its small disk read-only (" +
                                     std::string(std::strerror(errno)) + ")");
        return "no read-only remount: " + std::string(std::strerror(errno));
      }
      if (c.disk == kFull) {
        const int fill = open((folder + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        static const char zeros[4096] = {};
        while (fill >= 0 && write(fill, zeros, sizeof zeros) > 0) {
        }
        if (fill >= 0) close(fill);
      }
      const auto before = ModesIn(folder);
      if (c.shut && chmod(folder.c_str(), 0600) != 0) return "chmod: " + std::string(std::strerror(errno));
      const ProgramRun refused =
          RunServerProgram({"--port", "0", "--db", db}, dir_.str(), 0, 20, {.nobody = true, .listening = nullptr},
                           side.program);
      if (c.shut) chmod(folder.c_str(), 0755);
      std::string files = "files as they were";
      if (ModesIn(folder) != before) {
        files = "files changed:";
        for (const auto& [name, file] : ModesIn(folder))
          files += " " + name + " (" + std::to_string(file.second) + " bytes)";
      }
      return "exit " + std::to_string(refused.status) + (refused.listened ? ", listened\n" : "\n") + refused.err +
             files;
    };
    const std::string want = "exit 1\npibbo-scoreserver: cannot open the database " + db + ": " +
                             withFolder(c.told) + "\nfiles as they were";
    if (c.disk == kOwn) {
      EXPECT_EQ(attempt(), want);
      continue;
    }
    const testsupport::AsPlayerResult run = testsupport::OnSmallDisks({{folder, 256}}, attempt);
    if (run.status == 77) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what + ": " + run.said;
      continue;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.said, want);
  }
  if (!skipped.empty()) GTEST_SKIP() << "cases not run: " << skipped;
}

// A start whose database SQLite cannot open for want of what the host can
// give is told which, with what to give: a path longer than SQLite takes
// (counted from /, as SQLite opens it, so a short name in a deep folder as
// well), one the system refuses (a folder's name longer than its file
// system takes), and a limit of open files too low to open it (refused
// before the database is opened). Each ends with 1 and leaves nothing
// behind. A path one byte shorter serves. (Each used to be told "unable to
// open database file" or "File name too long", with no advice, or with
// advice about permissions.)
TEST_F(ServerProgram, APathTooLongForSqliteOrTooFewOpenFilesIsToldWithWhatToGive) {
  const size_t most = static_cast<size_t>(sqlite3_vfs_find(nullptr)->mxPathname) - std::strlen("-journal");
  std::string deep = dir_.str();
  while (deep.size() + 60 < most) deep += "/" + std::string(50, 'd');
  std::filesystem::create_directories(deep);
  // A name in `deep` that makes its full path `length` bytes long.
  const auto named = [&deep](size_t length) { return std::string(length - deep.size() - 1, 'n'); };
  const std::string tooLong = "its path is " + std::to_string(most + 1) +
                              " bytes long from /, its links followed, and SQLite opens no database whose path is"
                              " longer than " + std::to_string(most) +
                              " bytes; give --db a shorter path (in a folder nearer /, say)";
  std::string missing = dir_ / "missing";
  while (missing.size() < 4096) missing += "/" + std::string(200, 'm');
  const std::string fewest =
      "too few for the 8 connections it takes at the fewest, which keep players served while other clients flood it"
      " (with fewer, a flood of connections leaves no player served): it holds ";
  const struct {
    std::string what, db, folder;
    int limit;
    std::string told;  // what the line says after "pibbo-scoreserver: "
    std::string ending = "";  // and how it ends, where it is cut in its middle
  } cases[] = {
      {"a path one byte too long", deep + "/" + named(most + 1), dir_.str(), 0,
       "cannot open the database " + deep + "/" + named(most + 1) + ": " + tooLong},
      {"a short name in a folder that deep", named(most + 1), deep, 0,
       "cannot open the database " + named(most + 1) + ": " + tooLong},
      {"a folder's name longer than the system takes", dir_ / std::string(300, 'f') + "/scores.db", deep, 0,
       "cannot open the database " + dir_ / std::string(300, 'f') + "/scores.db: the system refuses its path as"
       " too long (File name too long: longer than 4095 bytes, or a folder's name in it longer than its file system"
       " takes), and SQLite opens no database whose path is longer than " + std::to_string(most) +
       " bytes from /, its links followed; give --db a shorter path (in a folder nearer /, say)\n"},
      // (A line that long is cut in its middle.)
      {"a path past 4095 bytes through folders not there", missing + "/scores.db", deep, 0,
       "cannot open the database " + dir_ / "missing/",
       "/scores.db: the system refuses its path as too long (File name too long: longer than 4095 bytes, or a"
       " folder's name in it longer than its file system takes), and SQLite opens no database whose path is longer"
       " than " + std::to_string(most) + " bytes from /, its links followed; give --db a shorter path (in a folder"
       " nearer /, say)\n"},
      {"9 open files", "scores.db", deep, 9, "the server may open at most 9 files (its limit of open files), " + fewest},
      {"10 open files", "scores.db", deep, 10, "the server may open at most 10 files (its limit of open files), " + fewest},
      {"11 open files", "scores.db", deep, 11, "the server may open at most 11 files (its limit of open files), " + fewest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = RunServerProgram({"--port", "0", "--db", c.db}, c.folder, c.limit, 20);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.listened);
    EXPECT_EQ(run.err.rfind("pibbo-scoreserver: " + c.told, 0), 0u) << run.err;
    EXPECT_TRUE(run.err.size() >= c.ending.size() &&
                run.err.compare(run.err.size() - c.ending.size(), c.ending.size(), c.ending) == 0)
        << run.err;
    const size_t at = run.err.find("; raise it to ");
    EXPECT_EQ(at != std::string::npos, c.limit > 0) << run.err;
    if (c.limit && at != std::string::npos) {
      const std::string n = std::to_string(std::atoi(run.err.c_str() + at + 14));
      // The parts it names add up to the limit it asks for.
      size_t held = 0, reserve = 0, each = 0, places = 0, spare = 0;
      const size_t parts = run.err.find("it holds ");
      ASSERT_NE(parts, std::string::npos) << run.err;
      EXPECT_EQ(std::sscanf(run.err.c_str() + parts,
                            "it holds %zu of its own once started, keeps %zu in reserve (to let a connection in should"
                            " no other file be left), and wants %zu for each of those %zu and %zu for the files",
                            &held, &reserve, &each, &places, &spare),
                5)
          << run.err;
      EXPECT_EQ(std::to_string(held + reserve + each * places + spare), n) << run.err;
      EXPECT_NE(run.err.find(" or more (LimitNOFILE=" + n + " in the unit's [Service] section, ulimit -n " + n +
                             " where it is started by hand)"),
                std::string::npos)
          << run.err;
    }
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(FilesIn(deep), std::vector<std::string>{});
  }
  const ProgramRun served = RunServerProgram({"--port", "0", "--db", named(most)}, deep, 0, 20);
  EXPECT_TRUE(served.listened) << served.err;
  EXPECT_EQ(served.status, 0);
}

// A --db whose file name leaves no room, in its folder's file system, for
// the journal SQLite writes beside a database it makes ("-journal" after
// its name) is refused before anything is made: with the name's length,
// the most that fits there, by how much to shorten it and to do so; it
// ends with 1 and leaves the folder byte for byte as it was, beside a lone
// log (another database's log, holding its games: then the words say to
// move the log and its index with the file) or without, and for a link
// whose target has such a name. A name that fits serves, or beside a lone
// log is refused as that, keeping the log. (The server's own files beside
// the database take names that fit; a database in WAL mode needs room for
// its log alone: store_files_test.cpp. A name of 248 to 251 bytes used to
// be refused for permissions, leaving the empty database made; one of 252
// to 255, "File name too long", with no advice; one of 231 to 247 bytes
// beside a lone log left the database made.)
TEST_F(ServerProgram, AFileNameWithNoRoomForTheNamesBesideItIsRefusedMakingNothing) {
  const long told = pathconf(dir_.str().c_str(), _PC_NAME_MAX);
  const size_t nameMax = told > 0 ? static_cast<size_t>(told) : NAME_MAX, most = nameMax - 8;
  const auto bytesIn = [](const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      files[entry.path().filename()] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                                                          : storefiles::ReadFile(entry.path());
    return files;
  };
  enum Beside { kNothing, kLoneLog, kLinked };
  for (const size_t length : {size_t{230}, most, most + 1, nameMax - 4, nameMax - 3, nameMax, nameMax + 1})
    for (const Beside beside : {kNothing, kLoneLog, kLinked}) {
      if ((beside == kLoneLog && length + 4 > nameMax) || (beside == kLinked && length != most + 1)) continue;
      SCOPED_TRACE(std::to_string(length) + " bytes" +
                   (beside == kLoneLog ? ", beside a lone log" : beside == kLinked ? ", by a link" : ""));
      const std::string folder = dir_ / (std::to_string(length) + "-" + std::to_string(beside)),
                        name = std::string(length, 'n'), db = folder + "/" + name;
      std::filesystem::create_directory(folder);
      if (beside == kLoneLog) {
        ASSERT_TRUE(storefiles::MakeOtherDatabase(folder, "", db + "-wal"));
      }
      if (beside == kLinked) std::filesystem::create_symlink(name, folder + "/scores.db");
      const auto before = bytesIn(folder);
      const ProgramRun run =
          RunServerProgram({"--port", "0", "--db", beside == kLinked ? folder + "/scores.db" : db}, folder, 0, 20);
      if (length <= most && beside == kNothing) {
        EXPECT_TRUE(run.listened) << run.err;
        EXPECT_EQ(run.status, 0);
        continue;
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_FALSE(run.listened);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      if (length <= most) {
        EXPECT_NE(run.err.find(", but its log " + db + "-wal is not"), std::string::npos) << run.err;
      } else {
        const std::string shorter = std::to_string(length - most) + (length - most == 1 ? " byte" : " bytes") +
                                    " or more" +
                                    (beside == kLoneLog ? ", and, with no server running, move its log and the log's"
                                                          " index, " + db + "-wal and " + db + "-shm (those that are"
                                                          " there), with it, to its new name followed by \"-wal\" and"
                                                          " \"-shm\": the log may hold games that are not in the file"
                                                          " yet"
                                                        : "") +
                                    "\n";
        const std::string words =
            beside == kLinked
                ? ": the file name it leads to, " + db + ", is too long: "
                : ": its file name is too long: ";
        EXPECT_NE(run.err.find(words + std::to_string(length) + " bytes, where at most " + std::to_string(most) +
                               " fit in " + folder + " (its file system takes names of " + std::to_string(nameMax) +
                               " bytes at the most, and SQLite writes a journal beside the database as it makes it,"
                               " or turns it to its log (WAL), named as it is with \"-journal\" after it); "),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(run.err.ends_with(beside == kLinked
                                          ? "point --db at a file of a shorter name, by " + shorter
                                          : "give --db a shorter file name, by " + shorter))
            << run.err;
      }
      EXPECT_TRUE(bytesIn(folder) == before) << "the folder changed";
    }
}

// A game or a new account the server cannot store, its database's disk
// full under it, is answered NOT SAVED, and the host is told once on
// stderr, with SQLite's reason and the remedy (the repeats counted as the
// server ends); every game acknowledged before stays, and once there is
// room the refused game is saved and kept across a restart. The full disk
// is a small one of the test's own, in a mount namespace of its own.
TEST_F(ServerProgram, AGameItCannotStoreIsToldToTheHostAndSavedOnceThereIsRoom) {
  const std::string folder = dir_ / "full", db = folder + "/scores.db";
  std::filesystem::create_directory(folder);
  const auto step = [&]() -> std::string {
    std::string said;
    const auto answer = [](int port, const std::string& target) {
      const std::string reply = HttpGet(port, target);
      return std::to_string(HttpStatus(reply)) + " " + HttpBody(reply);
    };
    const ProgramRun run = RunServerProgram(
        {"--port", "0", "--db", db}, folder, 0, 60, {.listening = [&](int port, pid_t) {
          said += "login: " + answer(port, LoginTarget("annplayer", "hers1")).substr(0, 12) + "\n";
          said += "first game: " + answer(port, UploadTarget("annplayer", "hers1", Game(900, 5001, "Ann"))) + "\n";
          const std::string fill = folder + "/fill";
          const int fd = open(fill.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
          static const char zeros[4096] = {};
          while (fd >= 0 && write(fd, zeros, sizeof zeros) > 0) {
          }
          if (fd >= 0) close(fd);
          const std::string second = UploadTarget("annplayer", "hers1", Game(800, 5002, "Ann"));
          for (int k = 0; k < 2; ++k) said += "on a full disk: " + answer(port, second) + "\n";
          said += "a new account on a full disk: " + answer(port, LoginTarget("bobplayer", "his1")) + "\n";
          unlink(fill.c_str());
          said += "with room: " + answer(port, second) + "\n";
        }});
    said += "exit " + std::to_string(run.status) + "\n" + run.err;
    const auto kept = [&](int port, pid_t) {
      const std::string table = HttpBody(HttpGet(port, TableTarget(1)));
      for (const char* game : {"900|Ann|0|5001|", "800|Ann|0|5002|"})
        said += std::string(game) + (table.find(game) != std::string::npos ? " kept\n" : " lost\n");
    };
    const ProgramRun again = RunServerProgram({"--port", "0", "--db", db}, folder, 0, 20, {.listening = kept});
    return said + "after a restart: exit " + std::to_string(again.status) + "\n" + again.err;
  };
  const testsupport::AsPlayerResult run = testsupport::OnSmallDisks({{folder, 512}}, step);
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  const std::string cause = "database or disk is full; make room on the file system that holds " + folder;
  EXPECT_EQ(run.said,
            "login: 200 Welcome!\n"
            "first game: 200 Score Saved\n"
            "on a full disk: 500 NOT SAVED\n"
            "on a full disk: 500 NOT SAVED\n"
            "a new account on a full disk: 500 NOT SAVED\n"
            "with room: 200 Score Saved\n"
            "exit 0\n"
            "pibbo-scoreserver: cannot store a game: " + cause + "\n"
            "pibbo-scoreserver: cannot store a new account: " + cause + "\n"
            "pibbo-scoreserver: 1 more time: cannot store a game: " + cause + "\n"
            "900|Ann|0|5001| kept\n"
            "800|Ann|0|5002| kept\n"
            "after a restart: exit 0\n");
}

// A request's answer as "STATUS BODY".
std::string Answer(int port, const std::string& target) {
  const std::string reply = HttpGet(port, target, 20000);
  return std::to_string(HttpStatus(reply)) + " " + HttpBody(reply);
}

// The server program started in `folder` with `args`, its standard error
// `errors`; `port` -1 when it said no "listening on" within 20 s. Ended
// with the test, should that end first.
struct StartedServer {
  pid_t pid = -1;
  int port = -1;
};
StartedServer StartWithErrorsTo(std::vector<std::string> args, const std::string& folder, int errors) {
  StartedServer started;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return started;
  args.insert(args.begin(), PIBBO_SCORESERVER);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t test = getpid();
  started.pid = fork();
  if (started.pid == 0) {
    testsupport::EndWithTheTest(test);
    const int none = open("/dev/null", O_RDONLY);
    if (none < 0 || dup2(none, 0) < 0 || dup2(out[1], 1) < 0 || dup2(errors, 2) < 0 || chdir(folder.c_str()) != 0)
      _exit(125);
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  std::string said;
  const auto end = Clock::now() + std::chrono::duration<double>(LimitSeconds(20));
  while (started.pid > 0 && started.port < 0 && Clock::now() < end) {
    pollfd p{out[0], POLLIN, 0};
    char buffer[256];
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
    started.port = testsupport::ListeningPort(said);
  }
  close(out[0]);
  return started;
}

// A database damaged on its disk, and a --db that names a file that is no
// database: each is told with SQLite's words and what the host can do
// about it, as every message of the server's ends. The damage is a page
// of the games' index written over while the server was stopped: the
// start reads none of it, a table and a game do.
TEST_F(ServerProgram, ADamagedDatabaseOrAFileThatIsNoneIsToldWithWhatToDo) {
  const std::string db = Db();
  const ProgramRun made = RunServerProgram({"--port", "0", "--db", db, "--seconds-per-game", "0"}, dir_.str(), 0, 20,
                                           {.nobody = false, .listening = [](int port, pid_t) {
                                              Answer(port, LoginTarget("annplayer", "hers1"));
                                              Answer(port, UploadTarget("annplayer", "hers1", Game(900, 5001, "Ann")));
                                            }});
  ASSERT_EQ(made.status, 0) << made.err;
  sqlite3* handle = nullptr;
  int root = 0, pageSize = 0;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* find = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master"
                                 " WHERE name = 'scores_order'", -1, &find, nullptr) == SQLITE_OK &&
      sqlite3_step(find) == SQLITE_ROW) {
    root = sqlite3_column_int(find, 0);
    pageSize = sqlite3_column_int(find, 1);
  }
  sqlite3_finalize(find);
  sqlite3_close(handle);
  ASSERT_GT(root, 1);
  ASSERT_GT(pageSize, 0);
  {
    const int fd = open(db.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string junk(static_cast<size_t>(pageSize), '\xee');
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(root - 1) * pageSize),
              static_cast<ssize_t>(junk.size()));
    close(fd);
  }
  char real[PATH_MAX];
  ASSERT_NE(realpath(db.c_str(), real), nullptr);
  const std::string damaged =
      "database disk image is malformed; the database " + std::string(real) + " is damaged: check it with sqlite3 " +
      real + " 'PRAGMA integrity_check', as the server's user, and where that finds it not whole, go back to a"
             " backup, as the server's README tells under \"Going back to a backup\"";
  std::string answers;
  const ProgramRun run = RunServerProgram({"--port", "0", "--db", db, "--seconds-per-game", "0"}, dir_.str(), 0, 20,
                                          {.nobody = false, .listening = [&answers](int port, pid_t) {
                                             answers += Answer(port, TableTarget(1)) + "\n";
                                             answers += Answer(port, UploadTarget("annplayer", "hers1",
                                                                                  Game(800, 5002, "Ann"))) + "\n";
                                           }});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(answers, "500 NOT READ: TRY AGAIN IN A MOMENT\n500 NOT SAVED\n");
  EXPECT_NE(run.err.find("pibbo-scoreserver: cannot read a table: " + damaged + "\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("pibbo-scoreserver: cannot store a game: " + damaged + "\n"), std::string::npos) << run.err;

  const std::string other = dir_ / "notes.txt";
  std::ofstream(other) << std::string(8192, 'n');
  char otherReal[PATH_MAX];
  ASSERT_NE(realpath(other.c_str(), otherReal), nullptr);
  const ProgramRun refused = RunServerProgram({"--port", "0", "--db", other}, dir_.str());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "pibbo-scoreserver: cannot open the database " + other + ": file is not a database; " +
                             otherReal +
                             " is not a SQLite database, or its first page is damaged: where --db names the wrong"
                             " file, point --db at the database, or move that file away; where it is the database,"
                             " go back to a backup, as the server's README tells under \"Going back to a backup\"\n");
  EXPECT_EQ(testsupport::ReadBytes(other), std::string(8192, 'n'));
}

// Another program's database, its tables not a score server's, is refused
// with what it lacks, as it was found: nothing written into it, not even
// its journal mode (the rollback journal SQLite makes a database with, or
// WAL), no side file made or left beside it, and the log of one that its
// program has open byte for byte (its -shm, an index any start rebuilds,
// aside).
TEST_F(ServerProgram, AnotherProgramsDatabaseIsRefusedAndLeftByteForByte) {
  const struct {
    const char* what;
    const char* sql;  // makes it
    bool held;        // its program holds it open (no checkpoint) while the server starts
    const char* lacks;
  } cases[] = {
      {"a table scores of its own", "CREATE TABLE scores (x, y); INSERT INTO scores VALUES (1, 2)", false,
       "no such column: scores.id"},
      {"tables of its own by other names",
       "CREATE TABLE notes (a TEXT); CREATE TABLE tags (b); INSERT INTO notes VALUES ('n')", false,
       "no such table: scores"},
      {"in WAL mode", "PRAGMA journal_mode=WAL; CREATE TABLE scores (x, y); INSERT INTO scores VALUES (1, 2)",
       false, "no such column: scores.id"},
      {"in WAL mode, held open",
       "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE scores (x, y);"
       " INSERT INTO scores VALUES (1, 2)",
       true, "no such column: scores.id"},
  };
  // Every file in `folder` with its bytes (a -shm's left out).
  const auto files = [](const std::string& folder) {
    std::map<std::string, std::string> all;
    for (const std::string& name : FilesIn(folder))
      all[name] = name.ends_with("-shm") ? "" : testsupport::ReadBytes(folder + "/" + name);
    return all;
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_ / ("other" + std::to_string(++n)), db = folder + "/theirs.db";
    std::filesystem::create_directory(folder);
    sqlite3* theirs = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &theirs), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(theirs, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(theirs);
    if (!c.held) {
      sqlite3_close(theirs);
      theirs = nullptr;
    }
    const auto before = files(folder);
    char real[PATH_MAX];
    ASSERT_NE(realpath(db.c_str(), real), nullptr);
    const ProgramRun run = RunServerProgram({"--port", "0", "--db", db}, folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "pibbo-scoreserver: cannot open the database " + db + ": " + c.lacks + "; " + real +
                           " does not hold the tables of a score server's database as the server makes them (another"
                           " program changed them, or --db names another program's database): point --db at the"
                           " score server's database, or go back to a backup, as the server's README tells under"
                           " \"Going back to a backup\"\n");
    EXPECT_TRUE(files(folder) == before) << "files changed, made or removed";
    sqlite3_close(theirs);
  }
}

// The server's standard error a pipe that nobody reads, and full, while
// its disk is full, so that refusals keep coming for it: every table,
// login and upload is answered all the same, at once. Once the pipe is
// read the lines come, in their order, and the counts as the server stops.
TEST_F(ServerProgram, AStandardErrorNobodyReadsHoldsUpNoRequest) {
  const std::string folder = dir_ / "full", db = folder + "/scores.db";
  std::filesystem::create_directory(folder);
  constexpr int kRounds = 12;
  const auto step = [&]() -> std::string {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
    fcntl(err[1], F_SETPIPE_SZ, 4096);
    // Filled through a description of its own that may not wait: the
    // server's own waits.
    const int filler = open(("/proc/self/fd/" + std::to_string(err[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string chunk = "held before the server wrote...\n";  // 32 bytes: a page holds them whole
    std::string held;
    while (filler >= 0 && write(filler, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size())) held += chunk;
    if (filler >= 0) close(filler);
    const StartedServer server = StartWithErrorsTo(
        {"--port", "0", "--db", db, "--new-accounts-per-minute", "1000", "--seconds-per-game", "0"}, folder, err[1]);
    close(err[1]);
    if (server.port < 0) return "no start";
    const int port = server.port;
    std::string said = "the pipe held " + std::to_string(held.size()) + " bytes\n";
    said += "login: " + Answer(port, LoginTarget("annplayer", "hers1")).substr(0, 12) + "\n";
    said += "first game: " + Answer(port, UploadTarget("annplayer", "hers1", Game(900, 5001, "Ann"))) + "\n";
    FillUp(folder + "/fill");
    std::map<std::string, int> answers;
    double worst = 0;
    for (int k = 0; k < kRounds; ++k) {
      const std::pair<std::string, std::string> requests[] = {
          {"an upload", UploadTarget("annplayer", "hers1", Game(800, 6000 + k, "Ann"))},
          {"a new account", LoginTarget("newcomer" + std::to_string(k), "theirs1")},
          {"a login", LoginTarget("annplayer", "hers1")},
          {"a table", TableTarget(1)},
      };
      for (const auto& [what, target] : requests) {
        const auto begin = Clock::now();
        const std::string answer = Answer(port, target);
        worst = std::max(worst, Seconds(Clock::now() - begin));
        ++answers[what + ": " + answer.substr(0, what == "a table" ? 3 : answer.find('|'))];
      }
    }
    for (const auto& [answer, n] : answers) said += std::to_string(n) + " times " + answer + "\n";
    // A request held by the full pipe would wait until the pipe is read,
    // after the last request: never, within HttpGet's 20 s. 8 s leaves
    // room for a password hash on a busy machine.
    said += worst < LimitSeconds(8) ? "each within 8 s\n" : "the slowest took " + std::to_string(worst) + " s\n";
    // Read at last: what it held first, then the server's lines.
    const std::string cause = "database or disk is full; make room on the file system that holds " + folder;
    const std::string lines = "pibbo-scoreserver: cannot store a game: " + cause + "\n" +
                              "pibbo-scoreserver: cannot store a new account: " + cause + "\n";
    const std::string first =
        ReadUntil(err[0], [&](const std::string& got) { return got.size() >= held.size() + lines.size(); }, 10);
    said += first.compare(0, held.size(), held) == 0 ? "then:\n" + first.substr(held.size()) : "first:\n" + first;
    kill(server.pid, SIGTERM);
    said += "as it stopped:\n" + ReadUntil(err[0], [](const std::string&) { return false; }, 20);
    close(err[0]);
    int status = -1;
    waitpid(server.pid, &status, 0);
    return said + "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
  };
  const testsupport::AsPlayerResult run = testsupport::OnSmallDisks({{folder, 512}}, step);
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  const std::string cause = "database or disk is full; make room on the file system that holds " + folder;
  const std::string more = std::to_string(kRounds - 1) + " more times: ";
  EXPECT_EQ(run.said,
            "the pipe held 4096 bytes\n"
            "login: 200 Welcome!\n"
            "first game: 200 Score Saved\n"
            "12 times a login: 200 Password Correct\n"
            "12 times a new account: 500 NOT SAVED\n"
            "12 times a table: 200\n"
            "12 times an upload: 500 NOT SAVED\n"
            "each within 8 s\n"
            "then:\n"
            "pibbo-scoreserver: cannot store a game: " + cause + "\n"
            "pibbo-scoreserver: cannot store a new account: " + cause + "\n"
            "as it stopped:\n"
            "pibbo-scoreserver: " + more + "cannot store a game: " + cause + "\n"
            "pibbo-scoreserver: " + more + "cannot store a new account: " + cause + "\n"
            "exit 0\n");
}

// A disk quota used up under the running server: every game and new
// account refused, told with its own words and remedy, counted under
// them, and the game stored once there is room. The quota is a tmpfs's
// (the server's user, "nobody", may store 512 KiB there), which only root
// may mount, on a kernel whose tmpfs has quotas; the server runs as
// "nobody", whom the quota binds (root may pass it).
TEST_F(ServerProgram, AQuotaUsedUpIsToldWithItsRemedy) {
  const NobodysSide side = ServerAsNobody(dir_);
  if (!side.root) GTEST_SKIP() << "a tmpfs with quotas is root's to mount, and its quota would not bind the test";
  if (side.program.empty()) GTEST_SKIP() << side.cannot;
  const std::string folder = dir_ / "quota", db = folder + "/scores.db";
  std::filesystem::create_directory(folder);
  const auto mount = [&]() -> std::string {
    const std::string options = "size=4096k,mode=0700,uid=" + std::to_string(side.nobody->pw_uid) +
                                ",gid=" + std::to_string(side.nobody->pw_gid) +
                                ",usrquota,usrquota_block_hardlimit=512k";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return "no tmpfs with quotas could be mounted (" + options + "): " + std::strerror(errno) +
             (errno == EINVAL ? " (a kernel built without tmpfs quotas, CONFIG_TMPFS_QUOTA)" : "");
    return "";
  };
  const auto step = [&]() -> std::string {
    std::string said;
    const ProgramRun run = RunServerProgram(
        {"--port", "0", "--db", db}, folder, 0, 60,
        {.nobody = true, .listening = [&](int port, pid_t) {
           said += "login: " + Answer(port, LoginTarget("annplayer", "hers1")).substr(0, 12) + "\n";
           said += "first game: " + Answer(port, UploadTarget("annplayer", "hers1", Game(900, 5001, "Ann"))) + "\n";
           // Written by "nobody": root's writes would pass the quota.
           said += "filled: " + testsupport::AsPlayer([&] { return FillUp(folder + "/fill"); }).said + "\n";
           const std::string second = UploadTarget("annplayer", "hers1", Game(800, 5002, "Ann"));
           for (int k = 0; k < 2; ++k) said += "past the quota: " + Answer(port, second) + "\n";
           said += "a new account past the quota: " + Answer(port, LoginTarget("bobplayer", "his1")) + "\n";
           unlink((folder + "/fill").c_str());
           said += "with room: " + Answer(port, second) + "\n";
         }},
        side.program);
    said += "exit " + std::to_string(run.status) + "\n" + run.err;
    for (const std::string& name : FilesIn(folder))
      if (name.find("probe") != std::string::npos) said += "left behind: " + name + "\n";
    return said;
  };
  const testsupport::AsPlayerResult run = WithMountsOfItsOwn(mount, step);
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  const std::string cause = "disk I/O error: Disk quota exceeded; a disk quota on the file system that holds " +
                            folder + " is used up (that of " + side.runsAs + ", of its group, or of the folder): raise it, or make "
                            "room under it";
  EXPECT_EQ(run.said,
            "login: 200 Welcome!\n"
            "first game: 200 Score Saved\n"
            "filled: Disk quota exceeded\n"
            "past the quota: 500 NOT SAVED\n"
            "past the quota: 500 NOT SAVED\n"
            "a new account past the quota: 500 NOT SAVED\n"
            "with room: 200 Score Saved\n"
            "exit 0\n"
            "pibbo-scoreserver: cannot store a game: " + cause + "\n"
            "pibbo-scoreserver: cannot store a new account: " + cause + "\n"
            "pibbo-scoreserver: 1 more time: cannot store a game: " + cause + "\n");
}

// A disk that fills, then turns read-only under the running server (an
// ext4 file system that meets an error, mounted errors=remount-ro, as a
// host's often is): each refusal is told with its own words and remedy,
// and counted under them, while tables are still served. The disk is an
// 8 MiB file of the test's own on a loop device, which only root may
// mount; the error is one the test has the file system report (its
// trigger_fs_error).
TEST_F(ServerProgram, AFullThenReadOnlyDiskIsToldReasonByReason) {
  const std::string folder = dir_ / "disk", db = folder + "/scores.db", image = dir_ / "disk.img";
  std::filesystem::create_directory(folder);
  std::string trigger;  // the file system's trigger_fs_error
  const auto mount = [&]() -> std::string {
    std::string device;
    const std::string why = testsupport::MountImage("ext4", image, folder, "errors=remount-ro", 8, device);
    if (!why.empty()) return why;
    trigger = "/sys/fs/ext4/" + device.substr(5) + "/trigger_fs_error";
    return access(trigger.c_str(), W_OK) == 0 ? "" : trigger + ": " + std::strerror(errno);
  };
  const auto step = [&]() -> std::string {
    std::string said;
    const ProgramRun run = RunServerProgram(
        {"--port", "0", "--db", db}, folder, 0, 60, {.listening = [&](int port, pid_t) {
          said += "login: " + Answer(port, LoginTarget("annplayer", "hers1")).substr(0, 12) + "\n";
          said += "first game: " + Answer(port, UploadTarget("annplayer", "hers1", Game(900, 5001, "Ann"))) + "\n";
          said += "filled: " + FillUp(folder + "/fill") + "\n";
          const std::string second = UploadTarget("annplayer", "hers1", Game(800, 5002, "Ann"));
          for (int k = 0; k < 2; ++k) said += "on a full disk: " + Answer(port, second) + "\n";
          const int fd = open(trigger.c_str(), O_WRONLY | O_CLOEXEC);
          const std::string error = "an error the test had the file system report\n";
          said += fd >= 0 && write(fd, error.data(), error.size()) == static_cast<ssize_t>(error.size())
                      ? "turned read-only\n"
                      : "not turned read-only\n";
          if (fd >= 0) close(fd);
          for (int k = 0; k < 3; ++k) said += "read-only: " + Answer(port, second) + "\n";
          said += "a new account, read-only: " + Answer(port, LoginTarget("bobplayer", "his1")) + "\n";
          said += "a table, read-only: " + Answer(port, TableTarget(1)).substr(0, 3) + "\n";
        }});
    return said + "exit " + std::to_string(run.status) + "\n" + run.err;
  };
  const testsupport::AsPlayerResult run = WithMountsOfItsOwn(mount, step);
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  const std::string full = "database or disk is full; make room on the file system that holds " + folder;
  const std::string readOnly = "disk I/O error: Read-only file system; the file system that holds " + folder +
                               " is read-only: mount it read-write (where it turned read-only by itself, the "
                               "system's log says why)";
  EXPECT_EQ(run.said,
            "login: 200 Welcome!\n"
            "first game: 200 Score Saved\n"
            "filled: No space left on device\n"
            "on a full disk: 500 NOT SAVED\n"
            "on a full disk: 500 NOT SAVED\n"
            "turned read-only\n"
            "read-only: 500 NOT SAVED\n"
            "read-only: 500 NOT SAVED\n"
            "read-only: 500 NOT SAVED\n"
            "a new account, read-only: 500 NOT SAVED\n"
            "a table, read-only: 200\n"
            "exit 0\n"
            "pibbo-scoreserver: cannot store a game: " + full + "\n"
            "pibbo-scoreserver: cannot store a game: " + readOnly + "\n"
            "pibbo-scoreserver: cannot store a new account: " + readOnly + "\n"
            "pibbo-scoreserver: 1 more time: cannot store a game: " + full + "\n"
            "pibbo-scoreserver: 2 more times: cannot store a game: " + readOnly + "\n");
}

// Each reply of a batch sent at once (a thread each), counted: "N x REPLY"
// per reply, in order.
std::string AtOnce(int port, const std::vector<std::string>& targets) {
  std::vector<std::string> replies(targets.size());
  std::vector<std::thread> senders;
  for (size_t k = 0; k < targets.size(); ++k)
    senders.emplace_back([&, k] { replies[k] = Answer(port, targets[k]); });
  for (std::thread& t : senders) t.join();
  std::map<std::string, int> counted;
  for (const std::string& reply : replies) ++counted[reply];
  std::string out;
  for (const auto& [reply, n] : counted) out += (out.empty() ? "" : ", ") + std::to_string(n) + " x " + reply;
  return out;
}

// With the default limits (6 games at once, 10 new accounts a minute),
// games and new accounts refused NOT SAVED on a full disk use up none of
// either: sent again at once once there is room, every one is stored, and
// the limits hold right after, as they did before.
TEST_F(ServerProgram, WhatAFullDiskRefusedIsStoredWhenSentAgainAtOnce) {
  const std::string folder = dir_ / "full", db = folder + "/scores.db", fill = folder + "/fill";
  std::filesystem::create_directory(folder);
  const auto step = [&]() -> std::string {
    std::string said;
    const ProgramRun run = RunServerProgram(
        {"--port", "0", "--db", db}, folder, 0, 120, {.listening = [&](int port, pid_t) {
          said += "login: " + Answer(port, LoginTarget("annplayer", "hers1")) + "\n";
          said += "a first game: " + Answer(port, UploadTarget("annplayer", "hers1", Game(900, 5000, "Ann"))) + "\n";
          std::vector<std::string> games, accounts;
          for (int k = 0; k < 5; ++k)
            games.push_back(UploadTarget("annplayer", "hers1", Game(100 + k, 5001 + k, "Ann")));
          for (int k = 0; k < 8; ++k) accounts.push_back(LoginTarget("newplayer" + std::to_string(k), "pass1"));
          FillUp(fill);
          said += "5 games on a full disk: " + AtOnce(port, games) + "\n";
          unlink(fill.c_str());
          said += "the same 5 with room: " + AtOnce(port, games) + "\n";
          said += "a seventh game: " + Answer(port, UploadTarget("annplayer", "hers1", Game(99, 6000, "Ann"))) + "\n";
          FillUp(fill);
          said += "8 new accounts on a full disk: " + AtOnce(port, accounts) + "\n";
          unlink(fill.c_str());
          said += "the same 8 with room: " + AtOnce(port, accounts) + "\n";
          said += "a tenth new account: " + Answer(port, LoginTarget("newplayer8", "pass1")) + "\n";
          said += "an eleventh: " + Answer(port, LoginTarget("newplayer9", "pass1")) + "\n";
        }});
    // The host's lines, the repeats' counts aside.
    std::string told;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" more time") == std::string::npos) told += line + "\n";
    return said + "exit " + std::to_string(run.status) + "\n" + told;
  };
  const testsupport::AsPlayerResult run = testsupport::OnSmallDisks({{folder, 512}}, step);
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  const std::string cause = "database or disk is full; make room on the file system that holds " + folder;
  EXPECT_EQ(run.said,
            "login: 200 Welcome!|Good luck up there!\n"
            "a first game: 200 Score Saved\n"
            "5 games on a full disk: 5 x 500 NOT SAVED\n"
            "the same 5 with room: 5 x 200 Score Saved\n"
            "a seventh game: 429 TOO MANY GAMES FOR THIS ACCOUNT: TRY AGAIN LATER\n"
            "8 new accounts on a full disk: 8 x 500 NOT SAVED\n"
            "the same 8 with room: 8 x 200 Welcome!|Good luck up there!\n"
            "a tenth new account: 200 Welcome!|Good luck up there!\n"
            "an eleventh: 429 TOO MANY NEW ACCOUNTS FROM YOUR ADDRESS: TRY AGAIN IN A MINUTE\n"
            "exit 0\n"
            "pibbo-scoreserver: cannot store a game: " + cause + "\n"
            "pibbo-scoreserver: cannot store a new account: " + cause + "\n");
}

// The database taken from under the running server while two players
// upload (removed, as by `rm`; or another database moved onto its path):
// no game is answered Score Saved once it is gone, the host is told once,
// naming the file and where what it held is saved, and the server leaves
// nothing of it beside the path (the next start serves what is there, a
// new database or the other one, unspoiled). Put back, the saved copy holds
// every game answered Score Saved, and the games refused are stored when
// sent again. Taken while nothing is written, it is found at the stop.
TEST_F(ServerProgram, ADatabaseTakenFromUnderTheServerLosesNoAcknowledgedGame) {
  namespace fs = std::filesystem;
  enum Way { kRemoved, kReplaced, kRemovedThenStopped };
  const struct {
    const char* what;
    Way way;
  } cases[] = {
      {"removed", kRemoved}, {"replaced", kReplaced}, {"removed, then the server stopped", kRemovedThenStopped}};
  const auto upload = [](int player, int k) {
    Scores r = Game(k + 1, 1000 * (player + 1) + k, player ? "Bob" : "Ann");
    r.GameMode = player + 1;  // each player a table of their own
    return UploadTarget(player ? "bobplayer" : "annplayer", "pass1", r);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_ / ("case" + std::to_string(c.way)), db = folder + "/scores.db";
    fs::create_directory(folder);
    const std::string other = folder + "/other.db";
    if (c.way == kReplaced) {
      const auto eve = [](int port, pid_t) {
        HttpGet(port, LoginTarget("eveplayer", "hers1"));
        HttpGet(port, UploadTarget("eveplayer", "hers1", Game(555, 7000, "Eve")));
      };
      const ProgramRun made = RunServerProgram({"--port", "0", "--db", other}, folder, 0, 20, {.listening = eve});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    std::mutex m;
    std::set<std::string> saved, refused;  // targets
    std::string wrong, after;
    const ProgramRun run = RunServerProgram(
        {"--port", "0", "--db", db, "--seconds-per-game", "0"}, folder, 0, 60, {.listening = [&](int port, pid_t) {
          for (const char* name : {"annplayer", "bobplayer"}) HttpGet(port, LoginTarget(name, "pass1"), 20000);
          // Each player sends 5 games, then waits until the database is
          // taken, then sends the other 20: games answered before it is gone
          // and games sent after, on any machine.
          std::latch firstSent(2), taken(1);
          const auto take = [&] {
            if (c.way == kReplaced) {
              if (rename(other.c_str(), db.c_str()) != 0) wrong += "rename: " + std::string(std::strerror(errno));
            } else if (unlink(db.c_str()) != 0) {
              wrong += "unlink: " + std::string(std::strerror(errno));
            }
          };
          std::vector<std::thread> players;
          for (int player = 0; player < 2; ++player)
            players.emplace_back([&, player] {
              for (int k = 0; k < 25; ++k) {
                if (k == 5) {
                  firstSent.count_down();
                  taken.wait();
                }
                const std::string target = upload(player, k), reply = Answer(port, target);
                std::lock_guard<std::mutex> lock(m);
                if (reply == "200 Score Saved") {
                  saved.insert(target);
                } else if (reply == "500 NOT SAVED") {
                  refused.insert(target);
                } else {
                  wrong += reply + "; ";
                }
              }
            });
          if (c.way == kRemovedThenStopped) {
            taken.count_down();
            for (std::thread& t : players) t.join();
            take();
            return;
          }
          firstSent.wait();
          take();
          taken.count_down();
          for (std::thread& t : players) t.join();
          after += "a new account: " + Answer(port, LoginTarget("carlplayer", "his1")) + "\n";
          after += "a login: " + Answer(port, LoginTarget("annplayer", "pass1")).substr(0, 20) + "\n";
          after += "a table: " + Answer(port, TableTarget(1)).substr(0, 4) + "\n";
        }});
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(run.status, 0);
    if (c.way == kRemovedThenStopped) {
      EXPECT_EQ(saved.size(), 50u);
    } else {
      EXPECT_EQ(saved.size(), 10u) << "the games answered before it was gone";
      EXPECT_EQ(refused.size(), 40u) << "the games sent after it was gone";
      EXPECT_EQ(after, "a new account: 500 NOT SAVED\na login: 200 Password Correct\na table: 200 \n");
    }
    EXPECT_EQ(saved.size() + refused.size(), 50u);
    // Beside the path: the copy, and, when replaced, the other database;
    // no side file of the one the server had.
    std::vector<std::string> files = FilesIn(folder);
    std::sort(files.begin(), files.end());
    std::string copy;
    for (const std::string& name : files)
      if (name.rfind("scores.db.removed-", 0) == 0) copy = folder + "/" + name;
    ASSERT_NE(copy, "") << "no copy saved";
    std::vector<std::string> want = {fs::path(copy).filename()};
    if (c.way == kReplaced) want.insert(want.begin(), "scores.db");
    EXPECT_EQ(files, want);
    EXPECT_EQ(run.err, "pibbo-scoreserver: the database " + db +
                           (c.way == kReplaced ? " was replaced by another file" : " was removed") +
                           " while the server ran: games and new accounts are refused until the server is restarted" +
                           (c.way == kReplaced ? ", which serves the file now there"
                                               : ", which makes a new, empty database there") +
                           "; what it held is saved in " + copy +
                           ". Stop the server before moving, replacing or removing its database\n");
    // A restart serves what is at the path: a new database, or the other
    // one as it was.
    std::string served;
    const auto serve = [&](int port, pid_t) {
      const std::string first = Answer(port, TableTarget(1));
      served = first.substr(0, first.find('\n')) + "\n" + Answer(port, TableTarget(2)).substr(0, 10);
    };
    const ProgramRun restart = RunServerProgram({"--port", "0", "--db", db}, folder, 0, 20, {.listening = serve});
    EXPECT_EQ(restart.status, 0);
    EXPECT_EQ(restart.err, "");
    EXPECT_EQ(served, c.way == kReplaced
                          ? "200 555|Eve|0|7000|0|1|0|0\n404 <HTML>"
                          : "404 <HTML><HEAD><TITLE>404 Not Found</TITLE></HEAD><BODY>No such table</BODY></HTML>\n"
                            "404 <HTML>");
    // The copy put back, as the host is told (the server stopped): every
    // game answered Score Saved is there; the refused ones are stored now.
    for (const char* side : {"", "-wal", "-shm"}) unlink((db + side).c_str());
    ASSERT_EQ(rename(copy.c_str(), db.c_str()), 0);
    std::set<int64_t> found[2];
    std::string again;
    const auto putBack = [&](int port, pid_t) {
      for (int player = 0; player < 2; ++player)
        found[player] = StampsIn(HttpBody(HttpGet(port, TableTarget(player + 1))), player ? "Bob" : "Ann");
      std::map<std::string, int> replies;
      for (const std::string& target : refused) ++replies[Answer(port, target)];
      for (const auto& [reply, n] : replies) again += std::to_string(n) + " x " + reply + "; ";
    };
    const ProgramRun back = RunServerProgram({"--port", "0", "--db", db, "--seconds-per-game", "0"}, folder, 0, 60,
                                             {.listening = putBack});
    EXPECT_EQ(back.status, 0);
    int kept = 0, acknowledgedNotKept = 0;
    for (int player = 0; player < 2; ++player)
      for (int k = 0; k < 25; ++k) {
        const bool acked = saved.contains(upload(player, k)), there = found[player].contains(1000 * (player + 1) + k);
        kept += acked && there;
        acknowledgedNotKept += acked && !there;
      }
    EXPECT_EQ(kept, static_cast<int>(saved.size())) << "every game answered Score Saved";
    EXPECT_EQ(acknowledgedNotKept, 0);
    EXPECT_LE(found[0].size() + found[1].size() - saved.size(), 1u) << "at most the one stored as it was taken";
    if (!refused.empty()) {
      const size_t already = found[0].size() + found[1].size() - saved.size();
      EXPECT_EQ(again, (already ? "1 x 200 Score Already Saved; " : "") + std::to_string(refused.size() - already) +
                           " x 200 Score Saved; ");
    }
    std::printf("[ %s ] %zu answered Score Saved, %d of them found after a restart; %zu answered NOT SAVED\n", c.what,
                saved.size(), kept, refused.size());
  }
}

// Tables and logins while another database, with its own log, is moved
// onto the running server's (its log first, then the file; or the log
// alone): a reader the server opens then must not take that log for its
// own, and no read that fails may pass for an empty table or a missing
// account. The games are stored in this run, so that the pages read are in
// the log, and the logins are of accounts this run has not seen, so that
// each is read from the database: every answer is the right one, or a
// refusal.
TEST_F(ServerProgram, ReadsWhileAnotherDatabaseIsMovedOntoItsFilesAreRightOrRefused) {
  const struct {
    const char* what;
    bool file;  // the database's file moved too, after its log
  } cases[] = {{"its log", false}, {"its log, then its file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_ / (c.file ? "both" : "log"), db = folder + "/scores.db",
                      other = folder + "/other.db";
    std::filesystem::create_directory(folder);
    const int players = 16;
    const auto made = RunServerProgram(
        {"--port", "0", "--db", db, "--new-accounts-per-minute", "100"}, folder, 0, 60,
        {.listening = [&](int port, pid_t) {
          for (int k = 0; k < players; ++k) HttpGet(port, LoginTarget("reader" + std::to_string(k), "pass1"), 20000);
        }});
    ASSERT_EQ(made.status, 0) << made.err;
    // The other database, held open here so that its log stays.
    sqlite3* held = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &held), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(held,
                           "PRAGMA journal_mode=WAL; CREATE TABLE accounts (name TEXT PRIMARY KEY, salt TEXT, hash"
                           " TEXT); CREATE TABLE scores (id INTEGER PRIMARY KEY, account TEXT, week INTEGER, mode"
                           " INTEGER, level INTEGER, flags INTEGER, score INTEGER, name TEXT, badges INTEGER, stamp"
                           " INTEGER, quit INTEGER, best TEXT); INSERT INTO scores (account, week, mode, level, flags,"
                           " score, name) VALUES ('eveplayer', 260, 1, 0, 0, 555, 'Eve')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string table, wrong, moved;
    int right = 0, refused = 0;
    std::mutex m;
    const auto judge = [&](const std::string& got, const std::string& want) {
      std::lock_guard<std::mutex> lock(m);
      if (got == want) ++right;
      else if (got == "500 NOT READ: TRY AGAIN IN A MOMENT") ++refused;
      else if (wrong.size() < 400) wrong += got.substr(0, 40) + "; ";
    };
    const ProgramRun run = RunServerProgram(
        {"--port", "0", "--db", db, "--seconds-per-game", "0"}, folder, 0, 60, {.listening = [&](int port, pid_t) {
          HttpGet(port, LoginTarget("annplayer", "hers1"), 20000);
          for (int k = 0; k < 20; ++k)
            HttpGet(port, UploadTarget("annplayer", "hers1", Game(100 + k, 5000 + k, "Ann")), 20000);
          table = Answer(port, TableTarget(1));
          // The other's log moved in; then many reads at once, each of a
          // reader of its own.
          if (rename((other + "-wal").c_str(), (db + "-wal").c_str()) != 0) moved += std::strerror(errno);
          if (c.file && rename(other.c_str(), db.c_str()) != 0) moved += std::strerror(errno);
          std::vector<std::thread> readers;
          for (int k = 0; k < players; ++k)
            readers.emplace_back([&, k] {
              judge(Answer(port, LoginTarget("reader" + std::to_string(k), "pass1")).substr(0, 20),
                    "200 Password Correct");
              for (int n = 0; n < 5; ++n) judge(Answer(port, TableTarget(1)), table);
            });
          for (std::thread& t : readers) t.join();
        }});
    sqlite3_close(held);
    EXPECT_EQ(moved, "");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(table.substr(0, 8), "200 119|");
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(right + refused, players * 6);
    EXPECT_GT(right, 0);
    std::printf("[ %s ] %d answers right, %d refused\n", c.what, right, refused);
  }
}

// Ann logs in (her account made at the first) and stores three games:
// the replies, a line each.
std::string AnnLogsInAndStoresThree(int port) {
  std::string said = "login: " + Answer(port, LoginTarget("annplayer", "hers1")).substr(0, 12) + "\n";
  for (int k = 0; k < 3; ++k)
    said += "a game: " + Answer(port, UploadTarget("annplayer", "hers1", Game(900 + k, 5000 + k, "Ann"))) + "\n";
  return said;
}

// The database removed while its disk is full: the copy of what it held
// cannot be made then, and the host is told why, and to make room before
// stopping the server. Room made while it runs, the copy is made within
// 2 s or so of the last try (by the next game refused, or the server's
// look at its files once a second); made only by
// the time the server stops, as it stops. Either way the host is told, and
// the copy holds every game answered Score Saved.
TEST_F(ServerProgram, ADatabaseRemovedOnAFullDiskIsSavedOnceThereIsRoom) {
  const std::string folder = dir_ / "full", db = folder + "/scores.db", fill = folder + "/fill";
  std::filesystem::create_directory(folder);
  const auto copyIn = [&] {
    for (const std::string& name : FilesIn(folder))
      if (name.rfind("scores.db.removed-", 0) == 0) return folder + "/" + name;
    return std::string();
  };
  const auto step = [&]() -> std::string {
    std::string said;
    for (const bool whileRunning : {true, false}) {
      said += whileRunning ? "[room made while it runs]\n" : "[room made as it stops]\n";
      for (const std::string& name : FilesIn(folder)) unlink((folder + "/" + name).c_str());
      const ProgramRun run = RunServerProgram(
          {"--port", "0", "--db", db}, folder, 0, 60, {.listening = [&](int port, pid_t) {
            said += AnnLogsInAndStoresThree(port);
            FillUp(fill);
            unlink(db.c_str());
            said += "a game once it is gone: " +
                    Answer(port, UploadTarget("annplayer", "hers1", Game(800, 6000, "Ann"))) + "\n";
            unlink(fill.c_str());
            if (!whileRunning) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2200));
            said += "a game with room: " + Answer(port, UploadTarget("annplayer", "hers1", Game(801, 6001, "Ann"))) +
                    "\n";
            said += std::string("a copy before the stop: ") + (copyIn().empty() ? "no" : "yes") + "\n";
          }});
      const std::string copy = copyIn();
      std::string err = run.err;
      // The copy that failed, by its name (of its moment; the same as the
      // one made, within the same second).
      const size_t failed = err.find("cannot copy it to ");
      if (failed != std::string::npos) err.replace(failed + 18, err.find(": ", failed + 18) - failed - 18, "FAILED");
      for (size_t at; !copy.empty() && (at = err.find(copy)) != std::string::npos;)
        err.replace(at, copy.size(), "COPY");
      for (size_t at; (at = err.find(folder)) != std::string::npos;) err.replace(at, folder.size(), "FOLDER");
      said += "exit " + std::to_string(run.status) + "\n" + err;
      if (copy.empty() || rename(copy.c_str(), db.c_str()) != 0) return said + "no copy\n";
      const auto count = [&](int port, pid_t) {
        said += "put back: " + std::to_string(StampsIn(HttpBody(HttpGet(port, TableTarget(1))), "Ann").size()) +
                " games\n";
      };
      RunServerProgram({"--port", "0", "--db", db}, folder, 0, 20, {.listening = count});
    }
    return said;
  };
  const testsupport::AsPlayerResult run = testsupport::OnSmallDisks({{folder, 512}}, step);
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  const std::string games =
      "login: 200 Welcome!\n"
      "a game: 200 Score Saved\n"
      "a game: 200 Score Saved\n"
      "a game: 200 Score Saved\n"
      "a game once it is gone: 500 NOT SAVED\n";
  const std::string told =
      "pibbo-scoreserver: the database FOLDER/scores.db was removed while the server ran: games and new accounts"
      " are refused until the server is restarted, which makes a new, empty database there; what it held could"
      " not be saved: cannot copy it to FAILED: database or disk is full; make room for the copy before stopping"
      " the server (it tries the copy again every 2 s, and as it stops). Stop the server before moving, replacing"
      " or removing its database\n"
      "pibbo-scoreserver: what the database FOLDER/scores.db held before it was removed is saved in COPY\n";
  EXPECT_EQ(run.said, "[room made while it runs]\n" + games +
                          "a game with room: 500 NOT SAVED\n"
                          "a copy before the stop: yes\n"
                          "exit 0\n" +
                          told + "put back: 3 games\n[room made as it stops]\n" + games + "exit 0\n" + told +
                          "put back: 3 games\n");
}
// The database's whole folder removed while the server runs: the copy of
// what it held cannot be made for want of the folder, and the host is
// told so and what to do, not to make room. Once the folder is made again
// the copy is made within 2 s or so, and it holds every game answered
// Score Saved.
TEST_F(ServerProgram, ACopyAsideThatFailsIsToldWithWhatItsCauseAsks) {
  const std::string folder = dir_ / "gone", db = folder + "/scores.db";
  std::filesystem::create_directory(folder);
  std::string said;
  const ProgramRun run = RunServerProgram(
      {"--port", "0", "--db", db}, dir_.str(), 0, 60, {.listening = [&](int port, pid_t) {
        said += AnnLogsInAndStoresThree(port);
        std::filesystem::remove_all(folder);
        said += "a game once it is gone: " + Answer(port, UploadTarget("annplayer", "hers1", Game(800, 6000, "Ann"))) +
                "\n";
        std::filesystem::create_directory(folder);
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));
        said += "a game with the folder back: " +
                Answer(port, UploadTarget("annplayer", "hers1", Game(801, 6001, "Ann"))) + "\n";
      }});
  std::string copy;
  for (const std::string& name : FilesIn(folder))
    if (name.rfind("scores.db.removed-", 0) == 0) copy = folder + "/" + name;
  std::string err = run.err;
  const size_t failed = err.find("cannot make ");
  if (failed != std::string::npos) err.replace(failed + 12, err.find(": ", failed + 12) - failed - 12, "FAILED");
  for (size_t at; !copy.empty() && (at = err.find(copy)) != std::string::npos;) err.replace(at, copy.size(), "COPY");
  for (size_t at; (at = err.find(folder)) != std::string::npos;) err.replace(at, folder.size(), "FOLDER");
  EXPECT_EQ(said + "exit " + std::to_string(run.status) + "\n" + err,
            "login: 200 Welcome!\n"
            "a game: 200 Score Saved\n"
            "a game: 200 Score Saved\n"
            "a game: 200 Score Saved\n"
            "a game once it is gone: 500 NOT SAVED\n"
            "a game with the folder back: 500 NOT SAVED\n"
            "exit 0\n"
            "pibbo-scoreserver: the database FOLDER/scores.db was removed while the server ran: games and new accounts"
            " are refused until the server is restarted, which makes a new, empty database there; what it held could"
            " not be saved: cannot make FAILED: No such file or directory; the folder FOLDER is gone: make it again,"
            " writable by " + std::string(getpwuid(geteuid())->pw_name) +
                ", the user the server runs as before stopping the server (it tries the copy again every 2 s, and as"
                " it stops). Stop the server before moving, replacing or removing its database\n"
            "pibbo-scoreserver: what the database FOLDER/scores.db held before it was removed is saved in COPY\n");
  ASSERT_FALSE(copy.empty());
  ASSERT_EQ(rename(copy.c_str(), db.c_str()), 0);
  std::string count;
  RunServerProgram({"--port", "0", "--db", db}, folder, 0, 20, {.listening = [&](int port, pid_t) {
                     count = std::to_string(StampsIn(HttpBody(HttpGet(port, TableTarget(1))), "Ann").size());
                   }});
  EXPECT_EQ(count, "3");
}


// The database's folder moved, or its file renamed, while the server runs:
// the host is told so, that the file is whole where it went (everything it
// acknowledged is in the file itself at once, its log aside) and how to go
// on with it; no copy is made, and nothing is called lost. Games are
// refused until a restart; a start on the file where it went serves every
// game.
TEST_F(ServerProgram, ADatabaseMovedWhileTheServerRunsIsToldSoAndIsWholeWhereItWent) {
  const struct {
    const char* what;
    const char* from;  // renamed, under the case's folder
    const char* to;
    const char* db;  // where the database went
  } cases[] = {{"its folder moved", "state", "state.moved", "state.moved/scores.db"},
               {"its file renamed", "state/scores.db", "state/kept.db", "state/kept.db"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = dir_ / ("moved-" + std::string(c.to).substr(6)), db = folder + "/state/scores.db",
                      went = folder + "/" + c.db;
    std::filesystem::create_directories(folder + "/state");
    std::string said;
    const ProgramRun run = RunServerProgram(
        {"--port", "0", "--db", db}, folder, 0, 60, {.listening = [&](int port, pid_t) {
          said += AnnLogsInAndStoresThree(port);
          if (rename((folder + "/" + c.from).c_str(), (folder + "/" + c.to).c_str()) != 0)
            said += std::string("rename: ") + std::strerror(errno) + "\n";
          said += "a game once it is moved: " +
                  Answer(port, UploadTarget("annplayer", "hers1", Game(800, 6000, "Ann"))) + "\n";
          said += "a table: " + std::to_string(StampsIn(HttpBody(HttpGet(port, TableTarget(1))), "Ann").size()) +
                  " games\n";
          // The file alone, as it is on the disk now, its log left aside.
          sqlite3* look = nullptr;
          int64_t rows = -1;
          if (sqlite3_open_v2(("file:" + went + "?immutable=1").c_str(), &look,
                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
            sqlite3_exec(
                look, "SELECT count(*) FROM scores",
                [](void* to, int, char** v, char**) {
                  *static_cast<int64_t*>(to) = std::stoll(v[0]);
                  return 0;
                },
                &rows, nullptr);
          sqlite3_close(look);
          said += "in the file itself: " + std::to_string(rows) + " games\n";
        }});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(said,
              "login: 200 Welcome!\n"
              "a game: 200 Score Saved\n"
              "a game: 200 Score Saved\n"
              "a game: 200 Score Saved\n"
              "a game once it is moved: 500 NOT SAVED\n"
              "a table: 3 games\n"
              "in the file itself: 3 games\n");
    EXPECT_EQ(run.err, "pibbo-scoreserver: the database " + db +
                           " was moved or renamed while the server ran: games and new accounts are refused until the"
                           " server is restarted; the file is whole, with every game and account it acknowledged,"
                           " under a name the server cannot tell: to go on with it, stop the server, then move it"
                           " back to " + db + " or start the server with --db at its new place. Stop the server"
                           " before moving, replacing or removing its database\n");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().find(".removed-"), std::string::npos) << entry.path();
    std::string served;
    const auto count = [&](int port, pid_t) {
      served = std::to_string(StampsIn(HttpBody(HttpGet(port, TableTarget(1))), "Ann").size()) + " games";
    };
    const ProgramRun there = RunServerProgram({"--port", "0", "--db", went}, folder, 0, 20, {.listening = count});
    EXPECT_EQ(there.status, 0) << there.err;
    EXPECT_EQ(served, "3 games");
  }
}

// A server with too few descriptors for its start: from the fewest it can
// be loaded with up, each start that has its listening socket but not the
// door's epoll set or its eventfds ends at once (a bounded wait) with a
// clear error and the system's reason, having said nothing of listening
// and made no database. (Past the door the database and the library fail
// in their turn; the sanitizers, which need descriptors of their own, are
// no judge of those starts. Nor of the door's, in the end: the message goes
// out through the log's thread, and the undefined-behaviour checker, short
// of a descriptor to look at memory through, takes that thread's start for
// a fault and ends the server, saying "<memory cannot be printed>".)
TEST_F(ServerProgram, NoRoomForTheDoorsDescriptorsIsToldAndEndsTheStart) {
#ifdef __SANITIZE_ADDRESS__
  constexpr bool kSanitized = true;
#else
  constexpr bool kSanitized = false;
#endif
  int doorFailures = 0, checkerStarved = 0;
  for (int limit = 3; limit <= 64 && !HasFailure(); ++limit) {
    SCOPED_TRACE("a limit of " + std::to_string(limit) + " descriptors");
    const std::string folder = dir_ / ("limit" + std::to_string(limit));
    std::filesystem::create_directory(folder);
    const ProgramRun run = RunServerProgram({"--port", "0"}, folder, limit, 10);
    if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos)
      continue;  // too few for the program to be loaded at all
    if (kSanitized && run.err.find("<memory cannot be printed>") != std::string::npos) {
      ++checkerStarved;
      continue;
    }
    const bool noListener = run.err.rfind("pibbo-scoreserver: cannot listen on 127.0.0.1 port 0: ", 0) == 0;
    const bool noDoor = run.err.rfind("pibbo-scoreserver: cannot take connections on 127.0.0.1:", 0) == 0;
    if (!noListener && !noDoor) break;  // past the door
    EXPECT_EQ(run.status, 1) << "ended of itself, and at once: " << run.err;
    EXPECT_FALSE(run.listened);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(": Too many open files; raise the server's limit of open files (LimitNOFILE= in a"
                           " drop-in of its unit; ulimit -n in the shell that starts it)\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{});
    doorFailures += noDoor;
  }
  EXPECT_GE(doorFailures + checkerStarved, 2) << "the epoll set, and an eventfd, each the first to find no room";
  if (!kSanitized) {
    EXPECT_GE(doorFailures, 2);
  }
}

// A test killed outright (SIGKILL, as ctest kills one at its time limit)
// takes its server with it.
TEST_F(ServerProgram, AServerEndsWithTheTestThatStartedIt) {
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  const std::string db = Db();
  const pid_t test = fork();
  if (test == 0) {
    close(said[0]);
    ScoreServerProcess server(PIBBO_SCORESERVER, db, "Hi");
    const pid_t pid = server.port() > 0 ? server.pid() : -1;
    if (write(said[1], &pid, sizeof pid) != sizeof pid) _exit(1);
    pause();
    _exit(0);
  }
  close(said[1]);
  pid_t server = -1;
  const bool told = read(said[0], &server, sizeof server) == sizeof server;
  close(said[0]);
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  ASSERT_TRUE(told);
  ASSERT_GT(server, 0) << "the server started";
  // Gone, or a zombie left for init to reap.
  const auto gone = [server] {
    std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 4, ") Z ") == 0;
  };
  const auto end = Clock::now() + std::chrono::duration<double>(LimitSeconds(5));
  while (!gone() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(gone()) << "the server " << server << " outlived its test";
  if (!gone()) kill(server, SIGKILL);
}

// Clients that send nothing, stop half way through their request, or
// trickle it one byte a second: a player's requests beside them are
// answered as soon as by a server that no one else uses (a peer asked the
// same at the same moment, so that on a loaded machine both wait alike for
// the processor and the disk), and each of them is cut off within the 10 s
// deadline of a whole request.
TEST_F(ServerProgram, SilentAndTricklingClientsCostAPlayerNothing) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi");
  ScoreServerProcess peer(PIBBO_SCORESERVER, dir_ / "peer.db", "Hi");
  const int port = server.port();
  ASSERT_GT(port, 0);
  ASSERT_GT(peer.port(), 0);
  const auto start = Clock::now();
  std::vector<int> silent;
  for (int k = 0; k < 40; ++k) silent.push_back(ConnectToLoopback(port));
  for (int k = 0; k < 4; ++k) {
    const int fd = ConnectToLoopback(port);
    send(fd, "GET //kestrum/tab", 17, MSG_NOSIGNAL);
    silent.push_back(fd);
  }
  // Three tricklers; each notes when the server hung up on it.
  std::atomic<bool> stop{false};
  std::vector<double> cutAfter(3, -1);
  std::vector<std::thread> tricklers;
  for (int t = 0; t < 3; ++t) {
    tricklers.emplace_back([&, t] {
      const int fd = ConnectToLoopback(port);
      const std::string request = "GET " + TableTarget(1) + " HTTP/1.0\nHost: 127.0.0.1\n\n";
      const auto begun = Clock::now();
      for (size_t i = 0; !stop && i < request.size(); ++i) {
        if (send(fd, &request[i], 1, MSG_NOSIGNAL) != 1 || ClosedWithin(fd, 1000)) {
          cutAfter[t] = Seconds(Clock::now() - begun);
          break;
        }
      }
      close(fd);
    });
  }
  // A player meanwhile: a login, an upload and a table, three times; the
  // same to the peer. A request that waited for the others takes seconds
  // longer than the peer's, however busy the machine; one that did not
  // takes as long, give or take what the two take from each other.
  double worst = 0;
  std::string slowest;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& target : {LoginTarget("zoeplayer", "right1"),
                                      UploadTarget("zoeplayer", "right1", Game(900 + round, 5000 + round, "Zoe")),
                                      TableTarget(1)}) {
      double peerTook = 0;
      std::thread beside([&] {
        const auto t0 = Clock::now();
        HttpGet(peer.port(), target, Deadline(5000));
        peerTook = Seconds(Clock::now() - t0);
      });
      const auto t0 = Clock::now();
      const std::string reply = HttpGet(port, target, Deadline(5000));
      const double took = Seconds(Clock::now() - t0);
      beside.join();
      EXPECT_EQ(HttpStatus(reply), 200) << reply;
      const double over = took - 2 * peerTook;
      if (over > worst || slowest.empty()) {
        worst = over;
        slowest = std::to_string(took) + " s, the peer " + std::to_string(peerTook) + " s";
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  EXPECT_LT(worst, LimitSeconds(1.0)) << "no player request waits for the others: " << slowest;
  for (std::thread& t : tricklers) t.join();
  for (int t = 0; t < 3; ++t) {
    EXPECT_GT(cutAfter[t], 8.0) << "trickler " << t;
    EXPECT_LT(cutAfter[t], 10.0 + LimitSeconds(3.0)) << "trickler " << t;
  }
  // The silent ones are gone by now too (10 s without a byte).
  int open = 0;
  for (int fd : silent) {
    const double left = 10.0 + LimitSeconds(3.0) - Seconds(Clock::now() - start);
    open += ClosedWithin(fd, std::max(100, static_cast<int>(left * 1000))) ? 0 : 1;
    close(fd);
  }
  EXPECT_EQ(open, 0);
}

TEST_F(ServerProgram, SixteenPlayersAtOnceAndEveryUploadStored) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--new-accounts-per-minute", "100", "--seconds-per-game", "0"});
  const int port = server.port();
  ASSERT_GT(port, 0);
  constexpr int kPlayers = 16, kUploads = 12;
  std::atomic<int> welcomed{0}, saved{0};
  std::vector<std::thread> players;
  for (int p = 0; p < kPlayers; ++p) {
    players.emplace_back([&, p] {
      std::string name = "player", shown = "P";  // (appended: GCC 12 warns falsely on "P" + text)
      name += std::to_string(p);
      shown += std::to_string(p);
      if (HttpBody(HttpGet(port, LoginTarget(name, "secret"), 20000)).rfind("Welcome!|Hi", 0) == 0) ++welcomed;
      for (int k = 0; k < kUploads; ++k) {
        const Scores r = Game(1000 * p + k, 100000 + k, shown);
        if (HttpBody(HttpGet(port, UploadTarget(name, "secret", r), 20000)) == "Score Saved") ++saved;
      }
    });
  }
  for (std::thread& t : players) t.join();
  EXPECT_EQ(welcomed, kPlayers);
  EXPECT_EQ(saved, kPlayers * kUploads);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*), COUNT(DISTINCT account) FROM scores", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), kPlayers * kUploads);
  EXPECT_EQ(sqlite3_column_int(s, 1), kPlayers);
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST_F(ServerProgram, RefusalsAsTheGameReceivesThem) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--new-accounts-per-minute", "2"});
  const int port = server.port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(HttpBody(HttpGet(port, LoginTarget("annplayer", "hers1"))).substr(0, 8), "Welcome!");
  EXPECT_EQ(HttpBody(HttpGet(port, LoginTarget("bobplayer", "his11"))).substr(0, 8), "Welcome!");
  const std::string limited = HttpGet(port, LoginTarget("eveplayer", "hers1"));
  EXPECT_EQ(HttpStatus(limited), 429);
  EXPECT_EQ(HttpBody(limited).substr(0, 21), "TOO MANY NEW ACCOUNTS");
  EXPECT_EQ(HttpBody(HttpGet(port, LoginTarget("annplayer", "hers1"))).substr(0, 16), "Password Correct");

  // A line break in a name would put a forged entry in every table.
  const std::string forged = HttpGet(port, UploadTarget("annplayer", "hers1", Game(1, 5000, "Eve\n99999999")));
  EXPECT_EQ(HttpStatus(forged), 400);
  EXPECT_EQ(HttpBody(forged).substr(0, 8), "BAD NAME");
  for (int k = 0; k < 5; ++k) HttpGet(port, UploadTarget("annplayer", "hers1", Game(900, 5001, "Ann")));
  const std::string table = HttpBody(HttpGet(port, TableTarget(1)));
  EXPECT_EQ(table, "900|Ann|0|5001|0|1|0|0\n" + ScoreLineBest(Scores{}) + "\n") << "one game, one row";
}

// A player's round from 127.0.0.2: a login, an upload and a table; answers
// the longest of the three in seconds, and counts the replies that were not
// the ones the player should get.
double PlayerRound(int port, const std::string& name, int round, int& wrong) {
  const Scores game = Game(500 + round, 9000 + round, "Zoe");
  const struct {
    std::string target, reply;
  } steps[] = {
      {LoginTarget(name, "right1"), "Password Correct|Hi"},
      {UploadTarget(name, "right1", game), "Score Saved"},
      {TableTarget(1), std::to_string(500 + round) + "|Zoe|"},
  };
  double slowest = 0;
  for (const auto& step : steps) {
    const auto t0 = Clock::now();
    const std::string reply = HttpGet(port, step.target, 20000, "127.0.0.2");
    slowest = std::max(slowest, Seconds(Clock::now() - t0));
    if (HttpBody(reply).rfind(step.reply, 0) != 0) {
      ADD_FAILURE() << step.reply << " <- " << reply;
      ++wrong;
    }
  }
  return slowest;
}

// Bytes the process `pid` has read from its files so far, its threads' all
// (/proc/PID/io's rchar: what read() and pread() gave it), or -1.
int64_t BytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    int64_t n = 0;
    if (!(io >> n)) break;
    if (key == "rchar:") return n;
  }
  return -1;
}

// A table of 100,000 games tied at the top (100 accounts' games of one
// score), in a database an older server made, whose index of a table stops
// at the score: such a server read and sorted every tied game at each
// fetch (some 12 MB of the file read, 50 ms), under the one lock every
// request took, so that beside 128 connections fetching the table a
// player's login, upload and table each waited 3 to 11 s. Started on it, the server reads the table in its order
// straight from an index: a fetch reads a few pages of the database, not
// the tied games, each time a game stored since has emptied what its
// connection had read before, and as much while 128 connections fetch the
// table beside a player, whose requests are all answered. (The work is
// counted rather than timed: how long the fetches and the player's requests
// take beside the 128 is bench/online_bench's --rows tied-table.)
TEST_F(ServerProgram, ATableOfManyGamesTiedAtTheTopIsQuickToFetchAndHoldsUpNoPlayer) {
  ASSERT_TRUE(testsupport::FillTiedTable(Db(), 100000, true));
  const int64_t tied = static_cast<int64_t>(std::filesystem::file_size(Db()));
  constexpr int kRounds = 3;
  // The players of the rounds beside the fetchers, and one who uploads
  // between the fetches counted alone.
  const std::string counter = "calplayer";
  {
    ScoreServerProcess first(PIBBO_SCORESERVER, Db(), "Hi");
    ASSERT_GT(first.port(), 0);
    for (int k = 0; k <= kRounds; ++k) {
      const std::string name = k < kRounds ? "player" + std::to_string(k) : counter;
      ASSERT_EQ(HttpBody(HttpGet(first.port(), LoginTarget(name, "right1"), 20000)).substr(0, 8), "Welcome!");
    }
    ASSERT_TRUE(first.Stop());
  }
  // No password remembered: each login is hashed.
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--seconds-per-game", "0"});
  const int port = server.port();
  ASSERT_GT(port, 0);
  // The newest first among equal scores, and the game stored last among
  // games of one moment.
  const std::string table = HttpBody(HttpGet(port, TableTarget(1), 20000));
  EXPECT_EQ(table.rfind("999999999|Tied99999|1|500999|0|1|0|0\n", 0), 0u) << table.substr(0, 200);
  EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 60) << "30 games, two lines each";

  // Fetches alone, each after a game stored (which the readers' caches do
  // not outlive): what the server read for them.
  ASSERT_EQ(HttpBody(HttpGet(port, LoginTarget(counter, "right1"), 20000)).substr(0, 16), "Password Correct");
  constexpr int kAlone = 10;
  int64_t readAlone = 0;
  for (int k = 0; k < kAlone; ++k) {
    ASSERT_EQ(HttpBody(HttpGet(port, UploadTarget(counter, "right1", Game(1 + k, 20000 + k, "Cal")), 20000)),
              "Score Saved");
    const int64_t before = BytesRead(server.pid());
    const std::string reply = HttpGet(port, TableTarget(1), 20000);
    const int64_t after = BytesRead(server.pid());
    ASSERT_GE(before, 0) << "the server's reads are not to be had from /proc";
    readAlone += after - before;
    EXPECT_EQ(HttpBody(reply).rfind("999999999|Tied99999|", 0), 0u) << reply.substr(0, 200);
  }
  // A fetch's share: a few pages (30 games and the index's way down to
  // them), against the tied games' megabytes.
  constexpr int64_t kFewPages = 256 * 1024;
  EXPECT_LT(readAlone / kAlone, kFewPages) << "bytes read a fetch alone; the database holds " << tied;

  // 128 connections (16 from each of 127.0.0.3 to 127.0.0.10) fetch the
  // table in a loop, until the player is done (30 s, 1,000 each, at most).
  std::atomic<bool> stop{false};
  std::atomic<int> fetched{0}, failed{0};
  std::vector<std::thread> fetchers;
  const int64_t readBefore = BytesRead(server.pid());
  const auto begun = Clock::now();
  for (int t = 0; t < 128; ++t)
    fetchers.emplace_back([&, t] {
      const std::string from = "127.0.0." + std::to_string(3 + t / 16);
      for (int k = 0; k < 1000 && !stop && Clock::now() - begun < std::chrono::seconds(30); ++k)
        ++(HttpStatus(HttpGet(port, TableTarget(1), 20000, from.c_str())) == 200 ? fetched : failed);
    });
  // The fetchers under way before the player starts.
  while (fetched < 128 && failed == 0 && Clock::now() - begun < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "player" + std::to_string(round);
    const struct {
      std::string target, reply;
    } steps[] = {
        {LoginTarget(name, "right1"), "Password Correct|Hi"},
        {UploadTarget(name, "right1", Game(700 + round, 9000 + round, "Zoe")), "Score Saved"},
        {TableTarget(1), "999999999|"},
    };
    for (const auto& step : steps) {
      const std::string reply = HttpGet(port, step.target, 20000, "127.0.0.2");
      EXPECT_EQ(HttpBody(reply).rfind(step.reply, 0), 0u) << step.reply << " <- " << reply.substr(0, 200);
    }
  }
  stop = true;
  for (std::thread& t : fetchers) t.join();
  const int64_t readBeside = BytesRead(server.pid()) - readBefore;
  EXPECT_EQ(failed, 0);
  ASSERT_GT(fetched, 0);
  EXPECT_LT(readBeside / fetched, kFewPages) << "bytes read a fetch beside the others and the player, " << fetched
                                             << " fetches; the database holds " << tied;
  std::printf("[ read ] %lld bytes a fetch alone, %lld beside the others (%d fetches); the database: %lld bytes\n",
              static_cast<long long>(readAlone / kAlone), static_cast<long long>(readBeside / fetched),
              fetched.load(), static_cast<long long>(tied));
}

// 48 connections at once from one address guess a player's password, three
// times each: a few guesses are checked, the rest are refused without a
// hash, and the player, from an address of their own, is served within the
// game's 5 s throughout.
TEST_F(ServerProgram, AGuessingCrowdIsCutOffAndThePlayerServed) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi");
  const int port = server.port();
  ASSERT_GT(port, 0);
  ASSERT_EQ(HttpBody(HttpGet(port, LoginTarget("zoeplayer", "right1"), 20000, "127.0.0.2")).substr(0, 8), "Welcome!");
  std::mutex m;
  std::map<std::string, int> replies;
  std::vector<std::thread> crowd;
  for (int c = 0; c < 48; ++c) {
    crowd.emplace_back([&, c] {
      for (int k = 0; k < 3; ++k) {
        const std::string guess = "guess" + std::to_string(c) + "x" + std::to_string(k);
        const std::string reply = HttpGet(port, LoginTarget("zoeplayer", guess), 30000, "127.0.0.3");
        std::lock_guard<std::mutex> lock(m);
        ++replies[std::to_string(HttpStatus(reply)) + " " + HttpBody(reply)];
      }
    });
  }
  double slowest = 0;
  int wrong = 0;
  for (int round = 0; round < 3; ++round) slowest = std::max(slowest, PlayerRound(port, "zoeplayer", round, wrong));
  for (std::thread& t : crowd) t.join();
  EXPECT_LT(slowest, LimitSeconds(5.0, kBelowTheDeadline));
  int checked = 0, refused = 0;
  for (const auto& [reply, n] : replies) {
    if (reply == "200 WRONG PASSWORD") checked += n;
    else if (reply == "429 TOO MANY FAILED LOGINS: TRY AGAIN IN A MINUTE" ||
             reply == "429 TOO MANY LOGINS AT ONCE FOR THIS ACCOUNT: TRY AGAIN IN A MOMENT" ||
             reply == "503 SERVER BUSY: TRY AGAIN IN A MOMENT")
      refused += n;
    else
      ADD_FAILURE() << n << " x " << reply;
  }
  EXPECT_GE(checked, 10);
  EXPECT_LE(checked, 25) << "ten failures, and at most sixteen under way when the tenth came";
  EXPECT_EQ(checked + refused, 144);
  EXPECT_EQ(HttpStatus(HttpGet(port, LoginTarget("zoeplayer", "right1"), 20000, "127.0.0.3")), 429)
      << "the right password too, for a minute";
}

// For a flood of more sockets than the usual soft limit of 1024
// descriptors: this process's soft limit raised to its hard one, and the
// test skipped (IsSkipped) where that is below `needed`.
void RoomForAFlood(rlim_t needed) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_max < needed)
    GTEST_SKIP() << "a hard limit of " << files.rlim_max << " descriptors: no room for the flood";
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
}

// Half a head (a table request's, its blank line never sent), once on
// each of `each` connections from each of `addresses` loopback addresses,
// 127.0.0.`first` on: the sockets that connected.
std::vector<int> HalfHeads(int port, int first, int addresses, int each) {
  const std::string half = "GET " + TableTarget(1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  std::vector<int> flood;
  for (int a = 0; a < addresses; ++a) {
    const std::string from = "127.0.0." + std::to_string(first + a);
    for (int k = 0; k < each; ++k) {
      const int fd = ConnectToLoopback(port, from.c_str());
      if (fd < 0) continue;
      send(fd, half.data(), half.size(), MSG_NOSIGNAL);
      flood.push_back(fd);
    }
  }
  return flood;
}

// 20 addresses with 64 unfinished requests each (1280 against the cap of
// 1000): the oldest make room, and the player's requests are answered
// within the game's 5 s.
TEST_F(ServerProgram, AFullServerMakesRoomForAPlayer) {
  // The flood's 1280 sockets are the test's own too.
  ASSERT_NO_FATAL_FAILURE(RoomForAFlood(1400));
  if (IsSkipped()) return;
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi");
  const int port = server.port();
  ASSERT_GT(port, 0);
  ASSERT_EQ(HttpBody(HttpGet(port, LoginTarget("zoeplayer", "right1"), 20000, "127.0.0.2")).substr(0, 8), "Welcome!");
  const auto t0 = Clock::now();
  const std::vector<int> flood = HalfHeads(port, 3, 20, 64);
  ASSERT_EQ(flood.size(), 1280u);
  double slowest = 0;
  int wrong = 0;
  for (int round = 0; round < 3; ++round) slowest = std::max(slowest, PlayerRound(port, "zoeplayer", round, wrong));
  EXPECT_LT(slowest, LimitSeconds(5.0, kBelowTheDeadline));
  // The server held no more than its cap of them: at least 280 turned
  // away, each answered "SERVER BUSY" (looked at before the 10 s deadline
  // of an unfinished request).
  int turnedAway = 0, unanswered = 0;
  for (int fd : flood) {
    char reply[512];
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) continue;
    const ssize_t n = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
    const std::string got(reply, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    ++(HttpStatus(got) == 503 && HttpBody(got) == "SERVER BUSY: TRY AGAIN IN A MOMENT" ? turnedAway : unanswered);
  }
  EXPECT_EQ(unanswered, 0) << "connections of the flood closed without a busy reply";
  if (Seconds(Clock::now() - t0) < 9.0) {
    EXPECT_GE(turnedAway, 280);
  }
  for (int fd : flood) close(fd);
}

// Attacks beside players: each starts a server of its own, on which
// zoeplayer has logged in from 127.0.0.2 and annplayer from 127.0.0.1. The
// attack's threads run until the player's rounds from 127.0.0.2 are done
// (ten, or a round every 0.5 s for 30 s beside the twenty guessing
// addresses; or 60 s, or a bounded number of requests); every request of
// the player is answered as due within the game's 5 s.
TEST_F(ServerProgram, PlayersServedBesideAttacksFromTheirOwnAddressAndFromMany) {
  using Counts = std::map<std::string, int>;
  using Attack = std::function<void(int port, int thread, const std::atomic<bool>& stop, Counts&)>;
  // A guess every 10 ms at `name` from `from(thread)` until told to stop.
  std::atomic<int> refusals{0};  // guesses refused by a limit, in the case under way
  std::atomic<bool> ready{false};  // the unfinished requests are open
  const auto guessing = [&refusals](const std::string& name, std::function<std::string(int)> from) -> Attack {
    return [name, from, &refusals](int port, int t, const std::atomic<bool>& stop, Counts& c) {
      for (int k = 0; k < 6000 && !stop; ++k) {
        const std::string guess = "guess" + std::to_string(t) + "x" + std::to_string(k);
        const std::string reply = HttpGet(port, LoginTarget(name, guess), 20000, from(t).c_str());
        ++c[HttpBody(reply) == "WRONG PASSWORD" ? "checked" : std::to_string(HttpStatus(reply))];
        if (HttpStatus(reply) == 429) ++refusals;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
  };
  const struct {
    const char* what;
    int threads;
    Attack attack;
    std::function<void(const Counts&)> check;
    double playSeconds = 0;  // the player plays this long, a round every 0.5 s; 0: ten rounds
  } cases[] = {
      {"64 unfinished requests from the players' address, reopened as the server closes them", 1,
       [&ready](int port, int, const std::atomic<bool>& stop, Counts& c) {
         const std::string half = "GET " + TableTarget(1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
         std::vector<pollfd> fds;
         for (int k = 0; k < 64; ++k) {
           const int fd = ConnectToLoopback(port, "127.0.0.2");
           send(fd, half.data(), half.size(), MSG_NOSIGNAL);
           fds.push_back({fd, POLLIN, 0});
         }
         ready = true;
         for (int made = 0; !stop && made < 5000;) {
           if (poll(fds.data(), fds.size(), 50) <= 0) continue;
           for (pollfd& p : fds) {
             if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
             close(p.fd);
             ++c["closed by the server"];
             p.fd = ConnectToLoopback(port, "127.0.0.2");
             send(p.fd, half.data(), half.size(), MSG_NOSIGNAL);
             ++made;
           }
         }
         for (pollfd& p : fds) close(p.fd);
       },
       [](const Counts& c) { EXPECT_GE(c.count("closed by the server") ? c.at("closed by the server") : 0, 1); }},
      {"a guesser at the players' address, at another account", 4,
       guessing("annplayer", [](int) { return std::string("127.0.0.2"); }),
       [](const Counts& c) {
         EXPECT_LE(c.count("checked") ? c.at("checked") : 0, 10);
         EXPECT_GE(c.count("429") ? c.at("429") : 0, 1);
       }},
      {"twenty addresses guessing at the player's account", 20,
       guessing("zoeplayer", [](int t) { return "127.0.0." + std::to_string(3 + t); }),
       [](const Counts& c) {
         EXPECT_LE(c.count("checked") ? c.at("checked") : 0, 10) << "the owner's logins open no more";
         EXPECT_GE(c.count("429") ? c.at("429") : 0, 1);
       },
       30},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScoreServerProcess server(PIBBO_SCORESERVER, dir_ / ("case" + std::to_string(index++) + ".db"), "Hi",
                              {"--seconds-per-game", "0"});
    const int port = server.port();
    ASSERT_GT(port, 0);
    ASSERT_EQ(HttpBody(HttpGet(port, LoginTarget("zoeplayer", "right1"), 20000, "127.0.0.2")).substr(0, 8),
              "Welcome!");
    ASSERT_EQ(HttpBody(HttpGet(port, LoginTarget("annplayer", "hers1"), 20000)).substr(0, 8), "Welcome!");
    refusals = 0;
    ready = false;
    std::atomic<bool> stop{false};
    std::vector<Counts> counts(static_cast<size_t>(c.threads));
    std::vector<std::thread> attackers;
    for (int t = 0; t < c.threads; ++t) attackers.emplace_back([&, t] { c.attack(port, t, stop, counts[t]); });
    std::thread watchdog([&stop] {
      for (int k = 0; k < 600 && !stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop = true;
    });
    if (c.threads == 1) {  // the connections are open before the player comes
      for (int k = 0; k < 100 && !ready; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      // The player comes once the guessing has reached its limit (bounded
      // wait: hashes are slow on a busy machine).
      for (int k = 0; k < 600 && refusals == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double slowest = 0;
    int wrong = 0;
    const auto begun = Clock::now();
    for (int round = 0; !stop && (c.playSeconds ? round < 80 && Seconds(Clock::now() - begun) < c.playSeconds
                                                : round < 10);
         ++round) {
      slowest = std::max(slowest, PlayerRound(port, "zoeplayer", round, wrong));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.playSeconds ? 500 : 100));
    }
    stop = true;
    for (std::thread& t : attackers) t.join();
    watchdog.join();
    Counts all;
    for (const Counts& one : counts)
      for (const auto& [what, n] : one) all[what] += n;
    std::string said;
    for (const auto& [what, n] : all) {  // (appended piecewise: GCC 12 warns falsely on the sum)
      said += ' ';
      said += std::to_string(n);
      said += ' ';
      said += what;
      said += ';';
    }
    SCOPED_TRACE(said);
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(slowest, LimitSeconds(5.0, kBelowTheDeadline));
    c.check(all);
  }
}

// Requests the HTTP library would answer twice, or not at all, and others
// it refuses: each gets one whole reply, sent at once or in pieces, and one
// refused with a body behind it gets its reply before the connection
// closes. The players' requests go on as before.
TEST_F(ServerProgram, EveryMalformedRequestGetsOneReply) {
  const std::string log = dir_ / "errors.txt";
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {}, log);
  const int port = server.port();
  ASSERT_GT(port, 0);
  const std::string post = "POST " + TableTarget(1) + " HTTP/1.0\r\nContent-Length: ";
  const struct {
    std::string request;
    int status;
    std::string body;  // its start
  } cases[] = {
      {post + "-5\r\n\r\n", 400, "BAD REQUEST"},
      {post + "abc\r\n\r\n", 400, "BAD REQUEST"},
      {post + "12345678901234567890123\r\n\r\n", 413, "TOO LARGE"},
      {post + "99999\r\n\r\n", 413, "TOO LARGE"},
      {"GET " + TableTarget(1) + " HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400,
       "BAD REQUEST"},
      {"GET\r\n\r\n", 400, "BAD REQUEST"},
      {"\x16\x03\x01\x02\xa5\x01\r\n\r\n", 400, "BAD REQUEST"},
      {"GET " + TableTarget(1) + " HTTP/1.0\r\nHost", 400, "BAD REQUEST"},  // and nothing more
      {"GET " + TableTarget(1) + " HTTP/1.0\r\nHost : a\r\n\r\n", 400, "BAD REQUEST"},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n", 413, "TOO LARGE"},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 411, "LENGTH REQUIRED"},
      // Left to the library, and answered once as before.
      {post + "3\r\n\r\nabc", 405, "ONLY GET"},
      {"GET " + TableTarget(1) + " HTTP/1.0\nHost: 127.0.0.1\n\n", 404, "<HTML><HEAD>"},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{0}, size_t{7}}) {
      if (piece && c.request.size() > 400) continue;
      SCOPED_TRACE(c.request.substr(0, 60) + (piece ? " (in pieces)" : ""));
      const auto t0 = Clock::now();
      const std::string reply = Exchange(port, c.request, piece);
      EXPECT_LT(Seconds(Clock::now() - t0), LimitSeconds(4.0, kBelowTheDeadline));
      EXPECT_EQ(HttpStatus(reply), c.status) << reply;
      EXPECT_EQ(HttpBody(reply).rfind(c.body, 0), 0u) << reply;
      size_t lines = 0;
      for (size_t at = 0; (at = reply.find("HTTP/1.", at)) != std::string::npos; ++at) ++lines;
      EXPECT_EQ(lines, 1u) << reply;
    }
  }
  const std::string behind = Exchange(port, post + "-5\r\n\r\n", 0, 1024 * 1024);
  EXPECT_EQ(HttpBody(behind), "BAD REQUEST") << "a megabyte behind the head: " << behind;
  EXPECT_EQ(HttpBody(HttpGet(port, LoginTarget("zoeplayer", "right1"), 20000)).substr(0, 8), "Welcome!");
  ASSERT_TRUE(server.Stop());
  std::ifstream in(log);
  int said = 0;
  for (std::string line; std::getline(in, line);) said += line.find("malformed or too large requests") != std::string::npos;
  EXPECT_EQ(said, 1) << "counted in one line";
}

// Waits until the server has read every byte sent on the loopback
// connection `fd` (its end, as /proc/net/tcp lists it, holds none unread),
// `seconds` at the most: false when it has not by then.
bool ServerReadAll(int fd, double seconds) {
  sockaddr_in mine{}, theirs{};
  socklen_t length = sizeof mine;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return false;
  length = sizeof theirs;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return false;
  char ends[64];  // the server's end: its address, then the client's
  std::snprintf(ends, sizeof ends, "%08X:%04X %08X:%04X", theirs.sin_addr.s_addr, ntohs(theirs.sin_port),
                mine.sin_addr.s_addr, ntohs(mine.sin_port));
  for (const auto end = Clock::now() + std::chrono::duration<double>(LimitSeconds(seconds)); Clock::now() < end;) {
    std::ifstream tcp("/proc/net/tcp");
    for (std::string line; std::getline(tcp, line);) {
      std::istringstream fields(line);
      std::string number, local, remote, state, queues;
      fields >> number >> local >> remote >> state >> queues;
      if (local + " " + remote == ends && queues.size() == 17 && std::stoul(queues.substr(9), nullptr, 16) == 0)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A client that hangs up before it is answered, or sends a request the
// door or the HTTP library refuses, is told as the client's doing: one
// line of the minute's report counts it, with nothing to do, in the words
// of one and of many, and no line asks to restart the server (that is for
// the library's own failures). Each connection its client ends before its
// answer counts once, however it ends it (its side shut, or a reset) and
// wherever its request was then: in its head, in its body (the library
// reading it, which may not see an end that comes with the body's last
// bytes), or waiting for its reply (a login's password hash, which the
// reset comes before, whether or not the library has read it). A whole
// request whose client shuts its side after it is no hang-up, and a head
// of more headers or cookies than the library holds is a refused
// request. A client that shuts its side waits for the server's close,
// once the server has read what it sent where it says so (the library
// reads a body as it comes; the door peeks at a head), so that the server
// has seen it all before the stop; one that closes or resets waits for
// nothing, and the stop comes a moment after the last.
TEST_F(ServerProgram, ClientsThatHangUpOrSendMalformedRequestsAreToldAsTheirDoing) {
  const std::string post = "POST " + TableTarget(1) + " HTTP/1.1\r\nHost: a\r\n";
  const std::string body = post + "Content-Length: 1000\r\n\r\n" + std::string(500, 'x');
  const std::string halfHead = "GET " + TableTarget(1) + " HTTP/1.1\r\nHo";
  const auto withHeaders = [](int n) {  // a head's start with n one-letter headers
    std::string head = "GET " + TableTarget(1) + " HTTP/1.1\r\nHost: a\r\n";
    for (int k = 0; k < n; ++k) head += std::string(1, static_cast<char>('a' + k % 26)) + ":b\r\n";
    return head;
  };
  std::string cookies = "GET " + TableTarget(1) + " HTTP/1.1\r\nHost: a\r\nCookie: c0=v";
  for (int k = 1; k < 1700; ++k) cookies += "; c" + std::to_string(k) + "=v";
  // (What is left of the library's memory after 300 headers holds no copy
  // of a long cookie to take apart.)
  const std::string longCookie = withHeaders(300) + "Cookie: c=" + std::string(9000, 'v') + "\r\n\r\n";
  const std::string nothingToDo = "; nothing to do: a client may hang up at any time (a player who quits, a network"
                                  " that fails)";
  const std::string hungUp[] = {"1 client hung up before it was answered" + nothingToDo,
                                "3 clients hung up before they were answered" + nothingToDo};
  const std::string refused[] = {"refused 1 malformed or too large request; nothing to do: the game sends none such",
                                 "refused 3 malformed or too large requests; nothing to do: the game sends none such"};
  enum class End { kShutAndWait, kClose, kReset };
  const struct {
    const char* what;
    std::vector<std::string> requests;  // the k-th client's, in turn
    bool readFirst;             // the client ends once the server has read all it sent
    End end;
    const std::string* lines;   // the report's, for one and for three such clients; none when null
  } cases[] = {
      {"500 bytes of a body of 1000", {body}, true, End::kShutAndWait, hungUp},
      {"500 bytes of a body of 1000, closed at once", {body}, false, End::kClose, hungUp},
      {"500 bytes of a body of 1000, reset at once", {body}, false, End::kReset, hungUp},
      {"500 bytes of a body of 1000, reset once read", {body}, true, End::kReset, hungUp},
      {"half a head", {halfHead}, false, End::kShutAndWait, hungUp},
      {"half a head, reset at once", {halfHead}, false, End::kReset, hungUp},
      {"a login, reset before its password's hash is done",
       {"GET " + LoginTarget("annplayer", "hers1") + " HTTP/1.0\r\n\r\n",
        "GET " + LoginTarget("bobplayer", "his111") + " HTTP/1.0\r\n\r\n",
        "GET " + LoginTarget("cesplayer", "hers22") + " HTTP/1.0\r\n\r\n"},
       false, End::kReset, hungUp},
      {"a POST's head asking for 100-continue, reset at once",
       {post + "Content-Length: 10\r\nExpect: 100-continue\r\n\r\n"}, false, End::kReset, hungUp},
      {"a malformed request line", {"GET\r\n\r\n"}, false, End::kShutAndWait, refused},
      {"a body in chunks", {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"}, false, End::kShutAndWait, refused},
      {"a chunk's size in 40,000 digits", {post + "Transfer-Encoding: chunked\r\n\r\n" + std::string(40000, '0')},
       false, End::kShutAndWait, refused},
      {"a chunk's extension of 40,000 bytes",
       {post + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(40000, 'x')}, false, End::kShutAndWait, refused},
      {"3000 headers", {withHeaders(3000) + "\r\n"}, false, End::kShutAndWait, refused},
      {"a cookie of 1700 pairs", {cookies + "\r\n\r\n"}, false, End::kShutAndWait, refused},
      {"300 headers and a cookie of 9000 bytes", {longCookie}, false, End::kShutAndWait, refused},
      {"a whole request", {"GET " + TableTarget(1) + " HTTP/1.0\r\n\r\n"}, false, End::kShutAndWait, nullptr},
  };
  for (const auto& c : cases) {
    for (const int clients : {1, 3}) {
      SCOPED_TRACE(std::string(c.what) + ", from " + std::to_string(clients) + " clients");
      const std::string log = dir_ / "errors.txt";
      ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {}, log);
      ASSERT_GT(server.port(), 0);
      for (int k = 0; k < clients; ++k) {
        const int fd = ConnectToLoopback(server.port());
        ASSERT_GE(fd, 0);
        const std::string& request = c.requests[static_cast<size_t>(k) % c.requests.size()];
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        EXPECT_TRUE(!c.readFirst || ServerReadAll(fd, 5));
        if (c.end == End::kShutAndWait) {
          shutdown(fd, SHUT_WR);
          EXPECT_TRUE(ClosedWithin(fd, static_cast<int>(LimitSeconds(5, kBelowTheDeadline) * 1000)));
        } else if (c.end == End::kReset) {
          const linger reset{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        close(fd);
      }
      if (c.end != End::kShutAndWait)
        std::this_thread::sleep_for(std::chrono::duration<double>(LimitSeconds(0.3, kBelowTheDeadline)));
      ASSERT_TRUE(server.Stop());
      EXPECT_EQ(testsupport::ReadBytes(log),
                c.lines ? "pibbo-scoreserver: " + c.lines[clients == 1 ? 0 : 1] + "\n" : "");
    }
  }
}

// Reads a reply on `fd` until it is whole (its head, and the body its
// Content-Length announces) or the server closes, `seconds` at the most:
// what came.
std::string ReadWholeReply(int fd, double seconds) {
  std::string reply;
  char buffer[4096];
  for (const auto end = Clock::now() + std::chrono::duration<double>(seconds); Clock::now() < end;) {
    const size_t head = reply.find("\r\n\r\n");
    if (head != std::string::npos) {
      const size_t length = reply.find("Content-Length: ");
      if (length != std::string::npos && length < head &&
          reply.size() >= head + 4 + std::stoul(reply.substr(length + 16)))
        return reply;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  return reply;
}

// Each connection is told in one count of the report, the one that fits
// it, however its client ends it: a request the HTTP library refuses (an
// HTTP version it does not serve, more query arguments than it holds) is a
// refused request, not a hang-up as well, whether its client reads the
// refusal whole and then closes, or shuts its side after its request and
// waits for the close; a head asking for "100 Continue" whose client
// closes with no body, at once or once its "100 Continue" has come
// (unread: the close is then a reset), is a hang-up. Many clients a case,
// all their requests sent before any ends, so that the library serves
// them together.
TEST_F(ServerProgram, EachConnectionIsToldOnceInTheCountThatFitsIt) {
  constexpr int kClients = 24;
  const std::string n = std::to_string(kClients);
  const std::string refused = "refused " + n + " malformed or too large requests; nothing to do: the game sends none such";
  const std::string hungUp = n + " clients hung up before they were answered; nothing to do: a client may hang up at"
                                 " any time (a player who quits, a network that fails)";
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  std::string arguments = "GET " + TableTarget(1) + "?a0=b";
  for (int k = 1; k < 2000; ++k) arguments += "&a" + std::to_string(k) + "=b";
  arguments += " HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string expect =
      "POST " + TableTarget(1) + " HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n";
  enum class End {
    kReadAndClose,  // reads the reply whole, then closes
    kShutAndWait,   // shuts its side after the request, and waits for the close
    kClose,         // closes at once
    kCloseOnReply,  // closes once something came, unread
  };
  const struct {
    const char* what;
    std::string request;
    End end;
    int status;  // of the reply read (kReadAndClose)
    const std::string& line;
  } cases[] = {
      {"HTTP/2's preface, its 505 read", preface, End::kReadAndClose, 505, refused},
      {"HTTP/2's preface, its side shut", preface, End::kShutAndWait, 0, refused},
      {"an HTTP/3.0 request, its 505 read", "GET " + TableTarget(1) + " HTTP/3.0\r\nHost: a\r\n\r\n",
       End::kReadAndClose, 505, refused},
      {"an HTTP/3.0 request, its side shut", "GET " + TableTarget(1) + " HTTP/3.0\r\nHost: a\r\n\r\n",
       End::kShutAndWait, 0, refused},
      {"an HTTP/0.9 request, its 505 read", "GET " + TableTarget(1) + " HTTP/0.9\r\n\r\n", End::kReadAndClose, 505,
       refused},
      // (libmicrohttpd 0.9.75 sends no reply to it, and closes it only
      // when its time is up.)
      {"2000 query arguments, its side shut", arguments, End::kShutAndWait, 0, refused},
      {"a head asking for 100-continue, closed at once", expect, End::kClose, 0, hungUp},
      {"a head asking for 100-continue, closed once its 100 Continue came", expect, End::kCloseOnReply, 0, hungUp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir_ / "errors.txt";
    ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {}, log);
    ASSERT_GT(server.port(), 0);
    std::vector<int> open;
    for (int k = 0; k < kClients; ++k) {
      const int fd = ConnectToLoopback(server.port());
      ASSERT_GE(fd, 0);
      ASSERT_EQ(send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.request.size()));
      if (c.end == End::kClose) {
        close(fd);
        continue;
      }
      if (c.end == End::kShutAndWait) shutdown(fd, SHUT_WR);
      open.push_back(fd);
    }
    for (const int fd : open) {
      if (c.end == End::kReadAndClose) {
        EXPECT_EQ(HttpStatus(ReadWholeReply(fd, LimitSeconds(5, kBelowTheDeadline))), c.status);
      } else if (c.end == End::kShutAndWait) {
        // (Past the library's 10 s for the one it does not answer.)
        EXPECT_TRUE(ClosedWithin(fd, static_cast<int>(LimitSeconds(15) * 1000)));
      } else {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, static_cast<int>(LimitSeconds(5, kBelowTheDeadline) * 1000)), 1);
      }
      close(fd);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(LimitSeconds(0.3, kBelowTheDeadline)));
    ASSERT_TRUE(server.Stop());
    EXPECT_EQ(testsupport::ReadBytes(log), "pibbo-scoreserver: " + c.line + "\n");
  }
}

// Connections that end close together on one thread of the library, of
// kinds that the library's lines tell of without naming the connection:
// each is counted from its own end, in its own count, whatever ended
// beside it. One thread serves them all (--threads 1), so that their ends
// interleave there: requests the library refuses after their line (2000
// query arguments: no end of the request is told, and from libmicrohttpd
// 0.9.75 no reply) in turn with clients that hang up in a body, the
// refused ones still open as the server stops; and refused requests,
// prefaces of HTTP/2 and bodies cut short, each closed at once.
TEST_F(ServerProgram, ConnectionsEndingTogetherAreEachCountedFromTheirOwnEnd) {
  constexpr int kEach = 16;
  const std::string n = std::to_string(kEach), twice = std::to_string(2 * kEach);
  const auto refused = [](const std::string& count) {
    return "pibbo-scoreserver: refused " + count + " malformed or too large requests; nothing to do: the game sends none such\n";
  };
  const std::string hungUp = "pibbo-scoreserver: " + n +
                             " clients hung up before they were answered; nothing to do: a client may hang up at any"
                             " time (a player who quits, a network that fails)\n";
  std::string arguments = "GET " + TableTarget(1) + "?a0=b";
  for (int k = 1; k < 2000; ++k) arguments += "&a" + std::to_string(k) + "=b";
  arguments += " HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string halfBody = "POST " + TableTarget(1) + " HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabcde";
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const auto send = [](int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  };
  const std::string log = dir_ / "errors.txt";
  {
    SCOPED_TRACE("refusals kept open, in turn with hang-ups in a body");
    ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--threads", "1"}, log);
    ASSERT_GT(server.port(), 0);
    std::vector<int> posts, gets;
    for (int k = 0; k < kEach; ++k) {
      posts.push_back(ConnectToLoopback(server.port(), "127.0.0.2"));
      ASSERT_GE(posts.back(), 0);
      ASSERT_TRUE(send(posts.back(), halfBody));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(LimitSeconds(0.3, kBelowTheDeadline)));
    for (int k = 0; k < kEach; ++k) {
      gets.push_back(ConnectToLoopback(server.port(), "127.0.0.3"));
      ASSERT_GE(gets.back(), 0);
      ASSERT_TRUE(send(gets.back(), arguments));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      close(posts[static_cast<size_t>(k)]);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(LimitSeconds(0.3, kBelowTheDeadline)));
    ASSERT_TRUE(server.Stop());
    for (const int fd : gets) close(fd);
    EXPECT_EQ(testsupport::ReadBytes(log), refused(n) + hungUp);
  }
  {
    SCOPED_TRACE("refusals, prefaces and bodies cut short in turn, each closed at once");
    ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--threads", "1"}, log);
    ASSERT_GT(server.port(), 0);
    for (int k = 0; k < kEach; ++k) {
      const std::pair<const char*, const std::string*> kinds[] = {
          {"127.0.0.2", &halfBody}, {"127.0.0.3", &arguments}, {"127.0.0.4", &preface}};
      for (const auto& [from, bytes] : kinds) {
        const int fd = ConnectToLoopback(server.port(), from);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send(fd, *bytes));
        close(fd);
      }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(LimitSeconds(0.5, kBelowTheDeadline)));
    ASSERT_TRUE(server.Stop());
    EXPECT_EQ(testsupport::ReadBytes(log), refused(twice) + hungUp);
  }
  {
    // (The door's own refusals: a refused head keeps its place while it
    // lingers, until a newcomer of its address takes it.)
    SCOPED_TRACE("heads the door refused, whose places newcomers take");
    ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--threads", "1"}, log);
    ASSERT_GT(server.port(), 0);
    std::vector<int> bad;
    for (int k = 0; k < 64; ++k) {
      bad.push_back(ConnectToLoopback(server.port(), "127.0.0.5"));
      ASSERT_GE(bad.back(), 0);
      ASSERT_TRUE(send(bad.back(), "\r\n\r\n\r\n\r\n"));
      pollfd p{bad.back(), POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, static_cast<int>(LimitSeconds(1, kBelowTheDeadline) * 1000)), 1);
    }
    for (int k = 0; k < 64; ++k) {
      const int fd = ConnectToLoopback(server.port(), "127.0.0.5");
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(send(fd, "GET " + TableTarget(1) + " HTTP/1.0\r\n\r\n"));
      EXPECT_EQ(HttpStatus(ReadWholeReply(fd, LimitSeconds(5, kBelowTheDeadline))), 404) << k;
      close(fd);
    }
    ASSERT_TRUE(server.Stop());
    for (const int fd : bad) close(fd);
    EXPECT_EQ(testsupport::ReadBytes(log), refused("64"));
  }
}

// Requests with a body in a transfer coding (whose end the server cannot
// tell, or chunked, which wants a length instead) and a bare CR as a line
// end, from a client that keeps its side open and waits: each is answered
// at once, with one reply, whole or in pieces.
TEST_F(ServerProgram, AnUndelimitedBodyOrABareCrIsAnsweredAtOnce) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi");
  const int port = server.port();
  ASSERT_GT(port, 0);
  const std::string post = "POST " + TableTarget(1) + " HTTP/1.1\r\nHost: a\r\n";
  const struct {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {post + "Transfer-Encoding: gzip\r\n\r\nabc", 400, "BAD REQUEST"},
      {post + "Transfer-Encoding: identity\r\n\r\nabc", 400, "BAD REQUEST"},
      {post + "Transfer-Encoding:\r\n\r\nabc", 400, "BAD REQUEST"},
      {post + "Transfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400, "BAD REQUEST"},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, "BAD REQUEST"},
      {post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501, "NOT IMPLEMENTED"},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, "NOT IMPLEMENTED"},
      {"POST " + TableTarget(1) + " HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, "BAD REQUEST"},
      {"GET " + TableTarget(1) + " HTTP/1.0\rHost: a\r\r", 400, "BAD REQUEST"},
      {"GET " + TableTarget(1) + " HTTP/1.0\r\nHost: a\r\rX", 400, "BAD REQUEST"},
      // chunked spelt as the library would not read it, and a head of blank lines
      {post + "Transfer-Encoding: chunked \r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400, "BAD REQUEST"},
      {post + "Transfer-Encoding: chunked,\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400, "BAD REQUEST"},
      {post + "Transfer-Encoding:\tchunked\t\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400, "BAD REQUEST"},
      {"\r\n\r\n\r\n\r\n", 400, "BAD REQUEST"},
      // The one coding whose end can be told, chunked, wants a length instead
      {post + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411, "LENGTH REQUIRED"},
      {post + "Transfer-Encoding:\t CHUNKED\r\n\r\n0\r\n\r\n", 411, "LENGTH REQUIRED"},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{0}, size_t{7}}) {
      SCOPED_TRACE(c.request.substr(0, 90) + (piece ? " (in pieces)" : ""));
      const auto t0 = Clock::now();
      const std::string reply = Exchange(port, c.request, piece, 0, true);
      const double sendingTime = piece ? 0.005 * static_cast<double>(c.request.size() / piece + 1) : 0;
      EXPECT_LT(Seconds(Clock::now() - t0) - sendingTime, LimitSeconds(1.0, kBelowTheDeadline));
      EXPECT_EQ(HttpStatus(reply), c.status) << reply;
      EXPECT_EQ(HttpBody(reply), c.body) << reply;
      EXPECT_EQ(reply.find("HTTP/1.", 1), std::string::npos) << "one reply: " << reply;
    }
  }
  // A head after one blank line goes on to the library.
  for (const std::string& request : {"\r\n" + post + "Content-Length: 0\r\n\r\n"}) {
    const auto t0 = Clock::now();
    const std::string reply = Exchange(port, request, 0, 0, true);
    EXPECT_LT(Seconds(Clock::now() - t0), LimitSeconds(1.0, kBelowTheDeadline)) << request;
    EXPECT_EQ(HttpStatus(reply), 405) << request << " -> " << reply;
  }
}

// Two addresses of one IPv6 /64, ::1 and ::2 on the loopback of a network
// of the test's own (as root, or in a user namespace of its own where the
// system lets a user have one: skipped otherwise), share one address's
// limits: its new accounts and its 64 connections.
TEST_F(ServerProgram, TwoAddressesOfOneIpv6Slash64ShareOneAddressesLimits) {
  const std::string db = Db();
  const testsupport::AsPlayerResult result = testsupport::InChild(
      [] {
        return testsupport::UserNamespaceOfItsOwn() && unshare(CLONE_NEWNET) == 0 &&
               LoopbackWithIpv6Addresses({"::2"});
      },
      [&db]() -> std::string {
        ScoreServerProcess server(PIBBO_SCORESERVER, db, "Hi", {"--listen", "::1", "--new-accounts-per-minute", "1"});
        const int port = server.port();
        if (port <= 0) return "no server on ::1";
        std::string wrong;
        if (HttpBody(HttpGet(port, LoginTarget("annplayer", "hers1"), 20000, "::1")).rfind("Welcome!", 0) != 0)
          wrong += "the first account from ::1 was not made; ";
        const std::string second = HttpGet(port, LoginTarget("bobplayer", "his111"), 20000, "::2");
        if (HttpStatus(second) != 429) wrong += "a second account from ::2 was not refused: " + second + "; ";
        // 40 silent connections from ::1, 24 from ::2: the /64's 64. One
        // more from ::2 closes the oldest, from ::1.
        std::vector<int> held;
        for (int k = 0; k < 65; ++k) {
          held.push_back(ConnectToLoopback(port, k < 40 ? "::1" : "::2"));
          // Each is the server's before the next comes: a request answered
          // proves the ones before it were taken in (while there is room).
          if ((k % 16 == 15 || k == 62) && HttpStatus(HttpGet(port, TableTarget(1), 20000, "::2")) != 404)
            wrong += "a table was not served; ";
        }
        if (!ClosedWithin(held[0], Deadline(3000))) wrong += "the oldest connection of the /64 was not closed; ";
        if (ClosedWithin(held[1], 300)) wrong += "the next one was closed too; ";
        for (const int fd : held) close(fd);
        return wrong;
      });
  if (result.status == 77) GTEST_SKIP() << "no network of our own with a second IPv6 loopback address";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.said, "");
}

// A client at the player's own address sends whole requests as fast as 64
// connections (the address's share of places) and 10,000 a second allow,
// each read to its end. A request of the player's beside it waits for the
// next place that frees, before the flood's that come after it: each is
// answered, none closed without a reply nor left hanging, and most of them
// served; one that waited for a place a second in vain (a machine that
// held the server that long) is answered "SERVER BUSY". Each of the
// flood's requests is answered too. A request sent late after its
// connection (the machine held its client between the two) is counted
// apart: the door may take such a connection for a silent one and close it
// to make room, as it means to. The player plays 600 tables and 10 rounds
// of login, upload and table, and on (a minute at most) until 1,000 of the
// flood's requests have been answered, so that the flood has come in
// earnest however slowly the machine runs it.
TEST_F(ServerProgram, APlayerIsServedBesideAFloodOfWholeRequestsFromTheirAddress) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--seconds-per-game", "0"});
  const int port = server.port();
  ASSERT_GT(port, 0);
  ASSERT_EQ(HttpBody(HttpGet(port, LoginTarget("zoeplayer", "right1"), 20000, "127.0.0.2")).substr(0, 8), "Welcome!");
  std::atomic<bool> stop{false};
  std::atomic<long> floodAnswered{0};
  testsupport::FloodCounts flooded;
  std::thread flood([&] {
    flooded = testsupport::FloodWholeRequests(port, "127.0.0.2", 10'000, 400'000, LimitSeconds(90), stop,
                                              TableTarget(1), &floodAnswered);
  });
  struct {
    int served = 0, busy = 0, lost = 0, wrong = 0, late = 0, lateLost = 0;
  } player;
  // One request of the player's: whether it was served as `right` says.
  const auto ask = [&](const std::string& target, const std::function<bool(const std::string&)>& right) {
    double lagMs = 0;
    const std::string reply = HttpGet(port, target, 20000, "127.0.0.2", &lagMs);
    const bool late = lagMs > testsupport::kFloodLateMs;
    player.late += late ? 1 : 0;
    if (HttpStatus(reply) == 0) {
      ++(late ? player.lateLost : player.lost);
    } else if (HttpStatus(reply) == 503 && HttpBody(reply) == "SERVER BUSY: TRY AGAIN IN A MOMENT") {
      ++player.busy;
    } else if (right(reply)) {
      ++player.served;
      return true;
    } else {
      ADD_FAILURE() << target << " <- " << reply;
      ++player.wrong;
    }
    return false;
  };
  using Right = std::function<bool(const std::string&)>;
  const auto begins = [](const std::string& text) -> Right {
    return [text](const std::string& reply) { return HttpBody(reply).rfind(text, 0) == 0; };
  };
  const auto status = [](int want) -> Right {
    return [want](const std::string& reply) { return HttpStatus(reply) == want; };
  };
  const auto begun = Clock::now();
  int k = 0;
  for (; (k < 600 || floodAnswered < 1000) && k < 20000 && Seconds(Clock::now() - begun) < LimitSeconds(60) &&
         !HasFailure();
       ++k) {
    ask(TableTarget(2), status(404));
    if (k % 60 != 59) continue;
    // A round: the table shows the game uploaded, if it was stored.
    const int round = k / 60;
    const Scores game = Game(500 + round, 9000 + round, "Zoe");
    ask(LoginTarget("zoeplayer", "right1"), begins("Password Correct|Hi"));
    const bool stored = ask(UploadTarget("zoeplayer", "right1", game), begins("Score Saved"));
    ask(TableTarget(1), stored ? begins(std::to_string(500 + round) + "|Zoe|") : status(200));
  }
  const double played = Seconds(Clock::now() - begun);
  stop = true;
  flood.join();
  std::printf("the player: %d requests served, %d answered busy, %d closed without a reply, %d wrong; %d sent late "
              "(%d of them closed without a reply); the flood: %ld answered, %ld busy, %ld closed without a reply, "
              "%ld sent late (%ld of them closed without a reply); %d tables played in %.1f s\n",
              player.served, player.busy, player.lost, player.wrong, player.late, player.lateLost, flooded.answered,
              flooded.busy, flooded.unanswered, flooded.late, flooded.lateUnanswered, k, played);
  std::fflush(stdout);
  EXPECT_EQ(player.lost, 0) << "a request of the player's closed without a reply";
  EXPECT_EQ(player.wrong, 0);
  EXPECT_GE(player.served, player.busy) << "most of the player's requests served";
  EXPECT_GE(flooded.answered, 64) << "the flood came";
  EXPECT_EQ(flooded.unanswered, flooded.lateUnanswered) << "a request of the flood's closed without a reply";
}

// 600 whole requests from one address come while the server is held
// (SIGSTOP), and are taken at once when it goes on: past the address's 64
// places and the 64 that may wait in line for one, a request is turned
// away. Each gets a whole reply all the same, its table or "SERVER BUSY"
// (503), which the game shows; none is closed without a reply.
TEST_F(ServerProgram, ARequestTurnedAwayForWantOfAPlaceIsAnsweredBusy) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {"--threads", "1"});
  const int port = server.port();
  ASSERT_GT(port, 0);
  const std::string request = "GET " + TableTarget(1) + " HTTP/1.0\nHost: 127.0.0.1\n\n";
  ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
  std::vector<pollfd> fds;
  for (int k = 0; k < 600; ++k) {
    const int fd = ConnectToLoopback(port, "127.0.0.3");
    if (fd < 0) break;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    fds.push_back({fd, POLLIN, 0});
  }
  kill(server.pid(), SIGCONT);
  ASSERT_EQ(fds.size(), 600u);
  std::vector<std::string> got(fds.size());
  std::map<std::string, int> counts;
  size_t open = fds.size();
  for (const auto end = Clock::now() + std::chrono::seconds(20); open > 0 && Clock::now() < end;) {
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    ReadReplies(fds, got, [&](size_t k, bool reset) {
      const bool busy = HttpStatus(got[k]) == 503 && HttpBody(got[k]) == "SERVER BUSY: TRY AGAIN IN A MOMENT";
      ++counts[reset ? "reset" : HttpStatus(got[k]) == 404 ? "table" : busy ? "busy" : "other: " + got[k]];
      --open;
    });
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  std::string said;
  for (const auto& [what, n] : counts) said += std::to_string(n) + " " + what + "; ";
  std::printf("%s\n", said.c_str());
  EXPECT_EQ(counts["table"] + counts["busy"], 600) << said;
  EXPECT_GE(counts["table"], 64) << said;
}

// Requests still on their way when the server turns them away or takes
// their place: while the server is held (SIGSTOP), 128 whole requests from
// one address fill its 64 places and its line of 64, and then 200 more
// connections come from it with their request begun, sending the rest 0.3 s
// after the server goes on. Each of the 328 gets a whole reply, its own
// answer or "SERVER BUSY", none closed without a reply: whether its place
// was taken by a newer one, its wait in line ended, or it found no room.
// The 200 send the head of an upload by POST and half its body (which is
// refused "ONLY GET" when it gets in), or half a head; each is a case of
// its own, on a server of its own. (One that has sent nothing yet is
// closed with no reply, as the server's README tells.)
TEST_F(ServerProgram, RequestsStillComingWhenTurnedAwayAreAnsweredBusy) {
  const std::string get = "GET " + TableTarget(1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string post =
      "POST " + TableTarget(1) + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 400\r\n\r\n" + std::string(400, 'x');
  const struct {
    const char* name;
    std::string request;
    size_t first;  // the bytes sent before the server goes on
    int answer;    // the status of its answer when it gets in
  } cases[] = {
      {"a body still coming", post, post.size() - 200, 405},
      {"a head still coming", get, get.size() / 2, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi");
    ASSERT_GT(server.port(), 0);
    const testsupport::HeldRoundCounts counts =
        testsupport::HeldServerRound(server.pid(), server.port(), "127.0.0.7", c.request, c.first, c.answer);
    std::printf("%s: %d answered, %d busy, %d closed without a reply, %d other replies\n", c.name, counts.answered,
                counts.busy, counts.noReply, counts.other);
    EXPECT_EQ(counts.noReply, 0);
    EXPECT_EQ(counts.other, 0) << counts.example;
    EXPECT_EQ(counts.answered + counts.busy, 328);
  }
}

// An address's 64 places held by connections that have sent nothing yet,
// and a whole request from it: the request takes the place of the oldest
// one, which is answered "SERVER BUSY" rather than closed with no reply,
// so that a player whose request was a moment behind its connection reads
// why (here it sends its request after it lost its place).
TEST_F(ServerProgram, AConnectionWhosePlaceAWholeRequestTakesIsAnsweredBusy) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi");
  const int port = server.port();
  ASSERT_GT(port, 0);
  std::vector<int> silent;
  for (int k = 0; k < 64; ++k) silent.push_back(ConnectToLoopback(port, "127.0.0.8"));
  // All 64 are the server's once a later connection is answered.
  EXPECT_EQ(HttpStatus(HttpGet(port, TableTarget(1), 20000, "127.0.0.2")), 404);
  EXPECT_EQ(HttpStatus(HttpGet(port, TableTarget(1), 20000, "127.0.0.8")), 404) << "the whole request is served";
  const std::string request = "GET " + TableTarget(1) + " HTTP/1.0\r\n\r\n";
  send(silent[0], request.data(), request.size(), MSG_NOSIGNAL);
  timeval tv{5, 0};
  setsockopt(silent[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buffer[1024];
  for (ssize_t n; (n = recv(silent[0], buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(HttpStatus(reply), 503) << "the oldest one, its place taken: " << reply;
  EXPECT_EQ(HttpBody(reply), "SERVER BUSY: TRY AGAIN IN A MOMENT");
  int answered = 0;
  for (size_t k = 1; k < silent.size(); ++k) {
    pollfd p{silent[k], POLLIN, 0};
    answered += poll(&p, 1, 0) > 0 ? 1 : 0;
  }
  EXPECT_EQ(answered, 0) << "the others keep their places";
  for (int fd : silent) close(fd);
}

// An address full of connections whose bad requests have been answered
// (the client has not closed them yet): a new connection takes the place
// of one of those, not of an older one whose request is still to come.
TEST_F(ServerProgram, AnsweredRefusalsMakeRoomBeforeAnUnfinishedRequest) {
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi");
  const int port = server.port();
  ASSERT_GT(port, 0);
  const int waiting = ConnectToLoopback(port, "127.0.0.6");
  ASSERT_GE(waiting, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the oldest of its address
  const std::string bad = "GET\r\n\r\n";
  std::vector<int> answered;
  for (int k = 0; k < 70; ++k) {
    const int fd = ConnectToLoopback(port, "127.0.0.6");
    ASSERT_GE(fd, 0);
    send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
    char c;
    ASSERT_EQ(recv(fd, &c, 1, 0), 1) << "refusal " << k;  // answered, then left open
    answered.push_back(fd);
  }
  const std::string request = "GET " + TableTarget(1) + " HTTP/1.0\r\n\r\n";
  send(waiting, request.data(), request.size(), MSG_NOSIGNAL);
  timeval tv{5, 0};
  setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string reply;
  char buffer[1024];
  for (ssize_t n; (n = recv(waiting, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(HttpStatus(reply), 404) << "the waiting request is served: " << reply;
  close(waiting);
  for (int fd : answered) close(fd);
}

// 100 silent connections from one address, one after the other: each of
// the 36 past the 64 it may hold takes the place of the oldest, and the
// error output says so in one line, not one a connection.
TEST_F(ServerProgram, AnAddressPastItsShareClosesItsOldestUnfinishedConnections) {
  const std::string log = dir_ / "errors.txt";
  ScoreServerProcess server(PIBBO_SCORESERVER, Db(), "Hi", {}, log);
  const int port = server.port();
  ASSERT_GT(port, 0);
  std::vector<int> held;
  for (int k = 0; k < 100; ++k) {
    held.push_back(ConnectToLoopback(port, "127.0.0.3"));
    // Each is the server's before the next comes (bounded wait: a request
    // answered proves the ones before it were taken in).
    if (k % 10 == 9) {
      EXPECT_EQ(HttpStatus(HttpGet(port, TableTarget(1), 20000, "127.0.0.2")), 404);
    }
  }
  // Wait (bounded) until the 36 are closed; the others stay open for 10 s.
  std::vector<bool> closed(held.size());
  int count = 0;
  const auto wait = std::chrono::duration<double>(LimitSeconds(5.0, kBelowTheDeadline));
  for (const auto end = Clock::now() + wait; Clock::now() < end && count < 36;) {
    count = 0;
    for (size_t k = 0; k < held.size(); ++k) {
      pollfd p{held[k], POLLIN, 0};
      closed[k] = poll(&p, 1, 0) > 0;
      count += closed[k] ? 1 : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(count, 36);
  int oldest = 0;  // those made before the fourth table answered
  for (size_t k = 0; k < 40; ++k) oldest += closed[k] ? 1 : 0;
  EXPECT_EQ(oldest, 36) << "the oldest ones went";
  EXPECT_EQ(HttpStatus(HttpGet(port, TableTarget(1), 20000, "127.0.0.3")), 404) << "and a request gets in";
  ASSERT_TRUE(server.Stop());
  for (int fd : held) close(fd);
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  int counted = 0;
  for (const std::string& line : lines)
    counted += line.find("closed 37 connections whose request had not come, to make room") != std::string::npos;
  EXPECT_EQ(counted, 1);
  EXPECT_LT(lines.size(), 10u) << lines.size() << " lines; the first: " << (lines.empty() ? "" : lines[0]);
}

}  // namespace

namespace {

// A player's table requests, back to back, beside connections that never
// send a byte, opened faster than the server's places free: from the
// player's own address or /64 (which holds 64 places), or from 64 other
// addresses or /64s (the server's 1000), well past the 640 and 10,000 a
// second that places free at (64 and 1000 a tenth of a second). Each is a
// case of its own, on a server of its own; the IPv6 ones in a network of
// the test's own (root only: skipped otherwise). Every request is
// answered: none lost. A row counts up to 1,000 requests in 15 s of play,
// and at least 100.
//
// What a busy machine does is counted apart: a request its client sent
// later than the row's delay after its connection (the machine held the
// player's thread; a silent connection that old may be shut to make room,
// as the door means to, so it may go unanswered), and a request played
// while the flood came slower than the row's rate (the machine held the
// flood's). The latter still must be answered: a slower flood only makes
// the door's work lighter. The play goes on past 15 s, up to 40 (and
// 10,000 requests in all), until 100 requests have counted. A row whose
// machine held the flood, the player or the server (which waited for a
// processor over a quarter of the play) so that fewer counted says so,
// with the rate the flood reached, and is not failed for it; one where
// nothing was held and fewer counted is: the server answered that slowly.
struct SilentFloodCase {
  const char* what;
  std::vector<std::string> flooders;
  std::string player;
  int perSecond, threads;
  // The flood's rate, over the tenth of a second before a request and
  // while it lasts, below which the request does not count: past the rate
  // at which places free, so that the flood keeps them full.
  double atLeast;
  int sendAfterMs = 0;  // the player's request follows its connection this late
};

// How long the threads of process `pid` have waited, ready to run, for a
// processor, in all, in seconds (0 where the system does not say).
double WaitedForProcessorSeconds(pid_t pid) {
  double seconds = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "schedstat");
    double ran = 0, waitedNs = 0;
    if (in >> ran >> waitedNs) seconds += waitedNs / 1e9;
  }
  return seconds;
}

// What went wrong, as text ("" when nothing), after a tab what was counted,
// and after another how the machine held the play when fewer counted.
std::string PlayBesideSilentFlood(const SilentFloodCase& c, const std::string& db) {
  ScoreServerProcess server(PIBBO_SCORESERVER, db, "Hi", {"--listen", c.player.find(':') == std::string::npos ? "127.0.0.1" : "::1"});
  const int port = server.port();
  if (port <= 0) return "no server\t";
  std::atomic<bool> stop{false};
  std::atomic<long> opened{0};
  testsupport::SilentFloodCounts flooded;
  std::thread flood([&] {
    flooded = testsupport::FloodSilentConnections(port, c.flooders, c.perSecond, LimitSeconds(45), stop, c.threads, 1000,
                                                  &opened);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the places are taken
  // A request sent well past the row's delay after its connection is not
  // the row's player: a silent connection that old may be shut to make
  // room, as the door means to.
  const double lateMs = c.sendAfterMs + 10;
  int played = 0, lost = 0, late = 0, lateLost = 0, slowed = 0, slowedLost = 0;
  double slowest = 0;
  // The flood's connections and seconds around the requests beside a
  // flood slower than the row's rate.
  long slowedOpened = 0;
  double slowedSeconds = 0;
  // The flood's count as the requests began: (seconds into the play, count).
  std::vector<std::pair<double, long>> marks;
  const double waitedBefore = WaitedForProcessorSeconds(server.pid());
  const auto begun = Clock::now();
  double now = 0;
  for (; played < 1000 && played + late + slowed < 10000; now = Seconds(Clock::now() - begun)) {
    if (now >= LimitSeconds(40) || (now >= 15 && played >= 100)) break;
    marks.emplace_back(now, opened.load());
    const auto t0 = Clock::now();
    double lagMs = 0;
    const int status = HttpStatus(HttpGet(port, TableTarget(2), 20000, c.player.c_str(), &lagMs, c.sendAfterMs));
    const double took = Seconds(Clock::now() - t0);
    // The flood's rate from a tenth of a second before the request to its end.
    auto from = std::upper_bound(marks.begin(), marks.end(), std::make_pair(now - 0.1, LONG_MAX));
    if (from != marks.begin()) --from;
    const long around = opened.load() - from->second;
    const double aroundSeconds = now + took - from->first;
    if (lagMs > lateMs) {
      ++late;
      lateLost += status != 404;
    } else if (static_cast<double>(around) < c.atLeast * aroundSeconds) {
      ++slowed;
      slowedLost += status != 404;
      slowedOpened += around;
      slowedSeconds += aroundSeconds;
    } else {
      ++played;
      lost += status != 404;
      slowest = std::max(slowest, took);
    }
  }
  // How long the machine kept the server from a processor meanwhile.
  const double waited = WaitedForProcessorSeconds(server.pid()) - waitedBefore;
  stop = true;
  flood.join();
  std::string wrong;
  if (lost + slowedLost > 0)
    wrong += std::to_string(lost + slowedLost) + " requests lost, " + std::to_string(slowedLost) +
             " of them beside a flood slower than the row's; ";
  char figures[400];
  std::snprintf(figures, sizeof figures,
                "%d requests in %.1f s, %d lost, the slowest %.0f ms; apart: %d sent over %.0f ms after their "
                "connection (%d of them lost), %d beside a flood slower than %.0f/s (%d lost); flood %.0f "
                "connections/s (%ld failed); the server waited for a processor %.1f s",
                played, now, lost, slowest * 1000, late, lateMs, lateLost, slowed, c.atLeast, slowedLost,
                flooded.PerSecond(), flooded.failed, waited);
  // Too few counted: the machine's doing, said and not failed, unless it
  // held nothing (the server waited for a processor a quarter of the play
  // at most).
  std::string held;
  const bool serverHeld = waited > now / 4;
  if (played < 100 && slowed + late == 0 && !serverHeld) {
    wrong += "only " + std::to_string(played) + " requests counted, though the machine held neither the flood, the "
             "player nor the server; ";
  } else if (played < 100) {
    char text[200];
    std::snprintf(text, sizeof text, "not measured in full (%d requests counted, not 100), not failed for it:", played);
    held = text;
    if (slowed > 0) {
      std::snprintf(text, sizeof text,
                    " the machine gave the flood only %.0f/s around %d requests (a request counts beside %.0f/s)%s",
                    static_cast<double>(slowedOpened) / slowedSeconds, slowed, c.atLeast,
                    late > 0 || serverHeld ? ";" : "");
      held += text;
    }
    if (late > 0) {
      std::snprintf(text, sizeof text, " the machine held %d requests past %.0f ms after their connection%s", late,
                    lateMs, serverHeld ? ";" : "");
      held += text;
    }
    if (serverHeld) {
      std::snprintf(text, sizeof text, " the machine kept the server waiting for a processor %.1f s in %.1f s of play",
                    waited, now);
      held += text;
    }
  }
  return wrong + "\t" + figures + "\t" + held;
}

TEST_F(ServerProgram, APlayerIsServedBesideSilentConnectionsComingFasterThanPlacesFree) {
  rlimit files{};  // the flood holds a few thousand sockets
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  std::vector<std::string> many4, many6, slash64;
  for (int k = 1; k <= 64; ++k) {
    many4.push_back("127.0.4." + std::to_string(k));
    many6.push_back("fd00:0:0:" + std::to_string(k) + "::1");
  }
  for (int k = 2; k <= 21; ++k) slash64.push_back("::" + std::to_string(k));
  const SilentFloodCase cases[] = {
      {"4,000 a second from the player's address", {"127.0.3.1"}, "127.0.3.1", 4000, 1, 1000},
      {"2,000 a second from the player's address, the player's requests 5 ms behind their connections",
       {"127.0.3.1"}, "127.0.3.1", 2000, 1, 1000, 5},
      {"4,000 a second from 20 other addresses of the player's /64", slash64, "::1", 4000, 1, 1000},
      {"20,000 a second from 64 other addresses", many4, "127.0.0.2", 20000, 4, 12000},
      {"20,000 a second from 64 other /64s", many6, "::1", 20000, 4, 12000},
  };
  int index = 0;
  for (const SilentFloodCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = dir_ / ("case" + std::to_string(index++) + ".db");
    std::string said;
    if (c.player.find(':') == std::string::npos) {
      said = PlayBesideSilentFlood(c, db);
    } else {
      std::vector<std::string> addresses = c.flooders;
      const testsupport::AsPlayerResult result = testsupport::InChild(
          [&addresses] { return geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && LoopbackWithIpv6Addresses(addresses); },
          [&c, &db] { return PlayBesideSilentFlood(c, db); });
      if (result.status == 77) {
        std::printf("skipped (no network of our own with more IPv6 loopback addresses): %s\n", c.what);
        continue;
      }
      EXPECT_EQ(result.status, 0);
      said = result.said;
    }
    // What went wrong, the figures, and what the machine held (each may be "").
    const size_t tab = said.find('\t'), tab2 = said.find('\t', tab == std::string::npos ? said.size() : tab + 1);
    const std::string figures = tab == std::string::npos ? said : said.substr(tab + 1, tab2 - tab - 1);
    const std::string held = tab2 == std::string::npos ? "" : said.substr(tab2 + 1);
    std::printf("%s: %s\n", c.what, figures.c_str());
    if (!held.empty()) std::printf("%s: %s\n", c.what, held.c_str());
    std::fflush(stdout);  // not again from the next case's child
    EXPECT_EQ(said.substr(0, tab), "");
  }
}

// A refusal still under way when the server is stopped is told all the
// same: sixteen players upload games and make new accounts (each waiting
// for its password's hash) onto a full disk, and SIGTERM comes in the
// midst of it; what standard error counts of "cannot store ..." (the line
// itself, then "N more times") adds up to the NOT SAVED answers the
// players got. The full disk is a small one of the test's own.
TEST_F(ServerProgram, EveryRefusalUnderWayAtTheStopIsTold) {
  const std::string folder = dir_ / "full", db = folder + "/scores.db", errors = dir_ / "errors";
  std::filesystem::create_directory(folder);
  constexpr int kPlayers = 16, kMostEach = 2000;
  const auto step = [&]() -> std::string {
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) return "no file for its errors: " + std::string(std::strerror(errno));
    const StartedServer server = StartWithErrorsTo(
        {"--port", "0", "--db", db, "--seconds-per-game", "0", "--new-accounts-per-minute", "65535"}, folder, err);
    close(err);
    if (server.port < 0) return "no start";
    const int port = server.port;
    std::string said = "login: " + Answer(port, LoginTarget("annplayer", "hers1")).substr(0, 12) + "\n";
    FillUp(folder + "/fill");
    std::atomic<int> refused{0}, other{0};
    std::atomic<bool> stopping{false};
    const auto until = Clock::now() + std::chrono::duration<double>(LimitSeconds(20));
    std::vector<std::thread> players;
    for (int t = 0; t < kPlayers; ++t)
      players.emplace_back([&, t] {
        for (int k = 0; k < kMostEach && Clock::now() < until; ++k) {
          const int n = t * kMostEach + k;
          const std::string target = n % 2 ? LoginTarget("newcomer" + std::to_string(n), "theirs1")
                                           : UploadTarget("annplayer", "hers1", Game(100 + k, 7000 + n, "Ann"));
          const std::string answer = Answer(port, target);
          if (answer == "500 NOT SAVED") ++refused;
          else if (stopping) return;  // the server is going or gone
          else ++other;
        }
      });
    while (refused < 100 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stopping = true;
    const auto stop = Clock::now();
    kill(server.pid, SIGTERM);
    for (std::thread& p : players) p.join();
    int status = -1;
    waitpid(server.pid, &status, 0);
    const double took = Seconds(Clock::now() - stop);
    said += "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
    said += "other answers: " + std::to_string(other) + "\n";
    int told = 0;
    std::istringstream lines(testsupport::ReadBytes(errors));
    const std::string prefix = "pibbo-scoreserver: ";
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix + "cannot store a ", 0) == 0) ++told;
      if (line.rfind(prefix, 0) == 0 && line.find(" more time") != std::string::npos &&
          line.find(": cannot store a ") != std::string::npos)
        told += std::atoi(line.c_str() + prefix.size());
    }
    std::printf("%d refused, the stop took %.2f s\n", refused.load(), took);
    std::fflush(stdout);  // the child ends with _exit
    return said + (told == refused ? "every refusal told\n"
                                   : std::to_string(refused) + " refused, " + std::to_string(told) + " told\n");
  };
  const testsupport::AsPlayerResult run = testsupport::OnSmallDisks({{folder, 512}}, step);
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said,
            "login: 200 Welcome!\n"
            "exit 0\n"
            "other answers: 0\n"
            "every refusal told\n");
}

// A request whose head has passed the door and whose body is still coming
// as the server stops: the stop gives it the time it gives every request
// under way, and then closes it with no reply, as the server's README
// lists; the stop ends cleanly all the same.
TEST_F(ServerProgram, ARequestWhoseBodyIsStillComingAtAStopIsClosedWithNoReply) {
  testsupport::LiveServer server(PIBBO_SCORESERVER, dir_.str(), {"--port", "0", "--db", Db()});
  ASSERT_GT(server.port(), 0);
  const int fd = ConnectToLoopback(server.port(), "127.0.0.5");
  ASSERT_GE(fd, 0);
  const std::string begun = "POST " + TableTarget(1) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 400\r\n\r\n" + std::string(200, 'x');
  ASSERT_EQ(send(fd, begun.data(), begun.size(), MSG_NOSIGNAL), static_cast<ssize_t>(begun.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // through the door, as a rule
  const auto stop = Clock::now();
  kill(server.pid(), SIGTERM);
  std::string got;
  bool closed = false;
  for (const auto end = Clock::now() + std::chrono::duration<double>(LimitSeconds(30)); !closed && Clock::now() < end;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
    else closed = true;  // an end, or a reset
  }
  close(fd);
  std::printf("closed %.2f s into the stop\n", Seconds(Clock::now() - stop));
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, "");
  std::string err;
  EXPECT_EQ(server.Stop(err), "exit 0") << err;
}

// A thread of the HTTP library held within an answer (support/
// held_library.cpp), handed connections meanwhile, as a thread a busy
// machine holds up is: the server started with the library that holds it,
// the file that holds it, and whether it is held now.
struct HeldLibrary {
  explicit HeldLibrary(const std::filesystem::path& dir)
      : hold(dir / "hold"),
        server(PIBBO_SCORESERVER, dir, {"--port", "0", "--db", (dir / "scores.db").string(), "--threads", "4",
                                        "--new-accounts-per-minute", "100", "--seconds-per-game", "0"},
               storefiles::PreloadEnv(PIBBO_HELD_LIBRARY, "PIBBO_HOLD_LIBRARY", hold)) {}
  ~HeldLibrary() {
    Go();
    server.Kill();
    if (asker.joinable()) asker.join();
  }
  // A request for a table is held in its answer: true once it is.
  bool Hold() {
    std::ofstream(hold).put('\n');
    asker = std::thread([this, port = server.port()] { held = HttpGet(port, TableTarget(1), 120000); });
    return testsupport::HeldWithin(hold, 10);
  }
  void Go() { std::ofstream(hold + ".go").put('\n'); }

  const std::string hold;
  testsupport::LiveServer server;
  std::thread asker;
  std::string held;  // the held request's reply, once it came
};

// A thread handed many more connections than its share of the library's
// limit while it was held takes up and serves every one of them: the
// library's own limit never refuses one the door let in (libmicrohttpd
// 0.9.75 then leaves the thread waiting for itself for ever, and the stop
// with it).
TEST_F(ServerProgram, ALibraryThreadHandedManyConnectionsWhileHeldServesThemAll) {
  HeldLibrary library(dir_.path());
  const int port = library.server.port();
  ASSERT_GT(port, 0) << library.server.err();
  ASSERT_TRUE(library.Hold());
  // 600 whole requests, from 12 addresses: more than the 500 that were
  // the thread's share, all handed to it.
  constexpr int kAddresses = 12, kEach = 50;
  const std::string request = "GET " + TableTarget(2) + " HTTP/1.0\nHost: 127.0.0.1\n\n";
  std::vector<pollfd> fds;
  for (int a = 0; a < kAddresses; ++a) {
    const std::string from = "127.0.0." + std::to_string(10 + a);
    for (int k = 0; k < kEach; ++k) {
      const int fd = ConnectToLoopback(port, from.c_str());
      ASSERT_GE(fd, 0);
      send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      fds.push_back(pollfd{fd, POLLIN, 0});
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(testsupport::Deadline(1000)));  // all handed over
  library.Go();
  std::vector<std::string> got(fds.size());
  int answered = 0, other = 0;
  const auto until = Clock::now() + std::chrono::duration<double>(LimitSeconds(20));
  while (answered + other < static_cast<int>(fds.size()) && Clock::now() < until)
    if (poll(fds.data(), fds.size(), 100) > 0)
      ReadReplies(fds, got, [&](size_t k, bool) { ++(HttpStatus(got[k]) == 404 ? answered : other); });
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  EXPECT_EQ(answered, kAddresses * kEach) << other << " otherwise answered or closed";
  const auto stop = Clock::now();
  EXPECT_EQ(library.server.Term(), 0);
  EXPECT_LT(Seconds(Clock::now() - stop), LimitSeconds(5));
  library.asker.join();
  EXPECT_EQ(HttpStatus(library.held), 404);
  EXPECT_EQ(library.server.err().find("connection limit"), std::string::npos) << library.server.err();
}

// A stop ends in bounded time though a thread of the library never
// returns: the database closed first with every game it acknowledged, and
// the host told in one line.
TEST_F(ServerProgram, AStopEndsInBoundedTimeThoughALibraryThreadNeverReturns) {
  HeldLibrary library(dir_.path());
  const int port = library.server.port();
  ASSERT_GT(port, 0) << library.server.err();
  constexpr int kGames = 5;
  ASSERT_EQ(HttpBody(HttpGet(port, LoginTarget("annplayer", "hers1"), 20000)).substr(0, 8), "Welcome!");
  for (int k = 0; k < kGames; ++k)
    ASSERT_EQ(HttpBody(HttpGet(port, UploadTarget("annplayer", "hers1", Game(100 + k, 5000 + k, "Ann")), 20000)),
              "Score Saved");
  ASSERT_TRUE(library.Hold());  // never let go
  const auto stop = Clock::now();
  std::string err;
  EXPECT_EQ(library.server.Stop(err), "exit 0");
  const double took = Seconds(Clock::now() - stop);
  // 2 s for the requests under way and 5 s for the library's threads,
  // where the stop used to wait for ever.
  EXPECT_LT(took, LimitSeconds(15)) << err;
  const std::string told =
      "pibbo-scoreserver: the HTTP library did not stop within 5 s (one of its threads never returned); the server "
      "ends without it, its database closed; nothing is lost: start it again\n";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(Db() + "-wal"));  // folded in by the database's clean close
  EXPECT_EQ(storefiles::Rows(Db(), "SELECT COUNT(*) FROM scores"), std::vector<std::string>{std::to_string(kGames)});
  EXPECT_EQ(storefiles::FileCheck(Db()), "ok");
}

// The same with the thread held within a write, on the database's lock (the
// commit of a game held at its sync, support/held_commit.cpp): the stop
// cannot close the database, says so, and ends all the same, every game
// acknowledged before in the database's log.
TEST_F(ServerProgram, AStopEndsInBoundedTimeThoughALibraryThreadIsHeldWithinAWrite) {
  const std::string hold = dir_ / "hold";
  testsupport::LiveServer server(PIBBO_SCORESERVER, dir_.str(),
                                 {"--port", "0", "--db", Db(), "--seconds-per-game", "0"},
                                 storefiles::PreloadEnv(PIBBO_HELD_COMMIT, "PIBBO_HOLD_COMMIT", hold));
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  constexpr int kGames = 3;
  ASSERT_EQ(HttpBody(HttpGet(port, LoginTarget("annplayer", "hers1"), 20000)).substr(0, 8), "Welcome!");
  for (int k = 0; k < kGames; ++k)
    ASSERT_EQ(HttpBody(HttpGet(port, UploadTarget("annplayer", "hers1", Game(100 + k, 5000 + k, "Ann")), 20000)),
              "Score Saved");
  // The password remembered, the next upload is stored on the library's
  // thread, and held there.
  std::ofstream(hold).put('\n');
  std::string held;
  std::thread upload([&] { held = HttpGet(port, UploadTarget("annplayer", "hers1", Game(200, 6000, "Ann")), 60000); });
  ASSERT_TRUE(testsupport::HeldWithin(hold, 10));
  const auto stop = Clock::now();
  std::string err;
  EXPECT_EQ(server.Stop(err), "exit 0");
  // 2 s for the requests under way, 5 s for the database, 5 s for the
  // library's threads, where the stop used to wait for the write (30 s).
  EXPECT_LT(Seconds(Clock::now() - stop), LimitSeconds(20)) << err;
  std::ofstream(hold + ".go").put('\n');
  upload.join();
  EXPECT_NE(HttpBody(held), "Score Saved");
  EXPECT_NE(err.find("the server ends without it, its database left open: what it acknowledged is in its log, which"
                     " the next start reads in; start it again, and should its disk not answer, see the system's log"
                     " first\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(storefiles::Rows(Db(), "SELECT COUNT(*) FROM scores WHERE stamp < 6000"),
            std::vector<std::string>{std::to_string(kGames)});
  EXPECT_EQ(storefiles::FileCheck(Db()), "ok");
}

// A server whose calls into the library are held as a thread of it that
// never returns holds them (support/held_library.cpp): `variable` names
// the file that holds its next such call.
struct HeldCall {
  HeldCall(const std::filesystem::path& dir, const char* variable, const std::vector<std::string>& more = {})
      : hold(dir / "hold"),
        server(PIBBO_SCORESERVER, dir, {"--port", "0", "--db", (dir / "scores.db").string()},
               WithMore(storefiles::PreloadEnv(PIBBO_HELD_LIBRARY, variable, hold), more)) {}
  static std::vector<std::string> WithMore(std::vector<std::string> env, const std::vector<std::string>& more) {
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  ~HeldCall() {
    std::ofstream(hold + ".go").put('\n');
    server.Kill();
  }
  void Arm() { std::ofstream(hold).put('\n'); }
  // Whether the call is held, or comes to be within `tenths` tenths of a
  // second (times the tests' time scale).
  bool Holding(int tenths = 100) { return testsupport::HeldWithin(hold, tenths / 10.0); }
  // SIGTERM while the call is held: the server ends with 0, within the
  // stop's bounds (2 s for the requests under way, 5 s for the library),
  // saying the library did not stop; then the call is let go.
  void ExpectStopWithoutTheLibrary() {
    const auto stop = Clock::now();
    std::string err;
    EXPECT_EQ(server.Stop(err), "exit 0");
    EXPECT_LT(Seconds(Clock::now() - stop), LimitSeconds(20)) << err;
    EXPECT_NE(err.find("the HTTP library did not stop within 5 s"), std::string::npos) << err;
    std::ofstream(hold + ".go").put('\n');
  }
  const std::string hold;
  testsupport::LiveServer server;
};

// The hand-over of a connection to the library that never returns holds
// up neither the door nor the stop: a malformed request is still answered
// at the door, and SIGTERM ends the server within the stop's bounds,
// saying the library did not stop.
TEST_F(ServerProgram, AHandOverThatNeverReturnsHoldsUpNeitherTheDoorNorTheStop) {
  HeldCall held(dir_.path(), "PIBBO_HOLD_ADD");
  const int port = held.server.port();
  ASSERT_GT(port, 0) << held.server.err();
  held.Arm();
  std::string table;
  std::thread asker([&] { table = HttpGet(port, TableTarget(1), 60000); });
  ASSERT_TRUE(held.Holding());
  EXPECT_EQ(HttpStatus(Exchange(port, "NOT HTTP AT ALL\r\n\r\n")), 400) << "the door answers as before";
  held.ExpectStopWithoutTheLibrary();
  asker.join();
  EXPECT_EQ(HttpStatus(table), 0) << "the held request goes unanswered at the stop: " << table;
}

// A connection set aside for a password hash is taken up again by a thread
// of its own, not by the hash pool: when taking it up waits for a library
// thread that never returns, the pool is free, and a stop, which waits
// for the pool, ends within its bounds.
TEST_F(ServerProgram, TakingUpAHashedRequestThatNeverReturnsHoldsUpNoStop) {
  HeldCall held(dir_.path(), "PIBBO_HOLD_RESUME");
  const int port = held.server.port();
  ASSERT_GT(port, 0) << held.server.err();
  held.Arm();
  // A new account's login is hashed, and so taken up again once its hash
  // is there (unless the hash came before the request was set aside: then
  // the next one).
  std::vector<std::thread> logins;
  bool holding = false;
  for (int k = 0; k < 10 && !holding; ++k) {
    logins.emplace_back([port, k] { HttpGet(port, LoginTarget("player" + std::to_string(k), "pass1234"), 60000); });
    holding = held.Holding(20);
  }
  ASSERT_TRUE(holding);
  held.ExpectStopWithoutTheLibrary();
  for (std::thread& t : logins) t.join();
}

// A stop that finds a thread of the library still reading a request (held
// as it reads a head of an HTTP version it does not serve, by
// support/held_library.cpp) lets it finish that request, the library's
// refusal of it included, before the library stops: the server ends with
// 0 and its last report. libmicrohttpd 0.9.75 told to stop meanwhile
// refuses such a request with a reply it never made, and reads that reply:
// the server died of SIGSEGV, its report unwritten.
TEST_F(ServerProgram, AStopLetsTheLibraryFinishTheRequestItIsReading) {
  const std::string head = "GET " + TableTarget(1) + " HTTP/2.0\r\nHost: a\r\n\r\n";
  HeldCall held(dir_.path(), "PIBBO_HOLD_LAST_BYTE", {"PIBBO_HOLD_RECV_BYTES=" + std::to_string(head.size())});
  const int port = held.server.port();
  ASSERT_GT(port, 0) << held.server.err();
  EXPECT_EQ(HttpStatus(Exchange(port, "NOT HTTP AT ALL\r\n\r\n")), 400);
  const int fd = ConnectToLoopback(port, "127.0.0.6");
  ASSERT_GE(fd, 0);
  held.Arm();
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  ASSERT_TRUE(held.Holding()) << "the library never read the head";
  // The stop: 2 s for the requests under way, then the database closed
  // (its log folded in and removed), then the library's stop, which finds
  // the thread held; it is let go once that stop is under way.
  ASSERT_TRUE(std::filesystem::exists(Db() + "-wal"));
  ASSERT_EQ(kill(held.server.pid(), SIGTERM), 0);
  const auto until = Clock::now() + std::chrono::duration<double>(LimitSeconds(20));
  while (std::filesystem::exists(Db() + "-wal") && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(std::filesystem::exists(Db() + "-wal")) << held.server.err();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ofstream(held.hold + ".go").put('\n');
  std::string err;
  EXPECT_EQ(held.server.Stop(err), "exit 0") << err;
  // The door's refusal; the library's never reached its client, whose
  // connection the stop cut as the library read the head: no one's to count.
  EXPECT_NE(err.find("pibbo-scoreserver: refused 1 malformed or too large request;"), std::string::npos) << err;
  close(fd);
}

// At a limit of 1024 descriptors, soft and hard, a server held full of
// unfinished requests, more than it has descriptors for, from 25
// addresses, still answers a player at once: its places fit the limit,
// and a request takes the place of an unfinished one. None of the flood
// is closed without a reply meanwhile (before, the player waited for the
// flood's 10 s deadline, which closed the whole flood unanswered).
TEST_F(ServerProgram, AtALowDescriptorLimitAFullServerStillAnswersAPlayer) {
  ASSERT_NO_FATAL_FAILURE(RoomForAFlood(2000));
  if (IsSkipped()) return;
  std::string player;
  int unanswered = 0, busy = 0, held = 0;
  RunAs as;
  as.listening = [&](int port, pid_t) {
    const std::vector<int> flood = HalfHeads(port, 3, 25, 60);
    player = HttpGet(port, TableTarget(1), 30000, "127.0.0.2");
    // What became of the flood by the time the player was answered.
    for (int fd : flood) {
      char reply[512];
      const ssize_t n = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++held;
      else if (n > 0 && HttpStatus(std::string(reply, static_cast<size_t>(n))) == 503) ++busy;
      else ++unanswered;
      close(fd);
    }
  };
  const ProgramRun run = RunServerProgram({"--port", "0", "--db", Db()}, dir_.str(), 1024, 90, as);
  ASSERT_TRUE(run.listened) << run.err;
  EXPECT_EQ(HttpStatus(player), 404) << player;
  EXPECT_LT(unanswered, 100) << busy << " answered busy, " << held << " held";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("the server may open at most 1024 files"), std::string::npos) << run.err;
}

// The descriptors process `pid` has open, by number: the sockets among
// them, the lowest number free and the highest taken.
struct OpenDescriptors {
  int sockets = 0, lowestFree = 0, highest = -1;
  std::string table;  // "number target" a line
};
OpenDescriptors DescriptorsOf(pid_t pid) {
  OpenDescriptors of;
  std::set<int> numbers;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const int number = std::atoi(e.path().filename().c_str());
    numbers.insert(number);
    of.highest = std::max(of.highest, number);
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(e.path(), gone).string();
    if (target.rfind("socket:", 0) == 0) ++of.sockets;
    of.table += e.path().filename().string() + " " + target + "\n";
  }
  while (numbers.count(of.lowestFree)) ++of.lowestFree;
  return of;
}

// With no descriptor left while it runs (its limit lowered to those it has
// open, as when something besides its connections has taken the rest), the
// server still takes players in, one at a time, and answers each: the one
// it keeps in reserve lets the next connection in, and is kept again once
// that connection's is free. Without it the connections waiting were never
// taken in until a descriptor came free: no player was answered.
//
// The server starts at a limit of 1024 (systemd's soft limit for a unit
// that sets none), where it says on standard error that it takes fewer
// connections: the thread that writes its log is there before the limit
// is lowered. Its first line at no descriptor left (the accept after a
// connection took the reserve fails: "cannot accept a connection") would
// otherwise start that thread there, and in the sanitizer build the
// undefined-behaviour checker, which looks at a new thread's object
// through a pipe of its own, finds no descriptor for the pipe, reports the
// object as bad ("invalid vptr") and ends the server.
TEST_F(ServerProgram, WithNoDescriptorLeftItStillAnswersPlayersInTurn) {
  // A limit at the lowest number free leaves none only where no number
  // below the server's highest is free: a file it opened and closed as it
  // started, beside ones opened meanwhile, leaves a gap, and the one in
  // reserve may lie above it, past the limit (a server at its limit has
  // every number below it taken). Such a run is tried again.
  for (int run = 0; run < 5; ++run) {
    int first = 0;
    bool gap = false;
    std::vector<int> players;
    std::string cannot, table;
    RunAs as;
    as.listening = [&](int port, pid_t pid) {
      // A player answered first: the door runs, with every file it keeps.
      first = HttpStatus(HttpGet(port, TableTarget(1), Deadline(5000), "127.0.0.2"));
      // Once that connection is closed, the listener is the one socket.
      for (int k = 0; k < 100 * testsupport::TimeScale() && DescriptorsOf(pid).sockets != 1; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const OpenDescriptors open = DescriptorsOf(pid);
      table = open.table;
      if ((gap = open.highest >= open.lowestFree)) return;
      rlimit was{};
      if (prlimit(pid, RLIMIT_NOFILE, nullptr, &was) != 0) {
        cannot = std::strerror(errno);
        return;
      }
      const rlimit none{static_cast<rlim_t>(open.lowestFree), was.rlim_max};
      if (prlimit(pid, RLIMIT_NOFILE, &none, nullptr) != 0) {
        cannot = std::strerror(errno);
        return;
      }
      for (int k = 0; k < 3; ++k)
        players.push_back(HttpStatus(HttpGet(port, TableTarget(1), Deadline(2000), "127.0.0.2")));
      prlimit(pid, RLIMIT_NOFILE, &was, nullptr);  // for its stop
    };
    const ProgramRun ran = RunServerProgram({"--port", "0", "--db", Db()}, dir_.str(), 1024, 30, as);
    ASSERT_TRUE(ran.listened) << ran.err;
    ASSERT_EQ(ran.err.rfind("pibbo-scoreserver: the server may open at most 1024 files", 0), 0u)
        << "a line written before it listened:\n" << ran.err;
    ASSERT_EQ(first, 404);
    if (gap && run < 4) continue;
    ASSERT_FALSE(gap) << "every run's descriptors had a gap:\n" << table;
    ASSERT_EQ(cannot, "") << "no lower limit for the server";
    EXPECT_EQ(players, (std::vector<int>{404, 404, 404})) << ran.err << table;
    EXPECT_EQ(ran.status, 0) << ran.err;
    return;
  }
}

// A limit of open files below what the fewest places want beside the
// server's own files is refused before the database is opened, with the
// limit to set; at that limit the server starts, and beside 2000
// unfinished requests from 20 addresses it answers a player. (At 64 it
// used to start, saying it took 8 connections, and answer no one beside
// such a flood.)
TEST_F(ServerProgram, ALimitOfOpenFilesTooLowForTheFewestPlacesIsRefusedWithTheLimitToSet) {
  ASSERT_NO_FATAL_FAILURE(RoomForAFlood(2200));
  if (IsSkipped()) return;
  const auto start = [this](int limit, const RunAs& as) {
    const std::string folder = dir_ / ("limit" + std::to_string(limit));
    std::filesystem::create_directory(folder);
    return RunServerProgram({"--port", "0", "--db", "scores.db"}, folder, limit, 60, as);
  };
  const ProgramRun refused = start(64, {});
  EXPECT_EQ(refused.status, 1);
  ASSERT_FALSE(refused.listened) << refused.err;
  const std::string raise = "; raise it to ";
  const size_t at = refused.err.find(raise);
  ASSERT_NE(at, std::string::npos) << refused.err;
  const int least = std::atoi(refused.err.c_str() + at + raise.size());
  const std::string n = std::to_string(least);
  EXPECT_EQ(refused.err.rfind("pibbo-scoreserver: the server may open at most 64 files (its limit of open files), too"
                              " few for the 8 connections it takes at the fewest, which keep players served while"
                              " other clients flood it (with fewer, a flood of connections leaves no player served): ",
                              0),
            0u)
      << refused.err;
  EXPECT_NE(refused.err.find(raise + n + " or more (LimitNOFILE=" + n + " in the unit's [Service] section, ulimit -n " +
                             n + " where it is started by hand)"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(FilesIn(dir_ / "limit64"), std::vector<std::string>{});
  ASSERT_GT(least, 64);
  ASSERT_LT(least, 1024);
  const ProgramRun below = start(least - 1, {});
  EXPECT_EQ(below.status, 1);
  EXPECT_NE(below.err.find(raise + n + " or more"), std::string::npos) << below.err;

  std::vector<std::string> player;
  RunAs as;
  as.listening = [&](int port, pid_t) {
    const std::vector<int> flood = HalfHeads(port, 3, 20, 100);
    for (int k = 0; k < 3; ++k) player.push_back(HttpGet(port, TableTarget(1), 20000, "127.0.0.2"));
    for (int fd : flood) close(fd);
  };
  const ProgramRun served = start(least, as);
  ASSERT_TRUE(served.listened) << served.err;
  for (const std::string& reply : player) EXPECT_EQ(HttpStatus(reply), 404) << reply;
  EXPECT_EQ(served.status, 0) << served.err;
}

}  // namespace
