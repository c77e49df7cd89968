#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "kibo/utils/output_layout.h"
#include "kibo/utils/utils.h"
#include "tix/base/io.h"

namespace kibo {

namespace {
std::mutex g_costTimeMutex;
}  // namespace

void Utils::RecordCostTime(const std::string& outputDir, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_costTimeMutex);
    const std::string path = layout::CostTimeLog(outputDir);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    (void)tix::base::WriteAll(fd, text.data(), text.size());
    ::close(fd);
}

void Utils::RecordCostTime(const std::string& outputDir, const std::stringstream& text) {
    RecordCostTime(outputDir, text.str());
}

}  // namespace kibo
