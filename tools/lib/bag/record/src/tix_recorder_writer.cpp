// Write thread, splitting, file names, opening and closing, disk and flush.
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "tix/base/atomic_file.h"
#include "tix/base/memory_trim.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_recorder.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace {

constexpr auto kQueueWait = std::chrono::milliseconds(250);
constexpr auto kFlushPeriod = std::chrono::milliseconds(200);
// A queue that held this much had a burst worth giving back once it has
// drained, down to kDrainedBytes.
constexpr std::uint64_t kBurstBytes = 8ULL * 1024U * 1024U;
constexpr std::uint64_t kDrainedBytes = 4ULL * 1024U * 1024U;
// Memory given back is faulted in anew by the next burst: at most this often.
constexpr auto kGiveBackGap = std::chrono::seconds(10);

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The text of a failure's errno; empty when none is known.
String ErrorText(int error) {
    return error != 0 ? String(std::strerror(error)) : String();
}

}  // namespace

void TixRecorder::Pause(std::uint32_t ms) {
    std::unique_lock<std::mutex> lock(pauseMutex_);
    (void)pauseCondition_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return writerEnded_; });
}

void TixRecorder::EndPauses() {
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        writerEnded_ = true;
    }
    pauseCondition_.notify_all();
}

void TixRecorder::RequestSync() {
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        syncRequested_ = true;
    }
    pauseCondition_.notify_all();
}

void TixRecorder::DoRecord() {
    TixLog::Verbose() << "Recorder do record.";
    if (!CheckDisk()) {
        TixLog::Verbose() << "Free disk is not enough.";
        EndPauses();
        return;
    }
    DoRecordHandle();
    Disable();
    EndPauses();
}

void TixRecorder::DoRecordHandle() {
    const std::uint64_t period = static_cast<std::uint64_t>(options_.maxDuration) * 1000U;
    for (;;) {
        OutgoingMessage message;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            bool leave = false;
            while (!queue_ || queue_->empty()) {
                if (!Enabled()) {
                    leave = true;
                    break;
                }
                (void)queueCondition_.wait_for(lock, kQueueWait);
                // A message that came meanwhile meets the duration test with
                // its own time: it belongs to the period it came in, and a
                // file it begins starts with it.
                const bool idle = !queue_ || queue_->empty();
                const std::uint64_t t = GetCurrentMonotonicTime();
                // Stopped before t: the file open now is the last, whatever
                // period t falls in.
                const bool stopping = !Enabled();
                lock.unlock();
                if (!CloseAgedChunk()) {
                    TixLog::Warn() << "Recorder write bag file failed.";
                    writeFailed_.store(true);
                    lock.lock();
                    leave = true;
                    break;
                }
                if (idle && !stopping && options_.maxDuration != 0U && t > splitStartTime_ + period) {
                    if (options_.split) {
                        DoSplit(t, period);
                    } else {
                        TixLog::Info() << "Recorder check duration and do not split bag file.";
                        leave = true;
                    }
                }
                lock.lock();
                if (leave) {
                    break;
                }
            }
            if (leave) {
                break;
            }
            message = std::move(queue_->front());
            queue_->pop_front();
            queueBytes_ -= message.Size();
        }
        if (CheckSize(message.time)) {
            break;
        }
        if (CheckDuration(message.time)) {
            break;
        }
        if (writingEnabled_.load()) {
            if (!WriteEventMsg(message) || !CloseAgedChunk()) {
                TixLog::Warn() << "Recorder write bag file failed.";
                writeFailed_.store(true);
                break;
            }
            TixLog::Verbose() << "write event: " << message.eventName;
        }
        UnSubscribeCheck();
    }
    // Everything taken from the queue is written: it is synced while the
    // subscriptions are ended, which takes a pause per subscription.
    RequestSync();
    UnSubscribeAll();
}

