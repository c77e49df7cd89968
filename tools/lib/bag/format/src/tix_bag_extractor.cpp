/*
 * Copies the messages of one bag that match the chosen events, network, domain and time range into
 * a new bag. Extract checks the options, then DoExtract opens the source, selects a view and has
 * WriteViewToFile copy it message by message into a temporary ".active" file, which gets its final
 * name after the source has closed without error. The counts written_ and skipped_ tell DoExtract
 * whether there is an output to keep. state_ and progress_ are guarded by mutex_, so another
 * thread can call Stop or GetExtractProgress while Extract runs.
 */
#include "tix/tixbag/tix_bag_extractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <regex>

#include "bag_output.h"
#include "tix/tixbag/detail/bag_common.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace {

const std::regex& Ipv4Expr() {
    static const std::regex expr(R"(^((25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(25[0-5]|2[0-4]\d|[01]?\d\d?)$)");
    return expr;
}
const std::regex& Ipv6Expr() {
    // Takes the full form of eight groups only; a shortened address such as "::1" does not match.
    static const std::regex expr(R"(^([\da-fA-F]{1,4}:){7}[\da-fA-F]{1,4}$)");
    return expr;
}

// Compares device and inode, so two names for one file are caught even through a hard or symbolic
// link. A name that does not exist gives false, which is the usual case for a new output.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa;
    struct stat sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A call's failing code: the line it logs and the result it gives.
struct CodeFailure {
    std::int32_t code;
    const char* log;
    TixBagExtractor::ExtractResult result;
};

// The result of code after its line, or SUCCESS for a code not listed.
TixBagExtractor::ExtractResult FailureOf(std::int32_t code, std::initializer_list<CodeFailure> failures) {
    for (const auto& failure : failures) {
        if (failure.code == code) {
            TixLog::Error() << failure.log;
            return failure.result;
        }
    }
    return TixBagExtractor::SUCCESS;
}
}  // namespace

TixBagExtractor::TixBagExtractor(const std::string& inputFile, const std::string& outputFile,
                                 const std::vector<std::string>& events, std::uint64_t startTime,
                                 std::uint64_t endTime) {
    options_.inputFile_ = inputFile;
    options_.outputFile_ = outputFile;
    options_.events_ = events;
    options_.startTime_ = startTime;
    options_.endTime_ = endTime;
}

TixBagExtractor::TixBagExtractor(const ExtractorOptions& options) : options_(options) {}

TixBagExtractor::~TixBagExtractor() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = STOPPED;
}

// Takes effect between messages: the copy loop looks at the state before each one, so the message
// in hand is finished. What was copied up to then is still made into an output.
void TixBagExtractor::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = STOPPED;
}

std::pair<std::int32_t, double> TixBagExtractor::GetExtractProgress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both values are read under one lock, so the pair belongs to the same moment.
    return {state_, progress_};
}

bool TixBagExtractor::Stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == STOPPED;
}

std::string TixBagExtractor::UpdateOutputName(const std::string& name) {
    // The length test comes first because size() - 4 would wrap for a shorter name. "trip" becomes
    // "trip.bag", while "trip.bag" stays as it is.
    if (name.size() <= 3 || name.compare(name.size() - 4, 4, ".bag") != 0) {
        return name + ".bag";
    }
    return name;
}

