#ifndef TIX_TOOLS_EVENT_TIX_EVENT_ECHO_RECEIVE_H
#define TIX_TOOLS_EVENT_TIX_EVENT_ECHO_RECEIVE_H

// The receive state of one echo subscription.

#include <atomic>
#include <memory>

#include "tix/tools/datatype/tix_deserializer.h"
#include "tix/tools/event/tix_event_echo.h"

namespace tix {
namespace tixevent {

// What the receive function of one subscription works with; shared with the
// runtime's threads and left unchanged while they run.
struct TixEventEcho::Sink {
    String eventName;
    String dataType;
    TextCallback textCallback;
    SampleCallback sampleCallback;
    Protocol protocol{PROTOCOL_NONE};
    bool isRawDataTransport{false};
    bool isE2E{false};
    bool usePdu{false};
    tix::wardend::PduConfigInfo pdu;
    ara::core::Optional<tix::wardend::SerializationNode> someipNode;
    tix::wardend::SerializationType serializationType{tix::wardend::SerializationType::CM};
    // Set by Stop before the subscriber is shut down.
    std::shared_ptr<std::atomic<bool>> stopped;
    CustomDeserializer customDeserializer;
    // The object's output format (a later Echo may change it).
    const std::atomic<std::uint8_t>* format{nullptr};
    TixDeserializer::QueryFunction query;
    // Whether the last type query left a daemon without an answer.
    const std::atomic<bool>* typesUnanswered{nullptr};

    // The decoder of every sample, chosen by ChooseDecoder from the fields
    // above once they are set (when subscribing): the SOME/IP tree decoder,
    // the signal-based one or the plain one. None with a custom decoder, or
    // for a serialization type that no decoder takes.
    std::unique_ptr<TixDeserializer> decoder;
    void ChooseDecoder();
};

}  // namespace tixevent
}  // namespace tix

#endif
