// The score server program on a disk that fills while eight players
// upload and a ninth reads a table: on btrfs, XFS and ext4, and under a
// btrfs quota (qgroup); and the probe files a server killed while it
// probed leaves behind. The disks are small file systems of the test's
// own, made in files on a tmpfs of its own and mounted through loop
// devices, in a mount namespace of its own (root only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "disks.h"
#include "score_server.h"
#include "../../scoreserver/store_files.h"  // (the server's: the tests' support has one of that name)
#include "scores/scores.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::HttpBody;
using testsupport::HttpGet;
using testsupport::HttpStatus;
using testsupport::LimitSeconds;
using testsupport::LoginTarget;
using testsupport::TableTarget;
using testsupport::UploadTarget;

// The server program in `folder` with `args`, its output read as it comes.
struct Server : testsupport::LiveServer {
  Server(const std::vector<std::string>& args, const std::string& folder)
      : LiveServer(PIBBO_SCORESERVER, folder, args) {}
};

Scores Game(int64_t stamp) {
  Scores r;
  r.Score = 1000 + stamp % 977;
  r.Timestamp = stamp;
  r.Name = "Player";
  r.GameMode = 1;
  return r;
}

// Eight players, each uploading one new game after another, and a table
// read over and over, until told to stop (or 10000 games each, or 120 s). Each
// answer is counted under the phase it came in: before the disk filled,
// while it is full, and once room is made again.
class Players {
 public:
  enum Phase { kBefore, kFull, kRoom, kPhases };
  explicit Players(int port) {
    for (int p = 0; p < 8; ++p)
      threads_.emplace_back([this, port, p] {
        const std::string name = "player" + std::to_string(p), password = "pass" + std::to_string(p);
        HttpGet(port, LoginTarget(name, password));
        const auto end = Clock::now() + std::chrono::seconds(120);
        bool refusedLately = false;  // a refusal is followed by a pause, as a player's retry would be
        bool stored = false;
        for (int64_t k = 0; !stop_ && k < 10000 && Clock::now() < end; ++k) {
          const int64_t stamp = 1000000 + p * 10000 + k;
          if (refusedLately) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          refusedLately = false;
          const int phase = phase_;
          const std::string reply = HttpGet(port, UploadTarget(name, password, Game(stamp)));
          const std::string answer = std::to_string(HttpStatus(reply)) + " " + HttpBody(reply);
          std::lock_guard<std::mutex> lock(mutex_);
          if (answer == "200 Score Saved") {
            if (!stored) ++ready_;
            stored = true;
            acknowledged_.emplace_back(name, stamp);
            ++saved_[phase_];  // (stored once the phase began: the answer came within it)
          } else if (answer == "500 NOT SAVED") {
            ++refused_[phase];
            refusedLately = true;
          } else {
            ++other_;
          }
        }
      });
    threads_.emplace_back([this, port] {
      const auto end = Clock::now() + std::chrono::seconds(120);
      for (int k = 0; !stop_ && k < 20000 && Clock::now() < end; ++k) {
        const int phase = phase_;
        const bool served = HttpStatus(HttpGet(port, TableTarget(1))) == 200;
        std::lock_guard<std::mutex> lock(mutex_);
        if (served) ++tables_[phase];
      }
    });
  }
  ~Players() { Stop(); }
  void Enter(Phase phase) { phase_ = phase; }
  // How many players have had a game stored: each has its account then.
  int Ready() const { return ready_; }
  int Saved(Phase phase) {
    std::lock_guard<std::mutex> lock(mutex_);
    return saved_[phase];
  }
  void Stop() {
    stop_ = true;
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  int saved_[kPhases] = {}, refused_[kPhases] = {}, tables_[kPhases] = {}, other_ = 0;
  std::vector<std::pair<std::string, int64_t>> acknowledged_;

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> phase_{kBefore};
  std::atomic<int> ready_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// The acknowledged games that the database `db` does not hold.
int Lost(const std::string& db, const std::vector<std::pair<std::string, int64_t>>& acknowledged) {
  sqlite3* c = nullptr;
  std::set<std::pair<std::string, int64_t>> stored;
  if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c, "SELECT account, stamp FROM scores", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW)
      stored.emplace(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), sqlite3_column_int64(s, 1));
    sqlite3_finalize(s);
  }
  sqlite3_close(c);
  int lost = 0;
  for (const auto& game : acknowledged) lost += stored.count(game) == 0 ? 1 : 0;
  return lost;
}

