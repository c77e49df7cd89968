#include "kibo/collectors/mbuf_collector.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "bufpool/buf_pool.h"
#include "kibo/collectors/mem_proc_readers.h"
#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"
#include "rm/pelu_resource.h"
#include "tix/base/eintr.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[MbufCollector] ";
constexpr const char* kObjectId = "mbuf_timeout_info";
constexpr std::uint32_t kSnapshotGapSeconds = 5;
constexpr std::size_t kPoolNameOffset = 64;
constexpr std::size_t kPoolNameRoom = 160;

// Time-out configuration: enable, then the three values the pool is given.
struct MbufTimeoutConfig {
    std::uint32_t enable;
    std::uint32_t records;
    std::uint32_t value1;
    std::uint32_t value2;
};
static_assert(sizeof(MbufTimeoutConfig) == 16, "the pool takes 16 bytes");

std::uint64_t Le(const std::uint8_t* p, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = width; i > 0; --i) {
        v = (v << 8) | p[i - 1];
    }
    return v;
}

template <typename T>
void AppendNumber(std::string& out, T value) {
    char buf[24];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), value);
    out.append(buf, r.ptr);
}

rapidjson::Value Text(const std::string& text, rapidjson::Document::AllocatorType& a) {
    const std::string valid = memproc::ValidUtf8(text);
    return rapidjson::Value(valid.c_str(), static_cast<rapidjson::SizeType>(valid.size()), a);
}

}  // namespace

TimeoutMbufRecord MbufCollector::DecodeRecord(const std::uint8_t* bytes) {
    TimeoutMbufRecord r;
    r.timeStamp = Le(bytes, 8);
    r.mbuf = Le(bytes + 8, 8);
    r.usePid = static_cast<std::int32_t>(static_cast<std::uint32_t>(Le(bytes + 16, 4)));
    r.allocPid = static_cast<std::int32_t>(static_cast<std::uint32_t>(Le(bytes + 20, 4)));
    r.useTime = static_cast<std::uint32_t>(Le(bytes + 24, 4));
    r.blkSize = static_cast<std::uint32_t>(Le(bytes + 48, 4));
    r.totalBlkNum = static_cast<std::uint32_t>(Le(bytes + 52, 4));
    const char* name = reinterpret_cast<const char*>(bytes + kPoolNameOffset);
    r.poolName.assign(name, strnlen(name, kPoolNameRoom));
    return r;
}

std::string MbufCollector::PointerText(std::uint64_t address) {
    char buf[2 + 16];
    buf[0] = '0';
    buf[1] = 'x';
    const std::to_chars_result r = std::to_chars(buf + 2, buf + sizeof(buf), address, 16);
    return std::string(buf, r.ptr);
}

std::string MbufCollector::RecordKey(const TimeoutMbufRecord& record) {
    std::string key = PointerText(record.mbuf);
    key += '_';
    AppendNumber(key, record.timeStamp);
    key += '_';
    AppendNumber(key, record.useTime);
    return key;
}

bool MbufCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    if (!config.IsObject() || !config.HasMember("MbufCollector")) {
        std::cerr << kTag << "Failed to find MbufCollector!" << std::endl;
        TellParam(kTag, "MbufCollector", ParamType::kObject, nullptr);
        return false;
    }
    const rapidjson::Value& s = config["MbufCollector"];
    if (!s.IsObject()) {
        std::cerr << kTag << "Illegal MbufCollector type! Should be object type!" << std::endl;
        TellParam(kTag, "MbufCollector", ParamType::kObject, &s);
        return false;
    }
    auto uintMember = [&s](const std::string& key) {
        return CheckedMember(kTag, &s, "MbufCollector", key.c_str(), ParamType::kUint,
                             "Failed to find " + key + " parameter!",
                             "Illegal " + key + " type! Should be integer type!");
    };
    if (!uintMember("count") || !uintMember("interval")) {
        return false;
    }
    count_ = s["count"].GetUint();
    interval_ = s["interval"].GetUint();
    return true;
}

bool MbufCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                            const StopFlag* stopFlag) {
    return RunTimedSteps(
        outputDir, kTag, kTag,
        {RawDataDirStep(outputDir, layout::kMbuf, rawDataDir_, jsonDir_, "Cannot create directory!"),
         {"Failed to process mbuf info!", [&] { return ProcessMbufInfo(stopFlag); }}});
}

