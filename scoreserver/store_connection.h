// The store's connections to its database (store.cpp alone uses them): a
// connection with the statements it has prepared, a statement in use, and
// a connection taken to read with.
#pragma once

#include "store.h"

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace scoreserver {

// A connection and the statements it has prepared, by their text (the
// store's texts are constants: their addresses name them).
struct Store::Connection {
  sqlite3* db = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> prepared;
  ~Connection() {
    for (const auto& [sql, s] : prepared) sqlite3_finalize(s);
    sqlite3_close(db);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    const auto at = prepared.find(sql);
    if (at != prepared.end()) return at->second;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      sqlite3_finalize(s);
      return nullptr;
    }
    prepared.emplace(sql, s);
    return s;
  }
};

// A statement of a connection, prepared once; reset when done with, which
// ends its read of the database.
struct Statement {
  sqlite3_stmt* s = nullptr;
  Statement(Store::Connection& c, const char* sql) : s(c.Prepare(sql)) {}
  ~Statement() {
    if (!s) return;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Text(int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int i, int64_t v) {
    sqlite3_bind_int64(s, i, v);
    return *this;
  }
  bool Row() { return s && (code = sqlite3_step(s)) == SQLITE_ROW; }
  bool Done() { return s && (code = sqlite3_step(s)) == SQLITE_DONE; }
  // Whether it failed: not prepared, or its last step was an error rather
  // than a row or the end of them.
  bool Failed() const { return !s || (code != SQLITE_ROW && code != SQLITE_DONE); }
  std::string ColText(int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, i))) : "";
  }
  int64_t ColInt(int i) { return sqlite3_column_int64(s, i); }

 private:
  int code = SQLITE_OK;
};

// A connection to read with, for as long as the object lives: an idle one
// of the readers' (waited for while all are in use), or, for a database
// in memory, the writer's in its turn. Every reader was opened as the
// store opened, on the store's own files, and goes back among the idle
// ones as this ends, also after a read that failed: no reader is opened
// again, since a new one would open whatever is at the database's path
// now. The readers are handed out in turn: the one idle the longest
// first, each going back behind the others. So a reader whose reads fail
// (its descriptor broken, say) is handed out again only after every other
// one idle as it came back, and takes about its share of the reads rather
// than most of them.
class Store::Reading {
 public:
  explicit Reading(Store& store) : store_(store) {
    if (store.readers_ > 0) {
      std::unique_lock<std::mutex> lock(store.readersMutex_);
      store.readerFree_.wait(lock, [&store] { return !store.idle_.empty(); });
      own_ = std::move(store.idle_.front());
      store.idle_.pop_front();
      c_ = own_.get();
      return;
    }
    writerTurn_ = std::unique_lock<std::mutex>(store.mutex_);
    c_ = store.writer_.get();
  }
  ~Reading() {
    if (!own_) return;
    std::lock_guard<std::mutex> lock(store_.readersMutex_);
    store_.idle_.push_back(std::move(own_));
    store_.readerFree_.notify_one();
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  Connection& operator*() const { return *c_; }

 private:
  Store& store_;
  std::unique_ptr<Connection> own_;
  std::unique_lock<std::mutex> writerTurn_;
  Connection* c_ = nullptr;
};

}  // namespace scoreserver
