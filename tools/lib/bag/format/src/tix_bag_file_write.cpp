/*
 * Writes event messages into a chunked, indexed and optionally compressed bag file. OpenWrite puts
 * down a version line and a provisional file header; Write then gathers message records in
 * chunkManager_ and their positions in writeMessageIndexes_. When a chunk reaches its size limit,
 * StopChunkWriting builds the index, chunk info and new connection records in memory, works out
 * the offsets and writes the whole chunk in one pass. CloseWrite finishes an open chunk, appends
 * the connection and chunk info records, and overwrites the header with the final counts and
 * positions. Connection ids outlive a chunk and last until ResetBagFile.
 */
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bag_bytes.h"
#include "tavro/qmr/compressor.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_event_info_serialize.h"
#include "tix/tixtools/utils/net_process.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace {

// Chunk byte counts are 32-bit in the file, so this limits the configured chunk size as well as a
// single message record.
constexpr std::uint64_t kMaxChunkBytes = UINT32_MAX;
// Bounds only the memory reserved when a chunk starts, not the chunk itself: a 1 GiB chunk limit
// reserves 64 MiB plus the 64 KiB of slack, while a 4 MiB limit reserves 4 MiB plus the slack.
constexpr std::uint64_t kMaxReservedChunkBytes = 64ULL << 20;
constexpr std::uint64_t kReservedChunkSlack = 64ULL << 10;
constexpr const char kWriterMarker[] = "TIX_BAG_WRITER";
// sizeof counts the terminating zero, hence the minus one: 14 characters are compared.
constexpr std::size_t kWriterMarkerLen = sizeof(kWriterMarker) - 1;

// Gives the driver type as a number: 0 selects the DDS fields of a message and 1 the SOME/IP
// fields.
std::uint16_t DriverOf(const EventMsg& msg) {
    return static_cast<std::uint16_t>(msg.driverType_);
}

// Widens the chunk's time range to take in a message. The else is enough because StartChunkWriting
// sets both ends to the first message's time, so start never exceeds end. A chunk opened at 50
// that then gets 70 and 40 ends up with the range 40 to 70.
void NoteMessageTime(ChunkInfo& chunk, std::uint64_t time) {
    if (time > chunk.endTime) {
        chunk.endTime = time;
    } else if (time < chunk.startTime) {
        chunk.startTime = time;
    }
}

}  // namespace

// The chunk manager is created once and reused; StartChunkWriting resets it for each chunk.
TixBagFile::TixBagFile()
    : chunkManager_(std::make_shared<TixChunkManager>()),
      netProcess_(tix::tixtools::utils::NetProcess::GetInstance()) {}

// An open write is finished through CloseWrite, so the last chunk and the closing records still
// reach the file. The compressor is shut down last because CloseWrite may need it for that chunk.
TixBagFile::~TixBagFile() {
    ReleaseReadChunk();
    if (isWriteOpen_) {
        (void)CloseWrite();
    } else if (isReadOpen_ && file_ != nullptr) {
        (void)CloseRead();
    }
    // CloseFile leaves file_ null, so this closes only a stream that neither path above has
    // closed.
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if ((readCompressionType_ != FileCompressionType::NONE ||
         writeCompressionType_ != FileCompressionType::NONE) &&
        compressor_) {
        compressor_->DeInit();
    }
}

// Takes effect at the next OpenWrite, where InitCompressor creates the compressor and may set the
// type back to NONE.
void TixBagFile::SetCompressionType(FileCompressionType type) {
    writeCompressionType_ = type;
    TixLog::Info() << "The compression of this bagfile is " << static_cast<std::uint32_t>(type);
}

// Reports the type used for reading; a type given to SetCompressionType is held separately and
// does not show here.
FileCompressionType TixBagFile::GetCompressionType() const {
    TixLog::Info() << "The compression of this bagfile is "
                   << static_cast<std::uint32_t>(readCompressionType_);
    return readCompressionType_;
}

// Converts KiB to bytes in 64 bits before limiting. 4096 gives 4194304 bytes; 4194304 KiB would be
// 4294967296 and is cut to 4294967295, the largest count a 32-bit field holds.
void TixBagFile::SetMaxChunkSize(std::uint32_t kib) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(kib) * 1024U;
    maxChunkSize_ = bytes > kMaxChunkBytes ? kMaxChunkBytes : bytes;
}

// Looks for "ZEQ" anywhere in the node name, case-sensitively. A name set for tests takes
// precedence over uname; if uname fails the name stays empty and the answer is false.
bool TixBagFile::CheckSystemIsZeq() {
    std::string node;
    if (!nodeNameForTest_.empty()) {
        node = nodeNameForTest_;
    } else {
        struct utsname u;
        if (uname(&u) == 0) {
            node = u.nodename;
        }
    }
    TixLog::Verbose() << "Get time from system " << node;
    return node.find("ZEQ") != std::string::npos;
}

// Yields both times in milliseconds since the clock's epoch. Where there is no platform clock, or
// it fails, the system clock supplies both values, so real and virtual are then equal.
void TixBagFile::SampleClock(std::uint64_t& real, std::uint64_t& virt) {
    if (CheckSystemIsZeq()) {
        // The platform clock fills a real and a virtual time in one call.
        struct timespec pair[2] = {};
        // The call fills two consecutive timespec entries, so it must be given an array of two. A
        // result of -1 falls through to the system clock below.
        if (clock_gettime(static_cast<clockid_t>(101), pair) != -1) {
            TixLog::Verbose() << "Get time from clock_gettime";
            // Seconds become milliseconds and the nanosecond part is cut down to whole
            // milliseconds: 12 s and 345678901 ns give 12345.
            real = static_cast<std::uint64_t>(pair[0].tv_sec) * 1000U +
                   static_cast<std::uint64_t>(pair[0].tv_nsec / 1000000);
            virt = static_cast<std::uint64_t>(pair[1].tv_sec) * 1000U +
                   static_cast<std::uint64_t>(pair[1].tv_nsec / 1000000);
            return;
        }
    }
    TixLog::Verbose() << "Get time from chrono_system_clock";
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    real = static_cast<std::uint64_t>(us) / 1000U;
    virt = real;
}

void TixBagFile::SetStartTime() {
    SampleClock(startRecordRealTime_, startRecordVirtualTime_);
    TixLog::Verbose() << "Real timestamp: " << startRecordRealTime_;
    TixLog::Verbose() << "Virtual timestamp: " << startRecordVirtualTime_;
}

void TixBagFile::SetStopTime() {
    SampleClock(stopRecordRealTime_, stopRecordVirtualTime_);
    TixLog::Verbose() << "Real timestamp: " << stopRecordRealTime_;
    TixLog::Verbose() << "Virtual timestamp: " << stopRecordVirtualTime_;
}

// Replaces the sampled start and stop times by the earliest and latest message times over all
// chunks. Without chunks the sampled times stay. CloseWrite calls it before the final header is
// written, since the header stores these four values.
void TixBagFile::TakeRecordTimesFromMessages() {
    if (chunkInfos_.empty()) {
        return;
    }
    // Neutral starting values for min and max, so the first chunk sets both.
    std::uint64_t first = UINT64_MAX;
    std::uint64_t last = 0U;
    for (const auto& chunk : chunkInfos_) {
        first = std::min(first, chunk.startTime);
        last = std::max(last, chunk.endTime);
    }
    // The second clock moves with the real one (unsigned arithmetic wraps
    // back to the same offset).
    startRecordVirtualTime_ = first + (startRecordVirtualTime_ - startRecordRealTime_);
    // Assigned only after the virtual time, whose offset is taken from the old real time. With
    // real 1000, virtual 400 and a first message at 1200, virtual becomes 1200 + (400 - 1000) =
    // 600 and real becomes 1200.
    startRecordRealTime_ = first;
    stopRecordVirtualTime_ = last + (stopRecordVirtualTime_ - stopRecordRealTime_);
    stopRecordRealTime_ = last;
}

