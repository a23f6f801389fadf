// The score server configured and built on its own (PIBBO_GAME=OFF), as
// `sh tools/build.sh pibbo-scoreserver` does on a machine without the
// game's libraries: it needs none of them, and it serves the game.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "score_server.h"
#include "scores/scores.h"
#include "test_support.h"

namespace {

using testsupport::RunCommand;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The shared libraries a program names (readelf's NEEDED entries).
std::vector<std::string> Needed(const std::string& program) {
  int status = 0;
  const std::string dynamic = RunCommand("readelf -d " + Quoted(program), status);
  std::vector<std::string> names;
  size_t at = 0;
  while ((at = dynamic.find("Shared library: [", at)) != std::string::npos) {
    at += 17;
    names.push_back(dynamic.substr(at, dynamic.find(']', at) - at));
  }
  return names;
}

}  // namespace

TEST(ScoreServerAlone, BuildsWithoutTheGamesLibrariesAndServesTheGame) {
  testsupport::TempDir dir("server-alone");
  const std::string build = dir / "build";
  int status = 0;
  std::string out = RunCommand(std::string(PIBBO_CMAKE) + " -S " + Quoted(PIBBO_SOURCE_DIR) + " -B " + Quoted(build) +
                            " -DPIBBO_GAME=OFF -DCMAKE_BUILD_TYPE=Debug",
                        status);
  ASSERT_EQ(status, 0) << out;
  out = RunCommand(std::string(PIBBO_CMAKE) + " --build " + Quoted(build) + " -j 2 --target pibbo-scoreserver", status);
  ASSERT_EQ(status, 0) << out;

  // Only its own libraries and those of C and C++: no SDL, OpenAL, OpenGL,
  // X11 or image and font libraries on a server.
  const std::string program = build + "/scoreserver/pibbo-scoreserver";
  const std::vector<std::string> needed = Needed(program);
  ASSERT_FALSE(needed.empty()) << "readelf -d " << program;
  for (const std::string& library : needed) {
    bool allowed = false;
    for (const char* own : {"libsqlite3.so", "libsodium.so", "libmicrohttpd.so", "libstdc++.so", "libm.so",
                            "libgcc_s.so", "libc.so"}) {
      allowed = allowed || library.rfind(own, 0) == 0;
    }
    EXPECT_TRUE(allowed) << library;
  }

  // It reads the game's requests: a new player is welcomed and logs in
  // again.
  using testsupport::HttpBody;
  using testsupport::HttpGet;
  using testsupport::LoginTarget;
  GetUniqueKey();
  testsupport::ScoreServerProcess server(program, dir / "scores.db", "Hi");
  const int port = server.port();
  ASSERT_GT(port, 0);
  EXPECT_EQ(HttpBody(HttpGet(port, LoginTarget("zoeplayer", "right1"), 20000)).substr(0, 8), "Welcome!");
  EXPECT_EQ(HttpBody(HttpGet(port, LoginTarget("zoeplayer", "right1"), 20000)).substr(0, 16), "Password Correct");
  EXPECT_TRUE(server.Stop());
}
