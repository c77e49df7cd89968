#ifndef ARA_VANDU_COMMON_TIXCONFIGPARSER_TIX_CONFIG_PARSER_H
#define ARA_VANDU_COMMON_TIXCONFIGPARSER_TIX_CONFIG_PARSER_H

#include <cstdint>
#include <string>
#include <vector>

#include "ara/core/string.h"
#include "tix/cm/type/file_owner.h"

namespace ara {
namespace vandu {
namespace common {
namespace tixConfigParser {

// The "snapshot" section of tix.json. The initial values are the ones used
// when the file is not valid or the section or a key is absent.
struct SnapshotConfig {
    uint32_t threshold = 0;  // ms; 0 = snapshots (and the sample time-out listener) off
    bool enable_sched_trace = false;
    bool time_delay = false;
    bool cpu_usage = false;
    bool net_statistics = false;
    std::string path = "/tmp";
    std::vector<std::string> white_list;
    std::vector<std::string> black_list;
    bool auto_clean_sched_trace = false;
};

// Reads tix.json (the path in TIX_JSON, else /etc/tix/tix.json under the
// system root) when constructed. A missing, unreadable or malformed file is
// not valid, and every getter then answers its default.
class TixConfigParser {
  public:
    TixConfigParser();
    // Reads the file at path instead.
    explicit TixConfigParser(const std::string& path);

    bool IsValid() const { return valid_; }
    // "securityContext"; empty when none.
    ara::core::String GetSecurityContext() const { return securityContext_; }
    // "shmFileOwner"; both names empty when none.
    tix::cm::type::FileOwner GetTixShmFileOwner() const { return shmFileOwner_; }
    SnapshotConfig GetSnapshotConfig() const { return snapshot_; }

  private:
    void Load(const std::string& path);

    bool valid_ = false;
    ara::core::String securityContext_;
    tix::cm::type::FileOwner shmFileOwner_;
    SnapshotConfig snapshot_;
};

}  // namespace tixConfigParser
}  // namespace common
}  // namespace vandu
}  // namespace ara

#endif
