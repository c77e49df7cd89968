/*
 * Samples the usage of the NPU cores of device 0 and saves the samples as a readable log and as
 * JSON records. CheckOption reads the sample count and interval from the configuration and must
 * accept it before Collect runs. Collect then goes from creating the directories to sampling and
 * on to saving. The samples pass between the last two steps in file-level vectors, where index i
 * stands for the same sample in each, and collectTime_ ties the names of both output files to one
 * run.
 */
#include "kibo/collectors/npu_core_collector.h"

#include <array>
#include <chrono>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/utils.h"
#include "lumo/lumo_device.h"
#include "tix/base/io.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[NpuCoreCollector] ";
constexpr std::uint32_t kBufferSize = 32;
constexpr std::int32_t kMaxDevices = 16;
// These two byte values stand in for a percentage in the device's answer. Both lie above 100, so
// they cannot be mistaken for a real usage; SaveNpucoreData keeps them out of the average.
constexpr std::uint8_t kNotANumber = 0xEF;
constexpr std::uint8_t kNotAvailable = 0xEE;

// One slot per sample, for the whole process: one NPU-core collection runs at a time.
std::vector<std::array<std::uint8_t, kBufferSize>> usageBuffers;
// The number of bytes of usageBuffers[i] that hold a reading. CollectNpucoreUsage caps it at
// kBufferSize, and SaveNpucoreData relies on that cap when it indexes the buffer.
std::vector<std::uint32_t> coreNums;
std::vector<std::string> sampleTimes;

}  // namespace

// Refuses a section in two passes, first for missing fields and then for wrong types. Only after
// both is it read, because rapidjson's GetArray and GetUint require a value of the matching type.
bool NpuCoreCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    static const std::vector<ParamRule> kParams = {{"job", ParamType::kArray}, kSampleCount, kSampleInterval};
    return RunGuarded(kTag, [&] {
        const rapidjson::Value* section = FindSection(config, "NpuCoreCollector");
        if (MissingParam(section, kParams) != nullptr) {
            return RefuseSection(kTag, "Lack of required fields.", config, "NpuCoreCollector", kParams);
        }
        if (WrongParam(section, kParams) != nullptr) {
            return RefuseSection(kTag, "Invalid NpuCoreCollector param type", config, "NpuCoreCollector",
                                 kParams);
        }
        const rapidjson::Value& s = *section;
        std::size_t index = 0;
        for (const rapidjson::Value& job : s["job"].GetArray()) {
            // The type test has to come first, since GetString may only be called on a string. The
            // index serves the message alone, so that it can point at the offending array element.
            if (!job.IsString() || std::string(job.GetString()) != "usage") {
                std::cerr << kTag << "Illegal job type!" << std::endl;
                TellParam(kTag, ParamPath("NpuCoreCollector.job", index), OneOf({"usage"}), &job);
                return false;
            }
            ++index;
        }
        // Both values are stored before their range is checked, so they are fit for use only when
        // this method returns true. The count sizes the sample buffers: 2000 samples take 64000
        // bytes of usageBuffers.
        count_ = s["count"].GetUint();
        interval_ = s["interval"].GetUint();
        return CheckCountAndInterval(kTag, "NpuCoreCollector", s,
                                     std::string(kTag) + "Npucore collect count should be in (0, 2000]!",
                                     std::string(kTag) + "Npucore collect interval should be in (0, 60]!");
    });
}

bool NpuCoreCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                               const StopFlag* stopFlag) {
    // The order of the steps matters: the first is given rawDataDir_ and jsonDir_, which the last
    // one uses in its file names, and the sampling step fills the vectors that the last one saves.
    return RunTimedSteps(outputDir, kTag, kTag,
                         {RawDataDirStep(outputDir, layout::kNpuCore, rawDataDir_, jsonDir_,
                                         "Cannot create npucore collect directory!"),
                          {"Failed to process npucore info!", [&] { return CollectNpucoreUsage(stopFlag); }},
                          {"Failed to save npucore json!", [&] { return SaveNpucoreData(); }}});
}

