#include "kibo/utils/output_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "tix/base/atomic_file.h"
#include "tix/base/eintr.h"
#include "tix/base/io.h"

namespace kibo {

tix::base::UniqueFd OpenOutputFile(const std::string& path, OutputMode mode) {
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode == OutputMode::kAppend ? O_APPEND : O_TRUNC);
    return tix::base::UniqueFd(tix::base::RetryOnEintr([&] { return ::open(path.c_str(), flags, 0600); }));
}

bool WriteOutputFile(const std::string& path, const std::string& text, OutputMode mode) {
    const tix::base::UniqueFd fd = OpenOutputFile(path, mode);
    return fd.Valid() && tix::base::WriteAll(fd.Get(), text.data(), text.size());
}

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

std::string CostTimeLine(const std::string& tag, std::chrono::steady_clock::time_point start,
                         CostTimeSpelling spelling) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    std::string head = tag;
    while (!head.empty() && head.back() == ' ') {
        head.pop_back();
    }
    std::ostringstream text;
    text << head << (spelling == CostTimeSpelling::kCapital ? " Cost time: " : " cost time: ")
         << static_cast<double>(ms) / 1000.0 << "s\n";
    return text.str();
}

}  // namespace kibo