bool TixRecorder::CheckSize(std::uint64_t message) {
    if (options_.maxSize == 0U || bag_->GetFileSize() < options_.maxSize) {
        return false;
    }
    if (!options_.split) {
        TixLog::Verbose() << "Recorder do not split file.";
        return true;
    }
    StopWriting();
    ++splitCount_;
    CheckNumSplits();
    StartWriting(message);
    return false;
}

bool TixRecorder::CheckDuration(std::uint64_t t) {
    const std::uint64_t period = static_cast<std::uint64_t>(options_.maxDuration) * 1000U;
    if (options_.maxDuration == 0U || t <= splitStartTime_ + period) {
        return false;
    }
    if (!options_.split) {
        TixLog::Info() << "Recorder check duration and do not split bag file.";
        return true;
    }
    DoSplit(t, period);
    return false;
}

void TixRecorder::DoSplit(std::uint64_t t, std::uint64_t periodMs) {
    while (splitStartTime_ + periodMs < t) {
        TixLog::Verbose() << "Begin to split bag.";
        StopWriting();
        ++splitCount_;
        CheckNumSplits();
        splitStartTime_ += periodMs;
        StartWriting(t);
        TixLog::Info() << "Recorder split bag file and created a new bag file.";
    }
}

void TixRecorder::CheckNumSplits() {
    if (options_.maxSplits == 0U) {
        return;
    }
    bagFiles_.push_back({targetFileName_, fileMessages_ != 0U});
    // The file opened next takes a place once it holds a message (a file
    // without one never pushes out one with messages); until then only files
    // without a message make room.
    RemoveOldSplits(options_.maxSplits - 1U, false);
}

void TixRecorder::KeepSplitsAtEnd() {
    if (options_.maxSplits == 0U || !options_.split || !lastClosed_) {
        return;
    }
    bagFiles_.push_back({targetFileName_, fileMessages_ != 0U});
    RemoveOldSplits(options_.maxSplits, true);
}

void TixRecorder::RemoveOldSplits(std::size_t keep, bool withMessages) {
    while (bagFiles_.size() > keep) {
        auto oldest = std::find_if(bagFiles_.begin(), bagFiles_.end(),
                                   [](const ClosedBag& bag) { return !bag.messages; });
        if (oldest == bagFiles_.end()) {
            if (!withMessages) {
                return;
            }
            oldest = bagFiles_.begin();
        }
        TixLog::Verbose() << "Current bag number is " << bagFiles_.size() << ", more than maxSplits "
                          << options_.maxSplits;
        if (std::remove(oldest->path.c_str()) != 0) {
            TixLog::Warn() << "Recorder is not able to remove file.";
        } else if (!oldest->messages) {
            // Its closing was reported: the report must not name a file
            // that is gone.
            Report(RecorderType::REMOVED_EMPTY, oldest->path);
        }
        bagFiles_.erase(oldest);
    }
}

bool TixRecorder::CheckStop() {
    std::lock_guard<std::mutex> listLock(eventListMutex_);
    std::lock_guard<std::mutex> lock(counterMutex_);
    for (const auto& key : eventList_) {
        const auto c = limitCounts_.find(key);
        if (c == limitCounts_.end() || c->second != 0U) {
            return false;
        }
    }
    return true;
}

String TixRecorder::TimeToStr() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    (void)localtime_r(&now, &local);
    char text[64] = {};
    (void)std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local);
    return text;
}

void TixRecorder::UpdateFileNames() {
    std::vector<String> parts;
    String base = !options_.name.empty() ? options_.name : options_.prefix;
    if (base.size() >= 4U && base.compare(base.size() - 4U, 4U, ".bag") == 0) {
        base.erase(base.size() - 4U);
    }
    if (!base.empty()) {
        parts.push_back(base);
    }
    if (options_.appendDate) {
        parts.push_back(TimeToStr());
    }
    if (options_.split) {
        parts.push_back(std::to_string(splitCount_));
    }
    if (parts.empty()) {
        TixLog::Warn() << "Recorder bag filename is empty(No prefix, appendDate, split).";
    }
    String joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        joined += (i == 0U ? "" : "_") + parts[i];
    }
    targetFileName_ = joined + ".bag";
    writeFileName_ = targetFileName_ + ".active";
    if (!options_.path.empty()) {
        DIR* dir = opendir(options_.path.c_str());
        if (dir != nullptr) {
            (void)closedir(dir);
        } else {
            // Only the recording's user reaches its bags.
            (void)mkdir(options_.path.c_str(), 0700);
        }
    }
    activeFileName_ = writeFileName_;
    targetFileName_ = options_.path + targetFileName_;
    writeFileName_ = options_.path + writeFileName_;
}

