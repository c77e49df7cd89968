#ifndef TIX_TOOLS_TIX_COMMON_H
#define TIX_TOOLS_TIX_COMMON_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ara/core/string.h"
#include "tix/cm/type/file_owner.h"
#include "tix/common_filter.h"
#include "tix/tools/tix_common_config.h"
#include "tix/tools/tix_event_info.h"
#include "tix/wardend/records.h"

namespace tix {
struct DataTypeReturnValue;
namespace tixtools {
namespace utils {
class NetProcess;
}  // namespace utils
}  // namespace tixtools
namespace wardend {
namespace proxy {
class TIXWardendToolsServiceProxy;
}  // namespace proxy
}  // namespace wardend

// Operations shared by every tool back-end and front-end. No per-instance
// state: everything is static and process-wide.
class TixCommon {
  public:
    // The domain id that names no domain: every domain passes.
    static constexpr std::uint16_t kNoDomainId = 1000U;
    // Valid domain ids lie below this (or are kNoDomainId).
    static constexpr std::uint16_t kMaxDomainId = 64U;
    // The longest event name accepted.
    static constexpr std::size_t kMaxEventNameLength = 5000U;
    // A DDS event's private payload offset when it carries none.
    static constexpr std::uint64_t kNoPrivatePayload = 0xFFFFFFFFULL;

    using String = ara::core::String;
    using ProxyPtr = std::shared_ptr<tix::wardend::proxy::TIXWardendToolsServiceProxy>;
    using ProxyList = std::vector<ProxyPtr>;
    using EventList = std::vector<tix::wardend::EventInfoWithPubSub>;
    using MethodList = std::vector<tix::wardend::MethodInfoWithPubSub>;
    using FieldList = std::vector<tix::wardend::FieldInfoWithPubSub>;

    static constexpr char PATH_SPILTER = '/';

    static std::shared_ptr<TixCommon>& GetInstance();

    // --- node and runtime configuration ---------------------------------
    // 0 success, -1 the runtime failed to initialise (also on every later call
    // once the first attempt failed), -2 already initialised.
    static std::int32_t InitializeNode(const std::string& nodeName, const std::string& nodeNamespace);
    static void AddDDSEventConfig(const String& name,
                                  const std::shared_ptr<tix::com::config::DDSEventConfig>& cfg);
    static void AddSOMEIPEventConfig(const String& name,
                                     const std::shared_ptr<tix::com::config::SOMEIPEventConfig>& cfg);
    static void AddDDSMethodConfig(const String& name,
                                   const std::shared_ptr<tix::com::config::DDSMethodConfig>& cfg);
    static void AddSOMEIPMethodConfig(const String& name,
                                      const std::shared_ptr<tix::com::config::SOMEIPMethodConfig>& cfg);
    static void AddSOMEIPFieldConfig(const String& name,
                                     const std::shared_ptr<tix::com::config::SOMEIPFieldConfig>& cfg);
    static void AddSOMEIPServiceConfig(std::uint16_t serviceId, std::uint16_t instanceId,
                                       const std::shared_ptr<tix::com::config::SOMEIPServiceConfig>& cfg);
    static String GetUuid();

