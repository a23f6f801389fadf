// Figures for the line the score server leaves as SIGBUS ends it, with
// several threads faulting at once (tests/support/faulting_threads.h):
// this tree's handler (scoreserver/fault_note.cpp) beside a48fd37's,
// built into this same program from git (bench/CMakeLists.txt), the two
// taking turns run by run. A run is right when the process ended by SIGBUS
// having written the whole line, once.
//
//   fault_note_bench [RUNS [THREADS...]]   (default: 20 runs; 1, 2 and 8 threads)
//
// Each run is a process of its own that ends within milliseconds (10 s at
// the most); the file faulted on is made in a fresh folder under /tmp and
// removed at the end. Not a test.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_note.h"
#include "faulting_threads.h"

namespace scoreserver_a48fd37 {
void InstallFaultNote();
}

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  std::vector<int> counts;
  for (int k = 2; k < argc; ++k) counts.push_back(std::atoi(argv[k]));
  if (counts.empty()) counts = {1, 2, 8};
  if (runs < 1 || runs > 1000) {
    std::fprintf(stderr, "usage: %s [RUNS (1 to 1000) [THREADS...]]\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/pibbo-fault-note-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string folder = pattern, shm = folder + "/scores.db-shm";
  const std::string note = "pibbo-scoreserver: ended by SIGBUS: a write into " + shm +
                           ", which SQLite keeps mapped in memory, found no room: on btrfs, a quota (qgroup) on the"
                           " subvolume that holds " + folder +
                           " is used up, or its disk is full. Every game acknowledged is kept. Raise the quota, or"
                           " make room under it, then start the server again\n";
  const struct {
    const char* name;
    void (*install)();
  } handlers[] = {{"a48fd37", scoreserver_a48fd37::InstallFaultNote}, {"this tree", scoreserver::InstallFaultNote}};
  std::printf("%d runs per handler and thread count, the two handlers in turn\n", runs);
  for (const int threads : counts) {
    int right[2] = {0, 0}, noLine[2] = {0, 0}, cut[2] = {0, 0}, other[2] = {0, 0};
    for (int run = 0; run < runs; ++run)
      for (int h = 0; h < 2; ++h) {
        const testsupport::Faulted f = testsupport::FaultFromThreads(handlers[h].install, shm, threads);
        if (f.signal == SIGBUS && f.err == note) ++right[h];
        else if (f.signal == SIGBUS && f.err.empty()) ++noLine[h];
        else if (f.signal == SIGBUS) ++cut[h];
        else ++other[h];
      }
    for (int h = 0; h < 2; ++h)
      std::printf("%-9s %d thread%s: line whole, once, then SIGBUS: %d of %d (SIGBUS with no line: %d; with a line"
                  " cut or twice: %d; not ended by SIGBUS: %d)\n",
                  handlers[h].name, threads, threads == 1 ? "" : "s", right[h], runs, noLine[h], cut[h], other[h]);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
