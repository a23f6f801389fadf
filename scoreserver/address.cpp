/*
 * Turns peer addresses into display text and into the keys the per-address limits count by, and
 * writes the report lines for refused connections. Both AddressKey forms send IPv6 through Key6,
 * which gives a v4-mapped address its IPv4 text and any other IPv6 address its /64; RefusedLines
 * ranks the counts and keeps the report to at most kReportedAddresses lines plus one.
 */
#include "address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "log.h"

namespace scoreserver {
namespace {

std::string Key6(in6_addr address) {
  char text[INET6_ADDRSTRLEN + 4] = "";
  if (IN6_IS_ADDR_V4MAPPED(&address)) {
    inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
    return text;
  }
  // `address` is a copy, so zeroing its interface half leaves the caller's alone:
  // "2001:db8:1:2:a:b:c:d" becomes "2001:db8:1:2::/64".
  std::memset(&address.s6_addr[8], 0, 8);
  inet_ntop(AF_INET6, &address, text, sizeof text);
  return std::string(text) + "/64";
}

}  // namespace

std::string AddressText(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "";
  // A null address, or a family other than IPv4 and IPv6, leaves `text` empty and gives "".
  if (!a) return "";
  if (a->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  return text;
}

std::string AddressKey(const sockaddr* a) {
  if (a && a->sa_family == AF_INET6) return Key6(reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
  return AddressText(a);
}

std::string AddressKey(const std::string& text) {
  in6_addr v6{};
  // IPv4 text fails this parse and comes back unchanged, the same key the socket form gives that
  // address.
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return Key6(v6);
  return text;
}

std::vector<std::string> RefusedLines(const std::map<std::string, unsigned>& refused, unsigned perAddress,
                                      unsigned places) {
  std::vector<std::pair<std::string, unsigned>> most(refused.begin(), refused.end());
  // (The most refused first; of as many, in the order of their addresses.)
  std::stable_sort(most.begin(), most.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const std::string caps = " (" + std::to_string(perAddress) + " at most from one address, " +
                           std::to_string(places) + " in all); nothing to do, unless ";
  std::vector<std::string> lines;
  // A 64-bit sum, so adding many per-address counts cannot overflow.
  unsigned long long rest = 0;
  size_t others = 0;
  for (const auto& [peer, n] : most) {
    // With 12 addresses refused: 10 lines, one each, then one line for the other 2, their counts
    // summed.
    if (lines.size() < kReportedAddresses) {
      lines.push_back("refused " + Counted(n, "connection", "connections") + " from " + peer + caps +
                      "that address is no player's and this goes on: then the firewall may shut it out");
    } else {
      rest += n;
      ++others;
    }
  }
  if (others > 0)
    lines.push_back("refused " + Counted(rest, "connection", "connections") + " from " +
                    Counted(others, "other address", "other addresses") + caps +
                    "those addresses are no players' and this goes on: then the firewall may shut them out");
  return lines;
}

}  // namespace scoreserver
