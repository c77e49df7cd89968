#ifndef TIX_TOOLS_EXPORT_JSON_H
#define TIX_TOOLS_EXPORT_JSON_H

// The shapes every export document shares.

#include <cstdint>
#include <string>

#include "ara/vandu/common/jsonParser/json_writer.h"

namespace tix {
namespace inspect {

using JsonWriter = ara::vandu::common::jsonParser::JsonWriter;

// "key": [ ... ], `write(writer, item)` writing each element.
template <typename Items, typename Write>
void WriteArray(JsonWriter& writer, const std::string& key, const Items& items, Write&& write) {
    writer.WriteKey(key);
    writer.StartWriteJson(JsonWriter::kArray);
    for (const auto& item : items) {
        write(writer, item);
    }
    writer.EndArray();
}

// "key": [ { ... }, ... ], `members(writer, item)` writing each object's members.
template <typename Items, typename Members>
void WriteObjects(JsonWriter& writer, const std::string& key, const Items& items, Members&& members) {
    WriteArray(writer, key, items, [&members](JsonWriter& w, const auto& item) {
        w.StartWriteJson(JsonWriter::kObject);
        members(w, item);
        w.EndObject();
    });
}

// The members that place an entity in its service: "serviceId",
// "instanceId" and "networkBinding".
inline void WriteServiceIds(JsonWriter& writer, std::uint64_t serviceId, const std::string& instanceId,
                            const std::string& networkBinding) {
    writer.WriteKey("serviceId");
    writer.WriteValue(serviceId);
    writer.WriteKeyAndValue("instanceId", instanceId, true);
    writer.WriteKeyAndValue("networkBinding", networkBinding, true);
}

// The document of an export: { "key": [ ... ] }.
template <typename Items, typename Write>
std::string ExportDocument(const std::string& key, const Items& items, Write&& write) {
    JsonWriter writer;
    writer.StartWriteJson(JsonWriter::kObject);
    WriteArray(writer, key, items, write);
    writer.EndObject();
    return writer.GetString();
}

}  // namespace inspect
}  // namespace tix

#endif
