/*
 * Opens bag files, builds a catalogue of their connections, chunks and message positions in
 * memory, and reads single message payloads through it. Opening runs in a fixed order: version
 * line, file header record, then either the connection and chunk info records that close a
 * finished file, or a walk along the chain of chunks of an unfinished one. The version read first
 * decides which fields later records must have. Payload reads take a MessageIndex from that
 * catalogue and go through a cached block of the file or, for compressed files, through one
 * decompressed chunk kept between calls. Stream position, block and chunk are shared state,
 * guarded by readMutex_ in the locking entry points. The first failure reason noted during an open
 * is kept for the caller.
 */
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bag_block.h"
#include "bag_bytes.h"
#include "securec.h"
#include "tavro/qmr/compressor.h"
#include "tix/base/eintr.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_event_info_serialize.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {

namespace {

using FieldMap = std::map<std::string, std::string>;

// Copies a fixed-width field. A value shorter than the width is refused.
template <typename T>
bool ReadField(const FieldMap& m, const char* name, T& out) {
    // Width comes from the type of out, so callers must pass a variable of exactly the stored
    // width. A longer value is accepted and its first sizeof(T) bytes are taken in host byte
    // order. When the field is missing or short, out keeps its earlier value.
    const auto it = m.find(name);
    if (it == m.end()) {
        TixLog::Error() << "ReadMap find field failed";
        return false;
    }
    if (it->second.size() < sizeof(T) || memcpy_s(&out, sizeof(T), it->second.data(), sizeof(T)) != EOK) {
        TixLog::Error() << "ReadMap memcpy_s failed";
        return false;
    }
    return true;
}

// Takes the value at its full length, whatever that is. It may be empty or hold zero bytes,
// because the length comes from the record and not from a terminator.
bool ReadFieldString(const FieldMap& m, const char* name, std::string& out) {
    const auto it = m.find(name);
    if (it == m.end()) {
        TixLog::Error() << "ReadMap find field failed";
        return false;
    }
    out = it->second;
    return true;
}

// A record without an op field, or with an empty one, counts as a mismatch, so callers need a
// single test for both cases.
bool OptionMatch(const FieldMap& m, std::uint8_t op) {
    std::uint8_t value = 255;
    if (!ReadField(m, "op", value)) {
        TixLog::Error() << "OptionMatch ReadField op failed";
        return false;
    }
    return value == op;
}

}  // namespace

// Splits a header into fields stored as a 4-byte length followed by name=value. A field of length
// 4 holding "op=" and one byte gives the name "op" and a 1-byte value. The first '=' is the
// separator, so values may contain that byte themselves. A repeated name keeps its last value, and
// fields parsed before a failure stay in values_.
bool TixHeader::Parse(const std::uint8_t* bytes, std::uint32_t length) {
    std::uint64_t cur = 0;
    while (cur < length) {
        // Since cur is below length here, the subtraction cannot wrap. A tail of one to three
        // bytes cannot hold a field length and fails the whole header.
        if (length - cur < 4) {
            return false;
        }
        std::uint32_t fieldLen = 0;
        if (memcpy_s(&fieldLen, sizeof(fieldLen), bytes + cur, 4) != EOK) {
            TixLog::Error() << "TixHeader memcpy_s failed";
            return false;
        }
        cur += 4;
        // Compared with what is left rather than by adding to cur, so a huge length is refused
        // before a byte of the field is touched.
        if (fieldLen > length - cur) {
            return false;
        }
        const char* field = reinterpret_cast<const char*>(bytes + cur);
        const void* eq = fieldLen == 0 ? nullptr : std::memchr(field, '=', fieldLen);
        if (eq == nullptr) {
            TixLog::Error() << "Parse header is invalid.";
            return false;
        }
        // memchr found it inside the field: the difference is not negative.
        const auto nameLen = static_cast<std::size_t>(static_cast<const char*>(eq) - field);
        values_[std::string(field, nameLen)] = std::string(field + nameLen + 1, fieldLen - nameLen - 1);
        cur += fieldLen;
    }
    return true;
}

// ---- file access ----

std::uint64_t TixBagFile::Tell() {
    // Needs an open file_. A failed ftello gives 0, which callers cannot tell from the start of
    // the file.
    const off_t pos = ftello(file_);
    return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

bool TixBagFile::Seek(std::uint64_t pos) {
    // off_t is signed, so a position above INT64_MAX would turn negative in the cast. Seeking
    // beyond the end of the file succeeds in fseeko, which is why record readers compare with
    // Remaining() before they allocate or read.
    if (file_ == nullptr || pos > static_cast<std::uint64_t>(INT64_MAX) ||
        fseeko(file_, static_cast<off_t>(pos), SEEK_SET) != 0) {
        TixLog::Error() << "Seek file failed!";
        return false;
    }
    return true;
}

// Bytes between the stream position and the end of the file, or 0 at or past the end. The size is
// asked for again just when the position has reached the known end, so ordinary calls cost no
// fstat while a growing file is still followed.
std::uint64_t TixBagFile::Remaining() {
    std::uint64_t pos = Tell();
    if (pos >= readFileSize_) {
        // The file may have grown since it was opened (an unfinished file).
        struct stat st;
        if (fstat(fileno(file_), &st) == 0 && st.st_size >= 0) {
            readFileSize_ = static_cast<std::uint64_t>(st.st_size);
        }
    }
    return pos >= readFileSize_ ? 0 : readFileSize_ - pos;
}

bool TixBagFile::ReadExact(void* dst, std::uint64_t len) {
    // Items of one byte make fread return a byte count, so a short read shows up as a plain
    // mismatch. A length of 0 succeeds even without an open file.
    return len == 0 || (file_ != nullptr && std::fread(dst, 1, len, file_) == len);
}

void TixBagFile::ReleaseReadChunk() {
    // The chunk buffer is an array handed over by the compressor and owned here, hence delete[].
    // Pointer, size and position are reset together because DecompressChunkToStream takes pointer
    // and position as proof that a chunk is loaded.
    delete[] curRdChunkBuff_;
    curRdChunkBuff_ = nullptr;
    curRdChunkSize_ = 0;
    currentReadChunkDataPos_ = 0;
}

// ---- opening ----

void TixBagFile::NoteReadFailure(const std::string& why) {
    // The first reason wins. A precise cause noted deep in the reading code therefore survives the
    // general one that NoteContentFailure adds on the way out.
    if (readFailure_.empty()) {
        readFailure_ = why;
    }
}

void TixBagFile::NoteContentFailure() {
    NoteReadFailure(readFileSize_ == 0 ? std::string("the file is empty")
                                       : std::string("it is not a bag file, or it is damaged: its records "
                                                     "cannot be read"));
}

// Resolves and checks the name, opens the file and notes its size, without reading any record.
// OpenRead and OpenReadForBagHeaderInfo both build on it and read the version line next.
bool TixBagFile::OpenToReadBagFile(const std::string& name) {
    readFailure_.clear();
    if (name.empty()) {
        TixLog::Error() << "OpenRead: Bagfile name is NULL!";
        NoteReadFailure("the name is empty");
        return false;
    }
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved) == nullptr) {
        // errno is turned into text before the log call, which could change it.
        NoteReadFailure(std::strerror(errno));
        TixLog::Error() << "OpenRead: Open failed!";
        return false;
    }
    // The check runs on the resolved path, so symbolic links and ".." are already followed, and
    // the same resolved path is the one opened below.
    const std::string path = resolved;
    if (!TixCommon::CheckPathForSecurity(path)) {
        TixLog::Error() << "OpenRead: The path is insecure[path=" << path << "].";
        NoteReadFailure("its path " + path + " holds a character refused for safety");
        return false;
    }
    // One object reads one file at a time. A second open is refused before any member but
    // readFailure_ is touched, so the file already open stays usable.
    if (file_ != nullptr) {
        TixLog::Error() << "OpenRead: Bagfile " << name << " open failed!";
        return false;
    }
    fileName_ = name;
    // Bytes cached from an earlier file must not answer reads of this one; length 0 marks the
    // block as empty.
    readBlockLen_ = 0;
    // The state of the file is taken on both sides of fopen and stored just when the two agree. A
    // file replaced or changed in between leaves bagChangeInfo_ as it was, instead of describing
    // something other than what was opened.
    const BagChangeInfo before = GetBagChangeInfo(path);
    file_ = std::fopen(path.c_str(), "rb");
    // Saved at once, because the second GetBagChangeInfo call may overwrite errno before the
    // failure is reported.
    const int openError = errno;
    const BagChangeInfo after = GetBagChangeInfo(path);
    if (before.isOk && after.isOk && before == after) {
        bagChangeInfo_ = after;
    }
    if (file_ == nullptr) {
        NoteReadFailure(std::strerror(openError));
        TixLog::Error() << "OpenRead: Bagfile " << name << " open failed!";
        return false;
    }
    struct stat st;
    // A failed fstat counts as size 0. Remaining() then asks again on its first call, since every
    // position is at or past 0.
    readFileSize_ =
        fstat(fileno(file_), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    isReadOpen_ = true;
    return true;
}

