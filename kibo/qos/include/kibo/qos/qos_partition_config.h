#ifndef KIBO_QOS_QOS_PARTITION_CONFIG_H
#define KIBO_QOS_QOS_PARTITION_CONFIG_H

#include <cstdint>
#include <string>

namespace kibo {

// The bandwidth setting of one MPAM partition and of the bus master that uses it,
// as the callers keep it (one per partition). A fresh record holds bwHigh 200,
// above any real limit, until a read or the caller sets it.
struct QosPartitionConfig {
    std::string name;  // display name, used in messages only
    std::uint32_t mpamId{0};
    std::uint32_t bwLow{0};
    std::uint32_t bwHigh{200};
    std::uint32_t hardlimit{0};
    std::uint32_t masterId{0};
    std::uint32_t priority{0};
};

// A partition at the default setting: 0 to 51, hard limited, priority 5.
inline QosPartitionConfig DefaultPartitionConfig(const char* name, std::uint32_t mpamId,
                                                 std::uint32_t masterId) {
    QosPartitionConfig c;
    c.name = name;
    c.mpamId = mpamId;
    c.bwLow = 0;
    c.bwHigh = 51;
    c.hardlimit = 1;
    c.masterId = masterId;
    c.priority = 5;
    return c;
}

}  // namespace kibo

#endif
