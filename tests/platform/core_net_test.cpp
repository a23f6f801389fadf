/*
 * Tests the platform's TCP client against a loopback TinyServer: host lookup and dotted addresses,
 * reading replies line by line from a socket stream, telling a reset from a close, the wait, size
 * and whole-reply time limits, and failed connects. Each test opens its stream through Connect,
 * which chains CreateTCPSocket, ConnectSocket and CreateSocketStream. The fixture sets generous
 * limits before each test and zeroes them after, so a test that tightens one does not carry it
 * into the next.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tiny_server.h"

namespace {

using testsupport::DrainUntilClosed;
using testsupport::kLoopback;
using testsupport::ReadRequest;
using testsupport::SendAll;
using testsupport::TinyServer;

// Gives null when the socket cannot be made or the connect fails, so each test only has to check
// the stream.
Stream Connect(int port) {
  Socket socket = CreateTCPSocket();
  if (!socket || ConnectSocket(socket, HostIp("127.0.0.1"), port) != 1) return nullptr;
  return CreateSocketStream(socket, 1);
}

struct CoreNet : ::testing::Test {
  // The second limit bounds a wait for data (SilentServerTimesOut lowers it to 50) and the third
  // caps the reply's bytes (OversizedReplyIsCut lowers it to 1000); these values do not trip in
  // the other tests.
  void SetUp() override { SetNetLimits(5000, 5000, 1 << 20); }
  void TearDown() override {
    SetNetLimits(0, 0, 0);
    SetNetReplyTimeLimit(0);
  }
};

TEST_F(CoreNet, AddressesAndLookups) {
  EXPECT_EQ(HostIp("127.0.0.1"), kLoopback);
  EXPECT_EQ(HostIp("127.0.0.1", 1), 0);
  EXPECT_EQ(DottedIP(kLoopback), "127.0.0.1");
  // The high byte comes first: C0, A8, 0A, FF give 192.168.10.255.
  EXPECT_EQ(DottedIP(static_cast<int>(0xC0A80AFFu)), "192.168.10.255");
  EXPECT_EQ(HostIp("pibbo-score-server.invalid"), 0);
  EXPECT_EQ(HostIp(""), 0);
}

TEST_F(CoreNet, RequestAndReplyByLines) {
  std::string request;
  TinyServer server([&](int fd) {
    request = ReadRequest(fd);
    SendAll(fd, std::string("HTTP/1.0 200 OK\r\nServer: tiny\r\n\r\nPassword Correct|hi\r\n\xE9") +
                    std::string("a\0b", 3));
  });
  Stream stream = Connect(server.port());
  ASSERT_TRUE(stream);
  // WriteLine adds "\r\n" after the text's own newlines, which is why the server sees "\n\r\n" at
  // the end.
  WriteLine(stream, "GET //x HTTP/1.0\nHost: h\n");
  std::vector<std::string> lines;
  while (!Eof(stream)) lines.push_back(ReadLine(stream));
  CloseStream(stream);
  CloseStream(stream);

  EXPECT_EQ(request, "GET //x HTTP/1.0\nHost: h\n\r\n");
  // The close may be seen by Eof or by one more ReadLine giving "".
  if (!lines.empty() && lines.back().empty() && lines.size() == 7) lines.pop_back();
  // The literal is split so the hex escape does not swallow the 'a'; the NUL byte sent after it
  // ends a line, giving "\xE9a" and then "b".
  EXPECT_EQ(lines, (std::vector<std::string>{"HTTP/1.0 200 OK", "Server: tiny", "",
                                             "Password Correct|hi", "\xE9" "a", "b"}));
}

TEST_F(CoreNet, ServerClosingAtOnceGivesNothing) {
  TinyServer server([](int) {});
  Stream stream = Connect(server.port());
  ASSERT_TRUE(stream);
  std::string all;
  while (!Eof(stream)) all += ReadLine(stream);
  EXPECT_EQ(all, "");
  EXPECT_EQ(ReadByte(stream), -1);
}

// What came before a reset is read, and the stream then tells the reset
// from the peer's orderly close.
TEST_F(CoreNet, AResetIsNoClose) {
  const std::string sent = "HTTP/1.0 200 OK\r\n\r\n500|Ann|0|5|0|1|0|0\r\n500|B";
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    // The reply follows the request, so the connection has come about
    // on both sides before it breaks off.
    TinyServer server([&](int fd) {
      ReadRequest(fd);
      SendAll(fd, sent);
      if (reset) testsupport::ResetConnection(fd);
    });
    Stream stream = Connect(server.port());
    ASSERT_TRUE(stream);
    WriteLine(stream, "GET //x HTTP/1.0\n");
    std::string all;
    char buffer[64];
    while (!Eof(stream)) {
      // Reads raw bytes rather than lines, so the comparison covers every byte that was sent, line
      // ends included.
      const int n = stream->Read(buffer, static_cast<int>(sizeof buffer));
      if (n <= 0) break;
      all.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(all, sent);
    EXPECT_EQ(Eof(stream), 1);
    // Only the reset marks the stream broken; an orderly close ends it the same way but leaves the
    // flag at 0.
    EXPECT_EQ(SocketStreamBroken(stream), reset ? 1 : 0);
    EXPECT_EQ(SocketStreamTimedOut(stream), 0);
    CloseStream(stream);
  }
}

TEST_F(CoreNet, SilentServerTimesOut) {
  SetNetLimits(5000, 50, 1 << 20);
  TinyServer server([](int fd) { DrainUntilClosed(fd); });
  Stream stream = Connect(server.port());
  ASSERT_TRUE(stream);
  EXPECT_EQ(Eof(stream), 0);  // a plain look never ends the stream
  EXPECT_EQ(ReadLine(stream), "");
  // The 50 ms wait ran out inside ReadLine, and from then on the stream counts as ended.
  EXPECT_EQ(Eof(stream), 1);
  CloseStream(stream);  // lets the server thread finish
}

TEST_F(CoreNet, OversizedReplyIsCut) {
  SetNetLimits(5000, 5000, 1000);
  TinyServer server([](int fd) {
    SendAll(fd, std::string(20000, 'x') + "\n");
    DrainUntilClosed(fd);
  });
  Stream stream = Connect(server.port());
  ASSERT_TRUE(stream);
  size_t total = 0;
  while (!Eof(stream)) total += ReadLine(stream).size();
  // Of the 20001 bytes sent, only the first 1000 are kept, and none of them is the newline, so the
  // line lengths add up to exactly 1000.
  EXPECT_EQ(total, 1000u);
  CloseStream(stream);
}

TEST_F(CoreNet, TricklingServerHitsTheReplyTimeLimit) {
  // A byte every 20 ms never lets the 5000 ms wait run out, so only this 100 ms limit on the whole
  // reply ends the read, after roughly five bytes.
  SetNetReplyTimeLimit(100);
  TinyServer server([](int fd) {
    // One byte every 20 ms, without end, until the client hangs up.
    while (send(fd, "x", 1, MSG_NOSIGNAL) == 1) usleep(20000);
  });
  Stream stream = Connect(server.port());
  ASSERT_TRUE(stream);
  std::string all;
  while (!Eof(stream)) all += ReadLine(stream);  // ends only through the limit
  EXPECT_LT(all.size(), 1000u);
  CloseStream(stream);
}

TEST_F(CoreNet, FailedConnections) {
  // A port nobody listens on: refused at once.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; the socket is closed without listening, so connecting
  // to that port is refused.
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int closedPort = ntohs(address.sin_port);
  close(probe);

  Socket socket = CreateTCPSocket();
  ASSERT_TRUE(socket);
  EXPECT_EQ(ConnectSocket(socket, kLoopback, closedPort), 0);
  EXPECT_FALSE(CreateSocketStream(socket, 1));
  CloseSocket(socket);
  CloseSocket(socket);  // twice is harmless

  // A failed look-up (address 0) must not reach this machine's listener.
  TinyServer server([](int) {});
  Socket other = CreateTCPSocket();
  EXPECT_EQ(ConnectSocket(other, HostIp("nowhere.invalid"), server.port()), 0);
  // Port 0 and a null Socket are both turned down without a connection.
  EXPECT_EQ(ConnectSocket(other, kLoopback, 0), 0);
  EXPECT_EQ(ConnectSocket(Socket(), kLoopback, server.port()), 0);
  CloseSocket(other);
}

}  // namespace
