// The server's messages on stderr, each line starting "pibbo-scoreserver: "
// (the door's, the library's, and the store's when a game or account
// cannot be stored), and its line on stdout (Print). Each message is one
// line, whatever it holds (OneLine).
//
// No caller waits on stderr or stdout: a line goes into a queue in memory
// that a thread of the log's own writes out, in order, one thread for
// each. While an output takes nothing (a pipe nobody reads, a stopped
// terminal, a journal that falls behind) its lines wait there,
// kLogQueueBytes at the most; a line that finds no room is dropped, and
// where the lines were dropped the count of them is written in their
// place ("N lines dropped ...").
//
// A message (Note, LogMessage) of the same words comes at most once a
// minute: the first is written at once, the count of the rest when the
// minute ends (CountMessages). At most kLogKinds messages of different
// words are written a minute; the rest are counted in one line. The HTTP
// library's lines (LibraryNote), which its clients cause, have a
// kLibraryKinds of their own beside those, so that none of them keeps a
// message of the server's own out of the log.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <string>

namespace scoreserver {

inline constexpr size_t kLogQueueBytes = 256 * 1024;
inline constexpr size_t kLogKinds = 100;
inline constexpr size_t kLibraryKinds = 20;

void LogMessage(const char* format, va_list arguments);
void Note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line of the HTTP library's, made one line: written at most once a
// minute, as a message is, and counted with the library's kinds.
void LibraryNote(const std::string& text);
// A line written as it comes (made one line, as every message is), never
// held back as a repeat (a count the caller made itself, say).
void LogLine(const std::string& text);
// Writes how many more of each message came since the last call, and
// starts a new minute.
void CountMessages();
// A line to stdout (made one line, as every message is): written at once
// as far as stdout takes it without waiting (so, as a rule, whole before
// the caller goes on), the rest queued.
void Print(const std::string& text);
// `n` and what it counts: "1 connection", "2 connections".
std::string Counted(unsigned long long n, const char* one, const char* many);
// The one escaping of every line the server writes (the log's, the
// line on stdout, a wrong command line's, the fault note's): `size` bytes
// of `text` into `out`, `room` bytes at the most (an escape is written
// whole or not at all); the bytes written. A line end is written as "\n"
// or "\r", and every other control character but a tab (C0, DEL, and C1
// as UTF-8 encodes it, U+0080 to U+009F), every character that changes
// how the text around it reads (the format characters, the bidirectional
// controls among them, and the line and paragraph separators), and every
// byte that is not part of valid UTF-8 (a lone 0x9b, say), as "\x.." for
// each of its bytes; the rest, printable UTF-8, as it is. Four bytes of `out` for each of
// `text` always suffice. It calls nothing, so a signal handler may use it.
size_t EscapeInto(const char* text, size_t size, char* out, size_t room);
// `text` as one line of the server's (no "\n" of its own): its trailing
// line ends dropped, the rest escaped (EscapeInto), and, over 4 KiB, its
// middle cut out (" [...] "), so that its end, where what to do is said,
// is whole.
std::string OneLine(std::string text);
// What to do where the system had none left of what the server asked
// for (`error`: EMFILE, ENFILE, ENOMEM or ENOBUFS), in the words every
// line that meets it uses; nullptr for any other error.
const char* ShortageAdvice(int error);
// Whether the byte `at` of `text` lies inside a UTF-8 character (is not
// the first byte of one): a message cut short is cut before such a byte.
inline bool InsideCharacter(const std::string& text, size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80;
}
// Waits until every line queued so far, on either output, is written,
// `wait` at the most: false when some are still waiting then.
bool FlushLog(std::chrono::milliseconds wait);

}  // namespace scoreserver
