#ifndef TIX_TESTSUPPORT_PROC_STATUS_H
#define TIX_TESTSUPPORT_PROC_STATUS_H

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace tix {
namespace testsupport {

// The figure of `field` ("VmRSS", "VmHWM", ...) in /proc/<pid>/status, in KiB
// (pid 0: this process); 0 when there is none.
std::size_t StatusKiB(pid_t pid, const std::string& field);

}  // namespace testsupport
}  // namespace tix

#endif
