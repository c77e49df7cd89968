// The scheduler collector's records: latency tables, process and thread priorities and
// CPU lists, the specified threads, and the thread table.
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "kibo/collectors/sched_collector.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/utils.h"
#include "sched_collector_common.h"

namespace kibo {

namespace {

using sched::kTag;
using sched::Line;
// Lines before the first data row of the latency text; GetLatencyRawData skips them and counts
// them in its line limit.
constexpr std::uint32_t kLatencyHeadLines = 4;
const std::string kRule(13, '-');

using Row = std::vector<std::string>;
using Allocator = rapidjson::Document::AllocatorType;

// Valid UTF-8 for the record: every byte that starts no valid sequence becomes U+FFFD.
std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        unsigned int min = 0;
        // 0xC0 and 0xC1 could only start overlong forms and bytes above 0xF4 would pass U+10FFFF,
        // so they keep len 0, as does a stray continuation byte.
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            min = 0x10000;
        }
        // Tested before the loop reads ahead, so a sequence cut off by the end of the text counts
        // as broken and nothing past it is read.
        bool ok = len != 0 && i + len <= n;
        // The mask leaves the payload bits of the first byte: for 0xC3 0xA9 it is 0x1F, 0xC3 gives
        // 3, and 3 << 6 | 0x29 makes U+00E9.
        unsigned int cp = len == 1 ? c : (c & (0x7FU >> len));
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, the surrogates U+D800 to U+DFFF and values above U+10FFFF. The
        // bytes 0xE0 0x80 0x80, for one, decode to 0, below their minimum of 0x800.
        ok = ok && (len == 1 || (cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)));
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            // Moves on by one byte, not by len, because the bytes after a bad start may begin a
            // valid character.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// Key and value are both copied into the allocator, since text ends with this call and a record
// holding only a pointer to it would break. The allocator must be that of the document which takes
// the object. The explicit length keeps a zero byte inside the value.
void AddString(rapidjson::Value& object, const char* key, const std::string& value, Allocator& allocator) {
    const std::string text = ValidUtf8(value);
    object.AddMember(rapidjson::Value(key, allocator),
                     rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                     allocator);
}

void AddHead(rapidjson::Document& doc, const std::string& eventId, const std::string& happenTime,
             const std::string& objectId) {
    doc.SetObject();
    Utils::AddStringMember("eventId", eventId, doc);
    Utils::AddStringMember("happenTime", happenTime, doc);
    Utils::AddStringMember("objectId", objectId, doc);
}

void AddContent(rapidjson::Document& doc, rapidjson::Value& array) {
    // AddMember moves the array, so the caller's value is null afterwards and must not be filled
    // further.
    doc.AddMember("content", array, doc.GetAllocator());
}

std::string Trimmed(std::string text) {
    Utils::Trim(text);
    return text;
}

// The second ':'-separated piece of a latency column, trimmed.
std::string AfterLabel(const std::string& column) {
    // A column "avg: 0.012 ms" gives "0.012 ms". With fewer than two pieces at(1) throws, which
    // AddOneLatencyRawData catches to drop the row.
    std::vector<std::string> pieces;
    Utils::Split(column, ":", pieces);
    return Trimmed(pieces.at(1));
}

// A thread id token without what follows its first apostrophe ("1235's" gives 1235).
std::string TidText(const std::string& token) {
    // Without an apostrophe find gives npos and the whole token comes back, so the same compare
    // serves ps, chrt and taskset rows.
    return token.substr(0, token.find('\''));
}

// The table file separates its cells with commas, so the list "0,2,4-7" has to become "0;2;4-7" to
// stay in one cell.
std::string CoreListCell(std::string list) {
    for (auto& c : list) {
        if (c == ',') {
            c = ';';
        }
    }
    return list;
}

// The row of the table that describes the thread: found by its id where the rows
// carry it, else the row at the same position.
const Row& RowOfThread(const SchedCollector::TokenTable& table, std::size_t position, const std::string& tid,
                       std::size_t tidToken) {
    // Where both tables have the same order, one compare is enough. With ids 100, 101, 102 on one
    // side and 100, 102, 101 on the other, thread 101 at position 1 misses here and is found at
    // index 2 by the scan below. The result refers into table, which has to outlive it.
    if (position < table.size() && table[position].size() > tidToken &&
        TidText(table[position][tidToken]) == tid) {
        return table[position];
    }
    for (const auto& row : table) {
        if (row.size() > tidToken && TidText(row[tidToken]) == tid) {
            return row;
        }
    }
    // Throws std::out_of_range when the table has no such position; the callers run this inside a
    // try block.
    return table.at(position);
}

