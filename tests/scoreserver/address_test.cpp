// What the per-address limits count a client by: an IPv4 address as it is,
// an IPv6 one by its /64.
#include "address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::string KeyOf(const char* text) {
  sockaddr_storage address{};
  if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr) == 1)
    address.ss_family = AF_INET;
  else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr) == 1)
    address.ss_family = AF_INET6;
  return scoreserver::AddressKey(reinterpret_cast<const sockaddr*>(&address));
}

TEST(AddressKey, AnIpv6ClientCountsByItsSlash64AndAnIpv4OneByItsAddress) {
  const struct {
    const char* address;
    const char* key;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // IPv4 on an IPv6 socket: its own address, not ::ffff:0:0/64
      {"::ffff:192.0.2.8", "192.0.2.8"},
      {"::1", "::/64"},
      {"::2", "::/64"},
      {"2001:db8:1:2::5", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::5", "2001:db8:1:3::/64"},
      {"fe80::1:2:3:4", "fe80::/64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyOf(c.address), c.key) << c.address;
    EXPECT_EQ(scoreserver::AddressKey(std::string(c.address)), c.key) << c.address << " as text";
    EXPECT_EQ(scoreserver::AddressKey(std::string(c.key)), c.key) << "a key stays a key";
  }
}

// The refused connections of a minute: a line for each of the addresses
// refused most, the rest in one line, however many addresses they came
// from (a client with a block of its own, each /64 an address here, makes
// no more lines than one with a few).
TEST(RefusedLines, TheAddressesRefusedMostHaveALineEachTheRestOne) {
  const std::string caps = " (64 at most from one address, 1000 in all); nothing to do, unless ";
  const std::string one = "that address is no player's and this goes on: then the firewall may shut it out";
  const std::string many = "those addresses are no players' and this goes on: then the firewall may shut them out";
  EXPECT_TRUE(scoreserver::RefusedLines({}, 64, 1000).empty());
  EXPECT_EQ(scoreserver::RefusedLines({{"127.0.0.3", 1}, {"2001:db8::/64", 2}}, 64, 1000),
            (std::vector<std::string>{"refused 2 connections from 2001:db8::/64" + caps + one,
                                      "refused 1 connection from 127.0.0.3" + caps + one}));
  std::map<std::string, unsigned> flood;
  for (unsigned k = 0; k < 5000; ++k) {
    char peer[64];
    std::snprintf(peer, sizeof peer, "2001:db8:%x::/64", k);
    flood[peer] = k == 4321 ? 900 : k < 9 ? 7 : 1 + k % 3;
  }
  const std::vector<std::string> lines = scoreserver::RefusedLines(flood, 64, 1000);
  ASSERT_EQ(lines.size(), scoreserver::kReportedAddresses + 1);
  EXPECT_EQ(lines[0], "refused 900 connections from 2001:db8:10e1::/64" + caps + one);
  for (size_t k = 1; k < 10; ++k)
    EXPECT_EQ(lines[k], "refused 7 connections from 2001:db8:" + std::to_string(k - 1) + "::/64" + caps + one);
  unsigned long long rest = 0;
  for (unsigned k = 9; k < 5000; ++k)
    if (k != 4321) rest += 1 + k % 3;
  EXPECT_EQ(lines[10], "refused " + std::to_string(rest) + " connections from 4990 other addresses" + caps + many);
  EXPECT_EQ(scoreserver::RefusedLines({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}, {"f", 1}, {"g", 1},
                                       {"h", 1}, {"i", 1}, {"j", 1}, {"k", 1}}, 8, 8).back(),
            "refused 1 connection from 1 other address (8 at most from one address, 8 in all); nothing to do, unless " +
                many);
}

}  // namespace
