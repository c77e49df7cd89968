#ifndef TIX_WARDEND_SRC_CONVERTER_LOG_H
#define TIX_WARDEND_SRC_CONVERTER_LOG_H

#include <memory>

#include "ara/vandu/common/log/logging.h"
#include "tix/cm/utils/log_initializer.h"

namespace tix {
namespace wardend {
namespace config {

// The runtime's logger, through which the converters write.
inline std::shared_ptr<ara::vandu::common::log::Log> ConverterLog() {
    return tix::cm::utils::LogInitializer::GetInstance()->GetLog();
}

}  // namespace config
}  // namespace wardend
}  // namespace tix

#endif
