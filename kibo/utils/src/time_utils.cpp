/*
 * Converts between milliseconds since the epoch and local-time stamps of 17 digits: fourteen for
 * date and time, as in 20250303090507, then three for milliseconds. Both directions use the
 * process's time zone, so a stamp means the same instant only to a reader in the same zone. The
 * converters that return bool write their output as the last step, so a failed call leaves the
 * caller's value as it was.
 */
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <iostream>

#include "kibo/utils/utils.h"

namespace kibo {

bool Utils::GetCurrentTimeStamp(std::string& out) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    time_t seconds = now.tv_sec;
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) {
        return false;
    }
    char buf[80] = {};
    if (strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local) == 0) {
        return false;
    }
    char ms[8] = {};
    std::snprintf(ms, sizeof ms, "%03d", static_cast<int>(now.tv_usec / 1000));
    out = std::string(buf) + ms;
    return true;
}

bool Utils::TimeStampToString(std::uint64_t epochMs, std::string& out) {
    char ms[8] = {};
    std::snprintf(ms, sizeof ms, "%03u", static_cast<unsigned>(epochMs % 1000U));
    const std::uint64_t wholeSeconds = epochMs / 1000U;
    // The limit is 2^31 seconds: 2147483647999 ms is the last value accepted.
    if (wholeSeconds >= 2147483648ULL) {
        std::cerr << "[kibo_utils] Error: The timestamp is too large to convert to a string!" << std::endl;
        return false;
    }
    time_t seconds = static_cast<time_t>(wholeSeconds);
    struct tm local {};
    if (localtime_r(&seconds, &local) == nullptr) {
        std::cerr << "[kibo_utils] Error: tm is nullptr. Failed to convert timeStamp to timeString!"
                  << std::endl;
        return false;
    }
    char buf[80] = {};
    if (strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local) == 0) {
        std::cerr << "[kibo_utils] Error: strftime return 0. Failed to convert timeStamp to timeString!"
                  << std::endl;
        return false;
    }
    out = std::string(buf) + ms;
    return true;
}

bool Utils::StringToTimeStamp(const std::string& stamp, std::uint64_t& epochMs) {
    // Fourteen date digits and at least three for milliseconds. A longer tail is read whole, so a
    // tail of 1234 adds 1234 ms.
    if (stamp.size() < 17) {
        std::cerr << "[kibo_utils] The length of TimeStr is incorrect!" << std::endl;
        return false;
    }
    const std::string msText = stamp.substr(14);
    // Eighteen digits fit in 64 bits, so stoull below cannot throw for range, and the digit check
    // keeps it from throwing for bad text.
    if (msText.size() > 18 || msText.find_first_not_of("0123456789") != std::string::npos) {
        std::cerr << "[kibo_utils] Error: The milliseconds of TimeStr are not a number!" << std::endl;
        return false;
    }
    const std::uint64_t ms = std::stoull(msText);
    const std::string dateText = stamp.substr(0, 14);
    struct tm local {};
    const char* end = strptime(dateText.c_str(), "%Y%m%d%H%M%S", &local);
    if (end == nullptr || *end != '\0') {
        std::cerr << "[kibo_utils] Error: strptime Failed to convert timeString to tm!!" << std::endl;
        return false;
    }
    // Let mktime decide whether summer time was in force at that moment, so that a
    // stamp made by GetCurrentTimeStamp reads back as the same instant all year.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    // mktime returns -1 on failure; the test also turns away moments before 1970.
    if (seconds < 0) {
        std::cerr << "[kibo_utils] Error: Failed to convert timeString to timeStamp!" << std::endl;
        return false;
    }
    epochMs = static_cast<std::uint64_t>(seconds) * 1000U + ms;
    return true;
}

bool Utils::TimeStampToSeconds(const std::string& text, std::uint32_t& seconds) {
    std::uint32_t v = 0;
    if (!StrToUint(text, v)) {
        std::cerr << "[kibo_utils] Failed to convert timestamp to seconds!" << std::endl;
        return false;
    }
    // The digits are read as minutes, two digits of seconds and three of milliseconds: 1234567
    // gives 12 * 60 + 34 = 754, with the 567 ms dropped.
    seconds = (v / 100000U) * 60U + (v % 100000U) / 1000U;
    return true;
}

void Utils::GetTimeStampFromFileName(const std::string& fileName, std::string& out) {
    std::vector<std::string> pieces;
    Split(fileName, "_", pieces);
    if (pieces.empty()) {
        out.clear();
        return;
    }
    // A copy, because Split adds to the same list: a_b.c.d leaves a, b.c.d, b, c, d, and dropping
    // the final piece yields c. Without a dot, as in prefix_nodot, the piece from the first split
    // remains.
    const std::string last = pieces.back();
    Split(last, ".", pieces);
    pieces.pop_back();
    out = pieces.empty() ? std::string() : pieces.back();
}

}  // namespace kibo