// A disk of the test's own, of `type` and `mib` MiB, in a child of the
// test: mounted on `folder` by `Mount`, its image on a tmpfs of its own
// (`images`).
struct SmallDisk {
  const char* type;
  int mib;
};
std::string Mount(const SmallDisk& disk, const std::string& images, const std::string& folder) {
  if (::mount("tmpfs", images.c_str(), "tmpfs", 0, "size=512m,mode=0700") != 0)
    return "no tmpfs for the disk's image: " + std::string(std::strerror(errno));
  std::string device;
  return testsupport::MountImage(disk.type, images + "/disk.img", folder, "", disk.mib, device);
}

// What came of a server's run on a disk that filled (FillThreeTimes).
struct Filled {
  bool alive = false;  // through the three fills
  int storedAgain = 0; // the fills after which a game was stored once there was room
  bool refused = false, tables = false;  // NOT SAVED, and tables served, while full
  std::string ended, err;                // "exit N" or "ended by SIGNAME"; its standard error
  int lost = 0, acknowledged = 0;        // acknowledged games the database does not hold
  // The outcome as text, its standard error left out.
  std::string Text() const {
    return std::string(alive ? "served on through 3 fills\n" : "ended while full\n") + "stored once room was made " +
           std::to_string(storedAgain) + " of 3 times\n" + (refused ? "" : "never ") + "NOT SAVED while full\n" +
           (tables ? "" : "no ") + "tables served while full\n" + ended + "\n" +
           (lost == 0 && acknowledged > 0 ? "every acknowledged game kept\n"
                                          : std::to_string(lost) + " of " + std::to_string(acknowledged) +
                                                " acknowledged games lost\n");
  }
};

