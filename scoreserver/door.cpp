#include "door.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "address.h"
#include "log.h"
#include "request_head.h"
#include "tcp_sent.h"

namespace scoreserver {
namespace {

constexpr int64_t kRequestDeadlineMs = 10000;
constexpr int64_t kReportMs = 60000;
// A connection this young that has sent nothing yet does not give its
// place up to another whose request has not come whole: its request is
// usually on its way. To a connection whose request has come whole, one
// that has sent nothing gives it up once it is kWholeYoungMs old (answered
// busy, TakePlace), so that silent connections coming faster than places
// free keep no request out, while a request on its way a moment behind its
// connection is still let in.
constexpr int64_t kYoungMs = 100;
constexpr int64_t kWholeYoungMs = 50;
// How long a refused connection's socket is read and dropped before it is
// closed, unless its client closes it first.
constexpr int64_t kLingerMs = 2000;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Every open connection, by its socket: its address, the moment it came,
// where it is, and whether its request has come whole. The door thread
// accepts connections and reads each request's head (without taking its
// bytes) until it is whole or refused; a whole head goes to the library,
// which reads the request again. The door shuts down the socket of one
// whose request has not come whole by the deadline, or one to make room,
// which makes whoever has it drop it. The entry goes before its socket is
// closed, so no one touches a number already given to another connection.
// A connection shut, or whose reply the library has sent, gives up its
// place at once: it no longer counts against its address or the server,
// though its entry stays until its socket is closed.
enum class Stage {
  kHead,     // the door's: the head is coming
  kRefused,  // the door's: a refusal sent, what the client still sends is read and dropped a while
  kLibrary,  // the library's
};
// Which of the lists of those whose place may be taken (MakeRoom) a
// connection is on: none (its request has come whole, or it has given its
// place up), the refused ones, those that have sent some of their request,
// and those that have sent nothing yet.
enum class Listed : uint8_t { kNone, kRefused, kHeard, kSilent };
// A connection turned away for want of a place is answered "SERVER BUSY"
// and then read and dropped for a while, as a refused head is, but it
// takes no place (it is released from the start): it counts among the
// busy refusals lingering, at most as many as places, of its address and
// in all. Past that it is closed as soon as it is answered (the door,
// TurnAway).
struct Connection {
  int fd = -1;
  uint32_t peer = 0;  // its address (AddressOf)
  sockaddr_storage address{};
  socklen_t addressLength = 0;
  int64_t since = 0;
  uint64_t order = 0;  // the how-manieth to come: the oldest of those come in one millisecond
  Stage stage = Stage::kHead;
  int64_t lookAgain = 0;  // kHead: not read again before (a head that trickles); kRefused: closed then
  int looks = 0;          // kHead: times read without being whole
  bool ended = false;     // kHead: the client has sent all it will
  HeadReading reading;    // kHead: how far its head is read
  bool peekOn = false;    // kHead: reads of the head bring only what came since the last
  bool heard = false;     // bytes have come
  size_t peeked = 0;      // kHead: the bytes of the head read so far
  const void* library = nullptr;  // kLibrary: the library's connection, once it has said it has it
  bool whole = false;     // the request has come: no deadline, never closed to make room
  bool shut = false;      // shut down, whoever has it is yet to drop it
  bool released = false;  // shut, or answered: its place is given up
  bool busy = false;      // kRefused: turned away for want of a place, holding none
  Listed listed = Listed::kNone;
  bool answering = false;  // counted among the library's requests under way (WaitForAnswers)
  bool asked = false;      // kLibrary: its request came whole and the server was asked for its reply
  bool counted = false;    // told in the report already (Tally): each connection is told once
};
std::mutex gConnMutex;
std::unordered_map<int, Connection> gConnections;
std::unordered_map<const void*, int> gLibrarySockets;  // the library's connections: their sockets

// Those whose place may be taken, each list in the order they came (the
// connection's order, and its socket): the refused ones, those that have
// sent some of their request (at the door or with the library, its body
// coming), and those that have sent nothing yet. Kept for the server and
// for each address, so that choosing whom to turn away costs the same
// however many connections are held.
struct Candidates {
  std::map<uint64_t, int> refused, heard, silent;
};
// Per address: connections open, released ones too, and of them the ones
// released; those whose place may be taken. Addresses are numbered while
// any connection of theirs is open or waits at the door (AddressOf), so
// that the door keeps no string per connection and compares none.
struct Held {
  std::string peer;  // as the limits count it (address.h)
  unsigned users = 0;  // connections and waiting ones that have this number
  unsigned open = 0, released = 0;
  unsigned busy = 0;  // of the released, the busy refusals lingering
  Candidates candidates;
};
std::deque<Held> gAddresses;  // (a deque: a new one moves none)
std::vector<uint32_t> gFreeAddresses;
std::unordered_map<std::string, uint32_t> gAddressNumbers;
Candidates gCandidates;
unsigned gLive = 0;       // open and not released
unsigned gBusy = 0;       // busy refusals lingering
unsigned gAnswering = 0;  // the library's, not released: requests under way
// Since the last report: connections refused, per address; those closed to
// make room; heads refused (and requests the library refused); and
// clients that hung up before they were answered.
std::map<std::string, unsigned> gRefused;
unsigned gMadeRoom = 0;
unsigned gBadHeads = 0;
unsigned gHungUp = 0;

// Under gConnMutex: the connection is told in the report under `count`,
// unless it is told already. Every connection with an entry is told
// here, so that each is told once, in the one count that fits it first:
// a head refused and then cut off by its client is a refused head, and
// one refused that then gives up its place to another is no connection
// closed to make room. (One that waits for a place, with no entry yet, is
// told where it leaves the line, which it does once.)
void Tally(Connection& c, unsigned& count) {
  if (c.counted) return;
  c.counted = true;
  ++count;
}

// The door's caps: places in all and of one address (the line's, and the
// busy refusals lingering, the same), kMaxConnections and kMaxPerAddress
// unless the descriptors the process may open are too few for them
// (FitDoorToDescriptors).
unsigned gPlaces = kMaxConnections;
unsigned gAddressPlaces = kMaxPerAddress;

// Under gConnMutex: the number of `peer`, taken for one more connection or
// waiting one (Unnumber gives it back).
uint32_t AddressOf(const std::string& peer) {
  const auto known = gAddressNumbers.find(peer);
  uint32_t n;
  if (known != gAddressNumbers.end()) {
    n = known->second;
  } else {
    if (gFreeAddresses.empty()) {
      n = static_cast<uint32_t>(gAddresses.size());
      gAddresses.emplace_back();
    } else {
      n = gFreeAddresses.back();
      gFreeAddresses.pop_back();
    }
    gAddresses[n].peer = peer;
    gAddressNumbers.emplace(peer, n);
  }
  ++gAddresses[n].users;
  return n;
}
void Unnumber(uint32_t n) {
  Held& held = gAddresses[n];
  if (--held.users > 0) return;
  gAddressNumbers.erase(held.peer);
  held = Held{};
  gFreeAddresses.push_back(n);
}

// Under gConnMutex: a connection on the list its state names, and
// counted among the requests under way or not (gAnswering). Relist
// follows every change of its stage, its request's coming whole, its
// bytes coming or its release, and its coming in (Insert); where its state
// names what it did before (a head read once more, say), it does nothing.
// Unlist takes it off every list, as it goes (Forget).
std::map<uint64_t, int>& ListOf(Candidates& of, Listed listed) {
  return listed == Listed::kRefused ? of.refused : listed == Listed::kHeard ? of.heard : of.silent;
}
void Unlist(Connection& c) {
  if (c.answering) --gAnswering;
  c.answering = false;
  if (c.listed == Listed::kNone) return;
  ListOf(gAddresses[c.peer].candidates, c.listed).erase(c.order);
  ListOf(gCandidates, c.listed).erase(c.order);
  c.listed = Listed::kNone;
}
void Relist(Connection& c) {
  const bool answering = c.stage == Stage::kLibrary && !c.released;
  if (answering != c.answering) {
    if (answering) ++gAnswering;
    else --gAnswering;
    c.answering = answering;
  }
  const Listed listed = c.whole || c.released      ? Listed::kNone
                        : c.stage == Stage::kRefused ? Listed::kRefused
                        : c.heard                    ? Listed::kHeard
                                                     : Listed::kSilent;
  if (listed == c.listed) return;
  if (c.listed != Listed::kNone) {
    ListOf(gAddresses[c.peer].candidates, c.listed).erase(c.order);
    ListOf(gCandidates, c.listed).erase(c.order);
  }
  c.listed = listed;
  if (listed == Listed::kNone) return;
  ListOf(gAddresses[c.peer].candidates, listed).emplace(c.order, c.fd);
  ListOf(gCandidates, listed).emplace(c.order, c.fd);
}

// Under gConnMutex: whether one more busy refusal from `peer` may linger,
// as many as places at the most, of its address and in all; and one that
// does, counted.
bool MayLinger(uint32_t peer) { return gAddresses[peer].busy < gAddressPlaces && gBusy < gPlaces; }
void Linger(Connection& c) {
  c.busy = true;
  ++gAddresses[c.peer].busy;
  ++gBusy;
}

// Connections of the door's whose place another took (TakePlace), for the
// door to answer "SERVER BUSY" on its turn (the door, Answer): whether each
// lingers then, or is closed once answered.
struct Evicted {
  int fd;
  bool linger;
};
std::vector<Evicted> gEvicted;

std::string BusyReply(const std::string& date);
std::string HttpDate();

// Connections waiting at the door for a place (door.h), in all; whether
// the door has been woken since a place came free; and its wake-up (an
// eventfd), written then.
unsigned gWaiting = 0;
bool gWoken = false;
int gWakeDoor = -1;
// The door's epoll set (OpenDoor).
int gDoorPoll = -1;

// Under gConnMutex: a place came free.
void Freed() {
  if (gWaiting == 0 || gWoken) return;
  gWoken = true;
  const uint64_t one = 1;
  if (write(gWakeDoor, &one, sizeof one) < 0) {
    // The counter is full: the door has a wake-up due already.
  }
}

// Under gConnMutex: the connection gives up its place.
void Release(Connection& c) {
  if (c.released) return;
  c.released = true;
  Relist(c);
  --gLive;
  ++gAddresses[c.peer].released;
  Freed();
}

void Shut(int fd, Connection& c) {
  shutdown(fd, SHUT_RDWR);
  c.shut = true;
  Release(c);
}

// Under gConnMutex: the entry of a connection about to be closed goes.
void Forget(std::unordered_map<int, Connection>::iterator at) {
  Connection& c = at->second;
  Unlist(c);
  if (c.library) gLibrarySockets.erase(c.library);
  Held& held = gAddresses[c.peer];
  if (c.busy) {
    --held.busy;
    --gBusy;
  }
  if (c.released) --held.released;
  else {
    --gLive;
    Freed();
  }
  --held.open;
  const uint32_t peer = c.peer;
  gConnections.erase(at);
  Unnumber(peer);
}

// A head read this many times without being whole is read again at most
// every kLookAgainMs (the door, below).
constexpr int kQuickLooks = 8;

// Whether more of a connection's bytes have come than the door has read:
// what came is read before the connection may be taken for silent.
bool MoreCame(int fd, size_t peeked) {
  int queued = 0;
  return ioctl(fd, SIOCINQ, &queued) == 0 && static_cast<size_t>(queued) > peeked;
}

// Whether the client has ended its side of a connection, with its last
// byte (the server has its end and has not sent its own) or with a reset,
// whether or not whoever reads the socket has seen it yet. The server's
// own shutdown of the socket is not taken for the client's.
bool ClientEnded(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  return info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_LAST_ACK || info.tcpi_state == TCP_CLOSE;
}

// Under gConnMutex: whether the client of a connection not yet answered
// has ended it after sending some of its request: a hang-up (one that
// sent nothing had no request to answer).
bool HungUp(const Connection& c) {
  return c.stage != Stage::kRefused && (c.stage == Stage::kLibrary || c.heard || MoreCame(c.fd, 0)) &&
         ClientEnded(c.fd);
}

// Under gConnMutex: the place of a connection whose request has not come
// whole goes to another. One that has sent part of its request is turned
// away as one that finds no place is: answered "SERVER BUSY", not closed
// without a reply. One of the door's is answered on the door's turn
// (Answer) and then lingers, read and dropped, as a busy refusal does,
// within their share. One the library has, its head read and its body
// still coming, is answered here and shut, which makes the library drop
// it: the library has the socket, so it cannot linger, and what its
// client sends after the reply meets a reset (the reply is in its
// client's hands before it). The library, seeing the request whole after
// all, does not answer it (RequestWhole). One that has sent nothing yet is
// answered too when its place goes to a whole request (`forWhole`): its
// request may be a moment behind it, and this costs the door a reply at
// most for each request it lets in. Else it is shut with no reply
// (answering each of a flood of silent connections would cost the door
// what it saves), and so is one already answered (a refused head
// lingering).
void TakePlace(int fd, Connection& c, bool forWhole) {
  if (c.stage == Stage::kHead && (c.heard || forWhole)) {
    Release(c);
    c.stage = Stage::kRefused;
    c.whole = true;  // no deadline: it lingers as a refusal does
    Relist(c);
    c.lookAgain = NowMs() + kLingerMs;
    const bool linger = MayLinger(c.peer);
    if (linger) Linger(c);
    gEvicted.push_back({fd, linger});
    return;
  }
  if (c.stage == Stage::kLibrary) {
    const std::string reply = BusyReply(HttpDate());
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  Shut(fd, c);
}

// Under gConnMutex: takes the place of the oldest connection (of `*peer`
// only, unless it is null) whose request has not come whole (TakePlace);
// false when there is none, every one being answered or hashed, or younger
// than `youngMs` and silent, so that its request may be on its way still.
// One already refused, whose reply is sent, goes before any other; one
// whose bytes have come since the door last read it is not taken. (Only
// room for a whole request is made with `youngMs` below kYoungMs.)
// The candidates are looked at from the oldest on, in their lists: a
// connection that has sent nothing comes in (and so ages) in the order
// of the list, so the first one of it too young ends it; only those whose
// bytes came since the door last read them are passed over, the few the
// door has not read yet in this turn of its loop.
bool MakeRoom(const uint32_t* peer, int64_t youngMs) {
  const int64_t young = NowMs() - youngMs;
  Candidates& from = peer ? gAddresses[*peer].candidates : gCandidates;
  Connection* oldest = nullptr;
  if (!from.refused.empty()) {
    oldest = &gConnections.at(from.refused.begin()->second);
  } else {
    auto heard = from.heard.begin();
    auto silent = from.silent.begin();
    for (;;) {
      Connection* next = nullptr;
      Connection* quiet = nullptr;
      if (silent != from.silent.end()) {
        quiet = &gConnections.at(silent->second);
        if (quiet->since > young) quiet = nullptr;  // and so every one after it
      }
      const bool takeHeard = heard != from.heard.end() && (!quiet || heard->first < silent->first);
      if (takeHeard) next = &gConnections.at((heard++)->second);
      else if (quiet) next = quiet, ++silent;
      if (!next) return false;
      // (A head that trickles, read now and then only, is not waited for.)
      if (next->stage == Stage::kHead && next->looks < kQuickLooks && MoreCame(next->fd, next->peeked)) continue;
      oldest = next;
      break;
    }
  }
  // One whose client has ended it already (the library, reading its
  // body, may not have seen that yet) is a hang-up, not a connection
  // closed to make room.
  const bool gone = HungUp(*oldest);
  TakePlace(oldest->fd, *oldest, youngMs < kYoungMs);
  Tally(*oldest, gone ? gHungUp : gMadeRoom);
  return true;
}

// Under gConnMutex: whether a new connection from `peer` may come in now.
// It may while its address holds fewer than 64 and the server fewer than
// 1000; past either, it takes the place of the oldest one (of its address,
// or of all) whose request has not come whole, so that a client which
// fills its address's share, or the whole server, with unfinished requests
// shuts out no one who sends a request. When there is no such connection
// (every one of them has come whole, or is too young to tell), or others
// wait already at its address before it (a whole request waits behind
// whole ones only), it waits for a place for a while (the door, below): a
// client sending whole requests fast from the address of a player fills
// its places for a moment only.
enum class Entry { kIn, kWait, kOut };
enum class Room { kMade, kAddressFull, kServerFull };

unsigned Holds(uint32_t peer) { return gAddresses[peer].open - gAddresses[peer].released; }

// Under gConnMutex: room for one more from `peer`, made if need be by
// taking the place of another (MakeRoom), of one that has sent nothing
// only once it is `youngMs` old (kYoungMs for a request still to come,
// kWholeYoungMs for a whole one).
Room FindRoom(uint32_t peer, int64_t youngMs) {
  if (Holds(peer) >= gAddressPlaces) return MakeRoom(&peer, youngMs) ? Room::kMade : Room::kAddressFull;
  return gLive < gPlaces || MakeRoom(nullptr, youngMs) ? Room::kMade : Room::kServerFull;
}
int64_t YoungMs(bool whole) { return whole ? kWholeYoungMs : kYoungMs; }

// What the last minute refused and closed, in a few lines.
void Report() {
  std::map<std::string, unsigned> refused;
  unsigned madeRoom = 0, badHeads = 0, hungUp = 0, places, addressPlaces;
  {
    std::lock_guard<std::mutex> lock(gConnMutex);
    refused.swap(gRefused);
    std::swap(madeRoom, gMadeRoom);
    std::swap(badHeads, gBadHeads);
    std::swap(hungUp, gHungUp);
    places = gPlaces;
    addressPlaces = gAddressPlaces;
  }
  for (const std::string& line : RefusedLines(refused, addressPlaces, places)) LogLine(line);
  if (madeRoom)
    LogLine("closed " + Counted(madeRoom, "connection", "connections") +
            " whose request had not come, to make room; nothing to do: a request that has come goes before them");
  if (badHeads)
    LogLine("refused " + Counted(badHeads, "malformed or too large request", "malformed or too large requests") +
            "; nothing to do: the game sends none such");
  if (hungUp)
    LogLine(Counted(hungUp, "client hung up before it was answered", "clients hung up before they were answered") +
            "; nothing to do: a client may hang up at any time (a player who quits, a network that fails)");
  CountMessages();
}
// --- The hand-over ----------------------------------------------------
// A connection whose head passed goes to the library from a thread of its
// own, in the order they passed: the library may keep its caller waiting
// (a thread of it that holds a lock the call takes, on a busy machine, or
// one that never returns), and the door is never held up by it. The
// connection keeps its entry meanwhile, as one the library has, so it
// counts and may give its place up as such (the library, given it after
// that, finds it shut).
struct Passing {
  int fd;
  uint64_t order;  // its entry's (Connection), which the number alone does not tell
  sockaddr_storage address;
  socklen_t length;
};
struct HandOvers {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Passing> due;
  HandOver handOver;
  std::thread thread;
  bool ending = false;
};
HandOvers gHandOvers;

// Under gConnMutex: the entry of a connection the library did not take
// goes, unless its number is another's by now (the library closed its
// socket, and the door accepted another under the same number).
void Unhanded(const Passing& p) {
  const auto at = gConnections.find(p.fd);
  if (at != gConnections.end() && at->second.order == p.order && !at->second.library) Forget(at);
}

void RunHandOver() {
  std::unique_lock<std::mutex> lock(gHandOvers.mutex);
  for (;;) {
    gHandOvers.wake.wait(lock, [] { return gHandOvers.ending || !gHandOvers.due.empty(); });
    if (gHandOvers.ending) break;
    const Passing p = gHandOvers.due.front();
    gHandOvers.due.pop_front();
    lock.unlock();
    // The library closes the socket if it cannot take it; the entry goes
    // then (the library told nothing of it).
    if (!gHandOvers.handOver(p.fd, reinterpret_cast<const sockaddr*>(&p.address), p.length)) {
      std::lock_guard<std::mutex> connections(gConnMutex);
      Unhanded(p);
    }
    lock.lock();
  }
  // A stop: those not handed over yet go unanswered, as the door's own do.
  std::deque<Passing> left;
  left.swap(gHandOvers.due);
  lock.unlock();
  {
    std::lock_guard<std::mutex> connections(gConnMutex);
    for (const Passing& p : left) Unhanded(p);
  }
  for (const Passing& p : left) close(p.fd);
}

// A connection whose head passed is the library's from now on (Relist to
// follow); `whole`: no body follows the head.
void ToLibrary(Connection& c, bool whole) {
  c.heard = true;
  c.stage = Stage::kLibrary;
  c.whole = whole;
}
Passing PassingOf(const Connection& c) { return Passing{c.fd, c.order, c.address, c.addressLength}; }

void PassOn(const Passing& p) {
  bool first;
  {
    std::lock_guard<std::mutex> lock(gHandOvers.mutex);
    first = gHandOvers.due.empty();
    gHandOvers.due.push_back(p);
  }
  // (It waits only for the first: it looks for more before it waits.)
  if (first) gHandOvers.wake.notify_one();
}

// --- The door ---------------------------------------------------------
// One thread accepts every connection and reads its head with MSG_PEEK,
// leaving the bytes where they are: a whole head that passes the check
// (request_head.h) goes to the library with the connection, one refused is
// answered here. The answer's socket then drains what the client still
// sends for a while before it is closed, so that its reply is not lost to
// a reset.
// A head read this many times without being whole is read again at most
// every kLookAgainMs: a client that sends its head in a few pieces waits
// for none of them, and one that trickles it costs little.
constexpr int64_t kLookAgainMs = 50;
// Connections taken in one turn of the loop, before what came on the
// others is read again.
constexpr int kAcceptsATurn = 16;
// How long a connection may wait for a place (at most 64 at one address,
// 1000 in all), and how often the door looks for one meanwhile besides
// when one comes free.
constexpr int64_t kWaitMs = 1000;
constexpr int64_t kSeatAgainMs = 20;
// The scan of deadlines, lingering refusals and waits runs at most this often.
constexpr int64_t kScanMs = 100;

// The reply to a connection turned away for want of a place: 503, with the
// line the server's other busy refusals have, which the game shows.
std::string BusyReply(const std::string& date) {
  return DoorReply("503 Service Unavailable", "SERVER BUSY: TRY AGAIN IN A MOMENT\r\n", date);
}

std::string HttpDate() {
  char text[64];
  const time_t now = time(nullptr);
  tm parts{};
  gmtime_r(&now, &parts);
  strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

class Door {
 public:
  Door(int listener, int stopFd) : listener_(listener), stopFd_(stopFd) {}

  void Run() {
    poll_ = gDoorPoll;
    reserve_ = eventfd(0, EFD_CLOEXEC);
    reported_ = NowMs();
    nextScan_ = reported_ + kReportMs;
    epoll_event events[64];
    for (bool stop = false; !stop;) {
      // Asleep until something comes or the next thing is due.
      const int64_t wait = std::clamp<int64_t>(NextDue() - NowMs(), 0, kReportMs);
      const int n = epoll_wait(poll_, events, 64, static_cast<int>(wait));
      // What came on the connections first, then new ones: a head that
      // has come is read before newer connections may take its place.
      bool accept = false;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == listener_) accept = true;
        else if (events[i].data.fd == stopFd_) stop = true;
        else if (events[i].data.fd == gWakeDoor) Seat();
        else if (waitingFds_.count(events[i].data.fd)) WaiterReady(events[i].data.fd, events[i].events);
        else Ready(events[i].data.fd, events[i].events);
      }
      Sweep();
      if (accept && !stop) Accept();
    }
    // Closing: the door's connections go unanswered (a head its client
    // cut off that the door had still to read again is a hang-up).
    std::vector<int> mine;
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      for (auto at = gConnections.begin(); at != gConnections.end();) {
        const auto next = std::next(at);
        if (at->second.stage != Stage::kLibrary) {
          if (at->second.stage == Stage::kHead && !at->second.shut && HungUp(at->second)) Tally(at->second, gHungUp);
          mine.push_back(at->first);
          Forget(at);
        }
        at = next;
      }
    }
    for (const auto& [order, w] : waiting_) mine.push_back(w.arrival.fd);
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      gWaiting = 0;  // no more wake-ups: the library may go on a moment
    }
    for (const int fd : mine) close(fd);
    if (reserve_ >= 0) close(reserve_);
    close(poll_);
  }

