#ifndef TIX_PLATFORM_SYSROOT_H
#define TIX_PLATFORM_SYSROOT_H

#include <string>

namespace tix {
namespace platform {

// Fixed system paths ("/etc/tixtools/msg/", "/proc/...", "/opt/usr/") are
// resolved under one root, read once from TIX_SYSROOT at first use. Unset or
// empty: the real root. Tests point it at a fixture tree.
const std::string& SysRoot();
// SysRoot() + absolutePath; absolutePath is returned as is when no root is set.
std::string SysPath(const std::string& absolutePath);
// Test hook: replaces the root for the rest of the process.
void SetSysRootForTest(const std::string& root);

}  // namespace platform
}  // namespace tix

#endif