// opened tells a missing file from an empty one, as both give an empty table. skipFirst drops the
// title line that ps prints; the chrt, taskset and filtered top logs are read from their first
// line.
SchedCollector::TokenTable ReadTable(const std::string& path, bool skipFirst, bool& opened) {
    SchedCollector::TokenTable table;
    std::ifstream in(path);
    opened = static_cast<bool>(in);
    bool first = true;
    for (std::string line; opened && std::getline(in, line);) {
        if (first && skipFirst) {
            first = false;
            continue;
        }
        first = false;
        Row row;
        Utils::Split(line, " ", row);
        table.push_back(std::move(row));
    }
    return table;
}

}  // namespace

// ---- Latency records ----

void SchedCollector::SaveGlobalLatencyToJson(std::uint32_t r) {
    // The three lists are indexed by the round r. A list too short for r means that the round left
    // no log to read, and the check also guards the plain [r] accesses below.
    if (r >= globalLatencyLogs_.size() || r >= globalJsonFiles_.size() || r >= globalHappenTimes_.size()) {
        Line(std::string(kTag) + "Cannot find global rawData file, check your config about global.");
        return;
    }
    if (failedLogs_.count(globalLatencyLogs_[r]) != 0) {
        return;  // its recording failed and was told of: no record
    }
    std::ifstream in(rawDataDir_ + globalLatencyLogs_[r]);
    if (!in) {
        Line(std::string(kTag) + "Cannot find global rawData file, check your config about global.");
        return;
    }
    rapidjson::Document doc;
    AddHead(doc, eventId_, globalHappenTimes_[r], "soc_sched_global_latency_info");
    GetLatencyRawData(in, doc, config_.topN);
    (void)output_.Record(jsonDir_ + globalJsonFiles_[r], doc);
}

void SchedCollector::SaveCoreLatencyToJson(std::uint32_t r) {
    const std::size_t n = config_.coreIds.size();
    for (std::size_t k = 0; k < n; ++k) {
        // The logs of a round lie together, one per core: with 3 cores, round 1 and core index 2,
        // e is 1 * 3 + 2 = 5. The cores of a round share one stamp, so coreHappenTimes_ is indexed
        // by r.
        const std::size_t e = static_cast<std::size_t>(r) * n + k;
        std::ifstream in;
        if (e < coreLatencyLogs_.size() && failedLogs_.count(coreLatencyLogs_[e]) != 0) {
            return;  // its recording failed and was told of: no record, none after it
        }
        if (e < coreLatencyLogs_.size() && e < coreJsonFiles_.size() && r < coreHappenTimes_.size()) {
            in.open(rawDataDir_ + coreLatencyLogs_[e]);
        }
        // A stream left unopened because an index was out of range ends up here too, so one
        // message covers both cases.
        if (!in.is_open()) {
            Line(std::string(kTag) + "Cannot find core rawData file, check your config about core.");
            return;
        }
        rapidjson::Document doc;
        AddHead(doc, eventId_, coreHappenTimes_[r], "soc_sched_core_latency_info");
        GetLatencyRawData(in, doc, config_.topN);
        (void)output_.Record(jsonDir_ + coreJsonFiles_[e], doc);
    }
}

// Copies up to topN task rows of a latency text into the content array. The end of the input, the
// closing rule of dashes or the limit ends the loop, whichever comes first, and content is added
// even when the array stays empty.
void SchedCollector::GetLatencyRawData(std::istream& in, rapidjson::Document& doc, std::uint32_t topN) {
    std::uint32_t limit = topN + kLatencyHeadLines;
    rapidjson::Value array(rapidjson::kArrayType);
    std::string line;
    for (std::uint32_t i = 0; i < limit; ++i) {
        if (!std::getline(in, line)) {
            break;
        }
        if (i < kLatencyHeadLines) {
            continue;
        }
        if (line.size() >= 4 && line.find("idle") != std::string::npos) {
            ++limit;  // idle rows do not count against topN
            continue;
        }
        if (line.size() >= kRule.size() && line.find(kRule) != std::string::npos) {
            break;
        }
        AddOneLatencyRawData(array, doc.GetAllocator(), line);
    }
    AddContent(doc, array);
}