// Returns -1 when the file cannot be opened or its records cannot be read, otherwise the result of
// InitCompressor. That call comes last because the compression type is known once the file header
// record has been read.
std::int32_t TixBagFile::OpenRead(const std::string& name) {
    if (!OpenToReadBagFile(name)) {
        return -1;
    }
    currentReadChunkDataPos_ = 0;
    if (!StartReading()) {
        TixLog::Error() << "OpenRead: Bagfile " << name << " reading failed!";
        NoteContentFailure();
        return -1;
    }
    return InitCompressor(false);
}

bool TixBagFile::CloseRead() {
    if (file_ == nullptr) {
        TixLog::Error() << "Bagfile CloseRead can't find bag!";
        return false;
    }
    readBlockLen_ = 0;
    if (std::fclose(file_) != 0) {
        TixLog::Error() << "Bagfile " << fileName_ << "CloseRead\xEF\xBC\x9A fclose failed!";
        // After fclose the stream may not be used again, even when it reports an error, so the
        // pointer is dropped on both paths.
        file_ = nullptr;
        return false;
    }
    file_ = nullptr;
    isReadOpen_ = false;
    return true;
}

// ---- records ----

bool TixBagFile::ReadVersion() {
    hasVersionLine_ = false;
    char line[25] = {};
    if (!Seek(0) || std::fgets(line, sizeof(line), file_) == nullptr) {
        TixLog::Error() << "Read First line of file failed!";
        return false;
    }
    if (std::memcmp(line, "#TIXBAG", 7) == 0) {
        unsigned major = 1;
        unsigned minor = 0;
        if (sscanf_s(line, "#TIXBAG V%u.%u", &major, &minor) != 2) {
            TixLog::Error() << "ReadVersion get version failed!";
            return false;
        }
        // Major times 100 plus minor times 10: "V1.8" gives 100 + 80 = 180, the scale of the kV
        // constants. The sum is formed in 64 bits, so large numbers are caught by the range test
        // instead of wrapping to a small version.
        const std::uint64_t v = std::uint64_t(major) * 100 + std::uint64_t(minor) * 10;
        if (v > UINT32_MAX) {
            TixLog::Error() << "ReadVersion get version failed!";
            return false;
        }
        // Holds nine characters and the terminator. The text is kept beside the number because
        // messages and GetFileHeaderInfo show the version as it was written.
        char text[10] = {};
        if (sscanf_s(line, "#TIXBAG V%s", text, sizeof(text)) != 1) {
            TixLog::Error() << "ReadVersion get version string failed!";
            return false;
        }
        readVersion_ = static_cast<std::uint32_t>(v);
        versionString_ = text;
        // Tells a file that states version 1.0 from one with no version line, which also gets
        // kV100. StartReadingActiveFile words its refusal by it.
        hasVersionLine_ = true;
        TixLog::Info() << "The version of the file is: TIXBAG V" << major << "." << minor;
        if (readVersion_ > CURRENT_BAG_VERSION) {
            TixLog::Warn() << "The version of the file is TIXBAG V" << versionString_ << ", later than V"
                           << CURRENT_BAG_VERSION_STR << ": it is read as V" << CURRENT_BAG_VERSION_STR
                           << ", and a copy of it is written as V" << CURRENT_BAG_VERSION_STR << ".";
        }
        return true;
    }
    TixLog::Info() << "The version of the file is: TIXBAG V1.0";
    readVersion_ = kV100;
    // fgets has consumed bytes that belong to the first record, so the stream goes back to the
    // start.
    return Seek(0);
}

// Reads a 4-byte length and that many bytes of fields at the current position. On success the
// stream stands right behind the header, where the record's data length or the next record begins.
bool TixBagFile::ReadHeader(TixHeader& header) {
    std::uint32_t len = 0;
    if (!ReadValue(len)) {
        TixLog::Error() << "ReadHeader read file head len failed!";
        return false;
    }
    if (len == UINT32_MAX) {
        TixLog::Error() << "ReadHeader uint32_t headLen error!";
        return false;
    }
    // No buffer larger than what the file still holds.
    if (len == 0 || len > Remaining()) {
        TixLog::Error() << "ReadHeader read file head buffer failed!";
        return false;
    }
    std::vector<std::uint8_t> buf(len);
    if (!ReadExact(buf.data(), len)) {
        TixLog::Error() << "ReadHeader read file head buffer failed!";
        return false;
    }
    if (!header.Parse(buf.data(), len)) {
        TixLog::Error() << "ReadHeader parse buffer failed!";
        return false;
    }
    return true;
}

// Common start of the record readers: parse the header, then insist on the expected op. A wrong
// position in the file usually shows up here, as a header that does not parse or a different op.
bool TixBagFile::ReadRecordHeader(TixHeader& header, std::uint8_t op, const std::string& ctx,
                                  const char* matchFailed) {
    if (!ReadHeader(header)) {
        TixLog::Error() << ctx << " ReadHeader failed!";
        return false;
    }
    if (!OptionMatch(header.Values(), op)) {
        TixLog::Error() << ctx << matchFailed;
        return false;
    }
    return true;
}

// Each version step adds required fields: record times from kV130, nextChunkPos_ from kV150,
// compression from kV180. For an older file the matching members keep the values they had, and a
// field missing from a file new enough for it is an error.
bool TixBagFile::ReadFileHeaderRecord() {
    TixHeader header;
    if (!ReadRecordHeader(header, kOpFileHeader, "ReadFileHeaderRecord", " OptionMatch failed!")) {
        return false;
    }
    const auto& m = header.Values();
    if (readVersion_ >= kV130) {
        if (!ReadField(m, "startRecordRealTime", startRecordRealTime_) ||
            !ReadField(m, "startRecordVirtualTime", startRecordVirtualTime_) ||
            !ReadField(m, "stopRecordRealTime", stopRecordRealTime_) ||
            !ReadField(m, "stopRecordVirtualTime", stopRecordVirtualTime_)) {
            TixLog::Error() << "ReadFileHeaderRecord ReadField record time failed!";
            return false;
        }
    }
    if (!ReadField(m, "connectionPos", connectionPos_)) {
        TixLog::Error() << "ReadFileHeaderRecord ReadField connectionPos failed!";
        return false;
    }
    if (readVersion_ >= kV150 && !ReadField(m, "nextChunkPos", nextChunkPos_)) {
        TixLog::Error() << "ReadFileHeaderRecord ReadField nextChunkPos failed!";
        return false;
    }
    if (!ReadField(m, "connectionCount", connCount_)) {
        TixLog::Error() << "ReadFileHeaderRecord ReadField connectionCount failed!";
        return false;
    }
    if (!ReadField(m, "chunkCount", chunkCount_)) {
        TixLog::Error() << "ReadFileHeaderRecord ReadField chunkCount failed!";
        return false;
    }
    if (readVersion_ >= kV180) {
        // Read as the 32-bit number stored in the file and cast afterwards, so the width demanded
        // from the record does not depend on the size of the enum.
        std::uint32_t compression = 0;
        if (!ReadField(m, "compression", compression)) {
            TixLog::Error() << "ReadFileHeaderRecord ReadField compressionType failed!";
            return false;
        }
        readCompressionType_ = static_cast<FileCompressionType>(compression);
        readBlockLen_ = 0;
    }
    TixLog::Info() << "Read file header record success!";
    return true;
}