 private:
  // The moment the loop has something to do without an event: a head to
  // read again, more to drain, the listener to watch again after a pause,
  // those waiting for a place to look at again, or the scan of deadlines,
  // lingering refusals, waits and the report.
  int64_t NextDue() const {
    if (!drainAgain_.empty()) return 0;
    int64_t due = nextScan_;
    if (paused_) due = std::min(due, acceptAgain_);
    if (!waiting_.empty()) due = std::min(due, seatAgain_);
    if (!dueAt_.empty()) due = std::min(due, dueAt_.begin()->first);
    return due;
  }

  void Accept() {
    const int64_t now = NowMs();
    if (now < acceptAgain_) return;
    for (int k = 0; k < kAcceptsATurn; ++k) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0 && (errno == EMFILE || errno == ENFILE) && reserve_ >= 0) {
        // No descriptor left (the door's caps keep within the limit, so
        // something else took them): the one kept in reserve lets the
        // connection in, to be answered or to take another's place as any
        // other is. Another is kept once one is free again.
        close(reserve_);
        reserve_ = -1;
        length = sizeof address;
        fd = accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      }
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of sockets: the listener is left alone a moment, as the
          // connections waiting in its queue would only fail the same way.
          acceptAgain_ = now + 100;
          epoll_event none{};
          none.data.fd = listener_;
          epoll_ctl(poll_, EPOLL_CTL_MOD, listener_, &none);
          paused_ = true;
          const int why = errno;
          Note("cannot accept a connection: %s; the door takes connections again as soon as %s; should this go"
               " on, %s",
               std::strerror(why), why == EMFILE || why == ENFILE ? "some close" : "there is memory",
               ShortageAdvice(why));
        }
        return;
      }
      // Whether its request has come whole already: such a one goes before
      // every connection that has not sent its request.
      size_t peeked = 0;
      bool passed = false, body = false;
      const Heard heard = Hear(fd, &peeked, &passed, &body);
      if (heard == Heard::kGone) {  // gone before a byte came: nothing to answer
        close(fd);
        continue;
      }
      const bool whole = heard == Heard::kWhole;
      const std::string key = AddressKey(reinterpret_cast<sockaddr*>(&address));
      const Arrival arrival{fd, address, length, now, ++came_};
      Entry entry;
      Passing passing{};
      {
        std::lock_guard<std::mutex> lock(gConnMutex);
        // An entry still under this number is one whose socket someone
        // closed without telling (the library, failing to take it up).
        const auto stale = gConnections.find(fd);
        if (stale != gConnections.end()) Forget(stale);
        const uint32_t peer = AddressOf(key);
        entry = Admit(peer, whole);
        if (entry == Entry::kIn) {
          const Connection& in = Insert(peer, arrival, passed, !body);
          if (passed) passing = PassingOf(in);
        }
        if (entry == Entry::kWait) Wait(peer, arrival, whole, peeked);
        if (entry == Entry::kOut) TurnAway(arrival, peer, false);
        Unnumber(peer);
      }
      Answer();
      if (entry == Entry::kWait) {
        nextScan_ = std::min(nextScan_, now + kWaitMs);
      } else if (entry == Entry::kIn && passed) {
        // Its head came with it and passed, as most do: on to the library
        // at once, the head read once (Insert made it the library's). A
        // body still to come keeps the deadline.
        if (body) nextScan_ = std::min(nextScan_, now + kRequestDeadlineMs);
        PassOn(passing);
      } else if (entry == Entry::kIn) {
        Begin(fd);
      }
    }
  }

  // What a connection not yet read has sent: nothing yet, part of its
  // request's head, a head that is whole (to pass or to be refused), or
  // nothing before it went. `peeked`, when given, takes the bytes read;
  // `passed`, whether the head passed, and then `body`, whether a body
  // follows it.
  enum class Heard { kNothing, kPart, kWhole, kGone };
  Heard Hear(int fd, size_t* peeked, bool* passed = nullptr, bool* body = nullptr) {
    const ssize_t n = recv(fd, buffer_, sizeof buffer_, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return Heard::kGone;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Heard::kNothing : Heard::kGone;
    if (peeked) *peeked = static_cast<size_t>(n);
    const HeadVerdict verdict =
        CheckRequestHead(std::string_view(buffer_, static_cast<size_t>(n)), kMaxRequest, kMaxRequest, body);
    if (passed) *passed = verdict == HeadVerdict::kPass;
    return verdict == HeadVerdict::kIncomplete ? Heard::kPart : Heard::kWhole;
  }

  // Under gConnMutex: where a new connection from `peer` goes: in, to wait
  // for a place, or out. A whole request waits behind the whole requests
  // that came before it at its address, one still to come behind every
  // one there. When the line is full (64 at the address, 1000 in all), the
  // oldest waiting one whose request has not come gives its place up (of
  // the address, if its line is full, else of all): a connection that
  // waits in silence for a place keeps none from one that has sent its
  // request, nor from one younger (whose request is the more likely to be
  // on its way). One out is turned away (TurnAway).
  Entry Admit(uint32_t peer, bool whole) {
    const auto line = lines_.find(peer);
    const size_t waiting = line == lines_.end() ? 0 : line->second.whole.size() + line->second.other.size();
    const size_t ahead = line == lines_.end() ? 0 : whole ? line->second.whole.size() : waiting;
    if (ahead == 0 && FindRoom(peer, YoungMs(whole)) == Room::kMade) return Entry::kIn;
    const bool lineFull = waiting >= gAddressPlaces;
    if (!lineFull && gWaiting < gPlaces) return Entry::kWait;
    if (DropSilentWaiter(lineFull ? &peer : nullptr)) return Entry::kWait;
    // A whole request with a line of whole ones before it: rather than
    // refuse it, any connection that has sent nothing makes way, however
    // young.
    if (whole && FindRoom(peer, 0) == Room::kMade) return Entry::kIn;
    return Entry::kOut;
  }

  // Those waiting for a place, in the order they came, and per address.
  struct Arrival {
    int fd;
    sockaddr_storage address;
    socklen_t length;
    int64_t since;
    uint64_t order;  // the how-manieth to come (Connection)
  };
  struct Waiter {
    Arrival arrival;
    uint32_t peer = 0;
    bool whole = false;  // its request's head has come whole
    bool ended = false;  // the client has sent all it will
    size_t peeked = 0;   // the bytes read
  };
  // An address's waiting connections, whole requests and the others,
  // each by their order in the line.
  struct Line {
    std::set<uint64_t> whole, other;
  };

  // Under gConnMutex: a new connection for which there is no place, nor
  // one in the line, is turned away, whether its request has come whole or
  // is on its way, and so is one whose whole request waited for a place in
  // vain. It is answered "SERVER BUSY" at once (Answer, once the lock is
  // given up), which the game shows as the reason, so that its player may
  // try again, rather than closed with no reply. What its client sends is
  // then read and dropped for a while, as after a refused head, so that no
  // reset loses the reply; it holds no place meanwhile. When the busy
  // refusals lingering fill their share (as many as places, of its address
  // or in all), it is closed as soon as it is answered, what its client
  // has sent read first (a request that has come whole leaves nothing to
  // come, and the close no reset; what comes after meets a reset, the
  // reply in its client's hands before it).
  // `watched`: the door watches it already (it waited).
  void TurnAway(const Arrival& a, uint32_t peer, bool watched) {
    ++gRefused[gAddresses[peer].peer];
    if (!MayLinger(peer)) {
      turnedAway_.push_back({a.fd, watched, false});
      return;
    }
    Connection c;
    c.fd = a.fd;
    c.peer = peer;
    ++gAddresses[peer].users;
    c.address = a.address;
    c.addressLength = a.length;
    c.since = a.since;
    c.order = a.order;
    c.stage = Stage::kRefused;
    c.lookAgain = NowMs() + kLingerMs;
    c.whole = c.released = true;
    c.counted = true;  // told among the connections refused
    Held& held = gAddresses[peer];
    ++held.open;
    ++held.released;
    Linger(c);
    nextScan_ = std::min(nextScan_, c.lookAgain);
    gConnections[a.fd] = std::move(c);
    turnedAway_.push_back({a.fd, watched, true});
  }

  // Those turned away, and those whose place another took, get their
  // answer.
  void Answer() {
    std::vector<TurnedAway> answer;
    answer.swap(turnedAway_);
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      for (const Evicted& e : gEvicted) {
        answer.push_back({e.fd, true, e.linger, true});
        if (e.linger) nextScan_ = std::min(nextScan_, NowMs() + kLingerMs);
      }
      gEvicted.clear();
    }
    if (answer.empty()) return;
    const std::string reply = BusyReply(HttpDate());
    for (const auto& [fd, watched, linger, placed] : answer) {
      for (int k = 0; !linger && k < 4; ++k)  // what came, a few reads at most
        if (recv(fd, buffer_, sizeof buffer_, MSG_DONTWAIT) <= 0) break;
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      shutdown(fd, SHUT_WR);
      if (!linger) {
        if (placed) CloseByFd(fd);
        else close(fd);
        continue;
      }
      // (One whose place was taken as it was seated is not watched yet.)
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
      event.data.fd = fd;
      if (epoll_ctl(poll_, watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0 && errno == ENOENT)
        epoll_ctl(poll_, EPOLL_CTL_ADD, fd, &event);
      Drain(fd);
    }
  }

  // Under gConnMutex: the connection waits for a place, watched meanwhile
  // for its request.
  void Wait(uint32_t peer, const Arrival& a, bool whole, size_t peeked) {
    const uint64_t order = ++waitOrder_;
    Waiter& w = waiting_[order];
    w.arrival = a;
    w.peer = peer;
    ++gAddresses[peer].users;
    w.whole = whole;
    w.peeked = peeked;
    Line& line = lines_[peer];
    (whole ? line.whole : line.other).insert(order);
    if (!whole) otherWaiting_.insert(order);
    waitingFds_[a.fd] = order;
    ++gWaiting;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = a.fd;
    epoll_ctl(poll_, EPOLL_CTL_ADD, a.fd, &event);
  }

  // Under gConnMutex: the waiting connection leaves the line (seated, or
  // closed by the caller).
  void Unwait(std::map<uint64_t, Waiter>::iterator at) {
    const uint32_t peer = at->second.peer;
    const auto line = lines_.find(peer);
    (at->second.whole ? line->second.whole : line->second.other).erase(at->first);
    if (!at->second.whole) otherWaiting_.erase(at->first);
    if (line->second.whole.empty() && line->second.other.empty()) lines_.erase(line);
    waitingFds_.erase(at->second.arrival.fd);
    waiting_.erase(at);
    --gWaiting;
    Unnumber(peer);
  }

  // Under gConnMutex: the oldest waiting connection (of `*peer` only,
  // unless it is null) whose request has not come whole leaves the line
  // (Leave); false when every one has. One whose bytes came since the door
  // last read it stays.
  // (Those whose request has come whole are on a list of their own, so
  // that the others are found without a walk past them.)
  bool DropSilentWaiter(const uint32_t* peer) {
    const std::set<uint64_t>* others = &otherWaiting_;
    if (peer) {
      const auto line = lines_.find(*peer);
      if (line == lines_.end()) return false;
      others = &line->second.other;
    }
    for (const uint64_t order : *others) {
      const auto at = waiting_.find(order);
      if (MoreCame(at->second.arrival.fd, at->second.peeked)) continue;
      Leave(at);  // (the loop ends here: Leave changes the list)
      return true;
    }
    return false;
  }

  // Something came on a connection waiting for a place, or its client
  // ended: once its request is whole it goes before those that have sent
  // none, and takes a place if it can.
  void WaiterReady(int fd, uint32_t events) {
    size_t peeked = 0;
    const Heard heard = Hear(fd, &peeked);
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto order = waitingFds_.find(fd);
      if (order == waitingFds_.end()) return;
      const auto at = waiting_.find(order->second);
      Waiter& w = at->second;
      if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) w.ended = true;
      if (heard == Heard::kGone || (heard == Heard::kNothing && w.ended)) {
        // Gone before a byte came: nothing to answer; after some (a reset),
        // a hang-up.
        if (w.peeked > 0) ++gHungUp;
        close(fd);
        Unwait(at);
        return;
      }
      if (w.whole || heard == Heard::kNothing) return;
      w.peeked = peeked;
      // A head cut off by the end of what the client sends is decided too
      // (refused): it is whole as far as a place goes.
      if (heard != Heard::kWhole && !w.ended) return;
      Line& line = lines_[w.peer];
      line.other.erase(order->second);
      otherWaiting_.erase(order->second);
      line.whole.insert(order->second);
      w.whole = true;
    }
    SeatWaiting();
  }

  // Under gConnMutex: the connection takes its place, its head still to be
  // read; or, `passed` (its head came with it and passed), as the
  // library's at once (ToLibrary), `whole` when no body follows the head.
  static Connection& Insert(uint32_t peer, const Arrival& a, bool passed = false, bool whole = false) {
    Connection c;
    c.fd = a.fd;
    c.peer = peer;
    ++gAddresses[peer].users;
    c.address = a.address;
    c.addressLength = a.length;
    c.since = a.since;
    c.order = a.order;
    // Reads of the head go on from where the last ended, where the system
    // can (a read offset).
    const int start = 0;
    c.peekOn = !passed && setsockopt(a.fd, SOL_SOCKET, SO_PEEK_OFF, &start, sizeof start) == 0;
    if (passed) ToLibrary(c, whole);
    ++gAddresses[peer].open;
    ++gLive;
    Connection& in = gConnections[a.fd] = std::move(c);
    Relist(in);
    return in;
  }

  // A client usually sends its request with the connection: it is read at
  // once, and watched only if it is not whole yet (or refused, to drain
  // it). Bytes that come meanwhile are seen when it is watched.
  void Begin(int fd) {
    partial_[fd] = Partial{};
    int64_t since;
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto at = gConnections.find(fd);
      if (at == gConnections.end()) return;
      since = at->second.since;
    }
    // Its deadline, unless the request comes whole before.
    nextScan_ = std::min(nextScan_, since + kRequestDeadlineMs);
    Look(fd);
    bool watch;
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto at = gConnections.find(fd);
      watch = at != gConnections.end() && at->second.stage != Stage::kLibrary;
    }
    if (!watch) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.fd = fd;
    epoll_ctl(poll_, EPOLL_CTL_ADD, fd, &event);
  }

  // Places may have come free (the door was woken).
  void Seat() {
    uint64_t count;
    if (read(gWakeDoor, &count, sizeof count) < 0) {
      // Not woken: the scan's turn.
    }
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      gWoken = false;
    }
    SeatWaiting();
  }

  // Those waiting take the places there are, or can be made: whole
  // requests first, then the others, each in the order they came at their
  // address.
  // (The lines are looked at by address: the first in each, the one that
  // came first of all of them first, so that an address where one found
  // no place costs nothing more.)
  void SeatWaiting() {
    std::vector<int> seated;
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      std::unordered_set<uint32_t> full;  // addresses where one found no place
      bool serverFull = false;
      for (const bool whole : {true, false}) {
        const auto of = [whole](Line& line) -> std::set<uint64_t>& { return whole ? line.whole : line.other; };
        using Head = std::pair<uint64_t, uint32_t>;  // the first in an address's line, and the address
        std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
        for (auto& [peer, line] : lines_)
          if (!of(line).empty() && !full.count(peer)) heads.emplace(*of(line).begin(), peer);
        while (!heads.empty()) {
          const auto [order, peer] = heads.top();
          heads.pop();
          if (serverFull && Holds(peer) < gAddressPlaces) continue;
          const Room room = FindRoom(peer, YoungMs(whole));
          if (room != Room::kMade) {
            full.insert(peer);
            serverFull = serverFull || room == Room::kServerFull;
            continue;
          }
          const auto at = waiting_.find(order);
          Insert(peer, at->second.arrival);
          seated.push_back(at->second.arrival.fd);
          epoll_ctl(poll_, EPOLL_CTL_DEL, at->second.arrival.fd, nullptr);  // Begin watches it as a connection
          Unwait(at);
          const auto line = lines_.find(peer);
          if (line != lines_.end() && !of(line->second).empty()) heads.emplace(*of(line->second).begin(), peer);
        }
      }
    }
    for (const int fd : seated) Begin(fd);
    Answer();
  }

  // Under gConnMutex: the waiting connection leaves the line, for want of
  // a place: turned away if it has sent some of its request, or all,
  // closed with no reply if it has sent nothing (answering each of a flood
  // of silent connections would cost the door what it saves).
  void Leave(std::map<uint64_t, Waiter>::iterator at) {
    const Waiter& w = at->second;
    if (w.whole || w.peeked > 0 || MoreCame(w.arrival.fd, 0)) {
      TurnAway(w.arrival, w.peer, true);
    } else {
      close(w.arrival.fd);
      ++gRefused[gAddresses[w.peer].peer];
    }
    Unwait(at);
  }

  // Under gConnMutex: connections that waited too long for a place leave
  // the line (Leave). Answers when the next one's time is up.
  int64_t Unseat(int64_t now) {
    while (!waiting_.empty() && waiting_.begin()->second.arrival.since + kWaitMs <= now) Leave(waiting_.begin());
    return waiting_.empty() ? INT64_MAX : waiting_.begin()->second.arrival.since + kWaitMs;
  }

  // Something came on a connection of the door's, or it was shut down.
  void Ready(int fd, uint32_t events) {
    Stage stage;
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto at = gConnections.find(fd);
      if (at == gConnections.end() || at->second.stage == Stage::kLibrary) return;
      if (at->second.shut) {
        Close(at);
        return;
      }
      stage = at->second.stage;
      if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) at->second.ended = true;
      if (stage == Stage::kHead && NowMs() < at->second.lookAgain) {
        if (due_.emplace(fd, at->second.lookAgain).second) dueAt_.emplace(at->second.lookAgain, fd);
        return;
      }
    }
    if (stage == Stage::kRefused) Drain(fd);
    else Look(fd);
  }

  // Reads what came of the head since the last read and acts on the
  // check's verdict.
  void Look(int fd) {
    HeadReading reading;
    bool peekOn;
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto at = gConnections.find(fd);
      if (at == gConnections.end() || at->second.stage != Stage::kHead || at->second.shut) return;
      reading = at->second.reading;
      peekOn = at->second.peekOn;
    }
    // With the offset, a read brings only the bytes that came since the
    // last, kept from where the last whole line ended; without it, all of
    // them, from which the check takes the same.
    Partial& part = partial_[fd];
    const size_t room = peekOn ? std::max<size_t>(1, sizeof buffer_ - std::min(part.peeked, sizeof buffer_))
                               : sizeof buffer_;
    const ssize_t n = recv(fd, buffer_, room, MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    const bool ended = n <= 0;
    HeadVerdict verdict = HeadVerdict::kIncomplete;
    bool body = false, cut = false;
    if (n > 0 && peekOn) {
      part.line.append(buffer_, static_cast<size_t>(n));
      part.peeked += static_cast<size_t>(n);
      const size_t lineAt = reading.lineAt;
      verdict = ContinueRequestHead(part.line, reading, kMaxRequest, kMaxRequest, &body);
      part.line.erase(0, reading.lineAt - lineAt);
    } else if (n > 0) {
      verdict = CheckRequestHead(std::string_view(buffer_, static_cast<size_t>(n)), kMaxRequest, kMaxRequest, &body,
                                 &reading);
    } else if (n < 0 || part.peeked == 0) {
      // Gone: with a reset after part of its head, a hang-up; before a
      // byte came, nothing to answer.
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto at = gConnections.find(fd);
      if (at == gConnections.end() || at->second.stage != Stage::kHead) return;
      if (part.peeked > 0 || at->second.heard) Tally(at->second, gHungUp);
      Close(at);
      return;
    }
    if (verdict == HeadVerdict::kIncomplete) {
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto at = gConnections.find(fd);
      if (at == gConnections.end()) return;
      at->second.reading = reading;
      at->second.heard = true;
      Relist(at->second);
      at->second.peeked = peekOn ? part.peeked : static_cast<size_t>(std::max<ssize_t>(n, 0));
      if (!at->second.ended && !ended) {
        if (++at->second.looks >= kQuickLooks) at->second.lookAgain = NowMs() + kLookAgainMs;
        return;
      }
      verdict = HeadVerdict::kBad;  // cut off within its head: its client hung up
      cut = true;
    }
    partial_.erase(fd);
    if (verdict == HeadVerdict::kPass) {
      if (peekOn) {
        const int off = -1;  // the library reads the bytes as they are
        setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &off, sizeof off);
      }
      GoOn(fd, !body);
      return;
    }
    const std::string reply = HeadRefusal(verdict, HttpDate());
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto at = gConnections.find(fd);
      if (at == gConnections.end()) return;
      at->second.stage = Stage::kRefused;
      Relist(at->second);
      at->second.lookAgain = NowMs() + kLingerMs;
      nextScan_ = std::min(nextScan_, at->second.lookAgain);
      Tally(at->second, cut ? gHungUp : gBadHeads);
    }
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
    Drain(fd);
  }

  // A refused connection: what the client sends is dropped until it
  // closes its side. A few reads at a time, so that one client sending
  // fast holds up no one; the rest on the next turn of the loop (events
  // come only for new bytes).
  void Drain(int fd) {
    for (int k = 0; k < 16; ++k) {
      const ssize_t n = recv(fd, buffer_, sizeof buffer_, 0);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      CloseByFd(fd);
      return;
    }
    drainAgain_.push_back(fd);
  }

  // A connection the door watched, whose head passed, to the library;
  // `whole`: no body follows the head, so the request has come.
  void GoOn(int fd, bool whole) {
    epoll_ctl(poll_, EPOLL_CTL_DEL, fd, nullptr);
    Passing passing{};
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      const auto at = gConnections.find(fd);
      if (at == gConnections.end()) return;
      ToLibrary(at->second, whole);
      Relist(at->second);
      passing = PassingOf(at->second);
    }
    // The hand-over thread gives it to the library: the door goes on at
    // once, however long the library takes.
    PassOn(passing);
  }

  // Heads read again once their time comes, more drained, the listener
  // after a pause, the scan when it is due, and those waiting for a place.
  void Sweep() {
    const int64_t now = NowMs();
    if (reserve_ < 0) reserve_ = eventfd(0, EFD_CLOEXEC);
    if (paused_ && now >= acceptAgain_) {
      epoll_event listen{};
      listen.events = EPOLLIN;
      listen.data.fd = listener_;
      epoll_ctl(poll_, EPOLL_CTL_MOD, listener_, &listen);
      paused_ = false;
    }
    std::vector<int> look;
    while (!dueAt_.empty() && dueAt_.begin()->first <= now) {
      look.push_back(dueAt_.begin()->second);
      due_.erase(dueAt_.begin()->second);
      dueAt_.erase(dueAt_.begin());
    }
    if (now >= nextScan_) Scan(now);
    // Those waiting for a place are seated when one comes free, and looked
    // at again a little later too (a young connection may be old enough
    // then to make room).
    if (!waiting_.empty() && now >= seatAgain_) {
      Seat();
      seatAgain_ = now + kSeatAgainMs;
    }
    for (const int fd : look) Look(fd);
    std::vector<int> drain;
    drain.swap(drainAgain_);
    for (const int fd : drain) {
      bool refused;
      {
        std::lock_guard<std::mutex> lock(gConnMutex);
        const auto at = gConnections.find(fd);
        refused = at != gConnections.end() && at->second.stage == Stage::kRefused && !at->second.shut;
      }
      if (refused) Drain(fd);
    }
  }

  // The deadlines: a request not whole 10 s after it came is shut, and an
  // entry the library never took up goes; refusals that lingered long
  // enough, and connections shut, are closed; once a minute the report.
  // Then the moment the next of these is due.
  void Scan(int64_t now) {
    const int64_t late = now - kRequestDeadlineMs;
    int64_t next = reported_ + kReportMs;
    std::vector<int> close;
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      for (auto at = gConnections.begin(); at != gConnections.end();) {
        Connection& c = at->second;
        // One handed to the library that it never took up (it closed the
        // socket when it could not): nobody has it any more.
        if (c.stage == Stage::kLibrary && !c.library) {
          if (c.since <= late - 1000) {
            const auto gone = at++;
            Forget(gone);
            continue;
          }
          next = std::min(next, c.since + kRequestDeadlineMs + 1000);
        }
        if (!c.whole && !c.shut) {
          // (A client that ended its request unfinished hung up; the
          // library, reading its body, may not have seen that.)
          if (c.since <= late) {
            if (HungUp(c)) Tally(c, gHungUp);
            Shut(at->first, c);
          } else {
            next = std::min(next, c.since + kRequestDeadlineMs);
          }
        }
        if (c.stage != Stage::kLibrary) {
          if (c.shut || (c.stage == Stage::kRefused && now >= c.lookAgain)) close.push_back(at->first);
          else if (c.stage == Stage::kRefused) next = std::min(next, c.lookAgain);
        }
        ++at;
      }
    }
    for (const int fd : close) CloseByFd(fd);
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      next = std::min(next, Unseat(now));
    }
    Answer();
    if (now - reported_ >= kReportMs) {
      Report();
      reported_ = now;
      next = std::min(next, now + kReportMs);
    }
    // A few times a second at most: a tenth of a second more or less
    // matters to none of these, and the scan goes through every connection.
    nextScan_ = std::max(next, now + kScanMs);
  }

  // Under gConnMutex.
  void Close(std::unordered_map<int, Connection>::iterator at) {
    const int fd = at->first;
    partial_.erase(fd);
    const auto due = due_.find(fd);
    if (due != due_.end()) {
      dueAt_.erase({due->second, fd});
      due_.erase(due);
    }
    Forget(at);
    epoll_ctl(poll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
  }
  void CloseByFd(int fd) {
    std::lock_guard<std::mutex> lock(gConnMutex);
    const auto at = gConnections.find(fd);
    if (at != gConnections.end() && at->second.stage != Stage::kLibrary) Close(at);
  }

  const int listener_, stopFd_;
  int poll_ = -1;
  char buffer_[kMaxRequest];
  // kHead connections to read again, and when: by socket, and by the time.
  std::unordered_map<int, int64_t> due_;
  std::set<std::pair<int64_t, int>> dueAt_;
  std::vector<int> drainAgain_;           // kRefused connections with more to read
  // The heads coming, by socket, as far as read: from where the last whole
  // line ended (with the read offset).
  struct Partial {
    std::string line;   // the bytes from the head's reading.lineAt on
    size_t peeked = 0;  // the bytes read in all: where the next read starts
  };
  std::unordered_map<int, Partial> partial_;
  // Connections waiting for a place, by the order they came in; their
  // orders by socket, and per address.
  std::map<uint64_t, Waiter> waiting_;
  std::unordered_map<int, uint64_t> waitingFds_;
  std::unordered_map<uint32_t, Line> lines_;
  std::set<uint64_t> otherWaiting_;  // of them, those whose request has not come whole
  uint64_t waitOrder_ = 0;
  uint64_t came_ = 0;  // connections accepted
  // Connections turned away, to be answered (TurnAway): whether the door
  // watches each already, whether it lingers after its answer, and whether
  // it has an entry (its place was taken: TakePlace).
  struct TurnedAway {
    int fd;
    bool watched, linger;
    bool placed = false;
  };
  std::vector<TurnedAway> turnedAway_;
  int64_t acceptAgain_ = 0, nextScan_ = 0, reported_ = 0, seatAgain_ = 0;
  int reserve_ = -1;  // a descriptor kept for when none is left (Accept)
  bool paused_ = false;
};