// Creates a compressor for one direction. For writing, any failure sets the type to NONE and
// returns kNoCompressor; OpenWrite carries on and passes that code to its caller, so the file is
// open and usable but uncompressed.
std::int32_t TixBagFile::InitCompressor(bool forWrite) {
    if (readCompressionType_ == FileCompressionType::NONE &&
        writeCompressionType_ == FileCompressionType::NONE) {
        return bagfile::kOk;
    }
    const auto type = static_cast<std::uint32_t>(forWrite ? writeCompressionType_ : readCompressionType_);
    TixLog::Info() << "[InitCompressor][compressionType=" << type << "]";
    // Only the read side uses compression here, so writing needs no compressor.
    if (forWrite && type == 0) {
        return bagfile::kOk;
    }
    // Files below 1.8 cannot say that their chunks are compressed.
    if (forWrite && writeVersion_ < kV180) {
        TixLog::Warn() << "Compressor init failed, so use none compression.";
        compressor_.reset();
        // The file header stores this type, so it has to be corrected before OpenWrite writes the
        // header.
        writeCompressionType_ = FileCompressionType::NONE;
        return bagfile::kNoCompressor;
    }
    compressor_.reset();
    // Types 1 and 2 are the ones that get a compressor; with another value the pointer stays empty
    // and the check below reports it.
    if (type == 1 || type == 2) {
        compressor_ = std::make_shared<tavro::qmr::Compressor>(
            type, forWrite ? tavro::qmr::Compressor::kCompress : tavro::qmr::Compressor::kDecompress);
    }
    if (!compressor_ || compressor_->Init() != 0) {
        TixLog::Warn() << "Compressor init failed, so use none compression.";
        compressor_.reset();
        writeCompressionType_ = FileCompressionType::NONE;
        return bagfile::kNoCompressor;
    }
    return bagfile::kOk;
}

// Does nothing and succeeds when no stream is open, so it may be called again. A failing fclose
// counts as a write error because buffered data is written out at that point.
bool TixBagFile::CloseFile() {
    if (file_ == nullptr) {
        return true;
    }
    const int rc = std::fclose(file_);
    // Cleared whatever the result: after fclose the stream may not be used again, even if the call
    // failed.
    file_ = nullptr;
    readBlockLen_ = 0;
    if (rc != 0) {
        NoteWriteError();
        TixLog::Error() << "Bagfile " << fileName_ << "CloseWrite\xEF\xBC\x9A fclose failed!";
        return false;
    }
    return true;
}

// Moves buffered data from the stdio stream to the kernel, without forcing it to disk.
bool TixBagFile::FlushFile() {
    if (file_ == nullptr) {
        return false;
    }
    if (std::fflush(file_) != 0) {
        NoteWriteError();
        return false;
    }
    return true;
}

// Asks the kernel to put the file's data on disk. Data still in the stdio buffer is not covered,
// so FlushFile has to come first.
bool TixBagFile::SyncFile() {
    if (file_ == nullptr) {
        return false;
    }
    if (fsync(fileno(file_)) != 0) {
        NoteWriteError();
        return false;
    }
    return true;
}

// Keeps the first error only: the exchange succeeds while writeError_ is still 0, and OpenWrite
// resets it. EIO stands in when errno is 0, so that a failure is never stored as "no error". Call
// it straight after the failing operation, before anything else can change errno.
void TixBagFile::NoteWriteError() {
    int none = 0;
    (void)writeError_.compare_exchange_strong(none, errno != 0 ? errno : EIO);
}

// Identifies a file by inode and modification time. If stat fails, the default value is returned.
BagChangeInfo TixBagFile::GetBagChangeInfo(const std::string& path) const {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        TixLog::Error() << "Get bag file inode info fail[filePath=" << path << "]";
        return {};
    }
    return {true, static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_mtime)};
}

// The isOk test keeps two failed lookups from comparing as the same file.
bool TixBagFile::CheckIsSameBag(const TixBagFile& other) const {
    return bagChangeInfo_.isOk && bagChangeInfo_ == other.bagChangeInfo_;
}

// ---- opening and closing ----

std::int32_t TixBagFile::OpenWrite(const std::string& name, const std::string& filePath,
                                   const std::string& file) {
    TixLog::Verbose() << "fileName:" << name << ", filePath:" << filePath << ", file:" << file;
    if (name.empty()) {
        TixLog::Error() << "OpenWrite: Bagfile name is NULL!";
        return bagfile::kFailed;
    }
    if (isWriteOpen_ || file_ != nullptr) {
        TixLog::Error() << "OpenWrite: Bagfile " << file << " open failed!";
        return bagfile::kFailed;
    }
    writeError_.store(0);
    char resolved[PATH_MAX];
    // realpath succeeds only for an existing path, so this detects a reused name. It only logs;
    // the open flags below decide what happens to the file.
    if (!createdByCaller_ && realpath(name.c_str(), resolved) != nullptr) {
        TixLog::Error() << "Error: recording the same file name, please check the file name.";
    }
    fileName_ = name;
    if (!TixCommon::CheckPathForSecurity(name)) {
        TixLog::Error() << "OpenWrite: The path is insecure[path=" << name << "].";
        return bagfile::kFailed;
    }
    // An existing file of that name is truncated (a left-over ".active" of an
    // earlier attempt); a symbolic link is not followed.
    const int created = createdByCaller_ ? 0 : O_CREAT | (exclusiveCreate_ ? O_EXCL : O_TRUNC);
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | created;
    const int fd = open(name.c_str(), flags, 0600);
    file_ = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
    if (file_ == nullptr) {
        // Recorded before close, which could overwrite errno.
        NoteWriteError();
        if (fd >= 0) {
            // When fdopen fails the descriptor still belongs to this function and would leak
            // otherwise.
            close(fd);
        }
        TixLog::Error() << "OpenWrite: Bagfile " << file << " open failed!";
        return bagfile::kFailed;
    }
    isWriteOpen_ = true;
    TixLog::Info() << file << " is opened successful!";
    if (!WriteVersion()) {
        TixLog::Error() << "OpenWrite: Bagfile " << file << " write version failed!";
        CloseFile();
        isWriteOpen_ = false;
        return bagfile::kFailed;
    }
    TixLog::Info() << file << " start to write file header.";
    // CloseWrite seeks back here to rewrite the header, so the position is taken after the version
    // line. It is 13 for a line such as "#TIXBAG V1.8" with its newline, and 0 for V1.0, which has
    // no line.
    fileHeaderPos_ = Tell();
    // Comes before the header because it may change the compression type stored there. The result
    // is returned at the end rather than treated as a failure.
    const std::int32_t r = InitCompressor(true);
    if (!WriteFileHeaderRecord()) {
        TixLog::Error() << "OpenWrite: Bagfile " << file << " write FileHeader failed!";
        CloseFile();
        isWriteOpen_ = false;
        return bagfile::kFailed;
    }
    fileSize_ = Tell();
    return r;
}