    // --- daemon queries --------------------------------------------------
    // The codes of Query and GetInfoResult: 0, or -1 when a daemon did not
    // answer or none gave a value (the records are then not every daemon's).
    static std::int32_t Query(const CommonFilter& filter, const String& eventName, EventList& out);
    static std::pair<std::int32_t, EventList> GetInfoResult(const String& eventName);
    // Every daemon's records of `eventName` ("ALL" for all), not merged;
    // unanswered (when given): they are not every daemon's, as for Query.
    static EventList GatherEventInfo(const ProxyList& proxies, const String& eventName,
                                     bool* unanswered = nullptr);
    // GetPreSubscribeEvent; unanswered: as for GatherEventInfo, over all names.
    static std::vector<tixevent::TixEventInfo> GetPreSubscribeEvent(const CommonFilter& filter,
                                                                    const ProxyList& proxies,
                                                                    const std::vector<String>& names,
                                                                    bool& unanswered);
    static std::int32_t QueryAll(const std::shared_ptr<tixevent::EventFilter>& filter,
                                 const ProxyList& proxies, std::vector<tixevent::TixEventInfo>& out);
    // Every daemon's records of all events, asked for once ("ALL"): the
    // source of many names' records, where a question per name would spend
    // the daemon's per-method traffic budget. whole: every daemon answered
    // with a value (none refused, failed or was silent); a name missing from
    // an answer that is not whole may exist all the same.
    static EventList GatherAllEventInfo(const ProxyList& proxies, bool& whole);
    // QueryAll's answer made of records gathered already (taken apart).
    static void ListEventInfo(const std::shared_ptr<tixevent::EventFilter>& filter, EventList collected,
                              std::vector<tixevent::TixEventInfo>& out);
    // The records of `eventName` (with its bracketed suffix, if any) among
    // `all`, as Query gives them: merged and filtered.
    static void SelectEventInfo(const EventList& all, const CommonFilter& filter, const String& eventName,
                                EventList& out);
    // GetPreSubscribeEvent's answer made of records gathered already.
    static std::vector<tixevent::TixEventInfo> SelectPreSubscribeEvent(const EventList& all,
                                                                       const CommonFilter& filter,
                                                                       const std::vector<String>& names);
    static std::vector<tixevent::TixEventInfo> GetPreSubscribeEvent(const CommonFilter& filter,
                                                                    const ProxyList& proxies,
                                                                    const std::vector<String>& names);
    // unanswered (when given): a daemon gave no answer, or none was there.
    static bool QueryAllDataType(const ProxyList& proxies, bool* unanswered = nullptr);
    static std::int32_t QueryDataTypeInfo(const String& name, std::vector<DataTypeReturnValue>& out);

    // --- printable event records -------------------------------------------
    static void SetDDSEventInfo(const tix::wardend::EventInfoWithPubSub& record, tixevent::TixEventInfo& out);
    static void SetSOMEIPEventInfo(const tix::wardend::EventInfoWithPubSub& record,
                                   tixevent::TixEventInfo& out);
    // The same from a record that is not used afterwards: its texts and lists
    // are moved into `out`.
    static void SetDDSEventInfo(tix::wardend::EventInfoWithPubSub&& record, tixevent::TixEventInfo& out);
    static void SetSOMEIPEventInfo(tix::wardend::EventInfoWithPubSub&& record, tixevent::TixEventInfo& out);
    // Only the names (eventName, instanceShortName) that SetDDSEventInfo or
    // SetSOMEIPEventInfo (by `binding`) gives; moved from a record that is
    // not used afterwards.
    static void SetEventNames(const tix::wardend::EventInfoWithPubSub& record,
                              tix::wardend::DriverType binding, tixevent::TixEventInfo& out);
    static void SetEventNames(tix::wardend::EventInfoWithPubSub&& record, tix::wardend::DriverType binding,
                              tixevent::TixEventInfo& out);
    static std::map<String, String> GetDDSAttributeList(const tix::wardend::EventInfoWithPubSub& record);
    static const String& TransportQosToStr(tix::wardend::TransportQos qos);

    // --- merging of registry records ----------------------------------------
    // The entries fold a list in place (one record per entity); the per-record
    // operations are the passes' single steps, kept for callers and tests.
    static void MergeEventInfo(EventList& list);
    static void MergeMethodInfo(MethodList& list);
    template <typename T>
    static void MergeEntityInfo(std::vector<T>& list);