TixBagExtractor::ExtractResult TixBagExtractor::Extract() {
    TixLog::InitLog();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_ = 0.0;
        TixLog::Info() << "Extract progress is initialized.";
        // A Stop that came before this point is kept, so the copy loop ends before its first
        // message.
        if (state_ != STOPPED) {
            state_ = PREPARING;
        }
    }
    TixLog::Info() << "Prepare to extract";
    failureReason_.clear();
    ExtractResult r = CheckParam();
    if (r == SUCCESS) {
        r = DoExtract();
        if (r == SUCCESS) {
            TixLog::Info() << "Done";
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset whatever the result, so a Stop ends this run and does not carry over to the next call.
    state_ = IDLE;
    return r;
}

// Refuses bad options before the input is opened or anything is written. The first failing check
// decides the result; failureReason_ is filled for the name and folder checks, the others give
// their reason in the log.
TixBagExtractor::ExtractResult TixBagExtractor::CheckParam() {
    const auto& o = options_;
    if (!o.inputFile_.empty() && !bagcommon::IsBagName(o.inputFile_)) {
        TixLog::Error() << "Invalid input file name[fileName=" << o.inputFile_ << "]";
        failureReason_ = bagcommon::BagNameRefusal(o.inputFile_);
        return INVALID_INPUT_NAME;
    }
    if (!o.outputFile_.empty() && !bagcommon::IsBagName(o.outputFile_)) {
        TixLog::Error() << "Invalid output file name[fileName=" << o.outputFile_ << "]";
        failureReason_ = bagcommon::BagNameRefusal(o.outputFile_);
        return INVALID_OUTPUT_NAME;
    }
    // Compare with the names actually written: ".bag" appended, and its ".active".
    const std::string input = bagcommon::GetCanonicalPath(o.inputFile_);
    const std::string output = UpdateOutputName(o.outputFile_);
    const std::string finalPath = bagcommon::GetCanonicalPath(output);
    const std::string activePath = bagcommon::GetCanonicalPath(output + ".active");
    // Both names matter because the copy is written under the temporary one and then takes the
    // final one. With input "/d/a.bag", the output "/d/a" conflicts since it becomes "/d/a.bag";
    // the input "/d/a.bag.active" would conflict with it too.
    if (!input.empty() && (input == finalPath || input == activePath || SameFile(input, finalPath) ||
                           SameFile(input, activePath))) {
        TixLog::Error() << "Input and output file conflict[file=" << input << "]";
        return FILE_CONFLICT;
    }
    if (o.startTime_ > 10000000ULL) {
        TixLog::Error() << "Start time exceeds the limit[startTime=" << o.startTime_ << "]";
        return START_TIME_LIMIT;
    }
    if (o.endTime_ > 10000000000ULL) {
        TixLog::Error() << "End time exceeds the limit[endTime=" << o.endTime_ << "]";
        return END_TIME_LIMIT;
    }
    // Relies on unsigned wrap: an end of 0 becomes the largest value and passes, as 0 means up to
    // the last message. Otherwise the end must lie after the start: start 5 with end 5 is refused
    // (4 < 5), with end 6 it passes.
    if (o.endTime_ - 1 < o.startTime_) {
        TixLog::Error() << "Invalid time range[startTime=" << o.startTime_ << ", endTime=" << o.endTime_
                        << "]";
        return INVALID_TIME_RANGE;
    }
    // 1000 is let through besides 0 to 63; 64 is refused.
    if (o.domainId_ != 1000 && o.domainId_ >= 64) {
        TixLog::Error() << "Invalid domain id number[0, 63][domainId=" << o.domainId_ << "]";
        return INVALID_DOMAIN_ID;
    }
    if (!o.network_.empty() && !std::regex_match(o.network_, Ipv4Expr()) &&
        !std::regex_match(o.network_, Ipv6Expr())) {
        TixLog::Error() << "Invalid network [network=" << o.network_ << "]";
        return INVALID_NETWORK;
    }
    const std::string folder = TixCommon::GetFolderPath(o.outputFile_);
    if (o.outputFile_.empty() || folder.empty()) {
        TixLog::Error() << "Output file or output folder path is empty[outputFile=" << o.outputFile_ << "]";
        failureReason_ = bagoutput::FolderRefusal(o.outputFile_);
        return OUTPUT_FAILED;
    }
    // A first check only; WriteMsgEntityToBag looks again before each message, as the disk may
    // fill during the copy.
    if (!TixCommon::CheckFreeSpace(folder, bagcommon::kRequiredFreeSpace)) {
        TixLog::Error() << "No enough space";
        return NO_ENOUGH_SPACE;
    }
    return SUCCESS;
}

// The start and end options are offsets from the first message of the whole bag, whatever its
// event, so an unfiltered query is needed to find that time. With the first message at 1000, start
// 5 and end 20 select 1005 to 1020. False means the bag holds no message at all; a filter that
// matches nothing leaves the view empty, which the caller checks.
bool TixBagExtractor::QueryViewFromBag(TixBagFile& bag, TixView& view) {
    TixView all;
    all.AddQuery(bag, 0, UINT64_MAX);
    if (all.Size() == 0) {
        return false;
    }
    const std::uint64_t first = all.GetBeginTime();
    const std::uint64_t start = first + options_.startTime_;
    const std::uint64_t end = options_.endTime_ != 0 ? first + options_.endTime_ : all.GetEndTime();
    TixLog::Info() << "Start time: " << start;
    TixLog::Info() << "End time: " << end;
    for (const auto& e : options_.events_) {
        TixLog::Info() << "Event: " << e;
    }
    TixEventQuery query(options_.events_, {}, options_.network_, options_.domainId_);
    view.AddQuery(bag, query, start, end);
    return true;
}

// The order matters: the final name is checked before the source is opened, the temporary file is
// made only once messages have matched, and the rename comes last. A failure on the way therefore
// leaves no file under the final name.
TixBagExtractor::ExtractResult TixBagExtractor::DoExtract() {
    const std::string output = UpdateOutputName(options_.outputFile_);
    // The directory is resolved, the file names are not: a link planted at
    // either name is never followed.
    const std::string finalPath = bagoutput::OutputPath(output);
    // An output that exists is refused before the input is read: nothing
    // is written.
    if (!finalPath.empty()) {
        failureReason_ = bagoutput::OutputTaken(finalPath);
        if (!failureReason_.empty()) {
            TixLog::Error() << "Cannot create file '" << output << "': " << failureReason_;
            return OUTPUT_FAILED;
        }
    }
    TixBagFile source;
    const std::int32_t opened = source.OpenRead(bagcommon::GetCanonicalPath(options_.inputFile_));
    if (opened == -2) {
        return DECOMPRESSOR_FAILED;
    }
    if (opened != 0) {
        failureReason_ = source.GetReadFailure();
        return OPEN_INPUT_FAILED;
    }
    // The copy is written with the source's own compression and layout version.
    compressionType_ = source.GetCompressionType();
    version_ = source.GetLayoutVersion();
    TixView view;
    if (!QueryViewFromBag(source, view) || view.Size() == 0) {
        TixLog::Error() << "No message matched";
        return NO_MESSAGE;
    }
    TixLog::Info() << "Found " << view.Size() << " message(s)";
    const std::string activePath = finalPath + ".active";
    base::AtomicFile created;
    std::string why;
    // With no final path CreateTemp is not called and why stays empty, so the reason is then taken
    // from the folder itself.
    if (finalPath.empty() || !bagoutput::CreateTemp(created, finalPath, &why)) {
        TixLog::Error() << "Cannot create file '" << output << ".active'" << (why.empty() ? "" : ": ") << why;
        failureReason_ = why.empty() ? bagoutput::FolderRefusal(output) : why;
        return OUTPUT_FAILED;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keeps a Stop that arrived while the source was being opened and searched.
        if (state_ != STOPPED) {
            state_ = WRITING;
        }
    }
    const ExtractResult written = WriteViewToFile(source, view, activePath);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = STOPPED;
    }
    TixLog::Info() << "Stop extracting";
    if (written != SUCCESS) {
        return written;
    }
    // Zero written messages have two causes. If some were skipped, none was readable and that is
    // an error; if none was skipped, the run was stopped early, which counts as success without a
    // file.
    if (written_ == 0 && skipped_ != 0) {
        // Nothing could be read whole: no output of no message.
        created.Abort();
        (void)source.CloseRead();
        return READ_MESSAGE_FAILED;
    }
    if (written_ == 0) {
        // Stopped before anything was copied: no output of no message.
        created.Abort();
        TixLog::Info() << "Stopped before any message was written, '" << finalPath << "' is not made";
        return source.CloseRead() ? SUCCESS : OPEN_INPUT_FAILED;
    }
    // The output is given up if the source does not close properly, even though the copy itself
    // was complete.
    if (!source.CloseRead()) {
        created.Abort();
        return OPEN_INPUT_FAILED;
    }
    // Never over a file that took the name meanwhile.
    TixLog::Info() << "Renaming '" << activePath << "' to '" << finalPath << "'";
    if (!bagoutput::PlaceOutput(created, &why)) {
        TixLog::Error() << "Failed to rename '" << activePath << "' to '" << finalPath << "'";
        TixLog::Error() << why;
        failureReason_ = why;
        return RENAME_FAILED;
    }
    return SUCCESS;
}

