/*
 * Holds what the publisher and the subscriber must agree on: the service name, the event number
 * and the payload.
 */
#ifndef EXAMPLES_PUBSUB_GREETING_H
#define EXAMPLES_PUBSUB_GREETING_H

#include <cstdint>
#include <string>

#include "tix/cm/type/service_identifier_type.h"

namespace example {

constexpr tix::cm::type::ServiceIdentifierType kGreetingService{"/example/pubsub/GreetingService"};
constexpr std::uint32_t kGreetingEvent = 1;

struct Greeting {
    std::uint32_t seq{0};
    std::string text;
    // Visits seq, then text; the const overload must keep the same order.
    template <typename V>
    void enumerate(V& v) {
        v(seq);
        v(text);
    }
    template <typename V>
    void enumerate(V& v) const {
        v(seq);
        v(text);
    }
};

}  // namespace example

#endif