bool MbufCollector::ProcessMbufInfo(const StopFlag* stopFlag) {
    bool result = ara::rm::RegisterPeluResource();
    if (!result) {
        // Without the registration the pool may not be used: no cycle runs.
        std::cerr << kTag << "Register rm resource failed!" << std::endl;
    } else {
        for (std::uint32_t r = 0; r < count_; ++r) {
            if (StopRequested(stopFlag) || !ConfigureTimeout()) {
                std::cerr << kTag << "The process is interrupted!" << std::endl;
                result = false;
            } else {
                (void)CollectCycle(stopFlag);
            }
            // A log or record that could not be written was told of by the writer.
            if (output_.Failed()) {
                result = false;
                break;
            }
            (void)Utils::SleepWithStopFlag(interval_, stopFlag);
        }
    }
    (void)ara::rm::UnRegisterPeluResource();
    return result;
}

bool MbufCollector::ConfigureTimeout() {
    MbufTimeoutConfig config{0, static_cast<std::uint32_t>(kMaxRecords), 10000, 5000};
    int ret = bufPoolCfg(0, &config, sizeof(config));
    if (ret != 0) {
        std::cerr << kTag << "Failed to configure the mbuf timeout to disable, ret:" << ret << std::endl;
        return false;
    }
    config.enable = 1;
    ret = bufPoolCfg(0, &config, sizeof(config));
    if (ret != 0) {
        std::cerr << kTag << "Failed to configure the mbuf timeout to enable, ret:" << ret << std::endl;
        return false;
    }
    return true;
}

void MbufCollector::ResetCycle() {
    seenRecords_.clear();
    newRecords_.clear();
    secondSnapshot_ = false;
}

bool MbufCollector::CollectCycle(const StopFlag* stopFlag) {
    ResetCycle();
    if (!TakeSnapshot()) {
        std::cerr << kTag << "Failed to get timeout mbuf info for the first time!" << std::endl;
        return false;
    }
    if (recordCount_ == 0) {
        std::cout << kTag << "Mbuffer resources are released in time!" << std::endl;
        return true;
    }
    (void)Utils::SleepWithStopFlag(kSnapshotGapSeconds, stopFlag);
    secondSnapshot_ = true;
    if (!TakeSnapshot()) {
        std::cerr << kTag << "Failed to get timeout mbuf info for the second time!" << std::endl;
        return false;
    }
    std::string stamp;
    if (!CheckedTimeStamp(kTag, "Failed to get time stamp!", stamp)) {
        return false;
    }
    jsonPath_ = jsonDir_ + resultName_ + "_" + stamp + ".data";
    recordTime_ = stamp;
    SaveTimeoutRecord();
    return true;
}

bool MbufCollector::TakeSnapshot() {
    if (!GetMbufInfo()) {
        return false;
    }
    std::string stamp;
    if (!CheckedTimeStamp(kTag, "Failed to get time stamp!", stamp)) {
        return false;
    }
    rawLogPath_ = rawDataDir_ + resultName_ + "_" + stamp + ".log";
    WriteTimeoutReport();
    return true;
}

bool MbufCollector::GetMbufInfo() {
    infoBuffer_.assign(kInfoBufferSize, 0);
    std::uint32_t length = static_cast<std::uint32_t>(kInfoBufferSize);
    const int ret = bufPoolGetInfo(0, nullptr, 0, infoBuffer_.data(), &length);
    if (ret != 0) {
        std::cerr << kTag << "Failed to get mbuffer information!" << std::endl;
        return false;
    }
    if (length > kInfoBufferSize) {
        // The buffer holds no more than this; the rest was never written.
        std::cerr << kTag << "The pool reported " << length << " bytes of records, more than the "
                  << kInfoBufferSize << " bytes of the buffer; only " << kMaxRecords << " records are read."
                  << std::endl;
        length = static_cast<std::uint32_t>(kInfoBufferSize);
    }
    recordCount_ = static_cast<std::uint32_t>(length / kRecordSize);
    if (length < kRecordSize) {
        std::cout << kTag << "Timeout mbuffer size is 0." << std::endl;
    }
    return true;
}

void MbufCollector::RememberRecord(const TimeoutMbufRecord& record) {
    std::string key = RecordKey(record);
    const auto inserted = seenRecords_.emplace(key, record);
    if (inserted.second && secondSnapshot_) {
        newRecords_.emplace(std::move(key), record);
    }
}

