#include "tix/testsupport/proc_status.h"

#include <fstream>

namespace tix {
namespace testsupport {

std::size_t StatusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/status");
    const std::string key = field + ":";
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return static_cast<std::size_t>(std::stoul(line.substr(key.size())));
        }
    }
    return 0;
}

}  // namespace testsupport
}  // namespace tix
