/*
 * Identifies played events by their address fields and holds message bytes in a buffer that can
 * change size. Each of the two setters fills the fields of its own transport and leaves the
 * others, service and instance ids included, as they were. The comparison operators then work on
 * those fields.
 */
#include "tix/tixbag/bag_types.h"

#include <new>
#include <tuple>

#include "securec.h"

namespace tix {
namespace tixbag {

void PlayedEventIndex::SetDDSEventIndex(tix::wardend::DriverType driverType, const std::string& topicName,
                                        const std::string& networkSegment, std::uint16_t domainId) {
    driverType_ = driverType;
    topicName_ = topicName;
    networkSegment_ = networkSegment;
    domainId_ = domainId;
}

void PlayedEventIndex::SetSOMEIPEventIndex(tix::wardend::DriverType driverType,
                                           const std::string& networkSegment, std::uint16_t eventId) {
    driverType_ = driverType;
    networkSegment_ = networkSegment;
    eventId_ = eventId;
}

bool PlayedEventIndex::operator<(const PlayedEventIndex& o) const {
    if (serviceId_ != o.serviceId_) {
        return serviceId_ < o.serviceId_;
    }
    const int seg = networkSegment_.compare(o.networkSegment_);
    if (seg != 0) {
        return seg < 0;
    }
    return std::tie(instanceId_, eventId_, topicName_, domainId_) <
           std::tie(o.instanceId_, o.eventId_, o.topicName_, o.domainId_);
}

bool PlayedEventIndex::operator==(const PlayedEventIndex& o) const {
    if (driverType_ != o.driverType_) {
        return false;
    }
    // The driver type decides what identifies an event: type 0 goes by topic and domain, type 1 by
    // event id.
    const auto type = static_cast<std::uint16_t>(driverType_);
    if (type == 0) {
        return serviceId_ == o.serviceId_ && instanceId_ == o.instanceId_ && topicName_ == o.topicName_ &&
               domainId_ == o.domainId_;
    }
    if (type == 1) {
        return serviceId_ == o.serviceId_ && instanceId_ == o.instanceId_ && eventId_ == o.eventId_;
    }
    return false;
}

// Size 0 is refused and changes nothing. The new block is allocated before the old one is freed,
// so a failed allocation leaves data and size as they were. An unchanged size keeps the block and
// zeroes it.
bool TixBuffer::SetSize(std::uint32_t n) {
    if (n == 0) {
        return false;
    }
    if (n != size_) {
        auto* fresh = new (std::nothrow) std::uint8_t[n];
        if (fresh == nullptr) {
            return false;
        }
        delete[] data_;
        data_ = fresh;
        size_ = n;
        return true;
    }
    return memset_s(data_, size_, 0, size_) == EOK;
}

void TixBuffer::Clear() {
    delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace tixbag
}  // namespace tix