    static void CompareEventInfo(bool& same, const tix::wardend::EventInfoWithPubSub& candidate,
                                 const std::map<tix::wardend::DriverType, tix::wardend::EventInfo>& other);
    static void CompareMethodInfo(bool& same, const tix::wardend::MethodInfoWithPubSub& candidate,
                                  const tix::wardend::MethodRegisterInfo& other);
    static void CompareEntityInfo(bool& same, const tix::wardend::FieldInfoWithPubSub& candidate,
                                  const tix::wardend::FieldInfoWithPubSub& other);
    static bool IsSameDDSFieldPart(const tix::wardend::DDSFieldInfo& a, const tix::wardend::DDSFieldInfo& b);

    static void MergePubEventInfoSubs(bool& merged, const tix::wardend::EventInfoWithPubSub& r,
                                      EventList& list);
    static void MergeOffPubEventInfoSubs(bool& merged, const tix::wardend::EventInfoWithPubSub& r,
                                         EventList& list);
    static void MergeNoneNetworkEventInfoSubs(bool& merged, const tix::wardend::EventInfoWithPubSub& r,
                                              EventList& list);
    static void MergeNoPubEventInfo(EventList& list);
    static void MergeNoPubEventInfoSubs(std::uint64_t index, EventList& list);

    static void MergePubMethodInfoSubs(bool& merged, const tix::wardend::MethodInfoWithPubSub& r,
                                       MethodList& list);
    static void MergeOffPubMethodInfoSubs(bool& merged, const tix::wardend::MethodInfoWithPubSub& r,
                                          MethodList& list);
    static void MergeNoneNetworkMethodInfoSubs(bool& merged, const tix::wardend::MethodInfoWithPubSub& r,
                                               MethodList& list);
    static void MergeNoPubMethodInfo(MethodList& list);
    static void MergeNoPubMethodInfoSubs(std::uint64_t index, MethodList& list);

    static void MergePubEntityInfoSubs(bool& merged, const tix::wardend::FieldInfoWithPubSub& r,
                                       FieldList& list);
    static void MergeOffPubEntityInfoSubs(bool& merged, const tix::wardend::FieldInfoWithPubSub& r,
                                          FieldList& list);
    static void MergeNoneNetworkEntityInfoSubs(bool& merged, const tix::wardend::FieldInfoWithPubSub& r,
                                               FieldList& list);
    static void MergeNoPubEntityInfo(FieldList& list);
    static void MergeNoPubEntityInfoSubs(std::uint64_t index, FieldList& list);

    static void RemoveOfflineMethods(MethodList& list);
    template <typename T>
    static void RemoveOfflineEntities(std::vector<T>& list);

    // --- filtering of registry records ------------------------------------
    static void FilterEventInfo(const String& instanceShortName, EventList& list, const CommonFilter& filter);
    static bool CheckDDSEventFilter(const tix::wardend::EventInfoWithPubSub& record,
                                    const CommonFilter& filter);
    static bool CheckSOMEIPEventFilter(const tix::wardend::EventInfoWithPubSub& record,
                                       const CommonFilter& filter);
    static bool CheckMethodEntity(const tix::wardend::MethodInfoWithPubSub& record,
                                  const CommonFilter& filter);
    static bool CheckFieldEntity(const tix::wardend::FieldInfoWithPubSub& record, const CommonFilter& filter);
    static bool CheckServiceEntity(const tix::wardend::ServiceInfoWithPubSub& record,
                                   const CommonFilter& filter);
    static void GetResultEventInfo(const EventList& list, const String& eventName,
                                   std::vector<tixevent::TixEventInfo>& out);
    static void GetListResultWithFilter(const std::shared_ptr<tixevent::EventFilter>& filter,
                                        const EventList& list, std::vector<tixevent::TixEventInfo>& out);
    // The same from a list that is not used afterwards: its records are moved.
    static void GetListResultWithFilter(const std::shared_ptr<tixevent::EventFilter>& filter,
                                        EventList&& list, std::vector<tixevent::TixEventInfo>& out);
    static void GetListResultByCommunicatableType(const EventList& list,
                                                  tixevent::EventFilter::CommunicableType type,
                                                  EventList& out);
    static void GetListResultByPublisher(const EventList& list, std::vector<tixevent::TixEventInfo>& out);
    static void GetListResultBySubscriber(const EventList& list, std::vector<tixevent::TixEventInfo>& out);
    static void GetListResultByAll(const EventList& list, std::vector<tixevent::TixEventInfo>& out);
    static bool FiltByLocal(const tix::wardend::EventInfoWithPubSub& record);
    static bool FiltByNetwork(const tix::wardend::EventInfoWithPubSub& record);
    static bool FiltByCross(const tix::wardend::EventInfoWithPubSub& record);
    static bool FiltByAll(const tix::wardend::EventInfoWithPubSub& record);
    static String GetHostDomainInfo();
    static bool IsTheSameField(const String& appName);
    static bool IsIccAvailable(const String& appName, const String& hostDomainName);

