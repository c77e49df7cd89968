#include "kibo/collectors/mem_collector.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kibo/collectors/mem_proc_readers.h"
#include "kibo/utils/checked_steps.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/interrupt_marker.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "kibo/utils/param_check.h"
#include "kibo/utils/process_names.h"
#include "kibo/utils/sys_paths.h"
#include "kibo/utils/utils.h"
#include "mem_record.h"
#include "tix/base/io.h"

namespace kibo {

namespace {

constexpr const char* kTag = "[MemCollector]: ";
constexpr const char* kEventId = "962201576";
constexpr const char* kChoiceLine =
    "[MemCollector]: Please correct choice job: [\"system_mem\", \"process_mem\"]";
constexpr std::size_t kTopProcesses = 10;

std::string DropLastChar(std::string text) {
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string Join(const std::vector<std::string>& tokens) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i != 0) {
            out.push_back(' ');
        }
        out += tokens[i];
    }
    return out;
}

rapidjson::Value StringValue(const std::string& text, rapidjson::Document::AllocatorType& alloc) {
    return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), alloc);
}

}  // namespace

bool MemCollector::CheckOption(const rapidjson::Document& config, const std::string& /*mode*/) {
    static const std::vector<ParamRule> kParams = {
        {"job", ParamType::kArray}, kSampleCount, kSampleInterval, {"process", ParamType::kArray}};
    return RunGuarded(kTag, [&] {
        auto refuse = [&](const char* reason) {
            return RefuseSection(kTag, reason, config, "MemCollector", kParams);
        };
        const rapidjson::Value* section = FindSection(config, "MemCollector");
        if (section == nullptr || MissingParam(section, kParams) != nullptr) {
            return refuse(section != nullptr && !section->IsObject()
                              ? "Invalid MemCollector param type"
                              : "[MemCollector] MemCollector param is missing!");
        }
        if (WrongParam(section, kParams) != nullptr) {
            return refuse("Invalid MemCollector param type");
        }
        const rapidjson::Value& sec = *section;
        interval_ = sec["interval"].GetUint();
        count_ = sec["count"].GetUint();
        if (!AppendStrings(kTag, sec["process"], "MemCollector.process", "Illegal process!", processNames_)) {
            return false;
        }
        // A job list that names no job, or a name that is no job, would collect nothing for it.
        const std::string jobs = OneOf({"system_mem", "process_mem"});
        if (sec["job"].Empty()) {
            std::cerr << kChoiceLine << std::endl;
            TellParam(kTag, "MemCollector.job", "a non-empty array of \"system_mem\", \"process_mem\"",
                      &sec["job"]);
            return false;
        }
        std::size_t index = 0;
        for (const auto& j : sec["job"].GetArray()) {
            if (!j.IsString()) {
                std::cerr << kTag << "Illegal job type!" << std::endl;
                TellParam(kTag, ParamPath("MemCollector.job", index), ParamType::kString, &j);
                return false;
            }
            if (!SetJob(std::string(j.GetString(), j.GetStringLength()))) {
                TellParam(kTag, ParamPath("MemCollector.job", index), jobs + " (in any letter case)", &j);
                return false;
            }
            ++index;
        }
        return CheckCountAndInterval("[MemCollector] ", "MemCollector", sec,
                                     "[MemCollector] mem collect count cannot be 0 or larger than 2000!",
                                     "[MemCollector] mem collect interval cannot be 0s or larger than 60s!");
    });
}

bool MemCollector::SetJob(const std::string& jobName) {
    if (Utils::EqualsIgnoreCase(jobName, "system_mem")) {
        systemMemJob_ = true;
        return true;
    }
    if (Utils::EqualsIgnoreCase(jobName, "process_mem")) {
        processMemJob_ = true;
        // One entry per process: a name that runs several times gives each of them.
        for (const auto& processName : processNames_) {
            std::vector<std::string> pids;
            if (!PidsOfName(processName, pids)) {
                std::cerr << kTag << "Not exist process: \"" << processName << "\"!" << std::endl;
                continue;
            }
            if (pids.empty() && std::find(namesNotFound_.begin(), namesNotFound_.end(), processName) ==
                                    namesNotFound_.end()) {
                namesNotFound_.push_back(processName);
            }
            for (const std::string& pid : pids) {
                nameOfPid_.emplace(pid, processName);
            }
            pidList_.insert(pidList_.end(), pids.begin(), pids.end());
        }
        return true;
    }
    std::cerr << kTag << "Illegal job name: \"" << jobName << "\"!" << std::endl;
    std::cerr << kChoiceLine << std::endl;
    return false;
}

