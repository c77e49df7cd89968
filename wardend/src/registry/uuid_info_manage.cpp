/*
 * Hands out ids made of the event registry's instance id and a counter. The four register calls
 * share that counter and ignore their keys, so asking twice for one key yields two ids.
 */
#include "registry/uuid_info_manage.h"

#include "registry/event_info_manage.h"

namespace tix {
namespace wardend {

UuidInfoManage& UuidInfoManage::GetInstance() {
    static UuidInfoManage instance;
    return instance;
}

std::string UuidInfoManage::NextUuid() {
    // Read once, on the first id; changing the instance id later does not affect new ids.
    std::call_once(*prefixOnce_, [this]() { uuidPrefix_ = EventInfoManage::GetInstance().GetInstanceId(); });
    std::lock_guard<std::mutex> lock(mutex_);
    ++uuidCount_;
    return uuidPrefix_ + std::to_string(uuidCount_);
}

std::string UuidInfoManage::RegisterDDSEventUuidCallback(const TixWardendDDSEventIndex&) {
    return NextUuid();
}

std::string UuidInfoManage::RegisterDDSMethodUuidCallback(const TixWardendDDSMethodIndex&) {
    return NextUuid();
}

std::string UuidInfoManage::RegisterDDSFieldUuidCallback(const TixWardendDDSFieldIndex&) {
    return NextUuid();
}

std::string UuidInfoManage::RegisterSOMEIPUuidCallback(const TixWardendSOMEIPIndex&) {
    return NextUuid();
}

void UuidInfoManage::ResetForTest() {
    std::lock_guard<std::mutex> lock(mutex_);
    uuidCount_ = 0;
    uuidPrefix_.clear();
    // A used once_flag cannot be rearmed, so a new one replaces it.
    prefixOnce_ = std::make_unique<std::once_flag>();
}

}  // namespace wardend
}  // namespace tix
