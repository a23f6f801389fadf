// The score server's messages on standard error (log.h), in a child of
// the test whose stderr is a pipe of the test's own: nobody who logs waits
// while stderr takes nothing, the lines come in their order once it does,
// those past the bound are counted where they were dropped, and repeats
// are counted under their own words; the line on standard output
// reaches whoever reads it, whatever standard output is; and the HTTP
// library's lines are told as a client's doing only where their words
// say a client did it.
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "library_line.h"
#include "library_words.h"
#include "pty.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::ReadUntil;

// Makes a pipe this process's stderr: its read end, or -1. `held`, when
// given, is what the pipe is filled with first (to its last byte, through
// a description of its own that may not wait), so that stderr takes
// nothing more until it is read.
int StderrToAPipe(std::string* held) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  if (held) {
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    const int filler = open(("/proc/self/fd/" + std::to_string(p[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string chunk = "held before the log wrote.......\n";  // 32 bytes: a page holds them whole
    while (filler >= 0 && write(filler, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size()))
      *held += chunk;
    if (filler >= 0) close(filler);
  }
  if (dup2(p[1], STDERR_FILENO) < 0) return -1;
  close(p[1]);
  return p[0];
}

// What `log` writes, run in a child of the test whose stderr is a pipe
// of the test's own: every line of it, once flushed.
testsupport::AsPlayerResult Logged(const std::function<void()>& log) {
  return testsupport::InChild([] { return true; }, [&] {
    const int err = StderrToAPipe(nullptr);
    if (err < 0) return std::string("no pipe");
    log();
    scoreserver::FlushLog(std::chrono::seconds(10));
    close(STDERR_FILENO);
    return ReadUntil(err, [](const std::string&) { return false; }, 10);
  });
}

TEST(ServerLog, LinesWaitInOrderWhileStderrTakesNoneAndThoseDroppedAreCounted) {
  constexpr int kLines = 2000;  // some 450 KiB: past the bound
  const auto line = [](int i) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", i);
    return "line " + std::string(number) + " " + std::string(200, 'x');
  };
  const testsupport::AsPlayerResult run = testsupport::InChild(
      [] { return true; },
      [&] {
        std::string held;
        const int err = StderrToAPipe(&held);
        if (err < 0) return std::string("no pipe");
        const auto begin = Clock::now();
        for (int i = 0; i < kLines; ++i) scoreserver::LogLine(line(i));
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        std::string said = took < 1 ? "logged at once\n" : "logging took " + std::to_string(took) + " s\n";
        const std::string dropped =
            " dropped: standard error was not taking them, and 256 KiB of lines were waiting already; let whatever"
            " reads it take them (a terminal stopped by Ctrl+S goes on at Ctrl+Q)\n";
        std::string got = ReadUntil(err, [&](const std::string& g) { return g.find(dropped) != std::string::npos; }, 10);
        scoreserver::LogLine("after the drops");
        said += scoreserver::FlushLog(std::chrono::seconds(10)) ? "all written\n" : "not all written\n";
        got += ReadUntil(err, [](const std::string& g) { return g.find("after the drops\n") != std::string::npos; }, 10);
        if (got.compare(0, held.size(), held) != 0) return said + "not first: what stderr held\n" + got;
        // The lines kept, each whole and in its order, then the count of the rest.
        size_t at = held.size();
        int kept = 0;
        for (std::string next; got.compare(at, (next = "pibbo-scoreserver: " + line(kept) + "\n").size(), next) == 0;
             at += next.size())
          ++kept;
        const size_t lineBytes = ("pibbo-scoreserver: " + line(0) + "\n").size();
        said += kept * lineBytes <= scoreserver::kLogQueueBytes &&
                        (kept + 1) * lineBytes > scoreserver::kLogQueueBytes - 1024
                    ? "kept to the bound\n"
                    : "kept " + std::to_string(kept) + " lines\n";
        const std::string rest = "pibbo-scoreserver: " + std::to_string(kLines - kept) + " lines" + dropped +
                                 "pibbo-scoreserver: after the drops\n";
        said +=
            got.substr(at) == rest ? "then the count of the rest, and the line after\n" : "then:\n" + got.substr(at);
        // Stderr full again: a flush waits no longer than it is told to.
        std::string again;
        close(err);
        StderrToAPipe(&again);
        scoreserver::LogLine("never read");
        const auto flushed = Clock::now();
        const bool all = scoreserver::FlushLog(std::chrono::milliseconds(300));
        const double waited = std::chrono::duration<double>(Clock::now() - flushed).count();
        said += !all && waited < 2 ? "a flush gave up in time\n" : "a flush: " + std::to_string(waited) + " s\n";
        return said;
      });
  ASSERT_EQ(run.status, 0) << run.said;
  EXPECT_EQ(run.said,
            "logged at once\n"
            "all written\n"
            "kept to the bound\n"
            "then the count of the rest, and the line after\n"
            "a flush gave up in time\n");
}

TEST(ServerLog, ARepeatIsCountedUnderItsOwnWords) {
  const testsupport::AsPlayerResult run = Logged([&] {
    for (int k = 0; k < 3; ++k) scoreserver::Note("cannot store a game: %s", "full");
    for (int k = 0; k < 2; ++k) scoreserver::Note("cannot store a game: %s", "quota");
    scoreserver::Note("once: %d", 1);
    for (int i = 0; i < 105; ++i) scoreserver::Note("kind %d", i);  // 97 of them are written
    scoreserver::Note("kind %d", 0);
    scoreserver::CountMessages();
    scoreserver::Note("cannot store a game: %s", "full");  // a new minute
    for (int i = 0; i < 100; ++i) scoreserver::Note("again %d", i);  // one past the 100
    scoreserver::CountMessages();
  });
  ASSERT_EQ(run.status, 0) << run.said;
  std::string kinds;
  for (int i = 0; i < 97; ++i) kinds += "pibbo-scoreserver: kind " + std::to_string(i) + "\n";
  std::string again;
  for (int i = 0; i < 99; ++i) again += "pibbo-scoreserver: again " + std::to_string(i) + "\n";
  EXPECT_EQ(run.said,
            "pibbo-scoreserver: cannot store a game: full\n"
            "pibbo-scoreserver: cannot store a game: quota\n"
            "pibbo-scoreserver: once: 1\n" +
                kinds +
                "pibbo-scoreserver: 2 more times: cannot store a game: full\n"
                "pibbo-scoreserver: 1 more time: cannot store a game: quota\n"
                "pibbo-scoreserver: 1 more time: kind 0\n"
                "pibbo-scoreserver: 8 more messages not written: over 100 different ones came this minute; those"
                " written this minute say what to mend\n"
                "pibbo-scoreserver: cannot store a game: full\n" +
                again +
                "pibbo-scoreserver: 1 more message not written: over 100 different ones came this minute; those"
                " written this minute say what to mend\n");
}

// The HTTP library's lines (libmicrohttpd 0.9.75's words, their line end
// and full stop gone): a hang-up, a reset, a reply (or a "100 Continue")
// its client no longer takes, a head too large for the library's memory
// and a request refused are the client's; the library's own failures, and
// any line not known, keep what to do. The socket error a line names is
// the last thing said: a request's target cannot pass for one. A target
// written as "[...]" in its place is read the same.
TEST(ServerLog, ALibraryLineIsAClientsDoingOnlyWhereItsWordsSaySo) {
  using scoreserver::LibraryLine;
  const std::string send = "Failed to send the response headers for the request for `/t.txt'. Error: ";
  const std::string reading = "Connection socket is closed when reading request due to the error: ";
  const std::string refusal = "Error processing request (HTTP response code is ";
  const struct {
    std::string said;
    LibraryLine kind;
  } cases[] = {
      {"Connection was closed by remote side with incomplete request", LibraryLine::kToldElsewhere},
      {"Socket has been disconnected when reading request", LibraryLine::kToldElsewhere},
      {reading + "The connection was forcibly closed by remote peer", LibraryLine::kToldElsewhere},
      {reading + "detected connection closure", LibraryLine::kToldElsewhere},
      {"Received HTTP/1.1 request without `Host' header", LibraryLine::kToldElsewhere},
      {send + "The connection was forcibly closed by remote peer", LibraryLine::kHungUp},
      {"Failed to send the response headers for the request for `[...]'. Error: The connection was forcibly closed by"
       " remote peer",
       LibraryLine::kHungUp},
      {"Failed to send data in request for //kestrum/tables/260/1.txt", LibraryLine::kHungUp},
      {"Failed to send data in request for [...]", LibraryLine::kHungUp},
      {"Not enough memory in pool to allocate header record!", LibraryLine::kToldElsewhere},
      {"Not enough memory in pool to parse cookies!", LibraryLine::kToldElsewhere},
      {"Failed to allocate memory in the connection memory pool to store [...]", LibraryLine::kToldElsewhere},
      {"Not enough memory in the connection pool to parse client cookies!", LibraryLine::kToldElsewhere},
      {"Failed to parse 'Content-Length' header. Closing connection", LibraryLine::kToldElsewhere},
      // libmicrohttpd 1.0's words for cookies it passes over or finds
      // malformed, and for a malformed request line.
      {"The Cookie header has malformed data", LibraryLine::kToldElsewhere},
      {"The Cookie header has been parsed, but it is not fully compliant with the standard",
       LibraryLine::kToldElsewhere},
      {"The Cookie header has been only partially parsed as it contains malformed data", LibraryLine::kToldElsewhere},
      {"The Cookie header has been ignored as it contains malformed data", LibraryLine::kToldElsewhere},
      {"The request line starts with a whitespace", LibraryLine::kToldElsewhere},
      {"Failed to allocate memory in the connection memory pool to store the request target",
       LibraryLine::kToldElsewhere},
      {send + "The socket is no longer available for sending", LibraryLine::kHungUp},
      {"Failed to send the response body for the request for `/t.txt'. Error: The socket is not connected",
       LibraryLine::kHungUp},
      {refusal + "400 ('<html><head><title>Request malformed</title></head></html>')). Closing connection",
       LibraryLine::kRefused},
      {refusal + "431 ('<html></html>')). Closing connection", LibraryLine::kRefused},
      {refusal + "505 ('<html></html>')). Closing connection", LibraryLine::kRefused},
      // The library's own.
      {reading + "Not enough system resources to serve the request", LibraryLine::kOwn},
      {send + "Bad FD value", LibraryLine::kOwn},
      {"Failed to send the response headers for the request for `/. Error: The socket is not connected'. Error: Bad"
       " FD value",
       LibraryLine::kOwn},
      {refusal + "500 ('Internal error')). Closing connection", LibraryLine::kOwn},
      {refusal + "4000 ('')). Closing connection", LibraryLine::kOwn},
      {"Failed to create a thread: Resource temporarily unavailable", LibraryLine::kOwn},
      {"Server reached connection limit. Closing inbound connection", LibraryLine::kOwn},
      {"Failed to send data", LibraryLine::kOwn},
      {"Not enough memory in pool to allocate header record! And a word more", LibraryLine::kOwn},
      {"Failed to allocate memory in the connection memory pool to store [...]. And a word more", LibraryLine::kOwn},
      {"The Cookie header has malformed data, and a word more", LibraryLine::kOwn},
      {"Failed to allocate memory in the connection memory pool to store ", LibraryLine::kOwn},
      {"Connection was closed by remote side with incomplete request; and a word more", LibraryLine::kOwn},
      {"", LibraryLine::kOwn},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<int>(scoreserver::KindOfLibraryLine(c.said)), static_cast<int>(c.kind)) << c.said;
}

std::string LibraryWords(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string said = scoreserver::LibraryWords(format, arguments);
  va_end(arguments);
  return said;
}

// A line of the library's keeps the library's words and what it quotes of
// the system's or its own (a socket error, a reason of the system's); what
// a client sent (a target, a header) is left out, whatever it holds: it
// can neither choose a line's words nor pass for a socket error.
TEST(ServerLog, TheLibrarysLinesKeepItsOwnWordsAndLeaveOutWhatAClientSent) {
  const struct {
    std::string said, written;
  } cases[] = {
      {LibraryWords("Failed to send data in request for %s.\n", "/t\xe2\x80\xae" "fig.exe\n"),
       "Failed to send data in request for [...].\n"},
      {LibraryWords("Failed to send the response headers for the request for `%s'. Error: %s\n",
                    "/. Error: The socket is not connected", "Bad FD value"),
       "Failed to send the response headers for the request for `[...]'. Error: Bad FD value\n"},
      {LibraryWords("Connection socket is closed when reading request due to the error: %s\n",
                    "The connection was forcibly closed by remote peer"),
       "Connection socket is closed when reading request due to the error: The connection was forcibly closed by"
       " remote peer\n"},
      {LibraryWords("Error processing request (HTTP response code is %u ('%s')). Closing connection.\n", 431u,
                    "<html><head><title>Request too big</title></head></html>"),
       "Error processing request (HTTP response code is 431 ('[...]')). Closing connection.\n"},
      {LibraryWords("Call to epoll_ctl failed: %s\n", std::strerror(EBADF)), "Call to epoll_ctl failed: Bad file descriptor\n"},
      {LibraryWords("Detected too large system clock %lu milliseconds jump back.\n", 4000000000ul),
       "Detected too large system clock 4000000000 milliseconds jump back.\n"},
      {LibraryWords("descriptor (%d) is not less than FD_SETSIZE (%d), %5u%%", -2, 1024, 7u),
       "descriptor (-2) is not less than FD_SETSIZE (1024),     7%"},
      {LibraryWords("no text: %s", static_cast<const char*>(nullptr)), "no text: [...]"},
      // A conversion not known here: the rest as it stands, no argument read.
      {LibraryWords("took %d ms, %f s, of %s", 5, 1.5, "/x"), "took 5 ms, %f s, of %s"},
      {LibraryWords("%*d at %s", 3, 4, "/x"), "%*d at %s"},
      {LibraryWords("a lone %"), "a lone %"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.said, c.written);
}

// A text the library quotes from its own image is written as it stands;
// the same words anywhere else (read from a client into memory) are not.
// (The test's own image stands for the library's here.)
const char kOwnText[] = "Application reported internal error, closing connection.";

TEST(ServerLog, OnlyATextOfTheLibrarysOwnImageIsQuotedAsItsOwn) {
  scoreserver::KnowLibraryImage(reinterpret_cast<const void*>(&LibraryWords));
  const std::string copy = kOwnText;
  char onStack[sizeof kOwnText];
  std::memcpy(onStack, kOwnText, sizeof kOwnText);
  EXPECT_EQ(LibraryWords("%s\n", kOwnText), std::string(kOwnText) + "\n");
  EXPECT_EQ(LibraryWords("%s\n", copy.c_str()), "[...]\n");
  EXPECT_EQ(LibraryWords("%s\n", onStack), "[...]\n");
  scoreserver::KnowLibraryImage(nullptr);
  EXPECT_EQ(LibraryWords("%s\n", kOwnText), "[...]\n");
}

// A flood of the library's lines, which its clients cause (a thousand
// requests, each of a target of its own), is one message with its count;
// past the library's own kinds its lines are counted apart; and a message
// of the server's own that comes meanwhile is written at once.
TEST(ServerLog, NoFloodOfTheLibrarysLinesKeepsOutAMessageOfTheServersOwn) {
  const testsupport::AsPlayerResult run = Logged([&] {
    for (int i = 0; i < 1000; ++i) {
      const std::string target = "/t" + std::to_string(i);
      scoreserver::LibraryNote("the HTTP library says: " +
                               LibraryWords("Failed to send data in request for %s", target.c_str()) + "; restart");
    }
    for (size_t i = 0; i < scoreserver::kLibraryKinds + 4; ++i)
      scoreserver::LibraryNote("the HTTP library says: kind " + std::to_string(i));
    scoreserver::Note("the database %s was moved", "/srv/scores.db");
    scoreserver::CountMessages();
  });
  ASSERT_EQ(run.status, 0) << run.said;
  std::string kinds;
  for (size_t i = 0; i + 1 < scoreserver::kLibraryKinds; ++i)
    kinds += "pibbo-scoreserver: the HTTP library says: kind " + std::to_string(i) + "\n";
  EXPECT_EQ(run.said,
            "pibbo-scoreserver: the HTTP library says: Failed to send data in request for [...]; restart\n" + kinds +
                "pibbo-scoreserver: the database /srv/scores.db was moved\n"
                "pibbo-scoreserver: 999 more times: the HTTP library says: Failed to send data in request for [...];"
                " restart\n"
                "pibbo-scoreserver: 5 more messages of the HTTP library not written: over 20 different ones came this"
                " minute; those written this minute say what to mend\n");
}

// Every message is one line that starts with the server's name, whatever
// it holds: a line end inside it (a finding quoted, a file's name) or
// another control character is written as an escape; and one too long is
// cut in its middle, so that its end, where what to do is said, is whole.
TEST(ServerLog, AMessageIsOneLineWhateverItHolds) {
  const std::string path(6000, 'p');
  const testsupport::AsPlayerResult run = Logged([&] {
    scoreserver::Note("found (%s): stop it", "Page 5: never used\nPage 6: never used");
    scoreserver::Note("a file %s there\n", "a\r\nb\x1b\tc");
    scoreserver::LogLine("cannot open x\ny");
    scoreserver::Note("the database %s was removed; stop the server first", path.c_str());
  });
  ASSERT_EQ(run.status, 0) << run.said;
  const std::string lines =
      "pibbo-scoreserver: found (Page 5: never used\\nPage 6: never used): stop it\n"
      "pibbo-scoreserver: a file a\\r\\nb\\x1b\tc there\n"
      "pibbo-scoreserver: cannot open x\\ny\n";
  EXPECT_EQ(run.said.substr(0, lines.size()), lines);
  const std::string cut = run.said.substr(std::min(lines.size(), run.said.size()));
  EXPECT_EQ(cut.rfind("pibbo-scoreserver: the database ppp", 0), 0u) << cut;
  EXPECT_TRUE(cut.ends_with("ppp was removed; stop the server first\n")) << cut;
  EXPECT_NE(cut.find("p [...] p"), std::string::npos) << cut;
  EXPECT_EQ(cut.find('\n'), cut.size() - 1);
  EXPECT_LE(cut.size(), std::string("pibbo-scoreserver: \n").size() + 4096);
}

// The one escaping of every line, case by case: a line end and every other
// control character but a tab (C0, DEL, C1 as UTF-8 encodes it) and every
// byte that is not part of valid UTF-8 come out as escapes, so that no
// terminal or journal is handed a byte it acts on or cannot show; printable
// UTF-8, however many bytes a character takes, comes out as it came.
TEST(ServerLog, EveryControlCharacterAndEveryByteNotUtf8IsEscaped) {
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"line ends", "a\nb\r\nc", "a\\nb\\r\\nc"},
      {"a tab", "a\tb", "a\tb"},
      {"ESC and a terminal's sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"NUL's neighbours and DEL", std::string("\x01\x1f\x7f", 3), "\\x01\\x1f\\x7f"},
      {"C1 controls in UTF-8: CSI, NEL, the first and last",
       "\xc2\x9b" "2J \xc2\x85 \xc2\x80 \xc2\x9f", "\\xc2\\x9b2J \\xc2\\x85 \\xc2\\x80 \\xc2\\x9f"},
      {"a raw CSI byte", "\x9b" "2J", "\\x9b2J"},
      {"printable UTF-8 of two, three and four bytes", "\xc2\xa0\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae",
       "\xc2\xa0\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xae"},
      {"a character cut short, at the end and before ASCII", "\xc3" "a \xe2\x82", "\\xc3a \\xe2\\x82"},
      {"an overlong form", "\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF, and bytes no UTF-8 holds", "\xf4\x90\x80\x80 \xfe\xff", "\\xf4\\x90\\x80\\x80 \\xfe\\xff"},
      {"a lone continuation byte after a character", "\xc3\xa9\xa9", "\xc3\xa9\\xa9"},
      {"the right-to-left override and the isolates", "a\xe2\x80\xae" "cba\xe2\x81\xa6" "b\xe2\x81\xa9",
       "a\\xe2\\x80\\xaecba\\xe2\\x81\\xa6b\\xe2\\x81\\xa9"},
      {"the line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
      {"marks, zero-width ones, a soft hyphen, a BOM, a tag",
       "\xd8\x9c \xe2\x80\x8f \xe2\x80\x8b \xc2\xad \xef\xbb\xbf \xf3\xa0\x81\x81",
       "\\xd8\\x9c \\xe2\\x80\\x8f \\xe2\\x80\\x8b \\xc2\\xad \\xef\\xbb\\xbf \\xf3\\xa0\\x81\\x81"},
      {"their printable neighbours", "\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\x9f \xc2\xac \xef\xbb\xbc",
       "\xe2\x80\xa7 \xe2\x80\xaf \xe2\x81\x9f \xc2\xac \xef\xbb\xbc"},
  };
  const testsupport::AsPlayerResult run = Logged([&] {
    for (const auto& c : cases) scoreserver::LogLine(c.in);
  });
  ASSERT_EQ(run.status, 0) << run.said;
  std::istringstream lines(run.said);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "pibbo-scoreserver: " + c.out);
  }
}

// A child forked while the log's writer waits for lines (a test's, or the
// server's own fork, should it ever make one) logs as any process does: the
// writer the parent had waits on nothing of the child's.
TEST(ServerLog, AChildForkedWhileTheWritersWaitLogsAllTheSame) {
  // A writer of the test's own, its line going nowhere; once the flush is
  // over, it waits for more.
  const int saved = dup(STDERR_FILENO), none = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(saved, 0);
  ASSERT_GE(none, 0);
  dup2(none, STDERR_FILENO);
  scoreserver::LogLine("the test's own line");
  const bool flushed = scoreserver::FlushLog(std::chrono::seconds(10));
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(none);
  ASSERT_TRUE(flushed);
  const testsupport::AsPlayerResult run = testsupport::InChild([] { return true; }, [] {
    alarm(static_cast<unsigned>(testsupport::LimitSeconds(10)) + 1);  // a child that hangs ends
    const int err = StderrToAPipe(nullptr);
    if (err < 0) return std::string("no pipe");
    for (int k = 1; k <= 3; ++k) {  // each waking the child's writer as it waits
      scoreserver::LogLine("the child's line " + std::to_string(k));
      scoreserver::FlushLog(std::chrono::seconds(10));
    }
    close(STDERR_FILENO);
    return ReadUntil(err, [](const std::string&) { return false; }, 10);
  });
  EXPECT_EQ(run.status, 0) << "the child hung";
  EXPECT_EQ(run.said,
            "pibbo-scoreserver: the child's line 1\n"
            "pibbo-scoreserver: the child's line 2\n"
            "pibbo-scoreserver: the child's line 3\n");
}

// The line printed on standard output reaches its reader whatever standard
// output is; and where it may be written at once, without waiting, it is
// (nothing of it is left in the queue when Print returns). The master side
// of a pseudo-terminal (a terminal program's, or `script`'s) opens again as
// a new terminal nobody reads: its line goes by the queue. Where the
// machine gives no pseudo-terminal, those two cases skip, saying why.
TEST(ServerLog, TheLineOnStdoutReachesItsReaderWhateverStdoutIs) {
  enum Kind { kFile, kPipe, kTerminal, kMasterSide };
  const struct {
    const char* what;
    Kind kind;
    bool atOnce;
  } cases[] = {
      {"a file", kFile, true},
      {"a pipe", kPipe, true},
      {"a terminal, read at its master side", kTerminal, true},
      {"the master side of a pseudo-terminal, read at its terminal", kMasterSide, false},
  };
  const testsupport::TempDir dir("log-stdout");
  const std::string line = "listening on 127.0.0.1:8260";
  std::string skipped;  // the cases the machine has no pseudo-terminal for
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::AsPlayerResult run = testsupport::InChild([] { return true; }, [&] {
      int out = -1, reader = -1;
      if (c.kind == kFile) {
        out = open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        reader = out;
      } else if (c.kind == kPipe) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return std::string("no pipe");
        reader = p[0];
        out = p[1];
      } else {
        const testsupport::Pty pty = testsupport::OpenPty();
        if (pty.master < 0) testsupport::CannotInChild(pty.why);
        out = c.kind == kTerminal ? pty.terminal : pty.master;
        reader = c.kind == kTerminal ? pty.master : pty.terminal;
      }
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) return std::string("no standard output");
      scoreserver::Print(line);
      std::string said = scoreserver::FlushLog(std::chrono::milliseconds(0)) ? "at once\n" : "queued\n";
      if (c.kind == kFile) {
        scoreserver::FlushLog(std::chrono::seconds(10));
        return said + testsupport::ReadBytes(dir / "out");
      }
      return said + ReadUntil(reader, [](const std::string& got) { return got.find('\n') != std::string::npos; }, 10);
    });
    if (run.status == 77) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what + ": " + run.said;
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.said;
    const size_t first = run.said.find('\n') + 1;
    if (c.atOnce) {
      EXPECT_EQ(run.said.substr(0, first), "at once\n");
    }
    EXPECT_EQ(run.said.substr(first), line + "\n");
  }
  if (!skipped.empty()) GTEST_SKIP() << "cases not run: " << skipped;
}

}  // namespace
