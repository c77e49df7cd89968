/*
 * Adds up the CPU time of a process's threads from /proc, optionally just those whose name the
 * caller's filter takes.
 */
#include "tix/testsupport/thread_cpu.h"

#include <filesystem>
#include <fstream>

namespace tix {
namespace testsupport {

std::uint64_t ThreadsCpuNs(pid_t pid, const std::function<bool(const std::string& name)>& take) {
    const std::filesystem::path tasks =
        std::filesystem::path("/proc") / (pid == 0 ? std::string("self") : std::to_string(pid)) / "task";
    std::uint64_t total = 0;
    std::error_code ec;
    // With ec, a process that is gone gives an empty listing and so 0.
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        if (take) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (!take(name)) {
                continue;
            }
        }
        std::ifstream sched(task.path() / "schedstat");
        std::uint64_t ns = 0;
        // The first number is the time on the CPU in nanoseconds; a thread that has ended
        // meanwhile adds nothing.
        if (sched >> ns) {
            total += ns;
        }
    }
    return total;
}

}  // namespace testsupport
}  // namespace tix