void TixRecorder::StartWriting(std::uint64_t from) {
    fileMessages_ = 0U;
    bag_->SetStartTime();
    // The header the file is opened with starts no later than its first
    // message (closing the file before can take a while) and never stops
    // before it starts (the object still holds the stop of the file before).
    std::uint64_t real = bag_->GetRecordStartRealTime();
    std::uint64_t virt = bag_->GetRecordStartVirtualTime();
    if (from != 0U) {
        const std::uint64_t at = ChangeMonotonicToRealTime(from);
        virt = at + (virt - real);
        real = at;
    }
    bag_->SetRecordTimes(real, virt, real, virt);
    {
        // The subscribe thread's disk check reads the names.
        std::lock_guard<std::mutex> lock(fileMutex_);
        UpdateFileNames();
    }
    // Neither the file being written nor the finished bag of that name may
    // exist: an earlier recording is never overwritten.
    const bool activeTaken = Exists(writeFileName_);
    if (activeTaken || Exists(targetFileName_)) {
        TixLog::Error() << "Error: recording the same file name, please check the file name.";
        Report(RecorderType::SAME_FILE_NAME, activeTaken ? writeFileName_ : targetFileName_);
        fileOpened_ = false;
        Disable();
        return;
    }
    std::unique_lock<std::mutex> lock(fileMutex_);
    bag_->SetCompressionType(options_.compressionType);
    const std::int32_t r = bag_->OpenWrite(writeFileName_, options_.path, activeFileName_);
    fileOpened_ = r != bagfile::kFailed;
    if (r == bagfile::kNoCompressor) {
        Report(RecorderType::COMPRESSION_DISABLED, writeFileName_);
    }
    if (fileOpened_) {
        lock.unlock();
        Report(RecorderType::RECORDING_TO, targetFileName_);
        return;
    }
    writeFailed_.store(true);
    TixLog::Error() << "Recorder open write failed.";
    ReportFailure(RecorderType::OPEN_PATH_FAILED, writeFileName_, ErrorText(bag_->GetWriteError()));
    Disable();
}

void TixRecorder::ChunkCompressionFailed(const char* logLine) {
    if (compressErrorCount_ == 0U && recorderCallback_) {
        Report(RecorderType::CHUNK_COMPRESSION_FAILED, "");
        TixLog::Error() << logLine;
    }
    ++compressErrorCount_;
}

