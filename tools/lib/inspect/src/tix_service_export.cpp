// Service export: the daemons are asked first, then the text is written under
// "<file>.active" (created exclusively, never through a link, with the
// process's default permissions), synced and renamed; a failure leaves no
// ".active" file of this call behind.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <string>

#include "ara/vandu/common/jsonParser/json_writer.h"
#include "tix/base/atomic_file.h"
#include "tix/tools/export_json.h"
#include "tix/tools/inspect/tix_service.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixservice {

namespace {

constexpr std::uint64_t kOneGiB = 1073741824ULL;
// These are the permission bits before the umask applies; a umask of 022, for example, leaves
// 0644.
constexpr unsigned kDefaultFileMode = 0666U;

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat doesn't follow links, so even a dangling link counts as an existing file and blocks
    // the name. If lstat fails for whatever reason, the path counts as absent.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Turns fileName_ and path_ into the two full names that Export works with, so it has to run
// before either is read. Returns 2 for a bad file name, 4 when the target already exists and 0
// otherwise.
std::int32_t TixService::CheckInputParam() {
    if (fileName_.empty() || !TixCommon::CheckOutputName(fileName_)) {
        TixLog::Error() << "[TixServiceExtract][fileName_ is invalid name][fileName=" << fileName_ << "]";
        return 2;
    }
    targetFileName_ = fileName_;
    writeFileName_ = fileName_ + ".active";
    if (!path_.empty()) {
        struct stat st {};
        // mkdir creates only the last directory level, and its result is ignored here. If the
        // directory is still missing afterwards, the export fails later when the file is opened.
        if (stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            (void)mkdir(path_.c_str(), 0777);
        }
        // No separator is inserted, so path_ must already end in a slash: "/tmp/" and "a.json"
        // give "/tmp/a.json".
        targetFileName_ = path_ + targetFileName_;
        writeFileName_ = path_ + writeFileName_;
    }
    if (Exists(targetFileName_)) {
        TixLog::Error() << "[TixServiceExtract][File is existing][file=" << targetFileName_ << "]";
        return 4;
    }
    TixLog::Info() << "[TixServiceExtract][targetFileName_=" << targetFileName_
                   << ", writeFileName_=" << writeFileName_ << "]";
    return 0;
}

// Returns 9 if the service or the node answers are incomplete, so no partial export is written.
// The two queries run one after the other, so a service may name a node that is gone by the second
// one; WriteServiceInfo then leaves that node's details out.
std::int32_t TixService::Write(String& json) {
    ServiceList list;
    if (!RequestServiceData(clientManager_, list)) {
        return 9;
    }
    // Instances that are only consumed stay in the export.
    ServiceList kept;
    kept.reserve(list.size());
    for (auto& r : list) {
        if (!r.isPubOnline) {
            r.pub.clear();
        }
        // Unlike RemoveOfflineServices, this keeps records that have only subscribers. An offline
        // publisher "a" with subscriber "b" stays in the export with an empty offering name;
        // without "b" the record is dropped.
        if (!r.pub.empty() || !r.subs.empty()) {
            kept.push_back(std::move(r));
        }
    }
    std::vector<TixServiceInfo> services;
    GetListResult(kept, services);
    tixnode::TixNode node;
    std::vector<tixnode::TixNodeInfo> nodes;
    if (node.Init() != 0 || node.QueryAll(nodes) != 0) {
        return 9;
    }
    json = WriteJson(services, nodes);
    TixLog::Verbose() << "Tixservice export json: " << json;
    return 0;
}

TixService::String TixService::WriteJson(const std::vector<TixServiceInfo>& services,
                                         const std::vector<tixnode::TixNodeInfo>& nodes) const {
    return inspect::ExportDocument(
        "service", services,
        [&](JsonWriter& writer, const TixServiceInfo& service) { WriteServiceInfo(writer, service, nodes); });
}

void TixService::WriteServiceInfo(JsonWriter& writer, const TixServiceInfo& service,
                                  const std::vector<tixnode::TixNodeInfo>& nodes) const {
    writer.StartWriteJson(JsonWriter::kObject);
    writer.WriteKeyAndValue("name", service.GetServiceType(), true);
    inspect::WriteServiceIds(writer, service.GetServiceId(), service.GetInstanceId(),
                             service.GetNetworkBinding());
    writer.WriteKeyAndValue("resource", service.GetIAMResourceName(), true);
    // The first node record of the offering application only: one object
    // never carries a key twice.
    writer.WriteKey("offer");
    writer.StartWriteJson(JsonWriter::kObject);
    const String offer = service.GetOfferServiceNode();
    // If no node record matches the offering name, offer is written as an empty object, so the key
    // is present in each service.
    for (const auto& node : nodes) {
        if (node.GetApplicationName() == offer) {
            writer.WriteKeyAndValue("node", offer, true);
            writer.WriteKeyAndValue("identity", node.GetIdentity(), true);
            writer.WriteKeyAndValue("selinuxLabel", node.GetSelinuxLabel(), true);
            break;
        }
    }
    writer.EndObject();
    writer.WriteKey("find");
    writer.StartWriteJson(JsonWriter::kArray);
    for (const auto& name : service.GetFindServiceNode()) {
        // There is no break here: each matching node record yields its own object, so a name with
        // two records appears twice in the array. A name without a record is left out.
        for (const auto& node : nodes) {
            if (node.GetApplicationName() == name) {
                writer.StartWriteJson(JsonWriter::kObject);
                writer.WriteKeyAndValue("node", name, true);
                writer.WriteKeyAndValue("identity", node.GetIdentity(), true);
                writer.WriteKeyAndValue("selinuxLabel", node.GetSelinuxLabel(), true);
                writer.EndObject();
            }
        }
    }
    writer.EndArray();
    if (service.GetNetworkBinding() == "DDS") {
        ExportServiceDdsInfo(writer, service);
    }
    writer.EndObject();
}

void TixService::ExportServiceDdsInfo(JsonWriter& writer, const TixServiceInfo& service) const {
    writer.WriteKey("dds");
    writer.StartWriteJson(JsonWriter::kObject);
    writer.WriteKey("domain");
    // GetListResult stored the id as decimal text; it is read back here to be written as a number.
    // strtoul gives 0 for an empty string.
    writer.WriteValue(static_cast<std::uint64_t>(std::strtoul(service.GetDomainId().c_str(), nullptr, 10)));
    writer.WriteKey("transportPlugin");
    writer.StartWriteJson(JsonWriter::kArray);
    std::vector<String> transports;
    // GetListResult stored the transports as one joined string, which is split again so that each
    // becomes an array item of its own.
    StringSplit(service.GetTransportPlugin(), transports);
    for (const auto& t : transports) {
        writer.WriteValue(t, true);
    }
    writer.EndArray();
    writer.EndObject();
}

// Only logs: neither a failed statvfs nor low space stops the export. A disk that really fills up
// shows later as a failed write or sync, which Export reports as 7.
void TixService::CheckDisk() const {
    TixLog::Verbose() << "[TixService][Begin to check disk]";
    const String dir = path_.empty() ? String(".") : path_;
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0) {
        TixLog::Warn() << "[TixService][Fail to check file system status]";
    } else if (static_cast<std::uint64_t>(fs.f_bsize) * fs.f_bavail <= kOneGiB) {
        TixLog::Warn("TixService_checkdisk", 500) << "[TixService][Less than 1GB of free space on disk]";
    }
    TixLog::Verbose() << "[TixService][Check free disk finished]";
}

