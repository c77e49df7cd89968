/*
 * Shared helpers behind the communication entities: process-wide singletons, service names, name
 * lookup and wire encoding. A configured name goes through ResolveEvent or ResolveMethod, which
 * try the DDS configuration before the SOME/IP one and return a target holding the configuration
 * and the service text built from it. EncodeChain and DecodeChain are inverses and must change
 * together, since both spell out the same byte layout by hand. TrackEntity and ShutdownAllEntities
 * share one mutex-guarded list of weak references, so tracking does not keep an entity alive.
 */
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "internal.h"
#include "tix/com/detail/knobs.h"

namespace tix {
namespace com {
namespace detail {

std::shared_ptr<ara::vandu::common::log::Log> Logger() {
    // Allocated once and not freed, so code running during static destruction at process exit can
    // still log.
    static auto* log =
        new std::shared_ptr<ara::vandu::common::log::Log>(ara::vandu::common::log::Log::GetLog("TCOM"));
    return *log;
}

Knobs& TheKnobs() {
    static auto* knobs = new Knobs();
    return *knobs;
}

namespace {
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<EntityCore>> entities;
};
Registry& TheRegistry() {
    static auto* r = new Registry();
    return *r;
}
}  // namespace

void TrackEntity(const std::shared_ptr<EntityCore>& entity) {
    Registry& r = TheRegistry();
    // The lock covers both the sweep and the insertion, so a concurrent ShutdownAllEntities takes
    // the list either before or after this entity is added.
    std::lock_guard<std::mutex> lock(r.mutex);
    // Drop the expired ones now and then so the list stays small.
    if (r.entities.size() >= 64U && r.entities.size() % 64U == 0U) {
        // With 64 entries of which 10 are alive, the list shrinks to 10 and then takes the new
        // one. If all 64 are alive, nothing is dropped and the next sweep comes at 128.
        std::vector<std::weak_ptr<EntityCore>> alive;
        for (auto& w : r.entities) {
            if (!w.expired()) {
                alive.push_back(w);
            }
        }
        r.entities.swap(alive);
    }
    r.entities.push_back(entity);
}

void ShutdownAllEntities() {
    std::vector<std::weak_ptr<EntityCore>> all;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The list is taken out under the lock and walked without it, so an entity's Shutdown may
        // block, or reach TrackEntity from another thread, without deadlock. Entities tracked
        // after the swap wait for the next call.
        all.swap(r.entities);
    }
    for (auto& w : all) {
        // The strong reference keeps the entity alive for the whole Shutdown call; entities
        // already destroyed are skipped.
        if (auto e = w.lock()) {
            e->Shutdown();
        }
    }
}

std::string DdsEventService(std::int16_t domainId, const std::string& topic) {
    return "tix.dds.event/" + std::to_string(domainId) + "/" + topic;
}
// On the wire a notification's id always carries the top bit; configurations
// write it with or without, so both forms name one event.
std::string SomeipEventService(std::uint16_t serviceId, std::uint16_t instanceId, std::uint16_t eventId) {
    constexpr std::uint16_t kEventIdTopBit = 0x8000U;
    // The mask makes ids 0x8001 and 0x0001 both end in "/1", so publisher and subscriber meet
    // whichever form each configuration uses.
    return "tix.someip.event/" + std::to_string(serviceId) + "/" + std::to_string(instanceId) + "/" +
           std::to_string(static_cast<unsigned>(eventId & ~kEventIdTopBit & 0xFFFF));
}
std::string DdsMethodService(std::int16_t domainId, const std::string& requestTopic) {
    return "tix.dds.method/" + std::to_string(domainId) + "/" + requestTopic;
}
std::string SomeipMethodService(std::uint16_t serviceId, std::uint16_t instanceId, std::uint16_t methodId) {
    return "tix.someip.method/" + std::to_string(serviceId) + "/" + std::to_string(instanceId) + "/" +
           std::to_string(methodId);
}

// The process id separates processes and the atomic counter separates calls within one, even
// concurrent ones: process 4242 gets "4242.1", then "4242.2".
std::string UniqueInstance() {
    static std::atomic<std::uint64_t> seq{0U};
    return std::to_string(getpid()) + "." + std::to_string(++seq);
}

// Prefers the exact network. Failing that, a service configured on a single network is accepted,
// but with two or more candidates the choice would be ambiguous and the result is null.
std::shared_ptr<config::SOMEIPServiceConfig> FindService(std::uint16_t serviceId, std::uint16_t instanceId,
                                                         const std::string& network) {
    if (auto s = config::Config::GetSOMEIPServiceConfig(serviceId, instanceId, network)) {
        return s;
    }
    auto all = config::Config::GetSOMEIPServiceConfigs(serviceId, instanceId);
    return all.size() == 1U ? all.front() : nullptr;
}

// A null event gives a default target. A null service is accepted and passed on, because the
// service text needs only the ids from the event.
EventTarget SomeipEventTarget(const std::shared_ptr<config::SOMEIPEventConfig>& event,
                              const std::shared_ptr<config::SOMEIPServiceConfig>& service) {
    EventTarget t;
    if (event == nullptr) {
        return t;
    }
    t.someip = event;
    t.service = service;
    t.serviceText = SomeipEventService(event->GetServiceId(), event->GetInstanceId(), event->GetEventId());
    return t;
}

// A name configured for both transports resolves to DDS. With neither, the default target is
// returned.
EventTarget ResolveEvent(const std::string& name) {
    EventTarget t;
    if (auto dds = config::Config::GetDDSEventConfig(name)) {
        t.dds = dds;
        t.serviceText = DdsEventService(dds->GetDomainId(), dds->GetEventTopicName());
        return t;
    }
    if (auto someip = config::Config::GetSOMEIPEventConfig(name)) {
        return SomeipEventTarget(
            someip, FindService(someip->GetServiceId(), someip->GetInstanceId(), someip->GetNetwork()));
    }
    return t;
}

MethodTarget SomeipMethodTarget(const std::shared_ptr<config::SOMEIPMethodConfig>& method,
                                const std::shared_ptr<config::SOMEIPServiceConfig>& service) {
    MethodTarget t;
    if (method == nullptr) {
        return t;
    }
    t.someip = method;
    t.service = service;
    t.serviceText =
        SomeipMethodService(method->GetServiceId(), method->GetInstanceId(), method->GetMethodId());
    return t;
}

MethodTarget ResolveMethod(const std::string& name) {
    MethodTarget t;
    if (auto dds = config::Config::GetDDSMethodConfig(name)) {
        t.dds = dds;
        t.serviceText = DdsMethodService(dds->GetDomainId(), dds->GetRequestTopicName());
        return t;
    }
    if (auto someip = config::Config::GetSOMEIPMethodConfig(name)) {
        return SomeipMethodTarget(
            someip, FindService(someip->GetServiceId(), someip->GetInstanceId(), someip->GetNetwork()));
    }
    return t;
}

namespace {

// Least significant byte first, whatever the host order: 0x01020304 is written as 04 03 02 01.
void PutU32(bus::Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// Reads a u32 when 4 bytes remain.
bool GetU32(const bus::Bytes& in, std::size_t& pos, std::uint32_t& v) {
    // Relies on pos never exceeding the size, otherwise the unsigned subtraction would wrap. The
    // readers keep this true by advancing pos only after a successful check.
    if (in.size() - pos < 4U) {
        return false;
    }
    v = 0U;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(in[pos + static_cast<std::size_t>(i)]) << (8 * i);
    }
    pos += 4U;
    return true;
}

bool GetBytes(const bus::Bytes& in, std::size_t& pos, std::uint32_t n, std::vector<std::uint8_t>& out) {
    // Comparing with the remaining bytes, before anything is copied, means a huge n from the
    // message neither overflows pos + n nor causes an allocation.
    if (in.size() - pos < n) {
        return false;
    }
    out.assign(in.begin() + static_cast<std::ptrdiff_t>(pos),
               in.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return true;
}

}  // namespace

// Layout: private size, private bytes, buffer count, then for each buffer its private size,
// private bytes, data length and valid data, with sizes and count as 32-bit numbers. A first pass
// measures and validates, so out is untouched when the result is false. The chain must not change
// between the two passes.
bool EncodeChain(const std::uint8_t* priv, std::size_t privSize, const dp::Mbuf* head, bus::Bytes& out) {
    const std::size_t count = dp::ChainLength(head);
    // The 8 bytes are the private size and the count. With 3 private bytes and one buffer of 2
    // private and 5 valid data bytes, the total is 8 + 3 + 8 + 2 + 5 = 26.
    std::size_t total = 8U + privSize;
    for (std::size_t i = 0; i < count; ++i) {
        const dp::Mbuf* m = dp::ChainAt(const_cast<dp::Mbuf*>(head), i);
        if (m == nullptr) {
            return false;
        }
        total += 8U + m->priv.size() + dp::ValidLength(*m);
        if (total > bus::kMaxMessageSize) {
            return false;
        }
    }
    // Needed for an empty chain, where the loop and its check do not run.
    if (total > bus::kMaxMessageSize) {
        return false;
    }
    out.clear();
    out.reserve(total);
    PutU32(out, static_cast<std::uint32_t>(privSize));
    out.insert(out.end(), priv, priv + privSize);
    PutU32(out, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        // Not checked for null again, because the measuring pass already rejected a chain with a
        // null buffer.
        const dp::Mbuf* m = dp::ChainAt(const_cast<dp::Mbuf*>(head), i);
        PutU32(out, static_cast<std::uint32_t>(m->priv.size()));
        out.insert(out.end(), m->priv.begin(), m->priv.end());
        const std::size_t len = dp::ValidLength(*m);
        PutU32(out, static_cast<std::uint32_t>(len));
        out.insert(out.end(), m->data.begin(), m->data.begin() + static_cast<std::ptrdiff_t>(len));
    }
    return true;
}

// Returns null for a truncated or malformed body. A count of 0 is valid and gives a chain without
// buffers.
std::shared_ptr<ReceivedChain> DecodeChain(const bus::Bytes& body) {
    auto chain = std::make_shared<ReceivedChain>();
    std::size_t pos = 0U;
    std::uint32_t privSize = 0U;
    std::uint32_t count = 0U;
    if (!GetU32(body, pos, privSize) || !GetBytes(body, pos, privSize, chain->privateBytes) ||
        !GetU32(body, pos, count)) {
        return nullptr;
    }
    // Each buffer takes at least 8 bytes: a count beyond that is malformed.
    if (count > (body.size() - pos) / 8U) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        auto m = std::make_unique<dp::Mbuf>();
        std::uint32_t p = 0U;
        std::uint32_t d = 0U;
        if (!GetU32(body, pos, p) || !GetBytes(body, pos, p, m->priv) || !GetU32(body, pos, d) ||
            !GetBytes(body, pos, d, m->data)) {
            return nullptr;
        }
        // Only valid bytes were sent, so the received buffer is exactly full; any spare capacity
        // on the sender's side is lost.
        m->length = m->data.size();
        chain->buffers.push_back(std::move(m));
    }
    // Leftover bytes mean that the sizes and the body disagree, so the whole message is refused.
    if (pos != body.size()) {
        return nullptr;
    }
    // The head lists the others through raw pointers, which stay valid only while the
    // ReceivedChain owning the buffers lives. Starting at 1 also keeps front() from being called
    // on an empty list.
    for (std::size_t i = 1; i < chain->buffers.size(); ++i) {
        chain->buffers.front()->next.push_back(chain->buffers[i].get());
    }
    return chain;
}

// Byte 0 is the kind, byte 1 the e2e value, bytes 2 to 9 the domain and 10 to 13 the code, both
// least significant byte first; the payload starts at 14.
bus::Bytes EncodeReply(std::uint8_t kind, std::uint8_t e2e, std::uint64_t domain, std::int32_t code,
                       const std::uint8_t* payload, std::size_t size) {
    bus::Bytes out;
    out.reserve(kReplyHeader + size);
    out.push_back(kind);
    out.push_back(e2e);
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<std::uint8_t>(domain >> (8 * i)));
    }
    // Converted to unsigned so that a negative code shifts predictably: -1 becomes four 0xFF
    // bytes.
    const auto c = static_cast<std::uint32_t>(code);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
    }
    // Lets a reply without payload pass a null pointer.
    if (size != 0U) {
        out.insert(out.end(), payload, payload + size);
    }
    return out;
}

std::int32_t SomeipInitState(bool isSomeip) {
    return isSomeip ? TheKnobs().someipAppInitState.load() : 0;
}

}  // namespace detail
}  // namespace com
}  // namespace tix
