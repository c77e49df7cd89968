#ifndef TIX_TIXBAG_TIX_BAG_FILE_H
#define TIX_TIXBAG_TIX_BAG_FILE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tix/tixbag/bag_results.h"
#include "tix/tixbag/bag_types.h"
#include "tix/tixbag/event_msg.h"
#include "tix/tixbag/tix_chunk_manager.h"

namespace tavro {
namespace qmr {
class Compressor;
}
}  // namespace tavro

namespace tix {
namespace tixtools {
namespace utils {
class NetProcess;
}
}  // namespace tixtools
}  // namespace tix

namespace tix {
namespace tixbag {

// Chunk header as read.
struct ChunkHeader {
    std::uint32_t chunkSize{0};
    std::uint32_t chunkCompressedSize{0};
    std::uint32_t connectionCount{0};
    std::uint64_t chunkInfoRecordPos{0};
    std::uint64_t nextChunkPos{0};
    std::uint32_t chunkStatus{0};
};

// The fields of one record header: name -> raw value bytes.
class TixHeader {
  public:
    bool Parse(const std::uint8_t* bytes, std::uint32_t length);
    std::map<std::string, std::string> GetValues() const { return values_; }
    const std::map<std::string, std::string>& Values() const { return values_; }

  private:
    std::map<std::string, std::string> values_;
};

struct BagFileMessageInfo {
    std::string eventName;
    std::string dataType;
    std::uint32_t msgCount{0};
    double frequency{0.0};
    std::uint16_t driverType{0};
    std::uint16_t domainId{1000};
    std::string ip;
    std::string udpMulticast;
    std::vector<std::string> discoveryMulticast;
    bool isFSHMMulticast{false};
    std::string fshmMulticast;
};

struct BagFileHeadInfo {
    std::string path;
    std::string version;
    std::uint64_t startRecordRealTime{0};
    std::uint64_t startRecordVirtualTime{0};
    std::uint64_t stopRecordRealTime{0};
    std::uint64_t stopRecordVirtualTime{0};
    std::uint64_t duration{0};
    std::uint64_t beginTime{0};
    std::uint64_t endTime{0};
    std::uint64_t fileSize{0};
    std::uint32_t messageCount{0};
    bool isValid{false};
    // The file was never closed (its header points at no connection records).
    bool unfinished{false};
    // Why the summary could not be read (isValid false): the system's reason
    // or what the file holds instead of a bag.
    std::string failureReason;
    std::map<std::string, BagFileMessageInfo> messageInfos;
    std::multimap<std::string, BagFileMessageInfo> allMessageInfos;
    FileCompressionType compression{FileCompressionType::NONE};
};

// Writes and reads one bag file at a time. The write side takes no lock;
// payload reads are serialised by readMutex_.
class TixBagFile {
  public:
    TixBagFile();
    ~TixBagFile();
    TixBagFile(const TixBagFile&) = delete;
    TixBagFile& operator=(const TixBagFile&) = delete;

    // ---- writing ----
    // 0 opened; -2 opened, compression fell back to none; -1 failed.
    [[nodiscard]] std::int32_t OpenWrite(const std::string& name, const std::string& filePath,
                                         const std::string& file);
    // 0 taken; -3 taken but its chunk was discarded (compression failed); -1 failed.
    [[nodiscard]] std::int32_t Write(const EventMsg& msg, std::uint64_t time, const std::uint8_t* data,
                                     std::uint32_t size);
    // 0 closed; -3 closed without the last chunk; -1 failed (stream closed).
    std::int32_t CloseWrite();
    // Writes the open chunk now, so that it is on disk before it is full:
    // 0 (also with no chunk open); -3 the chunk was discarded (compression
    // failed); -1 failed.
    std::int32_t CloseChunk();
    bool IsChunkOpen() const { return isChunkOpen_; }

