#ifndef TIX_TOOLS_FIELD_TIX_FIELD_IMPL_H
#define TIX_TOOLS_FIELD_TIX_FIELD_IMPL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/core/string.h"
#include "tix/common_filter.h"
#include "tix/tools/event/show_return_value.h"
#include "tix/tools/field/tix_field_info.h"
#include "tix/tools/tools_fwd.h"
#include "tix/wardend/records.h"

namespace tix {
struct DataTypeReturnValue;

namespace tixnode {
class TixNodeInfo;
}  // namespace tixnode

namespace tixfield {

// Export records.
struct ExportNodeInfo {
    std::string node_;
    std::string identity_;
    std::string selinuxLabel_;
};

struct ExportNetInfo {
    std::string vlan_;
    std::string ip_;
    std::string netmask_;
};

struct ExportDdsInfo {
    std::uint16_t domainId_{1000U};
    std::vector<std::string> transportPlugin_;
    std::string notifyTopicName_;
    std::string setRequestTopicName_;
    std::string setReplyTopicName_;
    std::string getterRequestTopicName_;
    std::string getterReplyTopicName_;
};

struct ExportInfo {
    std::string name_;
    bool hasNotify_{false};
    bool hasSetter_{false};
    bool hasGetter_{false};
    tixevent::ResourceInfo notifyResourceInfo_;
    std::string setterResource_;
    std::string getterResource_;
    std::uint16_t serviceId_{0U};
    std::string instanceId_;
    std::string networkBinding_;
    std::vector<ExportNodeInfo> client_;
    ExportNetInfo serverNet_;
    ExportNodeInfo server_;
    ExportDdsInfo dds_;
};

// Field list, info, show and export against every running daemon. Result
// codes: 0 success, 1 not connected, 2 Init called again, 3 "ALL" given to
// Query, 4 a daemon did not answer or answered with an error, 5 not exactly
// one matching field, 6 the data type definition is missing.
class TixFieldImpl {
  public:
    using String = ara::core::String;
    using FieldList = std::vector<tix::wardend::FieldInfoWithPubSub>;

    static constexpr std::int32_t kSuccess = 0;
    static constexpr std::int32_t kNotConnected = 1;
    static constexpr std::int32_t kInitialized = 2;
    static constexpr std::int32_t kAllNotAllowed = 3;
    static constexpr std::int32_t kDaemonFailed = 4;
    static constexpr std::int32_t kNotOne = 5;
    static constexpr std::int32_t kNoDataType = 6;

    TixFieldImpl();

    std::int32_t Init();
    std::int32_t Query(const String& name, TixFieldInfo& out, const std::unique_ptr<CommonFilter>& filter);
    std::int32_t Query(const String& name, std::vector<TixFieldInfo>& out,
                       const std::unique_ptr<CommonFilter>& filter);
    std::int32_t QueryAll(std::vector<TixFieldInfo>& out);
    std::int32_t QueryAllWithNamespace(const String& ns, std::vector<TixFieldInfo>& out);
    std::int32_t QueryFieldShowInfo(const String& name, ShowReturnValue& out,
                                    const std::unique_ptr<CommonFilter>& filter);
    std::int32_t QueryDataTypeInfo(const String& typeName, std::vector<DataTypeReturnValue>& out);

    // Used by the field echo, get, set and rate back-ends to find a field:
    // every daemon's records, merged, offline servers removed.
    std::int32_t QueryField(FieldList& list, const String& name);
    // Keeps, in order, the records that pass the filter and carry the
    // instance short name in their binding's part.
    void FilterFieldList(const String& instanceShortName, FieldList& list, const CommonFilter& filter);
    // Refreshes the process's type catalogue from every daemon; unanswered
    // (when given): a daemon gave no answer, or none was there.
    bool QueryAllDataType(bool* unanswered = nullptr);

    void GetListResult(const FieldList& list, std::vector<TixFieldInfo>& out) const;
    void GetListResult(const String& ns, const FieldList& list, std::vector<TixFieldInfo>& out) const;
    void GetRegisterInfoResult(const tix::wardend::DDSFieldInfo& dds, TixFieldInfo& info) const;
    void GetRegisterInfoResult(const tix::wardend::SomeipFieldInfo& someip, TixFieldInfo& info) const;
    std::int32_t GetShowResult(const String& dataType, ShowReturnValue& out) const;

    // Writes every field's access description to path/fileName; the tools'
    // error codes.
    std::int32_t Export(const String& fileName, const String& path);
    std::int32_t QueryNodeInfo(std::vector<tixnode::TixNodeInfo>& nodes);
    std::vector<ExportInfo> GetExportInfo(const FieldList& list,
                                          const std::vector<tixnode::TixNodeInfo>& nodes) const;
    void ConvertExportInfo(const tix::wardend::DDSFieldInfo& dds, ExportInfo& info) const;
    void ConvertExportInfo(const tix::wardend::SomeipFieldInfo& someip, ExportInfo& info) const;
    std::string GetExportJsonInfo(std::vector<ExportInfo>&& infos) const;

  private:
    // Every daemon's QueryFieldInfo(name), appended to list; `where` names
    // the caller in the warnings. 0, or 4 when a daemon failed.
    std::int32_t AskDaemons(const String& name, FieldList& list, const char* where);

    bool initialized_{false};
    std::shared_ptr<tixtools::common::ToolsCommonClientManager> clientManager_;
    std::shared_ptr<tixtools::utils::NetProcess> netProcess_;
};

}  // namespace tixfield
}  // namespace tix

#endif
