/*
 * Checks that an interface allow list is resolved against local IPv4 interfaces. A name becomes
 * each of its addresses, in the order of the list. Addresses and unknown names stay as written. A
 * table of cases runs against a fixed interface list, and one test reads this machine's own
 * interfaces.
 */
#include "middleware/interface_allow_list.h"

#include <gtest/gtest.h>

namespace norvak {
namespace middleware {
namespace {

// One row: the configured list and the exact list that resolving it must yield.
struct AllowListCase {
  const char* label;
  std::vector<std::string> allow_list;
  std::vector<std::string> expected;
};

class ResolveAllowListTest : public ::testing::TestWithParam<AllowListCase> {};

TEST_P(ResolveAllowListTest, ResolvesNamesAndKeepsAddresses) {
  // eth0 holds two addresses, so one name can expand to more than one.
  const std::vector<LocalInterfaceAddress> local{{"lo", "127.0.0.1"},
                                                 {"eth0", "192.168.5.10"},
                                                 {"eth0", "192.168.6.10"},
                                                 {"eth1", "10.0.0.2"}};
  EXPECT_EQ(ResolveInterfaceAllowList(GetParam().allow_list, local), GetParam().expected);
}

// Each label becomes its test's name, so labels must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveAllowListTest,
    ::testing::Values(AllowListCase{"empty", {}, {}},
                      AllowListCase{"address", {"127.0.0.1"}, {"127.0.0.1"}},
                      AllowListCase{"name", {"lo"}, {"127.0.0.1"}},
                      AllowListCase{
                          "name_with_two_addresses", {"eth0"}, {"192.168.5.10", "192.168.6.10"}},
                      AllowListCase{"order_kept", {"eth1", "127.0.0.1"}, {"10.0.0.2", "127.0.0.1"}},
                      // Unknown entries stay, so a non-empty list never opens every interface.
                      AllowListCase{"unknown_name", {"wlan7"}, {"wlan7"}},
                      AllowListCase{"foreign_address", {"172.16.0.1"}, {"172.16.0.1"}},
                      AllowListCase{"ipv6_address", {"::1"}, {"::1"}}),
    [](const auto& info) { return info.param.label; });

TEST(ListLocalIPv4Interfaces, FindsLoopback) {
  const auto local = ListLocalIPv4Interfaces();
  bool has_loopback = false;
  for (const auto& itf : local) has_loopback = has_loopback || itf.address == "127.0.0.1";
  EXPECT_TRUE(has_loopback);
  EXPECT_EQ(ResolveInterfaceAllowList({"lo"}), std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
