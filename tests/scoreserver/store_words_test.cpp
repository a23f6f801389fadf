#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "store_words.h"

namespace scoreserver {
namespace {

// SQLite's extended codes are told by their kind, each with what to do;
// an I/O error that is a failed allocation is told as memory, not as the
// disk or as another program's lock.
TEST(SqliteAdvice, EachCodeIsToldByWhatTheHostCanDo) {
  const struct {
    int code;
    const char* says;
  } cases[] = {
      {SQLITE_IOERR_NOMEM, "could not have the memory it asked for"},
      {SQLITE_NOMEM, "could not have the memory it asked for"},
      {SQLITE_IOERR_WRITE, "failed a read or a write"},
      {SQLITE_IOERR_FSYNC, "failed a read or a write"},
      {SQLITE_BUSY, "holds the database locked"},
      {SQLITE_CORRUPT, "is damaged"},
      {SQLITE_NOTADB, "is not a SQLite database"},
      {SQLITE_READONLY_DBMOVED, "was moved or removed while the server ran"},
  };
  for (const auto& c : cases) {
    const std::string advice = SqliteAdvice(c.code, "/srv/scores.db");
    EXPECT_NE(advice.find(c.says), std::string::npos) << c.code << ": " << advice;
  }
  EXPECT_EQ(SqliteAdvice(SQLITE_OK, "/srv/scores.db"), "");
}

}  // namespace
}  // namespace scoreserver
