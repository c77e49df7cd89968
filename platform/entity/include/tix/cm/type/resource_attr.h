#ifndef TIX_CM_TYPE_RESOURCE_ATTR_H
#define TIX_CM_TYPE_RESOURCE_ATTR_H

#include <string>

namespace tix {
namespace cm {
namespace type {

// Owner (user and group name) the runtime gives the resources of an entity.
struct ResourceAttr {
    std::string user;
    std::string group;
};

}  // namespace type
}  // namespace cm
}  // namespace tix

#endif