    void SetVersion(std::uint32_t version) { writeVersion_ = version; }
    std::uint32_t GetVersion() const { return readVersion_; }
    // The version of the layout the file was read in: its own, or the
    // current one for a later version (read as the current layout). A copy
    // of the file is written in it.
    std::uint32_t GetLayoutVersion() const {
        return readVersion_ > CURRENT_BAG_VERSION ? CURRENT_BAG_VERSION : readVersion_;
    }
    // Why the last open failed, for the user: the system's reason or what
    // the file holds instead of a bag; empty when nothing failed.
    const std::string& GetReadFailure() const { return readFailure_; }
    // Where the walk of an unfinished file (OpenReadActiveFile) ended.
    struct ActiveFileEnd {
        std::uint32_t completeChunks{0};
        // Right after the last complete chunk (the first chunk's position
        // when there is none).
        std::uint64_t endPos{0};
        std::uint64_t fileSize{0};
        // What follows them are the closing records: the file was closed.
        bool closed{false};
        // The chunk at endPos was cut in its closing records; the messages
        // its index gave are kept.
        bool tornAfterMessages{false};
    };
    const ActiveFileEnd& GetActiveFileEnd() const { return activeEnd_; }
    void SetCompressionType(FileCompressionType type);
    FileCompressionType GetCompressionType() const;
    // kib * 1024 bytes, at most 2^32 - 1 (the format's chunk sizes are 32-bit).
    void SetMaxChunkSize(std::uint32_t kib);
    std::uint64_t GetMaxChunkSize() const { return maxChunkSize_; }
    std::uint64_t GetFileSize() const { return fileSize_; }
    std::string GetFileName() const { return fileName_; }
    void SetStartTime();
    void SetStopTime();
    bool CheckSystemIsZeq();
    std::int32_t InitCompressor(bool forWrite);
    bool CloseFile();
    BagChangeInfo GetBagChangeInfo(const std::string& path) const;
    bool CheckIsSameBag(const TixBagFile& other) const;
    // Flush and sync of the stream being written (the caller serialises).
    bool FlushFile();
    bool SyncFile();
    bool IsWriteOpen() const { return isWriteOpen_; }
    // errno of the first open, write, flush, sync, seek or close of the file
    // being written that failed since OpenWrite began; 0 while none did.
    int GetWriteError() const { return writeError_.load(); }
    // OpenWrite refuses an existing file instead of truncating it.
    void SetExclusiveCreate(bool exclusive) { exclusiveCreate_ = exclusive; }
    // OpenWrite opens a file the caller has just created empty (the
    // temporary file of an atomic writer): it must exist, and is neither
    // reported as an existing name nor created again.
    void SetCreatedByCaller(bool created) { createdByCaller_ = created; }
    // CloseWrite gives the header the times of the file's first and last
    // message in place of the start and stop times set before (each second
    // clock keeps its offset from the real one); a file without a message
    // keeps them.
    void SetRecordTimesFromMessages(bool fromMessages) { recordTimesFromMessages_ = fromMessages; }
    // A payload of at least this many bytes that completes an uncompressed
    // chunk is written from the caller's buffer instead of being copied into
    // the chunk; the file bytes are the same. UINT32_MAX: always copied.
    void SetDirectPayloadBytes(std::uint32_t bytes) { directPayloadBytes_ = bytes; }

    // ---- reading ----
    // 0 read; -1 open or catalogue failure; -2 no decompressor.
    [[nodiscard]] std::int32_t OpenRead(const std::string& name);
    // An unfinished file, up to its last complete chunk: -1, or 0 / -2.
    [[nodiscard]] std::int32_t OpenReadActiveFile(const std::string& name);
    bool OpenToReadBagFile(const std::string& name);
    bool CloseRead();
    bool GetFileHeaderInfo(BagFileHeadInfo& info);
    void CopyOtherBagFileReadResult(const TixBagFile& other);
    // 0 read (check buffer.IsValid()); -2 read failure; -4 decompression failure.
    [[nodiscard]] std::int32_t ReadMsgDataIntoStream(const MessageIndex& index, TixBuffer& buffer,
                                                     std::uint32_t size);
    bool ReadMsgDataSize(const MessageIndex& index, std::uint32_t& size);
    // As ReadMsgDataIntoStream, into out; valid is false when the payload is
    // invalid or empty (out is then left as it was).
    [[nodiscard]] std::int32_t ReadMsgData(const MessageIndex& index, std::vector<std::uint8_t>& out,
                                           std::uint32_t size, bool& valid);
    // The same without taking the read lock, for a caller through which
    // alone this object is reached and which serialises its own calls.
    [[nodiscard]] std::int32_t ReadMsgDataAlone(const MessageIndex& index, std::vector<std::uint8_t>& out,
                                                std::uint32_t size, bool& valid);
    // The payload of the plain record at index of an uncompressed file when
    // it lies whole in the block already read, checked as ReadMsgDataAlone
    // checks it, with its length (size as there) in len; null when the
    // record needs ReadMsgDataAlone. Valid until the next read; for the
    // callers of ReadMsgDataAlone only. Inline, defined in the library's
    // bag_block.h: it runs once per message read.
    inline const std::uint8_t* PlainPayloadInBlock(const MessageIndex& index, std::uint32_t size,
                                                   std::uint32_t& len);
    const std::string& GetVersionString() const { return versionString_; }

