#ifndef TIX_WARDEND_SRC_CONVERTER_LOG_H
#define TIX_WARDEND_SRC_CONVERTER_LOG_H

#include <memory>

#include "ara/vandu/common/log/logging.h"

#if __has_include("tix/cm/utils/log_initializer.h")
#include "tix/cm/utils/log_initializer.h"
#define TIX_WARDEND_HAS_LOG_INITIALIZER 1
#endif

namespace tix {
namespace wardend {
namespace config {

// The runtime's logger, through which the converters write.
inline std::shared_ptr<ara::vandu::common::log::Log> ConverterLog() {
#ifdef TIX_WARDEND_HAS_LOG_INITIALIZER
    return tix::cm::utils::LogInitializer::GetInstance()->GetLog();
#else
    return ara::vandu::common::log::Log::GetLog("TIXT");
#endif
}

}  // namespace config
}  // namespace wardend
}  // namespace tix

#endif
