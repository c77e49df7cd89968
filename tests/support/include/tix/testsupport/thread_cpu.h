#ifndef TIX_TESTSUPPORT_THREAD_CPU_H
#define TIX_TESTSUPPORT_THREAD_CPU_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tix {
namespace testsupport {

// Processor time (nanoseconds, from schedstat) of the threads of process
// `pid` (0: this one) whose names `take` accepts; every thread without it.
std::uint64_t ThreadsCpuNs(pid_t pid, const std::function<bool(const std::string& name)>& take = nullptr);

}  // namespace testsupport
}  // namespace tix

#endif
