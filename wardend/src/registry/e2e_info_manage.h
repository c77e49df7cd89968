/*
 * Holds the E2E settings of events with the applications that subscribe to each, in one map per
 * binding. Registrations and updates fill the maps, queries read them, and unregistration or a
 * lost handle shrinks them.
 */
#ifndef WARDEND_REGISTRY_E2E_INFO_MANAGE_H
#define WARDEND_REGISTRY_E2E_INFO_MANAGE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "registry/net_process_ref.h"
#include "tix/wardend/records.h"

namespace tix {
namespace wardend {

// Made with its first subscriber and erased with its last, so a stored entry has at least one. The
// configuration is the one registered last by any of them.
struct EventSubE2EInfo {
    EventE2EConfigInfo eventE2EConfigInfo;
    std::map<ara::core::String, std::string> subNodes;  // application -> instance handle
};

// E2E settings under which subscribers receive each event.
class E2EInfoManage {
  public:
    static std::shared_ptr<E2EInfoManage>& GetInstance();

    void RegisterE2EInfoCallback(const NodeCommonRegisterInfo& info, const std::string& handle);
    void RegisterDdsE2EInfo(const ara::core::String& appName, const std::string& handle,
                            const EventE2EConfigInfo& cfg);
    void RegisterSomeipE2EInfo(const ara::core::String& appName, const std::string& handle,
                               const EventE2EConfigInfo& cfg);
    void UpdateDdsEventE2EInfo(const ara::core::String& appName, const std::string& handle,
                               const DDSEventInfo& ev);
    void UpdateSomeipEventE2EInfo(const ara::core::String& appName, const std::string& handle,
                                  const SomeipEventInfo& ev);
    void UnregisterE2EInfo(const ara::core::String& appName, const std::string& handle);
    EventInfoWithPubSub QuerySubNodeInfoCallback(const QuerySubEventInfoIndex& index);

    // Tests only.
    void ResetForTest();
    std::size_t SizeForTest();

    // Public because std::make_shared in GetInstance has to reach it.
    E2EInfoManage();
    E2EInfoManage(const E2EInfoManage&) = delete;
    E2EInfoManage& operator=(const E2EInfoManage&) = delete;

  private:
    // Called with mutex_ held.
    void CleanOffLineNodeE2EInfo();
    // The caller works out the segment beforehand, so that the network utility is not called under
    // mutex_.
    void StoreDdsLocked(const ara::core::String& appName, const std::string& handle,
                        const EventE2EConfigInfo& cfg, const std::string& segment);
    void StoreSomeipLocked(const ara::core::String& appName, const std::string& handle,
                           const EventE2EConfigInfo& cfg, const std::string& segment);

    std::map<TixWardendDDSEventIndex, EventSubE2EInfo> ddsE2EMap_;
    std::map<TixWardendSOMEIPIndex, EventSubE2EInfo> someipE2EMap_;
    // Guards both maps. It is not recursive, so functions that run with it held must not call the
    // public ones.
    std::mutex mutex_;
    // Set once in the constructor and used without mutex_.
    std::shared_ptr<NetProcessType> netProcess_;
};

}  // namespace wardend
}  // namespace tix

#endif
