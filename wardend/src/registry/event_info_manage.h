#ifndef WARDEND_REGISTRY_EVENT_INFO_MANAGE_H
#define WARDEND_REGISTRY_EVENT_INFO_MANAGE_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "registry/net_process_ref.h"
#include "registry/node_state_check.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// One event entry: the reported part plus per-subscriber bookkeeping.
struct EventAllInfo : public EventInfoWithPubSub {
    std::map<ara::core::String, ara::core::String> subInstanceShortNames;
    std::map<ara::core::String, ara::core::String> subEventTypes;
    std::map<ara::core::String, std::int32_t> subPids;
    std::map<ara::core::String, std::string> subInstanceHandles;
};

// Names the one binding of an event that an application has just registered.
struct EventAllDriverIndex {
    std::vector<DriverType> driverTypes;
    TixWardendDDSEventIndex ddsIndex;
    TixWardendSOMEIPIndex someipIndex;
};

using LatencyHandler = std::function<void(const EventAllDriverIndex&)>;

class EventInfoManage {
  public:
    static EventInfoManage& GetInstance();

    // Registration and withdrawal. A withdrawal acts only for the client
    // connection (instance handle) that made the registration.
    bool RegisterEventInfoCallback(const EventRegisterInfo& info, bool isPub,
                                   const std::string& instanceHandle);
    bool UnregisterEventInfoCallback(const EventRegisterInfo& info, bool isPub,
                                     const std::string& instanceHandle);
    void RegisterLatencyHandler(const LatencyHandler& handler, const LatencySwitch& latencySwitch);
    void SetInstanceId(const std::string& instanceId);
    std::string GetInstanceId() const;

    // Queries.
    std::vector<EventInfoWithPubSub> QueryEventInfoCallback(const ara::core::String& name);
    // The same query, its answer written straight from the registry in the
    // wire form of the list of records (what encoding QueryEventInfoCallback's
    // answer gives; empty when it cannot be encoded). The data types of the
    // answered events go to `dataTypes`, each once, in order of first answer.
    std::vector<std::uint8_t> EncodeEventInfo(const ara::core::String& name,
                                              std::vector<std::string>& dataTypes);
    EventInfoWithPubSub QuerySubNodeInfoCallback(const QuerySubEventInfoIndex& index);
    std::optional<EventInfoWithPubSub> GetEventInfoWithPubSub(const QueryDataTypeIndex& index);
    std::vector<EventInfoWithPubSub> QueryDDSInfo(const TixWardendDDSEventIndex& key);
    std::vector<EventInfoWithPubSub> QuerySOMEIPInfo(TixWardendSOMEIPIndex key);
    void GetNodeInfo(const ara::core::String& nodeName, NodeInfoWithAppName& node,
                     std::set<ara::core::String>& serviceInstances);

    // Keys as the registry builds them from a registration's binding.
    TixWardendDDSEventIndex BuildDDSKey(const DDSEventInfo& dds) const;
    TixWardendSOMEIPIndex BuildSOMEIPKey(const SomeipEventInfo& someip) const;

    // Tests only: forget every entry and handler (the instance id stays).
    void ResetForTest();
    std::size_t SizeForTest();
    // Tests only: the last "ALL" answer is kept and still good.
    bool KeepsAllAnswerForTest();

    EventInfoManage(const EventInfoManage&) = delete;
    EventInfoManage& operator=(const EventInfoManage&) = delete;

  private:
    EventInfoManage();

