// How long the tests that run the real program wait for it, all in one
// place. The deadlines are generous on purpose: on a loaded machine the
// software renderer slows down many times over, and a test that sees the
// state it waits for goes on at once, so a long deadline costs nothing when
// the test passes. A slower build (one with sanitizers, say) scales them in
// Deadline().
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace testsupport {

// How many times longer than in a plain build the tests let a run take:
// PIBBO_TEST_TIME_SCALE (the sanitizer build sets it), at least 1.
inline int TimeScale() {
  static const int scale = [] {
    const char* text = std::getenv("PIBBO_TEST_TIME_SCALE");
    const int n = text ? std::atoi(text) : 1;
    return n > 1 ? n : 1;
  }();
  return scale;
}

// Milliseconds.
inline constexpr int kStartDeadlineMs = 180000;   // a start to the title screen
inline constexpr int kScreenDeadlineMs = 90000;   // an input to the screen it leads to
inline constexpr int kShotDeadlineMs = 60000;     // an F11 press to the screenshot it saves
inline constexpr int kExitDeadlineMs = 90000;     // the closing screen to the program's end
inline constexpr int kPlayDeadlineMs = 900000;    // a whole game played to its end
inline constexpr int kRepeatMs = 5000;            // between repeats of an input that may be missed
inline constexpr int kShotRepeatMs = 15000;       // an F11 press unanswered this long was forgotten
// Seconds: a program a test started is killed after this (SIGALRM), so a
// test that fails never leaves one behind. Longer than any wait above,
// shorter than the time limit ctest gives these tests (tests/CMakeLists.txt);
// scaled by TimeScale() as both are.
inline constexpr int kChildLifetimeSeconds = 1400;

// The deadline a test waits for, from one of the above.
inline int Deadline(int ms) { return ms * TimeScale(); }

// A wall-clock limit a test holds something to: `seconds` in a plain build,
// stretched as the deadlines are. Where a fault shows as a wait of a known
// length (a frame that waited for a request lasts as long as the request's
// time limit), the test stretches that length too, with Deadline(); where
// the length is the program's own (the score server's 10 s for a request),
// the limit stays below it (`below`).
inline double LimitSeconds(double seconds) { return seconds * TimeScale(); }
inline double LimitSeconds(double seconds, double below) { return std::min(seconds * TimeScale(), below); }

// A stopwatch of what the code took, not what a loaded machine added: the
// wall-clock time since it started, less the time the process's threads
// stood ready to run while the processors ran other programs. A pass of
// the game that waits for a server, a sleep or the disk still lasts that
// wait; one that waits for another of its threads (a lock the request
// thread holds) does not last the time that thread was kept off a
// processor. (Linux counts each thread's time on the run queue in
// /proc/self/task/ID/schedstat; without those files, or for a thread that
// ends meanwhile, nothing is taken off.)
class ProcessStopwatch {
 public:
  ProcessStopwatch() : start_(std::chrono::steady_clock::now()), queued_(Queued()) {}
  double Seconds() const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double kept = 0;
    for (const auto& [thread, seconds] : Queued()) {
      const auto before = queued_.find(thread);
      kept += seconds - (before == queued_.end() ? 0.0 : before->second);
    }
    return std::max(0.0, wall - kept);
  }

 private:
  // Each thread's time on the run queue, the second of its file's three
  // numbers (nanoseconds).
  static std::map<std::string, double> Queued() {
    std::map<std::string, double> queued;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      std::ifstream in(task.path() / "schedstat");
      unsigned long long running = 0, waiting = 0;
      if (in >> running >> waiting) queued[task.path().filename().string()] = static_cast<double>(waiting) / 1e9;
    }
    return queued;
  }
  std::chrono::steady_clock::time_point start_;
  std::map<std::string, double> queued_;
};

}  // namespace testsupport
