#include "kibo/comparators/csv_output.h"

#include <cerrno>
#include <cstring>

#include "tix/base/atomic_file.h"

namespace kibo {

bool SaveCsvText(const std::string& path, const std::string& text, std::string* error) {
    tix::base::AtomicFileOptions options;
    options.mode = 0600;
    options.finalName = tix::base::FinalNamePolicy::kReplace;
    options.tempSuffix = ".tmp";
    errno = 0;
    const tix::base::AtomicFileStatus status = tix::base::WriteFileAtomically(path, text, options);
    if (status == tix::base::AtomicFileStatus::kOk) {
        return true;
    }
    if (error != nullptr) {
        *error = std::string(tix::base::AtomicFileStatusText(status)) +
                 (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
    }
    return false;
}

std::string FixedSix(double value) {
    return std::to_string(value);
}

}  // namespace kibo
