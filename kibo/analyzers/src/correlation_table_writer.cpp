/*
 * Collects table text in memory and passes it in blocks to an atomic file that replaces the target
 * at Commit. After a failed write, Append carries on quietly and Commit aborts, so callers need to
 * check just Open and Commit.
 */
#include "kibo/analyzers/correlation_table_writer.h"

#include <cerrno>
#include <cstring>

#include "kibo/utils/tool_run.h"

namespace kibo {
namespace {

constexpr std::size_t kFlushSize = 1 << 16;

}  // namespace

bool TableWriter::Open(const std::string& tablePath) {
    tix::base::AtomicFileOptions options;
    options.finalName = tix::base::FinalNamePolicy::kReplace;
    options.tempSuffix = ".tmp";
    options.flush = false;  // no wait for a busy disk, as kibo's other files
    buffer_.clear();
    ok_ = true;
    path_ = tablePath;
    return file_.Open(tablePath, options) == tix::base::AtomicFileStatus::kOk || Failed();
}

// Reports the first failure alone; the constant false lets callers end a condition with it.
bool TableWriter::Failed() {
    if (ok_) {
        ReportFailed("[CorrelationAnalyzer] ", "writing " + path_, std::strerror(errno));
    }
    ok_ = false;
    return false;
}

void TableWriter::Append(const std::string& text) {
    buffer_ += text;
    if (buffer_.size() >= kFlushSize) {
        Flush();
    }
}

void TableWriter::Append(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kFlushSize) {
        Flush();
    }
}

bool TableWriter::Flush() {
    if (ok_ && !buffer_.empty() && !file_.Write(buffer_)) {
        (void)Failed();
    }
    // Emptied after a failure too, or later appends would pile up in memory.
    buffer_.clear();
    return ok_;
}

bool TableWriter::Commit() {
    if (!Flush()) {
        file_.Abort();
        return false;
    }
    return file_.Commit() == tix::base::AtomicFileStatus::kOk || Failed();
}

}  // namespace kibo