    const std::map<std::uint32_t, Connection>& GetConnections() const { return connections_; }
    const std::map<std::uint32_t, MessageIndexList>& GetMessageIndexes() const { return messageIndexes_; }
    const std::vector<ChunkInfo>& GetChunkInfos() const { return chunkInfos_; }
    const BagChangeInfo& GetOpenedBagChangeInfo() const { return bagChangeInfo_; }
    std::uint64_t GetRecordStartRealTime() const { return startRecordRealTime_; }
    std::uint64_t GetRecordStopRealTime() const { return stopRecordRealTime_; }
    std::uint64_t GetRecordStartVirtualTime() const { return startRecordVirtualTime_; }
    std::uint64_t GetRecordStopVirtualTime() const { return stopRecordVirtualTime_; }
    // The four record times the file header gets, in place of the clocks
    // (a copy of a recording keeps the recording's times).
    void SetRecordTimes(std::uint64_t startReal, std::uint64_t startVirtual, std::uint64_t stopReal,
                        std::uint64_t stopVirtual) {
        startRecordRealTime_ = startReal;
        startRecordVirtualTime_ = startVirtual;
        stopRecordRealTime_ = stopReal;
        stopRecordVirtualTime_ = stopVirtual;
    }

    // Test hooks: the node name CheckSystemIsZeq looks at, and the clock.
    void SetNodeNameForTest(const std::string& name) { nodeNameForTest_ = name; }

  private:
    // write path
    bool StartChunkWriting(std::uint64_t time);
    std::int32_t StopChunkWriting();
    std::uint32_t GetConnectionId(const EventMsg& msg, const PlayedEventIndex& key);
    PlayedEventIndex GetEventIndex(const EventMsg& msg);
    std::string GetNetSegment(const std::string& ip, const std::string& mask);
    void SetChunkConSumInfo(const PlayedEventIndex& key, std::uint64_t time);
    void SetEventSumInfo();
    void CollectChunkSums();
    bool WriteChunkEndInfoRecord();
    void ResetBagFile();
    void ClearChunkInfo();
    void ClearCurChunkNewEvent();
    std::int32_t TransferChunkToStream();
    bool WriteChunk();
    void SampleClock(std::uint64_t& real, std::uint64_t& virt);
    void TakeRecordTimesFromMessages();

    // record builders
    bool WriteRecordHeader(const FieldNames& names, const FieldValues& values);
    bool WriteBytes(const void* data, std::size_t len);
    bool WriteVersion();
    bool WriteFileHeaderRecord();
    void SetFileHeaderFieldName(FieldNames& names) const;
    bool WriteChunkHeaderRecord(std::uint32_t chunkSize, std::uint32_t compressedSize);
    bool WriteMessageRecord(std::uint32_t connId, std::uint64_t time, const std::uint8_t* data,
                            std::uint32_t size);
    bool WriteChunkIndexRecords();
    bool WriteChunkIndexRecord(std::uint32_t connId, const MessageIndexList& indexes);
    bool WriteTempChunkInfoRecord(const ChunkInfo& chunkInfo);
    bool WriteTempConnectionRecord(const Connection& connection);
    bool ConnectionRecordFields(const Connection& connection, FieldNames& names, FieldValues& values);
    bool WriteConnectionRecords();
    bool WriteConnectionRecord(const Connection& connection);
    void WriteConnectionRecordFieldName(FieldNames& names) const;
    bool WriteConnectionRecordFieldValue(FieldValues& values, const Connection& connection);
    bool WriteEventInfo(FieldValues& values, const Connection& connection);
    bool WriteSerializationConfig(FieldValues& values, const Connection& connection);
    bool WriteChunkInfoRecords();
    bool WriteChunkInfoRecord(const ChunkInfo& chunkInfo);