// Columns: task | runtime | switches | avg: D | max: D | max at: T (perf 6.1 prints
// "max start: T | max end: T"; columns after the sixth are not read).
void SchedCollector::AddOneLatencyRawData(rapidjson::Value& array, Allocator& allocator,
                                          const std::string& line) {
    // The row is filled apart and pushed last, so a line with missing columns is reported and
    // leaves no half row; the caller goes on with the next line.
    try {
        std::vector<std::string> pieces;
        Utils::Split(line, "|", pieces);
        rapidjson::Value row(rapidjson::kObjectType);
        AddString(row, "Task", Trimmed(pieces.at(0)), allocator);
        AddString(row, "runtime", Trimmed(pieces.at(1)), allocator);
        AddString(row, "switches", Trimmed(pieces.at(2)), allocator);
        AddString(row, "averageDelay", AfterLabel(pieces.at(3)), allocator);
        AddString(row, "maximumDelay", AfterLabel(pieces.at(4)), allocator);
        AddString(row, "maximumDelayAt", AfterLabel(pieces.at(5)), allocator);
        AddString(row, "systemStartUpTime", systemStartUpTime_, allocator);
        array.PushBack(row, allocator);
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in AddOneLatencyRawData: ") + e.what());
    }
}

// ---- Process records ----

void SchedCollector::SaveProcessPriorityToJson() {
    std::ifstream in(rawDataDir_ + processPriorityLog_);
    // With an empty name the path is the directory itself, which may open without an error, so the
    // name is tested as well.
    if (processPriorityLog_.empty() || !in) {
        Line(std::string(kTag) +
             "Cannot find processPriority rawData file, check your config about processPriority.");
        return;
    }
    rapidjson::Document doc;
    AddHead(doc, eventId_, processPriorityTime_, "soc_sched_priority_info");
    GetProcessPriorityRawData(in, doc);
    (void)output_.Record(jsonDir_ + processPriorityJson_, doc);
    in.close();
    SaveAllThreadPriorityToJson();
}

// Belongs after SaveProcessPriorityToJson when both are wanted: the affinity side fills the CPU
// lists into the table rows that the priority side has stored. In the other order the priority
// side would replace those rows and the lists would be back at "NA".
void SchedCollector::SaveProcessAffinityToJson() {
    std::ifstream in(rawDataDir_ + processAffinityLog_);
    if (processAffinityLog_.empty() || !in) {
        Line(std::string(kTag) +
             "Cannot find processAffinity rawData file, check your config about processAffinity.");
        return;
    }
    rapidjson::Document doc;
    AddHead(doc, eventId_, processAffinityTime_, "soc_sched_affinity_info");
    GetProcessAffinityRawData(in, doc);
    (void)output_.Record(jsonDir_ + processAffinityJson_, doc);
    in.close();
    SaveAllThreadAffinityToJson();
}

// Pairs of lines of `ps -l PID`: the title, then the process line. Fields counted from
// 1 in the ps -l layout: 4 PID, 7 PRI, 8 NI.
void SchedCollector::GetProcessPriorityRawData(std::istream& in, rapidjson::Document& doc) {
    auto& allocator = doc.GetAllocator();
    rapidjson::Value array(rapidjson::kArrayType);
    try {
        std::uint64_t n = 0;
        for (std::string line; std::getline(in, line);) {
            if (++n % 2 == 1) {
                continue;
            }
            Row fields;
            Utils::Split(line, " ", fields);
            const std::size_t k = static_cast<std::size_t>(n / 2 - 1);
            rapidjson::Value row(rapidjson::kObjectType);
            AddString(row, "Task", config_.affinityProcessNames.at(k) + ":" + fields.at(3), allocator);
            AddString(row, "PRI", fields.at(6), allocator);
            AddString(row, "NI", fields.at(7), allocator);
            array.PushBack(row, allocator);
        }
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in GetProcessPriorityRawData: ") + e.what());
        return;
    }
    AddContent(doc, array);
}

