// What the system tells of a connection's socket that the C library's
// headers leave out.
#pragma once

namespace scoreserver {

// Whether any byte has gone out on the connected TCP socket `fd` (sent,
// whether or not its client took it); false where the system does not
// say.
bool SentAny(int fd);

}  // namespace scoreserver
