// Peer addresses as the server names them, and as its limits count them.
#pragma once

#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

namespace scoreserver {

// The address as text ("127.0.0.1", "2001:db8::5"); "" for another family.
std::string AddressText(const sockaddr* address);

// What the per-address limits count a client by: an IPv4 address as it is
// (one mapped into IPv6 too: "::ffff:192.0.2.7" is "192.0.2.7"), an IPv6
// address by its /64, the block one host or one home network usually
// holds ("2001:db8:1:2::/64"). Text that is no address stays as it is.
std::string AddressKey(const sockaddr* address);
std::string AddressKey(const std::string& text);

// The lines of a report that tell the connections refused, by address
// (`refused`: how many from each): one for each of the kReportedAddresses
// addresses refused most, the rest together in one line, so that clients
// of many addresses make no more lines than one of a few. `perAddress`
// and `places`: the caps, as the lines tell them.
inline constexpr size_t kReportedAddresses = 10;
std::vector<std::string> RefusedLines(const std::map<std::string, unsigned>& refused, unsigned perAddress,
                                      unsigned places);

}  // namespace scoreserver