// One line of `taskset -pc PID` per process: field 2 (up to its apostrophe) is the pid,
// field 6 the CPU list, counted from 1.
void SchedCollector::GetProcessAffinityRawData(std::istream& in, rapidjson::Document& doc) {
    auto& allocator = doc.GetAllocator();
    rapidjson::Value array(rapidjson::kArrayType);
    try {
        std::size_t c = 0;
        for (std::string line; std::getline(in, line);) {
            Row fields;
            Utils::Split(line, " ", fields);
            Row parts;
            // "pid 1234's current affinity list: 0-3" splits into six tokens: token 1 up to its
            // apostrophe gives 1234, and token 5 is "0-3".
            Utils::Split(fields.at(1), "'", parts);
            rapidjson::Value row(rapidjson::kObjectType);
            AddString(row, "Task", config_.affinityProcessNames.at(c) + ":" + parts.at(0), allocator);
            AddString(row, "coreList", fields.at(5), allocator);
            ++c;
            array.PushBack(row, allocator);
        }
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in GetProcessAffinityRawData: ") + e.what());
        return;
    }
    AddContent(doc, array);
}

void SchedCollector::SaveAllThreadPriorityToJson() {
    for (std::size_t i = 0; i < config_.affinityProcessPids.size(); ++i) {
        if (i >= priorityThreadListLogs_.size() || i >= threadPriorityLogs_.size() ||
            i >= threadSchedPolicyLogs_.size() || i >= threadPriorityJsonFiles_.size()) {
            break;  // the pass stopped before this process
        }
        TokenTable names;
        TokenTable priorities;
        TokenTable policies;
        GetThreadPriorityRawData(priorityThreadListLogs_[i], names);
        GetThreadPriorityRawData(threadPriorityLogs_[i], priorities);
        GetThreadSchedPolicy(threadSchedPolicyLogs_[i], policies);
        WriteThreadPriorityRecord(static_cast<std::uint32_t>(i), names, priorities, policies);
    }
}

void SchedCollector::SaveAllThreadAffinityToJson() {
    for (std::size_t i = 0; i < config_.affinityProcessPids.size(); ++i) {
        if (i >= affinityThreadListLogs_.size() || i >= threadAffinityLogs_.size() ||
            i >= threadAffinityJsonFiles_.size()) {
            break;
        }
        TokenTable names;
        TokenTable affinities;
        GetThreadPriorityRawData(affinityThreadListLogs_[i], names);
        GetThreadAffinityRawData(threadAffinityLogs_[i], affinities);
        WriteThreadAffinityRecord(static_cast<std::uint32_t>(i), names, affinities);
    }
}

// The three files come from one list of threads: the top rows, and the policy and affinity texts
// made for them. A file that cannot be opened is reported and leaves its table empty, and
// WriteSpecifiedThreadRecord then compares the sizes.
void SchedCollector::SaveSpecifiedThreadToJson() {
    TokenTable top;
    TokenTable policies;
    TokenTable affinities;
    GetSpecifiedThreadRawData(specifiedThreadPriorityLog_, top);
    GetThreadSchedPolicy(specifiedThreadSchedPolicyLog_, policies);
    GetThreadAffinityRawData(specifiedThreadAffinityLog_, affinities);
    WriteSpecifiedThreadRecord(top, policies, affinities);
}

// ---- Thread raw files ----

void SchedCollector::GetThreadPriorityRawData(const std::string& fileName, TokenTable& table) {
    bool opened = false;
    TokenTable rows = ReadTable(rawDataDir_ + fileName, true, opened);
    if (!opened) {
        Line(std::string(kTag) + "Cannot find " + rawDataDir_ + fileName +
             " rawData file, check your config about processPriority.");
        return;
    }
    table.insert(table.end(), rows.begin(), rows.end());
}