// Under gConnMutex: the entry of the library's connection.
Connection* Library(const void* connection) {
  const auto socket = gLibrarySockets.find(connection);
  const auto at = socket == gLibrarySockets.end() ? gConnections.end() : gConnections.find(socket->second);
  return at == gConnections.end() || at->second.library != connection ? nullptr : &at->second;
}

}  // namespace

void LibraryStarted(int fd, const void* connection) {
  std::lock_guard<std::mutex> lock(gConnMutex);
  const auto at = gConnections.find(fd);
  if (at == gConnections.end() || at->second.stage != Stage::kLibrary) return;
  at->second.library = connection;
  gLibrarySockets[connection] = fd;
}

void LibraryClosed(const void* connection, RequestRead read) {
  std::lock_guard<std::mutex> lock(gConnMutex);
  const auto socket = gLibrarySockets.find(connection);
  if (socket == gLibrarySockets.end()) return;
  const auto at = gConnections.find(socket->second);
  if (at != gConnections.end() && at->second.library == connection) {
    // Dropped with no request's end told: the library refused its request
    // (its head came whole to the door, yet the server never had it: the
    // library read its line and went no further, or sent a reply of its
    // own, such as its 505 to a version it does not serve), or met its
    // client's reset or end before it read the head (it says nothing
    // then), or it stopped.
    Connection& c = at->second;
    if (!c.released) {
      if (read == RequestRead::kLine || (read == RequestRead::kNothing && SentAny(at->first))) Tally(c, gBadHeads);
      else if (ClientEnded(at->first)) Tally(c, gHungUp);
    }
    Forget(at);
  } else {
    gLibrarySockets.erase(socket);
  }
}

