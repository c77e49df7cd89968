/*
 * Records messages into a new bag. Init() checks the parameters, derives the names and opens a
 * file ending in ".bag.active"; Write() turns each message into a bag record, appends it and
 * pushes it to disk; Stop() closes the file and gives it its final ".bag" name. isOpen_ marks the
 * time between a successful Init() and the stop, and writes outside it are refused. All public
 * calls take mutex_, so threads may share one writer.
 */
#include "tix/tixbag/tix_bag_writer.h"

#include <limits.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "securec.h"
#include "tix/base/atomic_file.h"
#include "tix/tixbag/bag_results.h"
#include "tix/tixbag/detail/bag_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

TixBagWriter::TixBagWriter(const std::string& bagName, const std::string& bagVersion,
                           FileCompressionType compressionType, const std::string& bagPath)
    : bagName_(bagName),
      bagVersion_(bagVersion),
      bagPath_(bagPath),
      compressionType_(compressionType),
      bagFile_(std::make_shared<TixBagFile>()) {
    TixLog::InitLog();
}

// A bag still open is closed and renamed here, with its result dropped; callers who need the
// result have to call Stop() themselves. StopLocked() is used because mutex_ is already held and
// cannot be locked twice.
TixBagWriter::~TixBagWriter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isOpen_) {
        (void)StopLocked();
    }
}

// Checks the parameters and derives the file names. The folder is created only after all checks
// have passed, so a refused parameter leaves nothing on disk. A repeated call is harmless to
// bagPath_, as the slash is added only if it is missing.
std::int32_t TixBagWriter::CheckInputParam() {
    if (!bagPath_.empty() && bagPath_[0] != '/') {
        TixLog::Error() << "[CheckInputParam bagPath_ is not absolute path][path=" << bagPath_ << "]";
        return bagwriter::kRelativeDirectory;
    }
    if (!bagPath_.empty() && bagPath_.back() != '/') {
        bagPath_ += '/';
    }
    // Exactly one digit, a dot and one digit are accepted: "2.3" passes, "2.10" fails on its
    // length and "12." on its characters.
    if (bagVersion_.size() != 3) {
        TixLog::Error() << "[CheckInputParam bagVersion_ is invalid value][version=" << bagVersion_ << "]";
        return bagwriter::kBadVersion;
    }
    if (!std::isdigit(static_cast<unsigned char>(bagVersion_[0])) || bagVersion_[1] != '.' ||
        !std::isdigit(static_cast<unsigned char>(bagVersion_[2]))) {
        TixLog::Error() << "[CheckInputParam bagVersion_ is invalid string][version=" << bagVersion_ << "]";
        return bagwriter::kBadVersion;
    }
    std::string name = bagName_;
    // "trip" and "trip.bag" both lead to "trip.bag". The name ".bag" alone becomes empty and is
    // refused below.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".bag") == 0) {
        name.erase(name.size() - 4);
    }
    if (name.empty()) {
        TixLog::Error() << "[CheckInputParam bagName_ is invalid name][bagName=" << name << "]";
        return bagwriter::kEmptyName;
    }
    targetFileName_ = name + ".bag";
    writeFileName_ = name + ".bag.active";
    // Taken before the folder is put in front, because OpenWrite() receives the folder and the
    // bare name separately.
    activeFileName_ = writeFileName_;
    if (!bagPath_.empty()) {
        bagcommon::MakeFolder(bagPath_);
    }
    targetFileName_ = bagPath_ + targetFileName_;
    writeFileName_ = bagPath_ + writeFileName_;
    TixLog::Info() << "[TixBagWriter init][targetFileName_=" << targetFileName_
                   << ", writeFileName_=" << writeFileName_ << "]";
    return bagwriter::kOk;
}

