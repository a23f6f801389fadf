// The server programs a bench is given on its command line. Each is found
// once, at the start, as a shell would run it (a name with a slash from
// the folder the bench was started in, a bare name on PATH), and made
// absolute: the benches run their servers from folders of their own. Then
// it is started once alone on a fresh database and must say it listens,
// so that a bench never prints figures of a program that never ran.
// bench/given_program.sh does the same for the scripts.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "score_server.h"
#include "test_support.h"

namespace givenserver {

// `given` as an absolute path to an executable file; "" when it names
// none.
inline std::string Find(const std::string& given) {
  std::vector<std::string> tries;
  if (given.find('/') != std::string::npos) {
    tries.push_back(given);
  } else if (!given.empty()) {
    const char* const path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0;;) {
      const size_t colon = folders.find(':', at);
      const std::string folder = folders.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
      tries.push_back((folder.empty() ? "." : folder) + "/" + given);
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
  }
  for (const std::string& t : tries) {
    struct stat st {};
    if (stat(t.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(t.c_str(), X_OK) == 0)
      return std::filesystem::absolute(t).lexically_normal().string();
  }
  return "";
}

// How a server that did not say it listens ended, and what it said; ""
// when it listened. `s` is stopped either way.
inline std::string NotServing(testsupport::LiveServer& s) {
  const bool listened = s.port() > 0;
  const bool running = s.Running();
  std::string err;
  const std::string ended = s.Stop(err);
  if (listened) return "";
  std::string said = err;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (said.size() > 2000) said = "..." + said.substr(said.size() - 2000);
  // (127 is also what the child that was to run it ends with when it
  // cannot be run.)
  const std::string how = ended == "exit 127" ? "exit 127, as when it cannot be run" : ended;
  return (running ? std::string("it did not say it listens in time") : "it ended (" + how + ") without saying it listens") +
         "; it said: " + (said.empty() ? "nothing" : said);
}

// `given` found and started once alone; exits (2: no such program, 1: it
// did not serve) with a line naming it, saying why, when either fails.
inline std::string ServerOrExit(const char* bench, const std::string& given) {
  const std::string path = Find(given);
  if (path.empty()) {
    std::fprintf(stderr, "%s: %s is no program (no executable file by that name)\n", bench, given.c_str());
    std::exit(2);
  }
  std::string why;
  {
    testsupport::TempDir dir("given-server");
    testsupport::LiveServer s(path, dir.str(), {"--port", "0", "--db", dir / "scores.db"});
    why = NotServing(s);
  }
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s never ran as a server: %s\n", bench, path.c_str(), why.c_str());
    std::exit(1);
  }
  return path;
}

}  // namespace givenserver