    // --- paths, export files and disk -------------------------------------
    static String GetRealPath(const String& path);
    static String GetFolderPath(const String& path);
    static String GetFileName(const String& path);
    static String GetCanonicalPath(const String& path);
    static bool CheckFreeSpace(const String& path, std::uint64_t needed);
    static std::string Uid2Name(std::uint32_t uid);
    static std::string Gid2Name(std::uint32_t gid);
    static bool ParseResourceJson(std::string& user, std::string& group);
    static tix::cm::type::ResourceAttr GetUserInfo();
    static bool CheckPathForSecurity(const std::string& path);
    static std::int32_t CheckPathName(const String& path, String& checkedPath);
    // A character CheckPathName allows: a-z, A-Z, 0-9, -, _, [, ], /.
    static bool IsPathNameChar(char c);
    static bool CheckOutputName(const String& name);
    static std::int32_t GetExportFilePath(const String& fileName, const String& path, String& fullPath);
    static bool IsPathExist(const std::string& path);
    // The temporary file is created with `mode` (less the umask).
    static std::int32_t SaveDataToDisk(const std::string& file, const std::string& data,
                                       unsigned mode = 0600U);
    static String GetErrMsg(std::int32_t code);

    // --- input checks and record conversions ------------------------------
    static std::shared_ptr<tix::com::config::E2EConfig> GetE2EConfig(const tix::wardend::E2EConfigInfo& info);
    static void GetProfileConfig(const std::shared_ptr<tix::com::config::E2EConfig>& config,
                                 const tix::wardend::E2EConfigInfo& info);
    static String GetSubEventName(const String& eventName, String& suffix);
    static void GetNameAndUuid(String input, String& pureName, String& uuid);
    static tix::com::SerializationType GetSerializationType(tix::wardend::SerializationType type);
    static bool IsUsingDSHM(const std::vector<tix::wardend::TransportQos>& list);
    static bool CheckDomainID(std::uint16_t domainId);
    static bool CheckUuid(const String& uuid);
    static bool IsValidNumber(const String& text);
    static bool CheckIP(const String& address);
    static bool CheckSOMEIPNet(const String& name);

    // Held by a back-end from replacing a runtime configuration until the
    // entity that uses it exists.
    static std::mutex modifyConfigMutex_;
    static std::shared_ptr<tix::tixtools::utils::NetProcess> netProcessPtr_;

  private:
    static std::once_flag roslikeIsInitialized_;
    static std::uint64_t uuid_;
    static std::mutex uuidMutex_;
};

template <>
void TixCommon::MergeEntityInfo<tix::wardend::FieldInfoWithPubSub>(FieldList& list);
template <>
void TixCommon::RemoveOfflineEntities<tix::wardend::FieldInfoWithPubSub>(FieldList& list);

namespace tixtools {
// Shuts the communication runtime down; every tool calls it last.
void Shutdown();
}  // namespace tixtools

}  // namespace tix

#endif