bool MemCollector::Collect(const rapidjson::Document& /*config*/, const std::string& outputDir,
                           const StopFlag* stopFlag) {
    outputDir_ = outputDir;
    return RunTimedSteps(outputDir, kTag, "[MemCollector]",
                         {RawDataDirStep(outputDir, layout::kMem, rawDataDir_, jsonDir_,
                                         "Failed to create mem collect directory!"),
                          {"Failed to process mem info!", [&] { return ProcessMemInfo(stopFlag); }}});
}

bool MemCollector::ProcessMemInfo(const StopFlag* stopFlag) {
    if (!CheckedTimeStamp(kTag, "Failed to collect time!", runTimeStamp_)) {
        return false;
    }
    if (count_ == 0) {
        return true;
    }
    if (StopRequested(stopFlag)) {
        return StoppedEarly(0);
    }
    // Cycle n starts n intervals after the first, its work included, so that count
    // cycles take count x interval.
    const auto first = std::chrono::steady_clock::now();
    for (std::uint32_t cycle = 1;; ++cycle) {
        // A cycle that cannot be written whole is taken back from every file.
        output_.StartCycle();
        if (systemMemJob_) {
            CollectSystemMem();
        }
        if (processMemJob_) {
            // A process list that cannot be taken is a failed step of this cycle: the
            // pause still follows and the cycle counts, so a failing read never spins.
            bool listed = true;
            if (processNames_.empty() && !GetAllProcessPids()) {
                std::cerr << kTag << "Failed to get all process pid!" << std::endl;
                listed = false;
            }
            if (listed) {
                CollectSharePoolMem();
                CollectProcessMem();
                CollectProcessSmaps();
            }
        }
        // The cycles before stay whole in every file; a full disk ends the sampling.
        if (output_.Failed()) {
            return false;
        }
        Utils::SleepUntilWithStopFlag(
            first + std::chrono::seconds(static_cast<std::int64_t>(interval_) * cycle), stopFlag);
        if (cycle >= count_) {
            return ConfiguredProcessesRead();
        }
        if (StopRequested(stopFlag)) {
            return StoppedEarly(cycle);
        }
    }
}

bool MemCollector::StoppedEarly(std::uint32_t cycles) const {
    ReportStoppedEarly(outputDir_, "MemCollector",
                       std::to_string(cycles) + " of " + std::to_string(count_) + " cycles taken");
    return false;
}

bool MemCollector::ConfiguredProcessesRead() const {
    if (!namesNotFound_.empty()) {
        std::cerr << kTag << "No process found for: " << QuotedNames(namesNotFound_) << std::endl;
    }
    for (const auto& unread : unreadCycles_) {
        auto name = nameOfPid_.find(unread.first);
        std::cerr << kTag << "Could not read process " << unread.first << " ("
                  << QuotedNames({name == nameOfPid_.end() ? std::string() : name->second}) << ") in "
                  << unread.second << " of " << count_ << " cycles" << std::endl;
    }
    return namesNotFound_.empty() && unreadCycles_.empty();
}

std::string MemCollector::ProcPath(const std::string& relative) const {
    return paths::SysPath("/proc/" + relative);
}

void MemCollector::WriteLogRow(const std::vector<std::string>& cells) {
    const std::string path = rawDataDir_ + resultName_ + "_1_" + runTimeStamp_ + ".log";
    (void)output_.Write(path, memproc::FormatLogRow(cells), OutputMode::kAppend);
}

// ---- System step ----

