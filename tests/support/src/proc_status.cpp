/*
 * Reads memory facts from the kernel's text files under /proc and /sys, line by line. Nothing is
 * cached, so each call sees the current state.
 */
#include "tix/testsupport/proc_status.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tix {
namespace testsupport {

std::size_t StatusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/status");
    const std::string key = field + ":";
    std::string line;
    while (std::getline(in, line)) {
        // The colon in the key keeps a field from matching a longer name that starts alike.
        if (line.rfind(key, 0) == 0) {
            return static_cast<std::size_t>(std::stoul(line.substr(key.size())));
        }
    }
    // Also the result when the process is gone.
    return 0;
}

int HugePageEligible(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            // Only a mapping's header line parses as two hex numbers around a dash; the end
            // address is exclusive.
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0) {
            // 12 is the length of "THPeligible:".
            return std::atoi(line.c_str() + 12);
        }
    }
    return -1;
}

std::string HugePageMode() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(in, text);
    return text;
}

}  // namespace testsupport
}  // namespace tix