namespace {

bool Logged(bool ok, const char* failed) {
    if (!ok) {
        TixLog::Error() << failed;
    }
    return ok;
}

// One field of a connection record into c; the fields before it in the
// record are already read.
bool ReadConnectionValue(const FieldMap& m, const ConnectionFieldAt& f, std::uint32_t version,
                         Connection& c) {
    switch (f.field) {
        case ConnectionField::kOp:
            // The op was already compared by ReadRecordHeader, so there is nothing to store.
            return true;
        case ConnectionField::kId:
            return Logged(ReadField(m, f.name, c.id), "ReadConnectionFeild ReadField id failed!");
        case ConnectionField::kEvent:
            return Logged(ReadFieldString(m, f.name, c.event), "ReadConnectionFeild ReadField event failed!");
        case ConnectionField::kType:
            return Logged(ReadFieldString(m, f.name, c.type), "ReadConnectionFeild ReadField type failed!");
        case ConnectionField::kMsgDef:
            return Logged(ReadFieldString(m, f.name, c.msgDef),
                          "ReadConnectionFeild ReadField msgDef failed!");
        case ConnectionField::kDriverType: {
            std::uint16_t driver = 0;
            if (!ReadField(m, f.name, driver)) {
                TixLog::Error() << "ReadConnectionFeild ReadField driverType failed!";
                return false;
            }
            c.driverType = static_cast<tix::wardend::DriverType>(driver);
            return true;
        }
        case ConnectionField::kSerializationType: {
            std::uint32_t ser = 0;
            if (!ReadField(m, f.name, ser)) {
                TixLog::Error() << "ReadConnectionFeild ReadField SerializationType failed!";
                return false;
            }
            c.serializeConfig.serializationType =
                static_cast<decltype(c.serializeConfig.serializationType)>(ser);
            return true;
        }
        case ConnectionField::kEventInfo: {
            std::string info;
            if (!ReadFieldString(m, f.name, info)) {
                TixLog::Error() << "ReadConnection ReadField eventInfo failed!";
                return false;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(info.data());
            // The driver type selects the format of the event info: 1 means SOMEIP, any other
            // value is parsed as DDS. This is why the driver type has to be read before this
            // field.
            if (static_cast<std::uint16_t>(c.driverType) == 1) {
                TixSOMEIPEventInfoSerialize s;
                if (!s.SetSerializeData(ara::core::Span<const std::uint8_t>(bytes, info.size()), version)) {
                    TixLog::Error() << "ReadConnection set SOMEIP serialize data failed!";
                    return false;
                }
                c.eventInfo = s.GetEventInfo();
            } else {
                TixEventInfoSerialize s;
                if (!s.SetSerializeData(bytes, static_cast<std::uint32_t>(info.size()), version)) {
                    TixLog::Error() << "ReadConnection set DDS serialize data failed!";
                    return false;
                }
                c.eventInfo = s.GetEventInfo();
            }
            return true;
        }
        case ConnectionField::kStartTime:
            return Logged(ReadField(m, f.name, c.startTime),
                          "ReadConnectionFeild ReadField startTime failed!");
        case ConnectionField::kEndTime:
            return Logged(ReadField(m, f.name, c.endTime), "ReadConnectionFeild ReadField endTime failed!");
        case ConnectionField::kMsgCount:
            return Logged(ReadField(m, f.name, c.msgCount), "ReadConnectionFeild ReadField msgCount failed!");
        case ConnectionField::kSerializationConfig: {
            std::string config;
            if (!ReadFieldString(m, f.name, config)) {
                return false;
            }
            const auto ser = static_cast<std::uint32_t>(c.serializeConfig.serializationType);
            // The configuration bytes are kept for serialization types 2 and 3 and dropped for
            // others. This field must follow both the serialization type, which is tested here,
            // and the event info, whose assignment replaces the whole of c.eventInfo and would
            // wipe these bytes.
            if (ser == 2 || ser == 3) {
                c.eventInfo.someipEventInfo.serializeData.assign(config.begin(), config.end());
            }
            return true;
        }
    }
    return false;
}

}  // namespace

bool TixBagFile::ReadConnectionFeild(const FieldMap& m, Connection& c) {
    // A file too old to have a driver type field skips it in the loop. The preset 0 then makes its
    // event info go through the DDS parser.
    c.driverType = static_cast<tix::wardend::DriverType>(0);
    // The table order is the reading order, and some fields depend on earlier ones. A field newer
    // than the file is skipped; one the version should have must be readable, or the whole
    // connection fails.
    for (const auto& f : kConnectionFields) {
        if (readVersion_ >= f.since && !ReadConnectionValue(m, f, readVersion_, c)) {
            return false;
        }
    }
    return true;
}

// Reads one connection and files it under its id. The record has no data part, so the stream is
// then at the following record and callers can loop. fromActive is true for the records repeated
// behind the chunks of an unfinished file.
bool TixBagFile::ReadConnectionRecord(bool fromActive) {
    const char* ctx = fromActive ? "ReadConnectionRecordFromActive" : "ReadConnectionRecord";
    TixHeader header;
    if (!ReadRecordHeader(header, kOpConnection, ctx, " OptionMatch failed!")) {
        return false;
    }
    const auto& m = header.Values();
    Connection c;
    if (!ReadConnectionFeild(m, c)) {
        TixLog::Error() << ctx << " ReadConnection failed!";
        return false;
    }
    const auto driver = static_cast<std::uint16_t>(c.driverType);
    if (fromActive) {
        if (driver == 0) {
            // The name is built from stored values, so a connection met again behind a later chunk
            // gets the same one: event "/cam" in domain 5 becomes "/cam[5]". The closed-file
            // branch uses a fresh UUID, which differs from one open to the next.
            c.recordingName = c.event + "[" + std::to_string(c.eventInfo.ddsEventInfo.domainId) + "]";
        } else if (driver == 1) {
            c.recordingName = c.event + "[" + std::to_string(c.eventInfo.someipEventInfo.eventId) + "]";
        }
    } else {
        c.recordingName = c.event + "[" + TixCommon::GetUuid() + "]";
        TixLog::Info() << "[ReadConnectionRecord][connection.recordingName=" << c.recordingName << "]";
        if (driver == 0) {
            auto& d = c.eventInfo.ddsEventInfo;
            if (readVersion_ <= kV120) {
                // Files up to kV120 get a history depth derived from the list size: a quarter of
                // it, held between 1 and 1000. A list size of 100 gives 25, 3 gives 1 and 5000
                // gives 1000.
                d.historyDepth = d.listSize > 4000 ? 1000 : (d.listSize < 4 ? 1 : d.listSize / 4);
            }
            if (readVersion_ <= kV130) {
                using Q = decltype(d.transportQos)::value_type;
                d.transportQos = {static_cast<Q>(0), static_cast<Q>(3)};
                TixLog::Verbose() << "Bagfile version is not more than 130, so DDS qos is set to UDP&SHM.";
            }
        }
    }
    // emplace keeps the connection already stored under an id. In an unfinished file the same
    // connection can follow several chunks, and the first one read stays in force.
    connections_.emplace(c.id, std::move(c));
    TixLog::Info() << (fromActive ? "Read connection record from active file successfully!"
                                  : "Read connection record success!");
    return true;
}

// Reads the summary of one chunk: its time range, its position and how many messages each
// connection has in it. The result is appended to chunkInfos_, which StartReadChunkIndexRecord
// later walks to find the chunks.
bool TixBagFile::ReadChunkInfoRecord(bool fromActive) {
    const std::string ctx = fromActive ? "ReadChunkInfoRecordFromActive" : "ReadChunkInfoRecord";
    TixHeader header;
    if (!ReadRecordHeader(header, kOpChunkInfo, ctx, " option match failed")) {
        return false;
    }
    const auto& m = header.Values();
    ChunkInfo info;
    if (!ReadField(m, "startTime", info.startTime) || !ReadField(m, "endTime", info.endTime)) {
        TixLog::Error() << ctx << " ReadField startTime or endTime failed";
        return false;
    }
    if (!ReadField(m, "connectionCount", info.connectionCount) || !ReadField(m, "chunkPos", info.chunkPos)) {
        TixLog::Error() << ctx << " ReadField connectionCount or chunkPos failed";
        return false;
    }
    // Read to move the stream past it. The amount of data is worked out from connectionCount
    // below.
    std::uint32_t dataLen = 0;
    if (!ReadValue(dataLen)) {
        TixLog::Error() << ctx << " read data len failed!";
        return false;
    }
    // Each connection takes two 4-byte numbers, its id and its message count, so 3 connections are
    // 24 bytes. The product is checked against the rest of the file before the vector is
    // allocated, which keeps a damaged count from asking for a huge buffer.
    const std::uint64_t bytes = 8ULL * info.connectionCount;
    if (bytes > Remaining()) {
        TixLog::Error() << ctx << " read connId failed!";
        return false;
    }
    std::vector<std::uint32_t> pairs(2ULL * info.connectionCount);
    if (!ReadExact(pairs.data(), bytes)) {
        TixLog::Error() << ctx << " read connCount failed!";
        return false;
    }
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        // A repeated id keeps its last count and adds no entry. The size of this map matters:
        // StartReadChunkIndexRecord reads that many index records for the chunk.
        info.connectionCounts[pairs[i]] = pairs[i + 1];
    }
    chunkInfos_.push_back(std::move(info));
    if (fromActive) {
        TixLog::Info() << "Read chunk info record from active file successfully!";
    } else {
        TixLog::Verbose() << "Read chunk info record success!";
    }
    return true;
}

