#ifndef ARA_COM_INTERNAL_BIND_INDEX_H
#define ARA_COM_INTERNAL_BIND_INDEX_H

#include <string>

namespace ara {
namespace com {
namespace internal {

// Which service instance a runtime entity belongs to.
struct BindIndex {
    std::string serviceIdentifier;  // the service's identifier text (its instance path)
    std::string instanceId;
    bool operator<(const BindIndex& o) const {
        return serviceIdentifier != o.serviceIdentifier ? serviceIdentifier < o.serviceIdentifier
                                                        : instanceId < o.instanceId;
    }
    bool operator==(const BindIndex& o) const {
        return serviceIdentifier == o.serviceIdentifier && instanceId == o.instanceId;
    }
};

}  // namespace internal
}  // namespace com
}  // namespace ara

#endif
