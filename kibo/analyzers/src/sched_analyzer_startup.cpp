/*
 * Recovers the start-up time of a collection from latency records already on disk and keeps it in
 * systemStartUpTime_, which the latency analysis writes into its own records. Global records are
 * tried before core ones, and the first usable value ends the search. A record that cannot be read
 * or parsed is passed over. When none fits, the member keeps the value it had.
 */
#include <fstream>
#include <string>
#include <vector>

#include "kibo/analyzers/sched_analyzer.h"
#include "kibo/utils/utils.h"

namespace kibo {

namespace {

// The first "systemStartUpTime" of 14 digits in the record's content.
bool StartUpTimeOfRecord(const std::string& path, std::string& out) {
    std::ifstream in(path);
    std::string line;
    // Only the first line is parsed, so a record has to hold its whole JSON text on one line.
    if (!in.is_open() || !std::getline(in, line)) {
        return false;
    }
    rapidjson::Document doc;
    if (!Utils::ParseJsonBounded(doc, line.data(), line.size()) || !doc.IsObject()) {
        return false;
    }
    auto content = doc.FindMember("content");
    if (content == doc.MemberEnd() || !content->value.IsArray()) {
        return false;
    }
    for (const auto& row : content->value.GetArray()) {
        if (!row.IsObject()) {
            continue;
        }
        auto member = row.FindMember("systemStartUpTime");
        if (member != row.MemberEnd() && member->value.IsString()) {
            const std::string text(member->value.GetString(), member->value.GetStringLength());
            // A value of another length or with a non-digit does not end the search; the next row
            // is tried.
            if (text.size() == 14 && text.find_first_not_of("0123456789") == std::string::npos) {
                out = text;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool SchedAnalyzer::LoadRecordedStartUpTime() {
    // The collector stamps every latency row with the start-up time of the collection.
    for (const char* prefix :
         {"soc_sched_global_latency_info_\\d+_", "soc_sched_core_latency_info_core\\d+_\\d+_"}) {
        std::vector<std::string> records = Utils::FindFilesByPattern(jsonPath_, prefix, "data");
        for (const std::string& record : records) {
            std::string text;
            if (StartUpTimeOfRecord(record, text)) {
                systemStartUpTime_ = text;
                return true;
            }
        }
    }
    return false;
}

}  // namespace kibo