    // read path
    bool StartReading();
    bool ReadVersion();
    bool ReadHeader(TixHeader& header);
    // ReadHeader, then the record's op; logs ctx with what failed.
    bool ReadRecordHeader(TixHeader& header, std::uint8_t op, const std::string& ctx,
                          const char* matchFailed);
    bool ReadFileHeaderRecord();
    bool ReadConnectionRecord(bool fromActive);
    bool ReadConnectionFeild(const std::map<std::string, std::string>& values, Connection& connection);
    bool ReadChunkInfoRecord(bool fromActive);
    bool StartReadChunkIndexRecord();
    bool ReadChunkHeader(ChunkHeader& header);
    bool ReadChunkIndexRecord();
    bool StartReadingActiveFile();
    bool ReadChunkEndInfo(const ChunkHeader& header, std::uint64_t chunkDataPos);
    bool ReadConnectionRecordFromActive();
    bool SkipChunkData(const ChunkHeader& header, std::uint64_t chunkDataPos);
    void SortMessageIndexes();
    bool OpenReadForBagHeaderInfo();
    std::int32_t ReadMsgDataFromBuffer(const MessageIndex& index, TixBuffer& buffer, std::uint32_t size);
    std::int32_t ReadMsgDataFromStream(const MessageIndex& index, TixBuffer& buffer, std::uint32_t size);
    std::int32_t DecompressChunkToStream(const MessageIndex& index);
    std::int32_t FillBuffer(std::uint32_t dataLen, std::uint32_t size, TixBuffer& buffer,
                            const std::uint8_t* from);
    // The checks of a plain record at pos (inline, in the reading source):
    // its head in the file, its head in the block, and its header and
    // payload length (the size rule), into want.
    bool RecordInFile(std::uint64_t pos) const;
    bool RecordHeadInBlock(std::uint64_t pos) const;
    inline bool PlainDataLength(const std::uint8_t* rec, std::uint32_t size, std::uint32_t& want);
    bool PlainPayloadLength(const std::uint8_t* rec, std::uint64_t pos, std::uint32_t size,
                            std::uint32_t& want);
    template <typename Dest>
    bool ReadPlainMessage(const MessageIndex& index, std::uint32_t size, Dest&& dest);
    bool PreadAll(std::uint8_t* dst, std::uint64_t len, std::uint64_t pos);
    // ReadMsgDataAlone for what is not a plain record of an uncompressed file.
    [[gnu::noinline]] std::int32_t ReadMsgDataGeneral(const MessageIndex& index,
                                                      std::vector<std::uint8_t>& out, std::uint32_t size,
                                                      bool& valid);
    bool Seek(std::uint64_t pos);
    std::uint64_t Tell();
    std::uint64_t Remaining();
    bool ReadExact(void* dst, std::uint64_t len);
    template <typename T>
    bool ReadValue(T& v) {
        return ReadExact(&v, sizeof(T));
    }
    void ReleaseReadChunk();

    // Keeps errno (EIO when it is 0) as the write error unless one is kept.
    void NoteWriteError();

