#include "library_words.h"

namespace scoreserver {
namespace {

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// The library's words for the errors of a connection's socket, and
// whether its client caused each: a reset, a hang-up, a socket its client
// no longer takes from. The others (no memory, a wrong descriptor, ...)
// are its own.
constexpr struct {
  std::string_view words;
  bool clients;
} kSocketErrors[] = {
    {"The connection was forcibly closed by remote peer", true},
    {"The socket is no longer available for sending", true},
    {"The socket is not connected", true},
    {"detected connection closure", true},
    {"The operation would block, retry later", false},
    {"Not enough system resources to serve the request", false},
    {"Argument value is not supported", false},
    {"TLS encryption or decryption error", false},
    {"Wrong error code value", false},
    {"Bad FD value", false},
    {"Argument value is invalid", false},
    {"Not an error code", false},
};

bool ClientsSocketError(std::string_view error) {
  for (const auto& known : kSocketErrors)
    if (known.words == error) return known.clients;
  return false;
}

// The library's words for what is wrong in a request's head, as written
// (without the line end and the full stop).
constexpr std::string_view kHeadFaults[] = {
    "Received HTTP/1.1 request without `Host' header",
    "Not enough memory in pool to allocate header record!",
    "Not enough memory in pool to parse cookies!",
    "Not enough memory in the connection pool to parse client cookies!",
    "Too large value of 'Content-Length' header. Closing connection",
    "Failed to parse `Content-Length' header. Closing connection",
    "Failed to parse 'Content-Length' header. Closing connection",
    "The 'Content-Length' request header is ignored as chunked Transfer-Encoding is used for this request",
    "The Cookie header has malformed data",
    "The Cookie header has been parsed, but it is not fully compliant with the standard",
    "The Cookie header has been ignored as it contains malformed data",
    "The Cookie header has been only partially parsed as it contains malformed data",
    "The request line is malformed",
    "The request line starts with a whitespace",
    "The request line has more than two whitespaces",
    "Invalid character is in the request line",
    "The NUL character is in the request line",
    "Bare CR characters are not allowed in the request line",
    "Bare LF characters are not allowed in the request line",
    "Whitespace-prefixed first header line has been skipped",
    "The request has whitespace character is in the URI",
    "The request has whitespace character is in the URI and the URI is too large to send automatic redirect to fixed"
    " URI",
    "No space left in the read buffer when receiving the URI in the request line. The request uses non-standard HTTP"
    " request method token",
};

// The status of "Error processing request (HTTP response code is N (...": a
// request the library refuses, which it answers N; 0 when it is not that.
int RefusalStatus(std::string_view said) {
  constexpr std::string_view kRefusal = "Error processing request (HTTP response code is ";
  if (!StartsWith(said, kRefusal) || said.size() < kRefusal.size() + 4 || said[kRefusal.size() + 3] != ' ') return 0;
  int status = 0;
  for (const char digit : said.substr(kRefusal.size(), 3)) {
    if (digit < '0' || digit > '9') return 0;
    status = status * 10 + (digit - '0');
  }
  return status;
}

}  // namespace

bool LibrarySocketError(std::string_view words) {
  for (const auto& known : kSocketErrors)
    if (known.words == words) return true;
  return false;
}

LibraryLine KindOfLibraryLine(std::string_view said) {
  // A hang-up or a reset as the request came.
  constexpr std::string_view kClosedReading = "Connection socket is closed when reading request due to the error: ";
  if (said == "Connection was closed by remote side with incomplete request" ||
      said == "Socket has been disconnected when reading request" ||
      (StartsWith(said, kClosedReading) && ClientsSocketError(said.substr(kClosedReading.size()))))
    return LibraryLine::kToldElsewhere;
  // A reply its client no longer took: "Failed to send the response headers
  // for the request for `URI'. Error: ERROR" (or the body, the chunked
  // body, the footers); the error is the last thing said.
  constexpr std::string_view kError = ". Error: ";
  const size_t error = said.rfind(kError);
  if ((StartsWith(said, "Failed to send the response ") || StartsWith(said, "Failed to send the chunked response ") ||
       StartsWith(said, "Failed to send the footers ")) &&
      error != std::string_view::npos && ClientsSocketError(said.substr(error + kError.size())))
    return LibraryLine::kHungUp;
  // Its "100 Continue" for a request that asked for it, which its client
  // no longer took: "Failed to send data in request for URI" (the socket's
  // error unsaid: a send to a connected socket fails when its client has
  // gone).
  if (StartsWith(said, "Failed to send data in request for ")) return LibraryLine::kHungUp;
  // A request refused: 4xx, or a transfer coding or an HTTP version the
  // library does not serve (a 500 would be its own failure).
  const int status = RefusalStatus(said);
  if ((status >= 400 && status < 500) || status == 501 || status == 505) return LibraryLine::kRefused;
  // What is wrong in a head, said before its refusal, or a request
  // answered all the same: a head of more headers, or cookies, than a
  // connection's memory holds is answered 431; a malformed request line
  // 400; cookies it finds malformed or not as the standard has them are
  // passed over (libmicrohttpd 1.0 says so, and words some of the others
  // its own way).
  for (const std::string_view words : kHeadFaults)
    if (said == words) return LibraryLine::kToldElsewhere;
  // (What it could not store it names in words of its own, or as "[...]".)
  constexpr std::string_view kNoRoom = "Failed to allocate memory in the connection memory pool to store ";
  if (StartsWith(said, kNoRoom) && said.size() > kNoRoom.size() && said.find(". ", kNoRoom.size()) == std::string_view::npos)
    return LibraryLine::kToldElsewhere;
  return LibraryLine::kOwn;
}

}  // namespace scoreserver
