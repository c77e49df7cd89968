/*
 * Maps absolute paths under the system root and gives that root with its links resolved. A root of
 * "/" is reported as an empty string.
 */
#include "kibo/utils/sys_paths.h"

#include <climits>
#include <cstdlib>

#include "tix/platform/sysroot.h"

namespace kibo {
namespace paths {

std::string SysPath(const std::string& absolutePath) {
    return tix::platform::SysPath(absolutePath);
}

std::string ResolvedSysRoot() {
    const std::string& root = tix::platform::SysRoot();
    if (root.empty() || root == "/") {
        return "";
    }
    char buf[PATH_MAX + 1] = {};
    // A root that cannot be resolved is returned as configured.
    if (realpath(root.c_str(), buf) == nullptr) {
        return root;
    }
    std::string resolved = buf;
    return resolved == "/" ? "" : resolved;
}

}  // namespace paths
}  // namespace kibo
