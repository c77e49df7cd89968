#ifndef ARA_LOG_LOGGING_H
#define ARA_LOG_LOGGING_H

#include <string_view>

#include "ara/log/common.h"
#include "ara/log/log_stream.h"
#include "ara/log/logger.h"

namespace ara {
namespace log {

// Process-wide set-up: application id, description, threshold and where the
// records go. With kFile they are appended to directoryPath + "/" + appId +
// ".log" (the directory is created when missing); with kConsole they go to
// standard error. Before the first call records go to standard error.
void InitLogging(std::string_view appId, std::string_view appDescription, LogLevel appDefaultLogLevel,
                 LogMode logMode, std::string_view directoryPath);

// The logger of a context, created on first use. Works before InitLogging and
// during static initialisation; the same arguments give the same logger.
Logger& CreateLogger(std::string_view ctxId, std::string_view ctxDescription,
                     LogLevel ctxDefaultLogLevel = LogLevel::kWarn);

}  // namespace log
}  // namespace ara

#endif
