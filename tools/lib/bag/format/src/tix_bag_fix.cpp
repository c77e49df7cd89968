/*
 * Rebuilds a bag from an active recording file that was not finished, by copying every message
 * that can still be read into a new output file. Fix() derives the names, OpenRead() opens the
 * source and takes over its version and compression, Run() builds a view of all messages, and
 * DoRun() copies, closes, reads back and places the result. The output gets its final name only
 * after its message count has been checked. Counters and flags shared by these steps steer the
 * loop and decide the result, while a callback tells the user about progress and failures.
 */
#include "tix/tixbag/tix_bag_fix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "bag_output.h"
#include "tix/tixbag/detail/bag_common.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

TixBagFix::TixBagFix(const FixOptions& options) : fileName_(options.fileName_), path_(options.path_) {
    TixLog::InitLog();
}

TixBagFix::~TixBagFix() {
    TixLog::Verbose() << "TixBagFix destruct!";
}

// Gives a fraction, not a percentage: 50 of 200 messages yield 0.25, logged as 25%. The total is
// read once, so the zero test and the division use the same value. Skipped messages do not count
// as fixed, so a finished run can stay below 1.0.
double TixBagFix::GetFixProgress() const {
    const std::uint32_t total = totalCount_;
    const double p = total == 0 ? 0.0 : static_cast<double>(fixedCount_) / total;
    TixLog::Verbose() << "GetFixProgress: " << p * 100 << "%";
    return p;
}

void TixBagFix::PrintUserInfo(FixPrintType type, const FixEchoInfo& info) const {
    if (printCallback_) {
        printCallback_(type, info);
    }
}

// Returns true only for a complete repair. False does not mean that no output exists, because
// DoRun() also returns false after placing a partial one. An empty path_ is accepted and leaves
// both output names relative; any other path must start with '/'.
bool TixBagFix::Fix() {
    repairNote_.clear();
    TixLog::Verbose() << "filename:" << fileName_ << ", path:" << path_;
    if (fileName_.empty()) {
        TixLog::Error() << "TixBagFix filename is empty!";
        return false;
    }
    if (!path_.empty() && path_[0] != '/') {
        TixLog::Error() << "TixBagFix output path is not an absolute path!";
        return false;
    }
    // The names below are built by plain concatenation, so "/data" has to become "/data/" first.
    if (!path_.empty() && path_.back() != '/') {
        path_ += '/';
    }
    if (!path_.empty()) {
        bagcommon::MakeFolder(path_);
    }
    std::string base = TixCommon::GetFileName(fileName_);
    static const std::string kActive = ".bag.active";
    // The size test comes first because the subtraction is unsigned and would wrap for a shorter
    // name. "drive.bag.active" is cut to "drive" and leads to "drive_repair.bag"; a name without
    // this ending is kept whole, so "drive.bag" leads to "drive.bag_repair.bag".
    if (base.size() >= kActive.size() &&
        base.compare(base.size() - kActive.size(), kActive.size(), kActive) == 0) {
        base.erase(base.size() - kActive.size());
    }
    targetFileName_ = path_ + base + "_repair.bag";
    writeFileName_ = path_ + base + "_repair.bag.active";
    TixLog::Info() << "fileName_:" << fileName_ << ", writeFileName_:" << writeFileName_
                   << ", targetFileName_:" << targetFileName_;
    if (!OpenRead()) {
        TixLog::Error() << "TixBagFix open .active file failed!";
        return false;
    }
    return Run();
}

bool TixBagFix::OpenRead() {
    PrintUserInfo(FixPrintType::OPEN_ACTIVE_FILE, FixEchoInfo{fileName_});
    bagFile_ = std::make_shared<TixBagFile>();
    const std::int32_t r = bagFile_->OpenReadActiveFile(fileName_);
    // A missing decompressor is told apart from a file that cannot be opened, since the user gets
    // a different message; only the other failures fill failureReason_.
    if (r == -2) {
        PrintUserInfo(FixPrintType::DECOMPRESSOR_FAILED, FixEchoInfo{});
        return false;
    }
    if (r != 0) {
        failureReason_ = bagFile_->GetReadFailure();
        PrintUserInfo(FixPrintType::OPEN_ACTIVE_FILE_FAILED, FixEchoInfo{fileName_});
        return false;
    }
    // Kept for DoRun(), which writes the output with the same version and compression as the
    // source.
    version_ = bagFile_->GetLayoutVersion();
    compressionType_ = bagFile_->GetCompressionType();
    return true;
}