void MbufCollector::WriteTimeoutReport() {
    std::string text;
    text.reserve(static_cast<std::size_t>(recordCount_) * 256);
    for (std::uint32_t i = 0; i < recordCount_; ++i) {
        const TimeoutMbufRecord r =
            DecodeRecord(infoBuffer_.data() + static_cast<std::size_t>(i) * kRecordSize);
        RememberRecord(r);
        text += "================= TimeOutMbuf ================= \n\nid: ";
        AppendNumber(text, i);
        text += "\nmbuf: ";
        text += PointerText(r.mbuf);
        text += "\ntimeStamp: ";
        AppendNumber(text, r.timeStamp);
        text += "\nallocPid: ";
        AppendNumber(text, r.allocPid);
        text += "\nusePid: ";
        AppendNumber(text, r.usePid);
        text += "\nuseTime: ";
        AppendNumber(text, r.useTime);
        text += "\npoolName: ";
        text += r.poolName;
        text += "\nblkSize: ";
        AppendNumber(text, r.blkSize);
        text += "\ntotalBlkNum: ";
        AppendNumber(text, r.totalBlkNum);
        text += "\n\n";
    }
    (void)output_.Write(rawLogPath_, text, OutputMode::kTruncate);
}

std::string MbufCollector::GetProcessName(std::int32_t pid) {
    const auto cached = processNames_.find(pid);
    if (cached != processNames_.end()) {
        return cached->second;
    }
    std::string name;
    if (pid > 0 && Utils::ExecuteCommand(Command{"ps", "-p", std::to_string(pid), "-o", "comm="}, name) &&
        !name.empty()) {
        name.pop_back();
    }
    processNames_[pid] = name;
    return name;
}

std::string MbufCollector::GetGroupName(std::int32_t pid) {
    const auto cached = groupNames_.find(pid);
    if (cached != groupNames_.end()) {
        return cached->second;
    }
    std::string groups;
    std::vector<std::string> lines;
    if (pid > 0) {
        std::string text;
        const std::string path = paths::SysPath("/proc/xsmem/task/" + std::to_string(pid) + "/summary");
        tix::base::UniqueFd fd(
            tix::base::RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
        if (fd.Valid() && tix::base::ReadAll(fd.Get(), &text)) {
            std::istringstream in(text);
            for (std::string line; std::getline(in, line);) {
                // The first blank-separated column, kept when it holds a "(".
                const std::size_t begin = line.find_first_not_of(" \t");
                if (begin == std::string::npos) {
                    continue;
                }
                const std::size_t end = line.find_first_of(" \t", begin);
                const std::string column = line.substr(begin, end == std::string::npos ? end : end - begin);
                if (column.find('(') != std::string::npos) {
                    lines.push_back(column);
                }
            }
        }
    }
    // "1(groupA)" gives groupA: the last character and the first two are dropped.
    for (const std::string& column : lines) {
        if (column.size() >= 3) {
            groups.append(column, 2, column.size() - 3);
        }
        groups += ',';
    }
    if (groups.empty()) {
        std::cerr << kTag << "Failed to get group name!" << std::endl;
        return groups;
    }
    groups.pop_back();
    groupNames_[pid] = groups;
    return groups;
}

void MbufCollector::SaveTimeoutRecord() {
    rapidjson::Document fresh(rapidjson::kObjectType);
    recordDoc_.Swap(fresh);
    Utils::AddStringMember(EventRecord::kEventId, eventId_, recordDoc_);
    Utils::AddStringMember(EventRecord::kHappenTime, recordTime_, recordDoc_);
    Utils::AddStringMember(EventRecord::kObjectId, kObjectId, recordDoc_);
    rapidjson::Document::AllocatorType& a = recordDoc_.GetAllocator();
    rapidjson::Value content(rapidjson::kArrayType);
    for (const auto& entry : newRecords_) {
        const TimeoutMbufRecord& r = entry.second;
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("domain", "RUD", a);
        std::string id = PointerText(r.mbuf) + " ";
        AppendNumber(id, r.timeStamp);
        item.AddMember("id", Text(id, a), a);
        item.AddMember("alloc", r.allocPid, a);
        item.AddMember("allocName", Text(GetProcessName(r.allocPid), a), a);
        item.AddMember("use", r.usePid, a);
        item.AddMember("useName", Text(GetProcessName(r.usePid), a), a);
        item.AddMember("useTime", r.useTime, a);
        item.AddMember("group", Text(GetGroupName(r.usePid), a), a);
        item.AddMember("pool", Text(r.poolName, a), a);
        item.AddMember("blockSize", r.blkSize, a);
        item.AddMember("blockNum", r.totalBlkNum, a);
        content.PushBack(item, a);
    }
    recordDoc_.AddMember(rapidjson::Value(EventRecord::kContent, a), content, a);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    recordDoc_.Accept(writer);
    WriteRecordText(jsonPath_, std::string(buffer.GetString(), buffer.GetSize()));
}

void MbufCollector::WriteRecordText(const std::string& path, const std::string& text) {
    (void)output_.Write(path, text, OutputMode::kAppend);
}

}  // namespace kibo