// Runs the players against a server on `folder` (its database at `db`)
// while the disk fills three times over, each time until it takes no
// more, and is given room again; then stops the server.
Filled FillThreeTimes(const std::string& folder, const std::string& db) {
  Filled filled;
  Server server({"--port", "0", "--db", db, "--seconds-per-game", "0", "--new-accounts-per-minute", "100"}, folder);
  if (server.port() <= 0) {
    filled.ended = "no start";
    return filled;
  }
  Players players(server.port());
  const auto wait = [&](double seconds, const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::duration<double>(LimitSeconds(seconds));
    while (!done() && server.Running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  const std::string fill = folder + "/fill";
  // The disk fills only once every player has its account and a game
  // stored: on a busy machine the new accounts' password hashes can take
  // seconds, and an account refused for a full disk would leave its
  // player nothing to store for the rest of the run.
  wait(60, [&] { return players.Ready() == 8; });
  for (int cycle = 0; cycle < 3 && server.Running(); ++cycle) {
    players.Enter(Players::kFull);
    testsupport::FillUp(fill);
    wait(1.5, [] { return false; });  // a server that dies of it does so within a second
    players.Enter(Players::kRoom);
    const int before = players.Saved(Players::kRoom);
    unlink(fill.c_str());
    wait(20, [&] { return players.Saved(Players::kRoom) > before; });
    filled.storedAgain += players.Saved(Players::kRoom) > before ? 1 : 0;
  }
  filled.alive = server.Running();
  players.Stop();
  filled.refused = players.refused_[Players::kFull] > 0;
  filled.tables = players.tables_[Players::kFull] > 0;
  filled.ended = server.Stop(filled.err);
  filled.lost = Lost(db, players.acknowledged_);
  filled.acknowledged = static_cast<int>(players.acknowledged_.size());
  std::printf("%s: %s; %zu games acknowledged; while full %d refused, %d stored, %d tables\n", folder.c_str(),
              filled.ended.c_str(), players.acknowledged_.size(), players.refused_[Players::kFull],
              players.saved_[Players::kFull], players.tables_[Players::kFull]);
  std::fflush(stdout);
  return filled;
}

// The outcome of a server that serves on through the fills.
const std::string kServedOn =
    "served on through 3 fills\n"
    "stored once room was made 3 of 3 times\n"
    "NOT SAVED while full\n"
    "tables served while full\n"
    "exit 0\n"
    "every acknowledged game kept\n";

class DiskThatFills : public ::testing::Test {
 protected:
  void SetUp() override {
    GetUniqueKey();
    std::filesystem::create_directory(images_);
    std::filesystem::create_directory(folder_);
  }
  // A btrfs disk on folder_ with the subvolume `subvolume` in it, limited
  // to `limit` by a quota (qgroup): "" or why it could not be made.
  std::string MountWithQuota(const std::string& subvolume, const std::string& limit) {
    const std::string why = Mount({"btrfs", 128}, images_, folder_);
    if (!why.empty()) return why;
    int status = -1;
    const std::string said = testsupport::RunCommand("btrfs quota enable " + folder_ + " && btrfs subvolume create " +
                                                         subvolume + " && btrfs qgroup limit " + limit + " " + subvolume,
                                                     status);
    return status == 0 ? "" : "no btrfs quota: " + said;
  }
  testsupport::TempDir dir_{"scoreserver-disk"};
  const std::string images_ = dir_ / "images", folder_ = dir_ / "disk", db_ = folder_ + "/scores.db";
};

// A disk that fills while players upload, and is given room again, three
// times over: the server serves on, answers NOT SAVED while it is full,
// tells the host to make room, stores again once there is room, and loses
// no game it acknowledged. On btrfs the server's own SQLite once wrote its
// index (the -shm, mapped in memory) into a full disk and was killed by
// SIGBUS for it.
TEST_F(DiskThatFills, TheServerServesOnAndStoresOnceThereIsRoom) {
  const SmallDisk disks[] = {{"btrfs", 128}, {"xfs", 300}, {"ext4", 64}};
  std::string skipped;
  for (const SmallDisk& disk : disks) {
    SCOPED_TRACE(disk.type);
    std::string err;
    const testsupport::AsPlayerResult run = testsupport::WithMountsOfItsOwn(
        [&] { return Mount(disk, images_, folder_); },
        [&] {
          const Filled filled = FillThreeTimes(folder_, db_);
          const bool told = filled.err.find("; make room on the file system that holds " + folder_) != std::string::npos;
          return filled.Text() + (told ? "told to make room\n" : "not told to make room:\n" + filled.err);
        });
    if (run.status == 77) {
      skipped += std::string(skipped.empty() ? "" : "; ") + disk.type + ": " + run.said;
      continue;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.said, kServedOn + "told to make room\n");
  }
  if (!skipped.empty()) GTEST_SKIP() << "file systems not tried: " << skipped;
}

// A btrfs quota (qgroup) on the database's subvolume, used up while
// players upload, three times over. There a write into the -shm, which
// SQLite keeps mapped in memory, may find no room, and the system ends the
// server with SIGBUS; nothing the server may do forestalls it. So the
// server either serves on as on a full disk, telling the host to raise
// the quota or make room, or ends by SIGBUS having told the host on
// standard error what happened and what to do; either way every game it
// acknowledged is kept.
TEST_F(DiskThatFills, AUsedUpBtrfsQuotaIsServedOnOrToldBeforeTheServerEnds) {
  const std::string subvolume = folder_ + "/db", db = subvolume + "/scores.db";
  const testsupport::AsPlayerResult run = testsupport::WithMountsOfItsOwn(
      [&] { return MountWithQuota(subvolume, "24M"); },
      [&] {
        const Filled filled = FillThreeTimes(subvolume, db);
        // (where SQLite passes on no reason, the server's probe file may
        // yet be written under the quota: then it says "make room")
        const std::string raise = "; a disk quota on the file system that holds " + subvolume,
                          room = "; make room on the file system that holds " + subvolume;
        const std::string note = "pibbo-scoreserver: ended by SIGBUS: a write into " + db +
                                 "-shm, which SQLite keeps mapped in memory, found no room: on btrfs, a quota (qgroup)"
                                 " on the subvolume that holds " + subvolume +
                                 " is used up, or its disk is full. Every game acknowledged is kept. Raise the quota,"
                                 " or make room under it, then start the server again\n";
        if (filled.alive)
          return filled.Text() + (filled.err.find(raise) != std::string::npos || filled.err.find(room) != std::string::npos
                                      ? "told to raise the quota or make room\n"
                                      : "not told to raise the quota or make room:\n" + filled.err);
        const size_t at = filled.err.find(note);
        return filled.ended + "\n" +
               (filled.lost == 0 && filled.acknowledged > 0 ? "every acknowledged game kept\n" : filled.Text()) +
               (at != std::string::npos && at + note.size() == filled.err.size() ? "told why, last\n"
                                                                                 : "not told why:\n" + filled.err);
      });
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  if (run.said.rfind("served on", 0) == 0) {
    EXPECT_EQ(run.said, kServedOn + "told to raise the quota or make room\n");
  } else {
    EXPECT_EQ(run.said, "ended by SIGBUS\nevery acknowledged game kept\ntold why, last\n");
  }
}

// A start on a btrfs subvolume whose quota (qgroup) is used up is
// refused, and the host is told it is the subvolume's qgroup: btrfs has
// no quota of a user or a group.
TEST_F(DiskThatFills, AStartPastABtrfsQuotaNamesTheSubvolumesQgroup) {
  const std::string subvolume = folder_ + "/db", db = subvolume + "/scores.db";
  const testsupport::AsPlayerResult run = testsupport::WithMountsOfItsOwn(
      [&] { return MountWithQuota(subvolume, "4M"); },
      [&] {
        testsupport::FillUp(subvolume + "/fill");
        sync();  // (the qgroup counts what is written out)
        testsupport::FillUp(subvolume + "/fill");
        Server server({"--port", "0", "--db", db}, subvolume);
        std::string err;
        const std::string ended = server.port() > 0 ? "started" : server.Stop(err);
        return ended + (err.find("is used up (the qgroup of the btrfs subvolume that holds the folder): raise it,"
                                 " or make room under it") != std::string::npos
                            ? ", the qgroup named\n"
                            : ", the qgroup not named:\n" + err);
      });
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said, "exit 1, the qgroup named\n");
}

// On btrfs the -shm is made ready for a full disk (written in place,
// NOCOW) as the server starts, but only while no other program has the
// database open: one that has (a live backup, the sqlite3 shell) keeps
// the file in use. Such a start says so, naming the file, and the next
// start with the database free marks it.
TEST_F(DiskThatFills, AShmInUseAsTheServerStartsIsToldAndMarkedAtTheNextStart) {
  const testsupport::AsPlayerResult run = testsupport::WithMountsOfItsOwn(
      [&] { return Mount({"btrfs", 128}, images_, folder_); },
      [&] {
        const std::string shm = db_ + "-shm";
        const auto marked = [&shm] {
          const int fd = open(shm.c_str(), O_RDONLY | O_CLOEXEC);
          int flags = 0;
          const bool nocow = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL);
          if (fd >= 0) close(fd);
          return nocow ? "marked" : "not marked";
        };
        const std::string told = shm + " could not be made ready for a full disk";
        const auto start = [&] {
          Server server({"--port", "0", "--db", db_}, folder_);
          const std::string mark = marked();  // (a clean stop removes the file)
          std::string err;
          const std::string ended = server.port() > 0 ? server.Stop(err) : "no start";
          return ended + (err.find(told) != std::string::npos ? ", told" : ", not told") + "; the -shm " + mark + "\n";
        };
        std::string said = start();
        sqlite3* other = nullptr;  // another program, reading
        sqlite3_open_v2(db_.c_str(), &other, SQLITE_OPEN_READONLY, nullptr);
        const bool read = sqlite3_exec(other, "SELECT count(*) FROM scores", nullptr, nullptr, nullptr) == SQLITE_OK;
        said += std::string(read ? "read by another: " : "not read by another: ") + start();
        sqlite3_close(other);
        return said + "alone: " + start();
      });
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said,
            "exit 0, not told; the -shm marked\n"
            "read by another: exit 0, told; the -shm not marked\n"
            "alone: exit 0, not told; the -shm marked\n");
}

