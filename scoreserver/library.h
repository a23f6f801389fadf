// The requests that pass the door, read and answered by libmicrohttpd with
// a pool of threads that each watch many connections, the answers coming
// from the request handling (handler.h). A request waiting for a password
// hash is set aside (suspended) so that the threads go on serving. Every
// reply closes its connection.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>

struct MHD_Daemon;

namespace scoreserver {

class Handler;

// The descriptors the library holds once started with `threads` threads:
// each of them watches its connections with an epoll set and is woken
// through an eventfd.
constexpr size_t LibraryFiles(unsigned threads) { return 2 * static_cast<size_t>(threads); }

// The library started with `threads` threads, listening on nothing itself
// (the door hands it connections); null when it cannot start.
MHD_Daemon* StartLibrary(Handler& handler, unsigned threads);
// A connection for the library; false when it could not take it (it has
// closed the socket then).
bool HandToLibrary(MHD_Daemon* daemon, int fd, const sockaddr* address, socklen_t length);
// Shuts down every connection of the library, lets the library close each
// (half of `wait` at the most) and ends its threads, waiting `wait` at
// the most in all: false when one of them has not ended by then (it never
// returns, say); the library is left as it is then, and the process is to
// end without it.
bool StopLibrary(MHD_Daemon* daemon, std::chrono::milliseconds wait);

}  // namespace scoreserver
