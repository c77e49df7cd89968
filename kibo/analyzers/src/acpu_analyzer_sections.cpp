// The ACPU collector's sectioned logs: sections between "<name> START" and "<name> END"
// lines, sampling passes (frames) after "@kibo-new:" lines.
#include <algorithm>
#include <iostream>

#include "kibo/analyzers/acpu_analyzer.h"
#include "kibo/utils/utils.h"

namespace kibo {

bool AcpuAnalyzer::ReadLogSections(const std::string& prefix, const std::vector<std::string>& names,
                                   SectionMap& sections) const {
    Lines lines;
    if (!Utils::ReadFileLines(rawDataDir_ + prefix + timeStamp_, lines)) {
        std::cerr << "[AcpuAnalyzer] parse " << prefix << "file failed." << std::endl;
        return false;
    }
    for (const std::string& name : names) {
        ExtractSection(lines, name + acpu::kSectionStart, name + acpu::kSectionEnd, sections[name]);
    }
    return true;
}

void AcpuAnalyzer::ExtractSection(const Lines& lines, const std::string& startLine,
                                  const std::string& endLine, Lines& out) {
    out.clear();
    auto it = std::find(lines.begin(), lines.end(), startLine);
    if (it == lines.end()) {
        return;
    }
    for (++it; it != lines.end() && *it != endLine; ++it) {
        out.push_back(*it);
    }
}

void AcpuAnalyzer::TakeLastFrame(const Lines& lines, Lines& out) {
    auto marker = std::find(lines.rbegin(), lines.rend(), acpu::kCycleMarker);
    if (marker == lines.rend()) {
        return;
    }
    out.insert(out.end(), marker.base(), lines.end());
}

void AcpuAnalyzer::SplitFrames(const Lines& lines, std::vector<Lines>& frames) {
    frames.clear();
    for (const std::string& line : lines) {
        if (line == acpu::kCycleMarker) {
            frames.emplace_back();
        } else if (!frames.empty()) {
            frames.back().push_back(line);
        }
    }
}

bool AcpuAnalyzer::TextAfter(const std::string& text, const std::string& label, std::string& out) {
    out.clear();
    if (label.empty()) {
        out = text;
        return true;
    }
    const std::size_t pos = text.find(label);
    if (pos == std::string::npos) {
        return false;
    }
    out = text.substr(pos + label.size());
    return true;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A non-empty run of digits in [begin, end).
bool AllDigits(const std::string& text, std::size_t begin, std::size_t end) {
    if (begin >= end) {
        return false;
    }
    for (std::size_t i = begin; i < end; ++i) {
        if (!IsDigit(text[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool AcpuAnalyzer::MatchProcListLine(const std::string& line) {
    // "." of the pattern takes any character but a line terminator; the other parts
    // take digits and commas only.
    if (line.find_first_of("\n\r") != std::string::npos) {
        return false;
    }
    // ^[0-9]+, : the leading digits end at the first comma.
    std::size_t first = 0;
    while (first < line.size() && IsDigit(line[first])) {
        ++first;
    }
    if (first == 0 || first >= line.size() || line[first] != ',') {
        return false;
    }
    // ,[0-9]+,[0-9]+,[0-9]+$ : the last three commas, each followed by digits only.
    std::size_t end = line.size();
    std::size_t comma = std::string::npos;
    for (int i = 0; i < 3; ++i) {
        comma = line.rfind(',', end - 1);
        if (comma == std::string::npos || comma <= first || !AllDigits(line, comma + 1, end)) {
            return false;
        }
        end = comma;
        if (end == 0) {
            return false;
        }
    }
    // .+ : at least one character between the first comma and the suffix.
    return comma > first + 1;
}

}  // namespace kibo
