/*
 * Converts between 20-digit time stamps (year to second, then six digits of microseconds) and
 * microsecond counts. One pair of functions treats the digits as a plain calendar without a time
 * zone, the other goes through the system's local time. Both pairs share the day arithmetic at the
 * top, and malformed or out-of-range input is answered with false.
 */
#include "kibo/analyzers/correlation_time.h"

#include <time.h>

namespace kibo {
namespace {

constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000LL;

bool AllDigits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Does no checks: the caller must have confirmed the length and that all characters are digits.
int Field(const std::string& s, std::size_t pos, std::size_t n) {
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // The year is taken to begin in March, which puts the leap day at its very end; January and
    // February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the shifted year is 1969, with era 4, yoe 369 and doy 306. That makes doe
    // 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down to the
    // right era.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must lie in 1 to 12, as it indexes the table.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

bool PeakTimeToMicros(const std::string& digits, std::int64_t& micros) {
    if (digits.size() != 20 || !AllDigits(digits)) {
        return false;
    }
    const int year = Field(digits, 0, 4);
    const int month = Field(digits, 4, 2);
    const int day = Field(digits, 6, 2);
    const int hour = Field(digits, 8, 2);
    const int minute = Field(digits, 10, 2);
    const int second = Field(digits, 12, 2);
    // The month is tested before DaysInMonth is called with it. A leap second, 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59) {
        return false;
    }
    const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    micros = seconds * 1000000 + Field(digits, 14, 6);
    return true;
}

bool MicrosToPeakTime(std::int64_t micros, std::string& digits) {
    std::int64_t days = micros / kMicrosPerDay;
    std::int64_t rest = micros % kMicrosPerDay;
    // Moves a time before 1970 into its own day: -1 becomes day -1 with 86399999999 microseconds,
    // the last one of 1969-12-31.
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(days, year, month, day);
    if (year < 0 || year > 9999) {
        return false;
    }
    const std::int64_t secondOfDay = rest / 1000000;
    const std::int64_t fields[] = {
        year, month, day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, rest % 1000000};
    const int widths[] = {4, 2, 2, 2, 2, 2, 6};
    // Fields are written from their last digit backwards over zeros. Hour 7 ends at position 10,
    // so it sets position 9 and leaves the leading 0.
    digits.assign(20, '0');
    std::size_t end = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        end += static_cast<std::size_t>(widths[i]);
        std::int64_t value = fields[i];
        for (std::size_t pos = end; value > 0; value /= 10) {
            digits[--pos] = static_cast<char>('0' + value % 10);
        }
    }
    return true;
}

bool LocalPeakTimeToEpochMicros(const std::string& digits, std::int64_t& epochMicros) {
    std::int64_t civil = 0;
    // Needed for its checks alone: mktime would quietly turn 31 February into a day in March.
    if (!PeakTimeToMicros(digits, civil)) {
        return false;
    }
    struct tm local {};
    local.tm_year = Field(digits, 0, 4) - 1900;
    local.tm_mon = Field(digits, 4, 2) - 1;
    local.tm_mday = Field(digits, 6, 2);
    local.tm_hour = Field(digits, 8, 2);
    local.tm_min = Field(digits, 10, 2);
    local.tm_sec = Field(digits, 12, 2);
    // Lets mktime decide whether summer time applies on that date.
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1)) {
        return false;
    }
    epochMicros = static_cast<std::int64_t>(seconds) * 1000000 + Field(digits, 14, 6);
    return true;
}

bool EpochMicrosToLocalPeakTime(std::int64_t epochMicros, std::string& digits) {
    std::int64_t seconds = epochMicros / 1000000;
    std::int64_t micros = epochMicros % 1000000;
    // Keeps the fraction within 0 to 999999 for instants before 1970.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    const time_t at = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&at, &local) == nullptr) {
        return false;
    }
    // Calendar fields as they read, then the usual 20-digit form.
    const std::int64_t civil =
        (DaysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * 86400 +
         local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) *
            1000000 +
        micros;
    return MicrosToPeakTime(civil, digits);
}

}  // namespace kibo
