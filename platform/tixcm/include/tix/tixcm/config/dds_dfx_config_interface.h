#ifndef TIX_TIXCM_CONFIG_DDS_DFX_CONFIG_INTERFACE_H
#define TIX_TIXCM_CONFIG_DDS_DFX_CONFIG_INTERFACE_H

#include "ara/com/internal/bind_index.h"

namespace tix {
namespace cm {
namespace driver {
namespace dds {
class DDSEventInfo;
class DDSMethodInfo;
class DDSServiceDiscoveryInfo;
}  // namespace dds
}  // namespace driver
}  // namespace cm

namespace tixcm {
namespace config {

// Asked by the runtime for the DDS settings of an entity it sets up; true
// means the description was filled and is to be used. isClient: proxy side.
class DDSDfxConfigInterface {
  public:
    virtual ~DDSDfxConfigInterface() = default;
    virtual bool ReadEventData(const ara::com::internal::BindIndex& index,
                               tix::cm::driver::dds::DDSEventInfo& info, bool isClient) = 0;
    virtual bool ReadMethodData(const ara::com::internal::BindIndex& index,
                                tix::cm::driver::dds::DDSMethodInfo& info, bool isClient) = 0;
    virtual bool ReadServiceDiscoveryData(const ara::com::internal::BindIndex& index,
                                          tix::cm::driver::dds::DDSServiceDiscoveryInfo& info,
                                          bool isClient) = 0;
};

}  // namespace config
}  // namespace tixcm
}  // namespace tix

#endif