// On success the stream stands at the first byte of the chunk's data. Callers take Tell() right
// away as chunkDataPos, so nothing may be read in between. Fields the file's version lacks stay as
// the caller's ChunkHeader had them.
bool TixBagFile::ReadChunkHeader(ChunkHeader& h) {
    TixHeader header;
    if (!ReadRecordHeader(header, kOpChunkHeader, "ReadChunkHeader", " option match failed")) {
        return false;
    }
    const auto& m = header.Values();
    if (!ReadField(m, "chunkSize", h.chunkSize)) {
        TixLog::Error() << "ReadChunkHeader ReadField chunkSize failed";
        return false;
    }
    if (readVersion_ >= kV180 && !ReadField(m, "chunkCompressedSize", h.chunkCompressedSize)) {
        TixLog::Error() << "ReadChunkHeader ReadField chunkCompressedSize failed";
        return false;
    }
    if (readVersion_ >= kV150) {
        if (!ReadField(m, "connectionCount", h.connectionCount)) {
            TixLog::Error() << "ReadChunkHeader ReadField connectionCount failed";
            return false;
        }
        if (!ReadField(m, "chunkInfoRecordPos", h.chunkInfoRecordPos)) {
            TixLog::Error() << "ReadChunkHeader ReadField chunkInfoRecordPos failed";
            return false;
        }
        if (!ReadField(m, "nextChunkPos", h.nextChunkPos)) {
            TixLog::Error() << "ReadChunkHeader ReadField nextChunkPos failed";
            return false;
        }
        if (!ReadField(m, "chunkStatus", h.chunkStatus)) {
            TixLog::Error() << "ReadChunkHeader ReadField chunkStatus failed";
            return false;
        }
    }
    TixLog::Verbose() << "Read chunk header success!";
    return true;
}

// Appends the message positions of one connection in one chunk to messageIndexes_. Calls for
// successive chunks extend the same list, and SortMessageIndexes puts the result in order once the
// reading is done.
bool TixBagFile::ReadChunkIndexRecord() {
    TixHeader header;
    if (!ReadRecordHeader(header, kOpChunkIndex, "ReadChunkIndexRecord", " option match failed")) {
        return false;
    }
    const auto& m = header.Values();
    std::uint32_t id = 0;
    std::uint32_t count = 0;
    if (!ReadField(m, "id", id)) {
        TixLog::Error() << "ReadChunkIndexRecord ReadField id failed";
        return false;
    }
    if (!ReadField(m, "indexcount", count)) {
        TixLog::Error() << "ReadChunkIndexRecord ReadField indexcount failed";
        return false;
    }
    std::uint32_t dataLen = 0;
    if (!ReadValue(dataLen)) {
        TixLog::Error() << "ReadChunkIndexRecord ReadField dataLen failed";
        return false;
    }
    // An entry is two 8-byte numbers, time and msgPos, and from kV180 also chunkDataPos. Ten
    // entries are thus 160 bytes before kV180 and 240 from it on. A 32-bit count times 24 fits in
    // 64 bits, so the product cannot wrap.
    const std::uint64_t entry = readVersion_ >= kV180 ? 24 : 16;
    const std::uint64_t bytes = entry * count;
    if (bytes > Remaining()) {
        TixLog::Error() << "ReadChunkIndexRecord read messageIndex time failed!";
        return false;
    }
    std::vector<std::uint8_t> raw(bytes);
    if (!ReadExact(raw.data(), bytes)) {
        TixLog::Error() << "ReadChunkIndexRecord read messageIndex pos failed!";
        return false;
    }
    auto& list = messageIndexes_[id];
    // Room for this chunk's entries, still growing geometrically over many chunks.
    if (list.capacity() - list.size() < count) {
        list.reserve(std::max<std::size_t>(2 * list.capacity(), list.size() + count));
    }
    for (std::uint64_t off = 0; off < bytes; off += entry) {
        MessageIndex mi;
        std::memcpy(&mi.time, raw.data() + off, 8);
        std::memcpy(&mi.msgPos, raw.data() + off + 8, 8);
        if (entry == 24) {
            std::memcpy(&mi.chunkDataPos, raw.data() + off + 16, 8);
        }
        list.push_back(mi);
    }
    TixLog::Verbose() << "Read chunk index record success!";
    return true;
}

// Moves from the start of a chunk's data to the index records behind it without reading the data.
// The distance is the size on disk: the compressed one if the file is compressed, the plain one
// otherwise.
bool TixBagFile::SkipChunkData(const ChunkHeader& h, std::uint64_t chunkDataPos) {
    const std::uint64_t skip =
        readCompressionType_ != FileCompressionType::NONE ? h.chunkCompressedSize : h.chunkSize;
    if (readCompressionType_ != FileCompressionType::NONE) {
        TixLog::Verbose() << "Compress seek to read chunkindexrecord " << skip;
    } else {
        TixLog::Verbose() << "Normal seek to read chunkindexrecord " << skip;
    }
    // Called for its side effect: if the stream stands at the known end of the file, readFileSize_
    // is brought up to date before the comparison below. That comparison is needed because a seek
    // past the end would succeed.
    Remaining();
    if (chunkDataPos + skip > readFileSize_) {
        TixLog::Error() << "Seek file failed!";
        return false;
    }
    // Remembers the plain size under the position of the chunk's data. DecompressChunkToStream
    // looks it up by the chunkDataPos of a message to limit and check the decompressed output.
    chunkSizes_[chunkDataPos] = h.chunkSize;
    return Seek(chunkDataPos + skip);
}

// Total over the connections. StartReadingActiveFile compares it before and after a chunk to learn
// whether a torn chunk still gave messages.
std::size_t TixBagFile::IndexedMessages() const {
    std::size_t n = 0;
    for (const auto& entry : messageIndexes_) {
        n += entry.second.size();
    }
    return n;
}

void TixBagFile::SortMessageIndexes() {
    for (auto& entry : messageIndexes_) {
        auto& list = entry.second;
        // Lists that are already in order are left alone, which spares the sort and its extra
        // memory. The stable sort keeps entries that compare equal in the order they were read.
        // GetFileHeaderInfo takes the first and last entries as a connection's begin and end, so
        // it relies on this step.
        if (!std::is_sorted(list.begin(), list.end())) {
            std::stable_sort(list.begin(), list.end());
        }
    }
}

// Visits the chunks named in chunkInfos_, which must be filled first. In each it reads the header,
// jumps over the data and reads the index records behind it, so message payloads are not loaded
// while opening.
bool TixBagFile::StartReadChunkIndexRecord() {
    for (const auto& info : chunkInfos_) {
        if (!Seek(info.chunkPos)) {
            return false;
        }
        ChunkHeader h;
        if (!ReadChunkHeader(h)) {
            TixLog::Error() << "ReadChunkHead failed!";
            return false;
        }
        if (!SkipChunkData(h, Tell())) {
            return false;
        }
        // A chunk has one index record for each connection listed in its chunk info record.
        for (std::size_t i = 0; i < info.connectionCounts.size(); ++i) {
            if (!ReadChunkIndexRecord()) {
                TixLog::Error() << "ReadChunkIndexRecord failed!";
                return false;
            }
        }
    }
    SortMessageIndexes();
    TixLog::Verbose() << "StartReadChunkIndexRecord success!";
    return true;
}