void MemCollector::CollectSystemMem() {
    SystemMemRecord record;
    resultName_ = "soc_rud_meminfo_info";
    if (!CollectMemInfo(record)) {
        return;
    }
    WriteLogRow(record.meminfoHeader);
    WriteLogRow(record.meminfoRow);
    WriteLogRow({""});
    resultName_ = layout::kMemoryInfoName;
    if (!CollectFreeInfo(record)) {
        return;
    }
    WriteLogRow(record.freeRow);
    WriteLogRow({""});
    record.jsonValues.insert(record.jsonValues.end(), record.meminfoJsonValues.begin(),
                             record.meminfoJsonValues.end());
    if (record.jsonValues.size() == record.keys.size()) {
        WriteSystemMemJson(record);
    }
}

bool MemCollector::CollectMemInfo(SystemMemRecord& record) {
    if (!CheckedTimeStamp(kTag, "Failed to get collect time!.", happenTime_)) {
        return false;
    }
    std::vector<std::int32_t> values;
    if (!CollectMemInfoItems(values)) {
        std::cerr << kTag << "Failed to collect meminfo item!" << std::endl;
        return false;
    }
    // 32-bit wrap-around, computed unsigned and read back as signed.
    std::uint32_t sum = 0;
    for (std::int32_t v : values) {
        sum += static_cast<std::uint32_t>(v);
    }
    values.push_back(static_cast<std::int32_t>(sum));
    if (!CollectMemInfoUsed(values)) {
        std::cerr << kTag << "Failed to collect meminfo free!" << std::endl;
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        record.meminfoRow.push_back(std::to_string(values[i]));
        if (i + 1 < values.size()) {
            record.meminfoJsonValues.push_back(std::to_string(values[i]));
        }
    }
    return true;
}

bool MemCollector::CollectMemInfoItems(std::vector<std::int32_t>& values) {
    std::string meminfo;
    memproc::ReadText(ProcPath("meminfo"), meminfo);
    // Each item as its grep/awk line prints it; the first one that yields nothing ends the list.
    auto items = [&](int index) -> std::string {
        std::string text;
        switch (index) {
            case 0:
                return memproc::SystemPss(ProcPath(""));
            case 1:
                return memproc::KeyField(meminfo, "PageTables");
            case 2:
                memproc::ReadText(ProcPath("slabinfo"), text);
                return memproc::SlabKib(text);
            case 3:
                return memproc::KeyField(meminfo, "Hugetlb");
            case 4:
                memproc::ReadText(ProcPath("vmallocinfo"), text);
                return memproc::VmallocKib(text);
            default:
                return memproc::KeyField(meminfo, "KernelStack");
        }
    };
    for (int i = 0; i < 6; ++i) {
        const std::string text = items(i);
        std::int32_t value = 0;
        if (text.empty() || !ParseMemValue(text, value)) {
            return false;
        }
        values.push_back(value);
    }
    return true;
}

bool MemCollector::ParseMemValue(const std::string& text, std::int32_t& value) {
    try {
        value = static_cast<std::int32_t>(std::stoi(text));
        return true;
    } catch (const std::out_of_range& e) {
        std::cerr << kTag << "mem key information out of int32 range. " << e.what() << std::endl;
    } catch (const std::invalid_argument& e) {
        std::cerr << kTag << "mem key information doesn't contain an integer. " << e.what() << std::endl;
    }
    return false;
}

bool MemCollector::CollectMemInfoUsed(std::vector<std::int32_t>& values) {
    std::string freeText;
    if (!Utils::ExecuteCommand(Command{"free", "-k"}, freeText)) {
        return false;
    }
    const std::string used = memproc::ColumnSum(freeText, 3);
    std::int32_t value = 0;
    if (used.empty() || !ParseMemValue(used, value)) {
        return false;
    }
    values.push_back(value);
    return true;
}

bool MemCollector::CollectFreeInfo(SystemMemRecord& record) {
    if (!CheckedTimeStamp(kTag, "Failed to get collect time!.", happenTime_)) {
        return false;
    }
    std::string freeText;
    if (!Utils::ExecuteCommand(Command{"free", "-k"}, freeText)) {
        return false;
    }
    record.freeRow.push_back(DropLastChar(freeText));
    if (!GetFreeValues(freeText, record.jsonValues)) {
        std::cerr << kTag << "Failed to get system value!" << std::endl;
        return false;
    }
    return true;
}

