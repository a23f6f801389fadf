// What the server makes of a line of the HTTP library's (libmicrohttpd
// 0.9.75, and 1.0 where its words differ, as it writes them). A client
// that hangs up or resets its connection, or sends what the library
// refuses, makes the library write a line too; those are the client's
// doing, not written: the connection is counted with the door's counts
// as it ends (door.h), the lines naming none. The rest, the library's own
// failures and every line not known here, are told with what to do.
#pragma once

#include <string_view>

namespace scoreserver {

enum class LibraryLine {
  kOwn,           // the library's own failure, or a line not known here
  kHungUp,        // the client was gone as its reply went out
  kRefused,       // a request refused as malformed or too large
  kToldElsewhere  // the client's doing otherwise: a hang-up or a reset as the request came,
                  // or what is wrong in a head (refused, or answered all the same)
};

// `said`: the line as written (library_line.h), without its line end and
// its full stop.
LibraryLine KindOfLibraryLine(std::string_view said);
// Whether `words` are the library's own for an error of a socket.
bool LibrarySocketError(std::string_view words);

}  // namespace scoreserver