// Builds the catalogue of a finished file. The header record gives connectionPos_ and the two
// counts; the connection records start at that position and the chunk info records follow
// directly, so the second loop needs no seek of its own. A failure at any step ends the open.
bool TixBagFile::StartReading() {
    if (!ReadVersion()) {
        TixLog::Error() << "StartReading ReadVersion failed!";
        return false;
    }
    if (!ReadFileHeaderRecord()) {
        TixLog::Error() << "ReadFileHeaderRecord failed!";
        return false;
    }
    if (!Seek(connectionPos_)) {
        return false;
    }
    for (std::uint32_t i = 0; i < connCount_; ++i) {
        if (!ReadConnectionRecord(false)) {
            TixLog::Error() << "ReadConnectionRecord failed!";
            return false;
        }
    }
    for (std::uint32_t i = 0; i < chunkCount_; ++i) {
        if (!ReadChunkInfoRecord(false)) {
            TixLog::Error() << "ReadChunkInfoRecord failed!";
            return false;
        }
    }
    if (!StartReadChunkIndexRecord()) {
        TixLog::Error() << "StartReadChunkIndexRecord failed!";
        return false;
    }
    TixLog::Info() << "Start reading bag file success!";
    return true;
}

// ---- unfinished files ----

std::int32_t TixBagFile::OpenReadActiveFile(const std::string& name) {
    readFailure_.clear();
    if (name.empty()) {
        TixLog::Error() << "OpenReadActiveFile: Bagfile name is NULL!";
        NoteReadFailure("the name is empty");
        return -1;
    }
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved) == nullptr) {
        NoteReadFailure(std::strerror(errno));
        TixLog::Error() << "OpenReadActiveFile: Open failed!";
        return -1;
    }
    if (!TixCommon::CheckPathForSecurity(resolved)) {
        TixLog::Error() << "OpenReadActiveFile: The path is insecure[path=" << resolved << "].";
        NoteReadFailure(std::string("its path ") + resolved + " holds a character refused for safety");
        return -1;
    }
    fileName_ = name;
    readBlockLen_ = 0;
    file_ = file_ == nullptr ? std::fopen(resolved, "rb") : nullptr;
    if (file_ == nullptr) {
        NoteReadFailure(std::strerror(errno));
        TixLog::Error() << "OpenReadActiveFile: Bagfile " << name << " open failed!";
        return -1;
    }
    struct stat st;
    readFileSize_ =
        fstat(fileno(file_), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    isReadOpen_ = true;
    currentReadChunkDataPos_ = 0;
    if (!StartReadingActiveFile()) {
        // A reason already noted, such as a version that is too old, is kept. Closing the file
        // lets the same object try another open.
        NoteContentFailure();
        CloseRead();
        return -1;
    }
    return InitCompressor(false);
}

bool TixBagFile::ReadConnectionRecordFromActive() {
    std::uint32_t n = 0;
    if (!ReadValue(n)) {
        TixLog::Error() << "ReadConnectionRecordFromActive read connCount failed!";
        return false;
    }
    TixLog::Verbose() << "Read connection record count successfully![connCountInner=" << n << "]";
    // A count of 0, or one above 65534, means that no connection records are read here. It is not
    // an error, and the walk goes on with the next chunk.
    if (n == 0 || n > 65534) {
        return true;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!ReadConnectionRecord(true)) {
            return false;
        }
    }
    return true;
}

// Reads what follows a complete chunk: first its index records directly behind the data, then, at
// chunkInfoRecordPos, the chunk info record and the connection records. Index entries are stored
// as they are read, so a failure in a later step leaves them in messageIndexes_.
bool TixBagFile::ReadChunkEndInfo(const ChunkHeader& h, std::uint64_t chunkDataPos) {
    if (!SkipChunkData(h, chunkDataPos)) {
        return false;
    }
    for (std::uint32_t i = 0; i < h.connectionCount; ++i) {
        if (!ReadChunkIndexRecord()) {
            TixLog::Error() << "ReadConnectionIndexRecord failed!";
            return false;
        }
    }
    if (!Seek(h.chunkInfoRecordPos) || !ReadChunkInfoRecord(true) || !ReadConnectionRecordFromActive()) {
        return false;
    }
    TixLog::Info() << "Read ChunkEndInfo successfully!";
    return true;
}

// Follows nextChunkPos_ from chunk to chunk and collects the catalogue on the way. Damage or a
// missing end stops the walk but still returns true, so what was read up to there can be used. A
// refused version, an unreadable file header or a failed seek returns false.
bool TixBagFile::StartReadingActiveFile() {
    if (!ReadVersion()) {
        TixLog::Error() << "StartReading ReadVersion failed!";
        return false;
    }
    TixLog::Info() << "File version parsed.[version=" << readVersion_ << "]";
    // The walk needs nextChunkPos and chunkStatus, which files carry from kV150 on.
    if (readVersion_ <= kV140) {
        NoteReadFailure(
            readVersion_ == kV100 && !hasVersionLine_
                ? std::string("it does not begin with the version line of a bag file (#TIXBAG V...)")
                : "it is of version " + versionString_ +
                      ": an unfinished file is read only above version 1.4");
        return false;
    }
    if (!ReadFileHeaderRecord()) {
        return false;
    }
    TixLog::Verbose() << "The first chunk pos is " << nextChunkPos_;
    std::uint64_t lastPos = 0;
    activeEnd_ = ActiveFileEnd{};
    // endPos moves on after each complete chunk. When the walk stops, it is the position at which
    // the first chunk not counted as complete would start.
    activeEnd_.endPos = nextChunkPos_;
    while (nextChunkPos_ != 0) {
        // The chain only moves forward; anything else ends the walk.
        if (nextChunkPos_ <= lastPos) {
            TixLog::Warn() << "ReadChunkHead failed!";
            break;
        }
        if (!Seek(nextChunkPos_)) {
            return false;
        }
        // Where a recording stopped is expected: the end of the file, the
        // closing records of a file that was closed after all, or a chunk
        // whose bytes were not all written. The walk ends there quietly.
        if (Remaining() == 0) {
            TixLog::Info() << "The file ends after its complete chunks.[pos=" << nextChunkPos_ << "]";
            break;
        }
        if (connectionPos_ != 0 && nextChunkPos_ == connectionPos_) {
            TixLog::Info() << "The complete chunks end at the connection records.[pos=" << nextChunkPos_
                           << "]";
            break;
        }
        std::uint32_t headerLen = 0;
        // The header length is read just to see whether the whole header is present. The seek then
        // goes back, because ReadChunkHeader reads the same length again.
        if (!ReadExact(&headerLen, sizeof(headerLen)) || Remaining() < headerLen || !Seek(nextChunkPos_)) {
            TixLog::Info() << "The chunk header is not complete.[pos=" << nextChunkPos_ << "]";
            break;
        }
        lastPos = nextChunkPos_;
        ChunkHeader h;
        if (!ReadChunkHeader(h)) {
            TixLog::Warn() << "ReadChunkHead failed!";
            break;
        }
        // Status 1 marks a chunk that was written to its end. With any other value its sizes and
        // positions are not relied on.
        if (h.chunkStatus != 1) {
            TixLog::Info() << "Chunk is not complete!";
            break;
        }
        const std::uint64_t dataLen =
            readCompressionType_ != FileCompressionType::NONE ? h.chunkCompressedSize : h.chunkSize;
        // Checked here so that a cut chunk ends the walk with an information message instead of
        // failing in SkipChunkData as an error.
        if (dataLen > Remaining()) {
            TixLog::Info() << "The messages of the chunk are not complete.[pos=" << nextChunkPos_ << "]";
            break;
        }
        const std::size_t indexedBefore = IndexedMessages();
        if (!ReadChunkEndInfo(h, Tell())) {
            // Cut in its closing records: the messages its index gave are kept.
            activeEnd_.tornAfterMessages = IndexedMessages() > indexedBefore;
            break;
        }
        nextChunkPos_ = h.nextChunkPos;
        ++activeEnd_.completeChunks;
        activeEnd_.endPos = nextChunkPos_;
    }
    activeEnd_.fileSize = readFileSize_;
    // The chain ran exactly up to the connection records, so the file was closed after all and no
    // chunk is missing. A position of 0 means those records were not written.
    activeEnd_.closed = connectionPos_ != 0 && activeEnd_.endPos == connectionPos_;
    SortMessageIndexes();
    TixLog::Info() << "Start reading active file success!";
    return true;
}

// ---- payloads ----

