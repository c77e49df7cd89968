#ifndef KIBO_COLLECTORS_SRC_MEM_RECORD_H
#define KIBO_COLLECTORS_SRC_MEM_RECORD_H

#include <string>

#include <rapidjson/document.h>

#include "kibo/utils/output_file.h"

namespace kibo {
namespace memproc {

// Appends one record of the memory and system-call collectors to path through the
// mission's writer: the members objectId, happenTime and eventId, in this order, then
// content (moved in; built with doc's allocator). False when it was not written.
bool WriteRecord(OutputWriter& output, const std::string& path, const std::string& objectId,
                 const std::string& happenTime, const char* eventId, rapidjson::Value& content,
                 rapidjson::Document& doc);

}  // namespace memproc
}  // namespace kibo

#endif
