// A process whose threads fault at once, as the score server's do when a
// write into the -shm it keeps mapped finds no room: each touches a page
// of a file mapped in memory that was cut short under it (SIGBUS). For the
// tests of the fault note and bench/fault_note_bench.cpp.
#pragma once

#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ends_with_test.h"

namespace testsupport {

// How a faulting process ended, and what it wrote on standard error.
struct Faulted {
  int signal = 0;    // the signal that ended it; 0 when it exited (or did not start)
  int exitCode = -1; // its exit status otherwise (-1: killed after `seconds`, or not started)
  std::string err;
};

// Forks a process that runs `install` (a SIGBUS handler), maps `file` (made
// one page per thread long, then cut to nothing) and starts `threads`
// threads, which all wait for the last one and then each touch a page of
// it. Gives the process `seconds` to end; then kills it.
inline Faulted FaultFromThreads(void (*install)(), const std::string& file, int threads, double seconds = 10) {
  Faulted run;
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return run;
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child == 0) {
    EndWithTheTest(parent);
    const rlimit noCore{0, 0};  // (SIGBUS dumps core by default)
    if (dup2(err[1], 2) < 0 || setrlimit(RLIMIT_CORE, &noCore) != 0) _exit(125);
    install();
    const long page = sysconf(_SC_PAGESIZE);
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, page * threads) != 0) _exit(125);
    void* const mapped = mmap(nullptr, static_cast<size_t>(page * threads), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(125);
    volatile char* const bytes = static_cast<volatile char*>(mapped);
    std::atomic<int> waiting{threads};
    std::vector<std::thread> all;
    for (int k = 0; k < threads; ++k)
      all.emplace_back([&, k] {
        --waiting;
        while (waiting.load() > 0) {
        }
        bytes[k * page] = 1;
      });
    for (std::thread& t : all) t.join();
    _exit(0);  // no fault
  }
  close(err[1]);
  if (child < 0) {
    close(err[0]);
    return run;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (pollfd p{err[0], POLLIN, 0}; std::chrono::steady_clock::now() < end;) {
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    run.err.append(buffer, static_cast<size_t>(n));
  }
  close(err[0]);
  int status = 0;
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ended != child) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return run;
  }
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  else run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace testsupport
