/*
 * Shared steps for turning one source's files into columns of the common table. While a source is
 * processed, LoadRawTable finds its CSV and adds the row times to the common set, and the JSON
 * loaders with BuildPeakWindows turn peak stamps into time windows. When it is saved,
 * ExtendTableWithSource joins the CSV to the table by time and marks the rows that lie inside a
 * window. The join reads both sides once, forwards, so both have to be in ascending time order.
 */
#include "kibo/analyzers/correlation_base.h"

#include <algorithm>
#include <fstream>
#include <iostream>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"

namespace kibo {
namespace {

const char kTag[] = "[CorrelationAnalyzer] ";

// The cells of a source row ("v1,v2,...,"), cut or padded with empty cells to the
// header's count, so that a short or long row never shifts the columns after it.
std::string FitCells(std::string cells, std::size_t count) {
    // The loop below stops when the count is reached, which cannot happen for 0, so without this
    // return the cells would be kept uncut.
    if (count == 0) {
        return std::string();
    }
    // A carriage return from a CRLF file has to go before the comma test, or it would become part
    // of the last cell.
    if (!cells.empty() && cells.back() == '\r') {
        cells.pop_back();
    }
    if (!cells.empty() && cells.back() != ',') {
        cells.push_back(',');
    }
    std::size_t have = 0;
    std::size_t end = 0;
    for (std::size_t at = cells.find(','); at != std::string::npos; at = cells.find(',', at + 1)) {
        ++have;
        end = at + 1;
        if (have == count) {
            break;
        }
    }
    // For a count of 2, "7,8,9," stops at the second comma with end 4 and becomes "7,8,", while
    // "7," has one cell and is padded to "7,,".
    cells.resize(have == count ? end : cells.size());
    cells.append(count - std::min(have, count), ',');
    return cells;
}

}  // namespace

CorrelationBase::~CorrelationBase() = default;

// Only the first line of the file is parsed. On success content is an array, moved out of doc but
// still using doc's memory, so doc must outlive it.
bool LoadJsonContent(rapidjson::Document& doc, const std::string& path, rapidjson::Value& content,
                     bool acceptObject) {
    std::ifstream in(path);
    if (!in.is_open()) {
        std::cerr << kTag << "Failed to open the json file: " << path << std::endl;
        return false;
    }
    std::string line;
    std::getline(in, line);
    if (!Utils::ParseJsonBounded(doc, line.data(), line.size())) {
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
    // A single object is wrapped in a one-element array, so callers can loop over content without
    // asking which form the file had.
    if (found.IsObject()) {
        rapidjson::Value array(rapidjson::kArrayType);
        array.PushBack(found, doc.GetAllocator());
        content = std::move(array);
    } else {
        content = std::move(found);
    }
    return true;
}

bool LoadRecordContent(rapidjson::Document& doc, const std::string& path, const char* missing,
                       const char* failure, rapidjson::Value& content, bool acceptObject) {
    // A null missing text turns the empty-path check off, and the path then goes straight to the
    // loader.
    if (missing != nullptr && path.empty()) {
        std::cerr << kTag << missing << std::endl;
        return false;
    }
    if (!LoadJsonContent(doc, path, content, acceptObject)) {
        std::cerr << kTag << failure << std::endl;
        return false;
    }
    return true;
}

void BuildPeakWindows(const std::vector<std::string>& peakTimes, std::uint32_t intervalUs,
                      PeakWindows& windows) {
    for (const std::string& peak : peakTimes) {
        std::int64_t micros = 0;
        PeakWindow window;
        // A stamp that fails any of the three conversions is skipped without a message, so there
        // may be fewer windows than peaks. With an interval of 500000, a peak at 12 s gives a
        // window from 11.5 s to 12.5 s. Windows are appended to those already present.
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
        // By length "999" is below "1000", where a plain text comparison would say the opposite.
        // This holds only for numbers without leading zeros.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    };
    for (const PeakWindow& window : windows) {
        // Both ends are excluded, so an interval of 0, which makes the two ends equal, matches no
        // time at all.
        if (less(window.first, time) && less(time, window.second)) {
            return true;
        }
    }
    return false;
}

// Passes over lines whose first cell does not form a happen time, such as blank ones. At the end
// of the input happenTime keeps its earlier value, so callers must test the result before using
// it.
bool ReadNextSourceRow(std::istream& in, std::string& line, std::string& happenTime) {
    std::string text;
    while (std::getline(in, text)) {
        const std::size_t comma = text.find(',');
        // The CPU and DDR code appends the same three zeros to the JSON peak stamps, which keeps
        // the two comparable. line itself keeps the shorter stamp.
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
    // Several matches count as none, because nothing here says which file belongs to the run.
    return files.size() == 1 ? files.front() : std::string();
}

bool CollectTableTimes(const std::string& path, HappenTimeSet& happenTimes) {
    std::ifstream in(path);
    if (!in.is_open()) {
        return false;
    }
    std::string line;
    // The first line is the header and is dropped; a file with nothing more still counts as read
    // and adds no times.
    std::getline(in, line);
    std::string happenTime;
    while (ReadNextSourceRow(in, line, happenTime)) {
        happenTimes.Insert(happenTime);
    }
    return true;
}

bool LoadRawTable(const std::string& dataPath, const char* family, const char* prefix,
                  const std::string& source, const std::string& openText, std::string& path,
                  HappenTimeSet& happenTimes) {
    const std::string rawDir = layout::RawDataDir(dataPath, family);
    path = FindSingleFile(rawDir, prefix, "csv");
    if (path.empty()) {
        std::cerr << kTag << source << " raw data not exist in dir:" << rawDir << std::endl;
        std::cerr << kTag << "Failed to get " << source << " raw data, skip " << source << "." << std::endl;
        return false;
    }
    if (!CollectTableTimes(path, happenTimes)) {
        std::cerr << kTag << openText << path << std::endl;
        std::cerr << kTag << "Failed to get " << source << " time stamp, skip " << source << "." << std::endl;
        return false;
    }
    return true;
}

bool ExtendTableWithSource(const std::string& tablePath, const std::string& sourcePath,
                           const std::string& prefix, const std::vector<PeakColumn>& peaks,
                           std::vector<std::string>& sourceColumns, const std::string& source) {
    std::ifstream sourceIn(sourcePath);
    std::ifstream table(tablePath);
    TableWriter out;
    // The old table is read while the new one is written under the same path, so the writer must
    // leave the old content readable until Commit.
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
    // Column 0 is the source's own time, which the table already has. With the prefix "cpu_", the
    // header "time,a,b" adds "cpu_a,cpu_b,".
    for (std::size_t i = 1; i < sourceColumns.size(); ++i) {
        out.Append(prefix + sourceColumns[i] + ",");
    }
    for (const PeakColumn& peak : peaks) {
        out.Append(peak.name + ",");
    }
    out.Append('\n');
    // The test avoids an unsigned wrap when the header is empty.
    const std::size_t cells = sourceColumns.size() > 1 ? sourceColumns.size() - 1 : 0;
    const std::string filler(cells, ',');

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
        // Source times 3, 3, 5 against table times 3, 4, 5: the first 3 matches, the second is
        // passed over at row 4, which gets empty cells, and 5 matches. The first of repeated rows
        // wins.
        if (haveRow && rowTime == key) {
            // Cells are taken from position 19, so the stamp and its comma must fill the first 19
            // characters of the row.
            out.Append(FitCells(row.size() > 19 ? row.substr(19) : std::string(), cells));
            haveRow = ReadNextSourceRow(sourceIn, row, rowTime);
        } else {
            out.Append(filler);
        }
        // The key's first character is dropped, because the window ends are compared as plain
        // digit strings.
        const std::string time = key.substr(1);
        for (const PeakColumn& peak : peaks) {
            out.Append(InPeakWindow(time, *peak.windows) ? "1," : "0,");
        }
        out.Append('\n');
    }
    // getline also stops on a read error, and bad() tells that from the end of the file. Commit
    // comes last in the condition, so a table cut short by such an error is not committed.
    if (table.bad() || sourceIn.bad() || !out.Commit()) {
        std::cerr << kTag << "Failed to save " << source << " data." << std::endl;
        return false;
    }
    return true;
}

}  // namespace kibo
