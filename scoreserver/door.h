// The door of the score server: one thread that accepts every connection
// and reads its request's head (with MSG_PEEK, leaving the bytes in the
// socket) until the head is whole or refused (request_head.h). A whole head
// that passes goes on with its connection to the library (library.h),
// which reads the request again; a refused one gets its one reply here.
//
// The door keeps every open connection's place, at the door or in the
// library: at most 1000, 64 from one address (an IPv6 client counted by its
// /64, address.h), or fewer where the process may open too few descriptors
// for them (FitDoorToDescriptors). When the address, or the server, is full, a new
// connection takes the place of one already refused and answered, or else
// of the oldest one (of the address, or of all) whose request has not come
// whole and which has sent some of it or is old enough for it to have come:
// a tenth of a second old, or a twentieth when the new connection's request
// has come whole (the door peeks at it as it comes, and at it again while
// it waits). So clients which fill the places with silent or unfinished
// connections, however fast they open them, shut out no one who sends a
// request. When there is none, it waits for a place a while, whole
// requests before the others, each in the order of coming; when the line
// is full too, its oldest connection that has sent no whole request gives
// its place in it up, and a whole request that finds none there takes the
// place of any connection that has sent nothing, however young. One
// turned away (no room in the line, its wait in the line over, or its
// place, or its place in the line, taken by another) is answered 503
// "SERVER BUSY" rather than closed without a reply, whether its request
// has come or has begun to: what its client sends is then read and
// dropped a while before the close, so that no reset loses the reply,
// for as many at once as there are places (of its address, and in all);
// past that it is closed once answered, and what its client sends after
// the reply meets a reset. So is one whose place is taken while the
// library reads its body: the library has its socket, so it is answered
// and shut at once. One that has sent nothing yet is closed with no
// reply when its place goes to one whose request has not come whole, or
// its place in the line goes to another, or its wait ends (answering each
// of a flood of silent connections would cost the door what it saves);
// when a whole request takes its place it is answered (its own request
// may be a moment behind it). A request not whole 10 s after its
// connection came, however it trickles, is closed with no reply, and so
// are the door's connections at a stop. A request gives up its place once
// its reply is out.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace scoreserver {

constexpr unsigned kMaxConnections = 1000;
constexpr unsigned kMaxPerAddress = 64;
constexpr size_t kMaxRequest = 16 * 1024;  // bytes of a request's head, and of a body

// The places follow the descriptors the process may open (RLIMIT_NOFILE),
// as the server finds it at its start: those it has open then (the
// database's, the library's, its own) and kSpareDescriptors more (files
// the database opens later, a moved database's copy, the probe of a disk
// that refused a write) are kept, and of what is left each place takes
// kDescriptorsAPlace: itself, one in the line, one busy refusal
// lingering, and one of a connection the library is still to drop once
// its place is given up. Never fewer than kFewestPlaces; an address may
// hold as many as 64, or all of them where they are fewer.
constexpr size_t kSpareDescriptors = 64;
constexpr size_t kDescriptorsAPlace = 4;
constexpr unsigned kFewestPlaces = 8;
struct DoorCaps {
  unsigned places = kMaxConnections, perAddress = kMaxPerAddress;
  size_t limit = 0;   // descriptors the process may open; 0: no limit
  size_t open = 0;    // open as the caps were set
  size_t wanted = 0;  // the limit the full places want
};
// Sets the door's caps from the limit, once the server holds every file
// and thread it starts with, before RunDoor.
DoorCaps FitDoorToDescriptors();

// What the server cannot serve without, past the files it holds as it
// starts and kFewestPlaces places: the files its database and its log
// open while it serves (a copy aside of the database and its check, the
// probe of a disk that refused a write, SQLite's temporary files, a line's
// own descriptor of a pipe: a dozen at the most at once), and as many
// again in reserve.
constexpr size_t kLeastSpare = 32;
struct LeastLimit {
  size_t limit = 0;   // descriptors the process may open; 0: no limit
  size_t start = 0;   // held once started
  size_t least = 0;   // the least limit it serves with
  size_t wanted = 0;  // the limit the full places want (DoorCaps::wanted)
};
// Before the server opens its database: the least limit of open files it
// serves with, from the descriptors open now, `toOpen` more that the rest
// of the start opens (the database's and the library's; the door's own
// are counted here), kFewestPlaces places and kLeastSpare.
LeastLimit LeastDescriptors(size_t toOpen);

