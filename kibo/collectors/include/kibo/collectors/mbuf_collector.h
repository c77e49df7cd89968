#ifndef KIBO_COLLECTORS_MBUF_COLLECTOR_H
#define KIBO_COLLECTORS_MBUF_COLLECTOR_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kibo/mission/basic_collector.h"
#include "kibo/utils/output_file.h"

namespace kibo {

// One time-out record of the buffer pool (224 bytes, little-endian).
struct TimeoutMbufRecord {
    std::uint64_t timeStamp{0};
    std::uint64_t mbuf{0};
    std::int32_t usePid{0};
    std::int32_t allocPid{0};
    std::uint32_t useTime{0};
    std::uint32_t blkSize{0};
    std::uint32_t totalBlkNum{0};
    std::string poolName;
};

// Watches the buffer pool for buffers held too long: per cycle it resets the
// time-out recording, takes two snapshots five seconds apart into reports under
// raw_data/mbuf/ and records the buffers that appeared in between.
class MbufCollector : public BasicCollector {
  public:
    static constexpr std::size_t kRecordSize = 224;
    static constexpr std::size_t kMaxRecords = 8192;
    static constexpr std::size_t kInfoBufferSize = kRecordSize * kMaxRecords;  // 1835008

    explicit MbufCollector(const std::string& name) : BasicCollector(name) {}
    bool Collect(const rapidjson::Document& config, const std::string& outputDir,
                 const StopFlag* stopFlag) override;
    bool CheckOption(const rapidjson::Document& config, const std::string& mode) override;

    // The record at index i of the info buffer.
    static TimeoutMbufRecord DecodeRecord(const std::uint8_t* bytes);
    // The address as a pointer is printed: "0x" and lower-case hexadecimal digits.
    static std::string PointerText(std::uint64_t address);
    static std::string RecordKey(const TimeoutMbufRecord& record);

    // Empties the records seen in the cycle. Public, with TakeSnapshot, for the benchmark.
    void ResetCycle();
    // One snapshot: the pool's records into a report file.
    bool TakeSnapshot();
    void SetRawDataDir(const std::string& dir) { rawDataDir_ = dir; }
    std::uint32_t RecordCount() const { return recordCount_; }
    const std::string& RawLogPath() const { return rawLogPath_; }

  private:
    bool ProcessMbufInfo(const StopFlag* stopFlag);
    bool ConfigureTimeout();
    bool CollectCycle(const StopFlag* stopFlag);
    bool GetMbufInfo();
    void WriteTimeoutReport();
    void RememberRecord(const TimeoutMbufRecord& record);
    std::string GetProcessName(std::int32_t pid);
    std::string GetGroupName(std::int32_t pid);
    void SaveTimeoutRecord();
    void WriteRecordText(const std::string& path, const std::string& text);

    std::string rawLogPath_;
    std::string jsonPath_;
    std::string rawDataDir_;
    std::string jsonDir_;
    std::string recordTime_;
    std::uint32_t interval_{0};
    std::uint32_t count_{0};
    std::string resultName_{"soc_mbuffer_stat_info"};
    std::string eventId_{"222210170"};
    std::vector<std::uint8_t> infoBuffer_;
    rapidjson::Document recordDoc_;
    std::map<std::int32_t, std::string> processNames_;
    std::map<std::int32_t, std::string> groupNames_;
    std::map<std::string, TimeoutMbufRecord> seenRecords_;
    std::map<std::string, TimeoutMbufRecord> newRecords_;
    bool secondSnapshot_{false};
    std::uint32_t recordCount_{0};
    // The log and the records: a write that fails is told once and ends the collection.
    OutputWriter output_{"[MbufCollector] "};
};

}  // namespace kibo

#endif
