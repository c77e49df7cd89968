#ifndef WARDEND_REGISTRY_REGISTRY_LOG_H
#define WARDEND_REGISTRY_REGISTRY_LOG_H

#if __has_include("logging/wrdn_log.h")
#include "logging/wrdn_log.h"
#else
#include "ara/vandu/common/log/logging.h"
namespace tix {
namespace wardend {
// Stand-in until the daemon's logging facade is in the tree.
struct WrdnLog {
    static std::shared_ptr<ara::vandu::common::log::Log>& Logger()
    {
        static std::shared_ptr<ara::vandu::common::log::Log> log = ara::vandu::common::log::Log::GetLog("WRDN");
        return log;
    }
    static ara::vandu::common::log::LogStreamBuffer Error() { return Logger()->Error(); }
    static ara::vandu::common::log::LogStreamBuffer Warn() { return Logger()->Warn(); }
    static ara::vandu::common::log::LogStreamBuffer Info() { return Logger()->Info(); }
    static ara::vandu::common::log::LogStreamBuffer Verbose() { return Logger()->Verbose(); }
};
}  // namespace wardend
}  // namespace tix
#endif

#endif
