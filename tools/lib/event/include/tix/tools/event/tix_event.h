/*
 * Declares the lookup of events across the running daemons and the data types for exporting them.
 * A single event's query gathers its records, has QuerySubNodeInfo add the subscriber nodes by the
 * index from GetSubNodeIndex, and lets SetTixEventInfo fill the result once one merged record is
 * left. The list forms first pass their filter through CheckFilter, and the show form picks one
 * daemon's type description through GetShowResult. All of them reach the daemons through the
 * client manager that the constructor fetches.
 */
#ifndef TIX_TOOLS_EVENT_TIX_EVENT_H
#define TIX_TOOLS_EVENT_TIX_EVENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "tix/common_filter.h"
#include "tix/tools/event/show_return_value.h"
#include "tix/tools/inspect/tix_node.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_event_info.h"
#include "tix/tools/tools_fwd.h"

namespace tix {

namespace tixevent {

// Event list, info, show and export against every running daemon; 0
// success, -1 failure; the export returns the tools' error codes.
class TixEvent {
  public:
    using String = ara::core::String;
    using EventList = std::vector<tix::wardend::EventInfoWithPubSub>;
    using ProxyList = TixCommon::ProxyList;
    using JsonWriter = ara::vandu::common::jsonParser::JsonWriter;

    struct ExportNodeInfo {
        std::string node_;
        std::string identity_;
        std::string selinuxLabel_;
    };
    struct ExportDdsInfo {
        std::string topicName_;
        std::uint64_t domain_{0U};
        std::vector<std::string> transportPlugins_;
        bool isFSHMMulticast_{false};
        std::string fshmMulticastAddr_;
    };
    struct ExportInfo {
        std::string name_;
        ResourceInfo resourceInfo_;
        std::uint16_t serviceId_{0U};
        std::string instanceId_;
        std::string networkBinding_;
        bool isMbuf_{false};
        std::vector<ExportNodeInfo> subNodeInfos_;
        ExportNodeInfo pubNodeInfo_;
        ExportDdsInfo ddsInfo_;
    };

    TixEvent();

    std::int32_t Init();
    // A return of 0 does not prove that out was filled: it stays untouched when no single record
    // is left.
    std::int32_t Query(String name, TixEventInfo& out, std::unique_ptr<CommonFilter> filter);
    // Appends to out without clearing it, one entry for each record that can be completed.
    std::int32_t Query(String name, std::vector<TixEventInfo>& out, std::unique_ptr<CommonFilter> filter);
    // Without a filter the list covers publishers. A communicable type combined with any other
    // role gives -1.
    std::int32_t QueryAll(std::vector<TixEventInfo>& out, const std::shared_ptr<EventFilter>& filter);
    std::int32_t QueryAllWithNamespace(String ns, std::vector<TixEventInfo>& out,
                                       const std::shared_ptr<EventFilter>& filter);
    // Leaves out as it was when no usable answer carries a type description.
    std::int32_t QueryEventShowInfo(String name, ShowReturnValue& out, std::unique_ptr<CommonFilter> filter);
    // Returns 0 whatever the lookup reports, so the caller has to look at out.
    std::int32_t QueryDataTypeInfo(const String& name, std::vector<DataTypeReturnValue>& out) const;
    std::int32_t Export(const String& fileName, const String& path);

    // The list must hold records of one entity, because only its first record decides what is
    // asked.
    std::int32_t QuerySubNodeInfo(EventList& list) const;
    tix::wardend::QuerySubEventInfoIndex GetSubNodeIndex(
        const tix::wardend::EventInfoWithPubSub& record) const;
    void SetTixEventInfo(TixEventInfo& out, const tix::wardend::EventInfoWithPubSub& record) const;
    // The bool tells whether the answer carried a type; if not, current comes back unchanged.
    std::pair<bool, ShowReturnValue> GetShowResult(
        const tix::wardend::proxy::methods::QueryEventShow::Output& answer,
        const ShowReturnValue& current) const;
    std::int32_t QueryAllDataType(const ProxyList& proxies, std::uint32_t waitMs, std::int32_t result) const;

    std::int32_t GetExportInfo(std::vector<TixEventInfo>& events, std::vector<tixnode::TixNodeInfo>& nodes);
    void GetEventInfo(const std::vector<TixEventInfo>& events,
                      const std::vector<tixnode::TixNodeInfo>& nodes);
    std::string ExportJsonInfo();
    void GetEventInfoForDDS(const TixEventInfo& event, ExportInfo& info) const;
    // The reference points into this object, so it must not outlive it.
    const std::vector<ExportInfo>& GetExportInfos() const { return exportInfos_; }

  private:
    // Steps 1 to 3 of both list forms: the checked role and communicable
    // filter, or nullptr after the conflict error (logged under `where`).
    std::shared_ptr<EventFilter> CheckFilter(const std::shared_ptr<EventFilter>& filter,
                                             const char* where) const;
    void ExportEventInfo(JsonWriter& writer, const ExportInfo& info) const;
    void ExportSubInfo(JsonWriter& writer, const ExportInfo& info) const;
    void ExportPubInfo(JsonWriter& writer, const ExportInfo& info) const;
    void ExportEventDdsInfo(JsonWriter& writer, const ExportInfo& info) const;
    void ExportSubNodeInfo(JsonWriter& writer, const ExportNodeInfo& node) const;

    bool initialized_{false};
    std::vector<ExportInfo> exportInfos_;
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
    std::shared_ptr<tixtools::utils::NetProcess> netProcess_;
};

}  // namespace tixevent
}  // namespace tix

#endif
