/*
 * Client and server share these ids and records, and each record hands its fields to a visitor in
 * one fixed order, which both forms of enumerate must keep alike so that the two sides agree on
 * the layout.
 */
#ifndef TIX_E2E_RUNTIME_RT_TYPES_H
#define TIX_E2E_RUNTIME_RT_TYPES_H

// Records and ids of the test service that the runtime's end-to-end tests offer.

#include <cstdint>
#include <string>

#include "tix/cm/type/service_identifier_type.h"

namespace rt {

constexpr tix::cm::type::ServiceIdentifierType kService{"/tix/test/RuntimeEcho"};
constexpr std::uint32_t kEchoMethod = 1;
constexpr std::uint32_t kSampleEvent = 5;

struct EchoRequest {
    std::string text;
    // Time the server's handler sleeps before it answers; 0 skips the sleep.
    std::uint32_t sleepMs{0};
    template <typename V>
    void enumerate(V& v) {
        v(text);
        v(sleepMs);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(text);
        v(sleepMs);
    }
};

struct EchoReply {
    std::string text;
    // The client's name as the server saw it during the call.
    std::string caller;
    std::string instance;
    template <typename V>
    void enumerate(V& v) {
        v(text);
        v(caller);
        v(instance);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(text);
        v(caller);
        v(instance);
    }
};

struct Sample {
    std::uint32_t seq{0};
    std::string payload;
    template <typename V>
    void enumerate(V& v) {
        v(seq);
        v(payload);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(seq);
        v(payload);
    }
};

}  // namespace rt

#endif
