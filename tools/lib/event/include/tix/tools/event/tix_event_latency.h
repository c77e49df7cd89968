#ifndef TIX_TOOLS_EVENT_TIX_EVENT_LATENCY_H
#define TIX_TOOLS_EVENT_TIX_EVENT_LATENCY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ara/core/string.h"
#include "tix/common_filter.h"
#include "tix/tools/tools_fwd.h"
#include "tix/wardend/records.h"

namespace tix {

namespace tixevent {

// Latency modes of one event's applications.
struct EventLatencyStatus {
    ara::core::String pubName_;
    tix::wardend::LatencyMode pubMode_{};
    std::map<ara::core::String, tix::wardend::LatencyMode> subModes_;
};

// Results of TixEventLatency's calls. The values are the ones the front-end
// uses; only the names are new.
namespace latencyresult {
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFailed = -1;
// No answer: a daemon did not answer and none gave what was asked.
constexpr std::int32_t kUnanswered = -2;
}  // namespace latencyresult

// Switches latency measurement of one event and reads its modes and results
// from every running daemon; latencyresult::kOk, kFailed or kUnanswered.
class TixEventLatency {
  public:
    using String = ara::core::String;
    using EventList = std::vector<tix::wardend::EventInfoWithPubSub>;

    TixEventLatency();

    [[nodiscard]] std::int32_t Init();
    [[nodiscard]] std::int32_t EnableLatencyMode(const String& name, std::unique_ptr<CommonFilter> filter);
    [[nodiscard]] std::int32_t DisableLatencyMode(const String& name, std::unique_ptr<CommonFilter> filter);
    [[nodiscard]] std::int32_t QueryLatencyStatus(const String& name, EventLatencyStatus& out,
                                                  std::unique_ptr<CommonFilter> filter);
    [[nodiscard]] std::int32_t QueryLatencyResult(const String& name, const std::uint16_t& window,
                                                  std::map<String, tix::wardend::LatencyResult>& out,
                                                  std::unique_ptr<CommonFilter> filter);

    [[nodiscard]] std::int32_t SwitchLatencyMode(const String& name, tix::wardend::LatencyMode mode,
                                                 const CommonFilter& filter);
    struct Indexed {
        bool found{false};
        bool online{false};      // the publisher
        bool unanswered{false};  // not found, and a daemon did not answer
        tix::wardend::LatencyIndex index;
    };
    Indexed QueryIndex(const String& name, const CommonFilter& filter);
    // unanswered (when given): a daemon did not answer.
    EventList QueryEventInfo(const String& name, bool* unanswered = nullptr);
    EventList FilterByInstanceName(const EventList& list, const String& shortName) const;
    EventList FilterEventEntity(const EventList& list, const CommonFilter& filter) const;

  private:
    // The caller's filter (one every record passes when there is none),
    // logged as "[<what> event : <name> latency <tail>]" with its fields.
    static CommonFilter LoggedFilter(const std::unique_ptr<CommonFilter>& filter, const char* what,
                                     const String& name, const char* tail);
    // A request for the one record of `name`, its index set, when the
    // publisher is online; otherwise nothing and the failure's code, logged as
    // "<what> event : <name><tail>, pub is not online" when the record was found.
    template <typename Request>
    std::optional<Request> OnlineRequest(const String& name, const CommonFilter& filter, const char* what,
                                         const char* tail, std::int32_t& failure);

    bool initialized_{false};
    std::mutex mutex_;
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
    std::shared_ptr<tixtools::utils::NetProcess> netProcess_;
};

}  // namespace tixevent
}  // namespace tix

#endif