// Hands a connection whose head passed to the library; false when the
// library could not take it (it has closed the socket then).
using HandOver = std::function<bool(int fd, const sockaddr* address, socklen_t length)>;

// A listening socket on the address and port (0: a free one), with `shown`
// "ADDRESS:PORT" as bound; -1 when there is none, with `error` saying why
// (the system's reason, or that the address is none).
int Listen(const std::string& address, int port, std::string& shown, std::string& error);

// Makes what the door watches with: its epoll set, holding `listener` and
// `stopFd` (an eventfd), and its own wake-up. False, with `error` saying
// why, when the system gives none (no descriptors left, say); RunDoor is
// not to be called then.
bool OpenDoor(int listener, int stopFd, std::string& error);

// Accepts on `listener` until `stopFd` is written to (both as given to
// OpenDoor); the connections of its own then go unanswered. Once a minute
// it writes what it refused. Between what comes and what is due it sleeps.
// Connections whose head passed go to the library from a thread of their
// own (`handOver` runs there), so that the door never waits for it.
void RunDoor(int listener, const HandOver& handOver, int stopFd);
// For a stop, once the requests under way have had their time: the
// connections not yet handed to the library are closed unanswered, and
// the hand-over thread ends (once its hand-over under way returns).
void EndHandOver();
// Waits until every request the library was handed has been answered or
// given up by its client, `wait` at the most: false when some are still
// under way then. For a stop, once the door has stopped.
bool WaitForAnswers(std::chrono::milliseconds wait);
// Writes what was refused since the last report, with the counts of the
// repeated messages (CountMessages): the server's last report, made once
// every request has ended, so that every refusal is told.
void LastReport();

// What the library tells of the connections it was handed: `connection`
// is its name there.
void LibraryStarted(int fd, const void* connection);  // it has the socket
// It has closed it, having read of a request with no end told (below)
// nothing, its line, or its head (given to the server, a body to follow).
enum class RequestRead { kNothing, kLine, kHead };
void LibraryClosed(const void* connection, RequestRead read);
// The request has come: no deadline, never closed to make room. False when
// the door has shut the connection meanwhile (its place taken and the
// client answered busy, or its deadline past): the library does not
// answer it then.
bool RequestWhole(const void* connection);
// The request is over (its reply sent, or the client gone): the connection
// gives up its place at once, before the library closes it. How it ended:
enum class RequestEnd {
  kSaid,    // answered, or refused
  kHungUp,  // its client hung up or reset it before it was answered
  kCut,     // the library's time ran out, or the server stopped: a hang-up if
            // its client had ended it, its request unfinished (the library may
            // miss an end that comes with a body's last bytes)
  kFailed,  // ended on an error: a hang-up if its client had ended it (a close
            // or a reset the library met as it read the request, one as its
            // "100 Continue" or its reply went out)
};
// Each connection is counted in the report once, in one count, from what
// it alone shows as it ends: a hang-up, a refused request, or one the
// door shut (the door's own count tells that, or tells nothing of a
// deadline missed). `libraryReplied`: a reply was queued on it, the
// server's or the library's; one of the library's own, to a request the
// server was not asked to answer, is a refused request. A connection the
// library drops with no request's end (LibraryClosed) is a refused request
// when the library read its line but never gave the server its head
// (whole at the door), or sent it bytes of its own all the same; else a
// hang-up once its client has ended it. The library's lines count
// nothing: they name no connection.
void RequestDone(const void* connection, RequestEnd end = RequestEnd::kSaid, bool libraryReplied = false);

}  // namespace scoreserver