void TixRecorder::StopWriting() {
    lastClosed_ = false;
    if (!fileOpened_) {
        TixLog::Warn() << "Recorder can't find bag file to close.";
        return;
    }
    bag_->SetStopTime();
    if (options_.split) {
        // On the clock the split times and the messages' times come from,
        // never before the start; a file with messages ends at its last.
        const std::uint64_t start = bag_->GetRecordStartRealTime();
        const std::uint64_t real = bag_->GetRecordStopRealTime();
        const std::uint64_t virt = bag_->GetRecordStopVirtualTime();
        const std::uint64_t at = std::max(start, ChangeMonotonicToRealTime(GetCurrentMonotonicTime()));
        bag_->SetRecordTimes(start, bag_->GetRecordStartVirtualTime(), at, at + (virt - real));
    }
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        const std::int32_t r = bag_->CloseWrite();
        fileOpened_ = false;
        if (r == bagfile::kChunkDropped) {
            ChunkCompressionFailed("StopWriting: Compression error.");
        } else if (r != bagfile::kOk) {
            TixLog::Error() << "Recorder close write failed.";
            writeFailed_.store(true);
            ReportFailure(RecorderType::CLOSE_FAILED, targetFileName_, ErrorText(bag_->GetWriteError()));
            return;
        }
    }
    TixLog::Info() << "[TixRecorder][Start to rename " << writeFileName_ << " to " << targetFileName_ << "]";
    // Synced first; never over an existing bag. A failure keeps the active
    // file for repair.
    const base::AtomicFileStatus published =
        base::PublishFile(writeFileName_, targetFileName_, base::FinalNamePolicy::kNoReplace);
    const int publishError = errno;
    if (published == base::AtomicFileStatus::kOk) {
        lastClosed_ = true;
        Report(RecorderType::CLOSING_TO, targetFileName_);
        TixLog::Info() << "[TixRecorder][Rename " << writeFileName_ << " to " << targetFileName_ << " done]";
    } else {
        writeFailed_.store(true);
        ReportFailure(RecorderType::RENAME_FAILED, writeFileName_,
                      published == base::AtomicFileStatus::kFinalExists
                          ? targetFileName_ + " exists and is not replaced"
                          : ErrorText(publishError));
        TixLog::Error() << "[TixRecorder][Rename " << writeFileName_ << " to " << targetFileName_
                        << " failed]";
    }
    TixLog::Verbose() << "Stop writing finished.";
}

bool TixRecorder::WriteEventMsg(const OutgoingMessage& message) {
    if (!fileOpened_) {
        return false;
    }
    EventMsg eventMsg;
    eventMsg.recordingEvent_ = message.event;
    eventMsg.eventName_ = message.eventName;
    eventMsg.dataType_ = message.dataType;
    eventMsg.driverType_ = message.driverType;
    {
        std::shared_lock<std::shared_mutex> lock(keyInfoMutex_);
        const auto info = eventInfos_.find(message.event);
        if (info != eventInfos_.end()) {
            eventMsg.ddsEventInfo_ = info->second.ddsEventInfo;
            eventMsg.someipEventInfo_ = info->second.someipEventInfo;
        }
        const auto config = serializeConfigs_.find(message.event);
        if (config != serializeConfigs_.end()) {
            eventMsg.serializeConfig_ = config->second;
        }
    }
    const auto def = msgDefs_.find(message.event);
    if (def != msgDefs_.end()) {
        eventMsg.msgDef_ = def->second;
    } else if (InsertMsgDef(message.event, message.dataType)) {
        eventMsg.msgDef_ = msgDefs_[message.event];
    }
    if (!bag_->IsChunkOpen()) {
        chunkOpenedAt_ = GetCurrentMonotonicTime();
    }
    const std::int32_t r = bag_->Write(eventMsg, ChangeMonotonicToRealTime(message.time), message.Data(),
                                       static_cast<std::uint32_t>(message.Size()));
    if (r != bagfile::kOk && r != bagfile::kChunkDropped) {
        return false;
    }
    if (r == bagfile::kChunkDropped) {
        ChunkCompressionFailed("WriteEventMsg: Compression error.");
    }
    // The file holds a message now: it takes its place among the kept ones.
    if (++fileMessages_ == 1U && options_.maxSplits != 0U) {
        RemoveOldSplits(options_.maxSplits - 1U, true);
    }
    return true;
}

bool TixRecorder::CloseAgedChunk() {
    if (!fileOpened_ || !bag_->IsChunkOpen() || GetCurrentMonotonicTime() - chunkOpenedAt_ < kChunkAgeMs) {
        return true;
    }
    const std::int32_t r = bag_->CloseChunk();
    if (r == bagfile::kChunkDropped) {
        ChunkCompressionFailed("WriteEventMsg: Compression error.");
    } else if (r != bagfile::kOk) {
        return false;
    }
    // On disk now, synced at once rather than at the next period.
    RequestSync();
    return true;
}

