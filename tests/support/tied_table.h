// A score server's database with many games tied at the top of one table,
// written straight into the file while no server has it open: table 1 of
// game 260 (mode 1, level 0, flags 0, as TableTarget(1) asks for) holds
// `games` games of one score from 100 accounts ("tied0" to "tied99", which
// no password opens), each game a second apart from its account's others.
// With `olderLayout` the tables are made first as an older server made
// them, with only its index of a table (which stops at the score).
#pragma once

#include <sqlite3.h>

#include <string>

namespace testsupport {

inline bool FillTiedTable(const std::string& db, int games, bool olderLayout = false) {
  sqlite3* c = nullptr;
  if (sqlite3_open(db.c_str(), &c) != SQLITE_OK) {
    sqlite3_close(c);
    return false;
  }
  const std::string older =
      "CREATE TABLE IF NOT EXISTS accounts (name TEXT PRIMARY KEY, salt TEXT NOT NULL, hash TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS scores (id INTEGER PRIMARY KEY, account TEXT NOT NULL REFERENCES accounts(name),"
      " week INTEGER, mode INTEGER, level INTEGER, flags INTEGER, score INTEGER, name TEXT, badges INTEGER,"
      " stamp INTEGER, quit INTEGER, best TEXT);"
      "CREATE INDEX IF NOT EXISTS scores_table ON scores(week, mode, level, flags, score);"
      "CREATE UNIQUE INDEX IF NOT EXISTS scores_game ON scores(account, week, mode, level, flags, stamp);";
  const std::string fill =
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99)"
      " INSERT OR IGNORE INTO accounts (name, salt, hash) SELECT 'tied' || i, 'none', 'none' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(games - 1) +
      ")"
      " INSERT INTO scores (account, week, mode, level, flags, score, name, badges, stamp, quit, best)"
      " SELECT 'tied' || (i % 100), 260, 1, 0, 0, 999999999, 'Tied' || i, 1, 500000 + i / 100, 0,"
      " '0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0' FROM n;"
      "COMMIT;";
  const bool ok = (!olderLayout || sqlite3_exec(c, older.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) &&
                  sqlite3_exec(c, fill.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(c);
  return ok;
}

}  // namespace testsupport