std::int32_t TixService::Export(const String& fileName, const String& path) {
    // Held for the whole call because fileName_, path_ and the two names derived from them are
    // members that the helpers read. Two exports running at once on one object would otherwise
    // overwrite each other's names.
    std::lock_guard<std::mutex> lock(exportMutex_);
    // Without this, a call with an empty path would write into the directory of the previous call.
    path_.clear();
    if (!path.empty()) {
        String checked;
        if (TixCommon::CheckPathName(path, checked) != 0) {
            return 3;
        }
        path_ = checked;
    }
    fileName_ = fileName;
    std::int32_t code = CheckInputParam();
    if (code != 0) {
        return code;
    }
    // An early exit that spares the daemons a query. It can't rule out a file created afterwards,
    // which is why kTempExists from Open below leads to the same code 5.
    if (Exists(writeFileName_)) {
        TixLog::Error() << "[TixServiceExtract][Write the same file name, please check the file name]";
        return 5;
    }
    // The daemons first: a failed query creates no file.
    String json;
    code = Write(json);
    if (code != 0) {
        return code;
    }
    CheckDisk();
    // Created exclusively, never through a link; the destructor removes the
    // temporary file on every failure below.
    base::AtomicFileOptions options;
    options.mode = kDefaultFileMode;
    base::AtomicFile file;
    switch (file.Open(targetFileName_, options)) {
        case base::AtomicFileStatus::kOk:
            TixLog::Info() << "[" << writeFileName_ << " is opened successful!]";
            break;
        case base::AtomicFileStatus::kTempExists:
            TixLog::Error() << "[TixServiceExtract][Write the same file name, please check the file name]";
            return 5;
        default:
            TixLog::Error() << "[Open jsonfile " << writeFileName_ << " failed!]";
            return 6;
    }
    if (!file.Write(json)) {
        TixLog::Error() << "[TixService][Write json data failed!]";
        return 7;
    }
    TixLog::Info() << "[TixService][Start to rename " << writeFileName_ << " to " << targetFileName_ << "]";
    switch (file.Commit()) {
        case base::AtomicFileStatus::kOk:
            TixLog::Info() << "[TixService][Rename " << writeFileName_ << " to " << targetFileName_
                           << " done]";
            return 0;
        // The target may have appeared since CheckInputParam looked for it, so this reports the
        // same code 4 as that earlier test.
        case base::AtomicFileStatus::kFinalExists:
            TixLog::Error() << "[TixServiceExtract][File is existing][file=" << targetFileName_ << "]";
            return 4;
        case base::AtomicFileStatus::kSyncFailed:
        case base::AtomicFileStatus::kWriteFailed:
            TixLog::Error("TixService_fsync", 500) << "[TixService][Sync file data failed]";
            return 7;
        default:
            TixLog::Error() << "[TixService][Rename " << writeFileName_ << " to " << targetFileName_
                            << " failed]";
            return 8;
    }
}

}  // namespace tixservice
}  // namespace tix
