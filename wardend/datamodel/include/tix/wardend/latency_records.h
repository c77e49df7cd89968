/*
 * Groups the latency messages around LatencyIndex, which names the event: LatencySwitch pairs it
 * with a mode, LatencyQueryInfo with a time window. Results and status carry no index of their
 * own, so the enclosing record or the caller has to supply that context.
 */
#ifndef TIX_WARDEND_LATENCY_RECORDS_H
#define TIX_WARDEND_LATENCY_RECORDS_H

// Latency switch, query and result records.

#include <cstdint>
#include <map>
#include <vector>

#include "tix/wardend/common_records.h"

namespace tix {
namespace wardend {

enum class LatencyMode : std::uint8_t { LATENCY_ON = 0, LATENCY_OFF = 1 };

// Names one event, once per binding listed in driverTypes.
struct LatencyIndex {
    std::vector<DriverType> driverTypes;
    std::uint16_t serviceId{0U};
    std::uint16_t instanceId{0U};
    String networkSegment;
    String topicName;
    std::uint16_t eventId{0U};
    std::uint16_t domainId{0U};

    TIX_RECORD_ENUMERATE(driverTypes, serviceId, instanceId, networkSegment, topicName, eventId, domainId)
};

struct LatencySwitch {
    // Starts as LATENCY_ON, because ON is 0; a request to switch off has to set the mode
    // explicitly.
    LatencyMode latencyMode{};
    LatencyIndex latencyIndex;

    TIX_RECORD_ENUMERATE(latencyMode, latencyIndex)
};

struct LatencyQueryInfo {
    // The 16-bit range ends at 65535 seconds, a little over 18 hours.
    std::uint16_t windowSize{0U};  // seconds
    LatencyIndex latencyIndex;

    TIX_RECORD_ENUMERATE(windowSize, latencyIndex)
};

// Nanoseconds.
struct LatencyResult {
    // The average comes first, then max before min; all three share a type, so a swap would go
    // unnoticed by the compiler.
    std::uint64_t average{0U};
    std::uint64_t max{0U};
    std::uint64_t min{0U};

    TIX_RECORD_ENUMERATE(average, max, min)
};

struct LatencyResultInfo {
    LatencyResult latencyResult;
    std::uint64_t timestamp{0U};

    TIX_RECORD_ENUMERATE(latencyResult, timestamp)
};

struct LatencyStatus {
    std::map<String, LatencyMode> pubStatus;
    std::map<String, LatencyMode> subStatus;

    TIX_RECORD_ENUMERATE(pubStatus, subStatus)
};

}  // namespace wardend
}  // namespace tix

#endif