bool RequestWhole(const void* connection) {
  std::lock_guard<std::mutex> lock(gConnMutex);
  Connection* c = Library(connection);
  if (!c) return true;
  c->whole = true;
  c->asked = true;
  Relist(*c);
  return !c->shut;
}

void RequestDone(const void* connection, RequestEnd end, bool libraryReplied) {
  std::lock_guard<std::mutex> lock(gConnMutex);
  Connection* c = Library(connection);
  // (One the door shut is told as the door's.)
  if (c && !c->shut && !c->counted) {
    if (libraryReplied && !c->asked) {
      // A reply of the library's own, to a request the server was not
      // asked about: a refusal, however its client then ends it.
      Tally(*c, gBadHeads);
    } else {
      bool hungUp = false;
      switch (end) {
        case RequestEnd::kSaid:
          break;
        case RequestEnd::kHungUp:
          hungUp = true;
          break;
        case RequestEnd::kCut:
          hungUp = !c->whole && ClientEnded(c->fd);
          break;
        case RequestEnd::kFailed:
          hungUp = ClientEnded(c->fd);
          break;
      }
      if (hungUp) Tally(*c, gHungUp);
    }
  } else if (!c && end == RequestEnd::kHungUp) {
    ++gHungUp;  // (one the door no longer knows)
  }
  if (c) {
    c->whole = true;
    Relist(*c);
    Release(*c);
  }
}