// Probe files (made and removed again to learn why a write failed) that
// a server killed meanwhile left behind: the next start removes those of
// its database, and so does a stop; another database's in the same
// folder stay.
TEST(ProbeFiles, LeftBehindAreRemovedByTheNextStartAndByAStop) {
  GetUniqueKey();
  testsupport::TempDir dir{"scoreserver-probes"};
  const std::string folder = dir.str(), db = folder + "/scores.db";
  const auto leave = [&](const std::string& name) { testsupport::WriteBytes(folder + "/" + name, ""); };
  const auto probes = [&] {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename();
      if (name.find("probe") != std::string::npos) names += name + " ";
    }
    return names;
  };
  leave(".scores.db.pibbo-scoreserver-probe-a1B2c3");
  leave(".other.db.pibbo-scoreserver-probe-d4E5f6");  // another database's
  std::string said;
  {
    Server server({"--port", "0", "--db", db}, folder);
    ASSERT_GT(server.port(), 0);
    said += "started: " + probes() + "\n";
    leave(".scores.db.pibbo-scoreserver-probe-g7H8i9");
    std::string err;
    said += server.Stop(err);
    said += ": " + probes() + "\n" + err;
  }
  EXPECT_EQ(said,
            "started: .other.db.pibbo-scoreserver-probe-d4E5f6 \n"
            "exit 0: .other.db.pibbo-scoreserver-probe-d4E5f6 \n");
}