bool TixBagFix::Run() {
    TixView view;
    // The range from 0 to UINT64_MAX leaves no message out because of its time.
    view.AddQuery(*bagFile_, 0, UINT64_MAX);
    const std::uint32_t count = view.Size();
    if (count == 0) {
        TixLog::Info() << "No valid message(s) in active file to fix.";
        PrintUserInfo(FixPrintType::NO_MESSAGE, FixEchoInfo{});
        return false;
    }
    TixLog::Info() << "Begin to fix active file.[msgNum=" << count << "]";
    return DoRun(view);
}

// Runs once before the first message and again after each one written. Free space that cannot be
// determined counts as enough, so a failed query does not end the repair. Space exactly at the
// limit already counts as low. Low space sets two flags: stopFlag_ ends the copying, and lowSpace_
// makes DoRun() return false even if the partial output is placed.
bool TixBagFix::CheckDisk() {
    TixLog::Verbose() << "Begin to check free disk.";
    const std::int64_t free = bagcommon::FreeSpace(writeFileName_);
    if (free < 0) {
        TixLog::Warn() << "Fail to check file system status.";
        return true;
    }
    if (static_cast<std::uint64_t>(free) <= bagcommon::kRequiredFreeSpace) {
        TixLog::Warn() << "Less than 1GB of space free on disk.[filePath=" << writeFileName_ << "]";
        stopFlag_ = true;
        lowSpace_ = true;
        PrintUserInfo(FixPrintType::NO_ENOUGH_SPACE, FixEchoInfo{writeFileName_});
        return false;
    }
    return true;
}

// Informs the user only while chunkErrorCount_ is still zero, so that a run of failing chunks
// gives one message. The counter goes up regardless, because CheckRepairedFile() uses it to decide
// whether fewer messages than expected are acceptable.
void TixBagFix::ReportCompressFailure() {
    if (chunkErrorCount_ == 0) {
        TixLog::Error() << "Failed to compress chunk data to stream";
        PrintUserInfo(FixPrintType::COMPRESS_FAILED, echoInfo_);
    }
    ++chunkErrorCount_;
}

