/*
 * Reads the host's interface list into a map from address text to mask text and answers two
 * queries from it: the mask of an address, and a local address lying in a given segment. Both
 * queries first call GetSystemNetInfo, which fills the map while it is empty, and then search it
 * under a shared lock. Segment text comes from splitting address and mask into numeric groups and
 * joining the AND of each pair in decimal. The text helpers for addresses touch no shared table,
 * so they can run with or without the lock.
 */
#include "tix/tixtools/utils/net_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <mutex>

#include "securec.h"

namespace tix {
namespace tixtools {
namespace utils {

namespace {
constexpr std::size_t kAddrBufSize = 46U;  // INET6_ADDRSTRLEN
constexpr std::size_t kIpv4Limit = 16U;    // INET_ADDRSTRLEN

// Parses one group; text that is not a number (only possible for forms the
// splitting does not cover) reads as 0. Never throws.
std::uint32_t ParseGroup(const std::string& token, int base) {
    if (token.empty()) {
        return 0U;
    }
    std::uint32_t value = 0U;
    const auto res = std::from_chars(token.data(), token.data() + token.size(), value, base);
    if (res.ec != std::errc()) {
        return 0U;
    }
    return value;
}

// The groups of an address written with separator sep, each read in base.
std::vector<std::uint32_t> SplitGroups(const std::string& text, char sep, int base, std::size_t groups) {
    std::vector<std::uint32_t> out;
    out.reserve(groups);
    std::string token;
    // Two separators in a row close an empty group, which reads as 0: 1::3 in base 16 gives 1, 0,
    // 3.
    for (const char c : text) {
        if (c == sep) {
            out.push_back(ParseGroup(token, base));
            token.clear();
        } else {
            token += c;
        }
    }
    // The last group has no separator after it, so it is added here; n separators give n + 1
    // groups.
    out.push_back(ParseGroup(token, base));
    return out;
}
}  // namespace

NetProcess::NetProcess(IfAddrsSource source)
    : logger_(ara::vandu::common::log::Log::GetLog("TIXT")), source_(std::move(source)) {}

std::shared_ptr<NetProcess> NetProcess::Create() {
    return std::shared_ptr<NetProcess>(new NetProcess(IfAddrsSource{&::getifaddrs, &::freeifaddrs}));
}

std::shared_ptr<NetProcess>& NetProcess::GetInstance() {
    static std::shared_ptr<NetProcess> instance = Create();
    return instance;
}

std::shared_ptr<NetProcess> NetProcess::CreateForTest(IfAddrsSource source) {
    return std::shared_ptr<NetProcess>(new NetProcess(std::move(source)));
}

void NetProcess::GetSystemNetInfo() {
    {
        // Shared lock for the common case of a filled table. It is released before the interface
        // list is read, so two threads may both read it at the start; the later one replaces the
        // table with its own result.
        std::shared_lock<std::shared_timed_mutex> lock(mutex_);
        if (!netInfo_.empty()) {
            return;
        }
    }
    struct ifaddrs* list = nullptr;
    // The table stays empty after a failure, so the next query tries again.
    if (!source_.get || source_.get(&list) != 0) {
        logger_->Error() << "[NetProcess] invoke getifaddrs get info of sysNetwork failed.";
        return;
    }
    std::map<std::string, std::string> table;
    for (const struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr) {
            continue;
        }
        std::uint16_t family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        // An interface that is down may list an address without a mask.
        if (it->ifa_netmask == nullptr) {
            continue;
        }
        auto info = GetFullNetInfo(family, *it);
        if (info.first.empty() || info.second.empty()) {
            continue;
        }
        // emplace keeps the first mask when one address is listed twice.
        table.emplace(std::move(info.first), std::move(info.second));
    }
    // The table holds copies of the text, so the list can be released before the table is
    // published.
    if (source_.release) {
        source_.release(list);
    }
    std::unique_lock<std::shared_timed_mutex> lock(mutex_);
    netInfo_ = std::move(table);
}

std::pair<std::string, std::string> NetProcess::GetFullNetInfo(std::uint16_t& family,
                                                               const struct ifaddrs& entry) const {
    std::array<char, kAddrBufSize> buf{};
    auto toText = [&buf](int af, const void* src, std::size_t limit) {
        if (src == nullptr || inet_ntop(af, src, buf.data(), static_cast<socklen_t>(limit)) == nullptr) {
            return std::string();
        }
        return std::string(buf.data());
    };
    if (entry.ifa_addr == nullptr) {
        return {"0", "0"};
    }
    // One family's address and mask; the buffer is wiped after each, `word`
    // names the family in the lines logged when that fails.
    auto addressAndMask = [&](int af, std::size_t limit, const char* word, auto inAddr) {
        std::string ip = toText(af, inAddr(entry.ifa_addr), limit);
        if (memset_s(buf.data(), limit, 0, limit) != EOK) {
            logger_->Error() << "[NetProcess] clean addressBuff of " << word << " failed.";
        }
        std::string mask;
        if (entry.ifa_netmask != nullptr) {
            mask = toText(af, inAddr(entry.ifa_netmask), limit);
        }
        if (memset_s(buf.data(), limit, 0, limit) != EOK) {
            logger_->Error() << "[NetProcess] clean addressBuff of " << word << "Mask failed.";
        }
        return std::pair<std::string, std::string>(ip, mask);
    };
    if (family == AF_INET) {
        return addressAndMask(AF_INET, kIpv4Limit, "ipv4", [](const struct sockaddr* sa) -> const void* {
            return &reinterpret_cast<const struct sockaddr_in*>(sa)->sin_addr;
        });
    }
    if (family == AF_INET6) {
        return addressAndMask(AF_INET6, kAddrBufSize, "ipv6", [](const struct sockaddr* sa) -> const void* {
            return &reinterpret_cast<const struct sockaddr_in6*>(sa)->sin6_addr;
        });
    }
    return {"0", "0"};
}

std::string NetProcess::GetSubnetMaskByIp(const std::string& ip) {
    GetSystemNetInfo();
    const std::string key = IsValidIPv6(ip) ? TransToSimpleIPv6(ip) : ip;
    {
        // Taken after GetSystemNetInfo has returned, because that method locks the same mutex and
        // shared_timed_mutex is not recursive.
        std::shared_lock<std::shared_timed_mutex> lock(mutex_);
        const auto it = netInfo_.find(key);
        if (it != netInfo_.end()) {
            return it->second;
        }
    }
    logger_->Warn() << "[NetProcess] failed to get subnetMask for ip:" << ip;
    return std::string();
}

bool NetProcess::IsValidIPv4(const std::string& ip) const {
    struct in_addr out {};
    return inet_pton(AF_INET, ip.c_str(), &out) != 0;
}

bool NetProcess::IsValidIPv6(const std::string& ip) const {
    struct in6_addr out {};
    return inet_pton(AF_INET6, ip.c_str(), &out) != 0;
}

std::string NetProcess::TransToSimpleIPv6(const std::string& ip) const {
    return ip;
}

// Writes out the zero groups that :: stands for, so that a split gives 8 groups. With n colons, 8
// - n times ":0" is added, and the text before and after supplies the other groups: fe80::1 has 2
// colons, gets six zeros and becomes fe80:0:0:0:0:0:0:1. The input must already be a valid
// address.
std::string NetProcess::TransToFullIPv6(const std::string& ip) const {
    std::size_t colons = 0U;
    for (const char c : ip) {
        if (c == ':') {
            ++colons;
        }
    }
    // Seven colons already delimit 8 groups. A form such as 1::3:4:5:6:7:8 passes through too,
    // because its empty group later reads as 0.
    if (colons == 7U) {
        return ip;
    }
    std::string result;
    result.reserve(40U);
    // A leading colon has no group before it, so ::1 needs this 0 to reach 8 groups.
    if (!ip.empty() && ip[0] == ':') {
        result += '0';
    }
    const std::size_t len = ip.size();
    for (std::size_t i = 0U; i < len; ++i) {
        if (ip[i] != ':') {
            result += ip[i];
            continue;
        }
        if (i + 1U < len && ip[i + 1U] == ':') {
            ++i;
            if (colons < 8U) {
                for (std::size_t k = 0U; k < 8U - colons; ++k) {
                    result += ":0";
                }
            }
        }
        // A trailing :: still needs its last group, so fe80:: ends in :0.
        if (i + 1U == len) {
            result += ":0";
        } else {
            result += ':';
        }
    }
    return result;
}

std::vector<std::uint32_t> NetProcess::NetworkToVec(const std::string& ip) const {
    const bool v4 = IsValidIPv4(ip);
    const bool v6 = IsValidIPv6(ip);
    if (!v4 && !v6) {
        return {};
    }
    if (v4 && !v6) {
        return SplitGroups(ip, '.', 10, 4U);
    }
    return SplitGroups(TransToFullIPv6(ip), ':', 16, 8U);
}

std::string NetProcess::TransToNetSegment(const std::string& ip, const std::string& mask) const {
    if (ip.empty() || mask.empty()) {
        return std::string();
    }
    const std::vector<std::uint32_t> a = NetworkToVec(ip);
    const std::vector<std::uint32_t> m = NetworkToVec(mask);
    // An IPv4 address with an IPv6 mask gives 4 against 8 groups, and an invalid mask gives none;
    // both end as an empty segment.
    if (a.empty() || a.size() != m.size()) {
        return std::string();
    }
    const char sep = IsValidIPv4(ip) ? '.' : ':';
    std::string seg;
    seg.reserve(a.size() * 6U);
    for (std::size_t k = 0U; k < a.size(); ++k) {
        if (k != 0U) {
            seg += sep;
        }
        seg += std::to_string(a[k] & m[k]);
    }
    return seg;
}

std::string NetProcess::GetAvailIPinOS(const std::string& netSegment) {
    GetSystemNetInfo();
    std::shared_lock<std::shared_timed_mutex> lock(mutex_);
    // The map is ordered by address text, so with several addresses in the segment the first in
    // string order is returned.
    for (const auto& entry : netInfo_) {
        if (TransToNetSegment(entry.first, entry.second) == netSegment) {
            return entry.first;
        }
    }
    return std::string();
}

}  // namespace utils
}  // namespace tixtools
}  // namespace tix
