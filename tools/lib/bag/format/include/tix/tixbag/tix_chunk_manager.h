#ifndef TIX_TIXBAG_TIX_CHUNK_MANAGER_H
#define TIX_TIXBAG_TIX_CHUNK_MANAGER_H

#include <cstdint>
#include <string>
#include <vector>

namespace tix {

// Field names and values of one record in preparation.
using FieldNames = std::vector<std::string>;
using FieldValues = std::vector<std::string>;

// Holds the records of the chunk being collected, each already in its file
// form, and the byte counts from which the writer computes the chunk's
// positions before anything is written. The message records lie back to back
// in one block, which is what gets written (or compressed) in one piece.
class TixChunkManager {
  public:
    // Sum of 4 + name + value over the pairs, stopping at the shorter list.
    static std::uint32_t GetRecordHeaderLen(const FieldNames& names, const FieldValues& values);
    // headerLen, then each field as length, name, value.
    static void AppendRecordHeader(std::vector<std::uint8_t>& out, const FieldNames& names,
                                   const FieldValues& values);

    // Empties every part but keeps the memory for the next chunk.
    void Reset();

    bool SetChunkHeaderRecord(const FieldNames& names, const FieldValues& values);
    std::uint32_t GetChunkHeaderRecordLength() const {
        return static_cast<std::uint32_t>(chunkHeader_.size());
    }
    const std::vector<std::uint8_t>& GetChunkHeader() const { return chunkHeader_; }

    // Makes room for that many bytes of message records, so that a chunk
    // does not grow by copying; the room stays for the next chunks.
    void ReserveMessages(std::uint64_t bytes);
    // Appends one message record (51-byte header, dataLen, payload).
    bool SetMessageRecord(std::uint32_t connId, std::uint64_t time, const std::uint8_t* data,
                          std::uint32_t size);
    // Appends the record that completes the chunk without copying its
    // payload: the chunk's bytes are the message block, then the payload.
    // The caller keeps the payload alive until the chunk is written, then
    // calls ReleaseTail. No record may follow it.
    bool SetLastMessageRecord(std::uint32_t connId, std::uint64_t time, const std::uint8_t* data,
                              std::uint32_t size);
    // Forgets the payload of SetLastMessageRecord; unless the chunk was
    // written, the payload is copied into the message block first.
    void ReleaseTail(bool written);
    const std::uint8_t* GetTailData() const { return tail_; }
    std::uint32_t GetTailSize() const { return tailSize_; }
    // Appends a record with a data part; data starts with its dataLen word.
    bool SetChunkIndex(const FieldNames& names, const FieldValues& values, const std::uint8_t* data,
                       std::uint32_t dataLen);
    bool SetTempChunkInfo(const FieldNames& names, const FieldValues& values, const std::uint8_t* data,
                          std::uint32_t dataLen);
    bool SetTempConnectionRecord(const FieldNames& names, const FieldValues& values);
    bool SetcurrentChunkNewEventCount(std::uint32_t n) {
        currentChunkNewEventCount_ = n;
        return true;
    }
    std::uint32_t GetcurrentChunkNewEventCount() const { return currentChunkNewEventCount_; }

    // Bytes of the message records, the tail included; 64-bit so that the
    // writer can see a chunk approach the 32-bit limit of the format.
    std::uint64_t GetChunkSize() const { return messages_.size() + tailSize_; }
    std::uint64_t GetChunkIndexSize() const { return indexes_.size(); }
    std::uint64_t GetTempChunkInfoSize() const { return tempChunkInfo_.size(); }
    std::uint64_t GetTempConnectionRecordLength() const { return connx_.size(); }

    // The message block, without the tail of SetLastMessageRecord.
    const std::vector<std::uint8_t>& GetChunkMessages() const { return messages_; }
    const std::vector<std::uint8_t>& GetChunkIndexes() const { return indexes_; }
    const std::vector<std::uint8_t>& GetTempChunkInfo() const { return tempChunkInfo_; }
    const std::vector<std::uint8_t>& GetTempConnections() const { return connx_; }

  private:
    std::vector<std::uint8_t> chunkHeader_;
    std::vector<std::uint8_t> messages_;
    std::vector<std::uint8_t> indexes_;
    std::vector<std::uint8_t> tempChunkInfo_;
    std::vector<std::uint8_t> connx_;
    std::uint32_t currentChunkNewEventCount_{0};
    const std::uint8_t* tail_{nullptr};
    std::uint32_t tailSize_{0};
};

}  // namespace tix

#endif
