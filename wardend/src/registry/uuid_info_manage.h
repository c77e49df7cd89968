#ifndef WARDEND_REGISTRY_UUID_INFO_MANAGE_H
#define WARDEND_REGISTRY_UUID_INFO_MANAGE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// Issues entity ids: the daemon's instance id followed by one running number.
class UuidInfoManage {
  public:
    static UuidInfoManage& GetInstance();

    std::string RegisterDDSEventUuidCallback(const TixWardendDDSEventIndex& key);
    std::string RegisterDDSMethodUuidCallback(const TixWardendDDSMethodIndex& key);
    std::string RegisterDDSFieldUuidCallback(const TixWardendDDSFieldIndex& key);
    std::string RegisterSOMEIPUuidCallback(const TixWardendSOMEIPIndex& key);

    // Tests only: counter back to 0, prefix read again on the next id.
    void ResetForTest();

    UuidInfoManage(const UuidInfoManage&) = delete;
    UuidInfoManage& operator=(const UuidInfoManage&) = delete;

  private:
    UuidInfoManage() : prefixOnce_(std::make_unique<std::once_flag>()) {}
    std::string NextUuid();

    std::mutex mutex_;
    std::unique_ptr<std::once_flag> prefixOnce_;
    std::string uuidPrefix_;
    std::uint64_t uuidCount_{0};
};

// The uuid of a new entry, by the kind of its key.
inline std::string RegisterUuid(const TixWardendDDSEventIndex& key) {
    return UuidInfoManage::GetInstance().RegisterDDSEventUuidCallback(key);
}

inline std::string RegisterUuid(const TixWardendDDSMethodIndex& key) {
    return UuidInfoManage::GetInstance().RegisterDDSMethodUuidCallback(key);
}

inline std::string RegisterUuid(const TixWardendDDSFieldIndex& key) {
    return UuidInfoManage::GetInstance().RegisterDDSFieldUuidCallback(key);
}

inline std::string RegisterUuid(const TixWardendSOMEIPIndex& key) {
    return UuidInfoManage::GetInstance().RegisterSOMEIPUuidCallback(key);
}

}  // namespace wardend
}  // namespace tix

#endif