    // All of these run with eventMutex_ held.
    bool RegisterDDSEventExisted(const EventRegisterInfo& info, const TixWardendDDSEventIndex& key,
                                 bool isPub, DriverType type, const std::string& instanceHandle);
    bool RegisterDDSEventUnexisted(const EventRegisterInfo& info, const TixWardendDDSEventIndex& key,
                                   bool isPub, DriverType type, const std::string& instanceHandle);
    bool RegisterSOMEIPEventInfo(const EventRegisterInfo& info,
                                 const std::map<DriverType, EventInfo>& drivers, bool isPub,
                                 const std::string& instanceHandle);
    bool RegisterSOMEIPEventExisted(const EventRegisterInfo& info, const TixWardendSOMEIPIndex& key,
                                    bool isPub, DriverType type, const std::string& instanceHandle);
    bool RegisterSOMEIPEventUnexisted(const EventRegisterInfo& info, const TixWardendSOMEIPIndex& key,
                                      bool isPub, DriverType type, const std::string& instanceHandle);
    // The one body of both new-entry registrations.
    template <typename Key>
    bool RegisterEventUnexisted(std::map<Key, EventAllInfo>& map, const EventRegisterInfo& info,
                                const Key& key, bool isPub, DriverType type,
                                const std::string& instanceHandle);
    void RegisterDDSEventExistedPub(const TixWardendDDSEventIndex& key, const EventRegisterInfo& copy,
                                    const std::string& instanceHandle);
    bool UnregisterDDSEventIsPub(const TixWardendDDSEventIndex& key, const ara::core::String& app,
                                 const std::string& instanceHandle);
    bool UnregisterDDSEventIsNotPub(const TixWardendDDSEventIndex& key, const ara::core::String& app,
                                    const std::string& instanceHandle);
    bool UnregisterSOMEIPEventIsPub(const TixWardendSOMEIPIndex& key, const ara::core::String& app,
                                    const std::string& instanceHandle);
    bool UnregisterSOMEIPEventIsNotPub(const TixWardendSOMEIPIndex& key, const ara::core::String& app,
                                       const std::string& instanceHandle);
    // The one body of both subscriber withdrawals.
    template <typename Key>
    bool UnregisterEventIsNotPub(std::map<Key, EventAllInfo>& map, const Key& key,
                                 const ara::core::String& app, const std::string& instanceHandle);
    bool UnregisterSub(EventAllInfo& entry, const ara::core::String& app, const std::string& instanceHandle,
                       const char* binding);
    EventRegisterInfo PrepareCopy(const EventRegisterInfo& info, DriverType type) const;
    void AddSubscriber(EventAllInfo& entry, const EventRegisterInfo& copy, DriverType type,
                       const std::string& instanceHandle) const;
    std::string GetInstanceShortName(const EventRegisterInfo& info, DriverType type) const;
    void UpdateInstanceShortName(EventInfoWithPubSub& record, DriverType type) const;
    void UpdateSomeIPInfoList(const TixWardendSOMEIPIndex& key);
    void TriggerDDSNodeHandler(const TixWardendDDSEventIndex& key);
    void TriggerSomeipNodeHandler(const TixWardendSOMEIPIndex& key);
    // Every change to the entries goes through here (eventMutex_ held).
    void Changed() {
        ++changes_;
        encodedAll_.reset();
    }

    // Every answered entry of a query (all of them, or those named `name`)
    // goes to add(entry), with the checks and lines of the query.
    template <typename Add>
    void ForEachAnswered(const ara::core::String* name, Add add);
    // Makes entryOrder_ list the entries as the maps hold them now.
    void KeepEntryOrder();
    // Every entry added to or removed from a map goes through here.
    void EntriesMoved() { entryOrder_.built = false; }
    bool CheckEventInfoState(EventAllInfo& entry, DriverType type, AliveHandleCache& alive);
    bool CheckEventPubInfoState(EventAllInfo& entry, DriverType type, AliveHandleCache& alive);
    void CheckSubInfoState(EventAllInfo& entry, DriverType type, bool& alive, AliveHandleCache& handles);
    bool CheckDDSEventFilter(const EventInfoWithPubSub& record, const QueryDataTypeIndex& index) const;
    bool CheckSOMEIPEventFilter(const EventInfoWithPubSub& record, const QueryDataTypeIndex& index) const;
    void GetDDSInfo(const ara::core::String& nodeName, const std::string& handle,
                    std::set<ara::core::String>& serviceInstances, std::vector<NodeEntityInfo>& pubs,
                    std::vector<NodeEntityInfo>& subs);
    void GetSOMEIPInfo(const ara::core::String& nodeName, const std::string& handle,
                       std::set<ara::core::String>& serviceInstances, std::vector<NodeEntityInfo>& pubs,
                       std::vector<NodeEntityInfo>& subs);
    void GetServiceInstanceInfo(std::set<ara::core::String>& serviceInstances,
                                const EventInfoWithPubSub& record, DriverType type) const;

    std::unordered_map<TransportQos, std::string> noNetSegmentNames_;
    std::string instanceId_{"666"};
    std::mutex eventMutex_;
    std::mutex latencyMutex_;
    std::map<TixWardendDDSEventIndex, EventAllInfo> ddsEventMap_;
    std::map<TixWardendSOMEIPIndex, EventAllInfo> someipEventMap_;
    std::set<TixWardendSOMEIPIndex> someIPInfoList_;
    std::map<TixWardendDDSEventIndex, LatencyHandler> ddsLatencyHandlerMap_;
    std::map<TixWardendSOMEIPIndex, LatencyHandler> someipLatencyHandlerMap_;
    std::shared_ptr<NetProcessType> netProcess_;

    // Counts the changes to the entries (eventMutex_ held): registrations,
    // withdrawals, and what the liveness checks of a query change.
    std::uint64_t changes_{0};
    // The last encoded "ALL" answer and its data types, good while changes_
    // is still the count it was made at.
    struct EncodedAll {
        std::uint64_t changes{0};
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> dataTypes;
    };
    std::optional<EncodedAll> encodedAll_;
    // changes_ when the last "ALL" answer was encoded.
    std::optional<std::uint64_t> lastAllChanges_;
    // Where the entries of both maps are, in the maps' order, with their
    // keys' instance ids; good until an entry is added or removed.
    struct EntryRef {
        EventAllInfo* entry;
        std::uint16_t instanceId;
    };
    struct EntryOrder {
        bool built{false};
        std::vector<EntryRef> dds;
        std::vector<EntryRef> someip;
    };
    EntryOrder entryOrder_;
};

}  // namespace wardend
}  // namespace tix

#endif
