/*
 * Writes text and JSON records to files and builds JSON from strings. The file functions hand the
 * work to WriteOutputFile and AppendRecord and return their result.
 */
#include "kibo/utils/output_file.h"
#include "kibo/utils/utils.h"

namespace kibo {

bool Utils::WriteTextToFile(const std::string& path, const std::string& text, bool append) {
    return WriteOutputFile(path, text, append ? OutputMode::kAppend : OutputMode::kTruncate);
}

bool Utils::WriteJsonToFile(const std::string& path, const rapidjson::Document& doc) {
    return AppendRecord("[kibo_utils] ", path, doc);
}

void Utils::AddStringMember(const std::string& name, const std::string& value, rapidjson::Document& doc) {
    // A null document is made an object first; a document of another type is left unchanged.
    if (doc.IsNull()) {
        doc.SetObject();
    }
    if (!doc.IsObject()) {
        return;
    }
    auto& alloc = doc.GetAllocator();
    // Passing the allocator makes rapidjson copy both strings. A name already present is not
    // replaced but gets a second member.
    doc.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), alloc),
                  rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), alloc),
                  alloc);
}

void Utils::VectorToJsonArray(const std::vector<std::string>& row, const std::vector<std::string>& columns,
                              rapidjson::Value& array, rapidjson::Document::AllocatorType& allocator) {
    if (!array.IsArray()) {
        return;
    }
    rapidjson::Value object(rapidjson::kObjectType);
    // Cells and columns pair up by position as far as the shorter list goes: three cells with two
    // columns give two members.
    for (std::size_t i = 0; i < row.size() && i < columns.size(); ++i) {
        object.AddMember(
            rapidjson::Value(columns[i].data(), static_cast<rapidjson::SizeType>(columns[i].size()),
                             allocator),
            rapidjson::Value(row[i].data(), static_cast<rapidjson::SizeType>(row[i].size()), allocator),
            allocator);
    }
    array.PushBack(object, allocator);
}

}  // namespace kibo