std::int32_t TixBagFile::FillBuffer(std::uint32_t dataLen, std::uint32_t size, TixBuffer& buffer,
                                    const std::uint8_t* from) {
    if (dataLen < size) {
        buffer.SetValid(false);
        return 0;
    }
    if (size == 0 || size >= dataLen) {
        size = dataLen;
        if (dataLen == UINT32_MAX) {
            // No length at all: nothing is read, and the buffer says so.
            buffer.SetValid(false);
            return 0;
        }
    }
    // An empty payload is a success with a cleared buffer, not an error for the caller.
    if (size == 0) {
        TixLog::Error() << "buffer.SetSize failed";
        buffer.Clear();
        return 0;
    }
    if (!buffer.SetSize(size)) {
        TixLog::Error() << "buffer.SetSize failed";
        return -2;
    }
    if (from != nullptr) {
        return memcpy_s(buffer.GetData(), buffer.GetSize(), from, size) == EOK ? 0 : -2;
    }
    if (!ReadExact(buffer.GetData(), size)) {
        TixLog::Error() << "ReadHeader read file head buffer failed!";
        return -2;
    }
    return 0;
}

// pread takes its own offset and leaves the position of file_ alone, so block reads do not disturb
// the record readers that use the stream. It may return fewer bytes than asked, hence the loop.
// Reaching the end of the file early counts as failure.
bool TixBagFile::PreadAll(std::uint8_t* dst, std::uint64_t len, std::uint64_t pos) {
    const int fd = fileno(file_);
    while (len > 0) {
        const ssize_t n = tix::base::RetryOnEintr(
            [&] { return pread(fd, dst, static_cast<std::size_t>(len), static_cast<off_t>(pos)); });
        if (n <= 0) {
            return false;
        }
        dst += n;
        pos += static_cast<std::uint64_t>(n);
        len -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// The first comparison keeps the subtraction from wrapping. The size used is the one last noted,
// so a record added to a growing file since then fails here and goes through the stream, where
// Remaining() can renew the size.
inline bool TixBagFile::RecordInFile(std::uint64_t pos) const {
    return pos <= readFileSize_ && readFileSize_ - pos >= kMessageRecordHead && pos <= INT64_MAX;
}

// Just the head of the record has to be cached; the payload may run past the block. With
// readBlockLen_ at 0 the last condition cannot hold, which is why setting it to 0 empties the
// cache.
inline bool TixBagFile::RecordHeadInBlock(std::uint64_t pos) const {
    return pos >= readBlockPos_ && pos - readBlockPos_ <= readBlockLen_ &&
           readBlockLen_ - (pos - readBlockPos_) >= kMessageRecordHead;
}

// Call this after RecordInFile() has accepted pos, otherwise the subtraction could wrap. A payload
// that runs past the known file size is turned down here and left to the stream path.
inline bool TixBagFile::PlainPayloadLength(const std::uint8_t* rec, std::uint64_t pos, std::uint32_t size,
                                           std::uint32_t& want) {
    return PlainDataLength(rec, size, want) && readFileSize_ - (pos + kMessageRecordHead) >= want;
}

// Fast path for uncompressed records in the usual layout. It returns false without logging for
// anything it does not handle, and the caller then repeats the read through the stream, which
// reports errors. dest gets the number of bytes wanted and returns the place to put them; after a
// failed read that place may be partly filled.
template <typename Dest>
bool TixBagFile::ReadPlainMessage(const MessageIndex& index, std::uint32_t size, Dest&& dest) {
    const std::uint64_t pos = index.msgPos;
    if (!RecordInFile(pos)) {
        return false;
    }
    if (!RecordHeadInBlock(pos)) {
        readBlock_.resize(kReadBlockSize);
        // After a large payload only the record head is read: the payload
        // goes to the caller's buffer directly instead of through the block.
        const std::uint64_t want = std::min<std::uint64_t>(
            lastPayloadLarge_ ? kMessageRecordHead : kReadBlockSize, readFileSize_ - pos);
        // Emptied before the read, so that a failure halfway does not leave overwritten bytes
        // valid under the old position.
        readBlockLen_ = 0;
        if (!PreadAll(readBlock_.data(), want, pos)) {
            return false;
        }
        readBlockPos_ = pos;
        readBlockLen_ = static_cast<std::size_t>(want);
    }
    const std::uint8_t* rec = readBlock_.data() + (pos - readBlockPos_);
    std::uint32_t want = 0;
    if (!PlainPayloadLength(rec, pos, size, want)) {
        return false;
    }
    std::uint8_t* out = dest(want);
    // Null means that the caller's buffer could not be sized, or an empty vector without storage
    // when want is 0. Both are left to the general path.
    if (out == nullptr) {
        return false;
    }
    const std::uint64_t dataPos = pos + kMessageRecordHead;
    // Payload bytes already in the block. If 1000 are cached and 1500 wanted, 1000 are copied and
    // the other 500 are read straight into the caller's memory behind them.
    const std::uint64_t cached = readBlockLen_ - (dataPos - readBlockPos_);
    const std::uint64_t fromBlock = std::min<std::uint64_t>(want, cached);
    std::memcpy(out, rec + kMessageRecordHead, static_cast<std::size_t>(fromBlock));
    return fromBlock == want || PreadAll(out + fromBlock, want - fromBlock, dataPos + fromBlock);
}

std::int32_t TixBagFile::ReadMsgData(const MessageIndex& index, std::vector<std::uint8_t>& out,
                                     std::uint32_t size, bool& valid) {
    // The lock covers the stream position, the read block and the decompressed chunk, which the
    // read paths below it change.
    std::lock_guard<std::mutex> lock(readMutex_);
    return ReadMsgDataAlone(index, out, size, valid);
}

// Same work as ReadMsgData without taking the lock. The caller must hold readMutex_ or be the sole
// reader of this object.
std::int32_t TixBagFile::ReadMsgDataAlone(const MessageIndex& index, std::vector<std::uint8_t>& out,
                                          std::uint32_t size, bool& valid) {
    valid = true;
    // A plain record of an uncompressed file is copied here; the rest, kept
    // out of line, goes the general way.
    if (file_ != nullptr && readCompressionType_ == FileCompressionType::NONE &&
        ReadPlainMessage(index, size, [&out](std::uint32_t n) {
            // A vector of the right size is reused as it is, so reading many messages of equal
            // size does not allocate again.
            if (out.size() != n) {
                out.resize(n);
            }
            return out.data();
        })) {
        return 0;
    }
    return ReadMsgDataGeneral(index, out, size, valid);
}

// Reads into a TixBuffer and copies the result to out. Success with valid set to false means there
// were no bytes to hand over, because the payload is empty or shorter than the requested size; out
// is then left as it was. On an error valid is not changed.
std::int32_t TixBagFile::ReadMsgDataGeneral(const MessageIndex& index, std::vector<std::uint8_t>& out,
                                            std::uint32_t size, bool& valid) {
    TixBuffer buffer;
    std::int32_t r = -2;
    if (file_ == nullptr) {
        TixLog::Error() << "Bagfile ReadMsgDataSize can't find bag!";
    } else if (readCompressionType_ == FileCompressionType::NONE) {
        r = ReadMsgDataFromBuffer(index, buffer, size);
    } else {
        r = ReadMsgDataFromStream(index, buffer, size);
    }
    if (r == 0) {
        valid = buffer.IsValid() && buffer.GetSize() != 0;
        if (valid) {
            out.assign(buffer.GetData(), buffer.GetData() + buffer.GetSize());
        }
    }
    return r;
}

std::int32_t TixBagFile::ReadMsgDataFromBuffer(const MessageIndex& index, TixBuffer& buffer,
                                               std::uint32_t size) {
    // A record in the writer's layout is read from a block of the file kept
    // in memory; anything else goes through the stream, which says what is wrong.
    // Every byte handed out is overwritten, so a buffer of the right size is not zeroed first.
    if (ReadPlainMessage(index, size, [&buffer](std::uint32_t n) {
            return buffer.GetSize() == n || buffer.SetSize(n) ? buffer.GetData() : nullptr;
        })) {
        return 0;
    }
    // Capping the position at INT64_MAX keeps the cast to off_t from turning negative. Reading the
    // header at such a position then fails in the normal way.
    if (fseeko(file_, static_cast<off_t>(std::min<std::uint64_t>(index.msgPos, INT64_MAX)), SEEK_SET) != 0) {
        TixLog::Error() << "Read header from buffer fseeko failed!";
        return -2;
    }
    TixHeader header;
    if (!ReadHeader(header)) {
        TixLog::Error() << "ReadHeaderFromBuffer read message header failed!";
        return -2;
    }
    if (!OptionMatch(header.Values(), kOpMessage)) {
        TixLog::Error() << "ReadHeaderFromBuffer option match failed";
        return -2;
    }
    std::uint32_t dataLen = 0;
    if (!ReadValue(dataLen)) {
        TixLog::Error() << "ReadHeaderFromBuffer read message dataLen failed";
        return -2;
    }
    // The size rule of FillBuffer, worked out early so that the wanted bytes can be compared with
    // the rest of the file before a buffer of that size is allocated. The cases in which
    // FillBuffer reads nothing are left out of the test.
    const std::uint32_t want = (size == 0 || size >= dataLen) ? dataLen : size;
    if (dataLen >= size && dataLen != UINT32_MAX && want > Remaining()) {
        TixLog::Error() << "ReadHeader read file head buffer failed!";
        return -2;
    }
    return FillBuffer(dataLen, size, buffer, nullptr);
}

// Makes the chunk of this message the loaded one. Messages read one after another from the same
// chunk share a single decompression, while jumping between chunks repeats it each time. Returns
// -2 for read errors and -4 when decompression fails.
std::int32_t TixBagFile::DecompressChunkToStream(const MessageIndex& index) {
    // The pointer is tested too, because after a release the position is 0 and alone would not
    // prove that a chunk is loaded.
    if (currentReadChunkDataPos_ == index.chunkDataPos && curRdChunkBuff_ != nullptr) {
        return 0;
    }
    // Released before anything can fail, so an error leaves no chunk behind instead of the
    // previous one.
    ReleaseReadChunk();
    if (!compressor_) {
        TixLog::Error() << "DecompressChunkToStream TransferStream failed![ret=-1]";
        return -4;
    }
    if (fseeko(file_, static_cast<off_t>(std::min<std::uint64_t>(index.chunkDataPos, INT64_MAX)), SEEK_SET) !=
        0) {
        TixLog::Error() << "Read header from buffer fseeko failed!";
        return -2;
    }
    std::uint32_t len = 0;
    if (!ReadValue(len) || len > Remaining()) {
        TixLog::Error() << "DecompressChunkToStream read message dataLen failed";
        return -2;
    }
    TixLog::Info() << "DecompressChunkToStream read actual chunkdata compressed size is " << len;
    std::vector<std::uint8_t> in(len);
    if (!ReadExact(in.data(), len)) {
        TixLog::Error() << "DecompressChunkToStream read message dataLen failed";
        return -2;
    }
    // The chunk header says how large the chunk is: nothing beyond that is inflated.
    const auto known = chunkSizes_.find(index.chunkDataPos);
    compressor_->SetOutputLimit(known != chunkSizes_.end() ? known->second
                                                           : tavro::qmr::Compressor::DefaultOutputLimit());
    std::uint8_t* out = nullptr;
    std::uint32_t outLen = 0;
    const std::int32_t ret = compressor_->TransferStream(in.data(), len, out, outLen);
    // If the plain size is known, the output must match it exactly. Message positions are offsets
    // into this output, so a chunk of another length is refused as a whole.
    if (ret != 0 || (known != chunkSizes_.end() && outLen != known->second)) {
        delete[] out;
        TixLog::Error() << "DecompressChunkToStream TransferStream failed![ret=" << ret << "]";
        return -4;
    }
    TixLog::Verbose() << "DecompressChunkToStream uncompressed chunkdata size is " << outLen;
    // Ownership of the array passes to this object; ReleaseReadChunk frees it.
    curRdChunkBuff_ = out;
    curRdChunkSize_ = outLen;
    currentReadChunkDataPos_ = index.chunkDataPos;
    return 0;
}

// For compressed files msgPos is an offset inside the decompressed chunk, not in the file. The
// record is checked and copied from memory, and the stream is used just when another chunk has to
// be loaded.
std::int32_t TixBagFile::ReadMsgDataFromStream(const MessageIndex& index, TixBuffer& buffer,
                                               std::uint32_t size) {
    TixLog::Verbose() << "ReadMsgDataFromStream[currentReadChunkDataPos:" << currentReadChunkDataPos_
                      << " msgIndex.chunkDataPos:" << index.chunkDataPos
                      << " msgIndex.msgPos:" << index.msgPos;
    const std::int32_t r = DecompressChunkToStream(index);
    if (r != 0) {
        return r;
    }
    if (curRdChunkBuff_ == nullptr) {
        TixLog::Error() << "ReadMsgDataFromStream curRdChunkBuff_ is nullptr";
        return -2;
    }
    // The whole record must lie inside the chunk: 51-byte header, dataLen, data.
    const std::uint64_t chunk = curRdChunkSize_;
    // 59 is 4 bytes of header length, 51 of header and 4 of data length. Testing msgPos first
    // keeps the subtraction from wrapping, and later offsets up to 59 rely on this check.
    if (index.msgPos > chunk || chunk - index.msgPos < 59) {
        TixLog::Error() << "ReadMsgDataFromStream read message header failed!";
        return -2;
    }
    const std::uint8_t* rec = curRdChunkBuff_ + index.msgPos;
    std::uint32_t headLen = 0;
    std::memcpy(&headLen, rec, 4);
    // The fixed header length places the data length at 4 + 51 = 55 and the payload at 59. Any
    // other length would make those offsets wrong.
    if (headLen != kMessageHeaderLen) {
        TixLog::Error() << "ReadHeader uint32_t headLen error!";
        TixLog::Error() << "ReadMsgDataFromStream read message header failed!";
        return -2;
    }
    // A record in the usual layout skips the field parser, which would build a map for each
    // message. Others are parsed and must carry the message op.
    if (!IsPlainMessageRecord(rec)) {
        TixHeader header;
        if (!header.Parse(rec + 4, headLen)) {
            TixLog::Error() << "ReadHeader parse buffer failed!";
            TixLog::Error() << "ReadMsgDataFromStream read message header failed!";
            return -2;
        }
        if (!OptionMatch(header.Values(), kOpMessage)) {
            TixLog::Error() << "ReadMsgDataFromStream option match failed";
            return -2;
        }
    }
    std::uint32_t dataLen = 0;
    std::memcpy(&dataLen, rec + 55, 4);
    TixLog::Info() << "ReadMsgDataFromStream read actual msg size is " << dataLen;
    // The length 0xFFFFFFFF reads nothing (the size rule), as in an uncompressed file.
    const bool noLength = dataLen == UINT32_MAX && (size == 0 || size >= dataLen);
    // With a chunk of 1000 bytes and msgPos 900, at most 1000 - 900 - 59 = 41 bytes of payload
    // fit. The full payload has to fit even if the caller asked for less.
    if (!noLength && dataLen > chunk - index.msgPos - 59) {
        TixLog::Error() << "ReadMsgDataFromStream read message header failed!";
        return -2;
    }
    return FillBuffer(dataLen, size, buffer, rec + 59);
}

// Locked like ReadMsgData, but fills the caller's TixBuffer directly and so avoids the extra copy
// into a vector. Validity is reported through the buffer itself.
std::int32_t TixBagFile::ReadMsgDataIntoStream(const MessageIndex& index, TixBuffer& buffer,
                                               std::uint32_t size) {
    std::lock_guard<std::mutex> lock(readMutex_);
    if (file_ == nullptr) {
        TixLog::Error() << "Bagfile ReadMsgDataSize can't find bag!";
        return -2;
    }
    if (readCompressionType_ == FileCompressionType::NONE) {
        return ReadMsgDataFromBuffer(index, buffer, size);
    }
    return ReadMsgDataFromStream(index, buffer, size);
}

// Gives the stored payload length without reading the payload. The size rule is not applied, so
// the value is passed on exactly as the record holds it. The stream position moves.
bool TixBagFile::ReadMsgDataSize(const MessageIndex& index, std::uint32_t& size) {
    if (file_ == nullptr) {
        TixLog::Error() << "Bagfile ReadMsgDataSize can't find bag!";
        return false;
    }
    if (fseeko(file_, static_cast<off_t>(std::min<std::uint64_t>(index.msgPos, INT64_MAX)), SEEK_SET) != 0) {
        TixLog::Error() << "Read header from buffer fseeko  failed!";
        return false;
    }
    TixHeader header;
    if (!ReadHeader(header)) {
        TixLog::Error() << "ReadMsgDataSize read message header failed!";
        return false;
    }
    if (!OptionMatch(header.Values(), kOpMessage)) {
        TixLog::Error() << "ReadMsgDataSize option match failed";
        return false;
    }
    if (!ReadValue(size)) {
        TixLog::Error() << "ReadMsgDataSize read message dataLen failed";
        return false;
    }
    return true;
}

// Takes over the catalogue of another object so that the file need not be indexed again. The other
// object's file_ is not taken over. The cached block and the decompressed chunk are dropped, since
// they may belong to whatever this object read before.
void TixBagFile::CopyOtherBagFileReadResult(const TixBagFile& other) {
    fileSize_ = other.fileSize_;
    chunkCount_ = other.chunkCount_;
    connCount_ = other.connCount_;
    connectionPos_ = other.connectionPos_;
    readVersion_ = other.readVersion_;
    versionString_ = other.versionString_;
    isReadOpen_ = other.isReadOpen_;
    chunkInfos_ = other.chunkInfos_;
    connections_ = other.connections_;
    messageIndexes_ = other.messageIndexes_;
    startRecordRealTime_ = other.startRecordRealTime_;
    startRecordVirtualTime_ = other.startRecordVirtualTime_;
    stopRecordRealTime_ = other.stopRecordRealTime_;
    stopRecordVirtualTime_ = other.stopRecordVirtualTime_;
    // A compressed catalogue needs the compression type and a decompressor here too.
    readCompressionType_ = other.readCompressionType_;
    readBlockLen_ = 0;
    chunkSizes_ = other.chunkSizes_;
    ReleaseReadChunk();
    (void)InitCompressor(false);
}

// ---- summary ----

bool TixBagFile::OpenReadForBagHeaderInfo() {
    if (file_ != nullptr) {
        return true;
    }
    if (!OpenToReadBagFile(fileName_)) {
        TixLog::Error() << "GetFileHeaderInfo: Open file path failed";
        return false;
    }
    if (!ReadVersion()) {
        return false;
    }
    if (!ReadFileHeaderRecord()) {
        TixLog::Error() << "GetFileHeaderInfo: ReadFileHeaderRecord failed!";
        return false;
    }
    if (!Seek(connectionPos_)) {
        return false;
    }
    TixLog::Info() << "[OpenReadForBagHeaderInfo][connCount_=" << connCount_ << "]";
    for (std::uint32_t i = 0; i < connCount_; ++i) {
        if (!ReadConnectionRecord(false)) {
            TixLog::Error() << "GetFileHeaderInfo: ReadConnectionRecord failed!";
            return false;
        }
    }
    // From kV190 the connection records carry start time, end time and message count, so the
    // summary needs no chunk to be visited. Older files have to go through the chunk index to
    // learn them.
    if (readVersion_ >= kV190) {
        return true;
    }
    for (std::uint32_t i = 0; i < chunkCount_; ++i) {
        if (!ReadChunkInfoRecord(false)) {
            return false;
        }
    }
    return StartReadChunkIndexRecord();
}

namespace {

void SetBagFileMessageInfo(const Connection& c, BagFileMessageInfo& info) {
    info.eventName = c.event;
    info.dataType = c.type;
    info.driverType = static_cast<std::uint16_t>(c.driverType);
    // Connections other than DDS supply just their address. Their domainId stays at the value the
    // caller put there beforehand.
    if (info.driverType != 0) {
        info.ip = c.eventInfo.someipEventInfo.networkIP;
        return;
    }
    const auto& d = c.eventInfo.ddsEventInfo;
    info.domainId = d.domainId;
    info.ip = d.networkIP;
    info.udpMulticast = d.udpMulticastAddr;
    info.discoveryMulticast.assign(d.discoveryMulticast.begin(), d.discoveryMulticast.end());
    info.isFSHMMulticast = d.isFSHMMulticast;
    info.fshmMulticast = d.fshmMulticastAddr;
}

}  // namespace

// Fills info from the connection records for files from kV190 and from the message indexes for
// older ones. On failure info.failureReason holds the first reason noted. An object without a file
// name takes it from info.path.
bool TixBagFile::GetFileHeaderInfo(BagFileHeadInfo& info) {
    if (fileName_.empty()) {
        fileName_ = info.path;
    }
    if (!OpenReadForBagHeaderInfo()) {
        TixLog::Error() << "GetFileHeaderInfo: OpenReadForBagHeaderInfo failed";
        NoteContentFailure();
        info.failureReason = readFailure_;
        return false;
    }
    info.unfinished = connectionPos_ == 0;
    // A file without a version line has set no version text, so versions below 101 are named "1.0"
    // here.
    info.version = readVersion_ >= 101 ? versionString_ : "1.0";
    TixLog::Verbose() << "The bag version is " << info.version;
    const bool optimized = readVersion_ >= kV190;
    // Starts at the largest value so that the first real time replaces it through min; end starts
    // at 0 for max in the same way.
    std::uint64_t begin = UINT64_MAX;
    std::uint64_t end = 0;
    std::uint64_t total = 0;
    if (connections_.empty()) {
        TixLog::Warn() << (optimized ? "GetInfoFromOptimizedBag: connection size is zero!"
                                     : "GetInfoFromOldBag: connection size is zero!");
        begin = 0;
    }
    if (optimized) {
        TixLog::Verbose() << "GetInfoFromOptimizedBag: begin to get record time!";
    }
    const std::uint32_t n = static_cast<std::uint32_t>(connections_.size());
    // Ids are expected to run from 0 to n - 1. An id in that range with no connection falls back
    // to a default Connection.
    for (std::uint32_t id = 0; id < n; ++id) {
        const auto found = connections_.find(id);
        const Connection empty;
        const Connection& c = found != connections_.end() ? found->second : empty;
        std::uint32_t count = 0;
        std::uint64_t span = 0;
        if (optimized) {
            count = static_cast<std::uint32_t>(c.msgCount);
            begin = std::min(begin, c.startTime);
            if (count != 0) {
                end = std::max(end, c.endTime);
                span = c.endTime >= c.startTime ? c.endTime - c.startTime : 0;
            }
        } else {
            const auto idx = messageIndexes_.find(id);
            if (idx != messageIndexes_.end() && !idx->second.empty()) {
                // The lists were sorted when the index was read, so the first and last entries
                // bound the connection's time range.
                count = static_cast<std::uint32_t>(idx->second.size());
                begin = std::min(begin, idx->second.front().time);
                end = std::max(end, idx->second.back().time);
                span = idx->second.back().time - idx->second.front().time;
            }
        }
        BagFileMessageInfo m;
        m.msgCount = count;
        // n messages over a span make n - 1 intervals.
        m.frequency = span == 0 || count < 2
                          ? 0.0
                          : static_cast<double>(count - 1U) * 1000.0 / static_cast<double>(span);
        m.domainId = 1000;
        SetBagFileMessageInfo(c, m);
        // Keyed by event name, so of several connections with the same event the last one stays in
        // messageInfos.
        info.messageInfos[c.event] = m;
        info.allMessageInfos.emplace(c.event, m);
        total += count;
    }
    // Connections without any message leave nothing to span.
    if (begin > end) {
        begin = 0;
        end = 0;
    }
    info.messageCount = static_cast<std::uint32_t>(total);
    info.startRecordRealTime = startRecordRealTime_;
    info.startRecordVirtualTime = startRecordVirtualTime_;
    info.stopRecordRealTime = stopRecordRealTime_;
    info.stopRecordVirtualTime = stopRecordVirtualTime_;
    info.beginTime = begin;
    info.endTime = end;
    info.duration = end - begin;
    // The size is measured now rather than taken from readFileSize_, and the stream is left at the
    // end of the file.
    if (fseeko(file_, 0, SEEK_END) != 0) {
        return false;
    }
    info.fileSize = Tell();
    info.compression = readCompressionType_;
    return true;
}

void TixBagInfo::QueryBagInfo(const std::set<std::string>& names,
                              std::map<std::string, BagFileHeadInfo>& result) {
    TixLog::InitLog();
    result.clear();
    // More than 5000 names are not processed at all: the caller gets an empty result, which looks
    // the same as asking for no files.
    if (names.size() > 5000) {
        return;
    }
    for (const auto& name : names) {
        // A new object for each name, so no catalogue, version or failure reason carries over from
        // one file to the next.
        TixBagFile bag;
        BagFileHeadInfo info;
        info.path = name;
        info.isValid = true;
        if (!bag.GetFileHeaderInfo(info)) {
            // An unreadable file still gets its entry, marked invalid, and the remaining names are
            // processed.
            info.isValid = false;
        }
        result[name] = std::move(info);
    }
}

}  // namespace tixbag
}  // namespace tix
