/*
 * Tests NetProcess, which maps local addresses to subnet masks and network segments. Most cases
 * hand it a made-up interface list through FakeIfList, so the results do not depend on the host;
 * the last one compares it with what getifaddrs reports on the real machine. Covered are the text
 * conversions, the choice of entries for the table, when the table is read, and lookups from
 * several threads.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara/vandu/common/log/logging.h"
#include "tix/tixtools/utils/net_process.h"

using ara::vandu::common::log::LogManager;
using tix::tixtools::utils::NetProcess;

namespace {

// Builds a fake getifaddrs list; the nodes live as long as the object.
class FakeIfList {
  public:
    // kPacket gives an address of a family that is not IP, and kNoAddr leaves ifa_addr null; real
    // interface lists contain both.
    enum class Kind { kV4, kV6, kPacket, kNoAddr };
    // Each node holds its own socket addresses and ifa points into that same node, so a node must
    // never be moved or copied once it is filled. A null mask leaves ifa_netmask null.
    void Add(Kind kind, const char* addr, const char* mask) {
        auto& n = nodes_.emplace_back();
        n.ifa.ifa_name = const_cast<char*>("fake0");
        if (kind == Kind::kV4) {
            n.a4.sin_family = AF_INET;
            inet_pton(AF_INET, addr, &n.a4.sin_addr);
            n.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&n.a4);
            if (mask != nullptr) {
                n.m4.sin_family = AF_INET;
                inet_pton(AF_INET, mask, &n.m4.sin_addr);
                n.ifa.ifa_netmask = reinterpret_cast<sockaddr*>(&n.m4);
            }
        } else if (kind == Kind::kV6) {
            n.a6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, addr, &n.a6.sin6_addr);
            n.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&n.a6);
            if (mask != nullptr) {
                n.m6.sin6_family = AF_INET6;
                inet_pton(AF_INET6, mask, &n.m6.sin6_addr);
                n.ifa.ifa_netmask = reinterpret_cast<sockaddr*>(&n.m6);
            }
        } else if (kind == Kind::kPacket) {
            n.a4.sin_family = AF_PACKET;
            n.ifa.ifa_addr = reinterpret_cast<sockaddr*>(&n.a4);
        }
        // Links the whole chain again after each addition. The last node keeps the null ifa_next
        // from its initialisation, which ends the list.
        for (std::size_t i = 0; i + 1 < nodes_.size(); ++i) {
            nodes_[i].ifa.ifa_next = &nodes_[i + 1].ifa;
        }
    }
    // The callback captures this, so the list has to outlive any NetProcess that may still read
    // it. calls counts each read, failed ones included, and fail imitates a getifaddrs error by
    // returning -1 without setting the output. The release function does nothing because the nodes
    // belong to the deque.
    NetProcess::IfAddrsSource Source(int* calls = nullptr, bool fail = false) {
        return NetProcess::IfAddrsSource{[this, calls, fail](ifaddrs** out) {
                                             if (calls != nullptr) {
                                                 ++*calls;
                                             }
                                             if (fail) {
                                                 return -1;
                                             }
                                             *out = nodes_.empty() ? nullptr : &nodes_.front().ifa;
                                             return 0;
                                         },
                                         [](ifaddrs*) {}};
    }

  private:
    struct Node {
        ifaddrs ifa{};
        sockaddr_in a4{};
        sockaddr_in m4{};
        sockaddr_in6 a6{};
        sockaddr_in6 m6{};
    };
    // A deque keeps references to existing elements valid on emplace_back; a vector could relocate
    // the nodes and break the pointers inside them.
    std::deque<Node> nodes_;
};

}  // namespace

// IPv4 segments come out in dotted form, IPv6 segments as eight decimal groups: fe80 is 65152,
// 2001 is 8193 and db8 is 3512. In the 2001:db8:aa::5 row the third group is 00aa & ff00, which is
// 0. Empty or malformed text, or an address and mask of different families, gives an empty string.
TEST(NetProcess, NetworkSegmentTable) {
    const auto np = NetProcess::CreateForTest({});
    struct Case {
        const char* ip;
        const char* mask;
        const char* segment;
    };
    const Case cases[] = {
        {"192.168.1.10", "255.255.255.0", "192.168.1.0"},
        {"10.1.2.3", "255.0.0.0", "10.0.0.0"},
        {"fe80::a00:27ff:fe4e:66a1", "ffff:ffff:ffff:ffff::", "65152:0:0:0:0:0:0:0"},
        {"fe80::1", "ffff:ffff:ffff:ffff::", "65152:0:0:0:0:0:0:0"},
        {"2001:db8:aa::5", "ffff:ffff:ff00::", "8193:3512:0:0:0:0:0:0"},
        {"1:2:3::5:6:7:8", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "1:2:3:0:5:6:7:8"},
        {"", "255.0.0.0", ""},
        {"10.0.0.1", "", ""},
        {"10.0.0.1", "ffff::", ""},
        {"fe80::1", "255.255.0.0", ""},
        {"not-an-ip", "255.0.0.0", ""},
        {"10.0.0.300", "255.0.0.0", ""},
        {"10.0.0.1", "bad", ""},
        {"::ffff:192.0.2.1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff::", "0:0:0:0:0:0:65535:0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(np->TransToNetSegment(c.ip, c.mask), c.segment) << c.ip << " / " << c.mask;
    }
}

// The expansion works on text: groups are neither padded nor changed in case, as FE80::AB shows.
TEST(NetProcess, FullIPv6Expansion) {
    const auto np = NetProcess::CreateForTest({});
    const std::pair<const char*, const char*> cases[] = {
        {"fe80::1", "fe80:0:0:0:0:0:0:1"},
        {"::1", "0:0:0:0:0:0:0:1"},
        {"::", "0:0:0:0:0:0:0:0"},
        {"1::", "1:0:0:0:0:0:0:0"},
        {"2001:db8::", "2001:db8:0:0:0:0:0:0"},
        {"::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
        {"1:2:3::5:6:7:8", "1:2:3::5:6:7:8"},
        {"FE80::AB", "FE80:0:0:0:0:0:0:AB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(np->TransToFullIPv6(c.first), c.second) << c.first;
    }
    EXPECT_EQ(np->TransToSimpleIPv6("fe80::1"), "fe80::1");
    // Yields one number per group, eight for IPv6 and four for IPv4, and an empty vector when the
    // text is not a complete address.
    EXPECT_EQ(np->NetworkToVec("1:2:3::5:6:7:8"), (std::vector<std::uint32_t>{1, 2, 3, 0, 5, 6, 7, 8}));
    EXPECT_EQ(np->NetworkToVec("10.0.0.255"), (std::vector<std::uint32_t>{10, 0, 0, 255}));
    EXPECT_TRUE(np->NetworkToVec("10.0.0").empty());
    EXPECT_TRUE(np->NetworkToVec("").empty());
}

TEST(NetProcess, SegmentTextSortsAsText) {
    const auto np = NetProcess::CreateForTest({});
    // Segments are compared as text, so 10.0.0.0 sorts before 9.0.0.0.
    EXPECT_LT(np->TransToNetSegment("10.1.1.1", "255.0.0.0"), np->TransToNetSegment("9.1.1.1", "255.0.0.0"));
}

TEST(NetProcess, InterfaceTableSkipsOddEntriesAndKeepsFirstMask) {
    FakeIfList list;
    list.Add(FakeIfList::Kind::kPacket, nullptr, nullptr);
    list.Add(FakeIfList::Kind::kNoAddr, nullptr, nullptr);
    list.Add(FakeIfList::Kind::kV4, "10.9.0.7", nullptr);  // interface down: no mask
    list.Add(FakeIfList::Kind::kV6, "fd00::9", nullptr);
    list.Add(FakeIfList::Kind::kV4, "192.168.5.20", "255.255.255.0");
    list.Add(FakeIfList::Kind::kV4, "192.168.5.20", "255.255.0.0");  // same address again
    list.Add(FakeIfList::Kind::kV4, "192.168.5.9", "255.255.255.0");
    list.Add(FakeIfList::Kind::kV6, "fe80::a00:27ff:fe4e:66a1", "ffff:ffff:ffff:ffff::");
    const auto np = NetProcess::CreateForTest(list.Source());
    auto capture = LogManager::GetInstance().Capture();

    EXPECT_EQ(np->GetSubnetMaskByIp("192.168.5.20"), "255.255.255.0");
    EXPECT_EQ(np->GetSubnetMaskByIp("fe80::a00:27ff:fe4e:66a1"), "ffff:ffff:ffff:ffff::");
    EXPECT_EQ(np->GetSubnetMaskByIp("10.9.0.7"), "");
    EXPECT_TRUE(capture->Contains("[NetProcess] failed to get subnetMask for ip:10.9.0.7"));
    // Two local addresses on one segment: the one whose text sorts first.
    EXPECT_EQ(np->GetAvailIPinOS("192.168.5.0"), "192.168.5.20");
    // The segment has to be given in the decimal form that TransToNetSegment produces, here 65152
    // for fe80.
    EXPECT_EQ(np->GetAvailIPinOS("65152:0:0:0:0:0:0:0"), "fe80::a00:27ff:fe4e:66a1");
    EXPECT_EQ(np->GetAvailIPinOS("10.9.0.0"), "");
    EXPECT_EQ(np->GetAvailIPinOS(""), "");

    std::uint16_t family = AF_PACKET;
    ifaddrs none{};
    // A family that is neither IPv4 nor IPv6 gives "0" for both address and mask.
    EXPECT_EQ(np->GetFullNetInfo(family, none), std::make_pair(std::string("0"), std::string("0")));
}

// A successful read is kept for good, while a failed one is not, so the next lookup tries again.
TEST(NetProcess, TableIsReadOnceAndRetriedOnlyAfterFailure) {
    FakeIfList list;
    list.Add(FakeIfList::Kind::kV4, "172.20.0.2", "255.255.0.0");
    int failingCalls = 0;
    const auto failing = NetProcess::CreateForTest(list.Source(&failingCalls, true));
    auto capture = LogManager::GetInstance().Capture();
    EXPECT_EQ(failing->GetSubnetMaskByIp("172.20.0.2"), "");
    EXPECT_EQ(failing->GetAvailIPinOS("172.20.0.0"), "");
    // Two lookups make two reads, which also shows that creating the object does not read the
    // list.
    EXPECT_EQ(failingCalls, 2);
    EXPECT_EQ(capture->Count("[NetProcess] invoke getifaddrs get info of sysNetwork failed."), 2U);

    int calls = 0;
    const auto np = NetProcess::CreateForTest(list.Source(&calls));
    EXPECT_EQ(np->GetSubnetMaskByIp("172.20.0.2"), "255.255.0.0");
    list.Add(FakeIfList::Kind::kV4, "172.21.0.2", "255.255.0.0");  // appears later: never seen
    // The new node is already linked into the fake list, so a second read would have found it. The
    // empty mask and the count of 1 together show that the first table is still in use.
    EXPECT_EQ(np->GetSubnetMaskByIp("172.21.0.2"), "");
    EXPECT_EQ(calls, 1);
}

// Eight threads start on an object whose table has not been read yet, so they compete for the
// first read.
TEST(NetProcess, ConcurrentFirstLookupsAgree) {
    FakeIfList list;
    list.Add(FakeIfList::Kind::kV4, "172.30.1.9", "255.255.255.0");
    list.Add(FakeIfList::Kind::kV6, "fd00::9", "ffff:ffff:ffff:ffff::");
    const auto np = NetProcess::CreateForTest(list.Source());
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock; they are read only
    // after all threads have been joined.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&np, &wrong, t] {
            for (int i = 0; i < 200; ++i) {
                wrong[static_cast<std::size_t>(t)] += np->GetSubnetMaskByIp("172.30.1.9") != "255.255.255.0";
                // 64768 is fd00 in decimal, and the /64 mask clears the groups after the first
                // four.
                wrong[static_cast<std::size_t>(t)] += np->GetAvailIPinOS("64768:0:0:0:0:0:0:0") != "fd00::9";
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(NetProcess, RealInterfacesOfThisMachine) {
    const auto& np = NetProcess::GetInstance();
    ASSERT_NE(np, nullptr);
    EXPECT_EQ(np.get(), NetProcess::GetInstance().get());
    EXPECT_EQ(np->GetSubnetMaskByIp("127.0.0.1"), "255.0.0.0");
    EXPECT_EQ(np->GetAvailIPinOS("127.0.0.0"), "127.0.0.1");
    // Every address getifaddrs lists with a mask is found again with that mask.
    ifaddrs* list = nullptr;
    // ASSERT stops here on failure, because list is not usable then. The loop below uses EXPECT,
    // so a failed check still reaches freeifaddrs.
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_netmask == nullptr ||
            (it->ifa_addr->sa_family != AF_INET && it->ifa_addr->sa_family != AF_INET6)) {
            continue;
        }
        std::uint16_t family = it->ifa_addr->sa_family;
        const auto info = np->GetFullNetInfo(family, *it);
        // Checks only that some mask is found, not which one, because an address may be listed
        // more than once and the table keeps its first mask.
        EXPECT_FALSE(np->GetSubnetMaskByIp(info.first).empty()) << info.first;
        EXPECT_FALSE(np->GetAvailIPinOS(np->TransToNetSegment(info.first, info.second)).empty())
            << info.first;
    }
    freeifaddrs(list);
}
