#ifndef KIBO_ANALYZERS_CORRELATION_TIME_H
#define KIBO_ANALYZERS_CORRELATION_TIME_H

#include <cstdint>
#include <string>

namespace kibo {

// 20 digits "YYYYMMDDHHMMSSmmmuuu" to microseconds on a calendar axis (the fields taken
// as they are, no time zone applied), and back. False for a text that is no such time.
bool PeakTimeToMicros(const std::string& digits, std::int64_t& micros);
bool MicrosToPeakTime(std::int64_t micros, std::string& digits);
// The same digits read as local time of this machine's zone (summer time as it was in
// force then) to microseconds since the epoch, and back to local calendar digits.
bool LocalPeakTimeToEpochMicros(const std::string& digits, std::int64_t& epochMicros);
bool EpochMicrosToLocalPeakTime(std::int64_t epochMicros, std::string& digits);

}  // namespace kibo

#endif
