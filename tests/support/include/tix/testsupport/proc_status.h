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

// The "THPeligible" value (0 or 1) of this process's mapping that holds p,
// -1 when the kernel does not say.
int HugePageEligible(const void* p);

// The kernel's transparent huge page mode ("always [madvise] never"), empty
// where it has none.
std::string HugePageMode();

}  // namespace testsupport
}  // namespace tix

#endif
