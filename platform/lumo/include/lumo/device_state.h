#ifndef LUMO_DEVICE_STATE_H
#define LUMO_DEVICE_STATE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tix {
namespace lumo {

// The simulated devices as one value. It lives in a file under the root override
// ("<TIX_SYSROOT>/run/lumo/device_state.json"), so that every process (kibo, the
// stress generator, a test) sees the same devices; each call reads it, applies
// itself and writes it back under an exclusive lock.

struct PartitionSetting {
    std::uint32_t bwHigh{0};
    std::uint32_t bwLow{0};
    std::uint32_t hardlimit{0};
};

struct MasterSetting {
    std::uint32_t mpamId{0};
    std::uint32_t priority{0};
};

struct MonitorSetting {
    bool running{false};
    std::uint32_t value{0};
    std::vector<std::uint32_t> ids;
};

// NPU usage of one device: each read returns the next sample (cyclically); one
// byte per core. Without samples a read returns `cores` zero bytes.
struct NpuUsage {
    std::uint32_t cores{2};
    std::vector<std::vector<std::uint8_t>> samples;
    std::uint64_t next{0};
};

// A call that fails on purpose. It matches calls of its kind ("count", "list",
// "get", "set") and, where given (>= 0), device, main and sub-command. The first
// `after` matching calls pass; then `times` calls (0: all later ones) fail: with
// `ret` != 0 the call does nothing and returns ret; with ret 0 and size >= 0 a read
// is carried out but reports `size` bytes and a write is dropped.
struct Failure {
    std::string call;
    std::int64_t device{-1};
    std::int64_t mainCmd{-1};
    std::int64_t subCmd{-1};
    std::uint32_t after{0};
    std::uint32_t times{0};
    std::int32_t ret{0};
    std::int64_t size{-1};
    std::uint32_t matched{0};  // matching calls seen so far
};

// One call as the device saw it: the bytes of the buffer on entry, and the
// returned size (reads) or the given size (writes).
struct CallRecord {
    std::string call;
    std::uint32_t device{0};
    std::int32_t mainCmd{0};
    std::int32_t subCmd{0};
    std::uint32_t size{0};
    std::int32_t ret{0};
    std::vector<std::uint8_t> data;
};

struct DeviceState {
    std::vector<std::int32_t> devices{0};
    std::map<std::uint32_t, PartitionSetting> partitions;  // absent: never set
    std::map<std::uint32_t, MasterSetting> masters;
    MonitorSetting monitor;
    std::uint32_t globalEnable{0};
    std::uint32_t memoryType{0};
    std::map<std::int32_t, NpuUsage> npu;
    std::map<std::int32_t, std::map<std::int32_t, std::uint32_t>> unitUsage;  // device -> sub -> value
    std::vector<Failure> failures;
    std::vector<CallRecord> calls;  // the latest kMaxCalls calls, oldest first

    static constexpr std::size_t kMaxCalls = 4096;

    bool HasDevice(std::uint32_t id) const;
    // The partition as the device reports it (bwHigh 101 when never set).
    PartitionSetting Partition(std::uint32_t mpamId) const;

    std::string ToJson() const;
    // False (and the reason in *error) when the text is no state.
    static bool FromJson(const std::string& text, DeviceState& out, std::string* error);
};

// The state file of the current root override.
std::string StateFilePath();
// Reads the state (the default state when there is no file yet).
bool ReadState(DeviceState& out, std::string* error = nullptr);
// Replaces the state file.
bool WriteState(const DeviceState& state, std::string* error = nullptr);
// Reads, changes and writes the state under the exclusive lock of the state file.
bool UpdateState(const std::function<void(DeviceState&)>& change, std::string* error = nullptr);
// Removes the state: the devices start over.
bool ResetState(std::string* error = nullptr);

}  // namespace lumo
}  // namespace tix

#endif
