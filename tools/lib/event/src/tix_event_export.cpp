// Event export: every event with the identities and security labels of its
// publishing and subscribing applications.
#include <cstdlib>

#include "ara/vandu/common/jsonParser/json_writer.h"
#include "tix/tools/event/tix_event.h"
#include "tix/tools/export_json.h"
#include "tix/tools/inspect_util.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixevent {

// The path is settled first, so a bad file name costs no daemon query. A nonzero code from any
// step is returned as it is, and the file is written only after both queries have succeeded. The
// records kept from an earlier export stay in place when a query fails.
std::int32_t TixEvent::Export(const String& fileName, const String& path) {
    String full;
    const std::int32_t code = TixCommon::GetExportFilePath(fileName, path, full);
    if (code != 0) {
        return code;
    }
    std::vector<TixEventInfo> events;
    std::vector<tixnode::TixNodeInfo> nodes;
    const std::int32_t queried = GetExportInfo(events, nodes);
    if (queried != 0) {
        return queried;
    }
    GetEventInfo(events, nodes);
    return TixCommon::SaveDataToDisk(full, ExportJsonInfo());
}

// Asks for events of all types first and then for the nodes. Each of the three failures is logged
// with its own text but returns the same -9, so the log alone tells them apart. The events may
// already be filled when the node step fails.
std::int32_t TixEvent::GetExportInfo(std::vector<TixEventInfo>& events,
                                     std::vector<tixnode::TixNodeInfo>& nodes) {
    auto filter = std::make_shared<EventFilter>();
    filter->type = EventFilter::Type::ALL;
    filter->communicableType = EventFilter::CommunicableType::UNDEFINED;
    if (QueryAll(events, filter) != 0) {
        TixLog::Error() << "Failed to query event info messages from the wardend";
        return -9;
    }
    tixnode::TixNode node;
    if (node.Init() != 0) {
        TixLog::Error() << "TixNode init failed";
        return -9;
    }
    if (node.QueryAll(nodes) != 0) {
        TixLog::Error() << "Failed to query node info messages from the wardend";
        return -9;
    }
    return 0;
}

// Joins the two lists by application name. A subscriber name that two nodes carry gives two
// entries in subNodeInfos_, and a name that no node carries gives none.
void TixEvent::GetEventInfo(const std::vector<TixEventInfo>& events,
                            const std::vector<tixnode::TixNodeInfo>& nodes) {
    std::vector<ExportInfo> infos;
    infos.reserve(events.size());
    for (const auto& e : events) {
        ExportInfo info;
        info.name_ = e.eventName;
        info.resourceInfo_ = e.resource;
        info.serviceId_ = e.serviceId;
        info.instanceId_ = e.instanceId;
        info.networkBinding_ = e.networkBinding;
        const bool dds = info.networkBinding_ == "DDS";
        // Tested on the whole plugin text, before it is split at the slashes. A binding other than
        // DDS is never marked, whatever its plugin text says.
        info.isMbuf_ = dds && e.transportPlugin.find("DSHM(MBUF)") != String::npos;
        for (const auto& s : e.subscribers) {
            for (const auto& n : nodes) {
                if (n.GetApplicationName() == s) {
                    info.subNodeInfos_.push_back({s, n.GetIdentity(), n.GetSelinuxLabel()});
                }
            }
        }
        // The loop runs on after a match, so the last node with the publisher's name counts.
        // Without a match node_ stays empty, which ExportPubInfo takes as the sign that there is
        // nothing to write.
        for (const auto& n : nodes) {
            if (n.GetApplicationName() == e.publisher) {
                info.pubNodeInfo_ = {e.publisher, n.GetIdentity(), n.GetSelinuxLabel()};
            }
        }
        if (dds) {
            GetEventInfoForDDS(e, info);
        }
        infos.push_back(std::move(info));
    }
    // The list is built aside and replaces the old one as a whole, so a second export does not add
    // to the first.
    exportInfos_ = std::move(infos);
}

// Called for DDS events alone. The domain arrives as text and is read in base 10: "12" gives 12,
// and text that does not start with a number gives 0.
void TixEvent::GetEventInfoForDDS(const TixEventInfo& event, ExportInfo& info) const {
    info.ddsInfo_.topicName_ = event.topicName;
    info.ddsInfo_.domain_ = std::strtoull(event.domainId.c_str(), nullptr, 10);
    inspect::SplitSlash(event.transportPlugin, info.ddsInfo_.transportPlugins_);
    info.ddsInfo_.isFSHMMulticast_ = event.isFSHMMulticast;
    info.ddsInfo_.fshmMulticastAddr_ = event.fshmMulticast;
}