// The probe files of a database of a long file name (251 bytes, in WAL
// mode, as older servers served it, on a file system of names of 255
// bytes at the most) take names that fit, beginning as the database's
// does, and apart from those of another database whose name begins alike:
// where a write works, the probe is made, written and removed, and nothing
// is found wrong; one that a server killed while it probed left behind is
// removed by the next start and its stop, and the other database's stays.
// (The probe's name used to be too long to be made, and the system's
// "File name too long" taken for why the write failed.)
TEST(ProbeFiles, OfADatabaseOfALongFileNameTakeNamesThatFitAndAreRemovedLikeAnyOther) {
  GetUniqueKey();
  testsupport::TempDir dir{"scoreserver-longprobes"};
  const std::string folder = dir.str();
  const long told = pathconf(folder.c_str(), _PC_NAME_MAX);
  const size_t most = told > 0 ? static_cast<size_t>(told) : NAME_MAX;
  if (most != 255) GTEST_SKIP() << "the file system takes names of other than 255 bytes at the most";
  const std::string name = std::string(most - 4 - 4, 'n') + "a.db", other = std::string(most - 4 - 4, 'n') + "b.db";
  const std::string db = folder + "/" + name, made = folder + "/short.db";
  {
    Server server({"--port", "0", "--db", made}, folder);
    ASSERT_GT(server.port(), 0) << server.err();
    std::string err;
    ASSERT_EQ(server.Stop(err), "exit 0") << err;
  }
  ASSERT_EQ(rename(made.c_str(), db.c_str()), 0);
  // The name each probe is made by, as the folder tells it.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  const auto probeOf = [&](const std::string& database) {
    const int why = scoreserver::WhyNoWrite(folder, folder + "/" + database);
    EXPECT_EQ(why, 0) << std::strerror(why);
    alignas(inotify_event) char events[8192];
    std::string probe;
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && probe.empty()) probe = event->name;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    return probe;
  };
  const std::string probe = probeOf(name), otherProbe = probeOf(other);
  close(watch);
  for (const std::string& made : {probe, otherProbe}) {
    EXPECT_LE(made.size(), most) << made;
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + made)) << made << ": left behind";
  }
  EXPECT_EQ(probe.rfind("." + name.substr(0, 200), 0), 0u) << probe;
  EXPECT_NE(probe.find(".pibbo-scoreserver-probe-"), std::string::npos) << probe;
  EXPECT_NE(probe.substr(0, probe.size() - 6), otherProbe.substr(0, otherProbe.size() - 6));
  testsupport::WriteBytes(folder + "/" + probe, "");
  testsupport::WriteBytes(folder + "/" + otherProbe, "");
  Server server({"--port", "0", "--db", db}, folder);
  ASSERT_GT(server.port(), 0) << server.err();
  EXPECT_FALSE(std::filesystem::exists(folder + "/" + probe)) << "left by the start";
  std::string err;
  EXPECT_EQ(server.Stop(err), "exit 0") << err;
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + otherProbe)) << "the other database's, removed";
}

