/*
 * Declares the registry of service methods shared by the process. Public calls take methodMutex_
 * and hand over to private helpers that expect it to be held. Each registration is split by
 * binding, so DDS and SOME/IP entries live in separate maps with separate key types. An entry
 * collects one server and its clients, and the connection handle passed in at registration is
 * needed again to withdraw.
 */
#ifndef WARDEND_REGISTRY_METHOD_INFO_MANAGE_H
#define WARDEND_REGISTRY_METHOD_INFO_MANAGE_H

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "registry/net_process_ref.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// The base part is what queries return; the maps added here hold client details under the client's
// app name and stay inside the registry.
struct MethodAllInfo : public MethodInfoWithPubSub {
    std::map<ara::core::String, ara::core::String> subInstanceShortNames;
    std::map<ara::core::String, ara::core::String> subMethodNames;
    std::map<ara::core::String, std::int32_t> subPids;
    std::map<ara::core::String, std::string> subInstanceHandles;
};

// Methods by server ("pub") and clients ("sub"), one entry per binding key.
class MethodInfoManage {
  public:
    static MethodInfoManage& GetInstance();

    // A true result speaks for the SOME/IP binding when there is one, and for DDS otherwise.
    // Registering again under a known key updates the entry instead of failing.
    bool RegisterMethodInfoCallback(const MethodRegisterInfo& info, bool isPub,
                                    const std::string& instanceHandle);
    // Acts only for the client connection that made the registration.
    bool UnregisterMethodInfoCallback(const MethodRegisterInfo& info, bool isPub,
                                      const std::string& instanceHandle);

    std::vector<MethodInfoWithPubSub> QueryMethodInfoCallback(const ara::core::String& name);
    // Empty when no online server matches. The query's type field is compared with the method
    // name.
    std::optional<MethodInfoWithPubSub> GetMethodInfoWithPubSub(const QueryDataTypeIndex& index);
    // Adds to serviceInstances and node, so one pair can be passed through several registries in
    // turn.
    void GetNodeInfo(const ara::core::String& nodeName, NodeInfoWithAppName& node,
                     std::set<ara::core::String>& serviceInstances);

    // Public and lock-free: it reads only its argument and netProcess_, not the maps. The DDS
    // binding must be present in info.
    TixWardendDDSMethodIndex GetDDSBindIndex(const MethodRegisterInfo& info) const;
    TixWardendSOMEIPIndex GetSOMEIPBindIndex(const MethodRegisterInfo& info) const;

    // Tests only.
    void ResetForTest();
    std::size_t SizeForTest();

    // A copy would split the registrations between two objects, each with its own lock.
    MethodInfoManage(const MethodInfoManage&) = delete;
    MethodInfoManage& operator=(const MethodInfoManage&) = delete;

  private:
    MethodInfoManage();

    // All of these run with methodMutex_ held.
    MethodRegisterInfo PrepareCopy(const MethodRegisterInfo& info, DriverType type) const;
    bool RegisterExisted(MethodAllInfo& entry, const MethodRegisterInfo& info, bool isPub, DriverType type,
                         const std::string& instanceHandle);
    // Const, so it cannot insert; AddNewEntry does that and adds the uuid.
    MethodAllInfo NewEntry(const MethodRegisterInfo& info, bool isPub, DriverType type,
                           const std::string& instanceHandle) const;
    // The one body of both withdrawals; foundText (where not null) is logged
    // once the entry is found.
    template <typename Map, typename Key>
    bool UnregisterFrom(Map& map, const Key& key, const MethodRegisterInfo& info, bool isPub,
                        const std::string& instanceHandle, const char* foundText);
    // The one body of both new-entry registrations.
    template <typename Key>
    bool AddNewEntry(std::map<Key, MethodAllInfo>& map, const Key& key, std::string uuid,
                     const MethodRegisterInfo& info, bool isPub, DriverType type,
                     const std::string& instanceHandle);
    // The Existed variants require the key to be in their map, the Unexisted ones require it to be
    // missing. The caller decides under the same lock.
    bool RegisterDDSMethodExisted(const MethodRegisterInfo& info, const TixWardendDDSMethodIndex& key,
                                  bool isPub, DriverType type, const std::string& instanceHandle);
    bool RegisterDDSMethodUnexisted(const MethodRegisterInfo& info, const TixWardendDDSMethodIndex& key,
                                    bool isPub, DriverType type, const std::string& instanceHandle);
    bool RegisterSOMEIPMethodExisted(const MethodRegisterInfo& info, const TixWardendSOMEIPIndex& key,
                                     bool isPub, DriverType type, const std::string& instanceHandle);
    bool RegisterSOMEIPMethodUnexisted(const MethodRegisterInfo& info, const TixWardendSOMEIPIndex& key,
                                       bool isPub, DriverType type, const std::string& instanceHandle);
    void UpdateSomeIPInfoList(const TixWardendSOMEIPIndex& key);
    bool UnregisterPub(MethodAllInfo& entry, const ara::core::String& appName,
                       const std::string& instanceHandle);
    bool UnregisterSub(MethodAllInfo& entry, const ara::core::String& appName,
                       const std::string& instanceHandle);
    std::string GetInstanceShortName(const MethodRegisterInfo& info, DriverType type) const;

    // Both forward to QueryAnswered, which does the filtering and liveness checks for them.
    std::vector<MethodInfoWithPubSub> QueryAllMethodInfo();
    std::vector<MethodInfoWithPubSub> QueryOneMethodInfo(const ara::core::String& name);
    // The answered entries of both maps: all of them, or those named *name.
    std::vector<MethodInfoWithPubSub> QueryAnswered(const ara::core::String* name);
    // Takes the stored entry itself, because checking may update it; a const map cannot be used
    // here.
    bool CheckMethodInfoState(MethodAllInfo& entry, DriverType type);
    void CheckSubInfoState(MethodAllInfo& entry, DriverType type, bool& clientAlive);
    bool CheckDDSMethodFilter(const MethodInfoWithPubSub& record, const QueryDataTypeIndex& index) const;
    bool CheckSOMEIPMethodFilter(const MethodInfoWithPubSub& record, const QueryDataTypeIndex& index) const;
    void GetServiceInstanceInfo(std::set<ara::core::String>& serviceInstances,
                                const MethodInfoWithPubSub& record, DriverType type) const;

    // Guards both maps and someIPInfoList_. It may be held while the node registry's mutex is
    // taken, not the other way round.
    std::mutex methodMutex_;
    // An entry's server may be offline or not yet known, so presence in a map does not mean that
    // the method can be called.
    std::map<TixWardendDDSMethodIndex, MethodAllInfo> ddsMethodMap_;
    std::map<TixWardendSOMEIPIndex, MethodAllInfo> someipMethodMap_;
    std::set<TixWardendSOMEIPIndex> someIPInfoList_;
    std::shared_ptr<NetProcessType> netProcess_;
};

}  // namespace wardend
}  // namespace tix

#endif
