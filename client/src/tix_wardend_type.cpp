/*
 * Holds the fixed names used to talk to wardend. The class in tix maps numeric method and event
 * ids to topic names, and its namesake in pelm keeps two service instance paths. Each is filled in
 * its constructor and reached through its own shared instance, created on first use.
 */
#include "tix/tixcm/tixwardend/tix_wardend_type.h"

#include <tuple>
#include <vector>

namespace tix {
namespace tixcm {
namespace tixwardend {
namespace type {

// Returns a reference to the static pointer itself, so assigning to the result would replace the
// instance for everyone.
std::shared_ptr<TixWardendType>& TixWardendType::GetInstance() {
    static std::shared_ptr<TixWardendType> instance = std::make_shared<TixWardendType>();
    return instance;
}

TixWardendType::TixWardendType() : shortName_("WARDEND") {
    const std::vector<std::tuple<std::uint32_t, const char*, const char*>> rows = {
        {56963U, "QueryAllDataTypeRequestTopic", "QueryAllDataTypeReplyTopic"},
        {60394U, "QueryDataTypeListRequestTopic", "QueryDataTypeListReplyTopic"},
        {32777U, "QueryDataTypeRequestTopic", "QueryDataTypeReplyTopic"},
        {40538U, "QueryEventInfoRequestTopic", "QueryEventInfoReplyTopic"},
        {23108U, "QueryEventShowRequestTopic", "QueryEventShowReplyTopic"},
        {12452U, "QueryMethodTypeRequestTopic", "QueryMethodTypeReplyTopic"},
        {38078U, "QueryMethodInfoRequestTopic", "QueryMethodInfoReplyTopic"},
        {47109U, "QueryNodeInfoRequestTopic", "QueryNodeInfoReplyTopic"},
        {7391U, "QuerySubEventInfoRequestTopic", "QuerySubEventInfoReplyTopic"},
        {58300U, "QueryLatencyResultRequestTopic", "QueryLatencyResultReplyTopic"},
        {3562U, "QueryLatencyStatusRequestTopic", "QueryLatencyStatusReplyTopic"},
        {63267U, "SwitchLatencyModeRequestTopic", "SwitchLatencyModeReplyTopic"},
        {60621U, "RegisterAppRequestTopic", "RegisterAppRequestTopic"},
        {23510U, "QueryServiceInfoRequestTopic", "QueryServiceInfoReplyTopic"},
        {8349U, "QueryFieldInfoRequestTopic", "QueryFieldInfoReplyTopic"},
    };
    // Each row becomes an entry with the keys "Request" and "Reply": id 7391 maps "Request" to
    // "QuerySubEventInfoRequestTopic" and "Reply" to "QuerySubEventInfoReplyTopic". Ids must be
    // unique, because a repeated one would overwrite the earlier row.
    for (const auto& row : rows) {
        methods_[std::get<0>(row)] = {{"Request", std::get<1>(row)}, {"Reply", std::get<2>(row)}};
    }
    // An event has a single name, not a request and reply pair.
    events_[30161U] = "SwitchApplicationLatency";
}

}  // namespace type
}  // namespace tixwardend
}  // namespace tixcm
}  // namespace tix

namespace pelm {
namespace qcx {
namespace tixwardend {
namespace type {

// This instance is separate from the one in the tix namespace; the two share no data.
std::shared_ptr<TixWardendType>& TixWardendType::GetInstance() {
    static std::shared_ptr<TixWardendType> instance = std::make_shared<TixWardendType>();
    return instance;
}

TixWardendType::TixWardendType()
    : appServiceInstance_("/zentor/ap/tix/TIXWardendAppService"),
      toolsServiceInstance_("/zentor/ap/tix/TIXWardendToolsService") {}

}  // namespace type
}  // namespace tixwardend
}  // namespace qcx
}  // namespace pelm