// The -shm made ready as the server starts (PrepareShm) is removed
// before the server's own SQLite opens it, by another program that had
// the database open and closes it as its last user; SQLite then makes a
// new, unmarked one. The held-reader library (support/held_reader.cpp)
// holds the server's writer as it opens while that program reads and
// closes. The start tells the host, naming the file, as it does when the
// file could not be marked at all: the server holds an unmarked -shm.
TEST_F(DiskThatFills, AShmMarkLostBeforeSQLiteOpensItIsTold) {
  int status = -1;
  const std::string libraries = testsupport::RunCommand("ldd " + std::string(PIBBO_SCORESERVER), status);
  if (libraries.find("libsqlite3.so") == std::string::npos)
    GTEST_SKIP() << "the server does not take SQLite from a shared library: its writer cannot be held";
  const testsupport::AsPlayerResult run = testsupport::WithMountsOfItsOwn(
      [&] { return Mount({"btrfs", 128}, images_, folder_); },
      [&] {
        const std::string shm = db_ + "-shm", hold = images_ + "/hold";
        const auto marked = [&shm] {
          const int fd = open(shm.c_str(), O_RDONLY | O_CLOEXEC);
          int flags = 0;
          const bool nocow = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL);
          if (fd >= 0) close(fd);
          return std::string(nocow ? "marked" : "not marked");
        };
        std::string said;
        {
          Server seed({"--port", "0", "--db", db_}, folder_);  // the database made
          std::string err;
          said += "seeded: " + (seed.port() > 0 ? seed.Stop(err) : "no start") + "\n";
        }
        testsupport::WriteBytes(hold, "hold\n");
        // Once the writer is held: another program reads the database
        // and closes it, then the writer goes on.
        std::thread other([&] {
          for (int wait = 0; wait < 10000 && access((hold + ".held").c_str(), F_OK) != 0; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          said += "made ready: " + marked() + "\n";
          sqlite3* c = nullptr;
          sqlite3_open_v2(db_.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr);  // (as the sqlite3 shell does)
          const bool read = sqlite3_exec(c, "SELECT count(*) FROM scores", nullptr, nullptr, nullptr) == SQLITE_OK;
          sqlite3_close(c);
          said += std::string(read ? "read and closed by another" : "not read by another") + "\n";
          testsupport::WriteBytes(hold + ".go", "go\n");
        });
        testsupport::LiveServer server(PIBBO_SCORESERVER, folder_, {"--port", "0", "--db", db_},
                                       testsupport::PreloadEnv(PIBBO_HELD_READER, "PIBBO_HOLD_WRITER", hold));
        other.join();
        const bool started = server.port() > 0;
        said += std::string(started ? "started" : "no start") + "; the -shm " + marked();
        std::string err;
        const std::string ended = server.Stop(err);
        said += err.find(shm + " could not be made ready for a full disk") != std::string::npos ? ", told" : ", not told";
        return said + "; " + ended + "\n";
      });
  if (run.status == 77) GTEST_SKIP() << run.said;
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.said,
            "seeded: exit 0\n"
            "made ready: marked\n"
            "read and closed by another\n"
            "started; the -shm not marked, told; exit 0\n");
}

}  // namespace
