#ifndef WARDEND_LOGGING_WRDN_LOG_H
#define WARDEND_LOGGING_WRDN_LOG_H

#include <memory>
#include <string>

#include "ara/vandu/common/log/logging.h"

namespace tix {

// The daemon's one door to the platform logger, context "WRDN".
class WrdnLog {
  public:
    // Binds to the "WRDN" context once at start-up; an unusable logger
    // costs one "[ERROR]: Log init failed!" line on standard output.
    static void InitLog();
    static ara::vandu::common::log::LogStreamBuffer Error();
    static ara::vandu::common::log::LogStreamBuffer Warn();
    static ara::vandu::common::log::LogStreamBuffer Info();
    static ara::vandu::common::log::LogStreamBuffer Verbose();
    // Warning stream whose tag the platform logger rate-limits to `limit`.
    static ara::vandu::common::log::LogStreamBuffer Warn(const std::string& tag, unsigned int limit);
    // Whether lines of that level are written now (for loops that would
    // otherwise ask once per line).
    static bool Enabled(ara::vandu::common::log::LogLevel level);

    // While the outermost one lives, the lines this thread writes through
    // the level functions (not the rate-limited warning) are gathered and
    // written together, in order, when it ends: for a pass over many
    // entries, whose per-entry lines would otherwise be written one by one.
    class Batch {
      public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        std::unique_ptr<ara::vandu::common::log::LogBatch> lines_;
    };

  private:
    static const std::shared_ptr<ara::vandu::common::log::Log>& Logger();
    static ara::vandu::common::log::LogStreamBuffer Line(ara::vandu::common::log::LogLevel level);
    static std::shared_ptr<ara::vandu::common::log::Log> logger_;
};

}  // namespace tix

#endif
