/*
 * Resolves an allow-list of interface names and IP addresses into IPv4 address strings.
 * ListLocalIPv4Interfaces reads the machine's interfaces through getifaddrs, and the two-argument
 * ResolveInterfaceAllowList maps each entry against that list. The one-argument overload joins the
 * two and skips the system call for an empty list.
 */
#include "middleware/interface_allow_list.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "middleware/log.h"

namespace norvak {
namespace middleware {

namespace {

// An entry counts as an address when either family's parser accepts it; a name such as "eth0"
// fails both.
bool IsIpAddress(const std::string& entry) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, entry.c_str(), &v4) == 1 ||
         inet_pton(AF_INET6, entry.c_str(), &v6) == 1;
}

}  // namespace

std::vector<LocalInterfaceAddress> ListLocalIPv4Interfaces() {
  std::vector<LocalInterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    middleware::log::warn("[norvak::middleware] Cannot list the network interfaces");
    return result;
  }
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // getifaddrs lists one record per address, so an interface with several IPv4 addresses yields
    // several results under one name.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
      result.push_back({it->ifa_name, text});
    }
  }
  freeifaddrs(list);
  return result;
}

std::vector<std::string> ResolveInterfaceAllowList(
    const std::vector<std::string>& allow_list, const std::vector<LocalInterfaceAddress>& local) {
  std::vector<std::string> resolved;
  for (const auto& entry : allow_list) {
    if (IsIpAddress(entry)) {
      bool present = false;
      // The comparison is on text against inet_ntop's form, and the local list holds IPv4 only, so
      // an IPv6 entry is always warned about, yet still kept.
      for (const auto& itf : local) present = present || itf.address == entry;
      if (!present) {
        middleware::log::warn(
            "[norvak::middleware] Allowed address {} belongs to no local interface", entry);
      }
      resolved.push_back(entry);
      continue;
    }
    bool found = false;
    // There is no break: a name with several addresses contributes each of them, in the system's
    // order.
    for (const auto& itf : local) {
      if (itf.name == entry) {
        resolved.push_back(itf.address);
        found = true;
      }
    }
    if (!found) {
      middleware::log::warn(
          "[norvak::middleware] Allowed interface {} has no IPv4 address on this machine", entry);
      resolved.push_back(entry);
    }
  }
  return resolved;
}

std::vector<std::string> ResolveInterfaceAllowList(const std::vector<std::string>& allow_list) {
  if (allow_list.empty()) return {};
  return ResolveInterfaceAllowList(allow_list, ListLocalIPv4Interfaces());
}

}  // namespace middleware
}  // namespace norvak
