// The HTTP library's lines as the server writes them, made by the library
// itself (the server run, its requests sent): a failure of the library's
// own is told in the library's own words, and what a client sent is
// answered without a word of what to do.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "score_server.h"
#include "test_support.h"
#include "tiny_server.h"

namespace {

constexpr char kSays[] = "pibbo-scoreserver: the HTTP library says: ";

// The first line of the library's in `err`, from its words on; "" when
// there is none.
std::string LibrarysLine(const std::string& err) {
  const size_t at = err.find(kSays);
  if (at == std::string::npos) return "";
  const size_t from = at + sizeof kSays - 1;
  return err.substr(from, err.find('\n', from) - from);
}

// No reply can be made (support/failing_reply.cpp): the library closes the
// connection, and the line it writes, whose reason it quotes through a
// "%s" of its own, gives that reason, not a text left out.
TEST(LibraryLines, TheLibrarysOwnFailureIsToldInItsOwnWords) {
  testsupport::TempDir dir("library-lines");
  testsupport::LiveServer server(PIBBO_SCORESERVER, dir.str(), {"--port", "0", "--db", dir / "scores.db"},
                                 testsupport::PreloadEnv(PIBBO_FAILING_REPLY, "PIBBO_FAILING_REPLY", "1"));
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  EXPECT_EQ(testsupport::HttpGet(port, testsupport::TableTarget(1)), "");
  ASSERT_TRUE(server.WaitErr([](const std::string& err) { return err.find(kSays) != std::string::npos; },
                             30 * testsupport::TimeScale()))
      << server.err();
  const std::string line = LibrarysLine(server.err());
  EXPECT_NE(line.find("internal error, closing connection; should this go on, restart the server"), std::string::npos)
      << line;
  EXPECT_EQ(line.find("[...]"), std::string::npos) << line;
}

// Cookies the library finds malformed, or not quite as the standard has
// them: the request is answered, and nothing is said of the server's to
// mend (libmicrohttpd 1.0 writes a line for each of these).
TEST(LibraryLines, MalformedCookiesAreAnsweredWithNoWordOfWhatToDo) {
  testsupport::TempDir dir("library-cookies");
  testsupport::LiveServer server(PIBBO_SCORESERVER, dir.str(), {"--port", "0", "--db", dir / "scores.db"});
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  for (const char* cookie : {"a", "a=b;c=d", "a=b; c", "=b", "a=\"b"}) {
    const std::string request = "GET " + testsupport::TableTarget(1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                                cookie + "\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(testsupport::HttpStatus(testsupport::Exchange(port, request)), 404) << cookie;
  }
  std::string err;
  EXPECT_EQ(server.Stop(err), "exit 0");
  EXPECT_EQ(err.find("should this go on"), std::string::npos) << err;
}

// Sends `head`, then `body` `pauseMs` later (none when empty), and
// answers all the server sent before it closed ("" after 5 s of silence).
std::string SendInTwo(int port, const std::string& head, const std::string& body, int pauseMs) {
  const int fd = testsupport::ConnectToLoopback(port);
  if (fd < 0) return "";
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  if (!body.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    send(fd, body.data(), body.size(), MSG_NOSIGNAL);
  }
  return testsupport::ReadToClose(fd);
}

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int k = 0; k < times; ++k) all += text;
  return all;
}

