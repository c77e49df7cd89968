// Method export: every daemon's methods with the identities and security
// labels of the applications that serve and use them.
#include <string>

#include "ara/vandu/common/jsonParser/json_writer.h"
#include "tix/tools/export_json.h"
#include "tix/tools/inspect/tix_method.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixmethod {

namespace w = tix::wardend;
using ara::vandu::common::jsonParser::JsonWriter;

namespace {

// Returns the first node whose full name, including a bracketed host, equals name, or null if
// there is none. The pointer refers into nodes, so it is valid only while that vector is alive and
// unchanged.
const tixnode::TixNodeInfo* FindNode(const std::vector<tixnode::TixNodeInfo>& nodes,
                                     const std::string& name) {
    for (const auto& node : nodes) {
        if (node.GetApplicationName() == name) {
            return &node;
        }
    }
    return nullptr;
}

// Writes just the three members; the surrounding object must already be open.
void WriteNode(JsonWriter& writer, const ExportNodeInfo& node) {
    writer.WriteKeyAndValue("node", node.node_, true);
    writer.WriteKeyAndValue("identity", node.identity_, true);
    writer.WriteKeyAndValue("selinuxLabel", node.selinuxLabel_, true);
}

// Builds one object whose "method" key holds an array with an object for each entry; without
// entries the array is empty. The writer works strictly in sequence, so each StartWriteJson needs
// its matching end call, innermost first.
std::string ToJson(const std::vector<ExportInfo>& infos) {
    JsonWriter writer;
    writer.StartWriteJson(JsonWriter::kObject);
    writer.WriteKey("method");
    writer.StartWriteJson(JsonWriter::kArray);
    for (const auto& info : infos) {
        writer.StartWriteJson(JsonWriter::kObject);
        writer.WriteKeyAndValue("name", info.name_, true);
        writer.WriteKeyAndValue("resource", info.resource_, true);
        inspect::WriteServiceIds(writer, info.serviceId_, info.instanceId_, info.networkBinding_);
        // Inside the lambda, w is the writer and hides the namespace alias of the same name.
        inspect::WriteObjects(writer, "client", info.client_,
                              [](JsonWriter& w, const auto& client) { WriteNode(w, client); });
        writer.WriteKey("server");
        writer.StartWriteJson(JsonWriter::kObject);
        // The "server" key is written in either case, so a method with clients but no known server
        // shows an empty object.
        if (!info.server_.node_.empty()) {
            WriteNode(writer, info.server_);
        }
        writer.EndObject();
        // Readers of the JSON find the "dds" key only for DDS methods.
        if (info.isDds_) {
            writer.WriteKey("dds");
            writer.StartWriteJson(JsonWriter::kObject);
            writer.WriteKey("domainId");
            // The cast names the 64-bit type outright instead of leaving the 16-bit id to implicit
            // promotion.
            writer.WriteValue(static_cast<std::uint64_t>(info.dds_.domainId_));
            writer.WriteKey("transportPlugin");
            writer.StartWriteJson(JsonWriter::kArray);
            for (const auto& t : info.dds_.transportPlugin_) {
                writer.WriteValue(t, true);
            }
            writer.EndArray();
            writer.WriteKeyAndValue("requestTopicName", info.dds_.requestTopicName_, true);
            writer.WriteKeyAndValue("replyTopicName", info.dds_.replyTopicName_, true);
            writer.EndObject();
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return writer.GetString();
}

}  // namespace

// Uses a TixNode of its own, which is why Init is called on each request. False covers both a
// failed set-up and an incomplete answer.
bool TixMethod::RequestNodeData(std::vector<tixnode::TixNodeInfo>& nodes) const {
    tixnode::TixNode node;
    if (node.Init() != 0) {
        TixLog::Error() << "[TixMethod][Init tix node failed]";
        return false;
    }
    if (node.QueryAll(nodes) != 0) {
        TixLog::Error() << "[TixMethod][Request tix node data failed]";
        return false;
    }
    return true;
}

// Checks the target, fetches methods and nodes, joins them by application name and saves the
// result. Nothing is written unless both queries are complete.
std::int32_t TixMethod::Export(const String& fileName, const String& path) {
    String full;
    const std::int32_t code = TixCommon::GetExportFilePath(fileName, path, full);
    // The target is checked before any daemon is asked, so a bad name or path fails without
    // waiting; its code is passed on unchanged.
    if (code != 0) {
        TixLog::Error() << "[Export][Get export file path failed]";
        return code;
    }
    MethodList list;
    // An incomplete list ends the export, whereas QueryAll would still hand out partial rows.
    if (!RequestMethodData(clientManager_, list)) {
        TixLog::Error() << "[Export][Request method data failed]";
        return -9;
    }
    std::vector<tixnode::TixNodeInfo> nodes;
    if (!RequestNodeData(nodes)) {
        TixLog::Error() << "[Export][Request node data failed]";
        // Same code as for failed method data; only the log tells the two apart.
        return -9;
    }
    std::vector<ExportInfo> infos;
    for (const auto& record : list) {
        const auto& reg = record.methodRegisterInfo;
        ExportInfo info;
        info.name_ = reg.methodName;
        info.serviceId_ = reg.serviceId;
        info.instanceId_ = std::to_string(reg.instanceId);
        // As in GetListResult, the first driver entry alone decides the binding.
        const auto first = reg.driverMethodInfo.begin();
        if (first != reg.driverMethodInfo.end() && first->first == w::DriverType::DDS) {
            const auto& d = first->second.ddsMethodInfo;
            info.resource_ = d.iamResource;
            info.networkBinding_ = "DDS";
            info.isDds_ = true;
            info.dds_.domainId_ = d.domainId;
            // Kept as separate names for a JSON array, not as the joined text of the list output.
            info.dds_.transportPlugin_ = inspect::TransportNames(d.transportQos);
            info.dds_.requestTopicName_ = d.requestTopicName;
            info.dds_.replyTopicName_ = d.replyTopicName;
        } else if (first != reg.driverMethodInfo.end() && first->first == w::DriverType::SOMEIP) {
            info.resource_ = first->second.someipMethodInfo.iamResource;
            info.networkBinding_ = "SOME/IP";
        } else {
            // The entry is not dropped for this: with a known server or client it is exported with
            // an empty resource and binding.
            TixLog::Warn() << "Unknown driver type!";
        }
        // Offline methods were not removed from the list, so the server's state is tested here. An
        // online server missing from the node list is left out as well, since its identity and
        // label are unknown.
        if (record.isPubOnline) {
            if (const auto* node = FindNode(nodes, record.pub)) {
                info.server_ = {record.pub, node->GetIdentity(), node->GetSelinuxLabel()};
            }
        }
        TixLog::Verbose() << "[GetNodeExportInfo][ methodInfoWithPubSub.subs.size()=" << record.subs.size();
        for (const auto& sub : record.subs) {
            // A client that is not among the running nodes is skipped without a message.
            if (const auto* node = FindNode(nodes, sub)) {
                info.client_.push_back({sub, node->GetIdentity(), node->GetSelinuxLabel()});
            }
        }
        // With an offline server and two clients, one of them running, the method is exported with
        // an empty server and one client; if neither client runs, it is left out.
        if (!info.server_.node_.empty() || !info.client_.empty()) {
            infos.push_back(std::move(info));
        }
    }
    // The JSON is complete in memory before saving starts, and the result of saving becomes the
    // result of the export.
    return TixCommon::SaveDataToDisk(full, ToJson(infos));
}

}  // namespace tixmethod
}  // namespace tix