// Completes the file and resets the object for another OpenWrite. The return value is kOk,
// kChunkDropped if the last chunk could not be compressed but the file was finished, or an error
// code, in which case the file is closed without its final header.
std::int32_t TixBagFile::CloseWrite() {
    if (file_ == nullptr || !isWriteOpen_) {
        TixLog::Error() << "Bagfile Write can't find bag!";
        return bagfile::kFailed;
    }
    // Shared exit for errors after the chunk is done: it closes the stream before ResetBagFile,
    // which only forgets the pointer.
    auto fail = [this]() {
        CloseFile();
        isWriteOpen_ = false;
        ResetBagFile();
        return bagfile::kFailed;
    };
    std::int32_t r = bagfile::kOk;
    if (isChunkOpen_) {
        r = StopChunkWriting();
        // A dropped chunk has put nothing in the file, so the file can still be finished; other
        // errors end the close here.
        if (r != bagfile::kOk && r != bagfile::kChunkDropped) {
            CloseFile();
            isWriteOpen_ = false;
            ResetBagFile();
            return r;
        }
    }
    if (fseeko(file_, 0, SEEK_END) != 0) {
        NoteWriteError();
        TixLog::Error() << "Bagfile " << fileName_ << " CloseWrite\xEF\xBC\x9A fseeko SEEK_END failed!";
        return fail();
    }
    TixLog::Info() << fileName_ << " start to write connection records.";
    // The header will carry this offset, which marks where the closing records begin: connections
    // first, then chunk infos.
    writeConnectionPos_ = Tell();
    if (!WriteConnectionRecords()) {
        TixLog::Error() << "Bagfile " << fileName_ << " CloseWrite\xEF\xBC\x9A write Connections failed!";
        return fail();
    }
    TixLog::Info() << fileName_ << " start to write chunk info records.";
    if (!WriteChunkInfoRecords()) {
        TixLog::Error() << "Bagfile " << fileName_ << "CloseWrite\xEF\xBC\x9A write ChunkInfos failed!";
        return fail();
    }
    // Taken before the seek back to the header, after which the position no longer gives the
    // file's length.
    fileSize_ = Tell();
    if (recordTimesFromMessages_) {
        TakeRecordTimesFromMessages();
    }
    TixLog::Info() << fileName_ << " start to update file header.";
    if (fseeko(file_, static_cast<off_t>(fileHeaderPos_), SEEK_SET) != 0) {
        NoteWriteError();
        TixLog::Error() << "Bagfile " << fileName_ << "CloseWrite\xEF\xBC\x9A fseeko FileHeaderPos failed!";
        return fail();
    }
    // Overwrites the provisional header in place. Nothing behind it moves because the values have
    // fixed widths and the field list depends only on the version, so both headers have the same
    // length. It must run before ResetBagFile clears the containers it counts.
    if (!WriteFileHeaderRecord()) {
        TixLog::Error() << "Bagfile " << fileName_ << "CloseWrite\xEF\xBC\x9A update FileHeader failed!";
        return fail();
    }
    // Only now is success known, since fclose still writes buffered data.
    if (!CloseFile()) {
        isWriteOpen_ = false;
        ResetBagFile();
        return bagfile::kFailed;
    }
    isWriteOpen_ = false;
    TixLog::Info() << fileName_ << " is closed successful!";
    ResetBagFile();
    return r;
}

// Forgets all per-file state but does not close file_, so the stream has to be closed first. Chunk
// manager, compressor and recorded start and stop times are kept.
void TixBagFile::ResetBagFile() {
    file_ = nullptr;
    readBlockLen_ = 0;
    writeConnCount_ = 0;
    writeChunkCount_ = 0;
    writeConnectionPos_ = 0;
    chunkDataPos_ = 0;
    currentPos_ = 0;
    isChunkOpen_ = false;
    chunkInfos_.clear();
    connectionIds_.clear();
    writeConnections_.clear();
    recordedConnections_.clear();
    connections_.clear();
    idCache_.clear();
    ClearChunkInfo();
    currentChunkInfo_ = ChunkInfo();
}

// Ends the current chunk's bookkeeping and marks no chunk as open, so the next Write starts a new
// one. Connections and their ids stay. The buffer freed here is shared: while writing it holds the
// compressed chunk.
void TixBagFile::ClearChunkInfo() {
    chunkConSumInfos_.clear();
    currentChunkInfo_.connectionCounts.clear();
    writeMessageIndexes_.clear();
    currentChunkNewEventCount_ = 0;
    chunkIndexConnCount_ = 0;
    chunkInfoRecordPos_ = 0;
    compressedChunkSize_ = 0;
    chunkStatus_ = 0;
    isChunkOpen_ = false;
    delete[] curRdChunkBuff_;
    curRdChunkBuff_ = nullptr;
    if (isWriteOpen_) {
        currentReadChunkDataPos_ = 0;
    }
}

