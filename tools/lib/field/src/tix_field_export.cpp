// Field export: every field with the identities and security labels of its
// server and clients, and each accessor's resource.
#include <string>

#include "ara/vandu/common/jsonParser/json_writer.h"
#include "tix/tools/export_json.h"
#include "tix/tools/field/tix_field_impl.h"
#include "tix/tools/inspect/tix_node.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixfield {

namespace w = tix::wardend;
using ara::vandu::common::jsonParser::JsonWriter;

namespace {

// Adds its keys to whatever object the caller has open and opens none itself. The same helper can
// therefore fill an element of the client's nodeInfo list and write straight into the server
// object.
void WriteNode(JsonWriter& writer, const ExportNodeInfo& node) {
    writer.WriteKeyAndValue("node", node.node_, true);
    writer.WriteKeyAndValue("identity", node.identity_, true);
    writer.WriteKeyAndValue("selinuxLabel", node.selinuxLabel_, true);
}

// The resources of the notifier (as given), setter and getter the field has.
void WriteAccessResources(JsonWriter& writer, const ExportInfo& info, const std::string& notifyResource) {
    // A missing accessor leaves its key out altogether instead of writing an empty string. The
    // flags come from the ConvertExportInfo overload that matched the field's binding.
    if (info.hasNotify_) {
        writer.WriteKeyAndValue("notifyResource", notifyResource, true);
    }
    if (info.hasSetter_) {
        writer.WriteKeyAndValue("setterResource", info.setterResource_, true);
    }
    if (info.hasGetter_) {
        writer.WriteKeyAndValue("getterResource", info.getterResource_, true);
    }
}

// Differs from the server section in which notifier resource it passes on: clients show
// subResource, the server pubResource. Setter and getter resources are the same in both sections.
void ExportClientsInfo(JsonWriter& writer, const ExportInfo& info) {
    writer.WriteKey("client");
    writer.StartWriteJson(JsonWriter::kObject);
    WriteAccessResources(writer, info, info.notifyResourceInfo_.subResource);
    inspect::WriteObjects(writer, "nodeInfo", info.client_,
                          [](JsonWriter& w, const auto& client) { WriteNode(w, client); });
    writer.EndObject();
}

// These values come from the binding's registration and not from the node lookup, so they are
// filled even if the publisher's node was not found.
void ExportNetInfo(JsonWriter& writer, const ExportInfo& info) {
    writer.WriteKey("network");
    writer.StartWriteJson(JsonWriter::kObject);
    writer.WriteKeyAndValue("vlan", info.serverNet_.vlan_, true);
    writer.WriteKeyAndValue("ip", info.serverNet_.ip_, true);
    writer.WriteKeyAndValue("netmask", info.serverNet_.netmask_, true);
    writer.EndObject();
}

void ExportServerInfo(JsonWriter& writer, const ExportInfo& info) {
    writer.WriteKey("server");
    writer.StartWriteJson(JsonWriter::kObject);
    ExportNetInfo(writer, info);
    WriteAccessResources(writer, info, info.notifyResourceInfo_.pubResource);
    // An empty name means GetExportInfo found no node for the publisher. The server object then
    // still holds the network and the resources, but no node, identity or selinuxLabel keys.
    if (!info.server_.node_.empty()) {
        WriteNode(writer, info.server_);
    }
    writer.EndObject();
}

// Depends on dds_, which only the DDS overload of ConvertExportInfo fills, so the caller checks
// the binding first.
void ExportDDSInfo(JsonWriter& writer, const ExportInfo& info) {
    const auto& dds = info.dds_;
    writer.WriteKey("dds");
    writer.StartWriteJson(JsonWriter::kObject);
    writer.WriteKey("domain");
    // The cast settles which WriteValue overload is taken, so the domain goes out as an unsigned
    // number whatever integer type domainId_ has.
    writer.WriteValue(static_cast<std::uint64_t>(dds.domainId_));
    if (info.hasNotify_) {
        writer.WriteKeyAndValue("notifyTopicName", dds.notifyTopicName_, true);
    }
    if (info.hasGetter_) {
        writer.WriteKeyAndValue("getterRequestTopicName", dds.getterRequestTopicName_, true);
        writer.WriteKeyAndValue("getterReplyTopicName", dds.getterReplyTopicName_, true);
    }
    if (info.hasSetter_) {
        // These keys start with "set" while the getter's start with "getter". Whoever reads the
        // export has to look them up in exactly this spelling.
        writer.WriteKeyAndValue("setRequestTopicName", dds.setRequestTopicName_, true);
        writer.WriteKeyAndValue("setReplyTopicName", dds.setReplyTopicName_, true);
    }
    writer.WriteKey("transportPlugin");
    writer.StartWriteJson(JsonWriter::kArray);
    for (const auto& t : dds.transportPlugin_) {
        writer.WriteValue(t, true);
    }
    writer.EndArray();
    writer.EndObject();
}

void ExportFieldInfo(JsonWriter& writer, const ExportInfo& info) {
    writer.StartWriteJson(JsonWriter::kObject);
    writer.WriteKeyAndValue("name", info.name_, true);
    inspect::WriteServiceIds(writer, info.serviceId_, info.instanceId_, info.networkBinding_);
    ExportClientsInfo(writer, info);
    ExportServerInfo(writer, info);
    // The text must stay equal to the one ConvertExportInfo stores for DDS; changing only one of
    // the two would silently drop the dds section.
    if (info.networkBinding_ == "DDS") {
        ExportDDSInfo(writer, info);
    }
    writer.EndObject();
}

}  // namespace