bool OpenDoor(int listener, int stopFd, std::string& error) {
  const auto fail = [&error](const char* what) {
    error = std::string(what) + ": " + std::strerror(errno);
    if (gDoorPoll >= 0) close(gDoorPoll);
    if (gWakeDoor >= 0) close(gWakeDoor);
    gDoorPoll = gWakeDoor = -1;
    return false;
  };
  gDoorPoll = epoll_create1(EPOLL_CLOEXEC);
  if (gDoorPoll < 0) return fail("epoll_create1");
  gWakeDoor = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (gWakeDoor < 0) return fail("eventfd");
  for (const int fd : {listener, stopFd, gWakeDoor}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(gDoorPoll, EPOLL_CTL_ADD, fd, &event) != 0) return fail("epoll_ctl");
  }
  return true;
}

namespace {

// The descriptors the process may open (0: no limit), and in `open` those
// open now. Where /proc cannot tell, the highest number in use stands for
// them.
size_t DescriptorLimit(size_t& open) {
  open = 0;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 0;
  const size_t limit = static_cast<size_t>(files.rlim_cur);
  if (DIR* const folder = opendir("/proc/self/fd")) {
    while (const dirent* const e = readdir(folder))
      if (e->d_name[0] != '.') ++open;
    closedir(folder);
    open = open > 0 ? open - 1 : 0;  // (the folder's own)
  } else {
    for (int fd = 0; fd < 65536 && static_cast<size_t>(fd) < limit; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) open = static_cast<size_t>(fd) + 1;
  }
  return limit;
}

}  // namespace

