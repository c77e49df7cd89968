/*
 * Lets templates in a header reach the publisher and field client cores through plain functions,
 * so the core types can stay incomplete there. The functions take raw pointers and so express no
 * ownership: callers must keep the core alive during a call.
 */
#ifndef TIX_COM_DETAIL_CORE_API_H
#define TIX_COM_DETAIL_CORE_API_H

// Non-template entry points behind the templates of entities.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tix/cm/type/recv_buffer.h"
#include "tix/com/com_types.h"

namespace tix {
namespace com {
// A declaration is enough, as the functions below merely return references to it.
class MethodClient;
namespace utils {
class ThreadGroup;
}
namespace detail {

class PublisherCore;
class SubscriberCore;
class FieldClientCore;

bool PublisherValid(const PublisherCore* core);
// The chain is separate from the bytes; MbufChainOf in entities.h yields null for message types
// without one.
bool PublisherPublish(const PublisherCore* core, const std::uint8_t* data, std::size_t size, void* chain,
                      std::uint8_t e2eState);
std::int32_t PublisherInitState(const PublisherCore* core);
std::size_t PublisherSubscribers(const PublisherCore* core);
void PublisherShutdown(PublisherCore* core);

using RawSampleHandler = std::function<void(tix::cm::type::RecvBuffer buffer, const SampleInfo& info)>;
using FieldValueHandler =
    std::function<void(const std::uint8_t* data, std::size_t size, const SampleInfo& info)>;

bool FieldClientValid(const FieldClientCore* core);
std::int32_t FieldClientInitState(const FieldClientCore* core);
// Returns a reference; copy the client to keep it longer, since copies share its core.
const MethodClient& FieldClientGetter(const FieldClientCore* core);
const MethodClient& FieldClientSetter(const FieldClientCore* core);
void FieldClientShutdown(FieldClientCore* core);

}  // namespace detail
}  // namespace com
}  // namespace tix

#endif
