#include <iostream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "kibo/utils/output_file.h"
#include "kibo/utils/utils.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

bool Utils::WriteTextToFile(const std::string& path, const std::string& text, bool append) {
    return WriteOutputFile(path, text, append ? OutputMode::kAppend : OutputMode::kTruncate);
}

void Utils::WriteJsonToFile(const std::string& path, const rapidjson::Document& doc) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The writer refuses NaN and infinities; such a record is dropped whole.
    if (!doc.Accept(writer)) {
        std::cerr << "[kibo_utils] Refused to write a record with a non-finite number to " << path
                  << std::endl;
        return;
    }
    std::string line(buffer.GetString(), buffer.GetSize());
    line.push_back('\n');
    const tix::base::UniqueFd fd = OpenOutputFile(path, OutputMode::kAppend);
    if (!fd.Valid()) {
        std::cerr << "[kibo_utils] Cannot open outfile, check your filePath." << std::endl;
        return;
    }
    // One write of the whole line, so that lines of concurrent writers never mix.
    if (!tix::base::WriteAll(fd.Get(), line.data(), line.size())) {
        std::cerr << "[kibo_utils] Failed to write " << path << std::endl;
    }
}

void Utils::AddStringMember(const std::string& name, const std::string& value, rapidjson::Document& doc) {
    if (doc.IsNull()) {
        doc.SetObject();
    }
    if (!doc.IsObject()) {
        return;
    }
    auto& alloc = doc.GetAllocator();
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