void SchedCollector::GetThreadSchedPolicy(const std::string& fileName, TokenTable& table) {
    const std::string path = rawDataDir_ + fileName;
    std::ifstream in(path);
    if (!in) {
        Line(std::string(kTag) + "Cannot find " + path +
             " rawData file, check your config about processPriority.");
        return;
    }
    // A thread takes two lines, policy and priority, and only the first is kept. After a bad line
    // the rows read so far stay in the table, and the size check in the Write methods decides
    // whether they can be used.
    try {
        std::uint64_t n = 0;
        for (std::string line; std::getline(in, line);) {
            if (++n % 2 == 0) {
                continue;
            }
            Row row;
            Utils::Split(line, " ", row);
            Row pieces;
            Utils::Split(row.at(1), "'", pieces);
            row[1] = pieces.at(0);
            table.push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in GetThreadSchedPolicy: ") + e.what());
    }
}

void SchedCollector::GetThreadAffinityRawData(const std::string& fileName, TokenTable& table) {
    bool opened = false;
    // There is no title to skip. Token 1 keeps its apostrophe, as in "1235's", which TidText cuts
    // off when the rows are compared.
    TokenTable rows = ReadTable(rawDataDir_ + fileName, false, opened);
    if (!opened) {
        Line(std::string(kTag) + "Cannot find " + rawDataDir_ + fileName +
             " rawData file, check your config about processAffinity.");
        return;
    }
    table.insert(table.end(), rows.begin(), rows.end());
}

void SchedCollector::GetSpecifiedThreadRawData(const std::string& fileName, TokenTable& table) {
    bool opened = false;
    TokenTable rows = ReadTable(rawDataDir_ + fileName, false, opened);
    if (!opened) {
        Line(std::string(kTag) + "Cannot find " + rawDataDir_ + fileName +
             " rawData file, check your config about [thread] at priority_affinity.");
        return;
    }
    table.insert(table.end(), rows.begin(), rows.end());
}

// ---- Thread records ----

void SchedCollector::WriteThreadPriorityRecord(std::uint32_t i, const TokenTable& names,
                                               const TokenTable& priorities, const TokenTable& policies) {
    // The logs are made one after the other, so a thread that starts or ends in between can change
    // the counts; then neither the record nor the table rows are written. Equal counts do not
    // prove equal threads, which is why the rows are looked up by id afterwards.
    if (names.size() != priorities.size() || names.size() != policies.size()) {
        Line(std::string(kTag) + "The size of [name, priority, schedPolicy] is not equal in " +
             config_.affinityProcessNames.at(i) +
             " process rawData file, check your config about processPriority.");
        return;
    }
    rapidjson::Document doc;
    AddHead(doc, eventId_, processPriorityTime_, "soc_sched_thread_priority_info");
    FillProcessPriorityInfo(doc, names, priorities, policies);
    (void)output_.Record(jsonDir_ + threadPriorityJsonFiles_.at(i), doc);
    SaveProcessPriorityInfoToCSV(i, names, priorities, policies);
}

void SchedCollector::WriteThreadAffinityRecord(std::uint32_t i, const TokenTable& names,
                                               const TokenTable& affinities) {
    // The affinity texts are made from this same thread list, so a difference can mean that a
    // thread ended before it was asked for.
    if (names.size() != affinities.size()) {
        Line(std::string(kTag) + "The size of [name, affinity] is not equal in " +
             config_.affinityProcessNames.at(i) +
             " process rawData file, check your config about processAffinity.");
        return;
    }
    rapidjson::Document doc;
    AddHead(doc, eventId_, processAffinityTime_, "soc_sched_thread_affinity_info");
    FillProcessAffinityInfo(doc, names, affinities);
    (void)output_.Record(jsonDir_ + threadAffinityJsonFiles_.at(i), doc);
    SaveProcessAffinityInfoToCSV(i, names, affinities);
}

void SchedCollector::WriteSpecifiedThreadRecord(const TokenTable& top, const TokenTable& policies,
                                                const TokenTable& affinities) {
    // Three empty tables pass this check and give a record with an empty content array.
    if (top.size() != policies.size() || top.size() != affinities.size()) {
        Line(std::string(kTag) +
             "The size of specified thread [priority, schedPolicy, affinity] is not equal in " +
             "rawData file, check your config about processPriority.");
        return;
    }
    rapidjson::Document doc;
    AddHead(doc, eventId_, specifiedThreadTime_, "soc_sched_specified_thread_info");
    FillSpecifiedThreadInfo(doc, top, policies, affinities);
    (void)output_.Record(
        jsonDir_ + "soc_sched_thread_specified_thread_info_1_" + specifiedThreadTime_ + ".data", doc);
    SaveSpecifiedThreadInfoToCSV(top, policies, affinities);
}

// Tokens counted from 0: thread list 1 SPID, 4 CMD; ps -l -T 4 SPID, 7 PRI, 8 NI;
// chrt 1 tid, 5 policy; taskset 1 tid, 5 CPU list; top 0 tid, 2 PR, 3 NI, 11 COMMAND.
void SchedCollector::FillProcessPriorityInfo(rapidjson::Document& doc, const TokenTable& names,
                                             const TokenTable& priorities, const TokenTable& policies) {
    auto& allocator = doc.GetAllocator();
    rapidjson::Value array(rapidjson::kArrayType);
    // The thread list leads: a row of it gives one entry, and the tid in its token 1 picks the
    // rows of the two other tables. The array joins the document only after the loop, so after an
    // error just the head remains.
    try {
        for (std::size_t k = 0; k < names.size(); ++k) {
            const Row& name = names[k];
            const std::string& tid = name.at(1);
            const Row& priority = RowOfThread(priorities, k, tid, 4);
            const Row& policy = RowOfThread(policies, k, tid, 1);
            rapidjson::Value row(rapidjson::kObjectType);
            AddString(row, "Task", name.at(4) + ":" + tid, allocator);
            AddString(row, "PRI", priority.at(7), allocator);
            AddString(row, "NI", priority.at(8), allocator);
            AddString(row, "SchedPolicy", policy.at(5), allocator);
            array.PushBack(row, allocator);
        }
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in FillProcessPriorityInfo: ") + e.what());
        return;
    }
    AddContent(doc, array);
}

void SchedCollector::FillProcessAffinityInfo(rapidjson::Document& doc, const TokenTable& names,
                                             const TokenTable& affinities) {
    auto& allocator = doc.GetAllocator();
    rapidjson::Value array(rapidjson::kArrayType);
    try {
        for (std::size_t k = 0; k < names.size(); ++k) {
            const Row& name = names[k];
            const std::string& tid = name.at(1);
            const Row& affinity = RowOfThread(affinities, k, tid, 1);
            rapidjson::Value row(rapidjson::kObjectType);
            AddString(row, "Task", name.at(4) + ":" + tid, allocator);
            AddString(row, "CoreList", affinity.at(5), allocator);
            array.PushBack(row, allocator);
        }
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in FillProcessAffinityInfo: ") + e.what());
        return;
    }
    AddContent(doc, array);
}

void SchedCollector::FillSpecifiedThreadInfo(rapidjson::Document& doc, const TokenTable& top,
                                             const TokenTable& policies, const TokenTable& affinities) {
    auto& allocator = doc.GetAllocator();
    rapidjson::Value array(rapidjson::kArrayType);
    try {
        // Here the top rows lead and already hold PRI and NI, so only the policy and the CPU list
        // are looked up by thread id.
        for (std::size_t k = 0; k < top.size(); ++k) {
            const Row& thread = top[k];
            const std::string& tid = thread.at(0);
            const Row& policy = RowOfThread(policies, k, tid, 1);
            const Row& affinity = RowOfThread(affinities, k, tid, 1);
            rapidjson::Value row(rapidjson::kObjectType);
            AddString(row, "Task", thread.at(11) + ":" + tid, allocator);
            AddString(row, "PRI", thread.at(2), allocator);
            AddString(row, "NI", thread.at(3), allocator);
            AddString(row, "SchedPolicy", policy.at(5), allocator);
            AddString(row, "CoreList", affinity.at(5), allocator);
            array.PushBack(row, allocator);
        }
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in FillSpecifiedThreadInfo: ") + e.what());
        return;
    }
    AddContent(doc, array);
}

// ---- Thread table ----

void SchedCollector::SaveProcessPriorityInfoToCSV(std::uint32_t i, const TokenTable& names,
                                                  const TokenTable& priorities, const TokenTable& policies) {
    try {
        const std::string key =
            config_.affinityProcessNames.at(i) + ":" + std::to_string(config_.affinityProcessPids.at(i));
        // Collected apart and stored at the end, so an error leaves the former group of this
        // process in place, and a second pass replaces the rows instead of adding to them.
        std::vector<ThreadRow> rows;
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string& tid = names[k].at(1);
            const Row& priority = RowOfThread(priorities, k, tid, 4);
            const Row& policy = RowOfThread(policies, k, tid, 1);
            // The last cell holds "NA" until SaveProcessAffinityInfoToCSV puts the CPU list there.
            rows.push_back({names[k].at(4) + ":" + tid, priority.at(7), priority.at(8), policy.at(5), "NA"});
        }
        threadInfoTable_[key] = std::move(rows);
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in SaveProcessPriorityInfoToCSV: ") + e.what());
    }
}