    std::FILE* file_{nullptr};
    std::string fileName_;
    // Set by the writing thread and by the one that flushes and syncs.
    std::atomic<int> writeError_{0};
    std::uint64_t maxChunkSize_{1048576};
    std::uint64_t fileSize_{0};
    std::uint32_t chunkCount_{0};
    std::uint32_t connCount_{0};
    std::uint64_t connectionPos_{0};
    std::uint64_t nextChunkPos_{0};
    std::uint64_t chunkInfoRecordPos_{0};
    std::uint32_t chunkStatus_{0};
    std::uint32_t writeConnCount_{0};
    std::uint32_t writeChunkCount_{0};
    std::uint64_t writeConnectionPos_{0};
    std::uint64_t fileHeaderPos_{0};
    std::uint32_t readVersion_{100};
    std::uint32_t writeVersion_{CURRENT_BAG_VERSION};
    FileCompressionType readCompressionType_{FileCompressionType::NONE};
    FileCompressionType writeCompressionType_{FileCompressionType::NONE};
    std::uint32_t compressedChunkSize_{0};
    std::string versionString_{CURRENT_BAG_VERSION_STR};
    bool isWriteOpen_{false};
    bool isReadOpen_{false};
    bool isChunkOpen_{false};
    std::uint64_t chunkDataPos_{0};
    std::uint64_t currentPos_{0};
    ChunkInfo currentChunkInfo_;
    std::vector<ChunkInfo> chunkInfos_;
    std::uint64_t currentReadChunkDataPos_{0};
    std::uint8_t* curRdChunkBuff_{nullptr};
    std::uint32_t curRdChunkSize_{0};
    std::map<PlayedEventIndex, std::uint32_t> connectionIds_;
    std::set<PlayedEventIndex> recordedConnections_;
    std::map<PlayedEventIndex, Connection> writeConnections_;
    std::map<PlayedEventIndex, ChunkConSumInfo> chunkConSumInfos_;
    std::map<std::uint32_t, Connection> connections_;
    std::uint32_t currentChunkNewEventCount_{0};
    std::uint32_t chunkIndexConnCount_{0};
    std::map<std::uint32_t, MessageIndexList> messageIndexes_;
    std::map<std::uint32_t, MessageIndexList> writeMessageIndexes_;
    std::uint64_t startRecordRealTime_{0};
    std::uint64_t startRecordVirtualTime_{0};
    std::uint64_t stopRecordRealTime_{0};
    std::uint64_t stopRecordVirtualTime_{0};
    std::mutex readMutex_;
    BagChangeInfo bagChangeInfo_;
    std::shared_ptr<TixChunkManager> chunkManager_;
    std::shared_ptr<tavro::qmr::Compressor> compressor_;
    std::shared_ptr<tix::tixtools::utils::NetProcess> netProcess_;

    // Bounds of what is read: the file's size when opened, and the
    // uncompressed size of each chunk by its data position.
    std::uint64_t readFileSize_{0};
    std::string readFailure_;
    ActiveFileEnd activeEnd_;
    bool hasVersionLine_{false};
    std::size_t IndexedMessages() const;
    // The first reason of a failed open is kept.
    void NoteReadFailure(const std::string& why);
    // The file holds no bag that can be read.
    void NoteContentFailure();
    std::map<std::uint64_t, std::uint32_t> chunkSizes_;
    // A block of an uncompressed file read ahead from a message's position,
    // so that the records after it are taken from memory.
    // 256 KiB: few reads per megabyte, and the block stays in the CPU's
    // cache while its payloads are copied out. Payloads from kLargePayload
    // on are read into the caller's buffer directly.
    static constexpr std::size_t kReadBlockSize = 256 * 1024;
    static constexpr std::uint32_t kLargePayload = 128 * 1024;
    std::vector<std::uint8_t> readBlock_;
    std::uint64_t readBlockPos_{0};
    std::size_t readBlockLen_{0};
    bool lastPayloadLarge_{false};
    // Connections of recent messages, found by the message fields their
    // identity is made of without building the key.
    struct IdCacheEntry {
        std::uint16_t driver;
        std::uint16_t serviceId;
        std::uint16_t instanceId;
        std::uint16_t eventOrDomain;
        std::string topic;
        std::string ip;
        std::string mask;
        std::uint32_t id;
        Connection* connection;
    };
    std::int32_t FindCachedId(const EventMsg& msg);
    void CacheId(const EventMsg& msg, std::uint32_t id, Connection* connection);
    std::vector<IdCacheEntry> idCache_;
    // Last network segment computed, reused while the address stays the same.
    std::string lastIp_;
    std::string lastMask_;
    std::string lastSegment_;
    std::string nodeNameForTest_;
    bool exclusiveCreate_{false};
    bool createdByCaller_{false};
    bool recordTimesFromMessages_{false};
    std::uint32_t directPayloadBytes_{64U << 10U};
};

// Summaries of bag files for the info command.
class TixBagInfo {
  public:
    static void QueryBagInfo(const std::set<std::string>& names,
                             std::map<std::string, BagFileHeadInfo>& result);
};

}  // namespace tixbag
}  // namespace tix

#endif