LeastLimit LeastDescriptors(size_t toOpen) {
  LeastLimit least;
  size_t open = 0;
  least.limit = DescriptorLimit(open);
  least.start = open + toOpen;
  least.least = least.start + 1 + kDescriptorsAPlace * kFewestPlaces + kLeastSpare;  // (1: the door's reserve)
  least.wanted = least.start + kSpareDescriptors + kDescriptorsAPlace * kMaxConnections;
  return least;
}

DoorCaps FitDoorToDescriptors() {
  DoorCaps caps;
  // Those open now: the database's, the library's, the door's own.
  caps.limit = DescriptorLimit(caps.open);
  if (caps.limit == 0) return caps;
  caps.wanted = caps.open + kSpareDescriptors + kDescriptorsAPlace * kMaxConnections;
  const size_t left = caps.limit > caps.open + kSpareDescriptors ? caps.limit - caps.open - kSpareDescriptors : 0;
  caps.places = static_cast<unsigned>(std::clamp<size_t>(left / kDescriptorsAPlace, kFewestPlaces, kMaxConnections));
  caps.perAddress = std::min(kMaxPerAddress, caps.places);
  std::lock_guard<std::mutex> lock(gConnMutex);
  gPlaces = caps.places;
  gAddressPlaces = caps.perAddress;
  return caps;
}

