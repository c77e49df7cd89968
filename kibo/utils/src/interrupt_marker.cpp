/*
 * Records in a log of the output directory that a named part stopped early, and reads that log
 * back. ReportStoppedEarly appends lines of the form "[name] stopped early: ...", and MarkerNames
 * relies on that bracketed head to find a name again.
 */
#include "kibo/utils/interrupt_marker.h"

#include <fcntl.h>

#include <iostream>
#include <mutex>

#include "kibo/utils/output_file.h"
#include "kibo/utils/output_layout.h"
#include "tix/base/io.h"
#include "tix/base/unique_fd.h"

namespace kibo {

namespace {

// Keeps the stderr line and the appended line of one report together when several threads report.
std::mutex g_markerMutex;

std::string WithSlash(const std::string& dir) {
    return !dir.empty() && dir.back() == '/' ? dir : dir + "/";
}

}  // namespace

void ReportStoppedEarly(const std::string& outputDir, const std::string& name, const std::string& covered) {
    const std::string line = "[" + name + "] stopped early: " + covered + "\n";
    std::lock_guard<std::mutex> lock(g_markerMutex);
    std::cerr << line << std::flush;
    const std::string path = layout::InterruptedLog(outputDir);
    if (!WriteOutputFile(path, line, OutputMode::kAppend)) {
        std::cerr << "[kibo_utils] Cannot write " << path << std::endl;
    }
}

bool ReadInterruptMarker(const std::string& runDir, std::string& text) {
    const std::string path = layout::InterruptedLog(WithSlash(runDir));
    // A symbolic link at the log's name is not followed; the open fails and the caller gets false
    // with an empty text.
    const tix::base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    text.clear();
    return fd.Valid() && tix::base::ReadAll(fd.Get(), &text);
}

bool MarkerNames(const std::string& outputDir, const std::string& name) {
    std::string text;
    if (!ReadInterruptMarker(outputDir, text)) {
        return false;
    }
    const std::string head = "[" + name + "] ";
    // The head counts only at the start of a line, so the same brackets inside a message do not
    // match.
    return text.compare(0, head.size(), head) == 0 || text.find("\n" + head) != std::string::npos;
}

}  // namespace kibo
