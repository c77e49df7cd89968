#ifndef TIX_CM_UTILS_LOG_INITIALIZER_H
#define TIX_CM_UTILS_LOG_INITIALIZER_H

#include <memory>

#include "ara/vandu/common/log/logging.h"

namespace tix {
namespace cm {
namespace utils {

// The runtime's logger (context "TICM"), shared with the libraries inside the runtime.
class LogInitializer {
  public:
    static std::shared_ptr<LogInitializer> GetInstance();
    std::shared_ptr<ara::vandu::common::log::Log> GetLog() const { return log_; }

    LogInitializer();

  private:
    std::shared_ptr<ara::vandu::common::log::Log> log_;
};

}  // namespace utils
}  // namespace cm
}  // namespace tix

#endif
