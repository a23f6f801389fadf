// The line the server leaves as a fault in a file mapped in memory ends it
// (fault_note.cpp), while several of its threads fault at once, as they do
// when they all write the database's -shm on a disk with no room left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "fault_note.h"
#include "faulting_threads.h"
#include "test_support.h"

namespace {

TEST(FaultNote, IsWrittenOnceAndWholeHoweverManyThreadsFaultAtOnce) {
  testsupport::TempDir dir("faultnote");
  const std::string shm = dir / "scores.db-shm";
  const std::string note = "pibbo-scoreserver: ended by SIGBUS: a write into " + shm +
                           ", which SQLite keeps mapped in memory, found no room: on btrfs, a quota (qgroup) on the"
                           " subvolume that holds " + dir.str() +
                           " is used up, or its disk is full. Every game acknowledged is kept. Raise the quota, or"
                           " make room under it, then start the server again\n";
  // A second thread that faulted while the first wrote the line once
  // ended the process at once, by the signal's default action: no line,
  // or half of one, in about half the runs.
  constexpr int kRounds = 40;
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    int wrong = 0;
    std::string first;
    for (int round = 0; round < kRounds; ++round) {
      const testsupport::Faulted run = testsupport::FaultFromThreads(scoreserver::InstallFaultNote, shm, threads);
      if (run.signal == SIGBUS && run.err == note) continue;
      if (wrong++ == 0)
        first = (run.signal ? std::string("ended by SIG") + sigabbrev_np(run.signal)
                            : "exit " + std::to_string(run.exitCode)) +
                ", said: \"" + run.err + "\"";
    }
    EXPECT_EQ(wrong, 0) << "of " << kRounds << " runs; the first: " << first;
  }
}

// The folder and the file it names are escaped as every line of the
// server's is: a line end in the folder's name starts no line that is not
// the server's, and an ESC or a C1 control in it reaches no terminal.
TEST(FaultNote, NamesItsFileEscapedAsEveryLineIs) {
  testsupport::TempDir dir("faultnote");
  const std::string folder = dir / "a\nb\x1b[2J\xc2\x9b" "c\x9b", shown = dir.str() + "/a\\nb\\x1b[2J\\xc2\\x9bc\\x9b";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const testsupport::Faulted run =
      testsupport::FaultFromThreads(scoreserver::InstallFaultNote, folder + "/scores.db-shm", 1);
  EXPECT_EQ(run.signal, SIGBUS);
  EXPECT_EQ(run.err, "pibbo-scoreserver: ended by SIGBUS: a write into " + shown +
                         "/scores.db-shm, which SQLite keeps mapped in memory, found no room: on btrfs, a quota"
                         " (qgroup) on the subvolume that holds " + shown +
                         " is used up, or its disk is full. Every game acknowledged is kept. Raise the quota, or"
                         " make room under it, then start the server again\n");
}

}  // namespace