void SchedCollector::SaveProcessAffinityInfoToCSV(std::uint32_t i, const TokenTable& names,
                                                  const TokenTable& affinities) {
    try {
        const std::string key =
            config_.affinityProcessNames.at(i) + ":" + std::to_string(config_.affinityProcessPids.at(i));
        auto group = threadInfoTable_.find(key);
        // When the priority side has stored this process, only the fifth cell of its rows is
        // changed, and threads known only to the affinity log are not added. The key must
        // therefore be built just as in SaveProcessPriorityInfoToCSV.
        if (group != threadInfoTable_.end()) {
            for (std::size_t u = 0; u < group->second.size(); ++u) {
                ThreadRow& row = group->second[u];
                // The last colon counts because thread names can hold colons themselves:
                // "kworker/0:1:57" gives 57.
                const std::string tid = row[0].substr(row[0].rfind(':') + 1);
                row[4] = CoreListCell(RowOfThread(affinities, u, tid, 1).at(5));
            }
            return;
        }
        std::vector<ThreadRow> rows;
        for (std::size_t k = 0; k < names.size(); ++k) {
            const std::string& tid = names[k].at(1);
            const Row& affinity = RowOfThread(affinities, k, tid, 1);
            rows.push_back({names[k].at(4) + ":" + tid, "NA", "NA", "NA", CoreListCell(affinity.at(5))});
        }
        threadInfoTable_[key] = std::move(rows);
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in SaveProcessAffinityInfoToCSV: ") + e.what());
    }
}

