// Questions to every running daemon, one after another, 300 ms each.
#include <chrono>
#include <string>

#include "tix/tools/datatype/tix_datatype_manager.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_daemon_answer.h"
#include "tix/tools/tix_log.h"
#include "tix/tools/tools_common_client_manager.h"

namespace tix {

namespace w = tix::wardend;
using tixevent::TixEventInfo;

namespace {

using tixtools::common::Answer;
using tixtools::common::Await;

// The answer is not used afterwards: its records are moved.
void AppendAll(TixCommon::EventList& to, TixCommon::EventList& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::pair<std::int32_t, TixCommon::EventList> TixCommon::GetInfoResult(const String& eventName) {
    std::pair<std::int32_t, EventList> result{0, {}};
    const auto proxies = tixtools::common::ToolsCommonClientManager::GetInstance()->GetCurrentProxyList();
    for (const auto& proxy : proxies) {
        const std::string id = proxy->GetHandle().GetInstanceId();
        auto future = proxy->QueryEventInfo(eventName);
        w::proxy::methods::QueryEventInfo::Output out;
        switch (Await(future, out)) {
            case Answer::kTimeout:
                TixLog::Warn() << "Disconnect to Wardend in TixCommon::GetInfoResult()[instanceId=" << id
                               << "]";
                result.first = -1;
                break;
            case Answer::kError:
                TixLog::Warn() << "Get result from Wardend failed in TixCommon::GetInfoResult()[instanceId="
                               << id << "]";
                break;
            case Answer::kValue:
                if (out.eventInfoList.empty()) {
                    TixLog::Verbose() << "EventInfoWithPubSub list size is zero[instanceId=" << id << "]";
                } else {
                    AppendAll(result.second, out.eventInfoList);
                    TixLog::Verbose() << "EventInfoWithPubSub list size is " << out.eventInfoList.size()
                                      << "[instanceId=" << id << "]";
                }
                break;
        }
    }
    return result;
}

std::int32_t TixCommon::Query(const CommonFilter& filter, const String& eventName, EventList& out) {
    String suffix;
    const String pureName = GetSubEventName(eventName, suffix);
    TixLog::Info() << "[Query index][type=" << pureName << ", networkIP=" << filter.networkIP_
                   << ", domainId=" << filter.domainId_ << ", uuid=" << filter.uuid_ << "]";
    auto result = GetInfoResult(pureName);
    out = std::move(result.second);
    MergeEventInfo(out);
    FilterEventInfo(suffix, out, filter);
    return result.first;
}

std::int32_t TixCommon::QueryAll(const std::shared_ptr<tixevent::EventFilter>& filter,
                                 const ProxyList& proxies, std::vector<TixEventInfo>& out) {
    TixLog::Verbose() << "Start to query ALL.";
    std::int32_t code = 0;
    EventList collected;
    for (const auto& proxy : proxies) {
        auto future = proxy->QueryEventInfo("ALL");
        w::proxy::methods::QueryEventInfo::Output answer;
        switch (Await(future, answer)) {
            case Answer::kTimeout:
                TixLog::Warn() << "Disconnect To Wardend.";
                code = -1;
                break;
            case Answer::kError:
                TixLog::Warn() << "Get result from Wardend failed.";
                break;
            case Answer::kValue:
                AppendAll(collected, answer.eventInfoList);
                TixLog::Verbose() << "[QueryAll][EventInfoWithPubSub list size is "
                                  << answer.eventInfoList.size() << "]";
                break;
        }
    }
    MergeEventInfo(collected);
    GetListResultWithFilter(filter, collected, out);
    return code;
}

std::vector<TixEventInfo> TixCommon::GetPreSubscribeEvent(const CommonFilter& filter,
                                                          const ProxyList& proxies,
                                                          const std::vector<String>& names) {
    std::vector<TixEventInfo> result;
    for (const auto& name : names) {
        EventList collected;
        String suffix;
        TixLog::Verbose() << "event sub: " << name;
        for (const auto& proxy : proxies) {
            const String pureName = GetSubEventName(name, suffix);
            auto future = proxy->QueryEventInfo(pureName);
            w::proxy::methods::QueryEventInfo::Output answer;
            switch (Await(future, answer)) {
                case Answer::kTimeout:
                    TixLog::Warn() << "Disconnect to Wardend in TixRecorder::SubscribeEvent().";
                    break;
                case Answer::kError:
                    TixLog::Warn() << "Get result from Wardend failed in TixRecorder::SubscribeEvent().";
                    break;
                case Answer::kValue:
                    AppendAll(collected, answer.eventInfoList);
                    break;
            }
        }
        MergeEventInfo(collected);
        FilterEventInfo(suffix, collected, filter);
        GetResultEventInfo(collected, name, result);
    }
    return result;
}

bool TixCommon::QueryAllDataType(const ProxyList& proxies) {
    for (const auto& proxy : proxies) {
        auto future = proxy->QueryAllDataType();
        w::proxy::methods::QueryAllDataType::Output answer;
        switch (Await(future, answer)) {
            case Answer::kTimeout:
                TixLog::Warn() << "Disconnect to Wardend in TixCommon::QueryAllTypeFromWardend()";
                return false;
            case Answer::kError:
                TixLog::Warn() << "Get result from Wardend failed in TixCommon::QueryAllTypeFromWardend().";
                break;
            case Answer::kValue:
                if (answer.dataTypeMap.empty()) {
                    TixLog::Verbose() << "Data type list is empty.";
                } else {
                    (void)TixDatatypeManager::TixDatatypeManager::GetInstance().SetDataTypeInfo(
                        std::move(answer.dataTypeMap));
                }
                break;
        }
    }
    return true;
}

std::int32_t TixCommon::QueryDataTypeInfo(const String& name, std::vector<DataTypeReturnValue>& out) {
    if (!TixDatatypeManager::TixDatatypeManager::GetInstance().GetShowDataTypeResult(name, out)) {
        TixLog::Warn() << "Datatype " << name << " jsonstring is empty.";
        return -1;
    }
    if (out.empty()) {
        TixLog::Warn() << "Get " << name << " datatype info vector which is empty.";
    }
    return 0;
}

}  // namespace tix
