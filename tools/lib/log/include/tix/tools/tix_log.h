#ifndef TIX_TOOLS_TIX_LOG_H
#define TIX_TOOLS_TIX_LOG_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ara/vandu/common/log/logging.h"

namespace tix {

// Logging entry of libtixtools: context "TIXT", one line per returned stream.
class TixLog {
  public:
    using Stream = ara::vandu::common::log::LogStreamBuffer;

    // Initialises logging once per process.
    static void InitLog();
    static std::shared_ptr<ara::vandu::common::log::Log>& GetInstance();

    static Stream Verbose();
    static Stream Debug();
    static Stream Info();
    static Stream Warn();
    static Stream Error();
    // Rate-limited lines: the tag names the place, the limit is passed to the logger.
    static Stream Warn(const std::string& tag, std::uint32_t limit);
    static Stream Error(const std::string& tag, std::uint32_t limit);

  private:
    static std::once_flag logIsInitialized_;
    static std::shared_ptr<ara::vandu::common::log::Log> logger_;
};

}  // namespace tix

#endif
