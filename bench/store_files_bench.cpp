// Rounds of the score server's database files taken from under it (the
// rounds of tests/support/store_files.h), against any build of the server,
// counted: what the players and the host saw, round by round, and a line
// per scenario. Run by bench/store_files_run.sh.
//
//   store_files_bench SERVER SCENARIO ROUNDS FOLDER [HELD_READER]
//
// SCENARIO is one of
//   replace-log        another database moved onto the server's under load,
//                      its log first, then its file
//   replace-file       the same, its file alone
//   replace-log-held   replace-log with a reader held as it is moved
//                      (HELD_READER: the tests' libheld_reader.so)
//   replace-file-held  replace-file with a reader held
//   wal-removed-kill   the log removed under uploads, then SIGKILL and a start
//   wal-foreign-kill   another database's log moved onto the server's, then
//                      SIGKILL and a start
//   wal-foreign-term   the same, then SIGTERM and a start
//   start-file-log     another database moved onto the server's path while
//                      it starts: its file, then its log, 1.5 ms apart, at
//                      a moment from 0 to 15 ms after the spawn (spread
//                      evenly over the rounds)
//   start-log-file     the same, its log first, then its file
//   start-between      its file moved in before the spawn, its log at such
//                      a moment: a start between the two moves
// For the start scenarios SERVER may name two programs, "A:B": the rounds
// alternate between them, each at the same moment in turn, with a SUMMARY
// line for each.
// Each round runs in a folder of its own under FOLDER, removed after it
// (the first round of a scenario that went wrong is kept).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scores/scores.h"
#include "store_files.h"

namespace {

using StartOrder = storefiles::StartRound::Order;

int Usage() {
  std::fprintf(stderr,
               "usage: store_files_bench SERVER SCENARIO ROUNDS FOLDER [HELD_READER]\n"
               "SCENARIO: replace-log, replace-file, replace-log-held, replace-file-held,\n"
               "          wal-removed-kill, wal-foreign-kill, wal-foreign-term,\n"
               "          start-file-log, start-log-file, start-between\n");
  return 2;
}

// The round's folder, removed unless kept.
struct RoundFolder {
  std::string path;
  bool keep = false;
  RoundFolder(const std::string& root, const std::string& scenario, int round)
      : path(root + "/" + scenario + "-" + std::to_string(round)) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
  }
  ~RoundFolder() {
    std::error_code ec;
    if (!keep) std::filesystem::remove_all(path, ec);
  }
};