std::int32_t TixBagWriter::Init() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (isOpen_) {
        TixLog::Error() << "[TixBagWriter init][Write the same file name, please check the file name]";
        return bagwriter::kActiveExists;
    }
    const std::int32_t checked = CheckInputParam();
    if (checked != 0) {
        return checked;
    }
    unsigned major = 0;
    unsigned minor = 0;
    if (sscanf_s(bagVersion_.c_str(), "%u.%u", &major, &minor) != 2) {
        TixLog::Error() << "[TixBagWriter init][Writer get version failed!]";
        return bagwriter::kVersionUnparsable;
    }
    // "2.3" becomes 2 * 100 + 3 * 10 = 230, the scale on which the reader compares versions. "0.9"
    // becomes 90 and is refused as below 100.
    const std::uint32_t version = major * 100 + minor * 10;
    if (version < 100 || version > CURRENT_BAG_VERSION) {
        TixLog::Error() << "[TixBagWriter init][Bag version is out of range]";
        return bagwriter::kBadVersion;
    }
    char resolved[PATH_MAX];
    struct stat st;
    // Two tests are needed: realpath() fails on a link whose target is missing, but lstat() still
    // sees the link itself. Either one means that the name is taken, so an active file left from
    // an earlier recording is not overwritten.
    if (realpath(writeFileName_.c_str(), resolved) != nullptr || lstat(writeFileName_.c_str(), &st) == 0) {
        TixLog::Error() << "[TixBagWriter init][Write the same file name, please check the file name]";
        return bagwriter::kActiveExists;
    }
    bagFile_->SetCompressionType(compressionType_);
    bagFile_->SetVersion(version);
    // The test above and the open below are separate steps; exclusive creation covers a file that
    // appears between them.
    bagFile_->SetExclusiveCreate(true);
    const std::int32_t r = bagFile_->OpenWrite(writeFileName_, bagPath_, activeFileName_);
    if (r == bagfile::kNoCompressor) {
        // The file was created and its header written: it goes again.
        TixLog::Error() << "[Writer compression init failed][fileName=" << writeFileName_ << "]";
        (void)bagFile_->CloseWrite();
        std::remove(writeFileName_.c_str());
        return bagwriter::kCompressorFailed;
    }
    if (r != 0) {
        TixLog::Error() << "[Writer open write file failed][fileName=" << writeFileName_ << "]";
        return bagwriter::kOpenFailed;
    }
    // Set last, so that every failure above leaves the writer closed and Init() can be called
    // again.
    isOpen_ = true;
    return bagwriter::kOk;
}

// Appends one message with the given time. A message without event information or with an empty
// payload is refused before anything reaches the file. Once the record is written the result is
// kOk, even if the disk check, flush or sync that follows reports a problem, since those are only
// logged.
std::int32_t TixBagWriter::Write(const std::shared_ptr<EventMsgInfo>& msg, std::uint64_t time) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isOpen_) {
        TixLog::Error() << "[TixBagWriter write][Maybe bag file is not created]";
        return bagwriter::kNotOpen;
    }
    if (!msg || !msg->GetEventInfoStatus()) {
        TixLog::Error() << "[TixBagWriter write][Get eventInfo from eventMsgInfo failed]";
        return bagwriter::kMessageNotInitialised;
    }
    const auto& buffer = msg->GetBuffer();
    if (buffer.empty()) {
        TixLog::Error()
            << "[TixBagWriter write][Get msg buffer from eventMsgInfo failed, because buffer is empty]";
        return bagwriter::kNoPayload;
    }
    const auto& info = msg->GetEventInfo();
    EventMsg out;
    out.dataType_ = info.dataType;
    out.msgDef_ = msg->GetEventDataTypeRef();
    TixLog::Verbose() << "[TixBagWriter write][Get msg def from eventMsgInfo][size=" << out.msgDef_.size()
                      << "]";
    out.eventName_ = info.shortName;
    const auto dds = info.driverEventInfo.find(static_cast<tix::wardend::DriverType>(0));
    const auto someip = info.driverEventInfo.find(static_cast<tix::wardend::DriverType>(1));
    // Driver type 0 wins if the event has both kinds of information. The instance name becomes
    // part of the event name, so "speed" with instance "front" is recorded as "speed[front]" and
    // stays apart from other instances. Without either entry the plain name is used.
    if (dds != info.driverEventInfo.end()) {
        out.driverType_ = static_cast<tix::wardend::DriverType>(0);
        if (!dds->second.ddsEventInfo.instanceShortName.empty()) {
            out.eventName_ += "[" + dds->second.ddsEventInfo.instanceShortName + "]";
        }
        out.ddsEventInfo_ = dds->second.ddsEventInfo;
        out.someipEventInfo_ = dds->second.someipEventInfo;
    } else if (someip != info.driverEventInfo.end()) {
        out.driverType_ = static_cast<tix::wardend::DriverType>(1);
        if (!someip->second.someipEventInfo.instanceShortName.empty()) {
            out.eventName_ += "[" + someip->second.someipEventInfo.instanceShortName + "]";
        }
        out.ddsEventInfo_ = someip->second.ddsEventInfo;
        out.someipEventInfo_ = someip->second.someipEventInfo;
    }
    out.serializeConfig_ = info.serializeConfig;
    const std::int32_t r =
        bagFile_->Write(out, time, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    if (r == bagfile::kChunkDropped) {
        TixLog::Error() << "[TixBagWriter write][Compress data failed]";
        return bagwriter::kCompressionFailed;
    }
    if (r != 0) {
        return bagwriter::kWriteFailed;
    }
    BagFileSync();
    return bagwriter::kOk;
}

