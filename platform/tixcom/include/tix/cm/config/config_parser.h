#ifndef TIX_CM_CONFIG_CONFIG_PARSER_H
#define TIX_CM_CONFIG_CONFIG_PARSER_H

// Reader of an application's communication configuration file, a JSON
// document:
//
//   {"ddsEvents":    [{"service": "S", "event": "E", "instance": "1", "serviceId": 10,
//                      "topic": "t", "domainId": 2, "dataType": "T", "network": "127.0.0.1",
//                      "reliability": 1, "durability": 0, "historyDepth": 10,
//                      "transports": [2, 0], "e2e": {"profile": 4, "dataId": 7}}],
//    "someipEvents": [{"service": "S", "event": "E", "instance": "1", "serviceId": 10,
//                      "instanceId": 1, "eventId": 32769, "eventGroups": [1], "network": "n",
//                      "address": "127.0.0.1", "reliable": true, "majorVersion": 1,
//                      "minorVersion": 0, "dataType": "T", "e2e": {...}}]}
//
// Only "service", "event" and "instance" are required in an entry; every
// other key keeps its default when absent. Entries with values out of range
// are skipped with a warning.

#include <memory>
#include <string>
#include <vector>

#include "tix/cm/driver/dds/dds_event_info.h"
#include "tix/cm/driver/someip/someip_event_info.h"
#include "tix/com/config_index.h"

namespace tix {
namespace cm {
namespace config {

class ConfigParser {
  public:
    virtual ~ConfigParser() = default;
    // The configured event of the index, or null.
    virtual std::shared_ptr<tix::cm::driver::dds::DDSEventInfo> GetDDSEventConfig(
        const tix::com::DDSEventConfigIndex& index) const = 0;
    virtual std::shared_ptr<tix::cm::driver::someip::SomeipEventInfo> GetSOMEIPEventConfig(
        const tix::com::SOMEIPEventConfigIndex& index) const = 0;
};

class ConfigParserFactory {
  public:
    // A parser of the file at configPath, or null when the file cannot be
    // read or is not a JSON object.
    static std::shared_ptr<ConfigParser> CreateConfigParser(const std::string& configPath);
};

}  // namespace config
}  // namespace cm
}  // namespace tix

#endif