TixBagExtractor::ExtractResult TixBagExtractor::WriteViewToFile(const TixBagFile& source, TixView& view,
                                                                const std::string& activePath) {
    TixBagFile out;
    out.SetCreatedByCaller(true);  // DoExtract made it
    out.SetCompressionType(compressionType_);
    out.SetVersion(version_);
    // The recording's own start and stop are kept even when a shorter range is extracted. The
    // view's times fill in for missing ones: with none in the source and messages from 1005 to
    // 1020, both clocks get 1005 and 1020.
    bagoutput::CarryRecordTimes(source, false, view.GetBeginTime(), view.GetEndTime(), out);
    written_ = 0;
    skipped_ = 0;
    const std::int32_t opened =
        out.OpenWrite(activePath, TixCommon::GetFolderPath(activePath), TixCommon::GetFileName(activePath));
    if (opened == -2) {
        TixLog::Error() << "Something wrong with compressor.";
        out.CloseWrite();
        std::remove(activePath.c_str());
        return COMPRESSOR_FAILED;
    }
    if (opened != 0) {
        TixLog::Error() << "Cannot create file '" << activePath << "'";
        return OUTPUT_FAILED;
    }
    const std::uint32_t total = view.Size();
    std::uint64_t done = 0;
    // The stop state is read afresh before each message. A missing entity ends the loop without an
    // error, and what was copied so far is kept.
    for (auto it = view.Begin(); !it.IsEnd() && !Stopped(); it.Increase()) {
        const auto entity = it.Value();
        if (!entity) {
            break;
        }
        const ExtractResult r = WriteMsgEntityToBag(*entity, out);
        if (r != SUCCESS) {
            TixLog::Error() << "An error occured while writing bag file";
            out.CloseWrite();
            std::remove(activePath.c_str());
            return r;
        }
        // Skipped messages count as well, so progress can reach 1.0: 3 of 4 handled gives 0.75.
        // The total is not zero here, since DoExtract turns an empty view away.
        ++done;
        // Taken after the message is written, so Stop and GetExtractProgress do not wait for disk
        // work. It is released at the end of the loop body, before Stopped locks the same mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        progress_ = static_cast<double>(done) / static_cast<double>(total);
    }
    TixLog::Info() << "Wrote " << written_ << " message(s)";
    if (skipped_ != 0) {
        TixLog::Warn() << skipped_ << " message(s) left out, their payload cannot be read whole";
    }
    // Closing can still fail after each message was accepted, so its code is checked before the
    // file may get its final name.
    const std::int32_t closed = out.CloseWrite();
    if (closed == -3) {
        std::remove(activePath.c_str());
        return COMPRESS_FAILED;
    }
    if (closed != 0) {
        TixLog::Error() << "Cannot close output file '" << activePath << "'";
        std::remove(activePath.c_str());
        return OUTPUT_FAILED;
    }
    return SUCCESS;
}

