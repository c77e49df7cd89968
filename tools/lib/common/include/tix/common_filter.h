#ifndef TIX_COMMON_FILTER_H
#define TIX_COMMON_FILTER_H

#include <cstdint>
#include <string>

#include "ara/core/string.h"

namespace tix {

// A user's narrowing of a query: uuid, network address (compared as text)
// and DDS domain id; 1000 means no domain was given.
struct CommonFilter {
    CommonFilter() = default;
    CommonFilter(const ara::core::String& uuid, const ara::core::String& networkIP,
                 const std::uint16_t& domainId)
        : uuid_(uuid), networkIP_(networkIP), domainId_(domainId) {}

    ara::core::String uuid_;
    ara::core::String networkIP_;
    std::uint16_t domainId_{1000};
};

}  // namespace tix

#endif
