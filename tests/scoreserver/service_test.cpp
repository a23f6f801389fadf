// The score server as a systemd service: the ready notice it sends on
// $NOTIFY_SOCKET (the unit's Type=notify) once it takes connections, and
// none when its start fails; that neither the notice nor the stop waits
// for outputs nobody reads; the shipped unit as systemd-analyze reads it;
// the unit's start limit against the README's blocks that start it;
// the "listening on" line on either side of a pseudo-terminal; and a
// SIGHUP's clean stop, which the unit starts again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pty.h"
#include "score_server.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::HttpBody;
using testsupport::HttpGet;
using testsupport::RunCommand;
using testsupport::TableTarget;

// A datagram socket bound to `name` as NOTIFY_SOCKET names one: a path, or
// an abstract name after '@'. -1 when it could not be made.
int NotifyReceiver(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A run of the server program with NOTIFY_SOCKET=`notifySocket`, the
// messages arriving on `receiver` (-1: none is read) as they come. At the
// ready notice (or, with no receiver, at "listening on"), the test looks at
// what the server has written so far and fetches a table from the port it
// names; then it stops the server (SIGTERM). One that has not ended within
// 20 s (times the tests' time scale) is killed.
struct NotifiedRun {
  int status = -1;  // the exit code; -1 when it did not end of itself
  std::vector<std::string> messages;
  bool listeningAtReady = false;  // "listening on" was out when READY=1 came
  bool servedAtReady = false;     // and the port it named served a table at once
  std::string out, err;
};

NotifiedRun RunNotified(const std::vector<std::string>& args, const std::string& notifySocket, int receiver,
                        const std::string& folder) {
  NotifiedRun run;
  std::vector<std::string> all = {PIBBO_SCORESERVER};
  all.insert(all.end(), args.begin(), args.end());
  const testsupport::StartedProgram program = testsupport::StartProgram(all, folder, {"NOTIFY_SOCKET=" + notifySocket});
  if (program.pid < 0) return run;
  const pid_t pid = program.pid;
  const auto readSome = [&run, &program](int fd) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) (fd == program.out ? run.out : run.err).append(buffer, static_cast<size_t>(n));
    return n > 0;
  };
  const auto receive = [&run, receiver] {
    char buffer[4096];
    ssize_t n;
    bool ready = false;
    while (receiver >= 0 && (n = recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      run.messages.emplace_back(buffer, static_cast<size_t>(n));
      ready = ready || ("\n" + run.messages.back()).find("\nREADY=1\n") != std::string::npos;
    }
    return ready;
  };
  // Serves a table on the port its "listening on" line names.
  const auto serves = [&run] {
    const int port = testsupport::ListeningPort(run.out);
    return port >= 0 && HttpBody(HttpGet(port, TableTarget(1))).find("<HEAD>") != std::string::npos;
  };
  const auto end = Clock::now() + std::chrono::duration<double>(testsupport::LimitSeconds(20));
  bool stopped = false, killed = false;
  for (pollfd p[3] = {{program.out, POLLIN, 0}, {program.err, POLLIN, 0}, {receiver, POLLIN, 0}};
       p[0].fd >= 0 || p[1].fd >= 0;) {
    if (Clock::now() >= end && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(p, 3, 100) <= 0) continue;
    if (p[2].revents && receive() && !stopped) {
      // What the server had written before it said it was ready is in the
      // pipe by now.
      for (pollfd o{program.out, POLLIN, 0}; o.fd >= 0 && poll(&o, 1, 0) > 0 && readSome(o.fd);) {
      }
      run.listeningAtReady = run.out.find('\n') != std::string::npos;
      run.servedAtReady = serves();
      kill(pid, SIGTERM);
      stopped = true;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !p[i].revents) continue;
      if (!readSome(p[i].fd)) {
        close(p[i].fd);
        p[i].fd = -1;
      }
    }
    if (receiver < 0 && !stopped && run.out.find('\n') != std::string::npos) {
      EXPECT_TRUE(serves()) << run.out;
      kill(pid, SIGTERM);
      stopped = true;
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  receive();
  if (!killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Under systemd's Type=notify the start ends when the server says READY=1:
// it says so once, only when its port serves (whichever kind of socket
// systemd names), and never when its start fails, so that `systemctl
// start` fails with it. A NOTIFY_SOCKET that leads nowhere is told and
// costs the players nothing; without one (every other test of the program)
// nothing is sent.
TEST(ServerReadyNotice, SaysReadyOnceItServesAndNeverWhenItsStartFails) {
  testsupport::TempDir dir("ready-notice");
  int held = 0;
  const int holder = testsupport::ListenOnLoopback(8, held);
  ASSERT_GE(holder, 0);
  const std::string abstract = "@pibbo-ready-" + std::to_string(getpid());
  const struct Case {
    const char* what;
    std::string socket;  // NOTIFY_SOCKET
    bool listen;         // the test listens on it
    std::vector<std::string> args;
    int status;
    bool ready;
  } cases[] = {
      {"a socket at a path", dir / "notify", true, {"--port", "0"}, 0, true},
      {"an abstract socket", abstract, true, {"--port", "0"}, 0, true},
      {"its port taken", dir / "notify", true, {"--port", std::to_string(held)}, 1, false},
      {"no folder for its database", dir / "notify", true, {"--port", "0", "--db", dir / "none/scores.db"}, 1, false},
      {"no one listening at NOTIFY_SOCKET", dir / "nobody-here", false, {"--port", "0"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir / "notify");
    const int receiver = c.listen ? NotifyReceiver(c.socket) : -1;
    ASSERT_TRUE(!c.listen || receiver >= 0) << c.socket;
    std::vector<std::string> args = c.args;
    if (std::find(args.begin(), args.end(), "--db") == args.end()) args.insert(args.end(), {"--db", dir / "scores.db"});
    const NotifiedRun run = RunNotified(args, c.socket, receiver, dir.str());
    if (receiver >= 0) close(receiver);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.ready) {
      ASSERT_EQ(run.messages.size(), 1u);
      EXPECT_EQ(run.messages[0].rfind("READY=1\n", 0), 0u) << run.messages[0];
      EXPECT_TRUE(run.listeningAtReady) << "READY=1 before \"listening on\"";
      EXPECT_TRUE(run.servedAtReady) << run.out;
    } else {
      EXPECT_EQ(run.messages, std::vector<std::string>{});
    }
    if (!c.listen) {
      EXPECT_NE(run.err.find("cannot tell systemd it is ready"), std::string::npos) << run.err;
    }
  }
  close(holder);
}

const std::string kUnit = std::string(PIBBO_SOURCE_DIR) + "/scoreserver/pibbo-scoreserver.service";
const std::string kReadme = std::string(PIBBO_SOURCE_DIR) + "/scoreserver/README.md";

// The README's ```sh blocks, each as its shell lines.
std::vector<std::vector<std::string>> ReadmeShellBlocks() {
  std::ifstream in(kReadme);
  std::vector<std::vector<std::string>> blocks;
  bool inShell = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      inShell = line == "```sh";
      if (inShell) blocks.emplace_back();
    } else if (inShell) {
      blocks.back().push_back(line);
    }
  }
  return blocks;
}

// The unit as installed (and with the README's drop-in of options) in a
// root of its own: systemd-analyze finds nothing to say about it. Where
// systemd-analyze is missing there is nothing to run.
TEST(ServerUnit, VerifiesCleanAloneAndWithTheReadmesDropIn) {
  int status = 0;
  RunCommand("systemd-analyze --version", status);
  if (status != 0) GTEST_SKIP() << "no systemd-analyze here";
  testsupport::TempDir root("unit-root");
  namespace fs = std::filesystem;
  fs::create_directories(root.path() / "usr/lib/systemd");
  fs::copy("/usr/lib/systemd/system", root.path() / "usr/lib/systemd/system", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(root.path() / "usr/local/bin");
  fs::copy_file(PIBBO_SCORESERVER, root.path() / "usr/local/bin/pibbo-scoreserver");
  fs::create_directories(root.path() / "etc/systemd/system");
  fs::copy_file(kUnit, root.path() / "etc/systemd/system/pibbo-scoreserver.service");
  const std::string verify = "systemd-analyze verify --root='" + root.str() + "' pibbo-scoreserver.service";
  std::string said = RunCommand(verify, status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "");

  std::string dropIn;
  for (const std::vector<std::string>& block : ReadmeShellBlocks())
    for (const std::string& line : block)
      if (line.rfind("printf '[Service]", 0) == 0) dropIn = line;
  ASSERT_NE(dropIn, "") << "the drop-in of options in " << kReadme;
  fs::create_directories(root.path() / "etc/systemd/system/pibbo-scoreserver.service.d");
  dropIn = std::regex_replace(dropIn, std::regex(" /etc/systemd/"), " '" + root.str() + "'/etc/systemd/");
  said = RunCommand(dropIn, status);
  ASSERT_EQ(status, 0) << dropIn << "\n" << said;
  said = RunCommand(verify, status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "");
}

// systemd counts every start against the unit's limit, the host's own
// (start, restart, enable --now) as well as its restarts after a failure.
// A start that always fails must meet the limit within minutes, however
// long each try takes to fail (up to SQLite's 5 s wait on a locked
// database), or it would be tried for ever. From systemd 255 on only
// `systemctl reset-failed` (or the end of the window) clears the count, a
// daemon-reload no longer does: so each block of the README that starts
// the server clears it before its starts, and makes fewer than the limit,
// or a host who mends a start that kept failing and follows the block
// would be refused.
TEST(ServerUnit, TheStartLimitEndsAFailingStartAndSparesTheReadmesBlocks) {
  std::map<std::string, std::string> unit;
  std::ifstream in(kUnit);
  for (std::string line; std::getline(in, line);) {
    const size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    unit[line.substr(0, equals)] = line.substr(equals + 1);
  }
  EXPECT_EQ(unit["Type"], "notify");
  EXPECT_EQ(unit["Restart"], "on-failure");
  const int burst = std::atoi(unit["StartLimitBurst"].c_str());
  const int interval = std::atoi(unit["StartLimitIntervalSec"].c_str());
  const int restartSec = std::atoi(unit["RestartSec"].c_str());
  ASSERT_GT(burst, 0);
  ASSERT_GT(restartSec, 0);
  constexpr int kSlowestFailure = 5;
  EXPECT_LE(burst * (restartSec + kSlowestFailure), interval) << "a failing start would be tried for ever";
  EXPECT_LE(interval, 300);

  const std::regex start(R"(\bsystemctl (start|restart|try-restart|reload-or-restart|enable --now) )");
  int blocksThatStart = 0;
  for (const std::vector<std::string>& block : ReadmeShellBlocks()) {
    bool cleared = false, starts = false;
    int sinceCleared = 0;
    for (const std::string& line : block) {
      if (line.find("systemctl reset-failed pibbo-scoreserver") != std::string::npos) {
        cleared = true;
        sinceCleared = 0;
      }
      const auto n = std::distance(std::sregex_iterator(line.begin(), line.end(), start), std::sregex_iterator());
      if (n == 0) continue;
      starts = true;
      sinceCleared += static_cast<int>(n);
      EXPECT_TRUE(cleared) << "a start the count may refuse: " << line;
      EXPECT_LT(sinceCleared, burst) << line;
    }
    blocksThatStart += starts;
  }
  EXPECT_GT(blocksThatStart, 0) << kReadme;
}

// Waits for the server `pid`, asked to stop at `stop`, to end: killed
// when it has not within 10 s of then. Its wait status.
int WaitForEnd(pid_t pid, Clock::time_point stop) {
  int status = -1;
  const auto killBy = stop + std::chrono::duration<double>(testsupport::LimitSeconds(10));
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= killBy) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status;
}

// The server started with `out` and `err` as its standard output and
// error and NOTIFY_SOCKET=`notifySocket`, its database in `folder`, after
// `prepare` has run in it; ended with the test, should that end first. -1
// when it did not start.
pid_t StartWithOutputs(const std::string& folder, const std::string& notifySocket, int out, int err,
                       const std::function<void()>& prepare = {}) {
  std::vector<std::string> args = {PIBBO_SCORESERVER, "--port", "0", "--db", folder + "/scores.db"};
  std::vector<std::string> env = {"NOTIFY_SOCKET=" + notifySocket};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    testsupport::EndWithTheTest(test);
    if (prepare) prepare();
    if (dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
    close_range(3, ~0U, 0);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// A standard output or error that takes nothing (a full pipe whose reader
// has stopped reading) holds up nothing: READY=1 comes at once, the port
// it names serves, and SIGTERM ends the server with 0 within the 5 s it
// gives its outputs to take what is left. Read as the server stops, the
// pipe gets the "listening on" line; an output that takes it at once (a
// file here) has it before READY=1.
TEST(ServerReadyNotice, OutputsNobodyReadsHoldUpNeitherReadyNorRequestsNorTheStop) {
  testsupport::TempDir dir("unread-outputs");
  enum Held { kOut = 1, kErr = 2, kBoth = 3 };
  const struct {
    const char* what;
    int held;         // the outputs that go to the full pipe; the other to a file
    bool readAtStop;  // the test reads the pipe once it has sent SIGTERM
  } cases[] = {
      {"stdout", kOut, false},
      {"stdout, read as the server stops", kOut, true},
      {"stdout and stderr one pipe", kBoth, false},
      {"stdout and stderr one pipe, read as the server stops", kBoth, true},
      {"stderr", kErr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string notify = dir / "notify", file = dir / "output";
    std::filesystem::remove(notify);
    const int receiver = NotifyReceiver(notify);
    int p[2];
    ASSERT_GE(receiver, 0);
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    // Filled through a description of its own that may not wait.
    const int filler = open(("/proc/self/fd/" + std::to_string(p[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string chunk(32, '.');
    while (write(filler, chunk.data(), chunk.size()) > 0) {
    }
    close(filler);
    const int other = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = StartWithOutputs(dir.str(), notify, c.held & kOut ? p[1] : other, c.held & kErr ? p[1] : other);
    close(p[1]);
    close(other);
    ASSERT_GT(pid, 0);

    std::string ready;
    const auto readyBy = Clock::now() + std::chrono::duration<double>(testsupport::LimitSeconds(2));
    for (pollfd q{receiver, POLLIN, 0}; ready.empty() && Clock::now() < readyBy;) {
      char buffer[512];
      const ssize_t n = poll(&q, 1, 100) > 0 ? recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT) : 0;
      if (n > 0) ready.assign(buffer, static_cast<size_t>(n));
    }
    const std::string listening = "listening on 127.0.0.1:";
    const size_t at = ready.find("STATUS=" + listening);
    const int port = at == std::string::npos ? -1 : std::atoi(ready.c_str() + at + 7 + listening.size());
    EXPECT_GT(port, 0) << "no READY=1 within 2 s";
    const std::string line = listening + std::to_string(port) + "\n";
    if (!(c.held & kOut)) {
      EXPECT_EQ(testsupport::ReadBytes(file), line);
    }
    if (port > 0) {
      EXPECT_NE(HttpBody(HttpGet(port, TableTarget(1), 2000)).find("<HEAD>"), std::string::npos);
    }

    const auto stop = Clock::now();
    kill(pid, SIGTERM);
    const auto hasLine = [&line](const std::string& got) { return got.find(line) != std::string::npos; };
    const std::string read = c.readAtStop ? testsupport::ReadUntil(p[0], hasLine, 5) : "";
    const int status = WaitForEnd(pid, stop);
    const double took = std::chrono::duration<double>(Clock::now() - stop).count();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " after " << took << " s";
    EXPECT_LT(took, testsupport::LimitSeconds(8));
    if (c.readAtStop) {
      EXPECT_NE(read.find(line), std::string::npos) << read.substr(std::min(read.size(), read.find_first_not_of('.')));
    }
    close(p[0]);
    close(receiver);
  }
}

// Started from a terminal, or from a terminal program (`script`, an
// editor's) that holds the master side of one as the server's standard
// output, the "listening on" line reaches whoever reads the other side, the
// ready notice comes as ever and SIGTERM ends the server with 0. Where the
// machine gives no pseudo-terminal, it skips, saying why.
TEST(ServerReadyNotice, OnEitherSideOfAPseudoTerminalTheLineReachesTheOther) {
  testsupport::TempDir dir("pty-output");
  const struct {
    const char* what;
    bool master;  // the server has the master side, the test reads the terminal
  } cases[] = {
      {"a terminal", false},
      {"the master side of a pseudo-terminal", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string notify = dir / "notify";
    std::filesystem::remove(notify);
    const testsupport::Pty pty = testsupport::OpenPty();
    if (pty.master < 0) GTEST_SKIP() << pty.why;
    const int receiver = NotifyReceiver(notify);
    ASSERT_GE(receiver, 0);
    const int errors = open((dir / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = StartWithOutputs(dir.str(), notify, c.master ? pty.master : pty.terminal, errors);
    close(errors);
    close(c.master ? pty.master : pty.terminal);
    const int reader = c.master ? pty.terminal : pty.master;
    ASSERT_GT(pid, 0);

    const std::string got = testsupport::ReadUntil(
        reader, [](const std::string& g) { return g.find('\n') != std::string::npos; }, 5);
    std::string ready;
    for (pollfd q{receiver, POLLIN, 0}; ready.empty() && poll(&q, 1, 2000) > 0;) {
      char buffer[512];
      const ssize_t n = recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) ready.assign(buffer, static_cast<size_t>(n));
    }
    const int port = testsupport::ListeningPort(got);
    EXPECT_EQ(got, "listening on 127.0.0.1:" + std::to_string(port) + "\n");
    EXPECT_NE(ready.find("READY=1\nSTATUS=listening on 127.0.0.1:" + std::to_string(port) + "\n"), std::string::npos)
        << ready;
    if (port > 0) {
      EXPECT_NE(HttpBody(HttpGet(port, TableTarget(1), 2000)).find("<HEAD>"), std::string::npos);
    }
    kill(pid, SIGTERM);
    const int status = WaitForEnd(pid, Clock::now());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    close(reader);
    close(receiver);
  }
}

// The port a server names in its ready notice on `receiver`; -1 when none
// came within 5 s.
int ReadyPort(int receiver) {
  const std::string listening = "STATUS=listening on 127.0.0.1:";
  const auto by = Clock::now() + std::chrono::duration<double>(testsupport::LimitSeconds(5));
  for (pollfd q{receiver, POLLIN, 0}; Clock::now() < by;) {
    char buffer[512];
    const ssize_t n = poll(&q, 1, 100) > 0 ? recv(receiver, buffer, sizeof buffer, MSG_DONTWAIT) : 0;
    const std::string got = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    const size_t at = got.find(listening);
    if (at != std::string::npos) return std::atoi(got.c_str() + at + listening.size());
  }
  return -1;
}

// systemd counts an end by SIGHUP as a clean one, which Restart=on-failure
// leaves down, so the unit has it started again. The server stops on
// SIGHUP as cleanly as on SIGTERM (the log folded into the database and
// removed) and then ends by SIGHUP, whether a host sent it or its terminal
// closed; started with SIGHUP ignored (nohup) it serves on.
TEST(ServerUnit, ASighupStopsItCleanlyAndTheUnitStartsItAgain) {
  std::string restartForced;
  std::ifstream in(kUnit);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("RestartForceExitStatus=", 0) == 0) restartForced = line.substr(line.find('=') + 1);
  EXPECT_EQ(restartForced, "SIGHUP") << kUnit;

  testsupport::TempDir dir("sighup");
  enum How { kKill, kTerminalClosed, kIgnored };
  const struct {
    const char* what;
    How how;
  } cases[] = {
      {"kill -HUP", kKill},
      {"its terminal closed", kTerminalClosed},
      {"SIGHUP ignored by whoever started it (nohup)", kIgnored},
  };
  std::string skipped;  // the case the machine has no pseudo-terminal for
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The terminal is the server's controlling terminal and its outputs, in
    // a session of its own, as a shell's would be; the other cases write to
    // a file.
    testsupport::Pty pty;
    if (c.how == kTerminalClosed && (pty = testsupport::OpenPty()).master < 0) {
      skipped = std::string(c.what) + ": " + pty.why;
      continue;
    }
    const std::string notify = dir / "notify", db = dir / "scores.db";
    std::filesystem::remove(notify);
    std::filesystem::remove(db);
    const int receiver = NotifyReceiver(notify);
    ASSERT_GE(receiver, 0);
    int out = open((dir / "output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::function<void()> prepare;
    if (c.how == kTerminalClosed) {
      close(out);
      out = pty.terminal;
      const int terminal = pty.terminal;
      prepare = [terminal] {
        if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(124);
      };
    } else if (c.how == kIgnored) {
      prepare = [] { signal(SIGHUP, SIG_IGN); };
    }
    const pid_t pid = StartWithOutputs(dir.str(), notify, out, out, prepare);
    close(out);
    ASSERT_GT(pid, 0);
    const int port = ReadyPort(receiver);
    close(receiver);
    EXPECT_GT(port, 0) << "no READY=1";
    EXPECT_TRUE(std::filesystem::exists(db + "-wal"));

    const auto stop = Clock::now();
    if (c.how == kTerminalClosed) {
      close(pty.master);  // hangs the terminal up: its session's leader, the server, gets SIGHUP
    } else {
      kill(pid, SIGHUP);
    }
    if (c.how == kIgnored) {
      if (port > 0) {
        EXPECT_NE(HttpBody(HttpGet(port, TableTarget(1), 2000)).find("<HEAD>"), std::string::npos);
      }
      kill(pid, SIGTERM);
    }
    const int status = WaitForEnd(pid, stop);
    if (c.how == kIgnored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "status " << status;
    }
    EXPECT_FALSE(std::filesystem::exists(db + "-wal")) << "not a clean stop: its log is still there";
  }
  if (!skipped.empty()) GTEST_SKIP() << "case not run: " << skipped;
}

}  // namespace
