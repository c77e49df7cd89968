/*
 * Packs QoS settings into fixed-size byte records and exchanges them with device 0 through
 * lumo_get_device_info and lumo_set_device_info. A setter fills a zeroed record and sends it
 * whole; a reader of partitions or masters puts the id in word 0, and the call answers into the
 * same buffer. Caller fields are assigned only after the return code and the size have both been
 * checked, so a failed read leaves them unchanged. Nothing is kept between calls, but SetMbwu
 * needs its two commands in order, stop before start.
 */
#include "kibo/qos/qos_control.h"

#include <array>
#include <iostream>

#include "lumo/lumo_device.h"

namespace kibo {

namespace {

constexpr std::uint32_t kDevice = 0;
constexpr std::int32_t kQosCmd = LUMO_MAIN_QOS;
constexpr std::int32_t kMemoryTypeCmd = LUMO_MAIN_MEMORY_TYPE;

// The size is part of the type, so Fetch and Send take the byte count from the record and cannot
// disagree with it.
template <std::size_t N>
using Record = std::array<std::uint8_t, N>;

// Stores the least significant byte first on any host: 10000 (0x2710) becomes 10 27 00 00 in hex.
// The index is unchecked, so offset + 4 must not exceed N.
template <std::size_t N>
void PutWord(Record<N>& r, std::size_t offset, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        r[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Inverse of PutWord. Each byte is widened to unsigned before the shift; promoted to int instead,
// a byte of 0x80 or more shifted by 24 would reach the sign bit.
template <std::size_t N>
std::uint32_t Word(const Record<N>& r, std::size_t offset) {
    return static_cast<std::uint32_t>(r[offset]) | (static_cast<std::uint32_t>(r[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(r[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(r[offset + 3]) << 24);
}

// The sub-command that reads the record of an id: the id in bits 8 to 31.
std::int32_t ReadSub(std::uint32_t kind, std::uint32_t id) {
    // The kind stays in the low byte: partition 3 with kind 0 gives 3 * 256 = 768, master 5 with
    // kind 1 gives 1281.
    return static_cast<std::int32_t>(kind + ((id & 0xFFFFFFU) << 8));
}

// The high limit comes before the low one, both here and in the record, the reverse of their order
// in QosPartitionConfig. GetQosConfig reads the same offsets, so the two must change together.
Record<LUMO_QOS_PARTITION_SIZE> PartitionRecord(std::uint32_t mpamId, std::uint32_t bwHigh,
                                                std::uint32_t bwLow, std::uint32_t hardlimit) {
    Record<LUMO_QOS_PARTITION_SIZE> r{};
    PutWord(r, 0, mpamId);
    PutWord(r, 4, bwHigh);
    PutWord(r, 8, bwLow);
    PutWord(r, 12, hardlimit);
    return r;
}

// Reads the record of an id, the id written in its first word; false when the device
// refused (ret) or answered with another size.
template <std::size_t N>
bool Fetch(std::uint32_t kind, std::uint32_t id, Record<N>& r, int& ret) {
    PutWord(r, 0, id);
    // Goes in as the buffer's capacity and is compared afterwards as the length of the answer.
    std::uint32_t size = N;
    ret = lumo_get_device_info(kDevice, kQosCmd, ReadSub(kind, id), r.data(), &size);
    return ret == 0 && size == N;
}

// Unlike a read, a write passes the bare kind as its sub-command; the id travels only in the
// record.
template <std::size_t N>
int Send(std::int32_t sub, const Record<N>& r) {
    return lumo_set_device_info(kDevice, kQosCmd, sub, r.data(), static_cast<std::uint32_t>(N));
}

}  // namespace

bool QosControl::CheckMasterConfig(QosPartitionConfig& config) {
    Record<LUMO_QOS_MASTER_SIZE> r{};
    int ret = 0;
    if (!Fetch(LUMO_QOS_MASTER, config.masterId, r, ret)) {
        std::cerr << "Check master config failed! Ret: " << ret << std::endl;
        return false;
    }
    // Replaces the caller's partition id, so a GetQosConfig that follows reads the partition this
    // master uses.
    config.mpamId = Word(r, 4);
    config.priority = Word(r, 8);
    return true;
}

bool QosControl::GetQosConfig(QosPartitionConfig& config) {
    Record<LUMO_QOS_PARTITION_SIZE> r{};
    int ret = 0;
    if (!Fetch(LUMO_QOS_PARTITION, config.mpamId, r, ret)) {
        std::cerr << "Failed to get " << config.name << " qos config, ret = " << ret << std::endl;
        return false;
    }
    config.bwLow = Word(r, 8);
    config.bwHigh = Word(r, 4);
    config.hardlimit = Word(r, 12);
    return true;
}

// The limits go out as given; the device's return code alone decides the result. Failures of this
// setter print on standard output, those of the readers on standard error.
bool QosControl::SetMataQosConfig(std::uint32_t mpamId, std::uint32_t bwHigh, std::uint32_t bwLow,
                                  std::uint32_t hardlimit) {
    const int ret = Send(LUMO_QOS_PARTITION, PartitionRecord(mpamId, bwHigh, bwLow, hardlimit));
    if (ret != 0) {
        std::cout << "Set mata qos config failed, ret = " << ret << std::endl;
        return false;
    }
    return true;
}

bool QosControl::SetMasterQosConfig(std::uint32_t masterId, std::uint32_t mpamId, std::uint32_t priority) {
    Record<LUMO_QOS_MASTER_SIZE> r{};
    PutWord(r, 0, masterId);
    PutWord(r, 4, mpamId);
    PutWord(r, 8, priority);
    // Marks the words at 16, 24, 32 and 40; those between them, at 20, 28 and 36, stay zero.
    for (std::size_t offset = 16; offset <= 40; offset += 8) {
        PutWord(r, offset, 0xFFFFFFFFU);  // setting not given
    }
    const int ret = Send(LUMO_QOS_MASTER, r);
    if (ret != 0) {
        std::cout << "Set master qos config failed, ret = " << ret << std::endl;
        return false;
    }
    return true;
}

bool QosControl::SetMpamBandwidth(const std::vector<QosPartitionConfig>& configs) {
    for (const QosPartitionConfig& config : configs) {
        // Sent directly rather than through SetMataQosConfig, so that the message can name the
        // partition. Partitions written before a failure keep their new setting.
        const int ret = Send(LUMO_QOS_PARTITION,
                             PartitionRecord(config.mpamId, config.bwHigh, config.bwLow, config.hardlimit));
        if (ret != 0) {
            std::cerr << "[dev:" << kDevice << "] set " << config.name << " qos config failed, ret = " << ret
                      << std::endl;
            return false;
        }
        // GetQosConfig overwrites its argument, hence the copy. A failed read prints its own line
        // but does not turn the successful write into a failure.
        QosPartitionConfig readBack = config;
        (void)GetQosConfig(readBack);  // after a failed read the copy keeps what was sent
        std::cout << "Successfully set: mpamid: " << readBack.mpamId << " " << readBack.name
                  << " , bw_low: " << readBack.bwLow << ", bw_high: " << readBack.bwHigh
                  << ", hardlimit: " << readBack.hardlimit << std::endl;
    }
    return true;
}

bool QosControl::SetMbwu(const std::vector<std::uint32_t>& mpamIds, std::uint32_t value) {
    // Checked before anything is sent, so a refused list leaves a running monitoring alone. The
    // bound fills the record exactly: 8 + 4 * 24 = 104 bytes.
    if (mpamIds.size() > kMaxMonitorIds) {
        std::cerr << "[DdrCollector] Set mbwu failed: " << mpamIds.size() << " partition ids, at most "
                  << kMaxMonitorIds << " fit the monitoring record." << std::endl;
        return false;
    }
    // An all-zero record is the stop command. A refusal is taken to mean that nothing was running,
    // so it is only printed and the start still follows.
    const Record<LUMO_QOS_MONITOR_SIZE> stop{};
    int ret = Send(LUMO_QOS_MONITOR, stop);
    if (ret != 0) {
        std::cout << "[DdrCollector] The mbwu is not set and does not need to be stopped. Ret: " << ret
                  << std::endl;
    } else {
        std::cout << "[DdrCollector] Stop mbwu success." << std::endl;
    }
    Record<LUMO_QOS_MONITOR_SIZE> r{};
    // A non-zero first byte tells this start from the stop above; byte 2 holds the number of ids
    // that follow from offset 8.
    r[0] = 1;
    r[1] = 2;
    r[2] = static_cast<std::uint8_t>(mpamIds.size());
    PutWord(r, 4, value);
    for (std::size_t i = 0; i < mpamIds.size(); ++i) {
        PutWord(r, 8 + 4 * i, mpamIds[i]);
    }
    ret = Send(LUMO_QOS_MONITOR, r);
    if (ret != 0) {
        std::cerr << "[DdrCollector] Set mbwu failed. Ret: " << ret << std::endl;
        return false;
    }
    std::cout << "[DdrCollector] Set mbwu success." << std::endl;
    return true;
}

bool QosControl::SetQosGlobalConfig() {
    Record<LUMO_QOS_GLOBAL_SIZE> r{};
    PutWord(r, 0, 1);
    const int ret = Send(LUMO_QOS_GLOBAL, r);
    if (ret != 0) {
        std::cout << "[DdrCollector] set qos gbl cfg failed ,ret: " << ret << std::endl;
        return false;
    }
    return true;
}

// Cannot use Fetch, which is bound to the QoS command and writes an id into the record. A failure
// gives false without a message and leaves value as it was.
bool QosControl::QueryDeviceWord(std::uint32_t& value) {
    Record<4> r{};
    std::uint32_t size = 4;
    if (lumo_get_device_info(kDevice, kMemoryTypeCmd, 0, r.data(), &size) != 0 || size != r.size()) {
        return false;
    }
    value = Word(r, 0);
    return true;
}

}  // namespace kibo
