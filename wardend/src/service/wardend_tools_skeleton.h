#ifndef WARDEND_SERVICE_WARDEND_TOOLS_SKELETON_H
#define WARDEND_SERVICE_WARDEND_TOOLS_SKELETON_H

#include <memory>
#include <string>
#include <vector>

#include "service/wardend_app_skeleton.h"
#include "tix/cm/utils/thread_pool.h"
#include "tix/wardend/skeleton/tixwardend_tools_service_skeleton.h"

namespace tix {
namespace wardend {

// The daemon's tools service: the fourteen queries, answered from the
// registries; entity queries make sure the .msg definitions of what they
// list get loaded (now for one named entity, on the pool for "ALL").
class WardendToolsSkeleton : public skeleton::TIXWardendToolsServiceSkeleton {
  public:
    WardendToolsSkeleton(tix::cm::type::InstanceIdentifier instance,
                         tix::cm::type::MethodCallProcessingMode mode,
                         std::shared_ptr<WardendAppSkeleton> appSkeleton,
                         std::shared_ptr<tix::cm::utils::ThreadPool> pool);
    ~WardendToolsSkeleton() override;

    ara::core::Future<QueryAllDataTypeOutput> QueryAllDataType() override;
    ara::core::Future<QueryDataTypeOutput> QueryDataType(const ara::core::String& name) override;
    ara::core::Future<QueryDataTypeRefListOutput> QueryDataTypeRefList() override;
    ara::core::Future<QueryEventInfoOutput> QueryEventInfo(const ara::core::String& name) override;
    // What the service sends for QueryEventInfo: the same answer, encoded
    // straight from the registry.
    ara::core::Future<QueryEventInfoEncodedOutput> QueryEventInfoEncoded(
        const ara::core::String& name) override;
    ara::core::Future<QueryEventShowOutput> QueryEventShow(const QueryDataTypeIndex& index) override;
    ara::core::Future<QueryLatencyResultOutput> QueryLatencyResult(const LatencyQueryInfo& index) override;
    ara::core::Future<QueryLatencyStatusOutput> QueryLatencyStatus(const LatencyIndex& index) override;
    ara::core::Future<QueryMethodInfoOutput> QueryMethodInfo(const ara::core::String& name) override;
    ara::core::Future<QueryMethodTypeOutput> QueryMethodType(const QueryDataTypeIndex& index) override;
    ara::core::Future<QueryNodeInfoOutput> QueryNodeInfo(const ara::core::String& name) override;
    ara::core::Future<QuerySubNodeEventInfoOutput> QuerySubNodeEventInfo(
        const QuerySubEventInfoIndex& index) override;
    ara::core::Future<SwitchLatencyModeOutput> SwitchLatencyMode(const LatencySwitch& index) override;
    ara::core::Future<QueryServiceInfoOutput> QueryServiceInfo(const ara::core::String& name) override;
    ara::core::Future<QueryFieldInfoOutput> QueryFieldInfo(const ara::core::String& name) override;

  private:
    void UpdateJsonStringList(const std::string& typeName, bool waitForLoad) const;
    void UpdateMethodJsonStringList(const MethodRegisterInfo& info, bool waitForLoad) const;
    // The data type of every entry, each looked at once: many entries share one.
    template <typename Entry, typename Registration>
    void UpdateEachJsonStringList(const std::vector<Entry>& entries, Registration Entry::*registration,
                                  bool waitForLoad) const;
    void UpdateErrorType(const ErrorDomainInfo& errorDomain, bool waitForLoad) const;

    std::shared_ptr<WardendAppSkeleton> appSkeleton_;
    std::shared_ptr<tix::cm::utils::ThreadPool> pool_;
};

}  // namespace wardend
}  // namespace tix

#endif
