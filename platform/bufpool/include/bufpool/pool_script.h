#ifndef BUFPOOL_POOL_SCRIPT_H
#define BUFPOOL_POOL_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

namespace tix {
namespace bufpool {

// The simulated pool lives in "<root>/run/bufpool/" under the root override:
// - "snapshot_<n>": the bytes that the n-th bufPoolGetInfo call (from 0) returns;
//   without the file the call returns no record;
// - "script": lines "cfg <n> <ret>" and "info <n> <ret>" make the n-th call of that
//   kind return ret (doing nothing), "length <n> <bytes>" makes the n-th info call
//   report that length (it still writes no more than the room it was given);
// - "counters": the calls made so far, "cfg <k> info <m>";
// - "cfg.log": one line per configuration call, "<enable> <v1> <v2> <v3> ret=<r>".

// One time-out record as the pool writes it (224 bytes, little-endian).
struct TimeoutRecord {
    std::uint64_t timeStamp{0};
    std::uint64_t mbuf{0};
    std::int32_t usePid{0};
    std::int32_t allocPid{0};
    std::uint32_t useTime{0};
    std::uint32_t blkSize{0};
    std::uint32_t totalBlkNum{0};
    std::string poolName;  // at most 159 bytes are kept, then a NUL
};

constexpr std::size_t kRecordSize = 224;
constexpr std::size_t kPoolNameOffset = 64;
constexpr std::size_t kPoolNameRoom = 160;

std::string StateDir();
// The bytes of the records, back to back.
std::string EncodeRecords(const std::vector<TimeoutRecord>& records);
// Writes "snapshot_<n>" (under a temporary name, then renamed).
bool WriteSnapshot(std::uint32_t n, const std::string& bytes);
bool WriteScript(const std::string& text);
std::string ConfigLog();
// Starts the call counters again from 0, so the snapshots are returned anew.
bool ResetCalls();
// Removes the whole simulated state.
void Reset();

}  // namespace bufpool
}  // namespace tix

#endif
