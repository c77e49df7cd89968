/*
 * Fills a JSON document with one event record and hands it to the output writer.
 */
#include "mem_record.h"

#include "kibo/utils/event_record.h"
#include "kibo/utils/utils.h"

namespace kibo {
namespace memproc {

bool WriteRecord(OutputWriter& output, const std::string& path, const std::string& objectId,
                 const std::string& happenTime, const char* eventId, rapidjson::Value& content,
                 rapidjson::Document& doc) {
    // SetObject drops the old members but keeps the allocator, so content built from it beforehand
    // stays valid until AddMember moves it in.
    doc.SetObject();
    Utils::AddStringMember(EventRecord::kObjectId, objectId, doc);
    Utils::AddStringMember(EventRecord::kHappenTime, happenTime, doc);
    Utils::AddStringMember(EventRecord::kEventId, eventId, doc);
    doc.AddMember(rapidjson::StringRef(EventRecord::kContent), content, doc.GetAllocator());
    return output.Record(path, doc);
}

}  // namespace memproc
}  // namespace kibo