// The start scenarios: `rounds` rounds for each of `servers`, alternating.
int RunStarts(const std::vector<std::string>& servers, const std::string& scenario, int rounds,
              const std::string& root) {
  struct Counts {
    int counted = 0, setups = 0, failed = 0, failedReplaced = 0, mixed = 0, spoiled = 0, logsGone = 0,
        gamesLost = 0, accountsLost = 0, roundsLost = 0, acknowledged = 0;
    bool kept = false;
  };
  std::vector<Counts> counts(servers.size());
  const StartOrder order = scenario == "start-file-log"   ? storefiles::StartRound::kFileThenLog
                           : scenario == "start-log-file" ? storefiles::StartRound::kLogThenFile
                                                          : storefiles::StartRound::kBetween;
  for (int k = 1; k <= rounds; ++k)
    for (size_t s = 0; s < servers.size(); ++s) {
      Counts& c = counts[s];
      const std::string tag = scenario + "-s" + std::to_string(s + 1);
      RoundFolder folder(root, tag, k);
      storefiles::StartRound r;
      r.server = servers[s];
      r.folder = folder.path;
      r.order = order;
      r.delayUs = (k - 1) * 15000 / rounds;
      storefiles::Run(r);
      if (!r.setup.empty()) {
        ++c.setups;
        std::printf("%s round %d: not set up: %s\n", tag.c_str(), k, r.setup.c_str());
        continue;
      }
      ++c.counted;
      const int gamesLost = storefiles::kOtherGames - r.otherGames,
                accountsLost = storefiles::kOtherAccounts - r.otherAccounts;
      c.failed += !r.started;
      c.failedReplaced += !r.started && r.failedWith.find("moved, replaced or removed while the server started") !=
                                            std::string::npos;
      c.mixed += r.mixed;
      c.spoiled += r.integrity != "ok";
      c.logsGone += r.otherLogGone;
      c.gamesLost += gamesLost;
      c.accountsLost += accountsLost;
      c.roundsLost += gamesLost > 0 || accountsLost > 0;
      c.acknowledged += r.acknowledged;
      const bool wrong = r.mixed || r.integrity != "ok" || gamesLost > 0 || accountsLost > 0 || r.otherLogGone;
      std::string line = "moves at " + std::to_string(r.delayUs) + " us: " +
                         (r.started ? "started, holding " + r.held + (r.mixed ? " (mixed)" : "") + ", " +
                                          std::to_string(r.acknowledged) + " of 5 new accounts acknowledged"
                                    : "failed: " + r.failedWith) +
                         "; then at the path: integrity " + r.integrity + ", the other's games " +
                         std::to_string(r.otherGames) + " of " + std::to_string(storefiles::kOtherGames) +
                         ", accounts " + std::to_string(r.otherAccounts) + " of " +
                         std::to_string(storefiles::kOtherAccounts) + ", its log " +
                         (r.otherLogGone ? "gone" : "there");
      if (wrong && !c.kept) {
        folder.keep = c.kept = true;
        line += " (folder kept: " + folder.path + ")";
      }
      std::printf("%s round %d: %s\n", tag.c_str(), k, line.c_str());
      std::fflush(stdout);
    }
  for (size_t s = 0; s < servers.size(); ++s) {
    const Counts& c = counts[s];
    std::printf("SUMMARY %s %s: rounds %d (not set up %d), starts failed %d (%d saying the files were moved or"
                " replaced), served mixed %d, databases spoiled (integrity_check not ok) %d, the other's log removed"
                " %d, the other's games lost %d and accounts lost %d (in %d rounds), new accounts acknowledged %d\n",
                scenario.c_str(), servers[s].c_str(), c.counted, c.setups, c.failed, c.failedReplaced, c.mixed,
                c.spoiled, c.logsGone, c.gamesLost, c.accountsLost, c.roundsLost, c.acknowledged);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
  if (std::string(argv[2]).rfind("start-", 0) == 0) {
    const std::string scenario = argv[2];
    if (scenario != "start-file-log" && scenario != "start-log-file" && scenario != "start-between") return Usage();
    std::vector<std::string> servers;
    std::string list = argv[1];
    for (size_t from = 0; from <= list.size();) {
      const size_t to = std::min(list.find(':', from), list.size());
      if (to > from) servers.push_back(std::filesystem::absolute(list.substr(from, to - from)).string());
      from = to + 1;
    }
    const int rounds = std::atoi(argv[3]);
    if (servers.empty() || rounds <= 0) return Usage();
    GetUniqueKey();
    return RunStarts(servers, scenario, rounds, std::filesystem::absolute(argv[4]).string());
  }
  // (The server starts in each round's folder: the paths are made absolute.)
  const auto absolute = [](const char* path) { return std::filesystem::absolute(path).string(); };
  const std::string server = absolute(argv[1]), scenario = argv[2], root = absolute(argv[4]),
                    preload = argc > 5 ? absolute(argv[5]) : "";
  const int rounds = std::atoi(argv[3]);
  const bool replace = scenario.rfind("replace-", 0) == 0, held = scenario.ends_with("-held");
  if (rounds <= 0 || (!replace && scenario.rfind("wal-", 0) != 0)) return Usage();
  if (held && preload.empty()) return Usage();
  GetUniqueKey();
  bool kept = false;
  int setups = 0, counted = 0, stuck = 0, wrongRounds = 0, lostRounds = 0, lost = 0, acknowledged = 0, saidLost = 0,
      copyFailed = 0, notZero = 0, heldRounds = 0, told = 0, ackAfterTold = 0, notWhole = 0, replayed = 0,
      notRestarted = 0, asideRounds = 0, asideWhole = 0, foreignMoved = 0;
  int k = 1;
  // Whether round k was set up: counted, or told and left out.
  const auto SetUp = [&](const std::string& setup) {
    if (!setup.empty()) {
      ++setups;
      std::printf("%s round %d: not set up: %s\n", scenario.c_str(), k, setup.c_str());
      return false;
    }
    ++counted;
    return true;
  };
  for (; k <= rounds; ++k) {
    RoundFolder folder(root, scenario, k);
    std::string line;
    bool wrong = false;
    if (replace) {
      storefiles::ReplaceRound r;
      r.server = server;
      r.folder = folder.path;
      r.log = scenario.rfind("replace-log", 0) == 0;
      r.preload = held ? preload : "";
      storefiles::Run(r);
      if (!SetUp(r.setup)) continue;
      stuck += r.stuck;
      wrongRounds += !r.wrong.empty();
      lostRounds += r.missing > 0;
      lost += r.missing;
      acknowledged += r.games + r.accounts;
      saidLost += r.saidLost;
      copyFailed += r.copyFailed || r.copy.empty();
      notZero += r.status != 0;
      heldRounds += r.held;
      wrong = r.stuck || !r.wrong.empty() || r.missing > 0 || r.saidLost || r.copyFailed || r.copy.empty() ||
              r.status != 0;
      line = "held " + std::string(r.held ? "yes" : "no") + ", " + std::to_string(r.right) + " right, " +
             std::to_string(r.refused) + " refused, wrong: \"" + r.wrong + "\", refused until the stop: " +
             (r.stuck ? "yes" : "no") + ", " + std::to_string(r.games) + " games and " + std::to_string(r.accounts) +
             " accounts acknowledged, " + std::to_string(r.missing) + " not in the copy \"" + r.copy +
             "\", copy failed: " + (r.copyFailed ? "yes" : "no") + ", \"is lost\": " + (r.saidLost ? "yes" : "no") +
             ", exit " + std::to_string(r.status);
    } else {
      storefiles::WalRound r;
      r.server = server;
      r.folder = folder.path;
      r.foreign = scenario.rfind("wal-foreign", 0) == 0;
      r.kill = scenario.ends_with("-kill");
      storefiles::Run(r);
      if (!SetUp(r.setup)) continue;
      told += r.told;
      ackAfterTold += r.acknowledgedAfter;
      lostRounds += r.lost > 0;
      lost += r.lost;
      acknowledged += r.games;
      notWhole += r.integrity != "ok";
      replayed += r.replayed;
      notRestarted += !r.restarted;
      saidLost += r.saidLost;
      copyFailed += r.err.find("cannot copy it to ") != std::string::npos;
      notZero += !r.kill && r.status != 0;
      asideRounds += !r.aside.empty() && r.asideTold;
      asideWhole += r.asideWhole;
      foreignMoved += r.foreign && !r.foreignThere;
      wrong = !r.told || r.acknowledgedAfter > 0 || r.lost > 0 || r.integrity != "ok" || r.replayed ||
              !r.restarted || (!r.kill && (r.status != 0 || !r.asideWhole || !r.asideTold)) ||
              (r.foreign && !r.foreignThere);
      line = "told: " + (r.told ? "\"" + r.toldLine + "\"" : std::string("no")) + ", " +
             std::to_string(r.acknowledgedAfter) + " of " + std::to_string(r.sentAfter) +
             " games acknowledged once told, " + std::to_string(r.games) + " acknowledged, " +
             std::to_string(r.lost) + " lost after the start, integrity " + r.integrity + ", foreign rows read in: " +
             (r.replayed ? "yes" : "no") + ", start after: " + (r.restarted ? "ok" : "failed");
      if (r.foreign)
        line += std::string(", foreign log at its place while running: ") + (r.foreignThere ? "yes" : "no");
      if (!r.kill)
        line += ", exit " + std::to_string(r.status) + ", aside \"" + r.aside + "\" whole: " +
                (r.asideWhole ? "yes" : "no") + ", told: " + (r.asideTold ? "yes" : "no");
    }
    if (wrong && !kept) {
      folder.keep = kept = true;
      line += " (folder kept: " + folder.path + ")";
    }
    std::printf("%s round %d: %s\n", scenario.c_str(), k, line.c_str());
    std::fflush(stdout);
  }
  std::string summary = "SUMMARY " + scenario + ": rounds " + std::to_string(counted) + " (not set up " +
                        std::to_string(setups) + ")";
  if (replace)
    summary += ", reader held " + std::to_string(heldRounds) + ", 500 NOT READ until the stop " +
               std::to_string(stuck) + ", wrong answers " + std::to_string(wrongRounds) +
               ", acknowledged games and accounts lost " + std::to_string(lost) + " of " +
               std::to_string(acknowledged) + " (in " + std::to_string(lostRounds) + " rounds), \"is lost\" said " +
               std::to_string(saidLost) + ", copy aside failed " + std::to_string(copyFailed) + ", exit not 0 " +
               std::to_string(notZero);
  else
    summary += ", log taken told " + std::to_string(told) + ", games acknowledged once told " +
               std::to_string(ackAfterTold) + ", acknowledged games lost after restart " + std::to_string(lost) +
               " of " + std::to_string(acknowledged) + " (in " + std::to_string(lostRounds) +
               " rounds), integrity not ok " + std::to_string(notWhole) + ", foreign rows read in " +
               std::to_string(replayed) + ", start after failed " + std::to_string(notRestarted) +
               ", \"is lost\" said " + std::to_string(saidLost) + ", copy aside failed " + std::to_string(copyFailed) +
               ", foreign log moved while running " + std::to_string(foreignMoved) + ", exit not 0 " +
               std::to_string(notZero) + ", foreign log aside and told " + std::to_string(asideRounds) +
               ", aside whole " + std::to_string(asideWhole);
  std::printf("%s\n", summary.c_str());
  return 0;
}