bool MemCollector::GetFreeValues(const std::string& freeText, std::vector<std::string>& values) {
    // The column sums of one `free -k` output, as `awk '{used+=$c}; END {print used}'` gives them.
    for (std::size_t c = 2; c <= 7; ++c) {
        const std::string sum = memproc::ColumnSum(freeText, c);
        if (!Utils::IsDigits(sum)) {
            std::cerr << kTag << "free get value is not number!" << std::endl;
            return false;
        }
        values.push_back(sum);
    }
    return true;
}

void MemCollector::WriteSystemMemJson(const SystemMemRecord& record) {
    rapidjson::Document doc;
    auto& alloc = doc.GetAllocator();
    rapidjson::Value memInfo(rapidjson::kObjectType);
    for (std::size_t i = 0; i < record.keys.size(); ++i) {
        memInfo.AddMember(StringValue(record.keys[i], alloc), StringValue(record.jsonValues[i], alloc),
                          alloc);
    }
    rapidjson::Value element(rapidjson::kObjectType);
    element.AddMember("memInfo", memInfo, alloc);
    rapidjson::Value content(rapidjson::kArrayType);
    content.PushBack(element, alloc);
    (void)memproc::WriteRecord(output_, jsonDir_ + resultName_ + "_1_" + runTimeStamp_ + ".data", resultName_,
                               happenTime_, kEventId, content, doc);
}

// ---- Process steps ----

bool MemCollector::GetAllProcessPids() {
    pidList_.clear();
    return memproc::ListProcessPids(ProcPath(""), pidList_);
}

void MemCollector::CollectProcessMem() {
    resultName_ = "soc_rud_process_info";
    ProcessMemRecord record;
    if (!GetProcessMem(record)) {
        std::cerr << kTag << "Failed to get process mem!" << std::endl;
        return;
    }
    WriteLogRow(record.header);
    for (const auto& row : record.tableRows) {
        WriteLogRow(row);
    }
    WriteLogRow({""});
    if (!BuildInfoLines(record.valueRows)) {
        std::cerr << kTag << "Failed to get process log data!" << std::endl;
        return;
    }
    WriteLinesJson(jsonDir_, record.valueRows, record.infoKey);
    WriteProcessMemRawDataJson(record);
    if (SortProcessMem(record.tableRows) && BuildStaticLines(record.tableRows)) {
        resultName_ = "soc_rud_process_static_info";
        WriteLinesJson(jsonDir_, record.tableRows, record.infoKey);
    }
}

bool MemCollector::GetProcessMem(ProcessMemRecord& record) {
    if (!CheckedTimeStamp(kTag, "Failed to get collect time!.", happenTime_)) {
        return false;
    }
    std::set<std::string> unread;
    for (const auto& entry : pidList_) {
        // Entries that are no single pid ("PID", "12 34") name no /proc directory.
        if (!memproc::IsPidText(entry)) {
            continue;
        }
        std::vector<std::string> row{entry};
        row.reserve(14);
        std::vector<std::string> tableRow;
        if (GetSmapsValues(entry, row) && GetSpAlloc(entry, row) && GetStatusValues(entry, row, tableRow)) {
            record.valueRows.push_back(std::move(row));
            record.tableRows.push_back(std::move(tableRow));
        } else if (!processNames_.empty()) {
            unread.insert(entry);
        }
    }
    for (const std::string& pid : unread) {
        ++unreadCycles_[pid];
    }
    return !record.valueRows.empty() && !record.tableRows.empty();
}

bool MemCollector::GetSmapsValues(const std::string& entry, std::vector<std::string>& row) {
    std::string text;
    memproc::ReadText(ProcPath(entry + "/smaps"), text);
    const memproc::SmapsTotals totals = memproc::ScanSmaps(text);
    for (const std::string* cell : {&totals.anonHugePages, &totals.rss, &totals.pss, &totals.uss}) {
        if (!Utils::IsDigits(*cell)) {
            return false;
        }
        row.push_back(*cell + "K");
    }
    return true;
}

