#ifndef ARA_COM_INTERNAL_CODEC_H
#define ARA_COM_INTERNAL_CODEC_H

// How arguments, replies and samples travel: the plain shared-memory layout of
// the records' members in their order. Several arguments travel as one record.

#include <cstdint>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ara/core/error_code.h"
#include "tix/bus/bus.h"
#include "tix/cm/type/com_error_domain.h"
#include "tix/common/serialize.h"

namespace ara {
namespace com {
namespace internal {

template <typename... Args>
struct ArgPack {
    std::tuple<Args...> values;

    ArgPack() = default;
    template <typename... U,
              typename = std::enable_if_t<(sizeof...(U) > 0) && sizeof...(U) == sizeof...(Args)>>
    explicit ArgPack(const U&... a) : values(a...) {}

    template <typename Visitor>
    void enumerate(Visitor& v) {
        std::apply([&v](auto&... x) { (v(x), ...); }, values);
    }
    template <typename Visitor>
    void enumerate(Visitor& v) const {
        std::apply([&v](const auto&... x) { (v(x), ...); }, values);
    }
};

template <typename T>
std::vector<std::uint8_t> Encode(const T& value) {
    return tix::common::ShmSerialize(value);
}

template <typename T>
bool Decode(T& value, const std::uint8_t* data, std::size_t size) {
    return tix::common::ShmDeserialize(value, data, size).IsOk();
}

// The error a caller sees for a transport outcome.
inline ara::core::ErrorCode ToErrorCode(tix::bus::CallStatus status, std::uint32_t detail) {
    using tix::cm::type::ComErrc;
    switch (status) {
        case tix::bus::CallStatus::kNotOnline:
            return ara::core::ErrorCode(ComErrc::kNetworkBindingFailure);
        case tix::bus::CallStatus::kRefused:
            return ara::core::ErrorCode(ComErrc::kTrafficLimitExceeded);
        case tix::bus::CallStatus::kTooLarge:
            return ara::core::ErrorCode(ComErrc::kMessageTooLarge);
        case tix::bus::CallStatus::kNoReply:
            return ara::core::ErrorCode(ComErrc::kNoReply);
        case tix::bus::CallStatus::kHandlerError:
            return ara::core::ErrorCode(ComErrc::kApplicationError, static_cast<std::int32_t>(detail));
        case tix::bus::CallStatus::kConnectionLost:
        case tix::bus::CallStatus::kOk:
        default:
            return ara::core::ErrorCode(ComErrc::kCommunicationLinkError);
    }
}

// Numeric deployment of services: service id <-> service identifier text.
std::string ServiceIdentifierOf(std::uint16_t serviceId);
bool ServiceIdOf(const std::string& identifier, std::uint16_t& serviceId);
// Transport instance text of an instance identifier ("65535" = any -> "").
std::string TransportInstance(const std::string& instanceId);

// Test switches of the stand-in runtime.
namespace testing {
// SetMethodThreadNumber answers false while set.
void SetRefuseMethodThreadNumber(bool refuse);
bool RefuseMethodThreadNumber();
// Initialize of method or event adapters with this id fails (0 = none).
void SetFailInitializeId(std::uint32_t id);
std::uint32_t FailInitializeId();
// OfferService of this service identifier fails ("" = none).
void SetRefuseOfferService(const std::string& service);
bool RefuseOfferService(const std::string& service);
}  // namespace testing

}  // namespace internal
}  // namespace com
}  // namespace ara

#endif
