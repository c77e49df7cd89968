/*
 * Describes service instances and the queries and export that deliver them. As with methods,
 * daemon records are gathered in one list, which helpers merge, strip of offline entries, filter
 * and convert into TixServiceInfo rows. The export combines those rows with the running nodes into
 * JSON text and writes it to a file. Its file names are members rather than arguments, so they are
 * state shared by the steps of one export.
 */
#ifndef TIX_TOOLS_INSPECT_TIX_SERVICE_H
#define TIX_TOOLS_INSPECT_TIX_SERVICE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ara/core/string.h"
#include "tix/common_filter.h"
#include "tix/tools/inspect/tix_node.h"
#include "tix/tools/tools_fwd.h"
#include "tix/wardend/records.h"

namespace tix {

namespace tixservice {

// One service instance as the service tool prints it.
class TixServiceInfo {
  public:
    using String = ara::core::String;

    // serviceType, followed by "[instanceShortName]" when that is not empty.
    String GetServiceName() const;
    // Counterpart of GetServiceName: one text stands for both the type and the short name, for
    // example "Radio[front]" for type "Radio" and instance "front".
    void SetServiceName(const String& name);

    // The getters here return copies, unlike those of TixMethodInfo, so a result stays valid after
    // the object changes or is destroyed.
    String GetServiceType() const { return serviceType_; }
    void SetServiceType(const String& v) { serviceType_ = v; }
    String GetInstanceShortName() const { return instanceShortName_; }
    void SetInstanceShortName(const String& v) { instanceShortName_ = v; }
    String GetOfferServiceNode() const { return offerServiceNode_; }
    void SetOfferServiceNode(const String& v) { offerServiceNode_ = v; }
    std::vector<String> GetFindServiceNode() const { return findServiceNode_; }
    void SetFindServiceNode(const std::vector<String>& v) { findServiceNode_ = v; }
    String GetNetworkBinding() const { return networkBinding_; }
    void SetNetworkBinding(const String& v) { networkBinding_ = v; }
    String GetNetworkIP() const { return networkIP_; }
    void SetNetworkIP(const String& v) { networkIP_ = v; }
    String GetDomainId() const { return domainId_; }
    void SetDomainId(const String& v) { domainId_ = v; }
    String GetTransportPlugin() const { return transportPlugin_; }
    void SetTransportPlugin(const String& v) { transportPlugin_ = v; }
    // Kept as text, while the service id below stays a 16-bit number.
    String GetInstanceId() const { return instanceId_; }
    void SetInstanceId(const String& v) { instanceId_ = v; }
    std::uint16_t GetServiceId() const { return serviceId_; }
    void SetServiceId(const std::uint16_t& v) { serviceId_ = v; }
    String GetIAMResourceName() const { return iamResourceName_; }
    void SetIAMResourceName(const String& v) { iamResourceName_ = v; }

  private:
    String serviceType_;
    String instanceShortName_;
    String offerServiceNode_;
    std::vector<String> findServiceNode_;
    String networkBinding_;
    String networkIP_;
    String domainId_;
    String transportPlugin_;
    String instanceId_;
    // Zero until SetServiceId is called, so a 0 does not show whether an id was set.
    std::uint16_t serviceId_{0U};
    String iamResourceName_;
};

// Service list, info and export against every running daemon. The queries
// return 0 or -1; the export its own codes: 0 exported, 2 bad file name, 3
// bad path, 4 the file exists, 5 the ".active" file exists, 6 it cannot be
// created, 7 writing failed, 8 renaming failed, 9 the daemons or the nodes
// could not be queried.
class TixService {
  public:
    using String = ara::core::String;
    using ServiceList = std::vector<tix::wardend::ServiceInfoWithPubSub>;
    using Manager = tixtools::common::ToolsCommonClientManager;
    using JsonWriter = ara::vandu::common::jsonParser::JsonWriter;

    TixService();

    std::int32_t Init();
    // The filter is passed by reference to its unique_ptr, so the caller keeps ownership;
    // TixMethod::Query takes its filter over instead.
    std::int32_t Query(const String& name, std::vector<TixServiceInfo>& out,
                       const std::unique_ptr<CommonFilter>& filter);
    std::int32_t QueryAll(std::vector<TixServiceInfo>& out);
    std::int32_t QueryAllWithNamespace(const String& ns, std::vector<TixServiceInfo>& out);
    std::int32_t Export(const String& fileName, const String& path);

    bool RequestServiceData(const std::shared_ptr<Manager>& clientManager, ServiceList& list);
    // Changes the list in place, so a caller that still needs the separate records of each daemon
    // must copy them first.
    void MergeServiceInfo(ServiceList& list) const;
    void GetListResult(const ServiceList& list, std::vector<TixServiceInfo>& out) const;
    void RemoveOfflineServices(ServiceList& list) const;
    void FilterServiceList(const String& instanceShortName, const ServiceList& list,
                           const CommonFilter& filter, std::vector<TixServiceInfo>& out) const;
    void FilterResult(const String& ns, const ServiceList& list, std::vector<TixServiceInfo>& out) const;
    // The verdict comes back through same, as the function itself returns nothing.
    void CompareServiceInfo(bool& same, const tix::wardend::ServiceRegisterInfo& a,
                            const tix::wardend::ServiceRegisterInfo& b) const;
    static void StringSplit(const String& text, std::vector<String>& out);

  private:
    // Takes no arguments, so the file name and path given to Export can reach it only through the
    // members; they have to be stored before this call.
    std::int32_t CheckInputParam();
    std::int32_t Write(String& json);
    // Builds the whole text in memory and, being const, leaves the file name members alone; the
    // file is the business of Write.
    String WriteJson(const std::vector<TixServiceInfo>& services,
                     const std::vector<tixnode::TixNodeInfo>& nodes) const;
    // Gets the node list as well, because a service row holds only the names of the applications
    // that offer or find it, not their identities or labels.
    void WriteServiceInfo(JsonWriter& writer, const TixServiceInfo& service,
                          const std::vector<tixnode::TixNodeInfo>& nodes) const;
    void ExportServiceDdsInfo(JsonWriter& writer, const TixServiceInfo& service) const;
    // Returns nothing, so it cannot by itself end an export with an error code.
    void CheckDisk() const;

    bool initialized_{false};
    std::shared_ptr<Manager> clientManager_;
    std::shared_ptr<tixtools::utils::NetProcess> netProcess_;

    // These four strings describe the export in progress. Two exports on one object would
    // overwrite each other's names unless they run one after the other.
    String fileName_;
    String targetFileName_;
    String writeFileName_;
    String path_;
    // Makes TixService neither copyable nor movable. It is not mutable, so const members such as
    // WriteJson cannot lock it.
    std::mutex exportMutex_;
};

}  // namespace tixservice
}  // namespace tix

#endif
