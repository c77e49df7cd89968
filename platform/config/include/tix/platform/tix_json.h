#ifndef TIX_PLATFORM_TIX_JSON_H
#define TIX_PLATFORM_TIX_JSON_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ara/vandu/common/tixConfigParser/tix_config_parser.h"
#include "tix/cm/type/file_owner.h"
#include "tix/tixcm/tixwardend/parse_json_to_get_config.h"

namespace tix {
namespace platform {

// Where tix.json is read from: $TIX_JSON when set and not empty, else
// SysPath("/etc/tix/tix.json"). Looked up at every call.
std::string TixJsonPath();

// Everything tix.json holds (docs/tix-json.md). Absent keys keep these
// initial values.
struct TixJsonContent {
    bool valid = false;
    std::string error;  // why the file is not valid; empty when it is

    std::string instanceId;
    std::string networkIp;
    bool networkForToolsService = false;
    std::string partitionName;
    tix::tixcm::tixwardend::TixToolsTransportConfig toolsTransport;
    std::string securityContext;
    tix::cm::type::FileOwner shmFileOwner;
    ara::vandu::common::tixConfigParser::SnapshotConfig snapshot;
};

// Reads and checks the file at path. The file is valid when it is a JSON
// object and every known key it holds has the documented kind; unknown keys
// are ignored. When it is not valid every value keeps its initial value.
TixJsonContent LoadTixJson(const std::string& path);

}  // namespace platform
}  // namespace tix

#endif
