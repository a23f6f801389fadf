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
// Each round runs in a folder of its own under FOLDER, removed after it
// (the first round of a scenario that went wrong is kept).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "scores/scores.h"
#include "store_files.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: store_files_bench SERVER SCENARIO ROUNDS FOLDER [HELD_READER]\n"
               "SCENARIO: replace-log, replace-file, replace-log-held, replace-file-held,\n"
               "          wal-removed-kill, wal-foreign-kill, wal-foreign-term\n");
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return Usage();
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
