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
  // What is wrong in a head, said before its refusal: a head of more
  // headers, or cookies, than a connection's memory holds is answered 431.
  // (libmicrohttpd 1.0 words some of them its own way.)
  if (said == "Received HTTP/1.1 request without `Host' header" ||
      said == "Not enough memory in pool to allocate header record!" ||
      said == "Not enough memory in pool to parse cookies!" ||
      said == "Not enough memory in the connection pool to parse client cookies!" ||
      said == "Failed to allocate memory in the connection memory pool to store [...]" ||
      said == "Too large value of 'Content-Length' header. Closing connection" ||
      said == "Failed to parse `Content-Length' header. Closing connection" ||
      said == "Failed to parse 'Content-Length' header. Closing connection")
    return LibraryLine::kToldElsewhere;
  return LibraryLine::kOwn;
}

}  // namespace scoreserver
