#ifndef KIBO_ANALYZERS_CORRELATION_BASE_H
#define KIBO_ANALYZERS_CORRELATION_BASE_H

#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "kibo/analyzers/correlation_table_writer.h"
#include "kibo/analyzers/correlation_time.h"
#include "kibo/analyzers/happen_time_set.h"

namespace kibo {

// The correlation analyzer's settings, handed to every correlator.
struct CorrelationParam {
    std::string dataPath;    // the analysed tree, ending with "/"
    std::string outputFile;  // the correlation table
    std::uint32_t peakIntervalUs{0};
    std::string schedJob;
};

// (start, end) of one peak window, both 20 digits; a row lies inside when start < T < end.
using PeakWindow = std::pair<std::string, std::string>;
using PeakWindows = std::vector<PeakWindow>;

// Reads the first record line of the file and moves its "content" array into the
// value. With acceptObject an object "content" counts as an array of that one object.
bool LoadJsonContent(rapidjson::Document& doc, const std::string& path, rapidjson::Value& content,
                     bool acceptObject = false);
// LoadJsonContent of an analyzer record with the correlator's messages: an empty path
// (no record found) prints missing, unless that is null, and content that cannot be
// read prints failure, each after the tag.
bool LoadRecordContent(rapidjson::Document& doc, const std::string& path, const char* missing,
                       const char* failure, rapidjson::Value& content, bool acceptObject = false);
// One window per peak time, P - interval to P + interval in calendar time. A peak time
// that is no time gives no window.
void BuildPeakWindows(const std::vector<std::string>& peakTimes, std::uint32_t intervalUs,
                      PeakWindows& windows);
// True when some window holds the 20-digit time strictly inside.
bool InPeakWindow(const std::string& time, const PeakWindows& windows);
// Reads lines up to the next whose first field with "000" is a happen time. At the
// end of the file the line is emptied, the time kept, and the result is false.
bool ReadNextSourceRow(std::istream& in, std::string& line, std::string& happenTime);

// Extends the table with a source table's columns (the DDR and CPU correlators): the
// source header's fields after the first with the prefix, then the peak columns.
struct PeakColumn {
    std::string name;
    const PeakWindows* windows;
};
bool ExtendTableWithSource(const std::string& tablePath, const std::string& sourcePath,
                           const std::string& prefix, const std::vector<PeakColumn>& peaks,
                           std::vector<std::string>& sourceColumns, const std::string& source);

// Abstract base of the four correlators.
class CorrelationBase {
  public:
    CorrelationBase() = default;
    virtual ~CorrelationBase();
    CorrelationBase(const CorrelationBase&) = delete;
    CorrelationBase& operator=(const CorrelationBase&) = delete;

    virtual bool Process(const CorrelationParam& param, HappenTimeSet& happenTimes) = 0;
    // True when Process found the source's data, whose columns Save then owes the table.
    virtual bool HasData() const = 0;
    virtual bool Save(const std::string& tablePath) = 0;
};

// The single file of the directory named prefix + digits + "." + suffix; "" otherwise.
std::string FindSingleFile(const std::string& dir, const std::string& prefix, const std::string& suffix);
// Inserts "'" + first field + "000" of every data row of a source table.
bool CollectTableTimes(const std::string& path, HappenTimeSet& happenTimes);
// The source's single raw table (raw_data/<family>/<prefix>*.csv of the run) as path,
// with its times inserted; false, with the messages, when it is missing or cannot be
// read. openText heads the message of the latter.
bool LoadRawTable(const std::string& dataPath, const char* family, const char* prefix,
                  const std::string& source, const std::string& openText, std::string& path,
                  HappenTimeSet& happenTimes);

}  // namespace kibo

#endif