void SchedCollector::SaveSpecifiedThreadInfoToCSV(const TokenTable& top, const TokenTable& policies,
                                                  const TokenTable& affinities) {
    try {
        for (std::size_t k = 0; k < top.size(); ++k) {
            const Row& thread = top[k];
            // The [] accesses below do not check the size, so a short row is turned into an
            // exception before thread[11] is read. Groups stored for earlier rows stay in the
            // table.
            if (thread.size() < 12) {
                throw std::out_of_range("a top row has " + std::to_string(thread.size()) +
                                        " tokens, 12 needed");
            }
            const std::string& tid = thread[0];
            const Row& policy = RowOfThread(policies, k, tid, 1);
            const Row& affinity = RowOfThread(affinities, k, tid, 1);
            // The group holds one row and is assigned, so a thread matched by two configured names
            // appears once in the table.
            threadInfoTable_["specifiedThread:" + tid] = {ThreadRow{
                thread[11] + ":" + tid, thread[2], thread[3], policy.at(5), CoreListCell(affinity.at(5))}};
        }
    } catch (const std::exception& e) {
        Line(std::string("[SchedAnalyzer] Error occurs in SaveSpecifiedThreadInfoToCSV: ") + e.what());
    }
}

// Writes the whole of threadInfoTable_ over the former file, so it belongs after the Save methods
// that fill the table.
void SchedCollector::SaveAllThreadInfoToCSV() {
    try {
        // The title ends with a comma because the rows do too. The group key and five cells make
        // six columns, as in "app:100,worker:101,19,0,SCHED_OTHER,0;2,".
        std::string out = "ProcessName:PID,ThreadName:SPID,PRI,NI,SchedPolicy,CoreList,\n";
        for (const auto& group : threadInfoTable_) {
            for (const auto& row : group.second) {
                out += group.first + ",";
                for (const auto& cell : row) {
                    out += cell + ",";
                }
                out += "\n";
            }
        }
        (void)output_.Write(csvFile_, out, OutputMode::kTruncate);
    } catch (const std::exception& e) {
        Line(std::string(kTag) + "Error occurs when saving all thread info in csv: " + e.what());
    }
}

}  // namespace kibo