// Two kinds of failure are kept apart here. Those that leave nothing usable abort the temporary
// file and return at once; those that merely cut the copying short set failed, and the messages
// written so far are still closed, checked and placed.
bool TixBagFix::DoRun(TixView& view) {
    // Created anew (never through a planted name), removed on failure.
    base::AtomicFile created;
    std::string why;
    const std::string target = bagoutput::OutputPath(targetFileName_);
    if (!bagoutput::CreateTemp(created, target, &why)) {
        TixLog::Error() << "Cannot create file '" << writeFileName_ << "': " << why;
        failureReason_ = why.empty() ? bagoutput::FolderRefusal(targetFileName_) : why;
        // A final name that is taken is what the user must see.
        const bool finalRefused = !target.empty() && !bagoutput::OutputTaken(target).empty();
        PrintUserInfo(FixPrintType::CREATE_OUTPUT_FAILED,
                      FixEchoInfo{finalRefused ? targetFileName_ : writeFileName_});
        return false;
    }
    TixBagFile out;
    out.SetCreatedByCaller(true);
    out.SetVersion(version_);
    out.SetCompressionType(compressionType_);
    bagoutput::CarryRecordTimes(*bagFile_, true, view.GetBeginTime(), view.GetEndTime(), out);
    const std::int32_t opened = out.OpenWrite(created.TempPath(), TixCommon::GetFolderPath(writeFileName_),
                                              TixCommon::GetFileName(writeFileName_));
    if (opened == -2) {
        out.CloseWrite();
        created.Abort();
        PrintUserInfo(FixPrintType::COMPRESSOR_FAILED, FixEchoInfo{});
        return false;
    }
    if (opened != 0) {
        PrintUserInfo(FixPrintType::CREATE_OUTPUT_FAILED, FixEchoInfo{writeFileName_});
        return false;
    }
    if (!CheckDisk()) {
        // Nothing written yet: the partial output goes.
        out.CloseWrite();
        created.Abort();
        return false;
    }
    // Both counters are set before the loop, since GetFixProgress() divides one by the other.
    totalCount_ = view.Size();
    fixedCount_ = 0;
    bool failed = false;
    if (!stopFlag_) {
        for (auto it = view.Begin(); !it.IsEnd(); it.Increase()) {
            const auto entity = it.Value();
            // A false result can also come from the disk check after a message was written. That
            // message is already in fixedCount_, so the partial output still holds it and the
            // read-back expects it.
            if (!entity || !WriteMsgEntityToBag(*entity, out)) {
                failed = true;
                break;
            }
            echoInfo_.fixedCount_ = fixedCount_.load();
            echoInfo_.totalCount_ = totalCount_.load();
            PrintUserInfo(FixPrintType::PROGRESS, echoInfo_);
            // Stopping here leaves failed unset, so the messages copied so far go through the
            // normal close, check and placing.
            if (stopFlag_) {
                break;
            }
        }
    }
    TixLog::Info() << "Fix " << fixedCount_.load() << " message(s)";
    if (skippedCount_ != 0) {
        TixLog::Warn() << skippedCount_ << " message(s) left out, their payload cannot be read whole";
    }
    const std::int32_t closed = out.CloseWrite();
    // Only -3 goes on to the read-back, with failed set. Any other close error discards the
    // output.
    if (closed != 0) {
        if (closed == -3) {
            ReportCompressFailure();
        }
        echoInfo_.echoText_ = writeFileName_;
        PrintUserInfo(FixPrintType::CLOSE_FAILED, echoInfo_);
        if (closed != -3) {
            created.Abort();
            return false;
        }
        // Closed without its last chunk: what is there is still worth keeping.
        failed = true;
    }
    // An output without messages is never placed. With three messages found and all three skipped,
    // fixedCount_ is 0 and skippedCount_ is 3, which is reported as nothing to fix. If failed is
    // set, that report is left out because the run ended on an error.
    if (fixedCount_ == 0) {
        created.Abort();
        if (skippedCount_ != 0 && !failed) {
            // Every message found was unreadable: nothing to fix after all.
            PrintUserInfo(FixPrintType::NO_MESSAGE, FixEchoInfo{});
        }
        return false;
    }
    if (!CheckRepairedFile(fixedCount_)) {
        echoInfo_.echoText_ = writeFileName_;
        PrintUserInfo(FixPrintType::CLOSE_FAILED, echoInfo_);
        created.Abort();
        return false;
    }
    // Placing is tried even after a failure, so a partial repair ends up under the final name
    // while the caller still gets false.
    const bool placed = HandleAcitveFile(created);
    return placed && !failed && !lowSpace_;
}

// Opens the closed output like an ordinary bag and adds up the index entries of all its
// connections. With 100 expected and no chunk errors only 100 passes; after a chunk error 80
// passes as well, but 101 never does.
bool TixBagFix::CheckRepairedFile(std::uint64_t expected) {
    TixBagFile check;
    if (check.OpenRead(bagoutput::OutputPath(writeFileName_)) != 0) {
        TixLog::Error() << "Repaired file does not read back[file=" << writeFileName_ << "]";
        return false;
    }
    std::uint64_t found = 0;
    for (const auto& entry : check.GetMessageIndexes()) {
        found += entry.second.size();
    }
    // A chunk lost to compression leaves fewer messages; more is never right.
    if (found > expected || (chunkErrorCount_ == 0 && found != expected)) {
        TixLog::Error() << "Repaired file holds " << found << " message(s), expected " << expected;
        return false;
    }
    return true;
}