bool TixRecorder::InsertMsgDef(const String& key, const String& dataType) {
    std::lock_guard<std::mutex> lock(typeDefinitionMutex_);
    const auto refs = typeRefLists_.find(dataType);
    if (refs == typeRefLists_.end()) {
        TixLog::Verbose() << "Insert msg def of \"" << key
                          << "\" failed, don't find msg from wardend so far.";
        return false;
    }
    String def;
    std::set<String> seen;
    for (const auto& name : refs->second) {
        if (!seen.insert(name).second) {
            continue;
        }
        const auto text = typeDefinitions_.find(name);
        if (text == typeDefinitions_.end()) {
            TixLog::Verbose() << "Recorder get \"" << name << "\" msg def failed.";
            continue;
        }
        def += text->second + "#";
    }
    if (def.empty()) {
        TixLog::Verbose() << "Insert msg def of \"" << key << "\" failed.";
        return false;
    }
    msgDefs_[key] = def;
    return true;
}

bool TixRecorder::CheckDisk() {
    TixLog::Verbose() << "Begin to check disk.";
    String fileName;
    String reported;
    {
        // The write thread replaces the name at a split.
        std::lock_guard<std::mutex> lock(fileMutex_);
        fileName = bag_->GetFileName();
        reported = writeFileName_;
    }
    struct statvfs fs {};
    if (fileName.empty() || statvfs(fileName.c_str(), &fs) != 0) {
        TixLog::Warn() << "Recorder fail to check file system status.";
        return true;
    }
    TixLog::Verbose() << "Check disk finished.";
    const std::uint64_t free =
        static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize);
    if (free <= options_.minSpace) {
        TixLog::Warn() << "Recorder less than 1G of space free on disk.";
        Report(RecorderType::DISK_SPACE_LOW, reported);
        // Ended against the user's wish: the run fails, the bag is closed.
        diskLow_.store(true);
        writingEnabled_.store(false);
        Disable();
        return false;
    }
    if (free < 2U * options_.minSpace) {
        TixLog::Warn() << "Recorder less than 2 x 1G of space free on disk.";
        return true;
    }
    writingEnabled_.store(true);
    return true;
}

void TixRecorder::BagHandle() {
    while (Enabled()) {
        {
            std::unique_lock<std::mutex> lock(pauseMutex_);
            (void)pauseCondition_.wait_for(lock, kFlushPeriod,
                                           [this] { return writerEnded_ || syncRequested_; });
            syncRequested_ = false;
        }
        GiveBackAfterBurst();
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (!bag_->IsWriteOpen()) {
            continue;
        }
        TixLog::Verbose() << "Start to flush file data.";
        if (!bag_->FlushFile()) {
            TixLog::Error("TixRecorder_BagHandle_fflush", 500U) << "Flush file data failed.";
        }
        TixLog::Verbose() << "Start to sync file data.";
        if (!bag_->SyncFile()) {
            TixLog::Error("TixRecorder_BagHandle_fsync", 500U) << "Sync file data failed.";
        }
        TixLog::Verbose() << "End to sync file data.";
    }
}

// The writer frees each message it wrote, but the C library's allocator
// gives back by itself only what lies at the top of a heap: what a burst of
// small samples freed lies between blocks still in use (among them the
// buffers the runtime keeps for reuse) and would stay with the process for
// the rest of the recording. Given back here, off the receive and write
// threads, once the burst is over.
void TixRecorder::GiveBackAfterBurst() {
    const auto now = std::chrono::steady_clock::now();
    if (gaveBack_ && now - lastGiveBack_ < kGiveBackGap) {
        return;
    }
    std::uint64_t peak = 0U;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (queuePeakBytes_ < kBurstBytes || queueBytes_ > kDrainedBytes) {
            return;
        }
        peak = queuePeakBytes_;
        queuePeakBytes_ = queueBytes_;
    }
    base::TrimFreedMemory();
    gaveBack_ = true;
    lastGiveBack_ = now;
    TixLog::Info() << "Recorder gave the memory of a burst back.[queued=" << peak << "]";
}

}  // namespace tixbag
}  // namespace tix
