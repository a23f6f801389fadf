// Rounds of the score server's database files taken from under it (the
// rounds of tests/support/store_files.h), against any build of the server,
// counted: what the players and the host saw, round by round, and a line
// per scenario and server. Run by bench/store_files_run.sh.
//
//   store_files_bench SERVER[,SERVER...] SCENARIO ROUNDS FOLDER [LIBRARY]
//
// With more than one server, each round is run on each in turn (the same
// round, one after the other), so that they share the machine's moments.
// SCENARIO is one of
//   replace-log        another database moved onto the server's under load,
//                      its log first, then its file
//   replace-file       the same, its file alone
//   replace-log-held   replace-log with a reader held as it is moved
//                      (LIBRARY: the tests' libheld_reader.so)
//   replace-file-held  replace-file with a reader held
//   wal-removed-kill   the log removed under uploads, then SIGKILL and a start
//   wal-foreign-kill   another database's log moved onto the server's, then
//                      SIGKILL and a start
//   wal-foreign-term   the same, then SIGTERM and a start
//   wal-quiet-kill     200 games acknowledged, 0.5 s of table fetches, the
//                      log removed and no write after; SIGKILL once told
//                      (or 3 s on) and a start
//   wal-quiet-put      the same, then a game sent, another database's log
//                      put at the log's name, SIGTERM and a start
//   wal-busy-kill      the log removed while two players upload and one
//                      fetches tables, SIGKILL 0.4 ms to 28 ms after (spread
//                      evenly on a log scale over the rounds) and a start
//   wal-commit-held    the log removed while a game's commit is held at its
//                      sync (LIBRARY: the tests' libheld_commit.so), SIGKILL
//                      as soon as it is answered, and a start
//   spoiled-file       bytes that are no database written over the server's
//                      database (as cp writes), the file removed, a game sent
//   spoiled-log        another database written over it, its log removed
//   spoiled-moved      a page of it zeroed, the file moved (a check of it
//                      finds a hundred faults)
//   wal-held-read      another program's read held from before the last
//                      games, the log removed; once told, games sent for
//                      4 s (each refused), SIGTERM 1.5 s after: the
//                      slowest answer and the stop's time
//   moved-held-read    another program's read held from before the last
//                      games and an account, the file moved; the read ended
//                      1 s after the server told of it, SIGTERM once the
//                      server says the moved file has it all (10 s at the
//                      most): what the moved file and the copy aside hold
//   moved-held-stop    the same, the read held until after the stop
//   log-then-file      another database's log moved onto the server's, and
//                      once told its file: what the copy aside holds, and
//                      whether the second was told
//   uploads            two players upload for 5 s: games acknowledged (the
//                      server's pace, with whatever it does beside)
//   start-file-log     another database moved onto the server's path while
//                      it starts: its file, then its log, 1.5 ms apart, at
//                      a moment from 0 to 15 ms after the spawn (spread
//                      evenly over the rounds); 5 new accounts if it serves,
//                      SIGKILL, and the database at the path read as the
//                      next start would find it
//   start-log-file     the same, its log first, then its file
//   start-between      its file moved in before the spawn, its log at such
//                      a moment: a start between the two moves
//   lone-log-kill      50 games acknowledged, SIGKILL (they live in the log
//                      alone), the database's file moved away alone, a
//                      start on the path, the file moved back and a start
// Each round runs in a folder of its own under FOLDER, removed after it
// (the first round of a scenario and server that went wrong is kept).
// Each SERVER (as a shell would run it) is started once alone first and
// must say it listens.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "given_server.h"
#include "scores/scores.h"
#include "store_files.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: store_files_bench SERVER[,SERVER...] SCENARIO ROUNDS FOLDER [LIBRARY]\n"
               "SCENARIO: replace-log, replace-file, replace-log-held, replace-file-held,\n"
               "          wal-removed-kill, wal-foreign-kill, wal-foreign-term, wal-quiet-kill,\n"
               "          wal-quiet-put, wal-busy-kill, wal-commit-held, spoiled-file, spoiled-log,\n"
               "          spoiled-moved, wal-held-read, moved-held-read, moved-held-stop, log-then-file,\n"
               "          uploads, start-file-log, start-log-file, start-between, lone-log-kill\n");
  return 2;
}