// True means that the loop may go on, not that the message was written: a skipped message returns
// true too. False ends the copying, either because of a read or write error or because the disk is
// nearly full.
bool TixBagFix::WriteMsgEntityToBag(const TixMsgEntity& entity, TixBagFile& out) {
    const EventMsg msg = bagoutput::MessageOf(entity);
    TixLog::Verbose() << "Writing " << entity.GetTime() << " event '" << entity.GetRecordingEvent() << "'...";
    if (bagoutput::ReachableOutput(out).empty()) {
        return false;
    }
    TixBuffer buffer;
    const std::int32_t read = entity.WriteMsg(buffer, 0);
    if (read != 0) {
        TixLog::Error() << "Failed to write message to buffer";
        if (read == -4) {
            TixLog::Error() << "Failed to decompress chunk data to stream";
            PrintUserInfo(FixPrintType::DECOMPRESS_FAILED, echoInfo_);
        }
        return false;
    }
    // An unreadable payload is counted and passed over, so that one damaged message does not cost
    // all those after it.
    if (bagoutput::LeftOutUnreadable(buffer.IsValid(), entity.GetTime(), entity.GetEvent())) {
        ++skippedCount_;
        return true;
    }
    const std::int32_t w = out.Write(msg, entity.GetTime(), buffer.GetData(), buffer.GetSize());
    if (w != 0) {
        TixLog::Error() << "Failed to write message to bag file.";
        if (w == -3) {
            ReportCompressFailure();
        } else {
            // Other write errors count as chunk errors too, which lets CheckRepairedFile() accept
            // an output with fewer messages.
            ++chunkErrorCount_;
        }
        return false;
    }
    // Counted before the disk check, because the message is in the output whatever that check
    // says.
    ++fixedCount_;
    return CheckDisk();
}

// Describes the result from the counters and from where the source stopped being readable. The
// endings are tried in order: closed properly, cut off after a chunk's messages, ended cleanly,
// cut off within a chunk. The size comparison comes before the subtraction, so the byte count
// cannot wrap: a file of 1000 bytes readable up to 900 reports 100 bytes left out.
std::string TixBagFix::RepairNote() const {
    const TixBagFile::ActiveFileEnd& end = bagFile_->GetActiveFileEnd();
    std::string note = "Repaired: " + std::to_string(fixedCount_.load()) + " of " +
                       std::to_string(totalCount_.load()) + " message(s) from " +
                       std::to_string(end.completeChunks) + " complete chunk(s)" +
                       (end.tornAfterMessages ? " and one cut off after its messages" : "") +
                       " written, with the records that close a bag; ";
    if (end.closed) {
        return note + "the file had been closed already.";
    }
    if (end.tornAfterMessages) {
        return note + "the closing records of the chunk from byte " + std::to_string(end.endPos) +
               " on were left out.";
    }
    if (end.endPos >= end.fileSize) {
        return note + "the file ended after them, nothing was left out.";
    }
    return note + std::to_string(end.fileSize - end.endPos) + " byte(s) after them, from byte " +
           std::to_string(end.endPos) + " on (a chunk whose writing was cut off), were left out.";
}

// Gives the output its final name. FIX_DONE is reported for a partial output as well, since this
// runs whether or not the copying failed. The note is written only on success; Fix() clears it at
// the start, so a failed run leaves it empty.
bool TixBagFix::HandleAcitveFile(base::AtomicFile& output) {
    TixLog::Info() << "Renaming '" << writeFileName_ << "' to '" << targetFileName_ << "'";
    // Never over a file that took the name meanwhile.
    std::string why;
    if (!bagoutput::PlaceOutput(output, &why)) {
        echoInfo_.echoText_ = writeFileName_;
        PrintUserInfo(FixPrintType::RENAME_FAILED, echoInfo_);
        TixLog::Error() << "Failed to rename '" << writeFileName_ << "' to '" << targetFileName_ << "'";
        TixLog::Error() << why;
        failureReason_ = why;
        return false;
    }
    echoInfo_.echoText_ = targetFileName_;
    PrintUserInfo(FixPrintType::FIX_DONE, echoInfo_);
    repairNote_ = RepairNote();
    return true;
}

}  // namespace tixbag
}  // namespace tix