bool MemCollector::GetSpAlloc(const std::string& entry, std::vector<std::string>& row) {
    std::string text;
    memproc::ReadText(ProcPath(entry + "/sp_group"), text);
    const std::string alloc = memproc::SpGroupAlloc(text, entry);
    if (alloc.empty()) {
        row.emplace_back("0K");
        return true;
    }
    if (!Utils::IsDigits(alloc)) {
        return false;
    }
    row.push_back(alloc + "K");
    return true;
}

bool MemCollector::GetStatusValues(const std::string& entry, std::vector<std::string>& row,
                                   std::vector<std::string>& tableRow) {
    std::string text;
    memproc::ReadText(ProcPath(entry + "/status"), text);
    const std::vector<std::string> lines = memproc::StatusFields(text);
    if (lines.size() != 9) {
        return false;
    }
    for (std::size_t i = 2; i <= 8; ++i) {
        if (!Utils::IsDigits(lines[i])) {
            return false;
        }
    }
    for (std::size_t i = 2; i <= 7; ++i) {
        row.push_back(lines[i] + "K");
    }
    row.push_back(lines[8]);
    row.push_back(lines[1]);
    tableRow = row;
    tableRow.push_back(RecordName(entry, text));
    return true;
}

bool MemCollector::SortProcessMem(std::vector<std::vector<std::string>>& rows) {
    std::vector<std::pair<std::int32_t, std::size_t>> keys;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() <= 3) {
            std::cerr << kTag << "Failed to get process mem!" << std::endl;
            return false;
        }
        std::int32_t pss = 0;
        if (!ParseMemValue(DropLastChar(rows[i][3]), pss)) {
            std::cerr << kTag << "Failed to sort process mem!" << std::endl;
            return false;
        }
        keys.emplace_back(pss, i);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::vector<std::string>> sorted;
    for (std::size_t i = 0; i < keys.size() && i < kTopProcesses; ++i) {
        sorted.push_back(std::move(rows[keys[i].second]));
    }
    rows = std::move(sorted);
    return true;
}

bool MemCollector::BuildInfoLines(std::vector<std::vector<std::string>>& rows) {
    if (!SortProcessMem(rows)) {
        return false;
    }
    for (auto& row : rows) {
        if (row.size() != 14) {
            std::cerr << kTag << "Failed to process log data, value missing!" << std::endl;
            return false;
        }
        const std::string u = "_";
        row = {row[0],  u, u, u, row[6], row[2], row[3], row[4], row[8], row[5], row[12], u,      u, u,
               row[13], u, u, u, u,      u,      u,      row[1], row[7], row[9], row[10], row[11]};
    }
    return true;
}

bool MemCollector::BuildStaticLines(std::vector<std::vector<std::string>>& rows) {
    for (auto& row : rows) {
        if (row.size() != 15) {
            std::cerr << kTag << "Failed to process static log data, value missing!" << std::endl;
            return false;
        }
        row = {row[0], "_", "_", "_", row[14]};
    }
    return true;
}

void MemCollector::WriteLinesJson(const std::string& dir, const std::vector<std::vector<std::string>>& rows,
                                  const std::vector<std::string>& infoKey) {
    rapidjson::Document doc;
    auto& alloc = doc.GetAllocator();
    rapidjson::Value lines(rapidjson::kArrayType);
    for (const auto& row : rows) {
        Utils::VectorToJsonArray({Join(row)}, infoKey, lines, alloc);
    }
    rapidjson::Value content(rapidjson::kArrayType);
    content.PushBack(lines, alloc);
    (void)memproc::WriteRecord(output_, dir + resultName_ + "_1_" + runTimeStamp_ + ".data", resultName_,
                               happenTime_, kEventId, content, doc);
}