// The round's folder, removed unless kept.
struct RoundFolder {
  std::string path;
  bool keep = false;
  RoundFolder(const std::string& root, const std::string& name) : path(root + "/" + name) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
  }
  ~RoundFolder() {
    std::error_code ec;
    if (!keep) std::filesystem::remove_all(path, ec);
  }
};

// One server's counts over the rounds: named counts, in the order first
// added.
struct Tally {
  std::string server;
  bool kept = false;
  std::vector<std::pair<std::string, long>> counts;
  void Add(const std::string& name, long n) {
    for (auto& [what, count] : counts)
      if (what == name) {
        count += n;
        return;
      }
    counts.emplace_back(name, n);
  }
  // A count that keeps the largest `n` given, not their sum.
  void Most(const std::string& name, long n) {
    for (auto& [what, count] : counts)
      if (what == name) {
        count = std::max(count, n);
        return;
      }
    counts.emplace_back(name, n);
  }
  std::string Line() const {
    std::string line;
    for (const auto& [what, count] : counts) line += (line.empty() ? "" : ", ") + what + " " + std::to_string(count);
    return line;
  }
};

std::string YesNo(bool b) { return b ? "yes" : "no"; }

// A round of the kind `Round` run on `server` in `folder`, with what the
// scenario asks besides set by `options`.
template <class Round, class Options>
Round RunRound(const std::string& server, const std::string& folder, Options&& options) {
  Round r;
  r.server = server;
  r.folder = folder;
  std::forward<Options>(options)(r);
  storefiles::Run(r);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  // (The server starts in each round's folder: the paths are made absolute.)
  const auto absolute = [](const std::string& path) { return std::filesystem::absolute(path).string(); };
  std::vector<Tally> servers;
  {
    std::istringstream list(argv[1]);
    for (std::string one; std::getline(list, one, ',');)
      if (!one.empty()) {
        servers.emplace_back();
        servers.back().server = one;
      }
  }
  const std::string scenario = argv[2], root = absolute(argv[4]), library = argc > 5 ? absolute(argv[5]) : "";
  const int rounds = std::atoi(argv[3]);
  const bool replace = scenario.rfind("replace-", 0) == 0, held = scenario.ends_with("-held");
  const std::vector<std::string> known = {"replace-log",      "replace-file",   "replace-log-held", "replace-file-held",
                                          "wal-removed-kill", "wal-foreign-kill", "wal-foreign-term", "wal-quiet-kill",
                                          "wal-quiet-put",    "wal-busy-kill",  "wal-commit-held",  "spoiled-file",
                                          "spoiled-log",      "spoiled-moved",  "wal-held-read",    "uploads",
                                          "start-file-log",   "start-log-file", "start-between",    "lone-log-kill",
                                          "moved-held-read",  "moved-held-stop", "log-then-file"};
  if (rounds <= 0 || servers.empty() || std::find(known.begin(), known.end(), scenario) == known.end())
    return Usage();
  for (Tally& t : servers) t.server = givenserver::ServerOrExit("store_files_bench", t.server);
  if (held && library.empty()) return Usage();
  GetUniqueKey();
  for (int k = 1; k <= rounds; ++k) {
    for (size_t s = 0; s < servers.size(); ++s) {
      Tally& t = servers[s];
      RoundFolder folder(root, scenario + "-" + std::to_string(s) + "-" + std::to_string(k));
      std::string line, setup;
      bool wrong = false;
      if (replace) {
        const auto r = RunRound<storefiles::ReplaceRound>(t.server, folder.path, [&](auto& o) {
          o.log = scenario.rfind("replace-log", 0) == 0;
          o.preload = held ? library : "";
        });
        setup = r.setup;
        if (setup.empty()) {
          t.Add("500 NOT READ until the stop", r.stuck);
          t.Add("rounds with wrong answers", !r.wrong.empty());
          t.Add("acknowledged games and accounts", r.games + r.accounts);
          t.Add("of them lost", r.missing);
          t.Add("rounds losing any", r.missing > 0);
          t.Add("\"is lost\" said", r.saidLost);
          t.Add("copy aside failed", r.copyFailed || r.copy.empty());
          t.Add("exit not 0", r.status != 0);
          t.Add("reader held", r.held);
        }
        wrong = r.stuck || !r.wrong.empty() || r.missing > 0 || r.saidLost || r.copyFailed || r.copy.empty() ||
                r.status != 0;
        line = "held " + YesNo(r.held) + ", " + std::to_string(r.right) + " right, " + std::to_string(r.refused) +
               " refused, wrong: \"" + r.wrong + "\", refused until the stop: " + YesNo(r.stuck) + ", " +
               std::to_string(r.games) + " games and " + std::to_string(r.accounts) + " accounts acknowledged, " +
               std::to_string(r.missing) + " not in the copy \"" + r.copy + "\", copy failed: " +
               YesNo(r.copyFailed) + ", \"is lost\": " + YesNo(r.saidLost) + ", exit " + std::to_string(r.status);
      } else if (scenario == "wal-removed-kill" || scenario.rfind("wal-foreign", 0) == 0) {
        const auto r = RunRound<storefiles::WalRound>(t.server, folder.path, [&](auto& o) {
          o.foreign = scenario.rfind("wal-foreign", 0) == 0;
          o.kill = scenario.ends_with("-kill");
        });
        setup = r.setup;
        if (setup.empty()) {
          t.Add("log taken told", r.told);
          t.Add("games acknowledged once told", r.acknowledgedAfter);
          t.Add("acknowledged games", r.games);
          t.Add("of them lost after restart", r.lost);
          t.Add("rounds losing any", r.lost > 0);
          t.Add("integrity not ok", r.integrity != "ok");
          t.Add("foreign rows read in", r.replayed);
          t.Add("start after failed", !r.restarted);
          t.Add("\"is lost\" said", r.saidLost);
          t.Add("foreign log moved while running", r.foreign && !r.foreignThere);
          if (!r.kill) {
            t.Add("exit not 0", r.status != 0);
            t.Add("foreign log aside and told", !r.aside.empty() && r.asideTold);
            t.Add("aside whole", r.asideWhole);
          }
        }
        wrong = !r.told || r.acknowledgedAfter > 0 || r.lost > 0 || r.integrity != "ok" || r.replayed ||
                !r.restarted || (!r.kill && (r.status != 0 || !r.asideWhole || !r.asideTold)) ||
                (r.foreign && !r.foreignThere);
        line = "told: " + (r.told ? "\"" + r.toldLine + "\"" : std::string("no")) + ", " +
               std::to_string(r.acknowledgedAfter) + " of " + std::to_string(r.sentAfter) +
               " games acknowledged once told, " + std::to_string(r.games) + " acknowledged, " +
               std::to_string(r.lost) + " lost after the start, integrity " + r.integrity +
               ", foreign rows read in: " + YesNo(r.replayed) + ", start after: " + (r.restarted ? "ok" : "failed");
        if (r.foreign) line += ", foreign log at its place while running: " + YesNo(r.foreignThere);
        if (!r.kill)
          line += ", exit " + std::to_string(r.status) + ", aside \"" + r.aside + "\" whole: " + YesNo(r.asideWhole) +
                  ", told: " + YesNo(r.asideTold);
      } else if (scenario.rfind("wal-quiet", 0) == 0) {
        const auto r = RunRound<storefiles::QuietRound>(t.server, folder.path, [&](auto& o) {
          o.put = scenario == "wal-quiet-put";
        });
        setup = r.setup;
        if (setup.empty()) {
          t.Add("told without a write", r.toldMs >= 0);
          t.Add("acknowledged games", r.acknowledged);
          t.Add("of them lost after restart", r.after.lost);
          t.Add("rounds losing any", r.after.lost > 0);
          t.Add("own accounts lost after restart", !r.after.accountsKept);
          t.Add("integrity not ok", r.after.integrity != "ok");
          t.Add("foreign rows read in", r.after.replayed);
          t.Add("start after failed", !r.after.started);
          if (r.put) {
            t.Add("games acknowledged once removed", r.acknowledgedAfter);
            t.Add("exit not 0", r.status != 0);
            t.Add("put file aside, whole and told", !r.aside.empty() && r.asideWhole && r.asideTold);
            t.Add("-shm left at the stop", r.shmLeft);
          }
        }
        wrong = r.toldMs < 0 || r.after.lost > 0 || !r.after.accountsKept || r.after.integrity != "ok" ||
                r.after.replayed || !r.after.started ||
                (r.put && (r.status != 0 || r.aside.empty() || !r.asideWhole || !r.asideTold || r.shmLeft));
        line = "told " + (r.toldMs >= 0 ? std::to_string(r.toldMs) + " ms after the removal" : std::string("never")) +
               ", " + std::to_string(r.acknowledged) + " acknowledged, " + std::to_string(r.after.lost) +
               " lost after the start, own accounts kept: " + YesNo(r.after.accountsKept) + ", integrity " +
               r.after.integrity + ", foreign rows read in: " + YesNo(r.after.replayed);
        if (r.put)
          line += ", exit " + std::to_string(r.status) + ", aside \"" + r.aside + "\" whole: " + YesNo(r.asideWhole) +
                  ", told: " + YesNo(r.asideTold) + ", -shm left: " + YesNo(r.shmLeft);
      } else if (scenario == "wal-busy-kill") {
        const auto r = RunRound<storefiles::BusyKillRound>(t.server, folder.path, [&](auto& o) {
          o.killAfterUs = static_cast<int>(400 * std::pow(70.0, rounds > 1 ? (k - 1.0) / (rounds - 1.0) : 0.0));
        });
        setup = r.setup;
        if (setup.empty()) {
          t.Add("acknowledged games", r.acknowledged);
          t.Add("of them lost after restart", r.after.lost);
          t.Add("rounds losing any", r.after.lost > 0);
          t.Add("integrity not ok", r.after.integrity != "ok");
          t.Add("start after failed", !r.after.started);
        }
        wrong = r.after.lost > 0 || r.after.integrity != "ok" || !r.after.started;
        line = "killed " + std::to_string(r.killAfterUs) + " us after the removal, " + std::to_string(r.acknowledged) +
               " acknowledged, " + std::to_string(r.after.lost) + " lost after the start, integrity " +
               r.after.integrity;
      } else if (scenario == "wal-commit-held") {
        const auto r = RunRound<storefiles::CommitHoldRound>(t.server, folder.path, [&](auto& o) {
          o.preload = library;
        });
        setup = r.setup.empty() && !r.held ? "the commit was not held" : r.setup;
        if (setup.empty()) {
          t.Add("held game acknowledged", r.acknowledged);
          t.Add("acknowledged and lost", r.acknowledged && !r.found);
          t.Add("told before the kill (the line may be on its way then)", r.told);
          t.Add("other games lost", r.after.lost);
        }
        wrong = (r.acknowledged && !r.found) || r.after.lost > 0;
        line = "answered \"" + r.answer + "\", found after the start: " + YesNo(r.found) + ", told before the kill: " +
               YesNo(r.told);
      } else if (scenario.rfind("spoiled-", 0) == 0) {
        const auto r = RunRound<storefiles::SpoiledRound>(t.server, folder.path, [&](auto& o) {
          o.log = scenario == "spoiled-log";
          o.moved = scenario == "spoiled-moved";
        });
        setup = r.setup;
        const bool copyCalledSaved = !r.copy.empty(), copyNotWhole = copyCalledSaved && r.copyCheck != "ok";
        const bool calledWholeNotWhole = r.log && r.saidWhole && (r.fileCheck != "ok" || r.lost > 0);
        int notItsOwn = 0;  // lines of standard error not the server's, or over 4 KiB
        std::istringstream lines(r.err);
        for (std::string l; std::getline(lines, l);)
          notItsOwn += l.rfind("pibbo-scoreserver: ", 0) != 0 || l.size() >= 4096;
        if (setup.empty()) {
          t.Add("told", !r.told.empty());
          t.Add("copy called saved", copyCalledSaved);
          t.Add("of them not whole", copyNotWhole);
          t.Add("told not whole, with what to do", r.told.find("cannot be read whole") != std::string::npos ||
                                                       r.told.find("not whole (") != std::string::npos);
          t.Add("database called whole", r.saidWhole);
          t.Add("called whole and not", calledWholeNotWhole);
          t.Add("lines not the server's or over 4 KiB", notItsOwn);
        }
        wrong = r.told.empty() || copyNotWhole || calledWholeNotWhole || notItsOwn > 0;
        line = "copy \"" + r.copy + "\" (" + r.copyCheck + "), database after: " + r.fileCheck + ", " +
               std::to_string(r.lost) + " acknowledged games not in it, told: " + r.told;
        while (!line.empty() && line.back() == '\n') line.pop_back();
      } else if (scenario == "wal-held-read") {
        const auto r = RunRound<storefiles::HeldSnapshotRound>(t.server, folder.path, [](auto&) {});
        setup = r.setup;
        const bool held = r.toldLine.find("could not be written there yet") != std::string::npos;
        if (setup.empty()) {
          t.Add("the read held the log up", held);
          t.Add("games sent once the log was removed", r.writes);
          t.Add("of them acknowledged", r.acknowledged);
          t.Most("slowest refusal (ms)", r.slowestWriteMs);
          t.Add("refusals over 6 s", r.slowestWriteMs > 6000);
          t.Most("slowest stop (ms)", r.stopMs);
          t.Add("stops over 6 s", r.stopMs > 6000);
          t.Add("exit not 0", r.status != 0);
        }
        wrong = !held || r.acknowledged > 0 || r.slowestWriteMs > 6000 || r.stopMs > 6000 || r.status != 0;
        line = "held: " + YesNo(held) + ", " + std::to_string(r.writes) + " games sent once the log was removed, " +
               std::to_string(r.acknowledged) + " acknowledged, the slowest answered in " +
               std::to_string(r.slowestWriteMs) + " ms; stopped in " + std::to_string(r.stopMs) + " ms, exit " +
               std::to_string(r.status);
      } else if (scenario.rfind("moved-held-", 0) == 0) {
        const auto r = RunRound<storefiles::MovedHeldRound>(t.server, folder.path, [&](auto& o) {
          o.release = scenario == "moved-held-read" ? 1 : -1;
        });
        setup = r.setup;
        const bool toldAll = r.told.find("now written into the file where the database") != std::string::npos,
                   toldNot = r.told.find("went is not whole") != std::string::npos;
        if (setup.empty()) {
          t.Add("acknowledged", r.acknowledged);
          t.Add("of them in the moved file", r.acknowledged - r.movedLost);
          t.Add("moved files not ok (integrity_check)", r.movedCheck != "ok");
          t.Add("of them in the copy aside", r.copy.empty() ? 0 : r.acknowledged - r.copyLost);
          t.Add("told the moved file has it all", toldAll);
          t.Add("told the moved file is not whole", toldNot);
        }
        wrong = !r.copy.empty() ? r.copyLost > 0 : r.movedLost > 0;
        wrong = wrong || (r.movedLost > 0 && !toldNot) || (toldAll && r.movedLost > 0);
        line = std::to_string(r.acknowledged) + " acknowledged; moved file: " + r.movedCheck + ", " +
               std::to_string(r.acknowledged - r.movedLost) + " of them; copy \"" + r.copy + "\": " +
               std::to_string(r.copy.empty() ? 0 : r.acknowledged - r.copyLost) + " of them; told all: " +
               YesNo(toldAll) + ", told not whole: " + YesNo(toldNot);
      } else if (scenario == "log-then-file") {
        const auto r = RunRound<storefiles::TakenTwiceRound>(t.server, folder.path, [](auto&) {});
        setup = r.setup;
        const bool told = r.told.find("the database " + folder.path + "/scores.db was replaced") != std::string::npos;
        if (setup.empty()) {
          t.Add("acknowledged", r.acknowledged);
          t.Add("of them in a copy aside", r.acknowledged - r.copyLost);
          t.Add("file replaced told", told);
          t.Add("the other database left whole at the path", r.otherAtPath);
        }
        wrong = r.copyLost > 0 || !told;
        line = std::to_string(r.acknowledged) + " acknowledged, " + std::to_string(r.acknowledged - r.copyLost) +
               " of them in a copy aside; the file replaced told: " + YesNo(told) +
               "; the other database at the path: " + YesNo(r.otherAtPath);
      } else if (scenario.rfind("start-", 0) == 0) {
        const auto r = RunRound<storefiles::StartRound>(t.server, folder.path, [&](auto& o) {
          o.order = scenario == "start-file-log"   ? storefiles::StartRound::kFileThenLog
                    : scenario == "start-log-file" ? storefiles::StartRound::kLogThenFile
                                                   : storefiles::StartRound::kBetween;
          o.delayUs = (k - 1) * 15000 / rounds;
        });
        setup = r.setup;
        const int gamesLost = storefiles::kOtherGames - r.otherGames,
                  accountsLost = storefiles::kOtherAccounts - r.otherAccounts;
        if (setup.empty()) {
          t.Add("starts failed", !r.started);
          t.Add("of them saying the files were moved or replaced",
                !r.started &&
                    (r.failedWith.find("moved, replaced or removed while the server started") != std::string::npos ||
                     r.failedWith.find("is not the database's log") != std::string::npos));
          t.Add("served mixed", r.mixed);
          t.Add("databases spoiled (integrity_check not ok)", r.integrity != "ok");
          t.Add("the other's log removed", r.otherLogGone);
          t.Add("the other's games lost", gamesLost);
          t.Add("the other's accounts lost", accountsLost);
          t.Add("rounds losing any", gamesLost > 0 || accountsLost > 0);
          t.Add("new accounts acknowledged", r.acknowledged);
        }
        wrong = r.mixed || r.integrity != "ok" || gamesLost > 0 || accountsLost > 0 || r.otherLogGone;
        line = "moves at " + std::to_string(r.delayUs) + " us: " +
               (r.started ? "started, holding " + r.held + (r.mixed ? " (mixed)" : "") + ", " +
                                std::to_string(r.acknowledged) + " of 5 new accounts acknowledged"
                          : "failed: " + r.failedWith) +
               "; then at the path: integrity " + r.integrity + ", the other's games " + std::to_string(r.otherGames) +
               " of " + std::to_string(storefiles::kOtherGames) + ", accounts " + std::to_string(r.otherAccounts) +
               " of " + std::to_string(storefiles::kOtherAccounts) + ", its log " + (r.otherLogGone ? "gone" : "there");
      } else if (scenario == "lone-log-kill") {
        const auto r = RunRound<storefiles::LoneLogRound>(t.server, folder.path, [](auto&) {});
        setup = r.setup;
        if (setup.empty()) {
          t.Add("games acknowledged, then in the log alone", r.inLogOnly ? r.acknowledged : 0);
          t.Add("starts beside the log alone refused", r.refused);
          t.Add("logs left as they were", r.logUntouched);
          t.Add("of the games, kept (found by the start with the file moved back)", r.acknowledged - r.after.lost);
          t.Add("integrity not ok", r.after.integrity != "ok");
        }
        wrong = !r.inLogOnly || r.after.lost > 0 || r.after.integrity != "ok";
        line = std::to_string(r.acknowledged) + " acknowledged (in the log alone: " + YesNo(r.inLogOnly) +
               "), the start beside the log alone " + (r.refused ? "refused: " + r.refusal : std::string("served")) +
               "; log left as it was: " + YesNo(r.logUntouched) + "; with the file back, " +
               std::to_string(r.acknowledged - r.after.lost) + " kept, integrity " + r.after.integrity;
      } else {  // uploads
        std::set<int64_t> ann;
        const std::string db = folder.path + "/scores.db";
        setup = storefiles::Seed(t.server, folder.path, db, 0, ann);
        int acked = 0;
        if (setup.empty()) {
          testsupport::LiveServer server(t.server, folder.path,
                                         {"--port", "0", "--db", db, "--seconds-per-game", "0"});
          std::set<std::string> games;
          std::mutex m;
          std::atomic<int> n{0};
          const auto until = storefiles::Clock::now() + std::chrono::seconds(5);
          std::vector<std::thread> players;
          for (int u = 0; u < 2; ++u)
            players.emplace_back([&, u] {
              for (int g = 0; g < 200000 && storefiles::Clock::now() < until; ++g)
                n += storefiles::Upload(server.port(), u, 10000 * (u + 1) + g, games, m);
            });
          for (std::thread& p : players) p.join();
          acked = n;
          t.Add("games acknowledged in 5 s", acked);
        }
        line = std::to_string(acked) + " games acknowledged in 5 s";
      }
      if (!setup.empty()) {
        t.Add("not set up", 1);
        line = "not set up: " + setup;
        wrong = false;
      } else {
        t.Add("rounds", 1);
      }
      if (wrong && !t.kept) {
        folder.keep = t.kept = true;
        line += " (folder kept: " + folder.path + ")";
      }
      std::printf("%s round %d, %s: %s\n", scenario.c_str(), k, t.server.c_str(), line.c_str());
      std::fflush(stdout);
    }
  }
  for (const Tally& t : servers)
    std::printf("SUMMARY %s %s: %s\n", scenario.c_str(), t.server.c_str(), t.Line().c_str());
  return 0;
}
