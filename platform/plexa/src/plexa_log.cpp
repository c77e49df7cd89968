/*
 * Provides one process-wide logger and maps numeric codes onto ara::log modes and levels, giving
 * every code some valid result.
 */
#include "plexa/plexa_log.h"

namespace Plexa {

PlexaLogger& PlexaLogger::GetInstance() {
    // Never deleted, so code running during static destruction can still log.
    static PlexaLogger* instance = new PlexaLogger();
    return *instance;
}

PlexaLogger::PlexaLogger()
    : logger_(
          &ara::log::CreateLogger("PLXA", "Accelerator application framework", ara::log::LogLevel::kWarn)) {}

ara::log::LogMode ParseLogMode(std::uint32_t code) {
    // Higher bits are dropped: 8 becomes 0 and means console.
    std::uint32_t bits = code & 0x7U;
    if (bits == 0) {
        return ara::log::LogMode::kConsole;
    }
    return static_cast<ara::log::LogMode>(bits);
}

ara::log::LogLevel ParseLogLevel(std::uint32_t code) {
    if (code >= static_cast<std::uint32_t>(ara::log::LogLevel::kVerbose)) {
        return ara::log::LogLevel::kVerbose;
    }
    return static_cast<ara::log::LogLevel>(code);
}

}  // namespace Plexa
