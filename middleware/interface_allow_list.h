// Turns a user's network-interface allow-list into the IPv4 address list the UDPv4 transport
// understands: the transport compares entries with interface addresses only, so interface
// names such as "eth0" would otherwise silently match nothing.
#pragma once

#include <string>
#include <vector>

namespace norvak {
namespace middleware {

// One IPv4 address of one local interface.
struct LocalInterfaceAddress {
  std::string name;
  std::string address;
};

// IPv4 addresses of the machine's interfaces (getifaddrs), in the order the system lists them.
std::vector<LocalInterfaceAddress> ListLocalIPv4Interfaces();

// Keeps entries that are IP addresses as they are and replaces an interface name by its IPv4
// addresses, in the user's order. An entry that matches no local interface is logged at warn
// and kept unchanged, so a non-empty list never turns into an empty one (which the transport
// would read as "every interface").
std::vector<std::string> ResolveInterfaceAllowList(const std::vector<std::string>& allow_list,
                                                   const std::vector<LocalInterfaceAddress>& local);

// Same, against the machine's interfaces.
std::vector<std::string> ResolveInterfaceAllowList(const std::vector<std::string>& allow_list);

}  // namespace middleware
}  // namespace norvak