// Resolves the target path before querying, so a bad file name or path costs no request. A path or
// save failure returns the helper's own code, while either failed query returns -9. Nothing is
// written unless both queries succeed.
std::int32_t TixFieldImpl::Export(const String& fileName, const String& path) {
    TixLog::Info() << "[TixFieldImpl][Start to export fieldInfo of authority][fileName=" << fileName
                   << ", path=" << path << "]";
    String full;
    std::int32_t code = TixCommon::GetExportFilePath(fileName, path, full);
    if (code != 0) {
        TixLog::Error() << "[TixFieldImpl][Get export filePath failed]";
        return code;
    }
    FieldList list;
    if (QueryField(list, "ALL") != kSuccess) {
        TixLog::Error() << "[TixFieldImpl][Query fieldInfo failed]";
        return -9;
    }
    std::vector<tixnode::TixNodeInfo> nodes;
    // Fetched once and shared by all fields, which GetExportInfo then joins to nodes by
    // application name.
    if (QueryNodeInfo(nodes) != 0) {
        TixLog::Error() << "[TixFieldImpl][Query nodeInfo failed]";
        return -9;
    }
    code = TixCommon::SaveDataToDisk(full, GetExportJsonInfo(GetExportInfo(list, nodes)));
    if (code != 0) {
        TixLog::Error() << "[TixFieldImpl][ExportInfo save to disk failed]";
    }
    return code;
}

// Uses a TixNode of its own for each call. The codes 1 (init) and 4 (request) tell the two
// failures apart here, but Export only tests for nonzero and turns both into -9.
std::int32_t TixFieldImpl::QueryNodeInfo(std::vector<tixnode::TixNodeInfo>& nodes) {
    tixnode::TixNode node;
    if (node.Init() != 0) {
        TixLog::Error() << "[TixFieldImpl][Init tix node failed]";
        return 1;
    }
    if (node.QueryAll(nodes) != 0) {
        TixLog::Error() << "[TixFieldImpl][Request tix node data failed]";
        return 4;
    }
    return 0;
}