void MemCollector::WriteProcessMemRawDataJson(const ProcessMemRecord& record) {
    resultName_ = layout::kProcessMemRawName;
    rapidjson::Document doc;
    auto& alloc = doc.GetAllocator();
    rapidjson::Value processes(rapidjson::kArrayType);
    for (const auto& row : record.tableRows) {
        if (row.size() != record.header.size()) {
            std::cerr << kTag << "Failed to create process mem data json value missing!" << std::endl;
            return;
        }
        Utils::VectorToJsonArray(row, record.header, processes, alloc);
    }
    rapidjson::Value content(rapidjson::kObjectType);
    content.AddMember("process", processes, alloc);
    (void)memproc::WriteRecord(output_, rawDataDir_ + resultName_ + "_1_" + runTimeStamp_ + ".data",
                               resultName_, happenTime_, kEventId, content, doc);
}

bool MemCollector::CollectProcessSmaps() {
    std::string text;
    for (const auto& entry : pidList_) {
        if (!memproc::IsPidText(entry)) {
            continue;
        }
        resultName_ = "soc_rud_process_smaps_" + entry;
        memproc::ReadText(ProcPath(entry + "/smaps"), text);
        WriteLogRow({DropLastChar(text)});
        WriteLogRow({""});
    }
    return true;
}

// ---- Share pool ----

void MemCollector::CollectSharePoolMem() {
    resultName_ = "soc_rud_sharepool_mem_info";
    SharePoolRecord record;
    if (!GetSharePoolInfo(record)) {
        return;
    }
    WriteLogRow(record.summaryRow);
    WriteLogRow(record.header);
    for (const auto& row : record.processRows) {
        WriteLogRow(row);
    }
    WriteLogRow({""});
}

bool MemCollector::GetSharePoolInfo(SharePoolRecord& record) {
    std::string text;
    memproc::ReadText(ProcPath("sharepool/proc_stat"), text);
    record.summaryRow.push_back(memproc::SharePoolSummary(text));
    if (!GetSharePoolProcesses(record.processRows)) {
        std::cerr << kTag << "Failed to get share pool command!" << std::endl;
        return false;
    }
    return true;
}

bool MemCollector::GetSharePoolProcesses(std::vector<std::vector<std::string>>& rows) {
    std::string text;
    memproc::ReadText(ProcPath("sharepool/proc_stat"), text);
    const std::vector<std::string> lines = memproc::SharePoolProcessLines(text);
    std::size_t first = 1;
    if (lines.size() >= 2 && lines[1].find("guard") != std::string::npos) {
        first = 2;
    }
    for (std::size_t i = first; i < lines.size(); ++i) {
        std::vector<std::string> tokens;
        if (!SplitLine(lines[i], tokens)) {
            std::cerr << kTag << "Failed to get sharepool value missing!" << std::endl;
            return false;
        }
        if (tokens.empty()) {
            std::cerr << kTag << "Failed to get sharepool value empty!" << std::endl;
            return false;
        }
        std::string processName;
        if (!GetProcessName(tokens[0], processName)) {
            std::cerr << kTag << "Failed to sharepool pid switch command!" << std::endl;
            return false;
        }
        tokens.push_back(processName);
        if (processNames_.empty() ||
            std::find(processNames_.begin(), processNames_.end(), processName) != processNames_.end()) {
            rows.push_back(std::move(tokens));
        }
    }
    return true;
}

bool MemCollector::SplitLine(const std::string& line, std::vector<std::string>& tokens) {
    if (line.empty() || line.find_first_of(" \t") == std::string::npos) {
        return false;
    }
    static const std::regex kBlanks("\\s+");
    Utils::SplitByRegex(line, kBlanks, tokens);
    return true;
}

bool MemCollector::GetProcessName(const std::string& pid, std::string& processName) {
    if (!memproc::IsPidText(pid)) {
        return false;
    }
    std::string text;
    memproc::ReadText(ProcPath(pid + "/status"), text);
    processName = RecordName(pid, text);
    return true;
}

std::string MemCollector::RecordName(const std::string& pid, const std::string& statusText) const {
    auto named = nameOfPid_.find(pid);
    // A line feed would split the row of a log.
    if (named != nameOfPid_.end() && named->second.find_first_of("\n\r") == std::string::npos) {
        return memproc::ValidUtf8(named->second);
    }
    return memproc::ValidUtf8(memproc::StatusName(statusText));
}

}  // namespace kibo
