#include "log.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace scoreserver {
namespace {

constexpr const char* kPrefix = "pibbo-scoreserver: ";
// Room kept past the bound for the line that counts dropped ones.
constexpr size_t kDroppedLineRoom = 160;
// The most of one message that is written.
constexpr size_t kMessageBytes = 4096;
// What the writer takes out of the queue for one write at most.
constexpr size_t kBatchBytes = 64 * 1024;

struct Log {
  std::mutex mutex;  // never held across a write
  std::condition_variable work, idle;
  std::deque<std::string> queue;  // whole lines, each with its "\n"
  size_t bytes = 0;               // the queue's, and those of the lines being written
  bool writing = false;
  bool writer = false;                       // the writer thread is there
  unsigned dropped = 0;                      // lines dropped since the last one queued
  std::map<std::string, unsigned> messages;  // this minute's, by their words: how many came
  unsigned pastKinds = 0;                    // this minute's messages not written, past kLogKinds different ones
};

Log& TheLog();

// A child forked meanwhile (a test's) has no writer, and writes none of
// the lines its parent had queued.
void ForkPrepare() { TheLog().mutex.lock(); }
void ForkParent() { TheLog().mutex.unlock(); }
void ForkChild() {
  Log& log = TheLog();
  log.queue.clear();
  log.bytes = 0;
  log.writing = log.writer = false;
  log.dropped = 0;
  log.mutex.unlock();
}

// Made once and never destroyed: the writer may still be in a write when
// the process ends.
Log& TheLog() {
  static Log* const log = [] {
    Log* made = new Log;
    pthread_atfork(ForkPrepare, ForkParent, ForkChild);
    return made;
  }();
  return *log;
}

std::string DroppedLine(unsigned n) {
  return std::string(kPrefix) + std::to_string(n) + (n == 1 ? " line" : " lines") +
         " dropped: standard error was not taking them, and " + std::to_string(kLogQueueBytes / 1024) +
         " KiB of lines were waiting already\n";
}

// Under the log's mutex: the line that counts the lines dropped, into the
// queue in their place.
void QueueDropped(Log& log) {
  log.queue.push_back(DroppedLine(log.dropped));
  log.bytes += log.queue.back().size();
  log.dropped = 0;
}

// All of `bytes` to stderr, however long it takes; given up when stderr
// is closed or broken.
void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDERR_FILENO, POLLOUT, 0};  // stderr made non-blocking by whoever shares it
      poll(&ready, 1, -1);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

void Writer() {
  Log& log = TheLog();
  std::unique_lock<std::mutex> lock(log.mutex);
  for (;;) {
    log.work.wait(lock, [&log] { return !log.queue.empty() || log.dropped > 0; });
    if (log.queue.empty()) QueueDropped(log);  // dropped, and nothing came after them
    std::string batch;
    while (!log.queue.empty() && batch.size() < kBatchBytes) {
      batch += log.queue.front();
      log.queue.pop_front();
    }
    log.writing = true;
    lock.unlock();
    WriteAll(batch);
    lock.lock();
    log.writing = false;
    log.bytes -= batch.size();
    if (log.queue.empty() && log.dropped == 0) log.idle.notify_all();
  }
}

// Under the log's mutex: `line` (with its "\n") into the queue, or
// dropped when there is no room for it.
void Queue(Log& log, std::string line) {
  if (log.bytes + line.size() + kDroppedLineRoom > kLogQueueBytes) {
    ++log.dropped;
    return;
  }
  if (log.dropped > 0) QueueDropped(log);
  log.bytes += line.size();
  log.queue.push_back(std::move(line));
  if (!log.writer) {
    // The writer takes no signal: they stay the threads' that wait for them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      std::thread(Writer).detach();
      log.writer = true;
    } catch (const std::system_error&) {
      // No thread now: the lines wait, and the next line tries again.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  log.work.notify_one();
}

}  // namespace

void LogMessage(const char* format, va_list arguments) {
  // A message names paths, which may be long: it is cut at kMessageBytes.
  std::string words(kMessageBytes, '\0');
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(words.data(), words.size() + 1, format, copy);
  va_end(copy);
  words.resize(length < 0 ? 0 : std::min(words.size(), static_cast<size_t>(length)));
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  const auto seen = log.messages.find(words);
  if (seen != log.messages.end()) {
    ++seen->second;
    return;
  }
  if (log.messages.size() >= kLogKinds) {
    ++log.pastKinds;
    return;
  }
  log.messages.emplace(words, 1);
  Queue(log, kPrefix + words + "\n");
}

void Note(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogMessage(format, arguments);
  va_end(arguments);
}

void LogLine(const std::string& text) {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  Queue(log, kPrefix + text + "\n");
}

void CountMessages() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  for (const auto& [words, count] : log.messages)
    if (count > 1)
      Queue(log, kPrefix + std::to_string(count - 1) + (count == 2 ? " more time: " : " more times: ") + words + "\n");
  if (log.pastKinds > 0)
    Queue(log, kPrefix + std::to_string(log.pastKinds) + " more messages not written: over " +
                   std::to_string(kLogKinds) + " different ones came this minute\n");
  log.messages.clear();
  log.pastKinds = 0;
}

bool FlushLog(std::chrono::milliseconds wait) {
  Log& log = TheLog();
  std::unique_lock<std::mutex> lock(log.mutex);
  return log.idle.wait_for(lock, wait, [&log] { return log.queue.empty() && !log.writing && log.dropped == 0; });
}

}  // namespace scoreserver