// Checks that device 0 is present, then takes up to count_ readings from it. A raised stop flag
// ends the sampling without making it a failure, while a failed reading or time stamp does.
bool NpuCoreCollector::CollectNpucoreUsage(const StopFlag* stopFlag) {
    if (!CheckedTimeStamp(kTag, "Get collect time failed.", collectTime_)) {
        return false;
    }
    auto deviceFailed = [] {
        std::cerr << kTag << "Get device info failed." << std::endl;
        return false;
    };
    std::int32_t deviceCount = 0;
    int ret = lumo_get_device_count(&deviceCount);
    // A count above kMaxDevices is refused because the ids array below has just that many slots
    // for the device list.
    if (ret != 0 || deviceCount > kMaxDevices) {
        std::cerr << kTag << "Get device count failed, code: " << ret << std::endl;
        return deviceFailed();
    }
    std::array<std::int32_t, kMaxDevices> ids;
    // Prefilled with an id that is not 0, so a slot the library leaves untouched cannot pass for
    // device 0 in the search below.
    ids.fill(-1);
    if (deviceCount >= 1) {
        ret = lumo_list_device(ids.data(), deviceCount);
        if (ret != 0) {
            std::cerr << kTag << "Get device list failed, code: " << ret << std::endl;
            return deviceFailed();
        }
    }
    // The readings below are taken from device 0, so that id has to be in the list. With a device
    // count of 0 the loop does not run and the collection fails here.
    bool found = false;
    for (std::int32_t i = 0; i < deviceCount; ++i) {
        found = found || ids[static_cast<std::size_t>(i)] == 0;
    }
    if (!found) {
        std::cerr << kTag << "Find device id in list failed." << std::endl;
        return deviceFailed();
    }
    // Gives each sample a fresh slot and wipes what an earlier collection in the same process left
    // behind.
    usageBuffers.assign(count_, std::array<std::uint8_t, kBufferSize>{});
    coreNums.assign(count_, 0);
    sampleTimes.assign(count_, std::string());
    for (std::uint32_t i = 0; i < count_ && !StopRequested(stopFlag); ++i) {
        // Goes in as the capacity of the buffer and comes back as the number of cores reported, so
        // it must be set again for each sample.
        std::uint32_t size = kBufferSize;
        ret = lumo_get_device_info(0, LUMO_MAIN_NPU_USAGE, 0, usageBuffers[i].data(), &size);
        if (ret != 0) {
            std::cerr << kTag << "Get npucore usage rate failed, code: " << ret << std::endl;
            return false;
        }
        // Without this cap the loop in SaveNpucoreData would read past the 32 bytes of the slot.
        if (size > kBufferSize) {
            std::cerr << kTag << "The device reported " << size << " cores, only " << kBufferSize
                      << " are read." << std::endl;
            size = kBufferSize;
        }
        coreNums[i] = size;
        // Stamped after the reading succeeded; this becomes the happenTime of the sample's record.
        if (!CheckedTimeStamp(kTag, "Get collect time failed.", sampleTimes[i])) {
            return false;
        }
        Utils::SleepWithStopFlag(interval_, stopFlag);
    }
    return true;
}

// Turns each sample into a block of the log and one text of numbers, writes the log, then builds a
// record from each text. texts and sampleTimes share their index, which pairs a text with its
// time.
bool NpuCoreCollector::SaveNpucoreData() {
    std::ostringstream log;
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < coreNums.size(); ++i) {
        log << "@kibo-new:\n"
            << "Device id: " << 0 << "\tCore num: " << coreNums[i] << "\n";
        std::ostringstream cores;
        // The record text has six fixed decimals, while the log stream keeps its default format: a
        // usage of 50 is "50%" in the log and "50.000000" in the record.
        cores << std::fixed << std::setprecision(6);
        double sum = 0.0;
        double valid = 0.0;
        for (std::uint32_t j = 0; j < coreNums[i]; ++j) {
            const std::uint8_t b = usageBuffers[i][j];
            // A core without a number keeps its place in the record as -1 or -2, so the position
            // in the text still tells the core.
            if (b == kNotANumber) {
                log << "Npucore " << j << " usage: NAN%\n";
                cores << "-1 ";
            } else if (b == kNotAvailable) {
                log << "Npucore " << j << " usage: NULL%\n";
                cores << "-2 ";
            } else {
                const double v = b;
                sum += v;
                valid += 1;
                log << "Npucore " << j << " usage: " << v << "%\n";
                cores << v << " ";
            }
        }
        // The small addend avoids a division by zero when no core gave a number; the average is
        // then 0. It also shifts the result slightly: readings of 50 and 100 give 150 / 2.000001,
        // which the record shows as 74.999963.
        const double average = sum / (valid + 0.000001);
        std::ostringstream text;
        // The average comes first, then one value for each core in order.
        text << std::fixed << std::setprecision(6) << average << " " << cores.str();
        texts.push_back(text.str());
        log << "Npucore average usage: " << average << "%\n";
    }
    if (!WriteOutput(kTag, rawDataDir_ + "npuCore_usage_" + collectTime_ + ".log", log.str(),
                     OutputMode::kAppend)) {
        std::cerr << kTag << "Save raw data failed." << std::endl;
        return false;
    }
    const std::string recordFile = jsonDir_ + layout::kNpuUsagePrefix + collectTime_ + ".data";
    std::string records;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        rapidjson::Document doc(rapidjson::kObjectType);
        Utils::AddStringMember(EventRecord::kEventId, "222210200", doc);
        Utils::AddStringMember(EventRecord::kHappenTime, sampleTimes[i], doc);
        Utils::AddStringMember(EventRecord::kObjectId, "soc_ai_usage_info", doc);
        rapidjson::Document::AllocatorType& a = doc.GetAllocator();
        rapidjson::Value entry(rapidjson::kObjectType);
        // Passing the allocator makes rapidjson copy the string into the document.
        entry.AddMember("npucore", rapidjson::Value(texts[i].c_str(), a), a);
        rapidjson::Value content(rapidjson::kArrayType);
        content.PushBack(entry, a);
        doc.AddMember(rapidjson::Value(EventRecord::kContent, a), content, a);
        if (!AddRecordLine(kTag, recordFile, doc, records)) {
            return false;
        }
    }
    // The lines are gathered first and written in one go, replacing the file's content, whereas
    // the log above is appended to. No records at all counts as success.
    return records.empty() || WriteOutput(kTag, recordFile, records, OutputMode::kTruncate);
}

}  // namespace kibo
