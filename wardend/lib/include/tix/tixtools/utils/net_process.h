#ifndef TIX_TIXTOOLS_UTILS_NET_PROCESS_H
#define TIX_TIXTOOLS_UTILS_NET_PROCESS_H

#include <ifaddrs.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "ara/vandu/common/log/logging.h"

namespace tix {
namespace tixtools {
namespace utils {

// Local interface addresses and their net masks, and the network segment
// text (address AND mask, element-wise, in decimal) used in every registry
// key. The interface list is read once per process, on first need.
class NetProcess {
  public:
    // Source of the interface list (getifaddrs and its release function).
    struct IfAddrsSource {
        std::function<int(struct ifaddrs**)> get;
        std::function<void(struct ifaddrs*)> release;
    };

    static std::shared_ptr<NetProcess>& GetInstance();
    // A separate instance reading its interfaces from `source` (tests).
    static std::shared_ptr<NetProcess> CreateForTest(IfAddrsSource source);

    NetProcess(const NetProcess&) = delete;
    NetProcess& operator=(const NetProcess&) = delete;
    ~NetProcess() = default;

    void GetSystemNetInfo();
    // ("0", "0") for a family other than AF_INET/AF_INET6; an empty mask
    // when the entry carries none.
    std::pair<std::string, std::string> GetFullNetInfo(std::uint16_t& family,
                                                       const struct ifaddrs& entry) const;
    std::string GetSubnetMaskByIp(const std::string& ip);
    bool IsValidIPv4(const std::string& ip) const;
    bool IsValidIPv6(const std::string& ip) const;
    std::string TransToSimpleIPv6(const std::string& ip) const;
    std::string TransToFullIPv6(const std::string& ip) const;
    std::vector<std::uint32_t> NetworkToVec(const std::string& ip) const;
    std::string TransToNetSegment(const std::string& ip, const std::string& mask) const;
    std::string GetAvailIPinOS(const std::string& netSegment);

  private:
    explicit NetProcess(IfAddrsSource source);
    static std::shared_ptr<NetProcess> Create();

    std::shared_timed_mutex mutex_;
    std::map<std::string, std::string> netInfo_;
    std::shared_ptr<ara::vandu::common::log::Log> logger_;
    IfAddrsSource source_;
};

}  // namespace utils
}  // namespace tixtools
}  // namespace tix

#endif
