#ifndef TIX_CM_TYPE_DISCOVERY_QOS_H
#define TIX_CM_TYPE_DISCOVERY_QOS_H

#include <string>
#include <utility>
#include <vector>

namespace tix {
namespace cm {
namespace type {

// Discovery settings of a DDS participant.
class DiscoveryQos {
  public:
    const std::vector<std::string>& GetDiscoveryMulticastAddr() const { return multicastAddr_; }
    void SetDiscoveryMulticastAddr(std::vector<std::string> addr) { multicastAddr_ = std::move(addr); }

  private:
    std::vector<std::string> multicastAddr_;
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
