// The "soc_acpu_ana" records: one soc record line per analysed target, one process
// record line per valid target.
#include <queue>
#include <utility>

#include "kibo/analyzers/acpu_analyzer.h"
#include "kibo/utils/event_record.h"
#include "kibo/utils/json_value.h"
#include "kibo/utils/output_file.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

using Allocator = rapidjson::Document::AllocatorType;

const char kEventId[] = "222210030";
const char kObjectId[] = "soc_acpu_ana";
constexpr std::size_t kTopN = 3;

rapidjson::Value StringArray(const std::vector<std::string>& texts, Allocator& allocator) {
    rapidjson::Value array(rapidjson::kArrayType);
    for (const std::string& text : texts) {
        array.PushBack(JsonString(text, allocator), allocator);
    }
    return array;
}

void AddStringMembers(rapidjson::Value& object, const std::map<std::string, std::string>& values,
                      Allocator& allocator) {
    for (const auto& entry : values) {
        object.AddMember(JsonString(entry.first, allocator), JsonString(entry.second, allocator), allocator);
    }
}

void AddArrayMembers(rapidjson::Value& object, const std::map<std::string, std::vector<std::string>>& values,
                     Allocator& allocator) {
    for (const auto& entry : values) {
        object.AddMember(JsonString(entry.first, allocator), StringArray(entry.second, allocator), allocator);
    }
}

// The member is added even when rows is empty, as []. StringRef keeps the pointer without copying
// the text, so name must outlive the document; the callers pass string literals.
void AddObjectArray(rapidjson::Value& object, const char* name, const std::vector<AcpuResultStore::Row>& rows,
                    Allocator& allocator) {
    rapidjson::Value array(rapidjson::kArrayType);
    for (const auto& row : rows) {
        rapidjson::Value item(rapidjson::kObjectType);
        AddStringMembers(item, row, allocator);
        // PushBack moves item into the array and leaves it null, so a fresh object is made for
        // each row.
        array.PushBack(item, allocator);
    }
    object.AddMember(rapidjson::StringRef(name), array, allocator);
}

// The three largest counts; equal counts by name, the greater name first.
rapidjson::Value TopCounts(const std::map<std::uint32_t, AcpuAbnormalCount>& counts, Allocator& allocator) {
    using Entry = std::pair<std::uint32_t, std::string>;
    // Pairs compare by count and then by name, and the queue hands out the greatest pair. With (5,
    // a), (5, b), (2, c) and (9, d) the result lists d, b, a. The key of the map plays no part.
    std::priority_queue<Entry> queue;
    for (const auto& entry : counts) {
        queue.emplace(entry.second.times, entry.second.name);
    }
    rapidjson::Value array(rapidjson::kArrayType);
    // Fewer than three entries give a shorter array, and an empty map gives an empty one.
    while (!queue.empty() && array.Size() < kTopN) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("pid:thread_name", JsonString(queue.top().second, allocator), allocator);
        item.AddMember("times", queue.top().first, allocator);
        array.PushBack(item, allocator);
        // top() refers to an element inside the queue, so pop() has to come after both reads of
        // it.
        queue.pop();
    }
    return array;
}

// Completes the document: the object is moved into a one-element content array and is null for the
// caller afterwards. Its values must come from doc's own allocator, since the document frees them.
bool WriteRecord(const std::string& path, rapidjson::Document& doc, rapidjson::Value& object) {
    rapidjson::Value content(rapidjson::kArrayType);
    content.PushBack(object, doc.GetAllocator());
    doc.AddMember(rapidjson::StringRef(EventRecord::kContent), content, doc.GetAllocator());
    return AppendRecord("[AcpuAnalyzer] ", path, doc);
}

rapidjson::Document RecordHead(const std::string& timeStamp) {
    rapidjson::Document doc(rapidjson::kObjectType);
    Utils::AddStringMember(EventRecord::kEventId, kEventId, doc);
    Utils::AddStringMember(EventRecord::kHappenTime, timeStamp, doc);
    Utils::AddStringMember(EventRecord::kObjectId, kObjectId, doc);
    return doc;
}

}  // namespace

// The target supplies just its collect times; the rest comes from store_. The path does not depend
// on the target, so targets handled under the same timeStamp_ share one path.
bool AcpuAnalyzer::WriteSocRecord(const AcpuProcessInfo& target) const {
    rapidjson::Document doc = RecordHead(timeStamp_);
    Allocator& allocator = doc.GetAllocator();
    rapidjson::Value object(rapidjson::kObjectType);
    object.AddMember("collect_time", StringArray(target.collectTimes, allocator), allocator);
    // AddMember does not look for duplicates, so the keys of socScalars and socSeries have to
    // differ from one another and from the fixed names used here.
    AddStringMembers(object, store_.socScalars, allocator);
    AddArrayMembers(object, store_.socSeries, allocator);
    // A job that is off leaves its members out altogether, which differs from a job that is on but
    // has no rows: that gives [].
    if (jobs_.core) {
        AddObjectArray(object, "proc_list", store_.procListTable, allocator);
        AddObjectArray(object, "soc_acpu", store_.cpuTable, allocator);
    }
    if (jobs_.event) {
        AddObjectArray(object, "soc_event_info", store_.eventTable, allocator);
    }
    if (jobs_.abnormal) {
        for (const auto& kind : store_.abnormalCounts) {
            object.AddMember(JsonString("topN_abnormal_" + kind.first, allocator),
                             TopCounts(kind.second, allocator), allocator);
        }
    }
    return WriteRecord(jsonDir_ + "soc_acpu_ana_1_soc_" + timeStamp_ + ".data", doc, object);
}

// Only target.name is read here, to give the process its own path, so store_ must already hold the
// results of this same target when the call is made.
bool AcpuAnalyzer::WriteProcessRecord(const AcpuProcessInfo& target) const {
    rapidjson::Document doc = RecordHead(timeStamp_);
    Allocator& allocator = doc.GetAllocator();
    rapidjson::Value object(rapidjson::kObjectType);
    rapidjson::Value info(rapidjson::kObjectType);
    AddStringMembers(info, store_.procScalars, allocator);
    AddArrayMembers(info, store_.procSeries, allocator);
    AddObjectArray(info, "thread_group", store_.threadGroupTable, allocator);
    object.AddMember("soc_proc_info", info, allocator);
    for (const auto& kind : store_.abnormalStartTimes) {
        rapidjson::Value times(rapidjson::kObjectType);
        times.AddMember("num", static_cast<std::uint64_t>(kind.second.size()), allocator);
        // A kind without start times is still listed, with num 0 and no start_time; two start
        // times give num 2 and an array of two strings.
        if (!kind.second.empty()) {
            times.AddMember("start_time", StringArray(kind.second, allocator), allocator);
        }
        object.AddMember(JsonString(kind.first, allocator), times, allocator);
    }
    AddStringMembers(object, store_.thresholds, allocator);
    return WriteRecord(jsonDir_ + "soc_acpu_ana_1_" + target.name + "_" + timeStamp_ + ".data", doc, object);
}

}  // namespace kibo