TixBagExtractor::ExtractResult TixBagExtractor::WriteMsgEntityToBag(const TixMsgEntity& entity,
                                                                    TixBagFile& out) {
    const EventMsg msg = bagoutput::MessageOf(entity);
    TixLog::Info() << "Writing " << entity.GetTime() << " event '" << entity.GetEvent() << "'...";
    // Looked up for each message, so an output that is removed or becomes unreachable during the
    // copy ends the run.
    const std::string file = bagoutput::ReachableOutput(out);
    if (file.empty()) {
        return OUTPUT_FAILED;
    }
    if (!TixCommon::CheckFreeSpace(TixCommon::GetFolderPath(file), bagcommon::kRequiredFreeSpace)) {
        TixLog::Error() << "No enough free disk space for writing file '" << file << "', "
                        << "minimum value is " << bagcommon::kRequiredFreeSpace << " byte(s)";
        return NO_ENOUGH_SPACE;
    }
    TixBuffer buffer;
    // Codes other than these two do not end the run here; whether the buffer is valid then decides
    // if the message is copied.
    const ExtractResult readFailure = FailureOf(
        entity.WriteMsg(buffer, 0), {{-4, "Failed to decompress chunk data to stream", DECOMPRESS_FAILED},
                                     {-2, "Failed to write message to buffer", READ_MESSAGE_FAILED}});
    if (readFailure != SUCCESS) {
        return readFailure;
    }
    if (bagoutput::LeftOutUnreadable(buffer.IsValid(), entity.GetTime(), entity.GetEvent())) {
        // SUCCESS lets the copy go on with the next message; the count keeps the loss visible in
        // the log and to DoExtract.
        ++skipped_;
        return SUCCESS;
    }
    const ExtractResult writeFailure =
        FailureOf(out.Write(msg, entity.GetTime(), buffer.GetData(), buffer.GetSize()),
                  {{-3, "Failed to compress chunk data to stream", COMPRESS_FAILED},
                   {-1, "Failed to write message to file", OUTPUT_FAILED}});
    if (writeFailure != SUCCESS) {
        return writeFailure;
    }
    ++written_;
    return SUCCESS;
}

}  // namespace tixbag
}  // namespace tix