// Yields one entry per record, in list order. Binding details come from the registration,
// identities and labels from a search through nodes for each publisher and subscriber name.
std::vector<ExportInfo> TixFieldImpl::GetExportInfo(const FieldList& list,
                                                    const std::vector<tixnode::TixNodeInfo>& nodes) const {
    std::vector<ExportInfo> infos;
    infos.reserve(list.size());
    for (const auto& record : list) {
        const auto& reg = record.fieldRegisterInfo;
        ExportInfo info;
        info.name_ = reg.fieldName;
        // The generic lambda lets overload resolution pick the ConvertExportInfo that fits the DDS
        // or SOME/IP part. If no binding is recognised, the record is still exported with its name
        // and any nodes found.
        if (!inspect::VisitFirstBinding(reg.driverFieldInfo, &w::FieldInfo::ddsFieldInfo,
                                        &w::FieldInfo::someipFieldInfo,
                                        [&](const auto& part) { ConvertExportInfo(part, info); })) {
            TixLog::Warn() << "[TixFieldImpl][Unknown driver type]";
        }
        for (const auto& sub : record.subs) {
            for (const auto& node : nodes) {
                // The first node with this name wins, and a subscriber without a node is left out.
                // With subs a and b and a node only for a, client_ ends up holding just a.
                if (node.GetApplicationName() == sub) {
                    info.client_.push_back({sub, node.GetIdentity(), node.GetSelinuxLabel()});
                    break;
                }
            }
        }
        for (const auto& node : nodes) {
            // If no node matches, server_ keeps its empty name, which is what ExportServerInfo
            // tests for.
            if (node.GetApplicationName() == record.pub) {
                info.server_ = {record.pub, node.GetIdentity(), node.GetSelinuxLabel()};
                break;
            }
        }
        infos.push_back(std::move(info));
    }
    return infos;
}

void TixFieldImpl::ConvertExportInfo(const w::DDSFieldInfo& dds, ExportInfo& info) const {
    info.serviceId_ = dds.serviceId;
    info.instanceId_ = std::to_string(dds.instanceId);
    info.serverNet_ = {dds.vlan, dds.networkIP, dds.subnetMask};
    info.networkBinding_ = "DDS";
    info.dds_.domainId_ = dds.domainId;
    info.dds_.transportPlugin_ = inspect::TransportNames(dds.transportQos);
    if (dds.hasNotify) {
        info.hasNotify_ = true;
        // A DDS notifier has a single resource, so the client and server sections show the same
        // value.
        info.notifyResourceInfo_ = {dds.notifyInfo.iamResource, dds.notifyInfo.iamResource};
        info.dds_.notifyTopicName_ = dds.notifyInfo.topicName;
    }
    if (dds.hasSetter) {
        info.hasSetter_ = true;
        info.setterResource_ = dds.setterInfo.iamResource;
        info.dds_.setRequestTopicName_ = dds.setterInfo.requestTopicName;
        info.dds_.setReplyTopicName_ = dds.setterInfo.replyTopicName;
    }
    if (dds.hasGetter) {
        info.hasGetter_ = true;
        info.getterResource_ = dds.getterInfo.iamResource;
        info.dds_.getterRequestTopicName_ = dds.getterInfo.requestTopicName;
        info.dds_.getterReplyTopicName_ = dds.getterInfo.replyTopicName;
    }
}

// Leaves dds_ untouched, which is fine because the "SOME/IP" binding set here makes
// ExportFieldInfo skip the dds section.
void TixFieldImpl::ConvertExportInfo(const w::SomeipFieldInfo& someip, ExportInfo& info) const {
    info.serviceId_ = someip.serviceId;
    info.instanceId_ = std::to_string(someip.instanceId);
    info.serverNet_ = {someip.vlan, someip.networkIP, someip.subnetMask};
    info.networkBinding_ = "SOME/IP";
    if (someip.hasNotify) {
        info.hasNotify_ = true;
        // Unlike DDS, the server has its own resource here, so the two sections can differ. The
        // order in the braces must follow the member order of the struct.
        info.notifyResourceInfo_ = {someip.notifyInfo.serverIamResource, someip.notifyInfo.iamResource};
    }
    if (someip.hasGetter) {
        info.hasGetter_ = true;
        info.getterResource_ = someip.getterInfo.iamResource;
    }
    if (someip.hasSetter) {
        info.hasSetter_ = true;
        info.setterResource_ = someip.setterInfo.iamResource;
    }
}

std::string TixFieldImpl::GetExportJsonInfo(std::vector<ExportInfo>&& infos) const {
    return inspect::ExportDocument("field", infos, [this](JsonWriter& writer, const ExportInfo& info) {
        ExportFieldInfo(writer, info);
    });
}

}  // namespace tixfield
}  // namespace tix
