#ifndef TIX_TIXCM_TIXWARDEND_TIX_WARDEND_TYPE_H
#define TIX_TIXCM_TIXWARDEND_TIX_WARDEND_TYPE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tix {
namespace tixcm {
namespace tixwardend {
namespace type {

// DDS names of the daemon's entities: the services' short name, the request
// and reply topics of each method and the topic of each event. Read-only.
class TixWardendType {
  public:
    static std::shared_ptr<TixWardendType>& GetInstance();
    TixWardendType();

    std::string shortName_;
    std::map<std::uint32_t, std::map<std::string, std::string>> methods_;
    std::map<std::uint32_t, std::string> events_;
};

}  // namespace type
}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

namespace pelm {
namespace qcx {
namespace tixwardend {
namespace type {

// Instance paths by which a binding is recognised as one of the daemon's own.
class TixWardendType {
  public:
    static std::shared_ptr<TixWardendType>& GetInstance();
    TixWardendType();

    std::string appServiceInstance_;
    std::string toolsServiceInstance_;
};

}  // namespace type
}  // namespace tixwardend
}  // namespace qcx
}  // namespace pelm

#endif
