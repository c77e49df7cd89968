#ifndef KIBO_QOS_QOS_CONTROL_H
#define KIBO_QOS_QOS_CONTROL_H

#include <cstdint>
#include <vector>

#include "kibo/qos/qos_partition_config.h"

namespace kibo {

// Memory-bandwidth QoS of device 0 through the device-management calls. Keeps no
// state; every failing call is reported once and gives false.
class QosControl {
  public:
    QosControl() = delete;

    static constexpr std::uint32_t kMaxMonitorIds = 24;

    // Reads the master record of config.masterId into mpamId and priority.
    static bool CheckMasterConfig(QosPartitionConfig& config);
    // Reads the limits of partition config.mpamId into bwLow, bwHigh and hardlimit.
    static bool GetQosConfig(QosPartitionConfig& config);
    static bool SetMataQosConfig(std::uint32_t mpamId, std::uint32_t bwHigh, std::uint32_t bwLow,
                                 std::uint32_t hardlimit);
    static bool SetMasterQosConfig(std::uint32_t masterId, std::uint32_t mpamId, std::uint32_t priority);
    // Writes the partitions in order, each read back and reported; stops at the first failure.
    static bool SetMpamBandwidth(const std::vector<QosPartitionConfig>& configs);
    // Stops any monitoring, then monitors the partitions (at most kMaxMonitorIds).
    static bool SetMbwu(const std::vector<std::uint32_t>& mpamIds, std::uint32_t value);
    static bool SetQosGlobalConfig();
    // The memory-type word of the device.
    static bool QueryDeviceWord(std::uint32_t& value);
};

}  // namespace kibo

#endif
