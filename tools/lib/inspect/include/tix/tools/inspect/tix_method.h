/*
 * Holds the records and the query class behind the method tool's list, info, type and export.
 * TixMethod asks the daemons through a client manager, gathers their records in one MethodList,
 * merges them and turns them into TixMethodInfo rows; argument types and exported methods travel
 * in record types of their own. Create the object, call Init, then query. Method rows are appended
 * to the caller's vector, which is not cleared first.
 */
#ifndef TIX_TOOLS_INSPECT_TIX_METHOD_H
#define TIX_TOOLS_INSPECT_TIX_METHOD_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ara/core/string.h"
#include "tix/common_filter.h"
#include "tix/tools/inspect/tix_node.h"
#include "tix/wardend/records.h"

namespace tix {
// A declaration is enough here because the class only passes vectors of this type by reference;
// code that fills or reads such a vector needs the full definition.
struct DataTypeReturnValue;
namespace tixmethod {

// One method instance as the method tool prints it.
struct TixMethodInfo {
    using String = ara::core::String;

    // methodType, followed by "[instanceShortName]" when that is not empty.
    String GetMethodName() const;
    // Replaces methodType_ and instanceShortName_ together, so a short name set earlier does not
    // survive this call.
    void SetMethodName(const String& name);
    const String& GetMethodType() const { return methodType_; }
    void SetMethodType(const String& v) { methodType_ = v; }
    const String& GetServer() const { return server_; }
    void SetServer(const String& v) { server_ = v; }
    const String& GetInstanceShortName() const { return instanceShortName_; }
    void SetInstanceShortName(const String& v) { instanceShortName_ = v; }
    const std::vector<String>& GetRequestArgs() const { return requestArgs_; }
    void SetRequestArgs(const std::vector<String>& v) { requestArgs_ = v; }
    const std::vector<String>& GetResponseArgs() const { return responseArgs_; }
    void SetResponseArgs(const std::vector<String>& v) { responseArgs_ = v; }

    std::vector<String> clients_;
    String methodType_;
    String server_;
    String instanceShortName_;
    std::vector<String> requestArgs_;
    std::vector<String> responseArgs_;
    String uuid_;
    String networkBinding_;
    String networkIP_;
    // Decimal text of the DDS domain, so domain 0 reads "0"; GetListResult leaves it empty for
    // SOME/IP.
    String domainId_;
    // Joined transport names for DDS, but the reliability text for SOME/IP.
    String transportPlugin_;
    String iamResourceName_;
    std::vector<String> discoveryMulticastAddrs_;
};

// One request or reply argument type.
struct MethodShowReturnValue {
    ara::core::String dataTypeName_;
    ara::core::String dataTypeKind_;
    // Stays false until GetMethodTopStructInfo matches this row, by its position, with a member of
    // the method's top-level structure.
    bool isOptional_{false};
};

// Export records.
struct ExportNodeInfo {
    // Export fills this struct from a braced list, so the order of node, identity, label must be
    // kept.
    ara::core::String node_;
    ara::core::String identity_;
    ara::core::String selinuxLabel_;
};

struct ExportDdsInfo {
    std::uint16_t domainId_{0U};
    std::vector<ara::core::String> transportPlugin_;
    ara::core::String requestTopicName_;
    ara::core::String replyTopicName_;
};

struct ExportInfo {
    ara::core::String name_;
    ara::core::String resource_;
    std::uint16_t serviceId_{0U};
    ara::core::String instanceId_;
    ara::core::String networkBinding_;
    std::vector<ExportNodeInfo> client_;
    // An empty node_ means that no online server was found among the nodes; the JSON then gets an
    // empty "server" object.
    ExportNodeInfo server_;
    // Decides whether dds_ is written; for other bindings dds_ keeps its defaults and is ignored.
    bool isDds_{false};
    ExportDdsInfo dds_;
};

// Method list, info, type and export against every running daemon; 0
// success, -1 failure; the export returns the tools' error codes.
class TixMethod {
  public:
    using String = ara::core::String;
    using MethodList = std::vector<tix::wardend::MethodInfoWithPubSub>;
    using Manager = tixtools::common::ToolsCommonClientManager;

    TixMethod();

    std::int32_t Init();
    // Writes out only if exactly one method matches; with none or several, out keeps its old
    // content and the result still tells only whether the daemons answered.
    std::int32_t Query(const String& name, TixMethodInfo& out, std::unique_ptr<CommonFilter> filter);
    std::int32_t Query(const String& name, std::vector<TixMethodInfo>& out,
                       std::unique_ptr<CommonFilter> filter);
    std::int32_t QueryAll(std::vector<TixMethodInfo>& out);
    std::int32_t QueryAllWithNamespace(const String& ns, std::vector<TixMethodInfo>& out);
    std::int32_t QueryMethodShowInfo(const String& name, std::vector<MethodShowReturnValue>& request,
                                     std::vector<MethodShowReturnValue>& reply,
                                     std::unique_ptr<CommonFilter> filter);
    std::int32_t QueryDataTypeInfo(const String& name, std::vector<DataTypeReturnValue>& out);
    std::int32_t QueryAllDataType();
    // Writes every method's access description to path/fileName.
    std::int32_t Export(const String& fileName, const String& path);

    // Leaves offline methods in the list, because Export uses it too and judges servers and
    // clients itself.
    bool RequestMethodData(const std::shared_ptr<Manager>& clientManager, MethodList& list);
    void GetListResult(const MethodList& list, std::vector<TixMethodInfo>& out) const;
    void GetInfoResult(const std::vector<tix::wardend::MethodInfoWithPubSub>& answer, MethodList& list) const;
    void FilterMethodList(const String& instance, const MethodList& list, const CommonFilter& filter,
                          std::vector<TixMethodInfo>& out) const;
    void FilterResult(const String& prefix, const MethodList& list, std::vector<TixMethodInfo>& out) const;
    bool GetShowResult(const tix::wardend::MethodDatatypeInfo& answer,
                       std::vector<MethodShowReturnValue>& request,
                       std::vector<MethodShowReturnValue>& reply) const;
    void GetMethodTopStructInfo(const String& topType, std::vector<MethodShowReturnValue>& list) const;
    bool RequestNodeData(std::vector<tixnode::TixNodeInfo>& nodes) const;

  private:
    // Every daemon's QueryMethodInfo(name); false when one timed out.
    bool AskDaemons(Manager& manager, const String& name, MethodList& list, const char* where, bool quiet);

    bool initialized_{false};
    // Obtained from Manager::GetInstance() in the constructor, so it is shared with other users of
    // that instance.
    std::shared_ptr<Manager> clientManager_;
};

}  // namespace tixmethod
}  // namespace tix

#endif
