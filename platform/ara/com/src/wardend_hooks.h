#ifndef ARA_COM_SRC_WARDEND_HOOKS_H
#define ARA_COM_SRC_WARDEND_HOOKS_H

#include <cstdint>
#include <memory>
#include <string>

namespace tix {
namespace cm {
namespace driver {
namespace dds {
class DDSEventInfo;
}
}  // namespace driver
}  // namespace cm
}  // namespace tix

namespace ara {
namespace com {
namespace internal {

// Tells the registration client (when one is loaded) that this application
// offers (isPub) or uses a method or an event of a service, or withdrew it.
void ReportMethod(const std::string& service, const std::string& instance, std::uint32_t methodId, bool isPub,
                  bool online);
void ReportEvent(const std::string& service, const std::string& instance, std::uint32_t eventId, bool isPub,
                 bool online, std::shared_ptr<tix::cm::driver::dds::DDSEventInfo> info = nullptr);

}  // namespace internal
}  // namespace com
}  // namespace ara

#endif