// Runs after each written message, so that a crash loses as little as possible. Nothing here stops
// the recording: low space, which ends a run in TixBagFix, is only a warning in the writer.
void TixBagWriter::BagFileSync() const {
    TixLog::Verbose() << "[TixBagWriter][Begin to check disk]";
    const std::int64_t free = bagcommon::FreeSpace(bagFile_->GetFileName());
    if (free < 0) {
        TixLog::Warn() << "[TixBagWriter][Recorder fail to check file system status]";
    } else if (static_cast<std::uint64_t>(free) <= bagcommon::kRequiredFreeSpace) {
        TixLog::Warn("TixBagWriter_checkdisk", 500) << "[TixBagWriter][Less than 1GB of free space on disk]";
    }
    TixLog::Verbose() << "[TixBagWriter][Check free disk finished]";
    if (!bagFile_->IsWriteOpen()) {
        return;
    }
    TixLog::Verbose() << "[TixBagWriter][Start to flush file data]";
    // The flush must come before the sync, which can only store data that has already left the
    // process's own buffers.
    if (!bagFile_->FlushFile()) {
        TixLog::Error("TixBagWriter_fflush", 500) << "[TixBagWriter][Flush file data failed]";
    }
    TixLog::Verbose() << "[TixBagWriter][Start to sync file data]";
    if (!bagFile_->SyncFile()) {
        TixLog::Error("TixBagWriter_fsync", 500) << "[TixBagWriter][Sync file data failed]";
    }
    TixLog::Verbose() << "[TixBagWriter][End to sync file data]";
}

// Closes and publishes the bag; a second call returns kNotOpen.
std::int32_t TixBagWriter::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    return StopLocked();
}

// Expects mutex_ to be held, as both Stop() and the destructor do. If closing or renaming fails,
// the data stays under its active name.
std::int32_t TixBagWriter::StopLocked() {
    if (!isOpen_) {
        TixLog::Info() << "[TixBagWriter write][Maybe bag file is closed or not created]";
        return bagwriter::kNotOpen;
    }
    const std::int32_t closed = bagFile_->CloseWrite();
    // Cleared whatever the close returned, so the file is not closed or renamed a second time and
    // later writes are refused.
    isOpen_ = false;
    std::int32_t code = bagwriter::kOk;
    // A lost chunk does not prevent publishing: the rest of the bag is still renamed, and the
    // error is kept in code for the return at the end. Any other close error returns before the
    // rename.
    if (closed == bagfile::kChunkDropped) {
        TixLog::Error() << "[TixBagWriter Stop][Compress data failed]";
        code = bagwriter::kCompressionFailed;
    } else if (closed != 0) {
        TixLog::Error() << "[TixBagWriter Stop][Close active file failed]";
        return bagwriter::kCloseFailed;
    }
    TixLog::Info() << "[TixBagWriter][Start to rename " << writeFileName_ << " to " << targetFileName_ << "]";
    // Synced first; an existing bag of that name is replaced, a link or a
    // directory there is not. A failure keeps the active file for repair.
    if (base::PublishFile(writeFileName_, targetFileName_, base::FinalNamePolicy::kReplace) !=
        base::AtomicFileStatus::kOk) {
        TixLog::Error() << "[TixBagWriter][Rename " << writeFileName_ << " to " << targetFileName_
                        << " failed]";
        return bagwriter::kRenameFailed;
    }
    TixLog::Info() << "[TixBagWriter][Rename " << writeFileName_ << " to " << targetFileName_ << " done]";
    // Can be kCompressionFailed although the bag now has its final name, so callers should not
    // take an error here to mean that no bag exists.
    return code;
}

}  // namespace tixbag
}  // namespace tix