// After a dropped chunk, removes the connections that no written chunk has recorded. They hold the
// highest ids, so the next id, taken from the map's size, stays unique: with 0 and 1 recorded and
// 2 removed, the next new event gets 2 again.
void TixBagFile::ClearCurChunkNewEvent() {
    // The cache holds pointers into writeConnections_ and the ids removed below, so it must not
    // survive the erasures.
    idCache_.clear();
    for (auto it = writeConnections_.begin(); it != writeConnections_.end();) {
        if (recordedConnections_.count(it->first) == 0) {
            TixLog::Info() << "ClearCurChunkNewEvent: delete connection info![eventName=" << it->second.event
                           << ", eventId=" << it->second.id << "]";
            connectionIds_.erase(it->first);
            it = writeConnections_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- identity ----

std::string TixBagFile::GetNetSegment(const std::string& ip, const std::string& mask) {
    if (mask.size() >= kWriterMarkerLen &&
        mask.compare(mask.size() - kWriterMarkerLen, kWriterMarkerLen, kWriterMarker) == 0) {
        TixLog::Verbose() << "[GetNetSegment][netSegment=" << mask << "]";
        return mask;
    }
    if (ip != lastIp_ || mask != lastMask_) {
        lastIp_ = ip;
        lastMask_ = mask;
        lastSegment_ = netProcess_ ? netProcess_->TransToNetSegment(ip, mask) : std::string();
    }
    return lastSegment_;
}

// Builds the identity under which messages share a connection. For DDS it is service, instance,
// topic, network segment and domain; for SOME/IP it is service, instance, network segment and
// event id.
PlayedEventIndex TixBagFile::GetEventIndex(const EventMsg& msg) {
    PlayedEventIndex key;
    if (DriverOf(msg) == 0) {
        const auto& d = msg.ddsEventInfo_;
        key.SetServiceId(d.serviceId);
        key.SetInstanceId(d.instanceId);
        key.SetDDSEventIndex(static_cast<tix::wardend::DriverType>(0), d.topicName,
                             GetNetSegment(d.networkIP, d.subnetMask), d.domainId);
    } else {
        const auto& s = msg.someipEventInfo_;
        key.SetServiceId(s.serviceId);
        key.SetInstanceId(s.instanceId);
        key.SetSOMEIPEventIndex(static_cast<tix::wardend::DriverType>(1),
                                GetNetSegment(s.networkIP, s.subnetMask), s.eventId);
        // The DDS part gets the same topic and domain for each SOME/IP event, so those two never
        // tell such keys apart. The segment is read back from the key, which is why this follows
        // the SOME/IP call.
        key.SetDDSEventIndex(static_cast<tix::wardend::DriverType>(1), "", key.GetNetworkSegment(), 1000);
    }
    return key;
}

// Returns the id of a known event or registers a new one. Ids count up from 0 in order of first
// appearance.
std::uint32_t TixBagFile::GetConnectionId(const EventMsg& msg, const PlayedEventIndex& key) {
    auto found = connectionIds_.find(key);
    if (found != connectionIds_.end()) {
        auto conn = writeConnections_.find(key);
        if (conn != writeConnections_.end() && conn->second.msgDef.empty() && !msg.msgDef_.empty()) {
            // A definition may arrive with a later message. It is added here, and the connection
            // records written at close then include it.
            conn->second.msgDef = msg.msgDef_;
        }
        return found->second;
    }
    // The size before insertion is the next free id; this relies on connectionIds_ having no gaps.
    const auto id = static_cast<std::uint32_t>(connectionIds_.size());
    connectionIds_.emplace(key, id);
    Connection c;
    c.id = id;
    c.event = msg.eventName_;
    c.recordingName = msg.recordingEvent_;
    c.type = msg.dataType_;
    c.msgDef = msg.msgDef_;
    c.driverType = msg.driverType_;
    c.eventInfo.ddsEventInfo = msg.ddsEventInfo_;
    c.eventInfo.someipEventInfo = msg.someipEventInfo_;
    c.serializeConfig = msg.serializeConfig_;
    // Neutral values for the min and max in SetEventSumInfo, so the first written chunk sets the
    // real range.
    c.startTime = UINT64_MAX;
    c.endTime = 0;
    c.msgCount = 0;
    if (c.msgDef.empty()) {
        TixLog::Verbose() << "msg definition is empty of event \"" << c.event << "\"";
    }
    writeConnections_.emplace(key, std::move(c));
    return id;
}

void TixBagFile::SetChunkConSumInfo(const PlayedEventIndex& key, std::uint64_t time) {
    auto& sum = chunkConSumInfos_[key];
    ++sum.msgCount;
    if (time < sum.startTime) {
        sum.startTime = time;
    }
    if (time > sum.endTime) {
        sum.endTime = time;
    }
}

// Adds the closed chunk's counts and times to the totals of each connection. It runs after the
// chunk is written and before ClearChunkInfo empties the sums, so a dropped chunk never counts.
void TixBagFile::SetEventSumInfo() {
    for (const auto& entry : chunkConSumInfos_) {
        auto conn = writeConnections_.find(entry.first);
        if (conn == writeConnections_.end()) {
            continue;
        }
        conn->second.msgCount += entry.second.msgCount;
        conn->second.endTime = std::max(conn->second.endTime, entry.second.endTime);
        conn->second.startTime = std::min(conn->second.startTime, entry.second.startTime);
    }
}

namespace {
constexpr std::size_t kIdCacheSize = 16;
}

// Spares repeated events the building of a PlayedEventIndex and the map lookups. It compares the
// raw message fields in a linear scan and returns -1 on a miss.
std::int32_t TixBagFile::FindCachedId(const EventMsg& msg) {
    const bool dds = DriverOf(msg) == 0;
    const std::uint16_t service = dds ? msg.ddsEventInfo_.serviceId : msg.someipEventInfo_.serviceId;
    const std::uint16_t instance = dds ? msg.ddsEventInfo_.instanceId : msg.someipEventInfo_.instanceId;
    // One field serves both drivers, the domain for DDS and the event id for SOME/IP. The driver
    // is compared as well, so equal numbers do not mix.
    const std::uint16_t other = dds ? msg.ddsEventInfo_.domainId : msg.someipEventInfo_.eventId;
    const std::string& ip = dds ? msg.ddsEventInfo_.networkIP : msg.someipEventInfo_.networkIP;
    const std::string& mask = dds ? msg.ddsEventInfo_.subnetMask : msg.someipEventInfo_.subnetMask;
    for (auto& e : idCache_) {
        // The topic is compared for DDS only, as CacheId stores an empty one for SOME/IP.
        if (e.driver != DriverOf(msg) || e.serviceId != service || e.instanceId != instance ||
            e.eventOrDomain != other || (dds && e.topic != msg.ddsEventInfo_.topicName) || e.ip != ip ||
            e.mask != mask) {
            continue;
        }
        if (e.connection != nullptr && e.connection->msgDef.empty() && !msg.msgDef_.empty()) {
            // Same late fill as in GetConnectionId, needed here because a hit skips that method.
            e.connection->msgDef = msg.msgDef_;
        }
        return static_cast<std::int32_t>(e.id);
    }
    return -1;
}

// Stores the fields that FindCachedId compares, in matching form. The connection pointer is not
// owned and is valid only while its entry stays in writeConnections_.
void TixBagFile::CacheId(const EventMsg& msg, std::uint32_t id, Connection* connection) {
    const bool dds = DriverOf(msg) == 0;
    IdCacheEntry e{DriverOf(msg),
                   dds ? msg.ddsEventInfo_.serviceId : msg.someipEventInfo_.serviceId,
                   dds ? msg.ddsEventInfo_.instanceId : msg.someipEventInfo_.instanceId,
                   dds ? msg.ddsEventInfo_.domainId : msg.someipEventInfo_.eventId,
                   dds ? msg.ddsEventInfo_.topicName : std::string(),
                   dds ? msg.ddsEventInfo_.networkIP : msg.someipEventInfo_.networkIP,
                   dds ? msg.ddsEventInfo_.subnetMask : msg.someipEventInfo_.subnetMask,
                   id,
                   connection};
    // Evicts the oldest entry, not the least used one, since hits do not reorder the list: a 17th
    // event pushes out the first.
    if (idCache_.size() >= kIdCacheSize) {
        idCache_.erase(idCache_.begin());
    }
    idCache_.push_back(std::move(e));
}

// ---- messages and chunks ----

std::int32_t TixBagFile::Write(const EventMsg& msg, std::uint64_t time, const std::uint8_t* data,
                               std::uint32_t size) {
    if (file_ == nullptr || !isWriteOpen_) {
        TixLog::Error() << "Bagfile Write can't find bag!";
        return bagfile::kFailed;
    }
    // A null pointer is accepted for an empty message only.
    if (data == nullptr && size != 0) {
        TixLog::Error() << "Write: WriteMessageRecord failed!";
        return bagfile::kFailed;
    }
    // Only DDS and SOME/IP events have an "eventInfo" encoding.
    if (DriverOf(msg) > 1) {
        TixLog::Error() << "Write: WriteMessageRecord failed![driverType=" << DriverOf(msg) << "]";
        return bagfile::kFailed;
    }
    // A record takes 59 bytes besides its payload. The sum is 64-bit so it cannot wrap: a payload
    // of 4294967236 bytes just reaches the limit, one byte more is refused.
    const std::uint64_t recordLen = 59ULL + size;
    if (recordLen > kMaxChunkBytes) {
        TixLog::Error() << "Write: message too large for a chunk[size=" << size << "]";
        return bagfile::kFailed;
    }
    // Chunk byte counts are 32-bit in the file: close the chunk before it would pass that.
    std::int32_t earlier = 0;
    // Holds the result of a chunk closed ahead of this message. A drop there does not stop the
    // message from being stored, but it is reported by the return value.
    if (isChunkOpen_ && chunkManager_->GetChunkSize() + recordLen > kMaxChunkBytes) {
        earlier = StopChunkWriting();
        if (earlier != bagfile::kOk && earlier != bagfile::kChunkDropped) {
            TixLog::Error() << "Write: StopChunkWriting failed!";
            return earlier;
        }
    }
    if (!isChunkOpen_ && !StartChunkWriting(time)) {
        return bagfile::kFailed;
    }
    // The id is looked up after any chunk was closed above: a dropped chunk erases unrecorded
    // connections, which would leave an earlier id stale.
    const std::int32_t cached = FindCachedId(msg);
    std::uint32_t id = 0;
    if (cached >= 0) {
        id = static_cast<std::uint32_t>(cached);
    } else {
        const PlayedEventIndex key = GetEventIndex(msg);
        id = GetConnectionId(msg, key);
        const auto conn = writeConnections_.find(key);
        CacheId(msg, id, conn != writeConnections_.end() ? &conn->second : nullptr);
    }
    MessageIndex index;
    index.time = time;
    // currentPos_ is where this record will begin, as it has not been added yet. Uncompressed
    // chunks store that file position; compressed ones store the offset in the unpacked data. With
    // chunk data at 1000 and currentPos_ at 1300, the index holds 1300 or 300.
    index.msgPos =
        writeCompressionType_ == FileCompressionType::NONE ? currentPos_ : currentPos_ - chunkDataPos_;
    index.chunkDataPos = chunkDataPos_;
    auto& list = writeMessageIndexes_[id];
    // Messages mostly arrive in order and are appended. A late one is inserted after its equals,
    // so times 10, 30, 20 become 10, 20, 30 and messages that compare equal keep their order of
    // arrival. CollectChunkSums reads the first and last entries and depends on this.
    if (list.empty() || !(index < list.back())) {
        list.push_back(index);
    } else {
        list.insert(std::upper_bound(list.begin(), list.end(), index), index);
    }
    // A large payload that completes an uncompressed chunk goes from the
    // caller's buffer to the file: the chunk is written before this returns.
    const bool direct = writeCompressionType_ == FileCompressionType::NONE && size >= directPayloadBytes_ &&
                        chunkManager_->GetChunkSize() + recordLen >= maxChunkSize_;
    if (direct) {
        // The manager refers to the caller's buffer instead of copying it. Only uncompressed
        // chunks may do so, because TransferChunkToStream compresses the gathered messages without
        // the tail.
        if (!chunkManager_->SetLastMessageRecord(id, time, data, size)) {
            TixLog::Error() << "Write: WriteMessageRecord failed!";
            return bagfile::kFailed;
        }
        NoteMessageTime(currentChunkInfo_, time);
    } else if (!WriteMessageRecord(id, time, data, size)) {
        TixLog::Error() << "Write: WriteMessageRecord failed!";
        return bagfile::kFailed;
    }
    // Moves to the end of the stored records, where the next message's index will point.
    currentPos_ = chunkDataPos_ + chunkManager_->GetChunkSize();
    fileSize_ = currentPos_;
    // The chunk stays open below the limit and closes with the record that reaches it, so it can
    // exceed the limit by part of one record: with a limit of 4096, 4000 bytes plus a record of
    // 200 close at 4200. A chunk with a borrowed tail meets the same limit and must not stay open
    // past this call.
    if (chunkManager_->GetChunkSize() < maxChunkSize_) {
        return earlier;
    }
    const std::int32_t r = StopChunkWriting();
    // Kept in the chunk if it was not written: the caller's buffer is free.
    chunkManager_->ReleaseTail(r == bagfile::kOk);
    if (r == bagfile::kChunkDropped || r == bagfile::kOk) {
        // This chunk's own drop takes precedence; otherwise the result of the chunk closed before
        // the message is passed on.
        return r != bagfile::kOk ? r : earlier;
    }
    TixLog::Error() << "Write: StopChunkWriting failed!";
    return r;
}

// Closes the chunk before it is full. With no open chunk this succeeds, so no empty chunks are
// written.
std::int32_t TixBagFile::CloseChunk() {
    if (file_ == nullptr || !isWriteOpen_) {
        TixLog::Error() << "Bagfile Write can't find bag!";
        return bagfile::kFailed;
    }
    if (!isChunkOpen_) {
        return bagfile::kOk;
    }
    const std::int32_t r = StopChunkWriting();
    if (r != bagfile::kOk && r != bagfile::kChunkDropped) {
        TixLog::Error() << "CloseChunk: StopChunkWriting failed!";
    }
    return r;
}

// Opens a chunk in memory only; the file position stays at chunkPos until WriteChunk. The message
// time starts the chunk's time range.
bool TixBagFile::StartChunkWriting(std::uint64_t time) {
    chunkManager_->Reset();
    // Room for a full chunk and the record that completes it, up to a bound;
    // larger chunks grow as they fill.
    chunkManager_->ReserveMessages(std::min(maxChunkSize_, kMaxReservedChunkBytes) + kReservedChunkSlack);
    currentChunkInfo_ = ChunkInfo();
    currentChunkInfo_.startTime = time;
    currentChunkInfo_.endTime = time;
    currentChunkInfo_.chunkPos = Tell();
    // Built with zero sizes to learn the header's length, from which chunkDataPos_ follows.
    // StopChunkWriting builds it again with the real numbers, and the fixed-width fields keep the
    // length, so the positions already indexed stay right.
    if (!WriteChunkHeaderRecord(0, 0)) {
        TixLog::Error() << "StartChunkWriting: write ChunkHeader failed!";
        return false;
    }
    chunkDataPos_ = currentChunkInfo_.chunkPos + chunkManager_->GetChunkHeaderRecordLength();
    currentPos_ = chunkDataPos_ + chunkManager_->GetChunkSize();
    isChunkOpen_ = true;
    return true;
}

// The per-connection counts and times of the chunk, taken from its index
// lists once when it closes rather than kept up to date per message.
void TixBagFile::CollectChunkSums() {
    currentChunkInfo_.connectionCounts.clear();
    chunkConSumInfos_.clear();
    for (const auto& entry : writeMessageIndexes_) {
        currentChunkInfo_.connectionCounts[entry.first] = static_cast<std::uint32_t>(entry.second.size());
    }
    // The lists are keyed by id but the totals by event identity, so connectionIds_ links the two.
    // Connections without messages in this chunk are skipped.
    for (const auto& ids : connectionIds_) {
        const auto found = writeMessageIndexes_.find(ids.second);
        if (found == writeMessageIndexes_.end() || found->second.empty()) {
            continue;
        }
        auto& sum = chunkConSumInfos_[ids.first];
        sum.msgCount = found->second.size();
        sum.startTime = found->second.front().time;  // the lists are in time order
        sum.endTime = found->second.back().time;
    }
}

// Closes the current chunk: sums, compression, index, end records, header, then the write. The
// order matters because each offset in the header depends on the sizes of the parts built before
// it.
std::int32_t TixBagFile::StopChunkWriting() {
    CollectChunkSums();
    const bool compressed = writeCompressionType_ != FileCompressionType::NONE;
    if (compressed) {
        const std::int32_t r = TransferChunkToStream();
        if (r != bagfile::kOk) {
            TixLog::Error() << "StopChunkWriting: TransferChunkToStream failed!";
            // Nothing has been written or added to chunkInfos_ yet, so dropping the chunk only
            // means forgetting its new connections and its bookkeeping. The next chunk starts at
            // the same file position.
            if (r == bagfile::kChunkDropped) {
                ClearCurChunkNewEvent();
                ClearChunkInfo();
            }
            return r;
        }
    }
    // Set before the copy goes into chunkInfos_, from which CloseWrite writes the chunk info
    // records.
    currentChunkInfo_.connectionCount = static_cast<std::uint32_t>(currentChunkInfo_.connectionCounts.size());
    chunkInfos_.push_back(currentChunkInfo_);
    chunkIndexConnCount_ = static_cast<std::uint32_t>(writeMessageIndexes_.size());
    if (!WriteChunkIndexRecords()) {
        return bagfile::kFailed;
    }
    // The end of the message data in the file. A compressed chunk uses its packed size including
    // the 4-byte length in front, while currentPos_ counts unpacked bytes.
    const std::uint64_t end = compressed ? chunkDataPos_ + compressedChunkSize_ : currentPos_;
    chunkInfoRecordPos_ = end + chunkManager_->GetChunkIndexSize();
    if (!WriteChunkEndInfoRecord()) {
        return bagfile::kFailed;
    }
    chunkStatus_ = 1;
    // The 4 is the count of new connections that WriteChunk puts before their records. With data
    // ending at 1500, 100 bytes of index, 120 of chunk info and 300 of connection records, the
    // chunk info is at 1600 and the next chunk at 1500 + 100 + 120 + 4 + 300 = 2024.
    nextChunkPos_ = end + chunkManager_->GetChunkIndexSize() + chunkManager_->GetTempChunkInfoSize() + 4 +
                    chunkManager_->GetTempConnectionRecordLength();
    // Last to be built, since it stores the members set above. The first argument is the unpacked
    // size, also for compressed chunks.
    if (!WriteChunkHeaderRecord(static_cast<std::uint32_t>(currentPos_ - chunkDataPos_),
                                compressedChunkSize_)) {
        TixLog::Error() << "StopChunkWriting: update ChunkHeader failed!";
        return bagfile::kFailed;
    }
    if (!WriteChunk()) {
        TixLog::Error() << "StopChunkWriting: WriteChunk failed!";
        return bagfile::kFailed;
    }
    // The chunk goes to the disk now rather than all at the next sync; a
    // failing flush shows again at the next write or at the close.
    if (std::fflush(file_) == 0) {
        (void)sync_file_range(fileno(file_), static_cast<off_t>(currentChunkInfo_.chunkPos),
                              static_cast<off_t>(nextChunkPos_ - currentChunkInfo_.chunkPos),
                              SYNC_FILE_RANGE_WRITE);
    }
    // Has to precede ClearChunkInfo, which empties the per-chunk sums.
    SetEventSumInfo();
    fileSize_ = nextChunkPos_;
    ClearChunkInfo();
    return bagfile::kOk;
}

// Prepares what follows the index in a chunk: its chunk info and a record for each connection not
// yet recorded by an earlier chunk.
bool TixBagFile::WriteChunkEndInfoRecord() {
    if (!WriteTempChunkInfoRecord(currentChunkInfo_)) {
        TixLog::Error() << "WriteChunkEndInfoRecord: WriteTempChunkInfoRecord failed!";
        return false;
    }
    // Recorded connections are a subset of all connections, so the difference cannot go below
    // zero: 5 known and 3 recorded give 2. It must equal the number of records added below,
    // because the file stores it in front of them.
    currentChunkNewEventCount_ =
        static_cast<std::uint32_t>(writeConnections_.size() - recordedConnections_.size());
    if (currentChunkNewEventCount_ == 0) {
        TixLog::Verbose() << "WriteChunkEndInfoRecord: currentChunkNewEventCount_ is zero!";
    }
    chunkManager_->SetcurrentChunkNewEventCount(currentChunkNewEventCount_);
    if (currentChunkNewEventCount_ == 0) {
        return true;
    }
    for (const auto& entry : writeConnections_) {
        if (recordedConnections_.count(entry.first) != 0) {
            continue;
        }
        if (!WriteTempConnectionRecord(entry.second)) {
            TixLog::Error() << "WriteChunkEndInfoRecord: WriteTempConnectionRecord failed!";
            return false;
        }
        recordedConnections_.insert(entry.first);
        TixLog::Info() << "WriteChunkEndInfoRecord: connectionInfo is recorded![eventName="
                       << entry.second.event << "]";
    }
    return true;
}

// Compresses the gathered messages into a buffer that this object then owns. A missing compressor
// or failed compression yields kChunkDropped rather than kFailed, which lets callers keep writing.
std::int32_t TixBagFile::TransferChunkToStream() {
    const auto& msgs = chunkManager_->GetChunkMessages();
    if (!compressor_) {
        TixLog::Error() << "WriteRecordHeader: TransferStream to compressed data failed!";
        return bagfile::kChunkDropped;
    }
    std::uint8_t* out = nullptr;
    std::uint32_t outLen = 0;
    const std::int32_t rc =
        compressor_->TransferStream(msgs.data(), static_cast<std::uint32_t>(msgs.size()), out, outLen);
    // The bound leaves room for the 4-byte length prefix, so the sum below still fits in 32 bits.
    // The output is freed on failure, and delete[] accepts null.
    if (rc != 0 || out == nullptr || outLen > kMaxChunkBytes - 4) {
        delete[] out;
        TixLog::Error() << "WriteRecordHeader: TransferStream to compressed data failed!";
        return bagfile::kChunkDropped;
    }
    delete[] curRdChunkBuff_;
    curRdChunkBuff_ = out;
    compressedChunkSize_ = outLen + 4;
    return bagfile::kOk;
}

// Writes the prepared parts in file order: header, messages, index, chunk info, count of new
// connections, connection records. The offset sums in StopChunkWriting assume exactly this layout,
// so a change here needs one there.
bool TixBagFile::WriteChunk() {
    const auto& cm = *chunkManager_;
    const auto& header = cm.GetChunkHeader();
    if (!WriteBytes(header.data(), header.size())) {
        TixLog::Error() << "WriteChunk: write RecordHeader failed!";
        return false;
    }
    if (writeCompressionType_ == FileCompressionType::NONE) {
        const auto& msgs = cm.GetChunkMessages();
        // The tail is the payload borrowed by a direct write. It follows the gathered bytes, and
        // its size may be zero.
        if (!WriteBytes(msgs.data(), msgs.size()) || !WriteBytes(cm.GetTailData(), cm.GetTailSize())) {
            TixLog::Error() << "WriteChunk: write queueBuff failed!";
            TixLog::Error() << "WriteChunk: write ChunkForMsgs failed!";
            return false;
        }
    } else {
        // Takes the prefix back out of the size; the stored length covers the packed bytes alone.
        const std::uint32_t len = compressedChunkSize_ - 4;
        const bool ok = WriteBytes(&len, 4) && WriteBytes(curRdChunkBuff_, len);
        // Freed whether or not the write succeeded, and set to null so that ClearChunkInfo does
        // not free it twice.
        delete[] curRdChunkBuff_;
        curRdChunkBuff_ = nullptr;
        if (!ok) {
            TixLog::Error() << "WriteRecordHeader: write failed!";
            TixLog::Error() << "WriteChunk: write WriteChunkForMsgsForCompress failed!";
            return false;
        }
    }
    const auto& idx = cm.GetChunkIndexes();
    if (!WriteBytes(idx.data(), idx.size())) {
        TixLog::Error() << "WriteChunk: write queueChunkIndex failed!";
        TixLog::Error() << "WriteChunk: write WriteChunkForChunkIndex failed!";
        return false;
    }
    const auto& info = cm.GetTempChunkInfo();
    if (!WriteBytes(info.data(), info.size())) {
        TixLog::Error() << "WriteChunk: write tempChunkInfo_ failed!";
        return false;
    }
    const std::uint32_t newCount = cm.GetcurrentChunkNewEventCount();
    if (!WriteBytes(&newCount, 4)) {
        TixLog::Error() << "WriteChunk: write connxNum failed!";
        return false;
    }
    const auto& connx = cm.GetTempConnections();
    if (!WriteBytes(connx.data(), connx.size())) {
        TixLog::Error() << "WriteChunk: write queueConnx_ header failed!";
        return false;
    }
    TixLog::Verbose() << "WriteChunk finished!";
    return true;
}

// ---- record builders ----

bool TixBagFile::WriteBytes(const void* data, std::size_t len) {
    if (len == 0 || std::fwrite(data, 1, len, file_) == len) {
        return true;
    }
    NoteWriteError();
    return false;
}

// Builds the record in memory first, so it reaches the stream in a single write.
bool TixBagFile::WriteRecordHeader(const FieldNames& names, const FieldValues& values) {
    std::vector<std::uint8_t> block;
    TixChunkManager::AppendRecordHeader(block, names, values);
    if (!WriteBytes(block.data(), block.size())) {
        TixLog::Error() << "WriteRecordHeader: write failed!";
        return false;
    }
    return true;
}

// V1.0 files have no version line. Otherwise the number is split into digits: 180 gives 180 / 100
// = 1 and 80 / 10 = 8, hence "#TIXBAG V1.8".
bool TixBagFile::WriteVersion() {
    if (writeVersion_ == kV100) {
        TixLog::Info() << "The file version is V1.0";
        return true;
    }
    const std::string line = "#TIXBAG V" + std::to_string(writeVersion_ / 100) + "." +
                             std::to_string((writeVersion_ % 100) / 10) + "\n";
    if (!WriteBytes(line.data(), line.size())) {
        TixLog::Error() << "WriteVersion: write failed!";
        return false;
    }
    TixLog::Info() << "[TixBagFile][The write fileVersion is " << writeVersion_ << "]";
    return true;
}

// Lists the field names in file order. WriteFileHeaderRecord adds the values under the same
// version conditions; names and values are paired by position, so both must change together.
void TixBagFile::SetFileHeaderFieldName(FieldNames& names) const {
    names.push_back("op=");
    if (writeVersion_ >= kV130) {
        names.push_back("startRecordRealTime=");
        names.push_back("startRecordVirtualTime=");
        names.push_back("stopRecordRealTime=");
        names.push_back("stopRecordVirtualTime=");
    }
    names.push_back("connectionPos=");
    if (writeVersion_ >= kV150) {
        names.push_back("nextChunkPos=");
    }
    names.push_back("connectionCount=");
    names.push_back("chunkCount=");
    if (writeVersion_ >= kV180) {
        names.push_back("compression=");
    }
}

// Writes at the current file position, once at open and again at close. The counts are taken from
// the containers at that moment, so they are zero in the first header of a fresh file.
bool TixBagFile::WriteFileHeaderRecord() {
    writeConnCount_ = static_cast<std::uint32_t>(writeConnections_.size());
    writeChunkCount_ = static_cast<std::uint32_t>(chunkInfos_.size());
    FieldNames names;
    SetFileHeaderFieldName(names);
    FieldValues values;
    values.push_back(Le<std::uint8_t>(kOpFileHeader));
    if (writeVersion_ >= kV130) {
        values.push_back(Le(startRecordRealTime_));
        values.push_back(Le(startRecordVirtualTime_));
        values.push_back(Le(stopRecordRealTime_));
        values.push_back(Le(stopRecordVirtualTime_));
    }
    values.push_back(Le(writeConnectionPos_));
    if (writeVersion_ >= kV150) {
        // The first chunk directly follows the header, so the added number has to match the length
        // of this record and must change with its fields. With the header at 13 and version 180
        // the result is 271.
        values.push_back(Le<std::uint64_t>(fileHeaderPos_ + (writeVersion_ >= kV180 ? 258 : 238)));
    }
    values.push_back(Le(writeConnCount_));
    values.push_back(Le(writeChunkCount_));
    if (writeVersion_ >= kV180) {
        values.push_back(Le(static_cast<std::uint32_t>(writeCompressionType_)));
    }
    if (!WriteRecordHeader(names, values)) {
        TixLog::Error() << "WriteFileHeaderRecord: write RecordHeader failed!";
        return false;
    }
    return true;
}

// Hands the chunk header to the chunk manager; WriteChunk puts it in the file. From 1.5 on it also
// stores four members, which the caller has to set beforehand.
bool TixBagFile::WriteChunkHeaderRecord(std::uint32_t chunkSize, std::uint32_t compressedSize) {
    FieldNames names{"op=", "chunkSize="};
    FieldValues values{Le<std::uint8_t>(kOpChunkHeader), Le(chunkSize)};
    if (writeVersion_ >= kV180) {
        names.push_back("chunkCompressedSize=");
        values.push_back(Le(compressedSize));
    }
    if (writeVersion_ >= kV150) {
        names.insert(names.end(),
                     {"connectionCount=", "chunkInfoRecordPos=", "nextChunkPos=", "chunkStatus="});
        values.push_back(Le(chunkIndexConnCount_));
        values.push_back(Le(chunkInfoRecordPos_));
        values.push_back(Le(nextChunkPos_));
        values.push_back(Le(chunkStatus_));
    }
    if (!chunkManager_->SetChunkHeaderRecord(names, values)) {
        TixLog::Error() << "WriteChunkHeaderRecord: set RecordHeader failed!";
        return false;
    }
    return true;
}

// Copies a message into the chunk, and extends the chunk's time range only if that worked.
bool TixBagFile::WriteMessageRecord(std::uint32_t connId, std::uint64_t time, const std::uint8_t* data,
                                    std::uint32_t size) {
    if (!chunkManager_->SetMessageRecord(connId, time, data, size)) {
        return false;
    }
    NoteMessageTime(currentChunkInfo_, time);
    return true;
}

// Adds one index record for each connection with messages in this chunk.
bool TixBagFile::WriteChunkIndexRecords() {
    for (const auto& entry : writeMessageIndexes_) {
        if (!WriteChunkIndexRecord(entry.first, entry.second)) {
            TixLog::Error() << "WriteChunkIndexRecords: write ChunkIndexRecord failed!";
            return false;
        }
    }
    return true;
}

// Serializes the index list of one connection after a 4-byte length.
bool TixBagFile::WriteChunkIndexRecord(std::uint32_t connId, const MessageIndexList& indexes) {
    const FieldNames names{"op=", "id=", "indexcount="};
    const FieldValues values{Le<std::uint8_t>(kOpChunkIndex), Le(connId),
                             Le(static_cast<std::uint32_t>(indexes.size()))};
    // Entries hold time and message position, and from 1.8 also the chunk's data position. The
    // length counts its own 4 bytes, so three messages take 4 + 3 * 24 = 76 bytes, or 52 in older
    // versions.
    const std::uint64_t entry = writeVersion_ >= kV180 ? 24 : 16;
    const std::uint64_t len = 4 + entry * indexes.size();
    if (len > UINT32_MAX) {
        TixLog::Error() << "WriteChunkIndexRecord: TransferMessageIndexToBuff failed!";
        return false;
    }
    std::vector<std::uint8_t> data(len);
    const auto len32 = static_cast<std::uint32_t>(len);
    std::memcpy(data.data(), &len32, 4);
    std::uint8_t* p = data.data() + 4;
    for (const auto& m : indexes) {
        std::memcpy(p, &m.time, 8);
        std::memcpy(p + 8, &m.msgPos, 8);
        if (entry == 24) {
            std::memcpy(p + 16, &m.chunkDataPos, 8);
        }
        p += entry;
    }
    if (!chunkManager_->SetChunkIndex(names, values, data.data(), len32)) {
        TixLog::Error() << "WriteChunkIndexRecord: SetChunkIndex failed!";
        return false;
    }
    return true;
}

namespace {

// Shared by the copy inside the chunk and the one at the end of the file, so both have the same
// fields.
void ChunkInfoFields(const ChunkInfo& c, FieldNames& names, FieldValues& values) {
    names = {"op=", "startTime=", "endTime=", "connectionCount=", "chunkPos="};
    values = {Le<std::uint8_t>(kOpChunkInfo), Le(c.startTime), Le(c.endTime), Le(c.connectionCount),
              Le(c.chunkPos)};
}

// Packs an id and a message count per connection, 8 bytes each. dataLen is used only when withLen
// asks for it as a prefix.
std::vector<std::uint8_t> ChunkInfoPairs(const ChunkInfo& c, std::uint32_t dataLen, bool withLen) {
    std::vector<std::uint8_t> data;
    data.reserve(4 + 8 * c.connectionCounts.size());
    auto put = [&data](std::uint32_t v) {
        const std::size_t at = data.size();
        data.resize(at + 4);
        std::memcpy(data.data() + at, &v, 4);
    };
    if (withLen) {
        put(dataLen);
    }
    for (const auto& p : c.connectionCounts) {
        put(p.first);
        put(p.second);
    }
    return data;
}

}  // namespace

// Prepares the chunk info stored inside the chunk itself.
bool TixBagFile::WriteTempChunkInfoRecord(const ChunkInfo& chunkInfo) {
    FieldNames names;
    FieldValues values;
    ChunkInfoFields(chunkInfo, names, values);
    // Here the length includes its own 4 bytes, unlike in WriteChunkInfoRecord: three connections
    // give 28 here and 24 there.
    const auto dataLen = static_cast<std::uint32_t>(4 + 8 * chunkInfo.connectionCounts.size());
    const auto data = ChunkInfoPairs(chunkInfo, dataLen, true);
    if (!chunkManager_->SetTempChunkInfo(names, values, data.data(),
                                         static_cast<std::uint32_t>(data.size()))) {
        TixLog::Error() << "WriteChunkHeaderRecord: set RecordHeader failed!";
        return false;
    }
    return true;
}

// Writes the chunk infos gathered over the whole file, in the order the chunks were closed.
bool TixBagFile::WriteChunkInfoRecords() {
    for (const auto& c : chunkInfos_) {
        if (!WriteChunkInfoRecord(c)) {
            TixLog::Error() << "WriteChunkInfoRecords: write ChunkInfoRecord failed!";
            return false;
        }
    }
    return true;
}

bool TixBagFile::WriteChunkInfoRecord(const ChunkInfo& chunkInfo) {
    FieldNames names;
    FieldValues values;
    ChunkInfoFields(chunkInfo, names, values);
    if (!WriteRecordHeader(names, values)) {
        return false;
    }
    // Counts the pairs alone, and is written separately in front of them.
    const auto dataLen = static_cast<std::uint32_t>(8 * chunkInfo.connectionCounts.size());
    auto data = ChunkInfoPairs(chunkInfo, dataLen, false);
    if (!WriteBytes(&dataLen, 4) || !WriteBytes(data.data(), data.size())) {
        TixLog::Error() << "ChunkInfoRecord: write data failed!";
        return false;
    }
    return true;
}

// kConnectionFields decides which fields a version has. WriteConnectionRecordFieldValue walks the
// same table with the same test, which keeps names and values in step.
void TixBagFile::WriteConnectionRecordFieldName(FieldNames& names) const {
    names.clear();
    for (const auto& f : kConnectionFields) {
        if (writeVersion_ >= f.since) {
            names.push_back(std::string(f.name) + "=");
        }
    }
}

// Adds the event info as one binary value in the encoding of its driver.
bool TixBagFile::WriteEventInfo(FieldValues& values, const Connection& c) {
    auto type = static_cast<std::uint16_t>(c.driverType);
    if (writeVersion_ < kV110 && type != 0) {
        // Without "driverType" every connection reads as DDS: encode it so.
        TixLog::Warn() << "[WriteEventInfo][Version " << writeVersion_
                       << " stores every event as DDS][event=" << c.event << "]";
        type = 0;
    }
    if (type == 0) {
        TixEventInfoSerialize s;
        if (!s.SetEventInfo(c.eventInfo, writeVersion_)) {
            TixLog::Error() << "WriteConnectionRecord: DDS eventSerial failed!";
            return false;
        }
        // The size is passed along because the encoding is binary and may contain zero bytes. The
        // value is built before the local serializer goes away.
        values.emplace_back(reinterpret_cast<const char*>(s.GetBuffPtr()), s.GetBuffSize());
        return true;
    }
    if (type == 1) {
        TixSOMEIPEventInfoSerialize s;
        if (!s.SetEventInfo(c.eventInfo, writeVersion_)) {
            TixLog::Error() << "WriteConnectionRecord: SOMEIP eventSerial failed!";
            return false;
        }
        values.emplace_back(reinterpret_cast<const char*>(s.GetBuffPtr()), s.GetBuffSize());
        return true;
    }
    // No encoding exists for other bindings: the record is refused.
    TixLog::Error() << "WriteConnectionRecord: write EventInfo failed![driverType=" << type << "]";
    return false;
}

// Adds the SOME/IP serialization bytes when the type is 2 or 3 and there are any, and the text
// "NA" otherwise. A value is needed even without a configuration, because the field name is
// written regardless.
bool TixBagFile::WriteSerializationConfig(FieldValues& values, const Connection& c) {
    const auto type = static_cast<std::uint16_t>(c.driverType);
    const auto ser = static_cast<std::uint32_t>(c.serializeConfig.serializationType);
    const auto& bytes = c.eventInfo.someipEventInfo.serializeData;
    if (type == 1 && (ser == 2 || ser == 3) && !bytes.empty()) {
        values.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    if (type == 0 || type == 1) {
        values.emplace_back("NA");
        return true;
    }
    TixLog::Error() << "[WriteSerializationConfig][Unknown driver type]";
    return false;
}

// Adds one value per field that the version has, or fails. After a failure the list is incomplete
// and must not be written.
bool TixBagFile::WriteConnectionRecordFieldValue(FieldValues& values, const Connection& c) {
    values.clear();
    for (const auto& f : kConnectionFields) {
        if (writeVersion_ < f.since) {
            continue;
        }
        switch (f.field) {
            case ConnectionField::kOp:
                values.push_back(Le<std::uint8_t>(kOpConnection));
                break;
            case ConnectionField::kId:
                values.push_back(Le(c.id));
                break;
            case ConnectionField::kEvent:
                values.push_back(c.event);
                break;
            case ConnectionField::kType:
                values.push_back(c.type);
                break;
            case ConnectionField::kMsgDef:
                values.push_back(c.msgDef);
                break;
            case ConnectionField::kDriverType:
                values.push_back(Le(static_cast<std::uint16_t>(c.driverType)));
                break;
            case ConnectionField::kSerializationType:
                values.push_back(Le(static_cast<std::uint32_t>(c.serializeConfig.serializationType)));
                break;
            case ConnectionField::kStartTime:
                values.push_back(Le(c.startTime));
                break;
            case ConnectionField::kEndTime:
                values.push_back(Le(c.endTime));
                break;
            case ConnectionField::kMsgCount:
                values.push_back(Le(c.msgCount));
                break;
            case ConnectionField::kEventInfo:
            // Both kinds can be refused by their builder, so they share one error path.
            case ConnectionField::kSerializationConfig:
                if (!(f.field == ConnectionField::kEventInfo ? WriteEventInfo(values, c)
                                                             : WriteSerializationConfig(values, c))) {
                    TixLog::Error() << "WriteConnectionRecord: write EventInfo failed!";
                    return false;
                }
                break;
        }
    }
    return true;
}

// Common to the records inside chunks and those at the end of the file, so both list the same
// fields.
bool TixBagFile::ConnectionRecordFields(const Connection& connection, FieldNames& names,
                                        FieldValues& values) {
    WriteConnectionRecordFieldName(names);
    if (!WriteConnectionRecordFieldValue(values, connection)) {
        TixLog::Error() << "WriteConnectionRecord: WriteConnectionRecordFieldValue failed!";
        return false;
    }
    return true;
}

// Queues a new connection's record in the chunk manager; it reaches the file with the chunk.
bool TixBagFile::WriteTempConnectionRecord(const Connection& connection) {
    FieldNames names;
    FieldValues values;
    if (!ConnectionRecordFields(connection, names, values)) {
        return false;
    }
    if (!chunkManager_->SetTempConnectionRecord(names, values)) {
        TixLog::Error() << "WriteTempConnectionRecord: set RecordHeader failed!";
        return false;
    }
    return true;
}

// Writes all connections once more at close. By then SetEventSumInfo has merged the counts and
// times of the written chunks, and definitions that came late are filled in.
bool TixBagFile::WriteConnectionRecords() {
    for (const auto& entry : writeConnections_) {
        if (!WriteConnectionRecord(entry.second)) {
            TixLog::Error() << "WriteConnectionRecords: write ConnectionRecord failed!";
            return false;
        }
    }
    return true;
}

// Writes straight to the file at the current position, unlike WriteTempConnectionRecord.
bool TixBagFile::WriteConnectionRecord(const Connection& connection) {
    FieldNames names;
    FieldValues values;
    if (!ConnectionRecordFields(connection, names, values)) {
        return false;
    }
    if (!WriteRecordHeader(names, values)) {
        TixLog::Error() << "WriteConnectionRecord: write RecordHeader failed!";
        return false;
    }
    return true;
}

}  // namespace tixbag
}  // namespace tix
