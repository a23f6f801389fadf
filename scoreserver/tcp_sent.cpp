#include "tcp_sent.h"

// The kernel's own tcp_info, which counts the bytes sent (the C library's
// copy of it ends before that count); so apart from <netinet/tcp.h>.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace scoreserver {

bool SentAny(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  if (length < offsetof(tcp_info, tcpi_bytes_sent) + sizeof info.tcpi_bytes_sent) return false;
  return info.tcpi_bytes_sent > 0;
}

}  // namespace scoreserver