void RunDoor(int listener, const HandOver& handOver, int stopFd) {
  {
    std::lock_guard<std::mutex> lock(gHandOvers.mutex);
    if (!gHandOvers.thread.joinable()) {
      gHandOvers.handOver = handOver;
      gHandOvers.thread = std::thread(RunHandOver);
    }
  }
  Door(listener, stopFd).Run();
}

void EndHandOver() {
  {
    std::lock_guard<std::mutex> lock(gHandOvers.mutex);
    if (!gHandOvers.thread.joinable()) return;
    gHandOvers.ending = true;
  }
  gHandOvers.wake.notify_all();
  gHandOvers.thread.join();
}

bool WaitForAnswers(std::chrono::milliseconds wait) {
  const int64_t end = NowMs() + wait.count();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(gConnMutex);
      if (gAnswering == 0) return true;
    }
    if (NowMs() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void LastReport() { Report(); }

int Listen(const std::string& address, int port, std::string& shown, std::string& error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    error = "it is no IPv4 or IPv6 address";
    return -1;
  }
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);  // the door accepts until none is left
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    error = std::strerror(errno);
    close(fd);
    return -1;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  const int bound = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
  shown = (family == AF_INET6 ? "[" + address + "]" : address) + ":" + std::to_string(bound);
  return fd;
}

}  // namespace scoreserver
