#ifndef TIX_COM_COM_TYPES_H
#define TIX_COM_COM_TYPES_H

#include <cstdint>

#include "pelm/com/e2exf/e2exf_config.h"

namespace tix {
namespace com {

// Transport of an entity as the node API names it.
enum class TransportMode : std::uint8_t {
    TCP = 0U,
    UDP = 1U,
    SHM = 2U,
    DSHM = 3U,
    ICC = 4U,
    UDP2DSHM = 5U,
    FSHM = 6U,
    PCIE = 7U,
};

// How the payload of an entity is serialized.
enum class SerializationType : std::uint8_t {
    ROS = 0U,
    CM = 1U,
    SIGNAL_BASED = 2U,
};

// What the runtime tells about one received sample.
struct SampleInfo {
    pelm::com::e2exf::ProfileCheckStatus e2eCheckStatus{pelm::com::e2exf::ProfileCheckStatus::kOk};
    // Running number of the sample at its publisher.
    std::uint64_t sequence{0U};
    // Samples of the subscription lost in the runtime just before this one.
    std::uint64_t lost{0U};
    // No sample, only `lost` (an empty buffer): a loss no later sample could
    // tell (SubscribeEvery only).
    bool lossOnly{false};

    pelm::com::e2exf::ProfileCheckStatus GetE2ECheckStatus() const { return e2eCheckStatus; }
};

// Error codes of a method call (MethodClientResult::errorCode).
enum class MethodCallError : std::uint8_t {
    kSuccess = 0U,
    kTimeout = 1U,           // no answer within the time-out
    kNotAvailable = 2U,      // not sent (no server, an invalid client), or the node was shut down
    kCallFailed = 3U,        // the server failed the call or the connection broke
    kApplicationError = 4U,  // the server answered with an error of one of the method's error domains
    kNoReply = 5U,           // the server ended the call without an answer
    kTooLarge = 6U,          // request or reply above the runtime's message limit
};

// Result of a synchronous method call.
struct MethodClientResult {
    std::uint8_t errorCode{static_cast<std::uint8_t>(MethodCallError::kNotAvailable)};
    // E2E check state of the reply (ProfileCheckStatus value).
    std::uint8_t e2eCheckState{0U};
    // For errorCode 4: the error domain and the code within it.
    std::uint64_t errorDomainId{0U};
    std::int32_t errorDomainCode{0};

    std::uint8_t GetErrorCode() const { return errorCode; }
    std::uint8_t GetE2ECheckState() const { return e2eCheckState; }
    std::uint64_t GetErrorDomainId() const { return errorDomainId; }
    std::int32_t GetErrorDomainCode() const { return errorDomainCode; }
};

}  // namespace com
}  // namespace tix

#endif