std::string TixEvent::ExportJsonInfo() {
    return inspect::ExportDocument("event", exportInfos_, [this](JsonWriter& writer, const ExportInfo& info) {
        ExportEventInfo(writer, info);
    });
}

// The dds object is written under the same binding test by which GetEventInfo filled ddsInfo_, so
// the two conditions have to change together. Events of other bindings have no dds key at all.
void TixEvent::ExportEventInfo(JsonWriter& writer, const ExportInfo& info) const {
    writer.StartWriteJson(JsonWriter::kObject);
    writer.WriteKeyAndValue("name", info.name_, true);
    inspect::WriteServiceIds(writer, info.serviceId_, info.instanceId_, info.networkBinding_);
    writer.WriteKey("isMbuf");
    writer.WriteValue(info.isMbuf_);
    ExportSubInfo(writer, info);
    ExportPubInfo(writer, info);
    if (info.networkBinding_ == "DDS") {
        ExportEventDdsInfo(writer, info);
    }
    writer.EndObject();
}

void TixEvent::ExportSubInfo(JsonWriter& writer, const ExportInfo& info) const {
    writer.WriteKey("subscribe");
    writer.StartWriteJson(JsonWriter::kObject);
    // The resource belongs to the subscribing side as a whole, so it stands once beside the
    // nodeInfo array and not inside its entries.
    writer.WriteKeyAndValue("resource", info.resourceInfo_.subResource, true);
    inspect::WriteArray(writer, "nodeInfo", info.subNodeInfos_,
                        [this](JsonWriter& w, const ExportNodeInfo& node) { ExportSubNodeInfo(w, node); });
    writer.EndObject();
}

void TixEvent::ExportPubInfo(JsonWriter& writer, const ExportInfo& info) const {
    writer.WriteKey("publish");
    writer.StartWriteJson(JsonWriter::kObject);
    // The publish key is written in either case. Without a known publisher node its object is
    // empty, and the resource is left out together with the node fields.
    if (!info.pubNodeInfo_.node_.empty()) {
        writer.WriteKeyAndValue("node", info.pubNodeInfo_.node_, true);
        writer.WriteKeyAndValue("identity", info.pubNodeInfo_.identity_, true);
        writer.WriteKeyAndValue("selinuxLabel", info.pubNodeInfo_.selinuxLabel_, true);
        writer.WriteKeyAndValue("resource", info.resourceInfo_.pubResource, true);
    }
    writer.EndObject();
}

void TixEvent::ExportEventDdsInfo(JsonWriter& writer, const ExportInfo& info) const {
    const auto& dds = info.ddsInfo_;
    writer.WriteKey("dds");
    writer.StartWriteJson(JsonWriter::kObject);
    writer.WriteKeyAndValue("topicName", dds.topicName_, true);
    writer.WriteKey("domain");
    writer.WriteValue(dds.domain_);
    writer.WriteKey("transportPlugin");
    writer.StartWriteJson(JsonWriter::kArray);
    // Found while the array is written but used after EndArray, because the multicast keys belong
    // to the dds object. The comparison is exact: the list "DSHM(MBUF)", "FSHM" sets it through
    // its second entry, and "DSHM(MBUF)" alone does not.
    bool fshm = false;
    for (const auto& t : dds.transportPlugins_) {
        writer.WriteValue(t, true);
        fshm = fshm || t == "FSHM";
    }
    writer.EndArray();
    if (fshm) {
        writer.WriteKey("isFSHMMulticast");
        writer.WriteValue(dds.isFSHMMulticast_);
        // The address is written only for multicast, so a reader of the document must expect the
        // key to be absent.
        if (dds.isFSHMMulticast_) {
            writer.WriteKey("fshmMulticastAddr");
            writer.WriteValue(dds.fshmMulticastAddr_, true);
        }
    }
    writer.EndObject();
}

void TixEvent::ExportSubNodeInfo(JsonWriter& writer, const ExportNodeInfo& node) const {
    writer.StartWriteJson(JsonWriter::kObject);
    if (!node.node_.empty()) {
        writer.WriteKeyAndValue("node", node.node_, true);
        writer.WriteKeyAndValue("identity", node.identity_, true);
        writer.WriteKeyAndValue("selinuxLabel", node.selinuxLabel_, true);
    }
    writer.EndObject();
}

}  // namespace tixevent
}  // namespace tix
