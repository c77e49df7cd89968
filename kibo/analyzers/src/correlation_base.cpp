#include "kibo/analyzers/correlation_base.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "kibo/utils/utils.h"

namespace kibo {
namespace {

const char kTag[] = "[CorrelationAnalyzer] ";
constexpr std::int64_t kMicrosPerDay = 86400LL * 1000000LL;

bool AllDigits(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

int Field(const std::string& s, std::size_t pos, std::size_t n) {
    int value = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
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
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

CorrelationBase::~CorrelationBase() = default;

bool PeakTimeToMicros(const std::string& digits, std::int64_t& micros) {
    if (digits.size() != 20 || !AllDigits(digits.data(), digits.size())) {
        return false;
    }
    const int year = Field(digits, 0, 4);
    const int month = Field(digits, 4, 2);
    const int day = Field(digits, 6, 2);
    const int hour = Field(digits, 8, 2);
    const int minute = Field(digits, 10, 2);
    const int second = Field(digits, 12, 2);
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
    char text[96];
    std::snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d%06d", static_cast<int>(year), month, day,
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60), static_cast<int>(rest % 1000000));
    digits.assign(text, 20);
    return true;
}

bool LoadJsonContent(rapidjson::Document& doc, const std::string& path, rapidjson::Value& content,
                     bool acceptObject) {
    std::ifstream in(path);
    if (!in.is_open()) {
        std::cerr << kTag << "Failed to open the json file: " << path << std::endl;
        return false;
    }
    std::string line;
    std::getline(in, line);
    doc.Parse(line.c_str(), line.size());
    if (doc.HasParseError()) {
        std::cerr << kTag << "Error occurs when parsing json:"
                  << "Parse error." << std::endl;
        return false;
    }
    if (!doc.IsObject() || !doc.HasMember("content") ||
        !(doc["content"].IsArray() || (acceptObject && doc["content"].IsObject()))) {
        std::cerr << kTag << "Error occurs when parsing json:"
                  << "Json file lacks of required field [content]." << std::endl;
        return false;
    }
    rapidjson::Value& found = doc["content"];
    if (found.IsObject()) {
        rapidjson::Value array(rapidjson::kArrayType);
        array.PushBack(found, doc.GetAllocator());
        content = std::move(array);
    } else {
        content = std::move(found);
    }
    return true;
}

void BuildPeakWindows(const std::vector<std::string>& peakTimes, std::uint32_t intervalUs,
                      PeakWindows& windows) {
    for (const std::string& peak : peakTimes) {
        std::int64_t micros = 0;
        PeakWindow window;
        if (PeakTimeToMicros(peak, micros) && MicrosToPeakTime(micros - intervalUs, window.first) &&
            MicrosToPeakTime(micros + intervalUs, window.second)) {
            windows.push_back(std::move(window));
        }
    }
}

bool InPeakWindow(const std::string& time, const PeakWindows& windows) {
    if (time.empty()) {
        return false;
    }
    // Digit strings compare as numbers: the shorter is the smaller.
    auto less = [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    for (const PeakWindow& window : windows) {
        if (less(window.first, time) && less(time, window.second)) {
            return true;
        }
    }
    return false;
}

bool ReadNextSourceRow(std::istream& in, std::string& line, std::string& happenTime) {
    std::string text;
    while (std::getline(in, text)) {
        const std::size_t comma = text.find(',');
        std::string time = text.substr(0, comma) + "000";
        if (IsHappenTime(time)) {
            line = std::move(text);
            happenTime = std::move(time);
            return true;
        }
    }
    line.clear();
    return false;
}

std::string FindSingleFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    const std::vector<std::string> files = Utils::FindFilesByPattern(dir, prefix, suffix);
    return files.size() == 1 ? files.front() : std::string();
}

bool CollectTableTimes(const std::string& path, HappenTimeSet& happenTimes) {
    std::ifstream in(path);
    if (!in.is_open()) {
        return false;
    }
    std::string line;
    std::getline(in, line);
    std::string happenTime;
    while (ReadNextSourceRow(in, line, happenTime)) {
        happenTimes.Insert(happenTime);
    }
    return true;
}

bool ExtendTableWithSource(const std::string& tablePath, const std::string& sourcePath,
                           const std::string& prefix, const std::vector<PeakColumn>& peaks,
                           std::vector<std::string>& sourceColumns, const std::string& source) {
    std::ifstream sourceIn(sourcePath);
    std::ifstream table(tablePath);
    TableWriter out;
    if (!sourceIn.is_open() || !table.is_open() || !out.Open(tablePath)) {
        std::cerr << kTag << "Failed to open file for writting " << source << " data!" << std::endl;
        return false;
    }
    std::string line;
    std::getline(table, line);
    out.Append(line);
    std::string header;
    std::getline(sourceIn, header);
    if (!header.empty() && header.back() == '\r') {
        header.pop_back();
    }
    sourceColumns.clear();
    Utils::Split(header, ",", sourceColumns);
    for (std::size_t i = 1; i < sourceColumns.size(); ++i) {
        out.Append(prefix + sourceColumns[i] + ",");
    }
    for (const PeakColumn& peak : peaks) {
        out.Append(peak.name + ",");
    }
    out.Append('\n');
    const std::string filler(sourceColumns.size() > 1 ? sourceColumns.size() - 1 : 0, ',');

    std::string row;
    std::string rowTime;
    bool haveRow = ReadNextSourceRow(sourceIn, row, rowTime);
    while (std::getline(table, line)) {
        if (line.size() < HappenTimeSet::kLength) {
            continue;
        }
        const std::string key = line.substr(0, HappenTimeSet::kLength);
        // Rows out of order or repeated sort below the table row: pass over them.
        while (haveRow && rowTime < key) {
            haveRow = ReadNextSourceRow(sourceIn, row, rowTime);
        }
        out.Append(line);
        if (haveRow && rowTime == key) {
            out.Append(row.size() > 19 ? row.substr(19) : std::string());
            haveRow = ReadNextSourceRow(sourceIn, row, rowTime);
        } else {
            out.Append(filler);
        }
        const std::string time = key.substr(1);
        for (const PeakColumn& peak : peaks) {
            out.Append(InPeakWindow(time, *peak.windows) ? "1," : "0,");
        }
        out.Append('\n');
    }
    if (table.bad() || sourceIn.bad() || !out.Commit()) {
        std::cerr << kTag << "Failed to save " << source << " data." << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
