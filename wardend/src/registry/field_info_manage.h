/*
 * Declares a registry of fields that serves two bindings, DDS and SOME/IP, behind one mutex. A
 * registration or withdrawal names the app, its role through isPub and the handle of its
 * connection, and the binding decides which of the two maps is used. Queries pass entries through
 * liveness checks that take them by non-const reference, so asking is not a read-only path.
 */
#ifndef WARDEND_REGISTRY_FIELD_INFO_MANAGE_H
#define WARDEND_REGISTRY_FIELD_INFO_MANAGE_H

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "registry/net_process_ref.h"
#include "tix/wardend/dds_field_index_map.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// Extends the record that queries return with details of the users. Query results are vectors of
// the base type, so these maps do not travel with an answer.
struct FieldAllInfo : public FieldInfoWithPubSub {
    std::map<ara::core::String, ara::core::String> subInstanceShortNames;
    std::map<ara::core::String, ara::core::String> subFieldNames;
    std::map<ara::core::String, std::int32_t> subPids;
    std::map<ara::core::String, std::string> subInstanceHandles;
};

// Fields by provider ("pub") and users ("sub"). DDS entries are found by
// field sameness (DDSFieldIndexMap), not by key equivalence.
class FieldInfoManage {
  public:
    static FieldInfoManage& GetInstance();

    bool RegisterFieldInfoCallback(const FieldRegisterInfo& info, bool isPub,
                                   const std::string& instanceHandle);
    // Acts only for the client connection that made the registration.
    bool UnregisterFieldInfoCallback(const FieldRegisterInfo& info, bool isPub,
                                     const std::string& instanceHandle);

    std::vector<FieldInfoWithPubSub> QueryFieldInfoCallback(const ara::core::String& name);
    std::vector<FieldInfoWithPubSub> QueryFieldInfo();
    // NodeInfoManage calls this after releasing its own mutex. Keep it so: an entity registry may
    // call into NodeInfoManage while holding its own lock, and the opposite order could deadlock.
    void GetNodeInfo(const ara::core::String& appName, NodeInfoWithAppName& node,
                     std::set<ara::core::String>& serviceInstances);

    TixWardendDDSFieldIndex GetDDSBindIndex(const FieldRegisterInfo& info) const;
    TixWardendSOMEIPIndex GetSOMEIPBindIndex(const FieldRegisterInfo& info) const;
    FieldID GetSOMEIPFieldID(const SomeipFieldInfo& info) const;

    // Tests only.
    void ResetForTest();
    std::size_t SizeForTest();

    FieldInfoManage(const FieldInfoManage&) = delete;
    FieldInfoManage& operator=(const FieldInfoManage&) = delete;

  private:
    FieldInfoManage();

    // All of these run with fieldMutex_ held.
    // Registers copy under key: with its existing entry, or as a new entry
    // with a new uuid.
    template <typename Map, typename Key>
    bool RegisterUnder(Map& map, const Key& key, const FieldRegisterInfo& copy, bool isPub, DriverType type,
                       const std::string& instanceHandle);
    bool RegisterExisted(FieldAllInfo& entry, const FieldRegisterInfo& info, bool isPub, DriverType type,
                         const std::string& instanceHandle);
    // Const, so it can only build the entry; inserting it into a map is left to the caller.
    FieldAllInfo NewEntry(const FieldRegisterInfo& info, bool isPub, DriverType type,
                          const std::string& instanceHandle) const;
    bool UnregisterPub(FieldAllInfo& entry, const ara::core::String& appName, std::uint16_t instanceId,
                       const std::string& instanceHandle);
    bool UnregisterSub(FieldAllInfo& entry, const ara::core::String& appName,
                       const std::string& instanceHandle);
    std::string GetInstanceShortName(const FieldRegisterInfo& info, DriverType type) const;

    void GetFieldInfo(std::vector<FieldInfoWithPubSub>& answer, FieldAllInfo& entry, DriverType type);
    // Takes the entry by non-const reference, so a caller must walk the maps themselves and not
    // copies if changes are to last.
    bool CheckFieldInfoState(FieldAllInfo& entry, DriverType type);
    void CheckLiveness(FieldAllInfo& entry, DriverType type, bool& alive);
    void GetServiceInstanceInfo(std::set<ara::core::String>& serviceInstances,
                                const FieldInfoWithPubSub& record, DriverType type) const;

    // Not recursive: a helper that runs with it held must not call a method that locks it again.
    std::mutex fieldMutex_;
    DDSFieldIndexMap<FieldAllInfo> ddsFieldMap_;
    std::map<TixWardendSOMEIPIndex, FieldAllInfo> someipFieldMap_;
    std::shared_ptr<NetProcessType> netProcess_;
};

}  // namespace wardend
}  // namespace tix

#endif
