#include "log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace scoreserver {
namespace {

constexpr const char* kPrefix = "pibbo-scoreserver: ";
// Room kept past the bound for the line that counts dropped ones.
constexpr size_t kDroppedLineRoom = 256;
// The most of one message that is written, and of its end that a longer
// one keeps (OneLine).
constexpr size_t kMessageBytes = 4096, kMessageEndBytes = 1024;
// What the writer takes out of the queue for one write at most.
constexpr size_t kBatchBytes = 64 * 1024;

// Standard output or standard error: the lines queued for it, and the
// thread of its own that writes them out.
struct Output {
  Output(int to, const char* called) : fd(to), name(called) {}
  const int fd;
  const char* const name;
  std::condition_variable work;
  std::deque<std::string> queue;  // whole lines, each with its "\n"
  size_t bytes = 0;               // the queue's, and those of the lines being written
  bool writing = false;
  bool writer = false;  // the writer thread is there
  unsigned dropped = 0;  // lines dropped since the last one queued
};

// This minute's messages of one source, by their words: how many came of
// each, and how many were not written, past `kinds` different ones. The
// server's own messages and the HTTP library's have one each, so that no
// flood of the library's lines, which its clients cause, keeps one of the
// server's own out of the log.
struct Kinds {
  Kinds(size_t most, const char* whose) : kinds(most), of(whose) {}
  const size_t kinds;
  const char* const of;  // "" for the server's own; else whose they are, for the count of those not written
  std::map<std::string, unsigned> messages;
  unsigned past = 0;
};

struct Log {
  std::mutex mutex;  // never held across a write that may wait
  std::condition_variable idle;  // an output has written all it had
  Output err{STDERR_FILENO, "standard error"}, out{STDOUT_FILENO, "standard output"};
  Kinds own{kLogKinds, ""}, library{kLibraryKinds, " of the HTTP library"};
};

Log& TheLog();

// A child forked meanwhile (a test's) has no writer, and writes none of
// the lines its parent had queued, nor counts its parent's messages (its
// minute starts afresh). Its condition variables are made anew:
// the copies still count the parent's threads that were waiting on them
// (its writers, always), which are not in the child, and a notify would
// wait for them for ever.
void ForkPrepare() { TheLog().mutex.lock(); }
void ForkParent() { TheLog().mutex.unlock(); }
void ForkChild() {
  Log& log = TheLog();
  new (&log.idle) std::condition_variable;
  for (Output* output : {&log.err, &log.out}) {
    new (&output->work) std::condition_variable;
    output->queue.clear();
    output->bytes = 0;
    output->writing = output->writer = false;
    output->dropped = 0;
  }
  for (Kinds* kinds : {&log.own, &log.library}) {
    kinds->messages.clear();
    kinds->past = 0;
  }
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

std::string DroppedLine(const Output& output) {
  return kPrefix + Counted(output.dropped, "line", "lines") + " dropped: " + output.name +
         " was not taking them, and " + std::to_string(kLogQueueBytes / 1024) +
         " KiB of lines were waiting already; let whatever reads it take them (a terminal stopped by Ctrl+S goes on"
         " at Ctrl+Q)\n";
}

// Under the log's mutex: the line that counts the lines dropped, into the
// queue in their place.
void QueueDropped(Output& output) {
  output.queue.push_back(DroppedLine(output));
  output.bytes += output.queue.back().size();
  output.dropped = 0;
}

bool Idle(const Output& output) { return output.queue.empty() && !output.writing && output.dropped == 0; }

// All of `bytes` to `fd`, however long it takes; given up when it is
// closed or broken.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};  // made non-blocking by whoever shares it
      poll(&ready, 1, -1);
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

// Whether `own`, opened through /proc/self/fd, is the very file `fd` is
// (a FIFO or a terminal opened again is; a clone device is not).
bool SameFile(int fd, int own) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && fstat(own, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_rdev == b.st_rdev && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// As much of `bytes` as `fd` takes at once, without waiting: a file takes
// it all, a socket (the journal's) is sent it with MSG_DONTWAIT, and a pipe
// or a terminal is written it through a description of its own that may
// not wait (its own: the shared one's flags stay as they are). Only what
// opens again as the same file gets one: the master side of a
// pseudo-terminal does not (/dev/ptmx opened again is a new terminal, whose
// reader is nobody), nor does another device, and those lines go to the
// queue. 0 when none of that can be had.
size_t WriteWithoutWaiting(int fd, const std::string& bytes) {
  struct stat file {};
  if (fstat(fd, &file) != 0) return 0;
  ssize_t n = -1;
  if (S_ISREG(file.st_mode) || S_ISBLK(file.st_mode)) {
    do n = write(fd, bytes.data(), bytes.size());
    while (n < 0 && errno == EINTR);
  } else if (S_ISSOCK(file.st_mode)) {
    n = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } else {
    unsigned number = 0;  // a pseudo-terminal's master side answers its number here, a terminal does not
    const bool terminal = S_ISCHR(file.st_mode) && isatty(fd) && ioctl(fd, TIOCGPTN, &number) != 0;
    if (!S_ISFIFO(file.st_mode) && !terminal) return 0;
    const int own =
        open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0) return 0;
    if (SameFile(fd, own)) n = write(own, bytes.data(), bytes.size());
    close(own);
  }
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void Writer(Output& output) {
  Log& log = TheLog();
  std::unique_lock<std::mutex> lock(log.mutex);
  for (;;) {
    output.work.wait(lock, [&output] { return !output.queue.empty() || output.dropped > 0; });
    if (output.queue.empty()) QueueDropped(output);  // dropped, and nothing came after them
    std::string batch;
    while (!output.queue.empty() && batch.size() < kBatchBytes) {
      batch += output.queue.front();
      output.queue.pop_front();
    }
    output.writing = true;
    lock.unlock();
    WriteAll(output.fd, batch);
    lock.lock();
    output.writing = false;
    output.bytes -= batch.size();
    if (Idle(output)) log.idle.notify_all();
  }
}

// Under the log's mutex: `line` (with its "\n") into the queue, or
// dropped when there is no room for it.
void Queue(Output& output, std::string line) {
  if (output.bytes + line.size() + kDroppedLineRoom > kLogQueueBytes) {
    ++output.dropped;
    return;
  }
  if (output.dropped > 0) QueueDropped(output);
  output.bytes += line.size();
  output.queue.push_back(std::move(line));
  if (!output.writer) {
    // The writer takes no signal: they stay the threads' that wait for them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      std::thread(Writer, std::ref(output)).detach();
      output.writer = true;
    } catch (const std::system_error&) {
      // No thread now: the lines wait, and the next line tries again.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  output.work.notify_one();
}

}  // namespace

namespace {

// The bytes of the UTF-8 character that begins `text` (`size` bytes left),
// 1 to 4; 0 where none begins there (a byte that cannot begin one, one cut
// short, an overlong form, a surrogate, or past U+10FFFF).
size_t CharacterBytes(const unsigned char* text, size_t size) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's bounds
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (size < length || text[1] < low || text[1] > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (text[k] < 0x80 || text[k] > 0xbf) return 0;
  return length;
}

// The code point of the UTF-8 character of `length` bytes (2 to 4, valid)
// at `text`.
uint32_t CodePoint(const unsigned char* text, size_t length) {
  uint32_t point = text[0] & (0x7f >> length);
  for (size_t k = 1; k < length; ++k) point = point << 6 | (text[k] & 0x3f);
  return point;
}

// Whether a character past ASCII is one that a terminal, a journal viewer
// or an editor does not show as itself but acts on: a C1 control, a
// format character (Unicode's category Cf: the bidirectional embeddings,
// overrides, isolates and marks, the zero-width ones, the soft hyphen,
// the tags, ...), or the line or paragraph separator.
bool ActedOn(uint32_t point) {
  static constexpr struct {
    uint32_t first, last;
  } kRanges[] = {
      {0x80, 0x9f},       {0xad, 0xad},       {0x600, 0x605},     {0x61c, 0x61c},     {0x6dd, 0x6dd},
      {0x70f, 0x70f},     {0x890, 0x891},     {0x8e2, 0x8e2},     {0x180e, 0x180e},   {0x200b, 0x200f},
      {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},
      {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a},
      {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
  };
  for (const auto& range : kRanges)
    if (point >= range.first && point <= range.last) return true;
  return false;
}

}  // namespace

size_t EscapeInto(const char* text, size_t size, char* out, size_t room) {
  constexpr char kHex[] = "0123456789abcdef";
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0;
  for (size_t at = 0; at < size;) {
    const unsigned char c = bytes[at];
    size_t length = CharacterBytes(bytes + at, size - at);
    // As they are: printable ASCII, a tab, and every other character but
    // those acted on.
    const bool kept =
        length == 1 ? (c >= 0x20 && c != 0x7f) || c == '\t' : length > 1 && !ActedOn(CodePoint(bytes + at, length));
    if (kept) {
      if (written + length > room) break;
      for (size_t k = 0; k < length; ++k) out[written++] = text[at + k];
    } else if (c == '\n' || c == '\r') {
      if (written + 2 > room) break;
      out[written++] = '\\';
      out[written++] = c == '\n' ? 'n' : 'r';
    } else {
      if (length == 0) length = 1;  // not UTF-8: this byte alone
      if (written + 4 * length > room) break;
      for (size_t k = 0; k < length; ++k) {
        const unsigned char b = bytes[at + k];
        out[written++] = '\\';
        out[written++] = 'x';
        out[written++] = kHex[b >> 4];
        out[written++] = kHex[b & 0xf];
      }
    }
    at += length;
  }
  return written;
}

// A message names paths, which may be long: one over kMessageBytes loses
// its middle, not its end, so that what to do, which comes last, is
// written whole.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string line(4 * text.size(), '\0');
  line.resize(EscapeInto(text.data(), text.size(), line.data(), line.size()));
  if (line.size() <= kMessageBytes) return line;
  constexpr char kCut[] = " [...] ";
  size_t head = kMessageBytes - kMessageEndBytes - (sizeof kCut - 1), tail = line.size() - kMessageEndBytes;
  // (Cut between characters: not inside a UTF-8 sequence.)
  while (head > 0 && InsideCharacter(line, head)) --head;
  while (InsideCharacter(line, tail)) ++tail;
  return line.substr(0, head) + kCut + line.substr(tail);
}

std::string Counted(unsigned long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* ShortageAdvice(int error) {
  switch (error) {
    case EMFILE:
      return "raise the server's limit of open files (LimitNOFILE= in a drop-in of its unit; ulimit -n in the shell"
             " that starts it)";
    case ENFILE:
      return "the machine's open files are used up (sysctl fs.file-max): raise that, or close some";
    case ENOMEM:
    case ENOBUFS:
      return "the machine is out of memory: free some";
    default:
      return nullptr;
  }
}

namespace {

// Under the log's mutex: `words` (made one line) written, unless a message
// of the same words came this minute, or `kinds` has had as many
// different ones as it takes: then counted.
void Message(Kinds& kinds, const std::string& words) {
  Log& log = TheLog();
  const auto seen = kinds.messages.find(words);
  if (seen != kinds.messages.end()) {
    ++seen->second;
    return;
  }
  if (kinds.messages.size() >= kinds.kinds) {
    ++kinds.past;
    return;
  }
  kinds.messages.emplace(words, 1);
  Queue(log.err, kPrefix + words + "\n");
}

// Under the log's mutex: how many more of each message came, and how
// many were not written, into the queue; a new minute begins.
void CountKinds(Kinds& kinds) {
  Log& log = TheLog();
  for (const auto& [words, count] : kinds.messages)
    if (count > 1)
      Queue(log.err,
            kPrefix + std::to_string(count - 1) + (count == 2 ? " more time: " : " more times: ") + words + "\n");
  if (kinds.past > 0)
    Queue(log.err, kPrefix + Counted(kinds.past, "more message", "more messages") + kinds.of + " not written: over " + std::to_string(kinds.kinds) +
                       " different ones came this minute; those written this minute say what to mend\n");
  kinds.messages.clear();
  kinds.past = 0;
}

}  // namespace

void LogMessage(const char* format, va_list arguments) {
  std::string words;
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    words.resize(static_cast<size_t>(length));
    va_copy(copy, arguments);
    std::vsnprintf(words.data(), words.size() + 1, format, copy);
    va_end(copy);
  }
  words = OneLine(std::move(words));
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  Message(log.own, words);
}

void Note(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogMessage(format, arguments);
  va_end(arguments);
}

void LibraryNote(const std::string& text) {
  const std::string words = OneLine(text);
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  Message(log.library, words);
}

void LogLine(const std::string& text) {
  std::string line = kPrefix + OneLine(text) + "\n";
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  Queue(log.err, std::move(line));
}

void CountMessages() {
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  CountKinds(log.own);
  CountKinds(log.library);
}

void Print(const std::string& text) {
  std::string line = OneLine(text) + "\n";
  Log& log = TheLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (Idle(log.out)) line.erase(0, WriteWithoutWaiting(STDOUT_FILENO, line));  // behind nothing queued
  if (!line.empty()) Queue(log.out, std::move(line));
}

bool FlushLog(std::chrono::milliseconds wait) {
  Log& log = TheLog();
  std::unique_lock<std::mutex> lock(log.mutex);
  return log.idle.wait_for(lock, wait, [&log] { return Idle(log.err) && Idle(log.out); });
}

}  // namespace scoreserver
