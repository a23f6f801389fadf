// The HTTP library's lines as the server writes them, made by the library
// itself (the server run, its requests sent): a failure of the library's
// own is told in the library's own words, and what a client sent is
// answered without a word of what to do.
#include <gtest/gtest.h>

#include <string>

#include "score_server.h"
#include "test_support.h"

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

}  // namespace
