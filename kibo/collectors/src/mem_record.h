#ifndef KIBO_COLLECTORS_SRC_MEM_RECORD_H
#define KIBO_COLLECTORS_SRC_MEM_RECORD_H

#include <string>

#include <rapidjson/document.h>

namespace kibo {
namespace memproc {

// Writes one record of the memory and system-call collectors to path: the members
// objectId, happenTime and eventId, in this order, then content (moved in; built with
// doc's allocator).
void WriteRecord(const std::string& path, const std::string& objectId, const std::string& happenTime,
                 const char* eventId, rapidjson::Value& content, rapidjson::Document& doc);

}  // namespace memproc
}  // namespace kibo

#endif