// The library keeps a record of every header line, query argument and
// cookie's pair in the memory it reads the head into. A head of 2 KB with
// a little under 500 of them leaves too little for the reply's own head,
// or for its body to be read: it then closes the connection with no reply
// and calls that a failure of its own, or answers its own 500 (a body that
// follows a head of many cookies), or never sends its 431 (many
// arguments). So the door refuses a head of more than 100 such fields, or
// 4 KiB of cookies, with one reply of its own; and the library serves the
// heads just under those caps, in the shapes that cost it most (the head
// filled out to 16 KiB, a body of 16 KiB after it, at once or a moment
// later), without a word.
TEST(LibraryLines, HeadsOfManyFieldsAreRefusedAtTheDoorAndThoseWithinItServedWithoutAWord) {
  testsupport::TempDir dir("library-fields");
  testsupport::LiveServer server(PIBBO_SCORESERVER, dir.str(), {"--port", "0", "--db", dir / "scores.db"});
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  const std::string table = testsupport::TableTarget(1);
  int refused = 0;
  for (const int n : {440, 470, 476, 478, 480, 490, 494, 500, 520}) {
    SCOPED_TRACE(n);
    const std::string headers = "GET " + table + " HTTP/1.1\r\nHost: a\r\n" + Repeat("a:\r\n", n) + "\r\n";
    const std::string arguments = "GET " + table + "?a" + Repeat("&a", n - 1) + " HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::string cookies =
        "POST " + table + " HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nCookie: " + Repeat("a;", n) + "\r\n\r\n";
    for (const auto& [head, body] : {std::pair{headers, std::string()}, std::pair{arguments, std::string()},
                                     std::pair{cookies, std::string(10, 'b')}}) {
      const std::string reply = SendInTwo(port, head, body, 50);
      EXPECT_EQ(testsupport::HttpStatus(reply), 431) << head.substr(0, 80) << " -> " << reply.substr(0, 200);
      EXPECT_EQ(testsupport::HttpBody(reply), "TOO LARGE");
      ++refused;
    }
  }
  // Within the caps: 100 fields and 4 KiB of cookies, the head 16 KiB.
  const auto filled = [](std::string head) {  // a header of padding making the head 16 KiB, for one of its 100
    const std::string start = "X: ";
    head += start + std::string(16 * 1024 - head.size() - start.size() - 4, 'p') + "\r\n\r\n";
    return head;
  };
  const std::string fullBody(16 * 1024, 'b');
  const std::string cookie = "Cookie: " + Repeat("c;", 96) + std::string(4096 - 1 - 2 * 96, 'c') + "\r\n";
  const struct {
    std::string head, body;
    int pauseMs;
    int status;
  } within[] = {
      {filled("GET " + table + " HTTP/1.1\r\nHost: a\r\n" + Repeat("a:\r\n", 98)), "", 0, 404},
      {filled("GET " + table + "?a" + Repeat("&a", 97) + " HTTP/1.1\r\nHost: a\r\n"), "", 0, 404},
      {filled("GET " + table + " HTTP/1.1\r\nHost: a\r\n" + cookie), "", 0, 404},
      {filled("POST " + table + " HTTP/1.1\r\nHost: a\r\nContent-Length: 16384\r\n" + cookie), fullBody, 50, 405},
      {filled("POST " + table + " HTTP/1.1\r\nHost: a\r\nContent-Length: 16384\r\n" + cookie), fullBody, 0, 405},
      {filled("POST " + table + "?a" + Repeat("&a", 96) + " HTTP/1.1\r\nHost: a\r\nContent-Length: 16384\r\n"),
       fullBody, 50, 405},
      {filled("POST " + table + " HTTP/1.1\r\nHost: a\r\nContent-Length: 16384\r\n" + Repeat("a:\r\n", 96)),
       fullBody, 50, 405},
  };
  for (const auto& c : within) {
    ASSERT_EQ(c.head.size(), 16u * 1024);
    const std::string reply = SendInTwo(port, c.head, c.body, c.pauseMs);
    EXPECT_EQ(testsupport::HttpStatus(reply), c.status) << c.head.substr(0, 80) << " -> " << reply.substr(0, 200);
    EXPECT_EQ(reply.find("HTTP/1.", 1), std::string::npos) << "one reply: " << reply.substr(0, 400);
  }
  std::string err;
  EXPECT_EQ(server.Stop(err), "exit 0");
  EXPECT_EQ(err, "pibbo-scoreserver: refused " + std::to_string(refused) +
                     " malformed or too large requests; nothing to do: the game sends none such\n");
}

