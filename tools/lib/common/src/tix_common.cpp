/*
 * Holds process-wide state of TixCommon: one shared instance, made on first use, and a counter
 * that is raised and read under one lock, so concurrent callers get different decimal texts, the
 * first being 1.
 */
#include "tix/tools/tix_common.h"

#include <string>

#include "tix/tixtools/utils/net_process.h"

namespace tix {

std::once_flag TixCommon::roslikeIsInitialized_;
std::uint64_t TixCommon::uuid_ = 0U;
std::mutex TixCommon::uuidMutex_;
std::mutex TixCommon::modifyConfigMutex_;
std::shared_ptr<tix::tixtools::utils::NetProcess> TixCommon::netProcessPtr_ =
    tix::tixtools::utils::NetProcess::GetInstance();

std::shared_ptr<TixCommon>& TixCommon::GetInstance() {
    static std::shared_ptr<TixCommon> instance = std::make_shared<TixCommon>();
    return instance;
}

TixCommon::String TixCommon::GetUuid() {
    std::lock_guard<std::mutex> lock(uuidMutex_);
    ++uuid_;
    return std::to_string(uuid_);
}

}  // namespace tix