// Every number of threads a host may give starts and stops without a
// word: the library takes a pool of one for no pool, and says so unless it
// is asked for none.
TEST(LibraryLines, EveryNumberOfThreadsStartsWithoutAWord) {
  for (const char* threads : {"1", "2", "64"}) {
    SCOPED_TRACE(threads);
    testsupport::TempDir dir("library-threads");
    testsupport::LiveServer server(PIBBO_SCORESERVER, dir.str(),
                                   {"--port", "0", "--db", dir / "scores.db", "--threads", threads});
    const int port = server.port();
    ASSERT_GT(port, 0) << server.err();
    EXPECT_EQ(testsupport::HttpStatus(testsupport::Exchange(port, "GET " + testsupport::TableTarget(1) +
                                                                       " HTTP/1.0\r\nHost: a\r\n\r\n")),
              404);
    std::string err;
    EXPECT_EQ(server.Stop(err), "exit 0");
    EXPECT_EQ(err, "");
  }
}

// An address holds its 64 places with requests one byte short of their
// bodies, and a newcomer from it comes just as the library reads the
// oldest one's last byte (support/held_library.cpp holds the library
// there): the door gives the newcomer that place, answering the oldest
// busy, and the library drops the request it read whole, which it says as
// a failure of the server's answer. That is the door's doing, counted as
// such, and no reason to restart the server.
TEST(LibraryLines, ARequestWhosePlaceTheDoorTookAsItCameWholeIsClosedToMakeRoomWithoutAWord) {
  testsupport::TempDir dir("library-door-race");
  const std::string hold = dir / "last-byte";
  testsupport::LiveServer server(PIBBO_SCORESERVER, dir.str(), {"--port", "0", "--db", dir / "scores.db"},
                                 testsupport::PreloadEnv(PIBBO_HELD_LIBRARY, "PIBBO_HOLD_LAST_BYTE", hold));
  const int port = server.port();
  ASSERT_GT(port, 0) << server.err();
  const char* const from = "127.0.0.5";
  const std::string post =
      "POST " + testsupport::TableTarget(1) + " HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabcdefgh";
  std::vector<int> posts;
  for (int k = 0; k < 64; ++k) {
    const int fd = testsupport::ConnectToLoopback(port, from);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, post.data(), post.size(), MSG_NOSIGNAL), static_cast<ssize_t>(post.size()));
    posts.push_back(fd);
  }
  // (The library has read each but its last byte by then.)
  std::this_thread::sleep_for(std::chrono::duration<double>(testsupport::LimitSeconds(0.5)));
  testsupport::WriteBytes(hold, "");
  ASSERT_EQ(send(posts[0], "i", 1, MSG_NOSIGNAL), 1);
  ASSERT_TRUE(testsupport::HeldWithin(hold, 10)) << "the library never read the last byte alone";
  const int newcomer = testsupport::ConnectToLoopback(port, from);
  ASSERT_GE(newcomer, 0);
  const std::string get = "GET " + testsupport::TableTarget(1) + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(newcomer, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
  const auto whole = [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; };
  EXPECT_EQ(testsupport::HttpStatus(testsupport::ReadUntil(posts[0], whole, 5)), 503);
  testsupport::WriteBytes(hold + ".go", "");
  EXPECT_EQ(testsupport::HttpStatus(testsupport::ReadUntil(newcomer, whole, 5)), 404);
  close(newcomer);
  // The others come whole, and are answered.
  for (size_t k = 1; k < posts.size(); ++k) {
    ASSERT_EQ(send(posts[k], "i", 1, MSG_NOSIGNAL), 1);
    EXPECT_NE(testsupport::HttpStatus(testsupport::ReadUntil(posts[k], whole, 5)), 0) << k;
  }
  for (const int fd : posts) close(fd);
  std::string err;
  EXPECT_EQ(server.Stop(err), "exit 0");
  EXPECT_EQ(err,
            "pibbo-scoreserver: closed 1 connection whose request had not come, to make room; nothing to do: a request"
            " that has come goes before them\n");
}

}  // namespace
